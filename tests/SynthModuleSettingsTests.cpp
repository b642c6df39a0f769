// Settings of the core-driven synth modules: the saved text, Load, the binary state, the
// selectors and the knob drawing.

#include "modules/synth/DX10SynthModule.h"
#include "modules/synth/JX10.h"
#include "modules/synth/JX10SynthModule.h"
#include "patch/ByteBuffer.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/CaseLabel.h"
#include "tests/PatchText.h"
#include "tests/SynthModuleFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace synth_module_settings_tests
{
using namespace tonvexa::test;

// Writes the module through Save into a buffer and returns it as text. A Save that answers false
// marks the test failed but does not stop it, so the comparison that follows still shows what was
// written.
std::string SavedText (SynthCoreModule& module)
{
    ByteBuffer out;
    EXPECT_TRUE (module.Save (out));
    return out.ToIndentedString();
}

// Reads the slot's stored nodes, one for each parameter of the module: 24 for the JX10, 16 for the
// DX10. Make has to come first, since the module pointer is null until then.
std::vector<float> StoredValues (SynthModuleFixture& f)
{
    std::vector<float> values;
    for (int i = 0; i < f.module->ParameterCount(); ++i)
        values.push_back (f.Stored()[i].Evaluate (0.0f));
    return values;
}

// Reads the values held by the synth core itself. Nodes and core are separate copies of the same
// settings, so tests compare this with StoredValues to see whether a change has reached both.
std::vector<float> CoreValues (const SynthCoreModule& module)
{
    std::vector<float> values;
    for (int i = 0; i < module.GetCore().ParameterCount(); ++i)
        values.push_back (module.GetCore().GetParameter (i));
    return values;
}

// Nothing is prepared or run here, so the text shows what construction alone leaves behind. It is
// the program line followed by one line for each parameter in index order, with two decimals.
TEST (SynthModuleSettings, FreshModulesSaveTheirProgramAndEveryParameter)
{
    SynthModuleFixture jx;
    jx.Make ("JX10 AM Synth");
    EXPECT_EQ (SavedText (*jx.module), "program : Solid Backing\n"
                                       "osc mix : 1.00\nosc tune : 0.26\nosc fine : 0.14\nglide : 0.00\n"
                                       "glide rate : 0.35\nglide bend : 0.50\nvcf freq : 0.30\nvcf reso : 0.25\n"
                                       "vcf env : 0.70\nvcf lfo : 0.00\nvcf vel : 0.63\nvcf att : 0.00\n"
                                       "vcf dec : 0.35\nvcf sus : 0.00\nvcf rel : 0.25\nenv att : 0.00\n"
                                       "env dec : 0.50\nenv sus : 1.00\nenv rel : 0.30\nlfo rate : 0.81\n"
                                       "vibrato : 0.50\nnoise : 0.50\noctave : 0.50\ntuning : 0.50\n");
    SynthModuleFixture dx;
    dx.Make ("DX10 FM Synth");
    EXPECT_EQ (SavedText (*dx.module), "program : E.Piano Pad\n"
                                       "attack : 0.00\ndecay : 0.70\nrelease : 0.40\ncoarse : 0.23\nfine : 0.18\n"
                                       "mod init : 0.27\nmod dec : 0.47\nmod sus : 0.22\nmod rel : 0.80\n"
                                       "mod vel : 0.97\nvibrato : 0.25\noctave : 0.50\nfinetune : 0.50\n"
                                       "waveform : 0.43\nmod thru : 0.84\nlfo rate : 0.50\n");
}

// Names the patch text cannot carry bare ("[QX]", "Infra-Bass") are quoted; every program of
// both modules comes back from its saved text, and the patch text after it still parses.
TEST (SynthModuleSettings, EveryProgramComesBackFromItsSavedText)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SynthModuleFixture source;
        source.Make (name);
        // Programs chosen through the selector are applied by the audio block, so the source needs
        // a rate and published nodes before its first Run.
        source.Prepare (44100);
        const int count = source.module->programSelector.GetCount();
        for (int p = 0; p < count; ++p)
        {
            // Set only leaves a request, and Run carries it out. Saving between the two would
            // still give the text of the program before.
            source.module->programSelector.Set (p);
            source.Run();
            const std::string text = SavedText (*source.module);
            // The extra "after" line is a marker: a program name that broke the parser, such as an
            // unquoted bracket, would swallow it or change the number of entries.
            const auto root = ParseBlockText ("{\n" + text + "after : 1\n}");
            // The two extra entries are the program line and the marker, so the JX10 gives 24 + 2
            // = 26 children and the DX10 16 + 2 = 18.
            ASSERT_EQ (root->ChildCount(), source.module->ParameterCount() + 2) << text;
            EXPECT_EQ (root->children.back()->name, "after");

            // A new copy for each program, so that no value left by an earlier Load can hide one
            // that the text failed to restore.
            SynthModuleFixture copy;
            copy.Make (name);
            LoadData data;
            // The settings are a plain pointer into the parsed tree, so root has to stay alive
            // until Load returns.
            data.settings = root.get();
            ASSERT_TRUE (copy.module->Load (data));
            // Load takes effect at once, with no block run in between, unlike the selector used on
            // the source.
            EXPECT_EQ (copy.module->CurrentProgram(), p) << text;
            EXPECT_EQ (SavedText (*copy.module), text);
        }
    }
    SynthModuleFixture jx;
    jx.Make ("JX10 AM Synth");
    jx.Prepare (44100);
    jx.module->programSelector.Set (18);
    jx.Run();
    const std::string saved = SavedText (*jx.module);
    // Cuts the text at its first line break to look at the program line alone. The hyphen in this
    // name is what calls for the quotes.
    EXPECT_EQ (saved.substr (0, saved.find ('\n')), "program : \"Sine Infra-Bass\"");
}

