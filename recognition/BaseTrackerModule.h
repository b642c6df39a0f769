#pragma once

// The base of the bowed-string tracker: a threaded tracker with one input channel and 256-sample
// analysis blocks. On the engine's audio thread it applies the input gain to the instrument
// block (every later module of the chain hears it) and measures the block's level; its worker
// runs, on every 256-sample block, a multi-resolution spectrum (DFTModule) and then a final
// note-decision stage (FinalTracker), whose frame the chain receives. Its panel carries the
// input gain, gate and noise-floor knobs, the lowest-note drum, the string display and help
// texts; it holds the polyphony and lowest-note selectors.
//
// Parameters (0..1): 0 the "?" knob and 1 the polyphony (neither read by the tracking), 2 the
// input gain (×20 dB), 6 the gate (handed to the final stage), 8 the noise floor (×20 − 90 dB);
// the round button 9 has no effect here.
//
// Threads: ProcessAudio on the audio thread (gain, level, the threaded base's rings);
// StartTracking, when the module is prepared before its first block (never on the audio
// thread), only records the rate, and the analysis thread prepares the spectrum module and the
// final stage at its next block; TrackBlock256 on the analysis thread, allocating nothing once
// prepared; the panel on the GL thread. They share the threaded base's rings, the display's
// relaxed atomics (a frame drawn from two blocks only misdraws that frame), the final stage's
// level and gate, the lowest and highest note (atomics the final stage reads live) and the
// noise floor, which the analysis thread takes by value: it reads no parameter bank (the audio
// thread and the patch loader write them meanwhile).

#include "framework/DedoridFrame.h"
#include "framework/ThreadedDedoridModule.h"
#include "recognition/FinalTracker.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class DFTModule;

class BaseTrackerModule : public ThreadedDedoridModule
{
public:
    // The polyphony selector on parameter 1: "MONOPHONIC", "DUOPHONIC". No panel shows it.
    struct PolyphonySelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit PolyphonySelector (BaseTrackerModule& module) : owner (module) {}
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override { return Label (index); }
        // [gl] Removes a modulation link into parameter 1, then stores clamp(index, 0, 1).
        void Set (int index) override;
        // [any] floor(parameter 1 + 0.5).
        int Get() override;

        // [any] 0 "MONOPHONIC", 1 "DUOPHONIC", anything else "-" (shared with the bass tracker).
        static const char* Label (int index) noexcept;

        BaseTrackerModule& owner;
    };

    // The lowest-note drum: "E1 BASS" 28, "C2 CELLO" 36, "C3 VIOLA" 48, "G3 VIOLIN" 55.
    struct LowestNoteSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit LowestNoteSelector (BaseTrackerModule& module) : owner (module) {}
        int GetCount() override { return 4; }
        std::string GetItemText (int index) override;
        // [gl] The choice's lowest note (28 for any index but 1..3), the highest note
        // min(lowest, 45) + 55, and the host's string-0 note.
        void Set (int index) override;
        // [any] The choice of the current lowest note (0 for any note but 36, 48, 55).
        int Get() override;

        BaseTrackerModule& owner;
    };

    static constexpr int kBlock = 256;

    // [message or loader] The threaded base (tracker, one channel, the worker flag), the help
    // texture, the instrument kind to the host, the parameter defaults (polyphony 1, input gain
    // and gate from the host's settings, noise floor 0.5 = -80 dB), the spectrum module and the
    // final stage from the maker (an empty maker leaves none; for kinds other than 20 it is
    // then given the gate), and slot setting 1 = 3.
    BaseTrackerModule (int instrumentKind, ModuleAPI& api, int lowestNote, int highestNote, bool threaded,
                       const FinalTrackerMaker& makeFinalTracker);
    // [any] The final stage of an instrument kind: the bass's (FinalTrackerModule) for kind 20,
    // FinalTracker3Module for every other kind.
    static FinalTrackerMaker FinalStageMaker (int instrumentKind);
    // Stops the worker first, then frees the final stage and the spectrum module.
    ~BaseTrackerModule() override;

    // [audio] Input gain DecibelToGain(20 × parameter 2, -100) on the block, the gained block's
    // mono RMS as the input level, then the threaded base (the newest frame).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    int GetTrackerBlockSize() override { return kBlock; }
    // [the preparing thread, before the worker starts] Records the rate for the analysis thread.
    void StartTracking (int rate) override;
    // [message, loader or gl] As the base, then hands the noise floor to the analysis thread.
    void SetParameterValue (int index, float value) override;
    // [analysis] Spectrum module, then final stage, on a 256-sample block; their frame (null for
    // other sizes or without a final stage). Updates the shown voices.
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override;

    // [gl] The panel.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using ThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [gl] Redraws the help texture when the hovered knob changed: the knob's help text in a
    // box, or the instrument icon when no knob is hovered (index 0).
    void UpdateHelp (int index);
    // [any] The help text of knob 2, 6 or 8; empty for any other index.
    static const char* HelpText (int index) noexcept;

    const std::int32_t instrumentKind;
    std::atomic<std::int32_t> lowestNote;  // read live by the final stage
    std::atomic<std::int32_t> highestNote;
    std::int32_t sampleRate = 44100;       // analysis thread
    std::unique_ptr<DFTModule> spectrum;
    std::unique_ptr<FinalTracker> finalTracker;
    // Input level, shown voices (at most 6) with their pitches and pressures, and the string
    // display's two state arrays.
    TrackerNoteDisplay display;
    PolyphonySelector polyphonySelector { *this };
    LowestNoteSelector lowestNoteSelector { *this };
    Texture* helpTexture = nullptr;
    std::int32_t hoveredKnob = -1;         // last index given to UpdateHelp
    float appliedGain = -1.0f;             // parameter 2 as last handed to the host
    float appliedGate = -1.0f;             // parameter 6 as last handed to the host and the stage
    // Parameter 8 in dB (20 x value - 90), stored by the threads that may read the stored bank
    // (construction, SetParameterValue, the panel) for the analysis thread. Relaxed: one value
    // standing alone.
    std::atomic<float> noiseFloorDb { -80.0f };
    // [message, loader or gl] Stores parameter 8 of the stored bank into noiseFloorDb.
    void StoreNoiseFloor() noexcept;

private:
    // [analysis] Prepares the spectrum module and the final stage for a rate recorded since.
    void ServicePendingRate();

    std::atomic<std::int32_t> pendingRate { 0 };
    DedoridFrame localFrame;
};
