/*
 * Drives the Test Synth through scripted notes and checks its tables, pitch, stereo spread,
 * pressure and brightness response, onset, table switching, allocations and panel texts. Most
 * tests build a TestSynthFixture, set modulation nodes, strike a note, render blocks of 128
 * samples and measure the collected output with Rms and Magnitude. Tables are built apart from
 * Prepare, so a test has to wait for them before it expects sound. The set for 44100 Hz is held
 * for the whole run and shared by the fixtures.
 */
#include "framework/ModuleAPI.h"
#include "modules/synth/StringsModule.h"
#include "tests/SynthFilterFixture.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using tonvexa::test::AllocationCounter;
using tonvexa::test::SynthFilterFixture;

namespace
{
// One table set for the whole test binary: the build takes seconds.
std::shared_ptr<const StringsTableSet> SharedTables()
{
    // Built on the first call and held until the program ends, so the set outlives each fixture
    // that uses it.
    static const auto tables = StringsTableSet::Acquire (44100.0);
    return tables;
}

// A synth that is ready to sound: tables present, pressure and brightness at 1. Tests that need
// other values set them after construction and before the first block.
struct TestSynthFixture : SynthFilterFixture
{
    StringsModule* synth = nullptr;

    TestSynthFixture()
    {
        // Called for its effect: the set exists before the module asks for it, which keeps the
        // wait below short.
        SharedTables();
        synth = &Make<StringsModule>();
        synth->Prepare (0, 44100, 128);
        EXPECT_TRUE (synth->WaitForTables (44100.0, tonvexa::test::kHangLimitMs));
        SetNode (BaseMOD::kPressure, 1.0f);
        SetNode (BaseMOD::kBrightness, 1.0f);
    }

    // The cast is unchecked and relies on this module's entries holding PadVoice objects.
    const StringsModule::PadVoice& Voice (int i) const
    {
        return static_cast<const StringsModule::PadVoice&> (*synth->Entry (i).voice);
    }

    // `blocks` blocks of the held script, stereo output appended.
    void Play (int blocks, std::vector<float>& left, std::vector<float>& right)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Rendering comes before the script moves on, so a strike made just before Play falls
            // in the first block collected.
            Run();
            left.insert (left.end(), block.stereo->left, block.stereo->left + 128);
            right.insert (right.end(), block.stereo->right, block.stereo->right + 128);
            script.Next();
        }
    }
};

// Root mean square from sample `from` onwards, which leaves out the onset. The vector must be
// longer than `from`, or the division has no samples to divide by.
double Rms (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) (x.size() - from));
}

// Strength of one frequency, whatever its phase: the signal is correlated with a cosine and a sine
// and the two sums are combined. The result is not scaled by length, so compare only values taken
// over equally long ranges.
double Magnitude (const std::vector<float>& x, size_t from, double hz)
{
    double re = 0.0, im = 0.0;
    for (size_t i = from; i < x.size(); ++i)
    {
        const double w = 2.0 * std::numbers::pi * hz * (double) i / 44100.0;
        // The Hann window fades both ends to zero, so a strong partial leaks less into the nearby
        // frequencies it is compared with.
        const double hann = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (double) (i - from) / (double) (x.size() - from));
        re += hann * x[i] * std::cos (w);
        im += hann * x[i] * std::sin (w);
    }
    return std::hypot (re, im);
}
} // namespace

TEST (TestSynth, ModuleBasics)
{
    TestSynthFixture f;
    EXPECT_EQ (f.synth->pluginKind, 1);
    PanelLayout layout;
    EXPECT_EQ (f.synth->GetPanelLayout (layout).width, 3.0f);
    EXPECT_FLOAT_EQ (f.Stored()[BaseMOD::kStrike].StoredValue(), 0.5f);
    EXPECT_EQ (f.Stored()[BaseMOD::kStrike].type, (std::uint32_t) ModulationNode::Strike);
}

TEST (TestSynth, EveryTablePeaksAtTheNormalisedLevel)
{
    const auto tables = SharedTables();
    for (int m = StringsTableSet::kFirstNote; m <= StringsTableSet::kLastNote; ++m)
    {
        const float* t = tables->Table (m);
        float most = 0.0f;
        for (int i = 0; i < StringsTableSet::kSize; ++i)
            most = std::max (most, std::abs (t[i]));
        EXPECT_NEAR (most, 1.0f / 1.4142f, 1e-5f) << m;
    }
    // Notes beyond either end return the very same table as the edge note, hence the comparison of
    // pointers.
    EXPECT_EQ (tables->Table (10), tables->Table (28));
    EXPECT_EQ (tables->Table (120), tables->Table (91));
    EXPECT_EQ (StringsTableSet::Acquire (44100.0), tables) << "instances at one rate share the set";
}

