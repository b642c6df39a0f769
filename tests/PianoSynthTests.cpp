// The two piano processors made through the module factory: names, programs, parameter texts
// and layouts, the plug-in description, the 76-byte state, the MIDI that scripted note frames
// give the core, requests applied by the next block, and no allocation while blocks run.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "modules/synth/Synth.h"
#include "modules/synth/SynthCore.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/RoadPatch.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace piano_synth_tests
{
using namespace tonvexa::test;

// The largest magnitude of either sign; 0 for silence or a count of 0.
float Peak (const float* samples, int count)
{
    float peak = 0.0f;
    for (int n = 0; n < count; ++n)
        peak = std::max (peak, std::abs (samples[n]));
    return peak;
}

// A processor of a catalogue name, made through the factory, with a block and a frame to run.
struct PianoFixture
{
    // Declared ahead of the processor, so it is destroyed after the processor that was built on
    // its api and engine.
    HostApiFixture host;
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor;
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;

    // Gives null both when the factory makes nothing and when it makes something that is not a
    // Synth; the factory's message is left in error. Any earlier processor is replaced.
    Synth* Make (const char* identifier, const LoadData& data = {})
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = identifier;
        d.name = identifier;
        error.clear();
        processor.reset (CreateVST (*host.api, *host.engine, d, data, 5, error));
        return dynamic_cast<Synth*> (processor.get());
    }

    // For use after a successful Make: the cast is to a reference and throws if the processor is
    // of another type.
    Synth& S() { return dynamic_cast<Synth&> (*processor); }

    // One block; the block starts as mono noise that the processor must replace.
    DedoridFrame* Run()
    {
        auto* mono = block.MakeMono();
        // A repeating pattern from -0.6 to 0.6 in steps of 0.1: sample 0 is -0.6 and sample 1 is
        // -0.4, since 7919 % 13 is 2. It is the same on every call, so runs can be compared.
        for (int n = 0; n < 256; ++n)
            mono->samples[n] = (float) ((n * 7919) % 13) * 0.1f - 0.6f;
        return processor->ProcessAudio (block, &frame, nullptr);
    }

    // Appends to the frame, so the voice stays there for later blocks until a test removes it. The
    // caller must leave room in voices.
    DedoridFrame::Voice& StartVoice (int nid, int note, float pitch, int string)
    {
        auto& v = frame.voices[frame.voiceCount++];
        v.Start (nid, note, pitch, 100.0f, 0.5f, 0, string);
        return v;
    }

    // Pushes one more set of values into every voice. The default 0 keeps each voice at its own
    // pitch; a positive pitch moves all of them to it, so Age (61.1f) slides a voice from 60.2.
    void Age (float pitch = 0.0f)
    {
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            auto& v = frame.voices[i];
            const float p = pitch > 0.0f ? pitch : v.pitch.Current();
            v.PushValues (p, p, v.pressure.Current(), 0.5f);
        }
    }

    // The bytes are copied out, because the stream that holds them ends with this function.
    std::vector<std::uint8_t> State()
    {
        juce::MemoryOutputStream out;
        S().SaveState (out);
        const auto* bytes = static_cast<const std::uint8_t*> (out.getData());
        return { bytes, bytes + out.getDataSize() };
    }
};

// Expected values for one processor. The texts run parallel to the parameters by index and hold
// for program 0, the one a new processor starts with.
struct ProcessorTable
{
    const char* identifier;
    const char* name;
    const char* descriptiveName;
    std::vector<std::string> programs;
    std::vector<std::string> parameters;
    std::vector<std::string> texts; // program 0
    std::vector<int> twoColumns;
    std::vector<int> threeColumns;
    std::vector<int> fourColumns;
};