// One settings text and the state expected after it is loaded into a fresh JX10, which starts in
// program 0. Only the nodes listed are checked; an empty list checks just the program.
struct LoadCase
{
    const char* label;
    const char* text;
    int program;              // current program after Load
    std::vector<std::pair<int, float>> nodes; // stored node values after Load
};

class SynthModuleLoad : public ::testing::TestWithParam<LoadCase>
{
};

TEST_P (SynthModuleLoad, ReadsProgramNameAndKeys)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make ("JX10 AM Synth");
    // Each case text ends with its own line break, so the closing brace lands on a line of its
    // own.
    const auto root = ParseBlockText (std::string ("{\n") + c.text + "}");
    LoadData data;
    data.settings = root.get();
    ASSERT_TRUE (f.module->Load (data));
    // The module and its core each report a program number, and both have to agree straight after
    // Load, before a block runs.
    EXPECT_EQ (f.module->CurrentProgram(), c.program);
    EXPECT_EQ (f.module->GetCore().GetProgram(), c.program);
    for (const auto& [index, value] : c.nodes)
        EXPECT_FLOAT_EQ (f.Stored()[index].Evaluate (0.0f), value) << "node " << index;
}

// Node numbers follow the order of the saved text, so "vcf freq" is 6 and "tuning" is 23. Where no
// program matches, program 0 stays with its values, as osc mix 1.0 shows. Numbers out of range go
// to the nearer end, 7 to 1 and -2 to 0, while text that is no finite number gives 0. In the last
// case node 2 keeps the 0.14 of program 0, so a skipped key disturbs neither its neighbours nor
// the line after it.
INSTANTIATE_TEST_SUITE_P (
    Texts, SynthModuleLoad,
    ::testing::Values (
        // The program's own values reach the nodes (Mono Glide: no oscillator mix, glide mode 1).
        LoadCase { "exact name", "program : Mono Glide\n", 6, { { 0, 0.0f }, { 3, 1.0f } } },
        LoadCase { "name in another case selects nothing", "program : mono glide\n", 0, { { 0, 1.0f } } },
        LoadCase { "quoted name", "program : \"Velocity Backing [QX]\"\n", 1, {} },
        LoadCase { "capital key", "VCF FREQ : 0.8\nOsc Mix : 0.25\n", 0, { { 6, 0.8f }, { 0, 0.25f } } },
        LoadCase { "abc reads 0", "vcf reso : abc\n", 0, { { 7, 0.0f } } },
        LoadCase { "nan and inf read 0", "vcf reso : nan\nnoise : inf\n", 0, { { 7, 0.0f }, { 21, 0.0f } } },
        LoadCase { "values held to 0..1", "vcf env : 7\ntuning : -2\n", 0, { { 8, 1.0f }, { 23, 0.0f } } },
        LoadCase { "unknown keys skipped", "wobble : 0.9\nosc tune : 0.75\n", 0, { { 1, 0.75f }, { 2, 0.14f } } }),
    CaseLabel());

