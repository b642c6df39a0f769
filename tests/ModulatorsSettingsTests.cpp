/*
 * Checks the settings text in both directions: what the module saves for each modulator and what
 * it makes of text it is given. Saving is compared as exact text with the padding removed. Loading
 * goes through the fixture's Make, which hands the lines to the module's constructor, and the
 * results are read from its modulators and the stored block. In the text y0 to y3 are levelA to
 * levelD, and x1 to x3 are time1 to time3.
 */
#include <gtest/gtest.h>

#include "tests/ModulatorsFixture.h"

#include <string>

// "Modulators" settings: the blocks written per modulator and the reading rules.
namespace modulators_settings_tests
{
using tonvexa::test::ModulatorsFixture;
using N = ModulationNode;

// Each kind writes only the values it uses, with two decimals: these four write three levels and
// neither y3 nor times.
TEST (ModulatorsSettings, DefaultModuleText)
{
    ModulatorsFixture f;
    f.Make();
    EXPECT_EQ (f.SaveText(), "m0 : Modulator\n{\n   kind : Strike\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                             "m1 : Modulator\n{\n   kind : Pressure\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                             "m2 : Modulator\n{\n   kind : Brightness\n   y0 : 0.50\n   y1 : 0.00\n   y2 : 0.50\n}\n"
                             "m3 : Modulator\n{\n   kind : Wobble\n   y0 : 0.50\n   y1 : 0.50\n   y2 : 0.50\n}\n");
}

TEST (ModulatorsSettings, RoundTripKeepsKindsLevelsTimesAndCables)
{
    ModulatorsFixture a;
    auto& m = a.Make();
    m.GetSelector (0).Set (ModulatorsModule::ItemOfType (N::ADSR));
    auto& adsr = a.Stored()[0];
    // 0.333 has more digits than the text keeps, so the rounding to 0.33 shows in the saved text
    // and again after loading.
    adsr.levelA = 0.9f, adsr.time1 = 0.1f, adsr.levelB = 0.333f, adsr.time2 = 0.4f, adsr.levelC = 0.7f;
    adsr.time3 = 0.8f, adsr.levelD = 0.2f;
    m.GetSelector (1).Set (ModulatorsModule::ItemOfType (N::Saw));
    // Scalar is the node type behind the selector's OFF entry. It is saved under the word Off,
    // with y0 alone.
    m.GetSelector (2).Set (ModulatorsModule::ItemOfType (N::Scalar));
    a.Stored()[2].levelA = 0.25f;
    a.Source (4, 0.6f);
    ASSERT_TRUE (a.CableLevel (4, 1, 2));
    const std::string text = a.SaveText();
    EXPECT_NE (text.find ("m0 : Modulator\n{\n   kind : ADSR\n   y0 : 0.90\n   x1 : 0.10\n   y1 : 0.33\n   x2 : 0.40\n"
                          "   y2 : 0.70\n   x3 : 0.80\n   y3 : 0.20\n}\n"),
               std::string::npos)
        << text;
    // A cabled level is saved as the slot and parameter of its source, not as a number.
    EXPECT_NE (text.find ("   kind : Saw\n   y0 : 0.50\n   y1 : 0.00\n   y2 : Cable\n   {\n      host : 7\n"
                          "      parameter : 4\n   }\n}\n"),
               std::string::npos)
        << text;
    EXPECT_NE (text.find ("   kind : Off\n   y0 : 0.25\n}\n"), std::string::npos) << text;

    ModulatorsFixture b;
    // The text holds the cable but not its source, so the second engine needs a source of its own
    // in the same place.
    b.Source (4, 0.6f);
    auto& loaded = b.Make (&text);
    EXPECT_EQ (loaded.Modulator (0).type, N::ADSR);
    EXPECT_FLOAT_EQ (loaded.Modulator (0).levelB, 0.33f);
    EXPECT_FLOAT_EQ (loaded.Modulator (0).time3, 0.8f);
    EXPECT_EQ (loaded.Modulator (1).type, N::Saw);
    const auto& cable = b.Stored()[ModulatorsModule::LevelParameter (1, 2)];
    EXPECT_EQ (cable.type, N::Link);
    // The link has to be resolved from the saved slot and parameter to the second engine's own
    // block.
    EXPECT_EQ (cable.linkTarget, &b.Stored (ModulatorsFixture::kSources)[4]);
    EXPECT_EQ (loaded.Modulator (2).type, N::Scalar);
    EXPECT_FLOAT_EQ (loaded.Modulator (2).levelA, 0.25f);
    EXPECT_EQ (loaded.Modulator (3).type, N::Wobble);
    // The noise table is not part of the text, so loading has to attach the new module's own.
    EXPECT_EQ (loaded.Modulator (3).table, loaded.NoiseTable());
    // Saving again gives the same text because the loaded values are already rounded to two
    // decimals.
    EXPECT_EQ (b.SaveText(), text);
}

TEST (ModulatorsSettings, ReadingRules)
{
    struct Case
    {
        const char* name;
        const char* lines;
        int modulator;
        std::uint32_t type;
        // Expected levelA and levelB. A level the text leaves out takes the default of the kind
        // read, such as 1.0 and 0.5 for Mux.
        float y0, y1;
    };
    // Entries are matched to modulators by their order among those of type Modulator, whatever
    // their names. Kind words must match exactly, and an unknown one gives Scalar. A level that is
    // present but unreadable becomes 0, not the default: Mux with y1 : abc has 0.0 where a missing
    // y1 gives 0.5. An entry without a kind changes nothing, so its y0 of 0.9 is dropped and
    // Strike keeps 0.5.
    const Case cases[] = {
        { "Sawtooth", "a : Modulator\n{\nkind : Sawtooth\n}", 0, N::Saw, 0.5f, 0.0f },
        { "Saw", "a : Modulator\n{\nkind : Saw\n}", 0, N::Saw, 0.5f, 0.0f },
        { "Scalar", "a : Modulator\n{\nkind : Scalar\ny0 : 0.3\n}", 0, N::Scalar, 0.3f, 0.5f },
        { "Sourced", "a : Modulator\n{\nkind : Sourced\n}", 0, N::Scalar, 0.0f, 0.5f },
        { "unknown word", "a : Modulator\n{\nkind : Wiggle\n}", 0, N::Scalar, 0.0f, 0.5f },
        { "case matters", "a : Modulator\n{\nkind : strike\n}", 0, N::Scalar, 0.0f, 0.5f },
        { "Staccato", "a : Modulator\n{\nkind : Staccato\n}", 0, N::Staccato, 1.0f, 0.5f },
        { "first entry is modulator 0", "m3 : Modulator\n{\nkind : Invert\ny1 : 0.2\n}", 0, N::Invert, 1.0f, 0.2f },
        { "other types skipped", "m0 : Knob\n{\nkind : Invert\n}\nm1 : Modulator\n{\nkind : Mux\n}", 0, N::Mux, 1.0f, 0.5f },
        { "second entry is modulator 1", "m0 : Modulator\n{\nkind : Mux\n}\nx : Modulator\n{\nkind : Pitch\n}", 1, N::Pitch,
          0.5f, 0.0f },
        { "no kind: unchanged", "m0 : Modulator\n{\ny0 : 0.9\n}", 0, N::Strike, 0.5f, 0.0f },
        { "unparsable level", "m0 : Modulator\n{\nkind : Mux\ny1 : abc\n}", 0, N::Mux, 1.0f, 0.0f },
        { "level without a value", "m0 : Modulator\n{\nkind : Mux\ny1 :\n}", 0, N::Mux, 1.0f, 0.0f },
        { "cable without a host", "m0 : Modulator\n{\nkind : Mux\ny1 : Cable\n{\nparameter : 2\n}\n}", 0, N::Mux, 1.0f, 0.0f },
        { "levels of any kind", "m0 : Modulator\n{\nkind : Off\ny1 : 0.7\nx2 : 0.3\n}", 0, N::Scalar, 0.0f, 0.7f },
        { "fifth entry ignored",
          "a : Modulator\n{\nkind : Off\n}\nb : Modulator\n{\nkind : Off\n}\nc : Modulator\n{\nkind : Off\n}\n"
          "d : Modulator\n{\nkind : Off\n}\ne : Modulator\n{\nkind : Mux\n}",
          3, N::Scalar, 0.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        ModulatorsFixture f;
        // Make takes a pointer to a std::string, so the literal is copied into one that lives
        // through the call.
        const std::string lines = c.lines;
        auto& m = f.Make (&lines);
        EXPECT_EQ (m.Modulator (c.modulator).type, c.type) << c.name;
        EXPECT_FLOAT_EQ (m.Modulator (c.modulator).levelA, c.y0) << c.name;
        EXPECT_FLOAT_EQ (m.Modulator (c.modulator).levelB, c.y1) << c.name;
        // Whatever was read, even a cable that could not be made, each input must still point at
        // the modulator's own level parameter, or later cables would not reach it.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (m.Modulator (c.modulator).inputs[k], &f.Stored()[ModulatorsModule::LevelParameter (c.modulator, k)])
                << c.name;
    }
}
} // namespace modulators_settings_tests
