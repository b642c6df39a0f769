#pragma once

// The frame shared by the built-in instrument cores: a plain object (no plug-in base) that owns
// a table of programs, derives its synthesis values from the current program and the sample
// rate, takes the MIDI of one block from a framework MIDI buffer and renders that block into
// two float buffers.
//
// A program is a fixed number of parameters, each stored 0..1, and a 24-byte name (a
// NUL-terminated text of at most 23 characters). Parameter reads and writes address the
// current program, so editing a parameter edits that program in place. Callers may change a
// parameter through SetParameter or by writing CurrentValues() and then calling
// RecomputeParameters: both give the same result.
//
// Threads: a core has no lock and no thread of its own. The wrapper that owns it keeps
// rendering and every change of programs, parameters or sample rate apart (all on the audio
// thread once the wrapper runs); construction and destruction happen on the message thread.

#include <cstdint>
#include <memory>

namespace juce
{
class MidiBuffer;
}

// Caption and unit of one core parameter, as the core's tables give them.
struct SynthParameterInfo
{
    const char* name;
    const char* label;
};

// One raw MIDI message of a block, classified the way every core reads its MIDI.
struct SynthMidiMessage
{
    enum Kind : std::uint8_t
    {
        noteOn,          // status 0x9n with velocity above 0
        noteOff,         // status 0x8n, or 0x9n with velocity 0
        controller,      // status 0xBn: data1 the controller, data2 the value
        programChange,   // status 0xCn: data1 the program
        channelPressure, // status 0xDn: data1 the pressure
        pitchWheel,      // status 0xEn: data1 the 14-bit value (centre 8192)
        other
    };

    Kind kind = other;
    int channel = 1; // 1..16
    int data1 = 0;
    int data2 = 0;
};

// [any] Classifies a raw message; short or unknown messages are `other`.
SynthMidiMessage ClassifySynthMidi (const std::uint8_t* data, int size) noexcept;

class SynthCore
{
public:
    static constexpr int kNameBytes = 24;   // a program name with its terminator
    static constexpr int kTextBytes = 24;   // room of every text buffer handed to a core
    static constexpr int kDisplayChars = 8; // parameter display texts are cut to this
    static constexpr float kDefaultSampleRate = 44100.0f;

    using Text = char[kTextBytes];

    // [message] Allocates the program table (every parameter 0, every name empty); program 0
    // current, sample rate 44100. The derived core fills the programs and recomputes.
    SynthCore (int programCount, int parameterCount, const SynthParameterInfo* parameterInfo);
    virtual ~SynthCore();

    SynthCore (const SynthCore&) = delete;
    SynthCore& operator= (const SynthCore&) = delete;

    // [audio] Derives the synthesis values from the current program and the sample rate.
    virtual void RecomputeParameters() noexcept = 0;
    // [audio] Applies the block's MIDI (every event before the first sample, in buffer order),
    // then writes `frames` samples into both buffers, replacing what they held.
    virtual void RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept = 0;
    // [audio] Stores the rate and recomputes; rates that are not positive are ignored.
    virtual void SetSampleRate (float rate) noexcept;

    // [audio] Makes the program current and recomputes; an index outside the table is ignored.
    void SelectProgram (int index) noexcept;
    // [audio] Writes parameter i of the current program, then recomputes.
    void SetParameter (int index, float value) noexcept;
    // [audio] Writes parameter i of the current program without recomputing.
    void StoreParameter (int index, float value) noexcept;
    // [any] Parameter i of the current program; 0 for an index outside the table.
    float GetParameter (int index) const noexcept;
    // [any] The current program's parameters, for writes followed by RecomputeParameters.
    float* CurrentValues() noexcept { return Values (currentProgram); }

    // [any] Caption, unit and display text of parameter i (empty outside the table). The
    // display text is formatted into a 16-character scratch text and cut to its first 8.
    void ParameterName (int index, Text& text) const noexcept;
    // [any] The caption of parameter i from the core's constant table; empty outside it.
    const char* ParameterNameOf (int index) const noexcept;
    void ParameterLabel (int index, Text& text) const noexcept;
    void ParameterDisplay (int index, Text& text) const noexcept;
    // [any] The display text parameter i would have at the given value (cut to 8). It reads
    // only the value, never the core's derived state, so a panel may call it while the core
    // renders on another thread.
    void DisplayFor (int index, float value, Text& text) const noexcept;

    // [any] The current program's name.
    void ProgramName (Text& text) const noexcept;
    // [any] Program i's name; false (text empty) outside the table.
    bool ProgramNameAt (int index, Text& text) const noexcept;
    // [any] Program i's stored name; null outside the table. Names change only through
    // RenameProgram, FillProgram, CopyProgramTo and ReadRecord.
    const char* NameOf (int index) const noexcept;
    // [message] Copies the current program's parameters and name over program i; false
    // outside the table.
    bool CopyProgramTo (int index) noexcept;
    // [message] Renames the current program (cut to 23 characters).
    void RenameProgram (const char* name) noexcept;
    // [message] Writes one program record: name (cut to 23 characters) and every parameter.
    void FillProgram (int index, const char* name, const float* values) noexcept;
    // [any] 1 for "receiveVstEvents" and "receiveVstMidiEvent", otherwise -1.
    static int SupportsFeature (const char* feature) noexcept;

    int GetProgram() const noexcept { return currentProgram; }
    int ProgramCount() const noexcept { return programCount; }
    int ParameterCount() const noexcept { return parameterCount; }
    float GetSampleRate() const noexcept { return sampleRate; }

    // Program records as bytes: the parameters as little-endian floats, then the 24-byte name.
    // [any]
    int RecordSize() const noexcept { return parameterCount * 4 + kNameBytes; }
    // [any] Writes program i's record (RecordSize bytes); nothing outside the table.
    void WriteRecord (int index, std::uint8_t* out) const noexcept;
    // [message] Replaces program i's record from RecordSize bytes. Values that are not numbers
    // read 0 and the others are held to 0..1 (valid records load unchanged); the name always
    // ends within its 24 bytes.
    void ReadRecord (int index, const std::uint8_t* in) noexcept;

protected:
    // [any] The display text of parameter i at the given value, uncut, into 16 bytes; every
    // derived value it shows is computed from the value alone.
    virtual void FormatDisplay (int index, float value, char* scratch, int size) const noexcept = 0;

    // [any] Program i's parameters (no range check).
    float* Values (int index) noexcept { return values.get() + (std::size_t) index * (std::size_t) parameterCount; }
    const float* Values (int index) const noexcept
    {
        return values.get() + (std::size_t) index * (std::size_t) parameterCount;
    }
    // [any] Parameter i of the current program (no range check).
    float P (int index) const noexcept { return values[(std::size_t) currentProgram * (std::size_t) parameterCount + (std::size_t) index]; }

    float sampleRate = kDefaultSampleRate;

private:
    bool ValidProgram (int index) const noexcept { return index >= 0 && index < programCount; }
    bool ValidParameter (int index) const noexcept { return index >= 0 && index < parameterCount; }

    const int programCount;
    const int parameterCount;
    const SynthParameterInfo* parameterInfo;
    std::unique_ptr<float[]> values;
    std::unique_ptr<char[]> names;
    int currentProgram = 0;
};

// [any] trunc(x) as an int, held to -1e9..1e9 (NaN gives 0): the cores' step counts never
// convert an out-of-range float.
int SynthTruncate (double x) noexcept;