const std::vector<ProcessorTable>& Tables()
{
    // Layout lists mix parameter indices with the negative entries -1 and -2, and are compared
    // entry by entry. The three- and four-column lists contain all twelve parameters; the
    // two-column lists below leave out 8, the polyphony.
    static const std::vector<int> defaultFour = { 0, -1, 1, -1, 2, -2, 3, -1, 4, -1, 5, -2,
                                                  6, -1, 7, -1, 8, -2, 9, -1, 10, -1, 11 };
    static const std::vector<int> epianoOther = { 0, 1, -1, 6, 7, -2, 2, 3, -1, 4, 5, -2, 9, 10, -1, 11, -1, 8 };
    static const ProcessorTable piano {
        "mda Piano", "MDA Piano", "Piano",
        { "Bright", "Plain", "Compressed", "Dance", "Concert", "Dark", "School", "Broken" },
        { "Envelope Decay", "Envelope Release", "Hardness Offset", "Velocity to Hardness", "Muffling Filter",
          "Velocity to Muffling", "Velocity Sensitivity", "Stereo Width", "Polyphony", "Fine Tuning",
          "Random Detuning", "Stretch Tuning" },
        { "50 %", "50 %", "+0.0 %", "50 %", "20 %", "25 %", "33 %", "100 %", "32 voices", "+0.0 cents", "3.0 cents",
          "+0.0 cents" },
        { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 },
        { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 },
        defaultFour,
    };
    static const ProcessorTable epiano {
        "mda ePiano", "MDA E-Piano", "E-Piano/Rhodes",
        { "Plain", "Bright", "Mellow", "Autopan", "Tremolo" },
        { "Envelope Decay", "Envelope Release", "Hardness", "Treble Boost", "Modulation", "LFO Rate", "Velocity Sense",
          "Stereo Width", "Polyphony", "Fine Tuning", "Random Detuning", "Overdrive" },
        { "50 %", "50 %", "0 %", "0 %", "Pan 0 %", "4.19 Hz", "25 %", "100 %", "32 voices", "0 cents", "1.1 cents",
          "0.0 %" },
        { 0, 1, -1, 2, 3, -1, 4, -1, 5, -2, 6, -1, 7, -1, 9, 10, -1, 11 },
        epianoOther,
        epianoOther,
    };
    // Built once on the first call and holding copies, so the returned reference stays good for
    // the whole run.
    static const std::vector<ProcessorTable> tables = { piano, epiano };
    return tables;
}

TEST (PianoSynth, NamesProgramsParametersAndLayoutsThroughTheFactory)
{
    for (const auto& t : Tables())
        for (const char* identifier : { t.identifier, t.name }) // the catalogue name and its alias
        {
            PianoFixture f;
            Synth* synth = f.Make (identifier);
            ASSERT_NE (synth, nullptr) << identifier << ": " << f.error;
            EXPECT_EQ (synth->GetName(), t.name);
            EXPECT_EQ (synth->GetDescriptiveName(), t.descriptiveName);
            EXPECT_EQ (synth->GetType(), 1);
            // Stops the test on a wrong count, as the loop below would otherwise index past the
            // expected names.
            ASSERT_EQ (synth->GetNumPrograms(), (int) t.programs.size());
            for (int i = 0; i < synth->GetNumPrograms(); ++i)
                EXPECT_EQ (synth->GetProgramName (i), t.programs[(size_t) i]) << identifier << " " << i;
            EXPECT_EQ (synth->GetProgramName (-1), "Default");
            EXPECT_EQ (synth->GetProgramName ((int) t.programs.size()), "Default");
            EXPECT_EQ (synth->GetCurrentProgramName(), t.programs[0]);
            ASSERT_EQ (synth->GetNumParameters(), 12);
            for (int i = 0; i < 12; ++i)
            {
                EXPECT_EQ (synth->GetParameterName (i), t.parameters[(size_t) i]) << identifier << " " << i;
                EXPECT_EQ (synth->GetParameterText (i), t.texts[(size_t) i]) << identifier << " " << i;
            }
            // Just outside either end, names and texts are empty and the value is 0, where a
            // program index out of range gives "Default" instead.
            for (const int outside : { -1, 12 })
            {
                EXPECT_EQ (synth->GetParameterName (outside), "");
                EXPECT_EQ (synth->GetParameterText (outside), "");
                EXPECT_EQ (synth->GetParameterValue (outside), 0.0);
            }
            const std::pair<int, const std::vector<int>*> layouts[] = { { 2, &t.twoColumns },
                                                                        { 3, &t.threeColumns },
                                                                        { 4, &t.fourColumns } };
            for (const auto& [columns, expected] : layouts)
            {
                std::vector<int> layout;
                synth->GetParameterLayout (columns, layout);
                EXPECT_EQ (layout, *expected) << identifier << ", " << columns << " columns";
            }
        }
}

