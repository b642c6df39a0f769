#pragma once

// Re-attack follower embedded in the highway tracker: mirrors the notes of an incoming frame
// into a frame of its own and decides when a still-sounding note was struck again, reading the
// spectra of a DFTModule. Its owner constructs it, prepares it with the sample rate, forwards
// its panel set-up and writes retriggerEnabled before each block; an owner that wants the
// re-attacks calls ProcessAudio once per block, after its DFTModule analysed the same block.
//
// Threads: ProcessAudio and Prepare on the owner's analysis thread; the panel on the GL thread.
// The bindings and the harmonic histories live in fixed storage made at construction, so a
// block allocates nothing.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/FlatIntMap.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class DFTModule;

// The partial amplitudes of one incoming note over the last 200 blocks: row 0 always 0, row r
// (1..9) harmonic r; one write position for all rows.
struct HarmonicHistory
{
    static constexpr int kRows = 10;
    static constexpr int kLength = 200;

    float rows[kRows][kLength] {};
    std::int32_t position = 0;

    // [any] Advances the position, then writes column[r] into row r.
    void Push (const float (&column)[kRows]) noexcept;
    // [any] Row r's value written k blocks before the newest (k = 0: the newest).
    float Back (int row, int k) const noexcept { return rows[row][(position - k + kLength) % kLength]; }
    // [any] All zero, position 0.
    void Reset() noexcept;
};

class RetriggerTrackerModule2 : public DedoridModule
{
public:
    static constexpr int kMaxOwnVoices = 8;
    static constexpr int kHistoryPool = DedoridFrame::kMaxVoices;
    // [message] Host API and the owner's DFTModule (not owned); makes the panel texture.
    RetriggerTrackerModule2 (ModuleAPI& api, DFTModule* spectrumSource);
    ~RetriggerTrackerModule2() override;

    // [any] The frame unchanged.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [worker, before tracking] Stores the rate; nothing else changes.
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    // [gl] Grey 0.5 over the whole panel texture, a level rectangle of 0.01 over its level layer.
    void SetupPanel (const std::string& caption) override;
    // [gl] Draws nothing.
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    // [gl] Knob 0 a push button, others a knob with "..." and their value.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    // [analysis] One block after the DFTModule's: mirrors the incoming voices into the own
    // frame and restarts own notes that were struck again. The incoming frame itself while no
    // spectrum (or no rate) is there yet. Allocates nothing.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;

    // [any] The peaks of `peaks` up to `upperHz` that the spectrum confirms: the spectrum read
    // at frequency x 4096 / rate is above the floor by more than 0.01 and within a factor 1.3
    // of the peak's level. Appended to `out` in order.
    void FilterPeaks (const std::vector<std::pair<float, float>>& peaks, const float* spectrum, double rate,
                      std::vector<std::pair<float, float>>& out, float upperHz) const;

    // [analysis] The history of an incoming note id, or null.
    const HarmonicHistory* FindHistory (int inputId) const noexcept;

    double sampleRate = 0.0;
    DedoridFrame ownFrame;
    DFTModule* spectrumSource = nullptr;
    Texture* panelTexture = nullptr;
    bool resetPending = true;
    // Re-attack permission, written by the owner on its analysis thread before every block
    // (the highway sets it while its spectrum is unsettled).
    bool retriggerEnabled = false;
    float onsetReference[128] {};

    // Incoming note id -> own note id and back; incoming note id -> pool index of its history.
    FlatIntMap<32> inputToOwn;
    FlatIntMap<32> ownToInput;
    FlatIntMap<32> harmonicHistory;

private:
    // [analysis] The history of an id, taken from the pool when absent; null when the pool is
    // exhausted even after the histories of notes no longer incoming were returned.
    HarmonicHistory* HistoryFor (int inputId, const DedoridFrame& input) noexcept;
    void ReleaseHistory (int inputId) noexcept;
    // [analysis] Whether the harmonics of the incoming note grew over the last five blocks
    // enough, together with a pitch move, to count as a new attack.
    bool Growth (const HarmonicHistory& history, const DedoridFrame::Voice& voice) const noexcept;

    std::unique_ptr<HarmonicHistory[]> historyPool;
    bool historyUsed[kHistoryPool] {};
};
