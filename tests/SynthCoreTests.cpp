// The frame the instrument cores share, checked on both cores: programs and names, parameter
// writes both ways, display texts, MIDI timing and control-rate grids across blocks.

#include "modules/synth/DX10.h"
#include "modules/synth/JX10.h"
#include "tests/CaseLabel.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace synth_core_tests
{
using namespace tonvexa::test;

std::unique_ptr<SynthCore> MakeCore (bool jx10)
{
    if (jx10)
        return std::make_unique<JX10>();
    return std::make_unique<DX10>();
}

std::vector<std::string> ProgramNames (const SynthCore& core)
{
    std::vector<std::string> names;
    for (int i = 0; i < core.ProgramCount(); ++i)
    {
        SynthCore::Text text;
        // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and does not
        // compile in a function that has a result. The name is added either way, so a failed
        // lookup still leaves the later names at their own positions.
        EXPECT_TRUE (core.ProgramNameAt (i, text));
        names.emplace_back (text);
    }
    return names;
}

TEST (SynthCoreFrame, ProgramTablesHoldTheirNamesInOrder)
{
    const DX10 dx;
    EXPECT_EQ (ProgramNames (dx),
               (std::vector<std::string> { "E.Piano Pad", "Bright E.Piano", "Jazz E.Piano", "Soft Chimes", "Chiff Organ",
                                           "Tinkle", "Space Pad", "Harp", "FM Guitar", "FM Trumpet", "Horn", "Reed 1",
                                           "Reed 2", "Violin", "Chunky Bass", "E.Bass", "Thick Bass", "Sine Bass",
                                           "Upright Bass 1", "Upright Bass 2", "Harmonics", "Scratch" }));
    const JX10 jx;
    EXPECT_EQ (ProgramNames (jx),
               (std::vector<std::string> {
                   "Solid Backing", "Velocity Backing [QX]", "Rubber Backing [VK]", "Echo Pad [QX]", "Space Chimes [QX]",
                   "808 State Lead", "Mono Glide", "Hard Lead [QX]", "Bubble", "Monosynth", "Moogcury Lite",
                   "Gangsta Whine", "Higher Synth [VK]", "303 Saw Bass", "303 Square Bass", "Analog Bass",
                   "Analog Bass 2", "Low Pulses", "Sine Infra-Bass", "Wobble Bass [QX]", "Squelch Bass",
                   "Rubber Bass [VK]", "Soft Pick Bass", "Fretless Bass", "Whistler", "Very Soft Pad", "Synth Strings",
                   "Synth Strings 2", "Leslie Organ", "Click Organ", "Hard Organ", "Bass Clarinet", "Trumpet",
                   "Soft Horn", "Brass Section", "Synth Brass", "Power PWM", "Water Velocity [QX]", "Ghost [QX]",
                   "Soft E.Piano", "Thumb Piano", "Steel Drums [VK]", "Helicopter", "Arctic Wind", "Squelchy Frog" }));

    SynthCore::Text text;
    // The tables have 22 and 45 programs, so 22 and 45 are the first indices past their ends. A
    // refused lookup returns false and the text is empty.
    EXPECT_FALSE (dx.ProgramNameAt (22, text));
    EXPECT_FALSE (jx.ProgramNameAt (45, text));
    EXPECT_FALSE (jx.ProgramNameAt (-1, text));
    EXPECT_STREQ (text, "");
}

// One program with its whole parameter row: 16 values for the DX10 and 24 for the JX10, in the
// order of the parameter indices.
struct RowCase
{
    const char* label;
    bool jx10;
    int program;
    std::vector<float> values;
};

class SynthProgramRows : public ::testing::TestWithParam<RowCase>
{
};

TEST_P (SynthProgramRows, AreTheInstrumentsOwn)
{
    const auto& c = GetParam();
    auto core = MakeCore (c.jx10);
    core->SelectProgram (c.program);
    // An assertion, since the loop below indexes the expected row up to the core's parameter count
    // and would read past the end of a shorter one.
    ASSERT_EQ ((int) c.values.size(), core->ParameterCount());
    for (int i = 0; i < core->ParameterCount(); ++i)
        EXPECT_EQ (core->GetParameter (i), c.values[(size_t) i]) << "parameter " << i;
}

INSTANTIATE_TEST_SUITE_P (
    Given, SynthProgramRows,
    ::testing::Values (
        RowCase { "DX10 E Piano Pad", false, 0, { 0, 0.7f, 0.4f, 0.23f, 0.184f, 0.27f, 0.474f, 0.224f, 0.8f, 0.974f, 0.25f, 0.5f, 0.5f, 0.428f, 0.836f, 0.5f } },
        RowCase { "DX10 Violin", false, 13, { 0.697f, 0.99f, 0.421f, 0.23f, 0.138f, 0.75f, 0.39f, 0.513f, 0.8f, 0.316f, 0.467f, 0.678f, 0.5f, 0.743f, 0.757f, 0.487f } },
        RowCase { "DX10 Scratch", false, 21, { 0, 0.5f, 0, 0, 0.24f, 0.58f, 0.63f, 0, 0, 0.5f, 0, 0.6f, 0.5f, 0.816f, 0.243f, 0.5f } },
        RowCase { "JX10 Solid Backing", true, 0, { 1, 0.26f, 0.14f, 0, 0.35f, 0.5f, 0.3f, 0.25f, 0.7f, 0, 0.63f, 0, 0.35f, 0, 0.25f, 0, 0.5f, 1, 0.3f, 0.81f, 0.5f, 0.5f, 0.5f, 0.5f } },
        RowCase { "JX10 Mono Glide", true, 6, { 0, 0.25f, 0.5f, 1, 0.46f, 0.5f, 0.51f, 0, 0.5f, 0, 0, 0, 0.3f, 0, 0.25f, 0.37f, 0.5f, 1, 0.38f, 0.81f, 0.62f, 0, 0.5f, 0.5f } },
        RowCase { "JX10 303 Saw Bass", true, 13, { 0, 0.51f, 0.5f, 0.83f, 0.49f, 0.5f, 0.55f, 0.75f, 0.69f, 0.35f, 0.5f, 0, 0.56f, 0, 0.56f, 0, 0.8f, 1, 0.24f, 0.26f, 0.49f, 0, 0.07f, 0.5f } },
        RowCase { "JX10 Power PWM", true, 36, { 1, 0.27f, 0.22f, 0, 0.35f, 0.5f, 0.82f, 0.13f, 0.75f, 0, 0, 0.24f, 0.3f, 0.88f, 0.34f, 0, 0.5f, 1, 0.48f, 0.71f, 0.37f, 0, 0.35f, 0.5f } },
        RowCase { "JX10 Helicopter", true, 42, { 0, 0.25f, 0.5f, 0, 0.35f, 0.5f, 0.08f, 0.36f, 0.69f, 1, 0.5f, 1, 1, 0, 1, 0.96f, 0.5f, 1, 0.92f, 0.97f, 0.5f, 1, 0, 0.5f } }),
    CaseLabel());

// Every program sounds a held middle C: finite, audible and within range.
TEST (SynthCoreFrame, EveryProgramSoundsANote)
{
    for (const bool jx10 : { false, true })
    {
        auto core = MakeCore (jx10);
        for (int p = 0; p < core->ProgramCount(); ++p)
        {
            // A new core for every program, so that the tail of one program's note cannot make a
            // silent program look audible; the outer core just supplies the count.
            auto fresh = MakeCore (jx10);
            fresh->SelectProgram (p);
            juce::MidiBuffer midi;
            AddNoteOn (midi, 1, 60, 100);
            const auto out = RenderCore (*fresh, midi, 22050);
            bool finite = true;
            for (float v : out.left)
                finite = finite && std::isfinite (v);
            SynthCore::Text name;
            fresh->ProgramName (name);
            EXPECT_TRUE (finite) << name;
            EXPECT_GT (Peak (out.left), 1e-3f) << name;
            EXPECT_LT (Peak (out.left), 4.0f) << name;
        }
    }
}

TEST (SynthCoreFrame, ParameterWritesBothWaysGiveTheSameCore)
{
    for (const bool jx10 : { false, true })
    {
        auto viaSet = MakeCore (jx10);
        auto viaArray = MakeCore (jx10);
        for (int i = 0; i < viaSet->ParameterCount(); ++i)
        {
            // Gives varied values from 0 up to but not including 1: index 0 gives 0.37, index 1
            // gives 0.74 and index 2 gives 1.11, which wraps to 0.11.
            const float v = std::fmod (0.37f * (float) (i + 1), 1.0f);
            viaSet->SetParameter (i, v);
            viaArray->CurrentValues()[i] = v;
        }
        // The direct writes above do not go through SetParameter, so whatever the core derives
        // from its parameters is brought up to date by this call. Once is enough after all the
        // writes, but it has to come before the texts and the rendering.
        viaArray->RecomputeParameters();
        for (int i = 0; i < viaSet->ParameterCount(); ++i)
        {
            SynthCore::Text a, b;
            viaSet->ParameterDisplay (i, a);
            viaArray->ParameterDisplay (i, b);
            EXPECT_STREQ (a, b) << "parameter " << i;
        }
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 57, 90);
        AddNoteOn (midi, 1, 64, 70);
        // Each core renders once from its fresh state and the samples must be identical, not just
        // close. A derived value that one of the two paths fails to update would show here even
        // when the display texts agree.
        EXPECT_EQ (RenderCore (*viaSet, midi, 4096).left, RenderCore (*viaArray, midi, 4096).left);
    }
}