TEST (PianoSynth, TextsFollowTheProgramsAndValuesStayInRange)
{
    struct Case
    {
        const char* identifier;
        int program;
        int parameter;
        float value; // < 0: the program's own
        const char* text;
    };
    // Modulation reads as the distance from the middle: program 3 holds 0.25, shown as "Pan 50 %".
    // A request for 10 is held to 1 and shows "Trem 100 %". The piano's fine tuning at 0 is -50
    // cents, and the e-piano's polyphony still reads 32 voices at 0.
    const Case cases[] = {
        { "mda ePiano", 3, 4, -1.0f, "Pan 50 %" },      { "mda ePiano", 4, 4, -1.0f, "Trem 50 %" },
        { "mda ePiano", 1, 11, -1.0f, "50.0 %" },       { "mda ePiano", 2, 10, -1.0f, "3.0 cents" },
        { "mda ePiano", 0, 4, 10.0f, "Trem 100 %" },    { "mda ePiano", 0, 8, 0.0f, "32 voices" },
        { "mda Piano", 7, 9, -1.0f, "-5.0 cents" },     { "mda Piano", 7, 10, -1.0f, "25.8 cents" },
        { "mda Piano", 7, 11, -1.0f, "-50.0 cents" },   { "mda Piano", 3, 11, -1.0f, "+16.7 cents" },
        { "mda Piano", 2, 4, -1.0f, "0 %" },            { "mda Piano", 0, 9, 0.0f, "-50.0 cents" },
    };
    for (const auto& c : cases)
    {
        PianoFixture f;
        Synth* synth = f.Make (c.identifier);
        ASSERT_NE (synth, nullptr);
        synth->SetCurrentProgram (c.program);
        // A negative value marks a case that reads what the program brought, so nothing is set.
        if (c.value >= 0.0f)
            synth->SetParameterValue (c.parameter, c.value);
        EXPECT_GE (synth->GetParameterValue (c.parameter), 0.0);
        EXPECT_LE (synth->GetParameterValue (c.parameter), 1.0) << "values are held to the range";
        EXPECT_EQ (synth->GetParameterText (c.parameter), c.text) << c.identifier << " " << c.program << "/" << c.parameter;
    }
}

TEST (PianoSynth, PluginDescription)
{
    for (const auto& t : Tables())
    {
        PianoFixture f;
        ASSERT_NE (f.Make (t.identifier), nullptr);
        juce::PluginDescription d;
        f.S().GetPluginDescription (d);
        EXPECT_EQ (d.name, t.name);
        EXPECT_EQ (d.descriptiveName, t.descriptiveName);
        EXPECT_EQ (d.pluginFormatName, "Built-in");
        EXPECT_EQ (d.category, "Synths");
        EXPECT_EQ (d.manufacturerName, "Korvane");
        EXPECT_EQ (d.version, "1.0");
        // The identifier is given back as the display name, whichever name the processor was made
        // with; the factory accepts that name as well.
        EXPECT_EQ (d.fileOrIdentifier, t.name);
        // juce::Time counts months from 0, so month 1 is February. The last argument takes the
        // time as local, which is why getHours gives 1 again.
        EXPECT_EQ (d.lastFileModTime, juce::Time (2016, 1, 1, 1, 1, 0, 0, true));
        EXPECT_EQ (d.lastFileModTime.getMonth(), 1);
        EXPECT_EQ (d.lastFileModTime.getHours(), 1);
        EXPECT_TRUE (d.isInstrument);
        EXPECT_EQ (d.numInputChannels, 0);
        EXPECT_EQ (d.numOutputChannels, 2);
        EXPECT_FALSE (d.hasSharedContainer);
    }
}