// Default load data has no settings block. That differs from an empty block, which the
// construction test below builds from and which gives program 0.
TEST (SynthModuleSettings, LoadWithoutSettingsAnswersFalse)
{
    SynthModuleFixture f;
    f.Make ("DX10 FM Synth");
    EXPECT_FALSE (f.module->Load (LoadData {}));
}

// Construction: a program line selects the program and puts its values into the nodes,
// whatever the slot's nodes held; parameter lines then change single values. A module built
// from an empty settings block plays its first program.
TEST (SynthModuleSettings, ConstructionEndsWithTheNodesInTheProgram)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SCOPED_TRACE (name);
        const bool jx10 = std::string (name) == "JX10 AM Synth";
        // Both numbers differ from 0, so a module that ignored the program line and stayed in its
        // first program would fail.
        const int program = jx10 ? 32 : 5;
        // The expected values come from a second module switched through its selector, a path that
        // does not involve the settings text being tested.
        SynthModuleFixture reference;
        reference.Make (name);
        reference.Prepare (44100);
        reference.module->programSelector.Set (program);
        reference.Run();
        const auto programValues = CoreValues (*reference.module);
        const std::string programName = reference.module->GetCore().NameOf (program);

        struct Case
        {
            const char* label;
            std::string text;
            int program;
            std::vector<float> values;
        };
        // Built without load data, this module supplies the values that an empty settings block
        // has to give as well.
        SynthModuleFixture first;
        first.Make (name);
        // The chosen program with only parameter 0 replaced, so the case also fails if a single
        // key line resets the other parameters.
        std::vector<float> withMix = programValues;
        withMix[0] = 0.75f;
        const Case cases[] = {
            // Parameter 0: "osc mix" of the JX10, "attack" of the DX10.
            { "program and one key", "program : \"" + programName + "\"\n" + (jx10 ? "osc mix" : "attack") + " : 0.75\n",
              program, withMix },
            { "program alone", "program : \"" + programName + "\"\n", program, programValues },
            { "an empty block", "", 0, CoreValues (*first.module) },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.label);
            SynthModuleFixture f;
            // Whatever the slot's nodes held before (a fresh slot holds zeros) does not reach the core.
            for (int i = 0; i < 24; ++i)
                f.Stored()[i].StoreValue (0.125f);
            const auto root = ParseBlockText ("{\n" + c.text + "}");
            LoadData data;
            data.settings = root.get();
            // The data goes in through the factory, so this tests the construction path and not a
            // later call of Load.
            f.Make (name, data);
            EXPECT_EQ (f.module->CurrentProgram(), c.program);
            const auto values = CoreValues (*f.module);
            // Stops here if the counts differ, since the loop below indexes both lists with the
            // same number.
            ASSERT_EQ (values.size(), c.values.size());
            for (size_t i = 0; i < values.size(); ++i)
                EXPECT_FLOAT_EQ (values[i], c.values[i]) << i;
            // Compared exactly and not within a tolerance: nodes and core have to hold the very
            // same floats.
            EXPECT_EQ (StoredValues (f), values);
        }
    }
}

// Builds a binary state: a 4-byte program index, one 4-byte float per parameter, then a 24-byte
// name. That makes 4 + 96 + 24 = 124 bytes for the JX10 and 4 + 64 + 24 = 92 for the DX10. A size
// of 0 or more overrides the total to make a record of the wrong length; it must be at least 4,
// because the index is written without a check.
std::vector<std::uint8_t> State (int index, int parameters, float first, const char* name, int size = -1)
{
    std::vector<std::uint8_t> state ((size_t) (size >= 0 ? size : 4 + 4 * parameters + 24));
    std::memcpy (state.data(), &index, 4);
    // Float i ends at byte 8 + 4 * i, so this limit keeps a shortened record from being written
    // past its end.
    for (int i = 0; i < parameters && 8 + 4 * i <= (int) state.size(); ++i)
    {
        // Steps of 1/16 give neighbouring parameters different values, so a shifted index shows
        // up. The sum wraps below 1: from 0.25, parameter 11 is 0.9375 and parameter 12 is 0.
        // These fractions are exact in a float, which lets states be compared byte for byte.
        const float v = std::fmod (first + 0.0625f * (float) i, 1.0f);
        std::memcpy (state.data() + 4 + 4 * i, &v, 4);
    }
    // The name is written only if its whole field fits, so a 123-byte record carries none. strncpy
    // fills the rest of the 24 bytes with zeros, which keeps the record the same on each call.
    if ((int) state.size() >= 4 + 4 * parameters + 24)
        std::strncpy (reinterpret_cast<char*> (state.data() + 4 + 4 * parameters), name, 24);
    return state;
}