struct DisplayCase
{
    const char* label;
    bool jx10;
    int index;
    float value;
    const char* text;
};

class SynthDisplayTexts : public ::testing::TestWithParam<DisplayCase>
{
};

// The text is reached by two routes: ParameterDisplay reads the value the core has stored,
// DisplayFor works from the value handed to it. Both must format and cut it alike.
TEST_P (SynthDisplayTexts, FormatAndCutToEight)
{
    const auto& c = GetParam();
    auto core = MakeCore (c.jx10);
    core->SetParameter (c.index, c.value);
    SynthCore::Text text;
    core->ParameterDisplay (c.index, text);
    EXPECT_STREQ (text, c.text);
    SynthCore::Text panel;
    core->DisplayFor (c.index, c.value, panel);
    EXPECT_STREQ (panel, c.text) << "the panel's text from the value alone";
}

// Some parameters change their reading along the range: JX10 parameter 20 shows PWM 26 at 0.37 and
// a plain 24 at 0.62, on either side of 0.5. The two cases for cut texts use values far above 1,
// which are not clamped: 12345 reads as 1234500.0, and its first eight characters end with the
// point.
INSTANTIATE_TEST_SUITE_P (
    Texts, SynthDisplayTexts,
    ::testing::Values (DisplayCase { "dx attack", false, 0, 0.5f, "50" },
                       DisplayCase { "dx coarse", false, 3, 0.5f, "10" },
                       DisplayCase { "dx fine below half", false, 4, 0.184f, "0.007" },
                       DisplayCase { "dx fine third", false, 4, 0.6f, "0.333" },
                       DisplayCase { "dx fine top", false, 4, 1.0f, "0.750" },
                       DisplayCase { "dx octave", false, 11, 0.8f, "2" },
                       DisplayCase { "dx octave low", false, 11, 0.0f, "-3" },
                       DisplayCase { "dx finetune", false, 12, 0.25f, "-50" },
                       DisplayCase { "dx lfo rate", false, 15, 0.5f, "6.25" },
                       DisplayCase { "jx osc mix", true, 0, 1.0f, "  50:50" },
                       DisplayCase { "jx osc mix none", true, 0, 0.0f, " 100: 0" },
                       DisplayCase { "jx osc tune", true, 1, 0.25f, "-12" },
                       DisplayCase { "jx osc fine", true, 2, 0.14f, "-18.7" },
                       DisplayCase { "jx glide poly", true, 3, 0.0f, "POLY    " },
                       DisplayCase { "jx glide p legato", true, 3, 0.26f, "P-LEGATO" },
                       DisplayCase { "jx glide m glide", true, 3, 1.0f, "M-GLIDE " },
                       DisplayCase { "jx glide bend", true, 5, 0.5f, "0.00" },
                       DisplayCase { "jx vcf freq", true, 6, 0.3f, "30.0" },
                       DisplayCase { "jx vcf env", true, 8, 0.7f, "40.0" },
                       DisplayCase { "jx vcf vel off", true, 10, 0.04f, "   OFF  " },
                       DisplayCase { "jx vcf vel", true, 10, 0.63f, "26" },
                       DisplayCase { "jx lfo rate", true, 19, 0.81f, "5.312" },
                       DisplayCase { "jx pwm", true, 20, 0.37f, "PWM  26" },
                       DisplayCase { "jx vibrato", true, 20, 0.62f, "     24" },
                       DisplayCase { "jx octave", true, 22, 0.07f, "-2" },
                       DisplayCase { "jx tuning", true, 23, 0.5f, "0.0" },
                       DisplayCase { "long text cut", true, 6, 12345.0f, "1234500." },
                       DisplayCase { "long dx text cut", false, 12, 1.0e6f, "19999990" }),
    CaseLabel());

