#pragma once

// The wind tracker "Aerivo 3": a monophonic tracker for wind instruments on the 3.2 analysis
// core, which it holds as its second base. Every 128-sample block it mixes its input to mono,
// applies the input gain, hands the core its tilt and retrigger threshold and returns the core's
// frame. Its lowest playable note is the host's string-0 note, chosen with a tuning selector;
// a new lowest note re-sizes the core before the next block. It reports instrument kind 50 and
// keeps no settings of its own: its knobs mirror the host's shared tracker settings.
//
// Threads:
// - the engine audio thread: ProcessAudio hands the knob values of the block to the tracking
//   thread by value (the tracking thread reads no parameter bank);
// - the tracking thread (the worker, or the dedicated input device's thread): TrackBlock128,
//   which alone sizes and runs the core. On the worker it re-sizes the core in place; on the
//   device thread nothing may allocate, so it asks the message thread, which makes the new
//   transforms (ServiceCoreSetup) and takes the replaced ones back to free them;
// - the GL thread: the panel (Aerivo3ModulePanel.cpp), which touches the core only through its
//   atomic gate and level, and reads the display record and the module's atomics.

#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/DedoridModule.h"
#include "recognition/Tonvexa32Core.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class EngineServices;
class MessageThreadService;
struct LoadData;

class Aerivo3Module : public DirectInputThreadedDedoridModule, public Tonvexa32Core
{
public:
    // The catalogue's lowest frequency: the lower edge of MIDI note 39.
    static constexpr float kLowestFrequency = 77.78174591064453f;
    static constexpr int kInstrumentKind = 50;
    static constexpr int kBlock = 128;
    static constexpr int kFirstTuningNote = 28; // "E1"
    static constexpr int kTuningItems = 28;     // "E1" .. "G3"
    static constexpr int kLabelItems = 44;      // the label function goes on to "B4"

    // The lowest note: items "E1" (MIDI 28) .. "G3" (55).
    struct TuningSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit TuningSelector (Aerivo3Module& module) : owner (module) {}
        int GetCount() override { return kTuningItems; }
        std::string GetItemText (int index) override;
        // [gl or message] The host's string-0 note i + 28; the tracking thread re-sizes the core
        // before its next block.
        void Set (int index) override;
        // [any] The host's string-0 note − 28, clamped to 0..27.
        int Get() override;

        Aerivo3Module& owner;
    };

    // [message or loader] A tracker (kind 6) of one channel; knobs from the host's tracker
    // settings; `engine` may be null (never dedicated). Nothing is restored from `data`.
    Aerivo3Module (ModuleAPI& api, EngineServices* engine, float lowestFrequency, bool threaded,
                   const LoadData* data = nullptr);
    // Stops the tracking first, then frees the core's transforms and anything in hand-over.
    ~Aerivo3Module() override;

    // The module's frame path is the base's; the core's Process is Tonvexa32Core::Process.
    using DirectInputThreadedDedoridModule::Process;

    int GetTrackerBlockSize() override { return kBlock; }

    // [audio] Hands this block's knob values to the tracking thread, then as the base.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [the preparing thread, or the audio thread's first block] Records the rate; the core is
    // set up for it and the host's string-0 note before the next tracked block.
    void StartTracking (int rate) override;
    // [tracking] One block (see the class note); the core's frame, or null before a rate.
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;

    // [message] Nothing is saved or restored.
    bool Save (ByteBuffer&) override { return false; }
    bool Load (const LoadData&) override { return false; }

    // [gl] The panel (Aerivo3ModulePanel.cpp).
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [any] Caption, value text and form of knob i; false for indexes without a knob of its own.
    bool KnobText (int index, std::string& caption, std::string& valueText, int& form);

    // [message] Makes the transforms the device thread asked for and frees those it gave back.
    // A timer calls it every 50 ms; tests call it directly. Answers the set-ups made.
    int ServiceCoreSetup();

    // [any but tracking] Stores the given bank's values into `settings`.
    void StoreSettings (bool live) noexcept;

    // What the tracking thread uses of the knobs. Relaxed: each value stands alone.
    struct TrackingSettings
    {
        std::atomic<float> inputGain { 1.0f };          // linear
        std::atomic<float> tilt { 0.0f };
        std::atomic<float> retriggerThreshold { 0.9985f };
    };
    TrackingSettings settings;

    TuningSelector tuningSelector { *this };
    Texture* tuningTexture = nullptr;
    TrackerNoteDisplay display;
    Texture* noticeTexture = nullptr;            // the second page's banner
    std::atomic<bool> retunePending { false };
    std::atomic<bool> secondPage { false };
    Texture* trackingButtonTexture = nullptr;    // "Tracking": opens the second page
    // The core's lowest note as the panel shows it, written by the tracking thread whenever it
    // sizes the core (the panel never reads the core's lowestHz, which the sizing writes).
    std::atomic<std::int32_t> shownLowestNote { 0 };

private:
    // [tracking] Adopts a set-up the message thread made; takes a new rate; sizes the core for a
    // new lowest note (in place on the worker, else asks the message thread). False before a rate.
    bool ServiceTrackingSetup() noexcept;
    void ShowLowestNote() noexcept;

    // The block's mono samples, gained: made with the module, never on the tracking thread.
    MonoBuffer mono;
    std::atomic<std::int32_t> pendingRate { 0 };
    bool hasRate = false; // tracking thread

    // Hand-over of core set-ups with the message thread: the note asked for (0 none), the set-up
    // made for it, and the set-up given back with the replaced transforms. One set-up is in
    // flight at a time, so the message thread never sizes while the tracking thread adopts.
    std::atomic<std::int32_t> requestedNote { 0 };
    std::atomic<NoteSetup*> builtSetup { nullptr };
    std::atomic<NoteSetup*> returnedSetup { nullptr };
    bool setupInFlight = false; // message thread
    std::unique_ptr<MessageThreadService> service;
};