TEST (SynthModuleSettings, BinaryStatesRoundTripByteForByte)
{
    for (const bool jx10 : { true, false })
    {
        SynthModuleFixture f;
        f.Make (jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
        const int parameters = jx10 ? 24 : 16;
        // Index 21 is the last of the DX10's 22 programs, so the upper end of the accepted range
        // is covered too.
        const auto state = State (jx10 ? 13 : 21, parameters, 0.25f, "Stored Sound");
        ASSERT_EQ ((int) state.size(), jx10 ? 124 : 92);

        ASSERT_TRUE (f.module->LoadState (state.data(), (int) state.size()));
        EXPECT_EQ (f.module->GetState(), state);
        EXPECT_EQ (f.module->CurrentProgram(), jx10 ? 13 : 21);
        // The name in the state replaces the name the program had in the core's table.
        EXPECT_STREQ (f.module->GetCore().NameOf (jx10 ? 13 : 21), "Stored Sound");
        const auto nodes = StoredValues (f);
        for (int i = 0; i < parameters; ++i)
            EXPECT_FLOAT_EQ (nodes[(size_t) i], std::fmod (0.25f + 0.0625f * (float) i, 1.0f)) << i;

        // A module built from the state plays the same program.
        SynthModuleFixture built;
        LoadData data;
        data.state = state.data();
        data.stateSize = (int) state.size();
        // Uses another catalogue name of the same synth, so the state also has to carry over
        // between the two names. The state bytes are passed by pointer and must outlive this call.
        built.Make (jx10 ? "mda JX10" : "mda DX10", data);
        EXPECT_EQ (built.module->GetState(), state);
    }
}

// A state that LoadState has to turn down, either for its length or for its program index. The
// size is that of the whole record in bytes.
struct RefusedCase
{
    const char* label;
    bool jx10;
    int index;
    int size;
};

class SynthModuleRefusedState : public ::testing::TestWithParam<RefusedCase>
{
};

TEST_P (SynthModuleRefusedState, ChangesNothing)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make (c.jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
    // The module is recorded in three ways, since a refused load could leave traces in the core,
    // in the nodes or in the table of names. A state holds only one program name, so the names are
    // collected separately.
    const auto before = f.module->GetState();
    const auto nodesBefore = StoredValues (f);
    std::vector<std::string> namesBefore;
    for (int i = 0; i < f.module->programSelector.GetCount(); ++i)
        namesBefore.push_back (f.module->programSelector.GetItemText (i));

    const auto state = State (c.index, c.jx10 ? 24 : 16, 0.5f, "Intruder", c.size);
    EXPECT_FALSE (f.module->LoadState (state.data(), (int) state.size()));

    EXPECT_EQ (f.module->GetState(), before);
    EXPECT_EQ (StoredValues (f), nodesBefore);
    for (int i = 0; i < (int) namesBefore.size(); ++i)
        EXPECT_EQ (f.module->programSelector.GetItemText (i), namesBefore[(size_t) i]);

    // Built from the refused state, the module is the fresh one: program 0 in its nodes.
    SynthModuleFixture built;
    // The nodes are set to zero first, so the match with nodesBefore below shows that the
    // constructor wrote program 0 into them.
    for (int i = 0; i < 24; ++i)
        built.Stored()[i].StoreValue (0.0f);
    LoadData data;
    data.state = state.data();
    data.stateSize = (int) state.size();
    built.Make (c.jx10 ? "JX10 AM Synth" : "DX10 FM Synth", data);
    EXPECT_EQ (built.module->GetState(), before);
    EXPECT_EQ (StoredValues (built), nodesBefore);
}

// The lengths lie one byte off the exact 124 and 92. The indexes lie just outside the tables of 45
// and 22 programs, at -1 and at the count itself. The huge index times 4 is 2 to the power 32,
// which no longer fits in 32 bits.
INSTANTIATE_TEST_SUITE_P (States, SynthModuleRefusedState,
                          ::testing::Values (RefusedCase { "JX10 123 bytes", true, 3, 123 },
                                             RefusedCase { "JX10 125 bytes", true, 3, 125 },
                                             RefusedCase { "JX10 index -1", true, -1, 124 },
                                             RefusedCase { "JX10 index 45", true, 45, 124 },
                                             RefusedCase { "DX10 91 bytes", false, 3, 91 },
                                             RefusedCase { "DX10 index -1", false, -1, 92 },
                                             RefusedCase { "DX10 index 22", false, 22, 92 },
                                             RefusedCase { "DX10 huge index", false, 0x40000000, 92 }),
                          CaseLabel());

TEST (SynthModuleSettings, DamagedRecordsLoadAsSafeValues)
{
    SynthModuleFixture f;
    f.Make ("JX10 AM Synth");
    auto state = State (2, 24, 0.5f, "x");
    // Expected in this order: NaN becomes 0, 7 becomes 1, -3 becomes 0 and infinity becomes 1.
    // Infinity differs here from the settings text, where "inf" reads as 0.
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), 7.0f, -3.0f, std::numeric_limits<float>::infinity() };
    for (int i = 0; i < 4; ++i)
        std::memcpy (state.data() + 4 + 4 * i, &bad[i], 4);
    // The name begins at byte 100, after the 4-byte index and 24 floats of 4 bytes each.
    std::memset (state.data() + 100, 'A', 24); // a name without its terminator
    ASSERT_TRUE (f.module->LoadState (state.data(), (int) state.size()));
    const auto values = CoreValues (*f.module);
    EXPECT_EQ (values[0], 0.0f);
    EXPECT_EQ (values[1], 1.0f);
    EXPECT_EQ (values[2], 0.0f);
    EXPECT_EQ (values[3], 1.0f);
    // Of the 24 letters 23 remain, as the last byte of the name field has to hold the terminator.
    EXPECT_EQ (std::string (f.module->GetCore().NameOf (2)), std::string (23, 'A'));

    f.Prepare (44100);
    // Plays a held note with the repaired values, so that a bad number surviving inside the core
    // would show in the sound. 50 blocks of 128 samples are 6400 samples, about 0.15 seconds at
    // this rate.
    f.StartVoice (5, 60, 60.0f);
    std::vector<float> left, right;
    f.Render (50, left, right);
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v));
}