// Lowest byte first, whatever the machine's own order: 1 becomes 01 00 00 00 and -1 four bytes of
// FF. The shift is done unsigned, so the sign plays no part. Four bytes must be there from at on.
void PutInt (std::vector<std::uint8_t>& bytes, size_t at, std::int32_t v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + (size_t) k] = (std::uint8_t) ((std::uint32_t) v >> (8 * k));
}

// Copies the bit pattern instead of converting the value, so the float reads back exactly.
void PutFloat (std::vector<std::uint8_t>& bytes, size_t at, float v)
{
    std::int32_t bits;
    std::memcpy (&bits, &v, 4);
    PutInt (bytes, at, bits);
}

// A fresh processor's state is program 0's index and record; a state of exactly 76 bytes with
// an index within the table selects and replaces that program; anything else changes nothing.
TEST (PianoSynth, StateIsSeventySixBytesAndOnlyAValidOneLoads)
{
    for (const auto& t : Tables())
    {
        PianoFixture f;
        ASSERT_NE (f.Make (t.identifier), nullptr);
        const auto fresh = f.State();
        ASSERT_EQ (fresh.size(), 76u);
        // The record is a 4-byte index, twelve 4-byte floats up to byte 52, and a 24-byte name: 4
        // + 48 + 24 = 76. The zero fill supplies both index 0 and the padding after the name.
        std::vector<std::uint8_t> expected (76, 0);
        for (int i = 0; i < 12; ++i)
            PutFloat (expected, 4 + 4 * (size_t) i, (float) f.S().GetParameterValue (i));
        std::memcpy (expected.data() + 52, t.programs[0].c_str(), t.programs[0].size());
        EXPECT_EQ (fresh, expected) << t.identifier;

        const int count = (int) t.programs.size();
        // Parameter i becomes 0.25 + 0.01 * i, so each differs and parameter 3 is 0.28. For 77 and
        // 152 bytes the first 76 are a valid record, so those cases can be refused for their size
        // alone.
        auto state = [&] (int index, size_t size) {
            std::vector<std::uint8_t> bytes (size, 0);
            if (size >= 76)
            {
                PutInt (bytes, 0, index);
                for (int i = 0; i < 12; ++i)
                    PutFloat (bytes, 4 + 4 * (size_t) i, 0.25f + 0.01f * (float) i);
                std::memcpy (bytes.data() + 52, "Mine", 4);
            }
            return bytes;
        };
        struct Case
        {
            const char* label;
            std::vector<std::uint8_t> bytes;
            bool taken;
        };
        // The indices lie on both sides of each limit: count - 1 is taken, count and -1 are not.
        const Case cases[] = {
            { "last program", state (count - 1, 76), true },
            { "program 1", state (1, 76), true },
            { "index -1", state (-1, 76), false },
            { "index count", state (count, 76), false },
            { "index far out", state (0x7fffffff, 76), false },
            { "empty", {}, false },
            { "75 bytes", std::vector<std::uint8_t> (75, 0), false },
            { "77 bytes", state (1, 77), false },
            { "two states", state (1, 152), false },
        };
        for (const auto& c : cases)
        {
            // A new processor for each case, so one accepted state cannot colour the next
            // comparison.
            PianoFixture g;
            ASSERT_NE (g.Make (t.identifier), nullptr);
            const auto before = g.State();
            EXPECT_EQ (g.S().LoadState (c.bytes.data(), (int) c.bytes.size()), c.taken ? 1 : 0) << c.label;
            if (! c.taken)
            {
                EXPECT_EQ (g.State(), before) << c.label;
                continue;
            }
            // The two low bytes are enough, as an accepted index is below the program count.
            const int index = (int) (c.bytes[0] | (c.bytes[1] << 8));
            // No block has run on this processor, yet the core already shows the state. Once
            // blocks run, the change waits for the next one, as the following test shows.
            EXPECT_EQ (g.S().GetCore().GetProgram(), index) << c.label;
            EXPECT_EQ (g.S().GetCurrentProgramName(), "Mine") << c.label;
            EXPECT_FLOAT_EQ ((float) g.S().GetParameterValue (3), 0.28f) << c.label;
            EXPECT_FLOAT_EQ (g.S().GetCore().GetParameter (3), 0.28f) << c.label;
            EXPECT_EQ (g.State(), c.bytes) << c.label << ": reads back byte for byte";
        }

        // The state in the load data is restored at construction.
        const auto saved = state (count - 1, 76);
        LoadData data;
        data.state = saved.data();
        data.stateSize = (int) saved.size();
        PianoFixture h;
        ASSERT_NE (h.Make (t.identifier, data), nullptr);
        EXPECT_EQ (h.State(), saved);
    }
}

