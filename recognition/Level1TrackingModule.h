#pragma once

// The bass tracker's abstract module: 128-sample blocks of mono or stereo instrument audio,
// analysed by a Level1AnalysisCore on the tracking thread, give a note frame of at most two
// tracked pitches (monophonic or duophonic). A subclass supplies the lowest playable note.
//
// Threads: the engine audio thread (ProcessAudio: publishes the live GATE and INPUT GAIN for
// the tracking thread, then the threaded base), the tracking thread (StartTracking before the
// worker starts, TrackBlock128 on the worker or on a dedicated input device's thread; it owns
// the core, the slots, the voices, the history and both frames), the GL thread (the panel: it
// reads inputLevel, peakSalience and the six-voice display, each value published atomically) and the message or loader thread (Save,
// Load, the selectors' values, all atomic). Nothing on the tracking thread allocates: every
// per-block list has a fixed capacity.

#include "framework/DedoridFrame.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "recognition/Level1AnalysisCore.h"
#include "recognition/NoteRules.h"

#include <atomic>
#include <cstdint>
#include <string>

class EngineServices;
class Texture;

class Level1TrackingModule : public DirectInputThreadedDedoridModule
{
public:
    // Monophonic or duophonic tracking: the selector keeps the voice count itself (2 at first);
    // the tracking thread reads it once per block without a lock.
    struct PolyphonySelector : DedoridModule::DarkSlotMachineSelector
    {
        int GetCount() override { return 2; }
        // "MONOPHONIC", "DUOPHONIC", else "-".
        std::string GetItemText (int index) override;
        // [gl] Stores index + 1 as the voice count.
        void Set (int index) override;
        // [any] The voice count − 1.
        int Get() override;

        // Relaxed: a lone value, nothing is published with it.
        std::atomic<std::int32_t> voiceCount { 2 };
    };

    struct Pitch
    {
        float frequency = 0.0f; // Hz
        float height = 0.0f;
    };

    static constexpr int kSlots = 128;
    static constexpr int kMaxCandidates = 12;
    static constexpr int kHistoryBlocks = 5;
    static constexpr int kSalienceBands = 256;
    static constexpr int kMaxUpdated = 16;
    static constexpr int kDisplayVoices = 6;
    static constexpr int kMaxVoices = 8;

    // [message or loader] A tracker with one input channel and the worker thread; `engine` may
    // be null (never dedicated). Parameters: node 1 = 1, INPUT GAIN (node 2) from the host's
    // stored gain, GATE (node 6) from the host's stored gate.
    Level1TrackingModule (ModuleAPI& api, EngineServices* engine, std::uint32_t frameFlags);
    // Stops the worker before the core and the frames go.
    ~Level1TrackingModule() override;

    int GetTrackerBlockSize() override { return 128; }
    // [the preparing thread, before the worker starts] Stores the rate and configures the core
    // for the subclass's lowest note.
    void StartTracking (int sampleRate) override;
    // [tracking thread] One block (see the algorithm in the source); the output frame, valid
    // until the next call, or null (no rate yet, more than 128 samples, not mono or stereo).
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override;
    // [audio] Publishes the live GATE and INPUT GAIN, then as the base.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [message, loader or gl] As the base; a stored GATE or INPUT GAIN also reaches the tracking
    // thread at once (until the audio thread publishes the live values).
    void SetParameterValue (int index, float value) override;

    // [tracking thread, and the GL thread for the panel] The lowest playable MIDI note.
    virtual int GetLowestNote() = 0;

    // --- Panel [gl] -------------------------------------------------------------------------
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DirectInputThreadedDedoridModule::Render;
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] Rebuilds the help texture when the content (20 while latencyWarning is set, else r)
    // differs from what it holds; true when it was rebuilt.
    bool RequestHelpContent (int r);
    // [any] The NOISE FLOOR knob's text for a value: whole decibels, −99 below −98, then "dB".
    static std::string NoiseFloorKnobText (float value);
    // [any] The INPUT GAIN knob's text: "%ddB" of floor(v · 20 − 10 + 0.5).
    static std::string InputGainKnobText (float value);

    // --- Tracking steps, open for tests [tracking thread] -------------------------------------
    // Steps 13 to 24 on the kept candidates of this block (highest first), with the block's band
    // saliences in `salienceNow`, the start threshold and the chain score; a new note asks
    // GetLowestNote again.
    void DecideNotes (const Pitch* kept, int keptCount, float threshold, float chainScore) noexcept;

    Level1AnalysisCore core;
    const std::uint32_t frameFlags;
    Pitch pitchSlots[kSlots];
    Pitch voiceA, voiceB; // the two reported pitches
    float salienceHistory[kHistoryBlocks][kSalienceBands] {}; // [0] one block back
    float salienceNow[kSalienceBands] {};                     // SA of the block
    double sampleRate = 0.0;
    std::atomic<float> peakSalience { 0.0f };
    PolyphonySelector polyphony;
    int lowestNoteInUse = 0;
    DedoridFrame workingFrame;
    DedoridFrame outputFrame;
    Pitch pendingPitch; // {frequency, evidence}
    // The pitches reported in the previous block (MIDI, 0 for none), for the settled start.
    float reportedBefore[2] {};
    // Notes whose voice ended, with the softest level read at them since (dB of the summed
    // fast-spectrum partials): the banks ring on after a note's end, and its pitch starts no
    // voice again until it rises (note_rules::EndedNotes).
    note_rules::EndedNotes<4> ended;
    std::atomic<float> inputLevel { 0.0f };
    // The panel's six-voice display; relaxed values (a frame may mix two blocks' values).
    std::atomic<int> voiceDisplayCount { 0 };
    std::atomic<float> displayPitch[kDisplayVoices] {};
    std::atomic<float> displayPressure[kDisplayVoices] {};
    std::atomic<float> displayAge[kDisplayVoices] {};

    // What the tracking thread uses of the parameters, one relaxed value each (a block that
    // reads an older value reads the newer one at its next block).
    std::atomic<float> liveGate { 0.0f };
    std::atomic<float> liveGainValue { 0.5f };

    // Panel state.
    Texture* panelTextureA = nullptr;
    Texture* panelTextureB = nullptr;
    Texture* polyphonyTexture = nullptr;
    Texture* helpTexture = nullptr;
    Texture* extraTextureA = nullptr;
    Texture* extraTextureB = nullptr;
    int helpContent = -1;
    bool latencyWarning = false;
    float stringStateA[64] {};
    float stringStateB[64] {};

private:
    // Step 19/20's voice lookup: the id of the nearest live voice within a ratio of 1.02 of f
    // or on its note, or 0.
    int MatchingVoiceId (float pitch, float f) noexcept;
    // Whether a reported pitch (MIDI) has held since the previous block's reported pitches.
    bool PitchHeld (float pitch) const noexcept;
    // The dB of a loudness of MeasurePartials, linear in the partials' magnitudes.
    static float PartialsDb (float loudness) noexcept;
    // The dB of the partials of a whole note (MIDI) on the fast spectrum now.
    float NoteDb (int note) noexcept;
    // Whether a new pitch (MIDI) lies on the 2nd, 3rd or 4th harmonic of a sounding voice or of
    // the block's other reported pitch (MIDI, 0 for none) whose fundamental stands on the fast
    // spectrum. [tracking]
    bool OnSoundingHarmonic (float pitch, float otherReported) const noexcept;
    // Pushes the pitch's values into the voice with the id when it is not updated yet.
    void UpdateVoice (int id, float pitch, float loudness, float brightness) noexcept;

    int updatedIds[kMaxUpdated] {};
    int updatedCount = 0;
};
