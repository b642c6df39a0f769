#pragma once

// The note frame: the one record through which the modules of a patch see and hand on the
// notes of one processing step. Frames are plain values with a fixed size (apart from the
// control-change list), kept as members, assigned and copied on the audio thread.
//
// External module libraries receive frames by pointer, so the field order and widths of
// DedoridFrame, DedoridFrame::Voice, Harmonic and ControlChange are binding; the
// static_asserts at the end of this file pin them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace juce
{
class AudioPlayHead;
}

// One partial of a note. A default-constructed harmonic is all zero.
struct Harmonic
{
    double frequency = 0.0;     // Hz
    float heldAmplitude = 0.0f; // equals amplitude up to the tenth step, then only falls
    float amplitude = 0.0f;     // latest measured amplitude
};

// One controller message of the host block.
struct ControlChange
{
    std::uint32_t controller = 0; // 0..127
    std::int32_t value = 0;       // 0..127
};

// Process-wide note-id counter, 1001 at start. Every producer of a new note (audio thread and
// tracker threads alike) takes its id with TakeNoteId(); a retrigger adds 10000 instead.
//
// One counter per process, also for module libraries built on the module base with hidden
// visibility: default visibility keeps it a unique symbol in the program and in every library,
// and the dynamic linker binds all of them to the first one it meets (the program's).
__attribute__ ((visibility ("default"))) inline std::atomic<std::int32_t> NoteIdCounter { 1001 };

// [any] Takes the counter's current value as a new note id and advances the counter.
// Relaxed order suffices: only the uniqueness of the taken values matters, no other data is
// published through the counter.
inline std::int32_t TakeNoteId() noexcept
{
    return NoteIdCounter.fetch_add (1, std::memory_order_relaxed);
}

// [any] 6.875 × e^((note + 3) / 12 × 0.69314718055995), in double; note 69 gives 440 Hz.
double MidiToHz (double note) noexcept;

// [any] 0 below 1 Hz; else 12 × ln(hz / 6.875) / 0.69314718055995 − 3 in double, as float.
float HzToMidi (float hz) noexcept;

// [any] The nearest whole note of a frequency: floor(HzToMidi(hz) + 0.5).
int NearestMidiNote (float hz) noexcept;

struct DedoridFrame
{
    static constexpr int kMaxVoices = 16;       // room in a frame
    static constexpr int kMaxAddedVoices = 8;   // notes arriving from elsewhere stop here
    static constexpr int kHistoryLength = 20;
    static constexpr int kHarmonicCount = 11;

    // A ring of 20 values with one write index; the newest value sits at the index.
    struct History
    {
        float values[kHistoryLength] {};
        std::int32_t index = 0;

        // [any] index = (index + 1) mod 20, then values[index] = v.
        void Push (float v) noexcept
        {
            index = (index + 1) % kHistoryLength;
            values[index] = v;
        }

        // [any] The newest value.
        float Current() const noexcept { return values[index]; }

        // [any] The value pushed k steps before the newest one, k = 0..19.
        float Back (int k) const noexcept { return values[(index + kHistoryLength - k) % kHistoryLength]; }

        // [any] All values zero, index 0.
        void Reset() noexcept
        {
            for (auto& v : values)
                v = 0.0f;
            index = 0;
        }
    };

    struct Voice
    {
        std::int32_t age = 0;    // pushes received; 1 on the onset step, 0 just after AddVoice
        std::int32_t string = -1; // −1 unknown, else 0 (lowest string) .. 5
        float inputPitch = 0.0f; // pitch as the source delivered it in the latest push
        std::int32_t nid = 0;    // note id, unique among live notes
        std::int32_t note = 0;   // MIDI note at the onset
        std::uint8_t legato = 0; // took over from a note still sounding on its MIDI channel
        float strike = 0.0f;     // pressure at the onset
        History pitch;           // pushed values clamped to 1..127
        History pressure;        // pushed values clamped to 0..1000
        History brightness;      // 0.5 for notes started without a measurement
        History explained;       // written by the recognizer's tracking only
        Harmonic harmonics[kHarmonicCount];

        // [any] age 0, string −1, everything else zero.
        void Clear() noexcept;