// --- selectors -------------------------------------------------------------------------------

TEST (SynthModuleSelectors, ProgramSelectorCountsTextsAndAppliesInTheNextBlock)
{
    for (const bool jx10 : { true, false })
    {
        SynthModuleFixture f;
        f.Make (jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
        f.Prepare (44100);
        auto& selector = f.module->programSelector;
        EXPECT_EQ (selector.GetCount(), jx10 ? 45 : 22);
        EXPECT_EQ (selector.GetItemText (1), jx10 ? "Velocity Backing [QX]" : "Bright E.Piano");
        // The count itself is the first index past the table. The two modules answer differently
        // there: an empty text for the JX10 and a question mark for the DX10.
        EXPECT_EQ (selector.GetItemText (jx10 ? 45 : 22), jx10 ? "" : "?");
        EXPECT_EQ (selector.GetItemText (-1), jx10 ? "" : "?");

        // Given a value other than 0 beforehand, so the check after Run can tell that the block
        // has set it back.
        selector.positioned.store (1);
        selector.Set (7);
        EXPECT_EQ (selector.Get(), 0) << "the panel never touches the core; the block applies it";
        EXPECT_EQ (f.module->GetCore().GetProgram(), 0);
        f.Run();
        EXPECT_EQ (selector.Get(), 7);
        EXPECT_EQ (selector.positioned.load(), 0) << "the drum centres again";
        const auto program = CoreValues (*f.module);
        // No Publish is called after Set, so the block itself must have put the program into the
        // stored nodes, and into the live ones checked next.
        EXPECT_EQ (StoredValues (f), program);
        for (int i = 0; i < f.module->ParameterCount(); ++i)
            EXPECT_FLOAT_EQ (f.Live()[i].Evaluate (0.0f), program[(size_t) i]) << "plays from this block on";

        // Past the table: the current program is written into the nodes again.
        f.Stored()[2].StoreValue (0.99f);
        // An index of 99 changes no program but still counts as a request: the block centres the
        // drum and restores node 2 from the 0.99 just stored. Without that changed value the last
        // comparison would hold even if nothing were rewritten.
        selector.positioned.store (1);
        selector.Set (99);
        f.Run();
        EXPECT_EQ (selector.Get(), 7);
        EXPECT_EQ (selector.positioned.load(), 0);
        EXPECT_EQ (StoredValues (f), program);
    }
}

TEST (SynthModuleSelectors, GlideSelectorTextsAndNodeThree)
{
    SynthModuleFixture f;
    f.Make ("JX10 AM Synth");
    // The glide selector belongs to the JX10 module alone, hence the cast; on another module type
    // the reference cast would throw.
    auto& glide = dynamic_cast<JX10SynthModule&> (*f.module).glideSelector;
    EXPECT_EQ (glide.GetCount(), 8);
    // Eight modes, four POLY and then four MONO. The first two of each group share a text, and the
    // trailing spaces are part of the text compared.
    const std::vector<std::string> texts { "POLY    ",    "POLY    ",    "POLY LEGATO", "POLY GLIDE ",
                                           "MONO    ",    "MONO    ",    "MONO LEGATO", "MONO GLIDE " };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (glide.GetItemText (i), texts[(size_t) i]) << i;

    // Unlike the program selector, this one writes its stored node at once, as mode / 7, and reads
    // the mode back from that node. Mode 7 gives 1.0 and mode 2 gives about 0.286.
    glide.Set (7);
    EXPECT_FLOAT_EQ (f.Stored()[3].Evaluate (0.0f), 1.0f);
    EXPECT_EQ (glide.Get(), 7);
    glide.Set (2);
    EXPECT_FLOAT_EQ (f.Stored()[3].Evaluate (0.0f), 2.0f / 7.0f);
    f.Stored()[3].StoreValue (0.5f);
    EXPECT_EQ (glide.Get(), 4) << "floor(0.5 x 7 + 0.5)";

    // The node reaches the core with the next published block.
    f.Prepare (44100);
    // Prepare has just published the 0.5 of mode 4, so the mode 6 set here needs a Publish of its
    // own. Its node value 6/7 comes back as floor (6 + 0.5) = 6, the added half absorbing small
    // rounding errors.
    glide.Set (6);
    f.Publish();
    f.Run();
    EXPECT_EQ (dynamic_cast<JX10SynthModule&> (*f.module).Core().Mode(), 6);
}

// --- knobs and panel -------------------------------------------------------------------------

struct KnobCase
{
    // One knob of a fresh module, which therefore shows the first program's value: index is the
    // parameter number, and value is the text expected for it.
    const char* label;
    bool jx10;
    int index;
    const char* caption; // null: the knob draws nothing
    const char* value;
};

class SynthModuleKnobs : public ::testing::TestWithParam<KnobCase>
{
};

TEST_P (SynthModuleKnobs, ShowNodeValueCaptionAndTheCoresText)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make (c.jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
    SecretTexture texture;
    f.module->DrawKnob (c.index, &texture, false);
    // Handled first because the checks below would otherwise be given a null caption to search
    // for.
    if (c.caption == nullptr)
    {
        EXPECT_TRUE (texture.IsEmpty());
        return;
    }
    EXPECT_TRUE (texture.FindText (c.caption)) << c.caption;
    EXPECT_TRUE (texture.FindText (c.value)) << c.value;
}

// Parameter 3 of the JX10 has no knob because the glide selector sets it. Index 16 is the first
// past the DX10's parameters 0 to 15. The filter and amp envelopes use the same one-letter
// captions, so their cases are told apart by index.
INSTANTIATE_TEST_SUITE_P (
    Knobs, SynthModuleKnobs,
    ::testing::Values (KnobCase { "jx osc mix", true, 0, "osc mix", "  50:50" },
                       KnobCase { "jx osc tune", true, 1, "osc tune", "-12" },
                       KnobCase { "jx osc fine", true, 2, "osc fine", "-18.7" },
                       KnobCase { "jx glide draws nothing", true, 3, nullptr, nullptr },
                       KnobCase { "jx vcf vel", true, 10, "vcf vel", "26" },
                       KnobCase { "jx filter attack", true, 11, "A", "0" },
                       KnobCase { "jx filter decay", true, 12, "D", "35" },
                       KnobCase { "jx filter sustain", true, 13, "S", "0" },
                       KnobCase { "jx filter release", true, 14, "R", "25" },
                       KnobCase { "jx amp attack", true, 15, "A", "0" },
                       KnobCase { "jx amp release", true, 18, "R", "30" },
                       KnobCase { "jx lfo rate", true, 19, "lfo rate", "5.312" },
                       KnobCase { "jx octave", true, 22, "octave", "0" },
                       KnobCase { "dx coarse", false, 3, "coarse", "2" },
                       KnobCase { "dx fine", false, 4, "fine", "0.007" },
                       KnobCase { "dx octave", false, 11, "octave", "0" },
                       KnobCase { "dx lfo rate", false, 15, "lfo rate", "6.25" },
                       KnobCase { "dx past the parameters", false, 16, nullptr, nullptr }),
    CaseLabel());

TEST (SynthModulePanel, KnobTextFollowsTheNodeNotTheCore)
{
    SynthModuleFixture f;
    f.Make ("JX10 AM Synth");
    // Changes the stored node without publishing or running a block, so node and core now differ:
    // 0.75 against 0.26. The knob has to show the text for 0.75, which is 12.
    f.Stored()[1].StoreValue (0.75f);
    SecretTexture texture;
    f.module->DrawKnob (1, &texture, false);
    EXPECT_TRUE (texture.FindText ("12"));
    EXPECT_EQ (f.module->GetCore().GetParameter (1), 0.26f) << "drawing reads no core state";
}

TEST (SynthModulePanel, DrawsSelectorRowsCaptionsAndKnobSpots)
{
    for (const bool jx10 : { true, false })
    {
        SynthModuleFixture f;
        f.Make (jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
        TestRenderLoop loop;
        MouseState mouse;
        const Sprite panel = Sprite::FromSize (jx10 ? 900 : 750, 150);
        f.module->SetupPanel (jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
        // Clears the draw list after the panel is set up, so that the spots and sprites examined
        // below come from this one Render.
        f.module->hostApi->ResetDrawList();
        f.module->Render (panel, mouse, loop);

        std::vector<int> spots;
        for (const auto& spot : f.module->hostApi->GetParameterSpots())
            spots.push_back (spot.parameter);
        // The JX10 should offer 23 spots, its 24 parameters without the glide at 3, and the DX10
        // all 16.
        std::vector<int> expected;
        for (int i = 0; i < (jx10 ? 24 : 16); ++i)
            if (! jx10 || i != 3)
                expected.push_back (i);
        // Sorting leaves the drawing order open, while the full comparison still catches a missing
        // knob or one drawn twice.
        std::sort (spots.begin(), spots.end());
        EXPECT_EQ (spots, expected);

        // Searches the sprites for one whose texture contains the text. Sprites without a texture
        // are passed over, as they have nothing to search.
        auto shows = [&] (const char* text) {
            for (const auto& sprite : f.module->hostApi->GetSprites())
                if (sprite.texture != nullptr && sprite.texture->FindText (text))
                    return true;
            return false;
        };
        EXPECT_TRUE (shows (jx10 ? "Solid Backing" : "E.Piano Pad"));
        if (jx10)
        {
            // A fresh JX10 has its glide node at 0, which is mode 0 and the first POLY text.
            EXPECT_TRUE (shows ("POLY    "));
            for (const char* caption : { "OSCILLATORS", "FILTER", "AMP" })
                EXPECT_TRUE (shows (caption)) << caption;
        }
        // Each sprite has to lie inside the panel on all four sides, with half a pixel allowed for
        // rounding in the layout.
        for (const auto& sprite : f.module->hostApi->GetSprites())
        {
            EXPECT_GE (sprite.x, panel.x - 0.5f);
            EXPECT_LE (sprite.x + sprite.w, panel.x + panel.w + 0.5f);
            EXPECT_GE (sprite.y, panel.y - 0.5f);
            EXPECT_LE (sprite.y + sprite.h, panel.y + panel.h + 0.5f);
        }
    }
}
} // namespace synth_module_settings_tests