TEST (SynthCoreFrame, NamesAndLabelsAndRenamedPrograms)
{
    JX10 jx;
    SynthCore::Text text;
    jx.ParameterName (19, text);
    EXPECT_STREQ (text, "lfo rate");
    // Labels are compared with their blanks: the JX10's lfo rate has a space after Hz, its
    // parameter 3 has a single space, and the DX10's parameter 11 has nothing at all.
    jx.ParameterLabel (19, text);
    EXPECT_STREQ (text, "Hz ");
    jx.ParameterLabel (3, text);
    EXPECT_STREQ (text, " ");
    DX10 dx;
    dx.ParameterLabel (12, text);
    EXPECT_STREQ (text, "cents");
    dx.ParameterLabel (11, text);
    EXPECT_STREQ (text, "");

    // A name is read back as stored, up to 23 characters.
    jx.SelectProgram (4);
    // This name is the longest that is kept whole; the next one is cut after its 23rd character,
    // in the middle of the word twenty.
    jx.RenameProgram ("A name of exactly 23 ch");
    jx.ProgramName (text);
    EXPECT_STREQ (text, "A name of exactly 23 ch");
    jx.RenameProgram ("A name longer than twenty-three characters");
    jx.ProgramName (text);
    EXPECT_STREQ (text, "A name longer than twen");
    // The copy goes from the selected program, 4, to program 5 and takes the name along. Index 45
    // is one past the last program and is refused.
    EXPECT_TRUE (jx.CopyProgramTo (5));
    EXPECT_FALSE (jx.CopyProgramTo (45));
    jx.ProgramNameAt (5, text);
    EXPECT_STREQ (text, "A name longer than twen");

    // The question goes to the class, without a core: 1 means yes and -1 means no, as in the VST
    // canDo call. Receiving events is supported, sending them is not.
    EXPECT_EQ (SynthCore::SupportsFeature ("receiveVstEvents"), 1);
    EXPECT_EQ (SynthCore::SupportsFeature ("receiveVstMidiEvent"), 1);
    EXPECT_EQ (SynthCore::SupportsFeature ("sendVstEvents"), -1);
}