        // [any] Turns the record into a new note: age 1, every ring filled with 16 unclamped
        // pushes of the start values (0 into explained), indexes at 16.
        void Start (int nid, int note, float pitch, float pressure, float brightness,
                    std::uint8_t legato, int string) noexcept;

        // [any] One step of an existing note: pushes clamp(pitch, 1, 127),
        // clamp(pressure, 0, 1000) and brightness; age + 1.
        void PushValues (float inputPitch, float pitch, float pressure, float brightness) noexcept;

        // [any] Restarts the note in place: nid + 10000, histories refilled except brightness,
        // harmonics copied when given (11 entries or null), then one regular step (age 1).
        void Retrigger (float pitch, float pressure, const Harmonic* harmonics) noexcept;

        // [any] Overwrite the newest entry of a history (no clamp, index unchanged).
        void SetPitch (float value) noexcept { pitch.values[pitch.index] = value; }
        void SetPressure (float value) noexcept { pressure.values[pressure.index] = value; }
        void SetBrightness (float value) noexcept { brightness.values[brightness.index] = value; }

        // [any] Copies all eleven harmonics.
        void SetHarmonics (const Harmonic (&source)[kHarmonicCount]) noexcept;

        // [any] True when some harmonic's frequency lies within tolerance (Hz) of frequency.
        bool HasHarmonicNear (double frequency, double tolerance) const noexcept;

        // [any] Brightness of the harmonics' amplitudes (centroid of partial numbers).
        float Brightness() const noexcept;

        // [any] √(Σ heldAmplitude) × 200, on the scale of pressure.
        float HarmonicEnergy() const noexcept;

        // [any] One analysis step of a followed note: merges measured partials (whole copy up
        // to age 9, then held amplitudes and brightness only fall) and pushes one step.
        void UpdateHarmonics (float pitch, float pressure, const Harmonic (&measured)[kHarmonicCount],
                              float decay) noexcept;
    };

    std::int32_t voiceCount = 0;
    Voice voices[kMaxVoices];
    std::uint32_t reserved = 0;
    std::int32_t programChange = -1;
    std::vector<ControlChange> controlChanges; // owned; assignment reuses its storage
    float blockMs = 0.0f;
    juce::AudioPlayHead* playHead = nullptr; // not owned; valid only during its block

    // Tail: copied whole with the frame; the reserved fields carry no behaviour and keep the
    // record's layout.
    float pitchOffset = 0.0f;           // semitones the whammy moved the frame's voices by
    float expressionCompression = 0.0f; // the dynamics module's compression knob (0..1)
    float reservedGain = 1.0f;
    std::uint8_t reservedFlag = 0;
    // Linear gain of harmonic k in entry k (1 the fundamental; entry 0 is never written),
    // written by the harmonics module.
    float reservedGains[12] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::uint64_t reservedTail1 = 0;

    // [any] Reserves room for a block's control changes so that later assignments and
    // appends of up to that many entries do not allocate.
    DedoridFrame();
    ~DedoridFrame() = default;

    // [any] Copies every field; the control-change list element by element. Assigning into a
    // frame whose list has room for the source's entries does not allocate.
    DedoridFrame (const DedoridFrame&) = default;
    DedoridFrame& operator= (const DedoridFrame&) = default;

    // [any] voiceCount 0, voices cleared, programChange −1, control changes empty (storage
    // kept), blockMs 0, playHead null, reserved fields to their initial values.
    void Clear() noexcept;

    // [any] Copies playHead and (unless both are the same frame) the control changes.
    static void CopyEvents (DedoridFrame& destination, const DedoridFrame& source);

    // [any] Appends a new note (age 0, pitch = note, brightness 0.5); false and no change
    // when string is outside −1..5, note outside 2..127, pressure ≤ 0 or > 10000, or the
    // frame already holds 8 voices.
    bool AddVoice (int nid, int string, int note, float pressure, std::uint8_t legato) noexcept;

    // [any] Removes every voice whose nid is not among ids[0 .. count − 1], keeping order.
    void RemoveVoicesNotIn (const int* ids, int count) noexcept;
    void RemoveVoicesNotIn (const std::vector<int>& ids) noexcept
    {
        RemoveVoicesNotIn (ids.data(), static_cast<int> (ids.size()));
    }

