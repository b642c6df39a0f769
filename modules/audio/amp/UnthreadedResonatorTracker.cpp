#include "modules/audio/amp/UnthreadedResonatorTracker.h"

#include "framework/DedoridAudioBlock.h"
#include "modules/audio/amp/ResonatorBands.h"

#include <juce_audio_basics/juce_audio_basics.h>

using namespace resonator_tracker;

UnthreadedResonatorTracker::UnthreadedResonatorTracker (ModuleAPI& api) : DedoridModule (api, 6)
{
    outputFrame.Clear();
    outputFrame.blockMs = 3.0f;
}

UnthreadedResonatorTracker::~UnthreadedResonatorTracker() = default;

void UnthreadedResonatorTracker::PrepareTracking (int rate)
{
    // Four times the spacing: min(0.25 R / spacing, 1000).
    bank = MakeBank (rate, 0.25, 1000.0);
    sampleRate = bank != nullptr ? rate : 0;
}

DedoridFrame* UnthreadedResonatorTracker::AnalyseBlock (const DedoridAudioBlock* block) noexcept
{
    if (sampleRate == 0 || bank == nullptr || block == nullptr || block->sampleCount != kBlockSize)
        return nullptr;
    // The bands of a faded note decay towards denormal numbers, which would make each block
    // many times slower than its period.
    const juce::ScopedNoDenormals noDenormals;
    FeedAndMeasure (*bank, *block, bandMagnitudes);
    analyzer.PrepareBlock (1.0, bandMagnitudes);
    analyzer.FindPitches (pitchDisplay);
    analyzer.UpdateFrame (outputFrame, sampleRate);
    return &outputFrame;
}
