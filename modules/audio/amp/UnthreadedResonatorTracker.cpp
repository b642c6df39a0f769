#include "modules/audio/amp/UnthreadedResonatorTracker.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <complex>

using namespace resonator_tracker;

UnthreadedResonatorTracker::UnthreadedResonatorTracker (ModuleAPI& api) : DedoridModule (api, 6)
{
    outputFrame.Clear();
    outputFrame.blockMs = 3.0f;
}

UnthreadedResonatorTracker::~UnthreadedResonatorTracker() = default;

void UnthreadedResonatorTracker::PrepareTracking (int rate)
{
    if (rate <= 0)
    {
        bank.reset();
        sampleRate = 0;
        return;
    }
    double frequencies[kBands];
    double widths[kBands];
    for (int i = 0; i < kBands; ++i)
    {
        frequencies[i] = (double) BandCentre (i);
        widths[i] = BandWidthValue (i, (double) rate, 0.25, 1000.0);
    }
    auto fresh = std::make_unique<ResonatorBank384>();
    fresh->bandwidthTable = widths;
    fresh->Configure (frequencies, kBands, 3, (float) rate);
    fresh->bandwidthTable = nullptr; // read by Configure only; the table lives on this stack
    bank = std::move (fresh);
    sampleRate = rate;
}

DedoridFrame* UnthreadedResonatorTracker::AnalyseBlock (const DedoridAudioBlock* block) noexcept
{
    if (sampleRate == 0 || bank == nullptr || block == nullptr || block->sampleCount != kBlockSize)
        return nullptr;
    if (block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
        bank->Update (block->mono->samples, kBlockSize);
    std::complex<float> bands[kBands];
    bank->ReadBands (bands, kBands);
    for (int i = 0; i < kBands; ++i)
        bandMagnitudes[i] = std::abs (bands[i]);
    analyzer.PrepareBlock (1.0, bandMagnitudes);
    analyzer.FindPitches (pitchDisplay);
    analyzer.UpdateFrame (outputFrame, sampleRate);
    return &outputFrame;
}