    // [any] Removes voice i, moving the following voices down (order-preserving).
    void RemoveVoiceAt (int i) noexcept;

    // [any] age + 1 for every valid voice.
    void AgeVoices() noexcept;

    // [any] Lookups over the valid voices, first to last; null / false when none qualifies.
    Voice* FindVoice (int nid) noexcept;
    const Voice* FindVoice (int nid) const noexcept;
    Voice* FindVoiceOnString (int string) noexcept;
    bool ContainsNote (int note) const noexcept;
    bool HasVoiceInPitchRange (float low, float high) const noexcept;
    Voice* FindNearestVoice (float pitch) noexcept;  // distance below 48; ties keep the earlier
    Voice* FindLoudestVoice() noexcept;              // pressure below 1 counts as 1
    Voice* FindHighestVoice() noexcept;              // current pitch above 0
    Voice* FindLowestVoice() noexcept;               // current pitch below 128
    Voice* FindNewestVoice() noexcept;               // smallest age ≤ 999999; ties take the later
    Voice* FindOldestVoice() noexcept;               // largest age ≥ 0; ties keep the earlier
};

// [any] age × factor: with blockMs as factor, the note's age in milliseconds.
float ScaledCount (const DedoridFrame::Voice& voice, float factor) noexcept;

// [any] age × factor > limit.
bool ScaledCountExceeds (const DedoridFrame::Voice& voice, int limit, float factor) noexcept;

// [any] Tilted weight of a position between low and high for an amount 0..1.
float TiltWeight (int position, int low, int high, float amount) noexcept;

// --- Binding layout ---------------------------------------------------------------------------
static_assert (sizeof (Harmonic) == 16);
static_assert (offsetof (Harmonic, frequency) == 0);
static_assert (offsetof (Harmonic, heldAmplitude) == 8);
static_assert (offsetof (Harmonic, amplitude) == 12);

static_assert (sizeof (ControlChange) == 8);
static_assert (offsetof (ControlChange, controller) == 0);
static_assert (offsetof (ControlChange, value) == 4);

static_assert (sizeof (DedoridFrame::History) == 84);
static_assert (offsetof (DedoridFrame::History, index) == 80);

static_assert (offsetof (DedoridFrame::Voice, age) == 0);
static_assert (offsetof (DedoridFrame::Voice, string) == 4);
static_assert (offsetof (DedoridFrame::Voice, inputPitch) == 8);
static_assert (offsetof (DedoridFrame::Voice, nid) == 12);
static_assert (offsetof (DedoridFrame::Voice, note) == 16);
static_assert (offsetof (DedoridFrame::Voice, legato) == 20);
static_assert (offsetof (DedoridFrame::Voice, strike) == 24);
static_assert (offsetof (DedoridFrame::Voice, pitch) == 28);
static_assert (offsetof (DedoridFrame::Voice, pressure) == 112);
static_assert (offsetof (DedoridFrame::Voice, brightness) == 196);
static_assert (offsetof (DedoridFrame::Voice, explained) == 280);
static_assert (offsetof (DedoridFrame::Voice, harmonics) == 368);
static_assert (sizeof (DedoridFrame::Voice) == 544);

static_assert (sizeof (std::vector<ControlChange>) == 3 * sizeof (void*));
static_assert (offsetof (DedoridFrame, voiceCount) == 0);
static_assert (offsetof (DedoridFrame, voices) == 8);
static_assert (offsetof (DedoridFrame, reserved) == 8712);
static_assert (offsetof (DedoridFrame, programChange) == 8716);
static_assert (offsetof (DedoridFrame, controlChanges) == 8720);
static_assert (offsetof (DedoridFrame, blockMs) == 8744);
static_assert (offsetof (DedoridFrame, playHead) == 8752);
static_assert (offsetof (DedoridFrame, pitchOffset) == 8760);
static_assert (offsetof (DedoridFrame, expressionCompression) == 8764);
static_assert (offsetof (DedoridFrame, reservedGain) == 8768);
static_assert (offsetof (DedoridFrame, reservedFlag) == 8772);
static_assert (offsetof (DedoridFrame, reservedGains) == 8776);
static_assert (offsetof (DedoridFrame, reservedTail1) == 8824);
static_assert (sizeof (DedoridFrame) == 8832);