TEST (TestSynth, VoicePeaksAtItsNoteFrequency)
{
    for (int note : { 45, 57, 69 })
    {
        TestSynthFixture f;
        f.script.Strike (1, note, 100.0f);
        std::vector<float> left, right;
        // 80 blocks give 10240 samples; without the first 2048, 8192 remain, which resolves steps
        // of about 5.4 Hz. That is enough at note 45, where 110 Hz is compared with 99 Hz.
        f.Play (80, left, right);
        const double hz = MidiToHz (note);
        const double at = Magnitude (left, 2048, hz);
        for (double other : { hz * 0.75, hz * 0.9, hz * 1.12, hz * 1.33, hz * 1.5 })
            EXPECT_GT (at, 4.0 * Magnitude (left, 2048, other)) << note << " vs " << other;
    }
}

TEST (TestSynth, RightChannelHasTheSameSpectrumButAnotherWaveform)
{
    // The bands are narrow (11 cents), so 100000 table samples later each partial is mostly
    // phase-shifted: the channels correlate as the cosine of that shift, well below 1.
    TestSynthFixture f;
    f.SetNode (BaseMOD::kPressure, 0.3f);
    f.script.Strike (1, 57, 100.0f);
    std::vector<float> left, right;
    f.Play (80, left, right);
    const double l = Rms (left, 2048), r = Rms (right, 2048);
    EXPECT_GT (l, 1e-3);
    // Within 1.5 dB means that the right level lies between about 0.84 and 1.19 times the left.
    EXPECT_NEAR (20.0 * std::log10 (r / l), 0.0, 1.5);
    double lr = 0.0;
    for (size_t i = 2048; i < left.size(); ++i)
        lr += (double) left[i] * right[i];
    // Dividing by the sample count and both levels gives a correlation from -1 to 1, where
    // identical channels would give 1. The level check above runs first, as silence would make
    // this meaningless.
    lr /= (double) (left.size() - 2048) * l * r;
    EXPECT_LT (std::abs (lr), 0.9) << "decorrelated channels: " << lr;
    const double hz = MidiToHz (57);
    EXPECT_GT (Magnitude (right, 2048, hz), 4.0 * Magnitude (right, 2048, hz * 1.33));
}

TEST (TestSynth, PressureReachesTheOutputSquared)
{
    // Each level gets a fresh fixture, so no filter or voice state carries over between the two
    // measurements.
    auto level = [] (float pressure) {
        TestSynthFixture f;
        f.SetNode (BaseMOD::kPressure, pressure);
        f.SetNode (BaseMOD::kBrightness, 0.0f);
        f.script.Strike (1, 40, 100.0f);
        std::vector<float> left, right;
        f.Play (60, left, right);
        return Rms (left, 2048);
    };
    // The ladders saturate (tanh(10.5 y)); with the low cutoff of brightness 0 the signal stays
    // small enough that the square law shows.
    const double ratio = level (0.5f) / level (1.0f);
    // Half the pressure squared is 0.25, or -12.04 dB. A linear response would give -6.02 dB and
    // fall outside the tolerance.
    EXPECT_NEAR (20.0 * std::log10 (ratio), -12.04, 1.5);
}

TEST (TestSynth, BrightnessSetsTheLadderCutoff)
{
    struct Case
    {
        int note;
        float brightness;
        double hz;
    };
    // About 13290 Hz scaled by 10000 / 44100 gives 3013.6 Hz. Notes 40 and 80 both expect it, so
    // at full brightness the cutoff does not follow the note.
    const double top = MidiToHz (128.0) * 10000.0 / 44100.0;
    EXPECT_NEAR (top, 3014.0, 1.0);
    // At brightness 0 the cutoff is half the note's frequency: note 69 is 440 Hz, so 220 Hz.
    for (const Case c : { Case { 40, 1.0f, top }, Case { 80, 1.0f, top }, Case { 40, 0.0f, MidiToHz (40) / 2.0 },
                          Case { 69, 0.0f, 220.0 } })
    {
        TestSynthFixture f;
        f.SetNode (BaseMOD::kBrightness, c.brightness);
        f.script.Strike (1, c.note, 100.0f);
        std::vector<float> left, right;
        f.Play (3, left, right);
        EXPECT_NEAR (f.Voice (0).LeftLadder().cutoffHz, c.hz, 1e-6 * c.hz + 0.02) << c.note << " " << c.brightness;
    }
}

