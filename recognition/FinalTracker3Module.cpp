/*
 * Drives one analysis block and hands back the frame. ProcessAudio fetches the spectrum module's
 * record, Analyse points the reused scratch block at its three spectra and runs the spectral,
 * hypothesis and voice steps, and ConfirmVoices carries the analysis voices into the result frame.
 * Prepare must supply a positive rate first, since the bin scale and the block length both divide
 * by it. The state and both frames persist between calls, so each block builds on the one before.
 */
#include "recognition/FinalTracker3Module.h"

#include "framework/ModuleAPI.h"
#include "recognition/DFTModule.h"
#include "render/Rect.h"
#include "render/Texture.h"

FinalTracker3Module::FinalTracker3Module (ModuleAPI& api, DFTModule& spectrum,
                                          const std::atomic<std::int32_t>* lowest,
                                          const std::atomic<std::int32_t>* highest)
    : DedoridModule (api, 0), lowestNote (lowest), highestNote (highest), dft (&spectrum),
      block (std::make_unique<BlockSpectra>())
{
    // Lives inside its owner without a host slot of its own: it reads no parameter block.
    storedParameters = nullptr;
    liveParameters = nullptr;
    resultFrame.Clear();
    analysisFrame.Clear();
    panelTexture = api.NewTexture (1);
}

FinalTracker3Module::~FinalTracker3Module() = default;

FinalTrackerMaker FinalTracker3Module::Maker()
{
    return [] (ModuleAPI& api, DFTModule& spectrum, const std::atomic<std::int32_t>* lowest,
               const std::atomic<std::int32_t>* highest) -> std::unique_ptr<FinalTracker> {
        return std::make_unique<FinalTracker3Module> (api, spectrum, lowest, highest);
    };
}

void FinalTracker3Module::Prepare (std::uint8_t, int rate, int)
{
    sampleRate = static_cast<double> (rate);
    // Scales hertz to bins: at 48000 Hz this is 0.0853, so 440 Hz lies near bin 37.5. A rate of 0
    // gives 0 instead of a division by zero.
    binsPerHz = rate > 0 ? 4096.0 / sampleRate : 0.0;
}

DedoridFrame* FinalTracker3Module::ProcessAudio (DedoridAudioBlock*, DedoridFrame*) noexcept
{
    // Set ahead of the early return, so a block that is not analysed carries the flags too.
    resultFrame.reserved = 512;
    const DFTSpectra* record = dft->GetSpectra();
    // The owner prepares before the first block and runs its spectrum module first; a block
    // that comes without either is not analysed.
    if (sampleRate <= 0.0 || record == nullptr || ! dft->HasSpectra())
        return &resultFrame;
    Analyse (*record, state, analysisFrame);
    ConfirmVoices (analysisFrame, resultFrame, record->middleSpectrum);
    return &resultFrame;
}

void FinalTracker3Module::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    if (panelTexture != nullptr)
        panelTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.8f);
}

void FinalTracker3Module::Analyse (const DFTSpectra& record, AnalysisState& s, DedoridFrame& analysis) noexcept
{
    analysis.blockMs = static_cast<float> (256.0 / sampleRate * 1000.0);
    analysis.reserved = 512;

    BlockSpectra& b = *block;
    // Borrowed pointers, set anew each block; the later steps read them only through the scratch
    // block.
    b.longSpectrum = record.longSpectrum;
    b.mediumSpectrum = record.middleSpectrum;
    b.shortSpectrum = record.shortSpectrum;
    AnalyseSpectra (b, s);

    float best[CandidateSet::kMaxNotes] {};
    const int count = ScoreHypotheses (b, s, best);
    // ScoreHypotheses has already replaced s.current with this block's map, so what is pruned here
    // is missing from the hypotheses the next block links to.
    UpdateVoices (best, count, b, analysis, s.current);
}

float FinalTracker3Module::SpectrumAt (const float* spectrum, double hz) const noexcept
{
    return InterpolateSpectrum (spectrum, hz * binsPerHz);
}