// Program, parameter and state changes made while blocks run reach the core with the next
// block; values read back at once.
TEST (PianoSynth, ChangesWhileRunningReachTheCoreWithTheNextBlock)
{
    PianoFixture f;
    ASSERT_NE (f.Make ("mda ePiano"), nullptr);
    f.processor->PrepareToRun (48000, 128);
    // Checked before the first block: the sample rate reaches the core in PrepareToRun and does
    // not wait as programs and parameters do.
    EXPECT_EQ (f.S().GetCore().GetSampleRate(), 48000.0f);
    f.Run();

    // The order matters: the parameter is set after the program and so belongs to program 3. Until
    // the block runs, the core stays on program 0, while the processor already answers 0.9.
    f.S().SetCurrentProgram (3);
    f.S().SetParameterValue (7, 0.9);
    EXPECT_EQ (f.S().GetCore().GetProgram(), 0) << "not before the block";
    EXPECT_FLOAT_EQ ((float) f.S().GetParameterValue (7), 0.9f);
    f.Run();
    EXPECT_EQ (f.S().GetCore().GetProgram(), 3);
    EXPECT_EQ (f.S().GetCurrentProgramName(), "Autopan");
    EXPECT_FLOAT_EQ (f.S().GetCore().GetParameter (7), 0.9f) << "the value lands in the new program";
    EXPECT_FLOAT_EQ ((float) f.S().GetParameterValue (4), 0.25f);

    // Requests outside the five programs are dropped, so the next block finds nothing to change
    // and program 3 stays.
    f.S().SetCurrentProgram (5); // outside the table
    f.S().SetCurrentProgram (-1);
    f.Run();
    EXPECT_EQ (f.S().GetCore().GetProgram(), 3);

    // A record of zeros apart from its index is valid, since size and index decide. Its zero
    // values and empty name replace those of program 1 and come back byte for byte.
    std::vector<std::uint8_t> bytes (76, 0);
    PutInt (bytes, 0, 1);
    EXPECT_EQ (f.S().LoadState (bytes.data(), 76), 1);
    f.Run();
    EXPECT_EQ (f.S().GetCore().GetProgram(), 1);
    EXPECT_EQ (f.State(), bytes);
}