TEST (SynthCoreFrame, MidiTakesEffectBeforeTheFirstSample)
{
    for (const bool jx10 : { false, true })
    {
        auto atZero = MakeCore (jx10);
        auto at100 = MakeCore (jx10);
        juce::MidiBuffer first, late;
        AddNoteOn (first, 1, 60, 100, 0);
        // The same note lies at sample 0 in one buffer and at sample 100 in the other. The cores
        // apply a block's events before rendering it, whatever their offset, so both outputs must
        // be identical.
        AddNoteOn (late, 1, 60, 100, 100);
        const auto a = RenderCore (*atZero, first, 512);
        const auto b = RenderCore (*at100, late, 512);
        EXPECT_EQ (a.left, b.left) << (jx10 ? "JX10" : "DX10");
        // Sample 2 lies well before the event's offset of 100, so sound there shows that the
        // offset is not waited for. It also rules out that the two outputs are equal because both
        // are silent.
        EXPECT_NE (b.left[2], 0.0f) << "the note sounds from the block's first samples";
    }
}

// The LFO and the 32-sample control grid run on across blocks: any split of the same audio
// into blocks renders the same samples.
TEST (SynthCoreFrame, ControlGridsCarryAcrossBlocks)
{
    for (const bool jx10 : { false, true })
    {
        auto whole = MakeCore (jx10);
        auto split = MakeCore (jx10);
        for (SynthCore* core : { whole.get(), split.get() })
        {
            core->SelectProgram (jx10 ? 3 : 13); // with LFO and vibrato at work
            core->SetParameter (jx10 ? 20 : 10, 0.8f);
        }
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 62, 100);
        AddController (midi, 1, 1, 90);
        // Blocks of 256 samples are whole multiples of 32, so in this run every block ends on a
        // step of the control grid.
        const auto a = RenderCore (*whole, midi, 8192, { 256 });
        // Sizes such as 37, 1 and 5 end blocks inside a grid step: after the first block, 5
        // samples of the second step have been rendered. A counter restarted with each block would
        // begin the next step at sample 37 instead of 64, and the outputs would differ.
        const auto b = RenderCore (*split, midi, 8192, { 37, 1, 128, 100, 5, 256, 64 });
        EXPECT_EQ (a.left, b.left) << (jx10 ? "JX10" : "DX10");
        EXPECT_EQ (a.left, a.right);
    }
}

