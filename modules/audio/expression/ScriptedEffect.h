#pragma once

// Scripted effects: a compiled-in sound processor whose musical behaviour lives in a table of
// plain callbacks (the script) and whose voice handling, filtering and parameter plumbing are
// shared here. ScriptedNHXEffect adds the harmonic engine: for every sounding note number it
// keeps a ScriptedVoiceRenderer that isolates the note's first eight harmonics from the input
// with tuned band-passes, hands them to the script and adds the result back to what is left
// (the residual), which the script may shape too.
//
// Every callback receives the script's own state as its first argument, so each module instance
// keeps its own script state: two modules running the same script never share values.
//
// Threads: construction, loading and naming where the patch is loaded; PrepareEffect and
// ProcessEffect on the audio thread; parameter writes from the GL thread (knob drags). The
// voice attack and release cells are atomics because a script may write them from there.

#include "framework/DedoridFrame.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct DedoridAudioBlock;

// The script's callback table, in entry order (19 entries). Entries 2, 3, 5, 17 and 18 are
// never called; entries 6 and 13 to 16 belong to the script and are never called by the engine.
struct ScriptTable
{
    using Reserved = void (*)();
    /* 0 */ void (*resetParameters) (void* state) = nullptr;
    /* 1 */ void (*prepare) (void* state, std::uint8_t scriptId, int sampleRate, int bandCount,
                             std::atomic<int>* voiceAttackMs, std::atomic<int>* voiceReleaseMs, double* bandQ) = nullptr;
    /* 2 */ Reserved entry2 = nullptr;
    /* 3 */ Reserved entry3 = nullptr;
    // Voice count, note numbers, ages (ms), pitches (Hz), per voice a pointer to 8 amplitudes.
    /* 4 */ void (*processFrame) (void* state, int count, const std::uint8_t* notes, const float* agesMs,
                                  const float* pitchesHz, const float* const* amplitudes) = nullptr;
    /* 5 */ Reserved entry5 = nullptr;
    /* 6 */ void (*getDisplayData) (void* state, float* first, float* second) = nullptr;
    // Note number, stage (1 note start, 2 sounding, 3 released), 8 bands (may be rewritten),
    // 8 band envelopes.
    /* 7 */ void (*processVoice) (void* state, std::uint8_t note, int stage, double* bands,
                                  const double* envelopes) = nullptr;
    /* 8 */ double (*processResidual) (void* state, double sample, double envelope) = nullptr;
    /* 9 */ const char* (*getParameterName) (void* state, int index) = nullptr;
    /* 10 */ double (*getParameterValue) (void* state, int index) = nullptr;
    // Prefix and suffix buffers of kDisplayBuffer bytes; the number starts at 0.
    /* 11 */ void (*getParameterDisplay) (void* state, int index, char* prefix, int* number, char* suffix) = nullptr;
    /* 12 */ void (*setParameterValue) (void* state, int index, double value) = nullptr;
    /* 13 */ int (*getProgramCount) (void* state) = nullptr;
    /* 14 */ const char* (*getProgramName) (void* state, int index) = nullptr;
    /* 15 */ void (*setProgram) (void* state, int index) = nullptr;
    /* 16 */ int (*integerQuery) (void* state) = nullptr;
    /* 17 */ Reserved entry17 = nullptr;
    /* 18 */ Reserved entry18 = nullptr;

    static constexpr int kEntryCount = 19;
    static constexpr int kDisplayBuffer = 32;
};

// Fills the parameter and program entries of a table from a script class with the members
// ParameterName, ProgramName (static), GetValue, Display, SetValue, SetProgram and the constants
// kProgramCount and kIntegerAnswer; the state pointer is the script object.
template <typename Script>
void FillParameterEntries (ScriptTable& t) noexcept
{
    t.getParameterName = [] (void*, int index) { return Script::ParameterName (index); };
    t.getParameterValue = [] (void* s, int index) { return static_cast<Script*> (s)->GetValue (index); };
    t.getParameterDisplay = [] (void* s, int index, char*, int* number, char* suffix) {
        static_cast<Script*> (s)->Display (index, number, suffix);
    };
    t.setParameterValue = [] (void* s, int index, double value) { static_cast<Script*> (s)->SetValue (index, value); };
    t.getProgramCount = [] (void*) { return Script::kProgramCount; };
    t.getProgramName = [] (void*, int index) { return Script::ProgramName (index); };
    t.setProgram = [] (void* s, int index) { static_cast<Script*> (s)->SetProgram (index); };
    t.integerQuery = [] (void*) { return Script::kIntegerAnswer; };
}

