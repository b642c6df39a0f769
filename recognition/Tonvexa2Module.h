#pragma once

// The main guitar tracker: owns the patch's mono instrument input, runs the second-generation
// recognizers on its worker in 256-sample blocks and, in the "Expressive" model, refines their
// frame with the multi-resolution spectrum and the highway tracker. Models: 1 "Monophonic",
// 2 "No Bends", 3 "Expressive"; instrument mode 10 (guitar), 20, or 30 (mono recognizer with
// the refinement in every model); other modes produce no frames.
//
// Threads: the engine audio thread calls ProcessAudio, which only checks whether the
// recognizers must be rebuilt (model or lowest-string change), raises a request and hands the
// live model to the tracking thread. The tracking thread (worker, or the dedicated input
// device's callback) runs TrackBlock256; at its start it carries out a pending rate set-up or
// rebuild, so allocation, FFT planning and the release of old recognizers stay off the engine's
// audio thread. The tracking thread reads no parameter bank (the audio thread and the patch
// loader write them meanwhile): it takes the values it uses from `settings`. The GL thread draws the panel; it reaches the recognizers through shared references
// taken from their hand-overs. The tracking thread is their only writer and reads its own
// publications directly; it drops a replaced recognizer itself (no thread reads them without a
// reference, so nothing needs retiring), unless the panel still holds it.

#include "framework/DedoridFrame.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/HandOver.h"
#include "livetracks/StringTuning.h"
#include "recognition/TrackerNoteDisplay.h"

#include <atomic>
#include <memory>
#include <string>

class DFTModule;
class HighwayTrackerModule;
class RecognitionProcessor;
class EngineServices;
struct LoadData;

class Tonvexa2Module : public DirectInputThreadedDedoridModule
{
public:
    // Tracking-model selector: "Monophonic", "No Bends", "Expressive".
    struct PolyphonySelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit PolyphonySelector (Tonvexa2Module& module) : owner (module) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        // [message] Removes a modulation link of parameter 1 and stores index / 2 (0..1).
        void Set (int index) override;
        // [any] floor(2 × stored parameter 1 + 0.5).
        int Get() override;

