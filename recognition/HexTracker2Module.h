#pragma once

// The hexaphonic flash tracker "Tonvexa 3 ZUV OREDA": one 3.2 analysis core per guitar string,
// each built for the string's open note − 0.5. Every 128-sample eight-channel block it feeds
// each string's input channel to that string's core, follows the strongest voice each core
// reports, refuses a start that another string hears better, and keeps one frame whose voices
// carry their strings. The string channels go on to the chain's audio as outputs 0..5. It keeps
// no settings in the patch, leaves the host's instrument kind alone, and its tracking-model
// selector swaps it for the HEX tracker.
//
// Threads:
// - the engine audio thread: ProcessAudio (hands the knob values to the tracking thread by
//   value) and RouteInputAudio;
// - the tracking thread: TrackBlock128 on the worker, or on the dedicated input device's thread.
//   It alone owns and runs the cores. On the worker it builds a string's core itself; on the
//   device thread it asks the message thread, which builds the core (FFT plans allocate) and
//   hands it over through an atomic pointer; the replaced core goes back the same way and is
//   freed on the message thread (ServiceCoreBuilds);
// - the GL thread: the panel, which reads only the module's atomic fields (string levels copied
//   from the cores each block) and the display record, never a core.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "recognition/HexStrings.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EngineServices;
class MessageThreadService;
class Tonvexa32Core;

class HexTracker2Module : public DirectInputThreadedDedoridModule
{
public:
    static constexpr int kStrings = 6;
    static constexpr int kBlock = 128;
    static constexpr std::uint32_t kFrameFlags = 130;
    static constexpr int kMaxStartedVoices = 7; // a new voice only while at most 7 sound
    static constexpr int kSalienceResolution = 2; // the cores' spectrum the voices are weighed on
    static constexpr const char* kExpressiveDescription = "Tonvexa 3 HEX { model : Expressive }";

    // "Expressive" (swaps to the HEX tracker), "Flash" (this tracker).
    using TrackingSelector = HexTrackingModelSelector;
    // A string's input channel and open note.
    using StringChannelSelector = HexStringChannelSelector;
    using StringTuningSelector = HexStringTuningSelector;

    // [message or loader] A tracker (kind 6) of eight channels; knobs from the host's tracker
    // settings; `engine` may be null (never dedicated). No settings are loaded.
    HexTracker2Module (ModuleAPI& api, EngineServices* engine, bool threaded);
    // Stops the tracking first, then frees the cores (and any in hand-over).
    ~HexTracker2Module() override;

    int GetTrackerBlockSize() override { return kBlock; }
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }

    // [audio] Hands this block's knob values to the tracking thread, then as the base.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [the preparing thread, or the audio thread's first block] Records the rate; the cores are
    // built for it before the next tracked block.
    void StartTracking (int rate) override;
    // [tracking] One eight-channel block (see the class note): the output frame; null for other
    // formats (the frame then holds no voice) and while a string has no core.
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;
    // [audio] Outputs 0..5 carry the string channels (outputs 6, 7 silent); a block of another
    // format becomes mono silence.
    void RouteInputAudio (DedoridAudioBlock* block) noexcept override;
    // [device] Queues the eight device channels unmapped (queue channel c = device channel c):
    // the string map applies once, when the block is read. False unless both the device and
    // the queue have eight channels; with too little room nothing is queued (the overflow line).
    bool PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                             DedoridQueue* queue) noexcept override;

    // [tracking] One string's step of the block on its core's frame F: the strongest voice is
    // followed, started or ended on the string's output voice.
    void FollowString (int s, const DedoridFrame& coreFrame) noexcept;
    // [tracking] Whether some other string's core (or none) hears the frequency (Hz) better than
    // string s's: the first string with the greatest harmonic salience above −1 wins.
    bool OtherStringIsStronger (float hz, int s) const noexcept;
    // [tracking] The weight of a core voice on string s: salience at its pitch, tilted.
    float VoiceWeight (int s, const DedoridFrame::Voice& voice) const noexcept;

    // [message] Builds the cores the device thread asked for and frees those it gave back. A
    // timer calls it every 50 ms; tests call it directly. Answers the builds made.
    int ServiceCoreBuilds();

    // [gl] The panel (HexTracker2ModulePanel.cpp).
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [any] Caption, value text and form of knob i; false for indexes without a knob.
    bool KnobText (int index, std::string& caption, std::string& valueText, int& form);

    // [any but tracking] Stores the given bank's values into `settings`.
    void StoreSettings (bool live) noexcept;

    // What the tracking thread uses of the knobs. Relaxed: each value stands alone.
    struct TrackingSettings
    {
        std::atomic<float> inputGain { 1.0f }; // linear
        std::atomic<float> tilt { 0.0f };
        std::atomic<float> retriggerThreshold { 0.9985f };
        std::atomic<float> stringGate[kStrings] {};
    };
    TrackingSettings settings;

    // --- shared with the panel (atomic) ------------------------------------------------------
    std::atomic<std::int32_t> stringChannel[kStrings] {};
    std::atomic<float> stringLevel[kStrings] {}; // each core's level, copied per block; 0 without core
    std::atomic<std::int32_t> sampleRate { 0 };  // 0 until tracking starts
    TrackerNoteDisplay display;                  // only its inputLevel is used

    // --- tracking thread -----------------------------------------------------------------------
    std::int32_t followedNoteId[kStrings] {};
    std::int32_t stringNote[kStrings] {};        // the open note each core was built for
    std::unique_ptr<Tonvexa32Core> cores[kStrings];
    DedoridFrame outputFrame;
    MonoBuffer monoBlock;                         // one string's gained samples

    // --- audio thread --------------------------------------------------------------------------
    DedoridAudioBlock inputCopy { 128 };          // the last eight input channels

    // --- panel -----------------------------------------------------------------------------------
    // Tuning selectors (string s) then channel selectors (kStrings + s), each with its texture.
    std::unique_ptr<DedoridModule::SlotMachineSelector> stringSelectors[2 * kStrings];
    Texture* stringSelectorTextures[2 * kStrings] {};
    TrackingSelector trackingSelector { *this, 1, kExpressiveDescription };
    Texture* trackingSelectorTexture = nullptr;
    Texture* trackingLabelTexture = nullptr;      // "TRACKING MODEL", above the selector

protected:
    // [tracking on the worker, or message] A core for an open note at a rate, set up as the
    // tracker wants it. Tests replace it.
    virtual std::unique_ptr<Tonvexa32Core> MakeStringCore (int openNote, int rate);

private:
    // [tracking] Takes a new rate, adopts built cores, builds or asks for the cores of changed
    // open notes; false while some string has no core.
    bool ServiceStringCores();
    void RemoveStringVoice (int s) noexcept;

    int trackingRate = 0; // tracking thread
    // The cores in hand-over with the message thread, and its service of them.
    HexStringBuilds<Tonvexa32Core> builds;
    std::unique_ptr<MessageThreadService> service;
};