// Programs, parameters and states set on one thread while another runs blocks: the reads stay
// whole, and once the blocks stop, the next block leaves the last choices in the core.
TEST (PianoSynth, RequestsFromAnotherThreadWhileBlocksRun)
{
    PianoFixture f;
    ASSERT_NE (f.Make ("mda Piano"), nullptr);
    f.processor->PrepareToRun (44100, 128);
    // A held voice, so the core has a note to render while its settings change.
    f.StartVoice (7001, 52, 52.0f, 3);
    std::atomic<bool> stop { false };
    // Until the join, block and frame belong to this thread; the main thread goes through the
    // processor's own calls and touches neither.
    std::thread audio ([&] {
        while (! stop.load())
        {
            f.Run();
            f.Age();
        }
    });
    std::vector<std::uint8_t> state (76, 0);
    // The steps 8, 12 and 10 run against each other, so programs, parameters and values meet in
    // changing combinations, and the loaded state picks yet another program. The checks in here
    // must not be ASSERTs: returning early would destroy a thread that is still joinable, which
    // ends the whole test program.
    for (int i = 0; i < 400; ++i)
    {
        f.S().SetCurrentProgram (i % 8);
        f.S().SetParameterValue (i % 12, (double) (i % 10) / 10.0);
        PutInt (state, 0, (i + 3) % 8);
        (void) f.S().LoadState (state.data(), 76);
        EXPECT_FALSE (f.S().GetParameterText (i % 12).empty());
        (void) f.S().GetCurrentProgramName();
        EXPECT_EQ (f.State().size(), 76u);
    }
    stop.store (true);
    // The core is read directly further down, which is sound only once no other thread can be
    // inside a block.
    audio.join();
    // Takes up whatever the loop left pending, so the two requests that follow are the last word.
    f.Run();
    f.S().SetCurrentProgram (2);
    f.S().SetParameterValue (7, 0.3);
    f.Run();
    EXPECT_EQ (f.S().GetCore().GetProgram(), 2);
    EXPECT_FLOAT_EQ (f.S().GetCore().GetParameter (7), 0.3f);
    EXPECT_FLOAT_EQ ((float) f.S().GetParameterValue (7), 0.3f);
}

// What one block's MIDI contained; keysOn lists the keys in the order they were struck.
struct MidiCount
{
    int noteOns = 0, noteOffs = 0, others = 0;
    std::vector<int> keysOn;
};

// A pitch wheel at its centre, 8192, bends nothing and is left out of the count. Any other wheel
// position lands in others, along with controllers, so others at 0 means neither a bend nor a
// controller was sent.
MidiCount Count (const juce::MidiBuffer& midi)
{
    MidiCount c;
    for (const auto event : midi)
    {
        const auto m = event.getMessage();
        if (m.isNoteOn())
        {
            ++c.noteOns;
            c.keysOn.push_back (m.getNoteNumber());
        }
        else if (m.isNoteOff())
            ++c.noteOffs;
        else if (! m.isPitchWheel() || m.getPitchWheelValue() != 8192)
            ++c.others;
    }
    return c;
}

