#pragma once

// The highway tracker: an internal analysis module of the main guitar tracker that keeps its
// own set of sounding notes from block to block. Every 256-sample analysis block it reads the
// three spectra of a DFTModule, takes onsets from the recognizer's frame and the DFTModule's
// single-note hint, scores continue / add / drop / replace hypotheses, releases quiet notes and
// assigns strings. Its owner prepares it before the analysis thread starts and calls
// ProcessAudio once per block on that thread, right after the DFTModule's ProcessAudio.
//
// All per-block working lists are fixed-capacity members, so a block allocates nothing.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "recognition/HighwayHypothesisFitting.h"
#include "recognition/RetriggerTrackerModule2.h"
#include "recognition/SpectralHelpers.h"

#include <cstdlib>
#include <memory>

class DFTModule;

class HighwayTrackerModule : public DedoridModule
{
public:
    static constexpr int kBins = 2048;
    static constexpr int kMaxCollectedPeaks = 508; // bins 3..510
    static constexpr int kLongPeaks = 50;
    static constexpr int kMiddlePeaks = 50;
    static constexpr int kShortPeaks = 10;
    static constexpr int kMaxYoung = 8;
    static constexpr int kHistoryRows = 12;
    static constexpr int kLevelRows = 9;
    static constexpr int kLevelBins = 256;
    static constexpr int kStabilityRing = 100;

    // [message] Kind 1; spectrumSource is the owner's DFTModule (not owned); the owner passes 6
    // as the maximum note count. The module has no host slot: it reads no parameters.
    HighwayTrackerModule (ModuleAPI& api, DFTModule* spectrumSource, int maximumNoteCount);
    ~HighwayTrackerModule() override;

    // [any] The frame unchanged.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [worker] One tracking block (only the block's sample count is read); returns the output
    // frame, or incoming while the DFTModule has published no spectra. Reads of incoming:
    // voice count, each voice's age and current pitch. No allocation.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [gl] Embedded retrigger tracker's panel, then the two meter textures.
    void SetupPanel (const std::string& caption) override;
    // [worker, before tracking] Stores the rate here and in the retrigger tracker.
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    // [gl] The knob strip and two meters; draws nothing without a parameter block.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knob caption and value text; nothing without a parameter block.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Caption and value text of knob i for a parameter value (the table of the panel);
    // false for knobs 0 and 7, which carry no caption.
    static bool KnobText (int index, float value, std::string& caption, std::string& valueText);

    // [any] Meter fills of the panel: resolution bar and stability bar (stability²).
    float ResolutionMeterFill() const noexcept { return (shownResolution + 1.0f) / 3.0f; }
    float StabilityMeterFill() const noexcept { return lastStability * lastStability; }

    double sampleRate = 0.0;
    DedoridFrame outputFrame;
    DFTModule* spectrumSource = nullptr;
    RetriggerTrackerModule2 retrigger;
    DedoridFrame bestFrame;
    int maximumNoteCount = 6;
    float shownResolution = 0.0f;
    float lastStability = 0.0f;
    int stabilityIndex = 0;
    Texture* meterTextures[2] {};
    int preferredResolution = 0;
    float panelValue = 0.0f;

    // What the analysis carries from block to block (about 130 KB), all zero before the first
    // block. It comes zeroed from the allocator (calloc) rather than being cleared here: fresh
    // pages are zero already, and a tracker that is replaced before it ever tracks (a patch
    // loaded over it) never touches them.
    struct History
    {
        int peakRegionMaps[3][kBins]; // short, middle, long
        float stabilityRing[kStabilityRing];
        float noteLevelMemory[128];
        float middleHistory[kHistoryRows][kBins]; // oldest row first
        float levelRows[kLevelRows][kLevelBins];  // oldest row first
    };
    struct FreeHistory
    {
        void operator() (History* history) const noexcept { std::free (history); }
    };
    const std::unique_ptr<History, FreeHistory> history;

    bool firstBlock = true;

private:
    // Working data of one block (reset at its start; members only to keep the block
    // allocation-free).
    struct BlockScratch
    {
        SpectralPeak collected[kMaxCollectedPeaks];
        SpectralPeak peaks[3][kLongPeaks]; // short (10 used), middle, long
        int peakCounts[3] {};
        HarmonicFit fits[3][kLongPeaks];
        VoicePeakMatchCache caches[3];
        int regionStarts[kMaxPeakRegions];
        int regionPeaks[kMaxPeakRegions];
        float youngFrequencies[kMaxYoung] {};
        int youngCount = 0;
        float candidates[kMaxYoung] {};
        DedoridFrame hypothesis;
        DedoridFrame base;
        DedoridFrame extended;
        DedoridFrame work;
    };
    std::unique_ptr<BlockScratch> scratch;

    void BuildRegionMap (const float* spectrum, int* map) noexcept;
    int CollectPeaks (const float* spectrum, const float* check, SpectralPeak* out, int limit) noexcept;
    float UpdateStability() noexcept;

public:
    // [worker] The closing steps of a block, in this order: release notes whose harmonic
    // energy fell below 1, then those whose middle-spectrum harmonic sum fell below 0.324 of
    // eleven blocks earlier; decay and raise the note level memory; assign strings when a
    // note started in this block.
    void ReleaseNotes() noexcept;
    void UpdateNoteLevelMemory (const float* shortSpectrum) noexcept;
    void AssignStrings() noexcept;
};