TEST (TestSynth, OnsetBlockIsFadedIn)
{
    TestSynthFixture f;
    f.script.Strike (1, 57, 100.0f); // period 200 samples: a fade over 50
    f.Run();
    const auto& s = *f.block.stereo;
    EXPECT_EQ (s.left[0], 0.0f);
    EXPECT_EQ (s.right[0], 0.0f);
    double early = 0.0, late = 0.0;
    // Samples 0 to 24 lie inside the 50 sample fade and 60 to 84 after it. Both windows hold 25
    // samples, so their sums compare directly.
    for (int i = 0; i < 25; ++i)
        early += std::abs (s.left[i]);
    for (int i = 60; i < 85; ++i)
        late += std::abs (s.left[i]);
    EXPECT_GT (late, early);
}

TEST (TestSynth, NotesOutsideTheTablesUseTheEdgeTables)
{
    struct Case
    {
        int note, table;
    };
    for (const Case c : { Case { 20, 28 }, Case { 28, 28 }, Case { 91, 91 }, Case { 100, 91 } })
    {
        TestSynthFixture f;
        f.script.Strike (1, c.note, 100.0f);
        f.Run();
        EXPECT_EQ (f.Voice (0).TableNote(), c.table) << c.note;
        // The step through the table makes up for the missing pitch: note 20 reads table 28 at
        // about 0.63 and note 100 reads table 91 at about 1.68.
        EXPECT_NEAR (f.Voice (0).Increment(), MidiToHz (c.note) / MidiToHz (c.table), 1e-4) << c.note;
    }
}

TEST (TestSynth, SilentUntilTablesOfTheRateArePublished)
{
    SynthFilterFixture f;
    auto& synth = f.Make<StringsModule>();
    f.SetNode (BaseMOD::kPressure, 1.0f);
    synth.Prepare (0, 44100, 128);
    ASSERT_TRUE (synth.WaitForTables (44100.0, tonvexa::test::kHangLimitMs));
    synth.Prepare (0, 22050, 128); // a rate no set exists for yet
    f.script.Strike (1, 57, 100.0f);
    f.Run();
    // The build may finish at any moment, so silence is required only if the tables are still
    // missing after the block; then they were missing while it ran too.
    if (! synth.HasTablesFor (22050.0))
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (f.block.stereo->left[i], 0.0f);
    ASSERT_TRUE (synth.WaitForTables (22050.0, tonvexa::test::kHangLimitMs));
    std::vector<float> left;
    for (int b = 0; b < 10; ++b)
    {
        // The script moves first here, because the block with the strike has already been rendered
        // above.
        f.script.Next();
        f.Run();
        left.insert (left.end(), f.block.stereo->left, f.block.stereo->left + 128);
    }
    EXPECT_GT (Rms (left, 0), 1e-3);
}

TEST (TestSynth, RunningAllocatesNothing)
{
    TestSynthFixture f;
    int nid = 1;
    f.script.Strike (nid++, 50, 100.0f);
    // The first note runs before the counter exists, so one-time allocations at the start are not
    // counted, only those of the steady state.
    f.Run();
    AllocationCounter counter;
    f.RunChangingNotes (200, 6, nid);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}

TEST (TestSynth, PanelTextsAreDrawnVerbatim)
{
    SynthFilterFixture f;
    auto& synth = f.Make<StringsModule>();
    ASSERT_NE (synth.upperPanel, nullptr);
    ASSERT_NE (synth.lowerPanel, nullptr);
    synth.SetupPanel ("Test Synth");
    EXPECT_STREQ (StringsModule::PanelCaption(), "for testing your setup  ");
    EXPECT_TRUE (synth.upperPanel->FindText ("for testing your setup  "));
    const char* texts[] = {
        "This synth is a baseline test for how other 3rd party instruments should respond.",
        "All instruments will have these 4 dimensions of MIDI Polyphonic Expression (MPE), on the left side. They "
        "can be wired with MODULATORS.",
        "Every INSTRUMENT will interpret this as it wants, but STRIKE has to do with the note attack, whereas "
        "PRESSURE transmit during the sustain of the note.",
        "BRIGHTNESS is typically a filter. GLIDE is always a pitch/vibrato modulation.",
    };
    // The bound comes from the module, so `texts` needs an entry for each index below kPanelTexts.
    for (int i = 0; i < StringsModule::kPanelTexts; ++i)
    {
        EXPECT_STREQ (StringsModule::PanelText (i), texts[i]);
        EXPECT_TRUE (synth.lowerPanel->FindText (texts[i])) << i;
    }
}