        Tonvexa2Module& owner;
    };

    // Lowest-string selector: "C2" .. "E2" (notes 36..40).
    struct StringTuningSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit StringTuningSelector (Tonvexa2Module& module) : owner (module) {}
        int GetCount() override { return 5; }
        // "C2" chromatically up to "B4"; "-" outside.
        std::string GetItemText (int index) override;
        // [message] Host string-0 note 36 + index, limited to 36..40.
        void Set (int index) override;
        // [any] Host string-0 note − 36, limited to 0..4.
        int Get() override;

        Tonvexa2Module& owner;
    };

    // [message or loader] The catalogue's "Tonvexa 3" / "Tonvexa 2" entries create the module
    // with mode 10 and the threaded flag; restores from data's settings block when it has one.
    Tonvexa2Module (ModuleAPI& api, EngineServices& engine, int mode, bool threaded, const LoadData& data);
    // Stops the worker first, then releases the refinement and the recognizers.
    ~Tonvexa2Module() override;

    // [audio] Raises a rebuild request when the model or the host's lowest-string note changed,
    // then as the threaded base (returns the newest frame).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [the preparing thread, before the worker starts] Records the rate (the tracking thread
    // sets up for it) and the settings the stored parameters give now.
    void StartTracking (int rate) override;
    int GetTrackerBlockSize() override { return 256; }
    // [worker] One tracking pass (see the class note); the frame to queue, or null.
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override;
    // [worker] Gain and input level only; never called for this module's 256-sample blocks.
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;

    // [message, loader or gl] As the base, then hands the stored values to the tracking
    // thread (StoreSettings).
    void SetParameterValue (int index, float value) override;
    // [message] "model : Monophonic|Tv20|Tv30" and "gate : 0.00".
    bool Save (ByteBuffer& out) override;
    // [message or loader] Model from "polyphony", "bends" and "model", gate from "gate".
    bool Load (const LoadData& data) override;

    // [gl] The panel.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // --- Panel logic the widgets call ---------------------------------------------------------
    // [gl] Whether this frame's click opens the tracker set-up chooser: an unconsumed click
    // over the top 0.11 of the panel.
    static bool ClickOpensTrackerSelector (const Sprite& panel, const MouseState& mouse) noexcept;
    // [gl] Status text (hover) of the model selector for a model index; empty beyond 2.
    static const char* ModelStatusText (int index) noexcept;
    // [any] Caption and value text of knob i; false for positions without a knob.
    bool KnobText (int index, std::string& caption, std::string& valueText, int& form);
    // [gl] Input gain knob changed: the host's input gain becomes 20 × parameter 2 dB.
    void ApplyInputGainChange();
    // [gl] Gate knob changed: the host's gate follows it at once, both recognizers'
    // sensitivity at the tracking thread's next pass.
    void ApplyGateChange();
    // [gl] Whether the warning icon must be shown, following the missed-buffer indicator;
    // redraws the panel when the flag changes.
    void FollowBufferWarning();
    // [any] Meter fills: input (dB + 60)/60 from the input level, gate = 2 × primary level.
    float InputMeterFill() const noexcept;
    float GateMeterFill() const noexcept;

    // [any] The model for a value of parameter 1: 1 "Monophonic", 2 "No Bends", 3 "Expressive".
    static int ModelFromParameter (float value) noexcept;
    // [any but the tracking thread] References to the current recognizers (the panel takes
    // these).
    std::shared_ptr<RecognitionProcessor> GetPrimary() const;
    std::shared_ptr<RecognitionProcessor> GetSecondary() const;

    // What the tracking thread uses of the parameters, handed over one value at a time. The
    // audio thread stores the live model every block (the live bank is its own); the threads
    // that may read the stored bank (the loader or message thread at construction, Load and
    // StartTracking; the panel on the GL thread) store the others with StoreSettings.
    // Relaxed: each value stands alone, and a pass that reads an older one reads the newer at
    // its next block.
    struct TrackingSettings
    {
        std::atomic<std::int32_t> liveModel { 3 };
        std::atomic<float> inputGain { 1.0f };     // linear
        std::atomic<float> noiseFloor { -70.0f };  // dB
        std::atomic<float> sensitivity { 0.07f };  // 0.5 x the gate
    };
    TrackingSettings settings;
    // [message, loader or gl] Stores parameters 1 (as the model), 2, 6 and 8 of the stored bank
    // into `settings`; `withModel` false leaves the model to the audio thread.
    void StoreSettings (bool withModel) noexcept;

    static constexpr const char* kWarningIconPath =
        "M12 2 L23 21 L1 21 Z M11 9 L13 9 L12.6 15 L11.4 15 Z M11 17 L13 17 L13 19 L11 19 Z";

    std::atomic<std::int32_t> currentModel { 0 }; // 0 before the first build
    const std::int32_t mode;
    std::int32_t sampleRate = 0; // tracking thread; 0 disables tracking
    DedoridFrame recognizerFrame;
    DedoridFrame outputFrame;
    DedoridFrame monoFrame;
    std::unique_ptr<DFTModule> dft;
    HandOver<RecognitionProcessor> primary;
    HandOver<RecognitionProcessor> secondary;
    std::shared_ptr<HighwayTrackerModule> highway;
    PolyphonySelector polyphonySelector { *this };
    StringTuningSelector tuningSelector { *this };
    Texture* tuningLabel = nullptr;
    Texture* modelLabel = nullptr;
    StringTuning tuning;
    // Tuning's string 0 (with transpose) as last built: the audio thread's change test and the
    // panel read it here, since the tuning value itself belongs to the tracking thread.
    std::atomic<std::int32_t> builtLowNote { 40 };
    TrackerNoteDisplay display;
    bool showsBufferWarning = false;
    float appliedGate = -1.0f;  // parameter 6 as last handed to the host and the recognizers
    float appliedGain = -1.0f;  // parameter 2 as last handed to the host

private:
    // [tracking thread] Builds the recognizers for mode and the live model, logs the tuning.
    void RebuildRecognizers (int model, int lowNote);
    // [tracking thread] Carries out a pending rate set-up and a pending rebuild.
    void ServicePendingWork();
    // [any] Model and clamped lowest note as the host and the live parameters give them now.
    int LiveModel() noexcept;
    int HostLowNote() noexcept;
    // [tracking thread] Gives both recognizers the gate's sensitivity when it changed.
    void FollowSensitivity() noexcept;

    std::atomic<std::int32_t> pendingRate { 0 };
    float appliedSensitivity = -1.0f; // tracking thread
    std::atomic<bool> rebuildRequested { false };
    DedoridFrame scratchFrame; // handed to the spectrum module, which ignores it
};