// Scripted frames at both rates: empty after empty gives no MIDI; a held voice one note-on
// and a note-off in the block its id ends; a semitone slide a new note; the block's audio is
// the core's (the incoming noise is gone).
TEST (PianoSynth, FramesBecomeNotesOnTheCore)
{
    for (const char* identifier : { "mda Piano", "mda ePiano" })
        for (const int rate : { 44100, 48000 })
        {
            PianoFixture f;
            ASSERT_NE (f.Make (identifier), nullptr);
            f.processor->PrepareToRun (rate, 128);
            const auto label = std::string (identifier) + " " + std::to_string (rate);

            // The processor hands back the very frame it was given, not a copy.
            EXPECT_EQ (f.Run(), &f.frame);
            f.Run();
            EXPECT_TRUE (f.S().LastBlockMidi().isEmpty()) << label;
            // Sample 5 of the noise is 0.4, so a 0 here shows that the input did not pass through.
            EXPECT_EQ (f.block.stereo->left[5], 0.0f) << label << ": the incoming audio is discarded";

            // Pitch 60.2 strikes key 60, and the 0.2 left over is not sent as a bend.
            f.StartVoice (1001, 60, 60.2f, 1);
            f.Run();
            auto c = Count (f.S().LastBlockMidi());
            EXPECT_EQ (c.noteOns, 1) << label;
            EXPECT_EQ (c.keysOn, std::vector<int> { 60 }) << label;
            EXPECT_EQ (c.others, 0) << label << ": no bend and no controllers";
            EXPECT_EQ (f.frame.voiceCount, 1) << label << ": the frame passes unchanged";
            // A voice that stays in the frame under the same id is not struck again; its note goes
            // on without further MIDI.
            for (int b = 0; b < 4; ++b)
            {
                f.Age();
                f.Run();
                c = Count (f.S().LastBlockMidi());
                EXPECT_EQ (c.noteOns + c.noteOffs, 0) << label;
            }
            EXPECT_GT (Peak (f.block.stereo->left, 128), 0.0f) << label << ": the note sounds";

            // From 60.2 to 61.1 the nearest key changes from 60 to 61. The old key is released and
            // the new one struck within the same block.
            f.Age (61.1f); // a semitone up
            f.Run();
            c = Count (f.S().LastBlockMidi());
            EXPECT_EQ (c.noteOffs, 1) << label;
            EXPECT_EQ (c.keysOn, std::vector<int> { 61 }) << label;

            // Taking the voice out of the frame is all that ends it: the next block sends the
            // note-off, and the one after that is empty again.
            f.frame.voiceCount = 0;
            f.Run();
            c = Count (f.S().LastBlockMidi());
            EXPECT_EQ (c.noteOffs, 1) << label;
            EXPECT_EQ (c.noteOns, 0) << label;
            f.Run();
            EXPECT_TRUE (f.S().LastBlockMidi().isEmpty()) << label;
        }
}