TEST (SynthCoreFrame, MidiClassification)
{
    struct Case
    {
        std::vector<std::uint8_t> bytes;
        SynthMidiMessage::Kind kind;
        int channel;
        int data1;
        int data2;
    };
    // The channel is the low four bits of the status byte plus one, so 0x8f is channel 16. A
    // note-on with velocity 0 counts as a note-off. The pitch wheel joins two 7-bit halves, the
    // low one first: 0x00, 0x40 gives 64 * 128 = 8192, the centre. Polyphonic pressure, a note-on
    // cut short after two bytes and the one-byte clock come out as other.
    const Case cases[] = {
        { { 0x92, 60, 100 }, SynthMidiMessage::noteOn, 3, 60, 100 },
        { { 0x92, 60, 0 }, SynthMidiMessage::noteOff, 3, 60, 0 },
        { { 0x8f, 61, 40 }, SynthMidiMessage::noteOff, 16, 61, 40 },
        { { 0xb0, 64, 127 }, SynthMidiMessage::controller, 1, 64, 127 },
        { { 0xc1, 5 }, SynthMidiMessage::programChange, 2, 5, 0 },
        { { 0xd4, 77 }, SynthMidiMessage::channelPressure, 5, 77, 0 },
        { { 0xe2, 0x00, 0x40 }, SynthMidiMessage::pitchWheel, 3, 8192, 0 },
        { { 0xe2, 0x7f, 0x7f }, SynthMidiMessage::pitchWheel, 3, 16383, 0 },
        { { 0xa0, 60, 10 }, SynthMidiMessage::other, 1, 0, 0 },
        { { 0x90, 60 }, SynthMidiMessage::other, 1, 0, 0 },
        { { 0xf8 }, SynthMidiMessage::other, 1, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto m = ClassifySynthMidi (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (m.kind, c.kind) << (int) c.bytes[0];
        // Messages classed as other are checked for their kind alone; the channel and data in
        // their rows are not compared.
        if (m.kind == SynthMidiMessage::other)
            continue;
        EXPECT_EQ (m.channel, c.channel);
        EXPECT_EQ (m.data1, c.data1);
        EXPECT_EQ (m.data2, c.data2);
    }
}
} // namespace synth_core_tests