// A script held in a loaded library. No such script is ever loaded here (OpenScriptLibrary
// refuses every path); the type keeps the effect's ownership of one explicit.
struct ScriptLibrary
{
    virtual ~ScriptLibrary() = default;
};

class ScriptedEffect
{
public:
    // [message] A compiled-in script: the owner fills `table` (and `state`), then calls
    // ReadParameterNames.
    explicit ScriptedEffect (std::uint8_t scriptId);
    // [message] A script with its identity, library and full table.
    ScriptedEffect (std::uint8_t scriptId, std::string name, std::unique_ptr<ScriptLibrary> library,
                    const ScriptTable& table, void* state);
    virtual ~ScriptedEffect();
    ScriptedEffect (const ScriptedEffect&) = delete;
    ScriptedEffect& operator= (const ScriptedEffect&) = delete;

    // [message] Script libraries cannot be loaded here: always null, with the reason in `error`.
    static std::unique_ptr<ScriptLibrary> OpenScriptLibrary (const std::string& path, std::string& error);

    // [message] Appends the script's parameter names (index 0, 1, ... until it answers null, at
    // most 128), then resets the script's parameters.
    void ReadParameterNames();

    // [any] The index-th name; empty out of range.
    std::string GetScriptParameterName (int index) const;
    int GetScriptParameterCount() const noexcept { return (int) parameterNames.size(); }
    // [gl, message] The script's display (prefix, number, suffix), or its value as "%f".
    std::string GetScriptParameterText (int index) const;
    // [any] The script's value of a parameter (0 without the entry).
    double GetScriptParameterValue (int index) const noexcept;
    // [gl, message] Hands a value to the script (nothing without the entry).
    void SetScriptParameterValue (int index, double value) noexcept;

    // [message] A saved state block: one little-endian float per parameter name (as many as the
    // block holds), then an optional text up to a NUL. Always true.
    bool LoadScriptState (const void* bytes, int size);

    const std::string& GetStateText() const noexcept { return stateText; }
    const ScriptTable& GetTable() const noexcept { return table; }
    void* ScriptState() const noexcept { return scriptState; }
    double GetSampleRate() const noexcept { return sampleRate; }

protected:
    std::uint8_t scriptId = 0;
    double sampleRate = 0.0;
    std::string name;
    std::unique_ptr<ScriptLibrary> library;
    ScriptTable table;
    void* scriptState = nullptr;
    std::vector<std::string> parameterNames;
    std::string stateText;
};

class ScriptedNHXEffect;

// One note number's harmonic isolator: eight cascaded state-variable band-passes tuned to the
// note's harmonics, a magnitude follower per band and the voice's envelope.
class ScriptedVoiceRenderer
{
public:
    static constexpr int kBands = 8;

    struct Band
    {
        double state1 = 0.0, state2 = 0.0, g = 0.0, k = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
        bool active = false; // false while h · f0 reaches half the rate: the band passes nothing
    };
    struct Follower
    {
        double attack = 0.0, release = 0.0, envelope = 0.0;
    };

    // [audio] A new renderer of `effect`: voice cleared, states and envelope 0, release factor
    // from the effect's voice release and rate.
    void Create (ScriptedNHXEffect& owner) noexcept;
    // [audio] Clears finished, sample count and released-at; the envelope rises again from
    // where it is.
    void Start() noexcept;
    // [audio] Once per block: tunes the bands to the voice's pitch, the followers and the
    // attack step.
    void Update (const DedoridFrame::Voice& v) noexcept;
    // [audio] One sample: `s` is the running signal (replaced by the residual); answers the
    // voice's output.
    double ProcessSample (int stage, double& s) noexcept;
    // [audio] Marks the release at the current sample count (nothing before the first sample).
    void Release() noexcept
    {
        if (releasedAt == 0)
            releasedAt = sampleCount;
    }
    bool IsFinished() const noexcept { return finished; }
    int ReleasedAt() const noexcept { return releasedAt; }