// 200 blocks of a six-string strum with slides and releases: once running, neither piano nor
// the chord wheel allocates.
TEST (PianoSynth, BlocksAllocateNothingOnceRunning)
{
    for (const char* identifier : { "mda Piano", "mda ePiano", "Chord Wheel" })
    {
        PianoFixture f;
        juce::PluginDescription d;
        d.fileOrIdentifier = identifier;
        d.name = identifier;
        // Made without the fixture's Make, because the cast to Synth is not needed here: the test
        // works through the processor pointer.
        f.processor.reset (CreateVST (*f.host.api, *f.host.engine, d, {}, 5, f.error));
        ASSERT_NE (f.processor, nullptr) << identifier;
        f.processor->PrepareToRun (44100, 128);
        // Added once before counting starts. It stays in the frame, so every block sees it and the
        // vector does not grow later.
        f.frame.controlChanges.push_back ({ 1, 64 });

        const int strings[] = { 40, 45, 50, 55, 59, 64 };
        int nextId = 5000;
        // One round lasts 50 blocks: six strings struck in blocks 0 to 5, a slide at 20, one
        // release per block from 40 to 45, then four blocks without voices. There are never more
        // than six voices, because each round ends empty before the next strum.
        auto script = [&] (int b) {
            const int phase = b % 50;
            if (phase < 6) // strum, one string per block
                f.StartVoice (nextId++, strings[phase] + 3, (float) strings[phase] + 3.0f, 5 - phase);
            else
                f.Age (0.0f);
            // Comes after Age in the same block, so it overrides the steady pitch just pushed for
            // that voice. Index 2 needs at least three voices.
            if (phase == 20 && f.frame.voiceCount > 2) // slide one string up a semitone
                f.frame.voices[2].PushValues (f.frame.voices[2].pitch.Current() + 1.0f,
                                              f.frame.voices[2].pitch.Current() + 1.0f, 80.0f, 0.5f);
            if (phase >= 40 && f.frame.voiceCount > 0) // release string by string
                f.frame.RemoveVoiceAt (0);
        };
        // The first strum and four held blocks run uncounted, leaving room for one-time
        // allocations. The 200 counted blocks still contain strums at 50, 100, 150 and 200, slides
        // at 20, 70, 120 and 170, and four rounds of releases.
        for (int b = 0; b < 10; ++b)
        {
            script (b);
            f.Run();
        }
        AllocationCounter counter;
        for (int b = 10; b < 210; ++b)
        {
            script (b);
            f.Run();
        }
        // Frees and waits are checked too, so memory given back or a wait during a block fails the
        // test as well.
        EXPECT_EQ (counter.count(), 0u) << identifier;
        EXPECT_EQ (counter.frees(), 0u) << identifier;
        EXPECT_EQ (counter.waits(), 0u) << identifier;
    }
}
// The whole road: a plucked A2 through the tracker and a chain into each piano; the stereo
// output is silent before the pluck and sounds the note's pitch after it.
TEST (PianoSynth, PluckedNoteThroughTheRoadSoundsItsPitch)
{
    const double rate = 44100.0;
    std::vector<PluckedNote> pluck (1);
    // The onset at 0.3 s leaves the window up to 0.25 s without any pluck, and the note lasts
    // until 1.3 s, past both later windows. Note 45 is 110 Hz.
    pluck[0].onsetSeconds = 0.3;
    pluck[0].midiNote = 45.0;
    pluck[0].durationSeconds = 1.0;
    const auto audio = RenderPluckedStrings (pluck, rate, 1.6);
    for (const char* piano : { "mda Piano", "mda ePiano" })
    {
        // Tracker, chain and piano joined by a patch alone. The file is rewritten under the same
        // name for each piano, so it has to be written before each run.
        const std::string patch = "\"PianoRoad\" : Patch\n{\n"
                                  "   host 34 : Patch Settings\n   {\n   }\n"
                                  "   tracker : Tonvexa 3\n   {\n   }\n"
                                  "   host 5 : Chain\n   {\n   }\n"
                                  "   host 6 : " + std::string (piano) + "\n   {\n   }\n}\n";
        const auto file = dataFolder().getChildFile ("PianoRoad.patch");
        file.replaceWithText (patch);
        tonvexa::road::RoadOptions options;
        options.rate = rate;
        options.block = 256;
        options.patch = file.getFullPathName().toStdString();
        options.drain = true;
        // The samples are read back from run.output below.
        options.keepOutput = true;
        const auto run = tonvexa::road::RunRoad (audio, options);
        ASSERT_TRUE (run.error.empty()) << piano << ": " << run.error;
        ASSERT_TRUE (run.patchLoaded) << piano << ": " << run.patchMessage;
        // The loop below takes every second sample as the left side, which is right only for
        // interleaved stereo.
        ASSERT_EQ (run.outputChannels, 2);
        std::vector<float> left;
        for (size_t n = 0; n < run.output.size(); n += 2)
            left.push_back (run.output[n]);
        // Times become sample indices, and the end is held to the samples there are. Dividing by
        // at least 1 keeps an empty window from dividing by zero.
        auto rms = [&] (double from, double to) {
            double sum = 0.0;
            const auto a = (size_t) (from * rate), b = std::min (left.size(), (size_t) (to * rate));
            for (size_t n = a; n < b; ++n)
                sum += (double) left[n] * left[n];
            return std::sqrt (sum / (double) std::max<size_t> (1, b - a));
        };
        EXPECT_LT (rms (0.0, 0.25), 1e-4) << piano << ": silent before the pluck";
        EXPECT_GT (rms (0.5, 1.0), 1e-3) << piano << ": the note sounds";
        // Starts 0.3 s after the pluck, past the attack. 8192 samples are about 0.19 s, so the
        // measurement ends near 0.79 s, while the note is still held.
        const auto from = (size_t) (0.6 * rate);
        const double hz = MeasureFrequency (left.data() + from, 8192, rate, 110.0);
        // The difference in cents, 1200 to the octave: the limit of 10 allows about 0.64 Hz either
        // side of 110.
        EXPECT_NEAR (1200.0 * std::log2 (hz / 110.0), 0.0, 10.0) << piano << ": " << hz << " Hz";
    }
}
} // namespace piano_synth_tests
