#pragma once

// A polyphonic guitar tracker on a bank of 384 complex resonators (80 Hz to 6000 Hz). Each mono
// 128-sample block feeds the bank; the band magnitudes go through ResonatorPitchAnalyzer, which
// carries pitches from block to block and keeps up to six of them as voices of the outgoing
// note frame. The panel shows six open-string tuning drums, the string levels of the sounding
// voices and two curves: the tracked pitches and the band levels. Settings: none.
//
// Threads:
// - the preparing thread: StartTracking (builds the bank) before the worker starts;
// - the tracking thread (the worker, or the dedicated input device's callback): TrackBlock128,
//   which alone touches the bank, the analyzer and the output frame;
// - the device thread: PushDedicatedInput, the queue's writer;
// - the GL thread: the panel, which reads the display fields and the rate without a lock (a
//   frame may mix the values of two blocks) and writes the host's string notes through the
//   tuning drums.

#include "framework/DedoridFrame.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/ResonatorBank.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EngineServices;

class Braskel4Module : public DirectInputThreadedDedoridModule
{
public:
    static constexpr int kStrings = 6;
    static constexpr int kBlock = 128;
    static constexpr int kDisplayPoints = 256;
    static constexpr int kGuitar = 10; // instrument kind, and the string display's guitar needles
    static constexpr int kLowestTuning = 23; // B0, the drum's item 0
    static constexpr int kTuningItems = 42;  // B0 .. E4
    // Lines of one kind from the device thread go to the log at most this often.
    static constexpr std::uint32_t kOverflowLogIntervalMs = 1000;

    // The open note of one string: item i is MIDI note 23 + i ("B0" .. "E4").
    struct StringTuningSelector : DedoridModule::SlotMachineSelector
    {
        StringTuningSelector (Braskel4Module& module, int s) : owner (module), string (s) {}
        int GetCount() override { return kTuningItems; }
        // [any] The note name with sharps and octave floor(note / 12) - 1; "-" outside 0..41.
        std::string GetItemText (int index) override;
        // [gl] The host's note of this string becomes 23 + index.
        void Set (int index) override;
        // [gl] The host's note of this string minus 23.
        int Get() override;

        Braskel4Module& owner;
        const int string;
    };

    // [message or loader] A tracker (kind 6) of one channel on its own thread, not prepared;
    // sets the player's instrument kind to guitar. `engine` may be null (never dedicated).
    Braskel4Module (ModuleAPI& api, EngineServices* engine);
    // Stops the tracking thread before the bank and the analyzer go.
    ~Braskel4Module() override;

    int GetTrackerBlockSize() override { return kBlock; }
    // [preparing thread] Band layout and a new bank for the rate (each band as wide as its
    // spacing to the next, at least R / 2000 Hz). Rates of 0 or below leave it not prepared.
    void StartTracking (int rate) override;
    // [tracking] The analysis of one block; null before tracking starts and for blocks that
    // are not 128 samples long. Other formats than mono are analysed from the bank's last state.
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;
    // [device] Queues a device block as eight channel blocks per engine block: the first device
    // channel on channels 0..5, silence on 6 and 7. False without a device channel or when the
    // queue is not eight channels wide; a queue without room for the whole block takes
    // nothing ("Dedicated input device overflow", at most once a second).
    bool PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                             DedoridQueue* queue) noexcept override;

    // No settings: both write or read nothing and answer false.
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;

    // [any] Stores a note into the tuning copy.
    void StoreStringNote (int string, int note) noexcept;

    // [gl] The panel (its own file).
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;

    // [any] Whether tracking has started (the panel draws its parts only then).
    bool IsPrepared() const noexcept { return sampleRate.load (std::memory_order_relaxed) != 0; }

    // --- tracking thread -----------------------------------------------------------------------
    resonator_tracker::ResonatorPitchAnalyzer analyzer;
    DedoridFrame outputFrame;
    float bandMagnitudes[resonator_tracker::kBands] {};
    std::unique_ptr<ResonatorBank384> bank;
    int stringNotes[kStrings] {};

    // --- shared with the panel (written per block; torn reads misdraw one frame) ---------------
    float pitchDisplay[kDisplayPoints] {};
    float levelDisplay[kDisplayPoints] {};
    std::atomic<std::int32_t> sampleRate { 0 };
    std::atomic<std::int32_t> displayCount { 0 };
    float displayPitch[8] {};
    float displayPressure[8] {};
    std::int32_t displayAge[8] {};

    // --- panel ---------------------------------------------------------------------------------
    std::unique_ptr<StringTuningSelector> tuningSelectors[kStrings];
    Texture* selectorTextures[kStrings] {};
    float levelLines[kStrings * 8] {};
    float levelPoints[kStrings * 4] {};
    Texture* labelTexture = nullptr;

private:
    // [device] Logs the overflow line unless it was logged less than a second ago.
    void ReportOverflow() noexcept;

    std::uint32_t lastOverflowLogMs = 0; // device thread
    bool overflowLogged = false;         // device thread
};