    DedoridFrame::Voice voice;
    ScriptedNHXEffect* effect = nullptr;
    int sampleCount = 0;
    int releasedAt = 0;
    bool finished = false;
    Band bands[kBands];
    Follower followers[kBands];
    double envelope = 0.0;
    double releaseFactor = 0.0;
    double attackStep = 1.0;
};

class ScriptedNHXEffect : public ScriptedEffect
{
public:
    static constexpr int kBands = ScriptedVoiceRenderer::kBands;
    static constexpr int kNoteNumbers = 128;  // one renderer per note number, made at construction
    static constexpr int kFrameHookVoices = 32;

    explicit ScriptedNHXEffect (std::uint8_t scriptId);
    ScriptedNHXEffect (std::uint8_t scriptId, std::string name, std::unique_ptr<ScriptLibrary> library,
                       const ScriptTable& table, void* state);
    ~ScriptedNHXEffect() override;

    // [audio] Residual follower coefficients for the rate (44100 when not above 0), then the
    // script's prepare entry.
    void PrepareEffect (int rate) noexcept;
    // [audio] One block: left channel in, voices isolated and shaped, both channels out. Null
    // (and nothing done) for a null frame; otherwise the frame.
    DedoridFrame* ProcessEffect (DedoridAudioBlock* block, DedoridFrame* frame) noexcept;

    // [audio, tests] The pool in processing order.
    int GetRendererCount() const noexcept { return activeCount; }
    const ScriptedVoiceRenderer& GetRenderer (int position) const noexcept { return renderers[order[position]]; }
    // [audio, tests] The renderer of a note number, or null while it has none.
    const ScriptedVoiceRenderer* FindRenderer (int note) const noexcept;

    std::atomic<int> voiceAttack { 7 };    // ms
    std::atomic<int> voiceRelease { 100 }; // ms, to 1/10000
    double bandQ = 10.0;
    double residualAttack = 0.9896117714845641;  // 10 ms to 1 % at 44100 Hz
    double residualRelease = 0.9998955798243659; // 1000 ms to 1 % at 44100 Hz
    double residualEnvelope = 0.0;

private:
    void RunFrameHook (const DedoridFrame& frame) noexcept;

    std::unique_ptr<ScriptedVoiceRenderer[]> renderers; // indexed by note number
    bool inPool[kNoteNumbers] {};
    std::uint8_t order[kNoteNumbers] {};               // note numbers in pool order
    int activeCount = 0;
    float input[256] {};
    // Frame-hook arguments, filled per block.
    std::uint8_t hookNotes[kFrameHookVoices] {};
    float hookAges[kFrameHookVoices] {};
    float hookPitches[kFrameHookVoices] {};
    float hookAmplitudes[kFrameHookVoices][kBands] {};
    const float* hookPointers[kFrameHookVoices] {};
};

// The scripts' display-command stream: an opcode byte and its argument bytes per command, in a
// 1000-byte store. A command that does not fit whole is dropped.
class ScriptDisplayBuffer
{
public:
    static constexpr int kCapacity = 1000;

    // [any] The nearest integer to value × 100, as stored in one byte.
    static int Convert (double value) noexcept;
    void Clear() noexcept { length = 0; }
    // Opcodes 11, 13, 14: four values; 12: two values; 21: a text (length byte and up to 255
    // characters) and four integers; 22, 23, 25: five integers; 24: six integers. False when
    // the opcode or argument count is not one of these or the command does not fit.
    bool AddValues (int opcode, const double* values, int count) noexcept;
    bool AddText (const char* text, const int* integers) noexcept;
    bool AddIntegers (int opcode, const int* integers, int count) noexcept;

    const std::uint8_t* Data() const noexcept { return bytes; }
    int Length() const noexcept { return length; }

private:
    bool Fits (int size) const noexcept { return size <= kCapacity - length; }

    std::uint8_t bytes[kCapacity] {};
    std::int32_t length = 0;
};
