// The grid pattern modules (sequencer, arpeggiator, shredder) against a scripted transport:
// 128-sample blocks, the host's display snapshot after every block, held chords played in.

#include "app/ModuleFactory.h"
#include "framework/BuiltInModuleProcessor.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/TransportState.h"
#include "hosting/ExternalVSTProcessor.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"
#include "tests/GridModulesFixture.h"
#include "tests/HostApiFixture.h"
#include "tests/MidiEffectFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace grid_modules_tests
{
using tonvexa::test::GridDriver;
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

// The step the driver's transport is at.
int StepAt (double beat) { return ((int) std::floor (4.0 * beat)) % 16; }

// A probe on the grid base that records what the step clock answers in each block.
struct ClockProbe : AbstractGridModule<4, 15, 16>
{
    // Make builds the probe through this constructor; the load data is unnamed because the probe
    // reads no settings.
    ClockProbe (ModuleAPI& api, const LoadData&) : AbstractGridModule (api, 1) {}
    // The input frame goes back untouched, so the probe makes no notes of its own. The two fields
    // are overwritten in every block, so a test has to read them right after the Block call it is
    // asking about.
    DedoridFrame* Process (DedoridFrame* in) noexcept override
    {
        // RunStepClock and EndStepClock stay paired within one block. The answer is taken into a
        // local first and copied to the fields after the clock has been ended.
        const Step s = RunStepClock();
        EndStepClock();
        newStep = s.isNew;
        step = s.index;
        return in;
    }
    bool newStep = false;
    int step = 0;
};

// --- Through the factory -------------------------------------------------------------------------

TEST (GridFactory, TheThreeNamesMakeMidiEffectsOfWidthFour)
{
    tonvexa::test::HostApiFixture host;
    for (const char* name : { "Sequencer", "Arpeggiator", "Shredder" })
    {
        // The name is the one field of the description that is set, so it alone has to select the
        // module.
        juce::PluginDescription d;
        d.fileOrIdentifier = name;
        LoadData data;
        juce::String error;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, 7, error));
        ASSERT_NE (processor, nullptr) << name << ": " << error.toStdString();
        // The cast both checks that the factory wrapped a built-in module in this host class and
        // gives access to the module behind it. It stays null for any other processor, hence the
        // assertion before GetModule.
        auto* hosted = dynamic_cast<ModuleHostProcessor*> (processor.get());
        ASSERT_NE (hosted, nullptr) << name;
        EXPECT_EQ (hosted->GetModule()->pluginKind, 3) << name;
        PanelLayout layout;
        hosted->GetModule()->GetPanelLayout (layout);
        EXPECT_FLOAT_EQ (layout.width, 4.0f) << name;
        EXPECT_EQ (layout.KindByte(), 255) << name;
    }
}

TEST (GridSelectors, NoteAndModeTexts)
{
    MidiEffectFixture f;
    auto& m = f.Make<SequencerModule> (nullptr);
    const char* notes[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // The counts are asserted before the loops, so that a short list stops the test before an item
    // past its end is asked for.
    ASSERT_EQ (m.pitchSelector.GetCount(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (m.pitchSelector.GetItemText (i), notes[i]);
    const char* modes[] = { "MAJOR", "MINOR", "CHROMATIC", "DRUM MAP" };
    ASSERT_EQ (m.modeSelector.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (m.modeSelector.GetItemText (i), modes[i]);
    m.pitchSelector.Set (4);
    m.modeSelector.Set (1);
    EXPECT_EQ (m.pitchSelector.Get(), 4);
    EXPECT_EQ (m.modeSelector.Get(), 1);
}

// --- Step clock ----------------------------------------------------------------------------------

struct ClockCase
{
    // Sample rate in Hz. It sets how many beats a 128-sample block covers, because the driver's
    // tempo stays at 120.
    double rate;
    // At 120 bpm a sixteenth lasts 0.125 s. That is 5512.5 samples or 43.07 blocks at 44100 Hz, so
    // steps start 43 or 44 blocks apart; at 48000 Hz it is 6000 samples or 46.875 blocks, so 46 or
    // 47.
    int fewest, most; // blocks from one step start to the next
};

// Adds nothing to the base; it exists to carry a ClockCase into the test through GetParam.
class StepClock : public ::testing::TestWithParam<ClockCase>
{
};

TEST_P (StepClock, ANewStepEverySixteenthNoneOnABackwardJumpNoneWhileStanding)
{
    const ClockCase c = GetParam();
    GridDriver d;
    d.rate = c.rate;
    auto& probe = d.f.Make<ClockProbe> (nullptr);
    // Start runs one stopped block, so block 0 of the loop below is the first to see the playing
    // flag set. That change is what makes the first recorded start fall at index 0.
    d.Start (0.0);
    std::vector<int> starts;
    std::vector<int> steps;
    // At 44100 Hz 2000 blocks cover about 11.6 beats, or 46 steps; at 48000 Hz about 10.7 beats,
    // or 42 steps. Both pass the 20 starts asked for and go through the wrap from step 15 to 0
    // more than once.
    for (int b = 0; b < 2000; ++b)
    {
        d.Block();
        if (probe.newStep)
        {
            starts.push_back (b);
            steps.push_back (probe.step);
        }
    }
    ASSERT_GT (starts.size(), 20u);
    EXPECT_EQ (starts[0], 0) << "starting the transport begins a step";
    for (size_t i = 1; i < starts.size(); ++i)
    {
        EXPECT_GE (starts[i] - starts[i - 1], c.fewest) << i;
        EXPECT_LE (starts[i] - starts[i - 1], c.most) << i;
        EXPECT_EQ (steps[i], (steps[i - 1] + 1) % 16) << i;
    }

    // A jump from beat 8 back to beat 0 starts no step in that block.
    d.beat = 8.0;
    // Beat 8 is sixteenth 32, exactly two bars, so it has step index 0 just as beat 0 has. The
    // jump that follows therefore moves the position back without changing the index.
    d.Block();
    d.beat = 0.0;
    d.Block();
    EXPECT_FALSE (probe.newStep) << "backward jump";
    // The next step boundary does.
    bool started = false;
    // The jump block already moved the beat one block past 0. Beat 0.25 is reached in the 44th
    // block from there at 44100 Hz and in the 47th at 48000 Hz, so one block more than the longest
    // step is enough.
    for (int b = 0; b < c.most + 1 && ! started; ++b)
    {
        d.Block();
        started = probe.newStep;
    }
    EXPECT_TRUE (started);
    EXPECT_EQ (probe.step, 1);

    // Stopped: one step for the flag change, then none while the position stands.
    d.playing = false;
    // The driver stops adding to the beat once playing is false, so from here on the flag is the
    // only thing that changes, and it changes once.
    d.Block();
    EXPECT_TRUE (probe.newStep) << "the playing flag changed";
    for (int b = 0; b < 200; ++b)
    {
        d.Block();
        ASSERT_FALSE (probe.newStep) << b;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, StepClock,
                          ::testing::Values (ClockCase { 44100.0, 43, 44 }, ClockCase { 48000.0, 46, 47 }));

TEST (GridPages, APageRequestedInMidBarWaitsForTheNextStepZero)
{
    // The position decides everything here: beat 1.5 is step 6, beat 3.9 is still step 15 of the
    // first bar, and beat 4.1 lies just inside step 0 of the second bar.
    GridDriver d;
    auto& m = d.f.Make<SequencerModule> (nullptr);
    d.Start (0.0);
    d.RunUntil (1.5);
    // The four pages are spread over the range 0 to 1 in thirds, so 2/3 asks for page 2. The
    // request alone must not change the page that plays.
    d.f.SetParameter (1, 2.0f / 3.0f);
    d.RunUntil (3.9);
    EXPECT_EQ (m.LatchedPage(), 0) << "mid-bar: the old page keeps playing";
    d.RunUntil (4.1);
    EXPECT_EQ (m.LatchedPage(), 2);
    EXPECT_NEAR (d.f.Stored()[1].Evaluate (0.0f), 2.0f / 3.0f, 1e-6f) << "the knob shows the latched page";
}

// --- Sequencer -----------------------------------------------------------------------------------

struct PitchCase
{
    // Inputs row, root and mode, then the expected note number.
    int row, root, mode, pitch;
};

TEST (SequencerRows, RowToPitchByRootAndMode)
{
    using G = AbstractGridModule<4, 15, 16>;
    // Major and minor rows are scale degrees, seven to an octave, from note 36. Row 9 with root 2
    // in minor is an octave plus the third degree: 36 + 12 + 3 + 2 = 53. Chromatic rows are
    // semitones from 41, so row 14 with root 3 gives 41 + 14 + 3 = 58. The drum map looks the row
    // up and leaves the root out, hence 42 for row 8 with root 0 and with root 7.
    const PitchCase cases[] = {
        { 0, 0, G::Major, 36 },     { 3, 0, G::Major, 41 },  { 6, 0, G::Major, 47 },   { 7, 0, G::Major, 48 },
        { 13, 0, G::Major, 59 },    { 14, 0, G::Major, 60 }, { 2, 0, G::Minor, 39 },   { 9, 2, G::Minor, 53 },
        { 14, 11, G::Minor, 71 },   { 0, 0, G::Chromatic, 41 }, { 14, 3, G::Chromatic, 58 },
        { 8, 0, G::DrumMap, 42 },   { 8, 7, G::DrumMap, 42 }, { 0, 5, G::DrumMap, 35 }, { 14, 0, G::DrumMap, 55 },
    };
    for (const auto& c : cases)
    {
        ScaleChoice scale;
        scale.FillFromMode (c.mode);
        EXPECT_EQ (G::RowPitch (c.row, c.root, c.mode, scale, SequencerModule::kDrumTable), c.pitch)
            << "row " << c.row << " root " << c.root << " mode " << c.mode;
    }
}

// Notes seen per step: the sequencer run bar by bar with its cells set by the test.
struct SequencerRun : ::testing::Test
{
    GridDriver d;
    SequencerModule* m = nullptr;

    // Parameter 0 is the on/off switch. It is on before any test sets cells, so a test about the
    // off state has to clear it itself.
    void SetUp() override
    {
        m = &d.f.Make<SequencerModule> (nullptr);
        d.f.SetParameter (0, 1.0f);
    }

    // Runs to the middle of `step` of the first bar; answers the output there.
    DedoridFrame* At (int step) { return d.RunUntil (step * 0.25 + 0.125); }
};

TEST_F (SequencerRun, TiesSoftAndLoudOnsetsAndRestrikes)
{
    // Row 3 (note 41): 1, 1, 0 — one soft note from step 0 to step 2.
    m->SetEditedCell (0, 3, 0, 1);
    // The same value on two neighbouring steps is a tie: the voice goes on with its id. A
    // different value above 0 ends the voice and strikes a new one, and 0 ends it.
    m->SetEditedCell (0, 3, 1, 1);
    // Row 5 (note 45): 1, 2, 2, 3 — soft, then a loud re-strike tied over step 2, then 127.
    m->SetEditedCell (0, 5, 0, 1);
    m->SetEditedCell (0, 5, 1, 2);
    m->SetEditedCell (0, 5, 2, 2);
    m->SetEditedCell (0, 5, 3, 3);
    d.Start (0.0);
    // At stops in the middle of a step, so the blocks around the step's start, where voices end
    // and begin, are already past when the frame is examined.
    DedoridFrame* out = At (0);
    ASSERT_EQ (out->voiceCount, 2);
    // The order of voices in the frame is not relied on: with two voices asserted, the note is
    // looked for in both slots.
    const auto* n41 = out->FindVoice (out->voices[0].note == 41 ? out->voices[0].nid : out->voices[1].nid);
    ASSERT_EQ (n41->note, 41);
    // The strike follows the cell value: 1 gives 42, 2 gives 84, and 3 or more gives 127.
    EXPECT_FLOAT_EQ (n41->strike, 42.0f);
    // Ids are kept as plain numbers because the note number cannot tell a held voice from one
    // struck again on the same pitch, and because later frames are searched by id.
    const int id41 = n41->nid;
    int id45 = -1;
    for (int i = 0; i < out->voiceCount; ++i)
        if (out->voices[i].note == 45)
        {
            id45 = out->voices[i].nid;
            EXPECT_FLOAT_EQ (out->voices[i].strike, 42.0f);
        }

    out = At (1);
    ASSERT_NE (out->FindVoice (id41), nullptr) << "tied over step 1";
    const DedoridFrame::Voice* loud = nullptr;
    for (int i = 0; i < out->voiceCount; ++i)
        if (out->voices[i].note == 45)
            loud = &out->voices[i];
    ASSERT_NE (loud, nullptr);
    EXPECT_NE (loud->nid, id45) << "2 after 1 strikes again";
    EXPECT_FLOAT_EQ (loud->strike, 84.0f);
    const int loudId = loud->nid;

    out = At (2);
    EXPECT_EQ (out->FindVoice (id41), nullptr) << "ends at step 2";
    EXPECT_NE (out->FindVoice (loudId), nullptr) << "2 then 2 ties";
    // Row 5 goes from 2 to 3, which is a change and strikes again. Row 3 ended at step 2, so this
    // is the one voice left.
    out = At (3);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 127.0f) << "3 and above give 127";
    out = At (4);
    EXPECT_EQ (out->voiceCount, 0);
}

// The step before step 0 is step 15 of the same page, even when the pattern has only just started
// and nothing has sounded yet. Row 4 would be note 43; row 6, empty on step 15, is the one that
// strikes, as note 47.
TEST_F (SequencerRun, AStepFifteenToStepZeroTieStartsNothingOnTheFirstStep)
{
    m->SetEditedCell (0, 4, 15, 1);
    m->SetEditedCell (0, 4, 0, 1);
    m->SetEditedCell (0, 6, 0, 1);
    d.Start (0.0);
    DedoridFrame* out = At (0);
    ASSERT_EQ (out->voiceCount, 1) << "row 4 counts as tied from step 15";
    EXPECT_EQ (out->voices[0].note, 47);
}

TEST_F (SequencerRun, DrumMapKeysWhateverTheRoot)
{
    m->SetEditedCell (0, 8, 0, 2);
    // Mode and root are set before the transport starts, since changing them during play would end
    // the sounding notes.
    m->modeSelector.Set (SequencerModule::DrumMap);
    m->pitchSelector.Set (7);
    d.Start (0.0);
    DedoridFrame* out = At (0);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 42);
    // The continuous pitch must agree with the note number, so that a drum key is not shifted by
    // root 7 in either place.
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 42.0f);
    EXPECT_EQ (out->voices[0].string, -1);
}

TEST_F (SequencerRun, StoppedOrOffPassesTheInputAndEmptiesItsFrame)
{
    // A row active on every step ties around the bar and never strikes: one cell sounds.
    m->SetEditedCell (0, 0, 1, 1);
    // An input note that the pattern cannot produce makes the two outcomes easy to tell apart: 64
    // is heard when the input passes, 36 when the pattern plays.
    d.notes.Strike (1, 64, 100.0f);
    d.beat = 0.0;
    d.playing = false;
    DedoridFrame* out = d.Block();
    // Compares addresses, not contents: a copy of the input frame would fail here.
    EXPECT_EQ (out, &d.f.input) << "stopped: the input frame itself";
    EXPECT_EQ (m->OwnFrame().voiceCount, 0);

    // Start is not needed, because the block above was already the stopped one and left the beat
    // at 0.
    d.playing = true;
    out = At (1);
    ASSERT_NE (out, &d.f.input);
    EXPECT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 36) << "only the pattern's notes";
    // Switching off acts in the next block, in mid-step. The pattern's note was sounding, so the
    // empty own frame checked below shows that it was dropped and not left to come back later.
    d.f.SetParameter (0, 0.0f);
    out = d.Block();
    EXPECT_EQ (out, &d.f.input) << "off";
    EXPECT_EQ (m->OwnFrame().voiceCount, 0);
}

TEST_F (SequencerRun, SwitchedOnInALongTieSoundsNothingUntilTheNextCellChange)
{
    // Row 3 (note 41): soft on steps 0 to 5, loud on steps 6 and 7.
    for (int s = 0; s < 8; ++s)
        m->SetEditedCell (0, 3, s, s < 6 ? 1 : 2);
    // The switch is off but the transport runs, so the module is in the middle of the tie when it
    // is switched on during step 1.
    d.f.SetParameter (0, 0.0f);
    d.notes.Strike (1, 64, 100.0f);
    d.Start (0.0);
    DedoridFrame* out = At (1);
    EXPECT_EQ (out, &d.f.input) << "off while playing: the input passes";
    d.f.SetParameter (0, 1.0f);
    // Steps 2 to 5 each hold the same value as the step before, so none of them is an onset. The
    // change from 1 to 2 on step 6 is the first one, and it strikes at 84.
    for (int step = 2; step < 6; ++step)
    {
        out = At (step);
        ASSERT_NE (out, &d.f.input);
        EXPECT_EQ (out->voiceCount, 0) << "step " << step << ": inside the tie";
    }
    out = At (6);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 41);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 84.0f);
}

TEST_F (SequencerRun, ChangingTheRootEndsTheNotesInThatBlock)
{
    for (int s = 0; s < 4; ++s)
        m->SetEditedCell (0, 2, s, 1);
    d.Start (0.0);
    DedoridFrame* out = At (1);
    ASSERT_EQ (out->voiceCount, 1);
    // The position is in the middle of step 1, so no step boundary helps: the tied note 40 has to
    // end because of the new root alone, in the very next block.
    m->pitchSelector.Set (2);
    out = d.Block();
    EXPECT_EQ (out->voiceCount, 0);
}

// --- Arpeggiator ---------------------------------------------------------------------------------

struct ArpeggiatorRun : ::testing::Test
{
    GridDriver d;
    ArpeggiatorModule* m = nullptr;

    void SetUp() override
    {
        m = &d.f.Make<ArpeggiatorModule> (nullptr);
        // A fixed seed makes the row draws repeatable in columns with more than one active row.
        m->SeedRandom (12345);
        d.f.SetParameter (0, 1.0f);
    }

    // Note and id sounding in the middle of each of the first `count` steps.
    void Play (int count, std::vector<int>& notes, std::vector<int>& ids)
    {
        // Targets rise by one step from beat 0.125, so this has to be called right after Start at
        // beat 0. RunUntil answers null when the beat has already reached its target, and a second
        // call from the beginning would do just that.
        for (int s = 0; s < count; ++s)
        {
            DedoridFrame* out = d.RunUntil (s * 0.25 + 0.125);
            // A failed assertion leaves this helper but not the test that called it, so both
            // vectors may come back shorter than count.
            ASSERT_EQ (out->voiceCount, 1) << "step " << s;
            notes.push_back (out->voices[0].note);
            ids.push_back (out->voices[0].nid);
        }
    }
};

TEST_F (ArpeggiatorRun, TheDefaultPatternOverAnEChordPlaysItsOrderWithNewIds)
{
    // The chord is struck out of pitch order on purpose. Rows count the held notes from the
    // lowest: 40, 47, 52, then 47 and 52 an octave up as 59 and 64. The default pattern climbs
    // rows 0 to 4 and comes back down.
    d.notes.Strike (1, 40, 200.0f);
    d.notes.Strike (2, 52, 200.0f);
    d.notes.Strike (3, 47, 200.0f);
    d.Start (0.0);
    std::vector<int> notes, ids;
    Play (8, notes, ids);
    EXPECT_EQ (notes, (std::vector<int> { 40, 47, 52, 59, 64, 59, 52, 47 }));
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_GT (ids[i], ids[i - 1]) << "a new id at every step";
}

TEST_F (ArpeggiatorRun, OneHeldNoteReplaysWithNewIdsAndReleaseEndsAtOnce)
{
    d.notes.Strike (7, 50, 150.0f);
    d.Start (0.0);
    std::vector<int> notes, ids;
    Play (5, notes, ids);
    // With a single held note every row picks that note. The row still changes from step to step,
    // so each step strikes again and only the ids show it.
    EXPECT_EQ (notes, (std::vector<int> (5, 50)));
    for (size_t i = 1; i < ids.size(); ++i)
        EXPECT_NE (ids[i], ids[i - 1]);
    // The position is in the middle of step 4, so the voice has to follow the release of its input
    // note without waiting for the next step.
    d.notes.Release (7);
    EXPECT_EQ (d.Block()->voiceCount, 0) << "released in this block";
}

TEST_F (ArpeggiatorRun, SameRowOnConsecutiveStepsHoldsAndAnEmptyColumnHolds)
{
    // Page 0: row 2 on steps 0 and 1, nothing on step 2, row 0 on step 3.
    for (int s = 0; s < 16; ++s)
        for (int r = 0; r < 5; ++r)
            m->SetEditedCell (0, r, s, 0);
    // With this chord row 2 is the highest note, 52, and row 0 the lowest, 40. Each column has at
    // most one active row, which leaves nothing to chance.
    m->SetEditedCell (0, 2, 0, 1);
    m->SetEditedCell (0, 2, 1, 1);
    m->SetEditedCell (0, 0, 3, 1);
    d.notes.Strike (1, 40, 200.0f);
    d.notes.Strike (2, 47, 200.0f);
    d.notes.Strike (3, 52, 200.0f);
    d.Start (0.0);
    std::vector<int> notes, ids;
    Play (4, notes, ids);
    // Stops here if Play gave up early; the id checks below would otherwise read past the end of
    // the vector.
    if (HasFatalFailure())
        return;
    EXPECT_EQ (notes, (std::vector<int> { 52, 52, 52, 40 })) << "step 0 after the empty step 15 strikes";
    EXPECT_EQ (ids[0], ids[1]);
    EXPECT_EQ (ids[1], ids[2]) << "an empty column keeps the note";
    EXPECT_NE (ids[2], ids[3]);
}

TEST_F (ArpeggiatorRun, OffPassesTheInput)
{
    d.f.SetParameter (0, 0.0f);
    d.notes.Strike (1, 40, 200.0f);
    d.Start (0.0);
    EXPECT_EQ (d.Block(), &d.f.input);
}

struct PickCase
{
    // Notes in the order they are struck, which need not be the order of pitch.
    std::vector<int> chord;
    int row;
    int pitch; // -1: no note
};

TEST (ArpeggiatorPick, HeldNoteByRowAndChordSize)
{
    // One held note answers for every row, even 9. Two notes fill rows 0 to 4 by adding octaves,
    // and row 5 has none. Four notes leave row 4 to the third an octave up: 50 + 12 = 62. With
    // five or six notes row 4 is the fifth note itself, and a chord of seven gives no note at all.
    const PickCase cases[] = {
        { {}, 0, -1 },
        { { 50 }, 3, 50 },
        { { 50 }, 9, 50 },
        { { 52, 40 }, 2, 52 },
        { { 52, 40 }, 3, 64 },
        { { 52, 40 }, 4, 64 },
        { { 40, 47, 52 }, 3, 59 },
        { { 40, 47, 52 }, 4, 64 },
        { { 40, 45, 50, 55 }, 4, 62 },
        { { 40, 45, 50, 55, 59 }, 4, 59 },
        { { 40, 45, 50, 55, 59, 64 }, 4, 59 },
        { { 40, 45, 50, 55, 59, 64, 67 }, 0, -1 },
        { { 40, 45 }, 5, -1 },
    };
    for (const auto& c : cases)
    {
        NoteScript s;
        int id = 100;
        for (int note : c.chord)
            s.Strike (id++, note, 100.0f);
        const auto held = ArpeggiatorModule::PickHeldNote (c.row, s.frame);
        // No note is signalled by an id of -1; there is then no voice to look up, so the case ends
        // here.
        if (c.pitch < 0)
        {
            EXPECT_EQ (held.nid, -1) << c.chord.size() << " notes, row " << c.row;
            continue;
        }
        const auto* v = s.frame.FindVoice (held.nid);
        ASSERT_NE (v, nullptr) << c.chord.size() << " notes, row " << c.row;
        // The octave is an offset in semitones added to the held note, so 47 with an offset of 12
        // gives the 59 of the table.
        EXPECT_EQ (v->note + held.octave, c.pitch) << c.chord.size() << " notes, row " << c.row;
    }
}

// --- Shredder ------------------------------------------------------------------------------------

TEST (ShredderScale, TheWorkedExampleChoosesMinorOnE)
{
    // Mode 0 with root 0 is C major. Its notes counted from E contain G, three semitones up, and
    // not G sharp, which fits the minor scale on note 64.
    ScaleChoice key;
    key.FillFromMode (0);
    const ScaleChoice chosen = ShredderModule::PickScale (64, 0, key);
    EXPECT_EQ (chosen.index, 1);
}

struct ShredderRun : ::testing::Test
{
    GridDriver d;
    ShredderModule* m = nullptr;

    void SetUp() override
    {
        m = &d.f.Make<ShredderModule> (nullptr);
        m->SeedRandom (99);
        d.f.SetParameter (0, 1.0f);
    }

    // Leaves exactly one active row in the column on page 0, so the draw has a single outcome. The
    // default pattern's row 7 is cleared as well, unless it is the row asked for. A row stands for
    // a move of row minus 7 degrees.
    void OnlyRow (int step, int row)
    {
        for (int r = 0; r < 15; ++r)
            m->SetEditedCell (0, r, step, r == row ? 1 : 0);
    }
};

TEST_F (ShredderRun, DegreeMovesInTheChosenScale)
{
    OnlyRow (0, 9); // +2 degrees
    OnlyRow (1, 6); // -1 degree
    OnlyRow (2, 14); // +7: an octave up
    // The input note is E4, and the moves run along E minor: two degrees up is G, 67; one degree
    // down is D, 62; seven degrees up is the octave, 64 + 12 = 76. Each move starts from the input
    // note, not from the note of the step before.
    d.notes.Strike (1, 64, 200.0f);
    d.Start (0.0);
    DedoridFrame* out = d.RunUntil (0.125);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 67) << "G4";
    const int firstId = out->voices[0].nid;
    out = d.RunUntil (0.375);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 62) << "D4";
    EXPECT_NE (out->voices[0].nid, firstId) << "a moved pitch strikes a new note";
    out = d.RunUntil (0.625);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 76);
    // Released in the middle of step 2, the played note must end in the same block even though its
    // column is still active.
    d.notes.Release (1);
    EXPECT_EQ (d.Block()->voiceCount, 0) << "notes live as long as their input";
}

TEST_F (ShredderRun, TheDefaultPatternRoundsToSemitonesAndABendAcrossAHalfStrikesAgain)
{
    // The note number is 64 but the sounding pitch starts at 64.3. The default pattern moves by 0
    // degrees, so what is heard is just the rounding.
    d.notes.Strike (1, 64, 200.0f, -1, 64.3f);
    d.Start (0.0);
    DedoridFrame* out = d.Block();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 64);
    const int id = out->voices[0].nid;
    d.notes.Glide (1, 64.45f);
    out = d.Block();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, id) << "below the half semitone: the same note";
    // 64.6 rounds to 65. The bend crosses the half in the middle of a step, so the new voice comes
    // from the change of rounded pitch and not from the step clock.
    d.notes.Glide (1, 64.6f);
    out = d.Block();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 65);
    EXPECT_NE (out->voices[0].nid, id);
}

TEST_F (ShredderRun, OffPassesTheInputAndOnContinuesWithTheCarriedNotes)
{
    d.notes.Strike (1, 60, 200.0f);
    d.Start (0.0);
    d.f.SetParameter (0, 0.0f);
    EXPECT_EQ (d.Block(), &d.f.input);
    d.f.SetParameter (0, 1.0f);
    // Nothing is struck after switching on again, so this voice has to come from the note held
    // since before the module was switched off.
    DedoridFrame* out = d.Block();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 60);
}

// Column probabilities over many bars with a seeded generator: the first active row from the
// bottom whose draw falls below 0.4, else the highest.
TEST (GridDraws, ColumnProbabilitiesOverManyBars)
{
    GridDriver d;
    auto& m = d.f.Make<ShredderModule> (nullptr);
    // With a fixed seed the counts below are the same on every run, so the tolerances cannot fail
    // by chance now and then.
    m.SeedRandom (2024);
    for (int r = 0; r < 15; ++r)
        m.SetEditedCell (0, r, 0, r == 9 || r == 12 ? 1 : 0);
    // Three rows in column 1: 0.4, 0.6 × 0.4, the rest.
    for (int r = 0; r < 15; ++r)
        m.SetEditedCell (0, r, 1, r == 1 || r == 5 || r == 14 ? 1 : 0);
    // Row 9 is a move of +2 and row 12 of +5. In column 1, rows 1, 5 and 14 are moves of -6, -2
    // and +7.
    d.Start (0.0);
    const int bars = 400;
    int plusTwo = 0, plusFive = 0, counts[3] {};
    for (int bar = 0; bar < bars; ++bar)
    {
        // Stops just past step 0 of each bar, after the columns have been drawn anew, so each pass
        // of the loop reads one fresh draw per column.
        d.RunUntil (bar * 4.0 + 0.1);
        const float o0 = m.StepOffset (0);
        plusTwo += o0 == 2.0f;
        plusFive += o0 == 5.0f;
        const float o1 = m.StepOffset (1);
        counts[o1 == -6.0f ? 0 : o1 == -2.0f ? 1 : 2] += 1;
        // The last counter takes whatever is not -6 or -2, so this check is what makes it a true
        // count of +7.
        ASSERT_TRUE (o1 == -6.0f || o1 == -2.0f || o1 == 7.0f) << o1;
    }
    EXPECT_EQ (plusTwo + plusFive, bars);
    // With 400 bars the standard deviation of a 0.4 share is about 0.024, so 0.07 is close to
    // three of them. For the three-row column the expected shares are 0.4, 0.6 × 0.4 = 0.24 and
    // the remaining 0.36.
    EXPECT_NEAR (plusTwo / (double) bars, 0.4, 0.07);
    EXPECT_NEAR (counts[0] / (double) bars, 0.4, 0.07);
    EXPECT_NEAR (counts[1] / (double) bars, 0.24, 0.07);
    EXPECT_NEAR (counts[2] / (double) bars, 0.36, 0.07);
}

TEST (GridDraws, EachModuleHasItsOwnGenerator)
{
    // Two arpeggiators with the same seed draw the same rows whatever the other one does.
    GridDriver a, b;
    auto& ma = a.f.Make<ArpeggiatorModule> (nullptr);
    auto& mb = b.f.Make<ArpeggiatorModule> (nullptr);
    for (auto* m : { &ma, &mb })
    {
        // All five rows are active in every column, so each column needs a real draw; a single
        // active row would match in both modules whatever the generators did.
        m->SeedRandom (7);
        for (int s = 0; s < 16; ++s)
            for (int r = 0; r < 5; ++r)
                m->SetEditedCell (0, r, s, 1);
    }
    a.Start (0.0);
    b.Start (0.0);
    for (int bar = 0; bar < 20; ++bar)
    {
        // The two drivers take turns bar by bar. If they drew from one common generator, the
        // second would receive later numbers than the first and the rows would drift apart.
        a.RunUntil (bar * 4.0 + 0.1);
        b.RunUntil (bar * 4.0 + 0.1);
        for (int s = 0; s < 16; ++s)
            ASSERT_EQ (ma.StepOffset (s), mb.StepOffset (s)) << "bar " << bar << " step " << s;
    }
}

// --- Save and Load -------------------------------------------------------------------------------

// A fresh arpeggiator's grid as Save writes it: the default pattern on page 0, pages 1 to 3 empty.
const char* const kFreshArpeggiatorText = R"(grid : [ 
[ 
[1,0,0,0,0,0,0,0,1,0,0,0,0,0,0,0],
[0,1,0,0,0,0,0,1,0,1,0,0,0,0,0,1],
[0,0,1,0,0,0,1,0,0,0,1,0,0,0,1,0],
[0,0,0,1,0,1,0,0,0,0,0,1,0,1,0,0],
[0,0,0,0,1,0,0,0,0,0,0,0,1,0,0,0]
],
[ 
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]
],
[ 
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]
],
[ 
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],
[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]
]
]
)";

// An arpeggiator grid text: `pages` pages of `rows` rows of `row` each.
std::string ArpeggiatorGrid (int pages, int rows, const std::string& row)
{
    // Counts and row text are taken as given, so the tests can also build grids of the wrong
    // shape. Commas go between rows and between pages but not after the last one.
    std::string text = "grid : [\n";
    for (int p = 0; p < pages; ++p)
    {
        text += "[\n";
        for (int r = 0; r < rows; ++r)
            text += row + (r + 1 < rows ? ",\n" : "\n");
        text += p + 1 < pages ? "],\n" : "]\n";
    }
    return text + "]";
}

// Sixteen zeros, the right length for a row. Loaded over the default pattern it would erase ones,
// so a refused grid that was partly applied shows up.
const std::string kZeroRow = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";

TEST (GridSave, AFreshArpeggiatorWritesItsDefaultPatternInTheBracketedLayout)
{
    MidiEffectFixture f;
    f.Make<ArpeggiatorModule> (nullptr);
    // The whole text is compared, so the spaces after the opening brackets and the final line
    // break count too.
    EXPECT_EQ (f.SaveText(), kFreshArpeggiatorText);
}

TEST (GridSave, WhatIsSavedLoadsBackTheSame)
{
    MidiEffectFixture f;
    auto& m = f.Make<SequencerModule> (nullptr);
    // The cells lie at the first corner, the last step of the top row, and on the last page, so a
    // mix-up of page, row and step order would show. The 3 is above what a click can reach and has
    // to be kept as it is.
    m.SetEditedCell (0, 0, 0, 1);
    m.SetEditedCell (1, 14, 15, 2);
    m.SetEditedCell (3, 7, 8, 3);
    const std::string text = f.SaveText();
    // The saved text was copied out before the fixture makes the second module, and the first
    // reference is not used after that.
    auto& loaded = f.Make<SequencerModule> (text.c_str());
    EXPECT_EQ (loaded.EditedCell (0, 0, 0), 1);
    EXPECT_EQ (loaded.EditedCell (1, 14, 15), 2);
    EXPECT_EQ (loaded.EditedCell (3, 7, 8), 3);
    EXPECT_EQ (f.SaveText(), text);

    // The shredder's grid, its default pattern moved: row 7 off on step 4, row 9 on.
    auto& shredder = f.Make<ShredderModule> (nullptr);
    // Both edits matter: loading has to clear a cell that the default pattern sets as well as set
    // one that it leaves empty.
    shredder.SetEditedCell (0, 7, 4, 0);
    shredder.SetEditedCell (0, 9, 4, 1);
    const std::string moved = f.SaveText();
    auto& again = f.Make<ShredderModule> (moved.c_str());
    EXPECT_EQ (again.EditedCell (0, 7, 4), 0);
    EXPECT_EQ (again.EditedCell (0, 9, 4), 1);
    EXPECT_EQ (again.EditedCell (0, 7, 5), 1);
}

struct LoadCase
{
    const char* label;
    std::string text;
    bool loads;
};

// Refused grids: Load answers false and the default pattern stays whole.
TEST (GridLoad, StructureErrorsAreRefusedAndKeepTheDefault)
{
    // The three-page and the 17-cell grids are filled with ones, which would be visible in the
    // saved text if any part had been stored before the error was found. A text with no grid at
    // all is not an error: it loads and leaves the pattern alone.
    const LoadCase cases[] = {
        { "three pages", ArpeggiatorGrid (3, 5, "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]"), false },
        { "five pages", ArpeggiatorGrid (5, 5, kZeroRow), false },
        { "four rows on a page", ArpeggiatorGrid (4, 4, kZeroRow), false },
        { "17 cells in a row", ArpeggiatorGrid (4, 5, "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1]"), false },
        { "a setting without a value", "lonely\n" + ArpeggiatorGrid (4, 5, kZeroRow), false },
        { "no grid", "other : 3", true },
    };
    for (const auto& c : cases)
    {
        MidiEffectFixture f;
        auto& m = f.Make<ArpeggiatorModule> (nullptr);
        const auto node = MidiEffectFixture::ParseSettings (c.text);
        ASSERT_NE (node, nullptr) << c.label;
        LoadData data;
        // The load data holds a bare pointer to the settings, and the node stays owned here, so it
        // has to live until Load has returned.
        data.settings = node.get();
        EXPECT_EQ (m.Load (data), c.loads) << c.label;
        EXPECT_EQ (f.SaveText(), kFreshArpeggiatorText) << c.label << ": the default stays";
        // Made from the same settings, the module keeps its default pattern too.
        f.Make<ArpeggiatorModule> (c.text.c_str());
        EXPECT_EQ (f.SaveText(), kFreshArpeggiatorText) << c.label << " (made)";
    }
    MidiEffectFixture f;
    auto& m = f.Make<ArpeggiatorModule> (nullptr);
    EXPECT_FALSE (m.Load (LoadData {})) << "no settings node";
}

TEST (GridLoad, CellTextsEmptyPagesAndShortRows)
{
    MidiEffectFixture f;
    // Page 0: row 0 "x" then 1; row 1 three cells only; rows 2..4 as given. Page 1 empty
    // (skipped), pages 2 and 3 with 7 and 300 (one byte: 44) in their first cell.
    const std::string text = "grid : [\n"
                             "[\n[x,1],\n[0,0,1],\n" + kZeroRow + ",\n" + kZeroRow + ",\n" + kZeroRow + "\n],\n"
                             "[ ],\n"
                             "[\n[7],\n[0],\n[0],\n[0],\n[0]\n],\n"
                             "[\n[300],\n[0],\n[0],\n[0],\n[0]\n]\n"
                             "]";
    auto& m = f.Make<ArpeggiatorModule> (nullptr);
    // Both cells are set before loading as witnesses. One lies on page 1, which the text leaves
    // empty, and the other on page 2 beyond the single cell that its row gives; neither may be
    // touched.
    m.SetEditedCell (1, 2, 5, 1);
    m.SetEditedCell (2, 0, 9, 1);
    const auto node = MidiEffectFixture::ParseSettings (text);
    ASSERT_NE (node, nullptr);
    LoadData data;
    data.settings = node.get();
    ASSERT_TRUE (m.Load (data));
    // The default pattern has a 1 in this cell, so the 0 shows that the unreadable cell was
    // written and not skipped.
    EXPECT_EQ (m.EditedCell (0, 0, 0), 0) << "\"x\" reads as 0";
    EXPECT_EQ (m.EditedCell (0, 0, 1), 1);
    EXPECT_EQ (m.EditedCell (0, 0, 8), 1) << "missing trailing cells keep their value";
    EXPECT_EQ (m.EditedCell (0, 1, 2), 1);
    EXPECT_EQ (m.EditedCell (0, 1, 7), 1) << "the default pattern's cell beyond the row's three";
    // The default has a 1 here too. Zeros that are written out replace cells, unlike cells that
    // are missing.
    EXPECT_EQ (m.EditedCell (0, 2, 2), 0) << "a whole row of zeros";
    EXPECT_EQ (m.EditedCell (1, 2, 5), 1) << "an empty page is skipped";
    EXPECT_EQ (m.EditedCell (2, 0, 0), 7) << "above the maximum, as loaded";
    EXPECT_EQ (m.EditedCell (2, 0, 9), 1);
    // 300 - 256 = 44, so the value wraps round and is not held at 255.
    EXPECT_EQ (m.EditedCell (3, 0, 0), 300 % 256) << "stored as one byte";
}

// --- Allocation ----------------------------------------------------------------------------------

TEST (GridAllocation, ProcessAndObserveAllocateNothingOnceRunning)
{
    for (int kind = 0; kind < 3; ++kind)
    {
        GridDriver d;
        DedoridModule* m = nullptr;
        if (kind == 0)
        {
            auto& s = d.f.Make<SequencerModule> (nullptr);
            // The values run 0, 1, 2 from step to step in every row, so each step has rows that
            // begin, rows that strike again and rows that end. Only from step 15 to step 0 do the
            // values repeat and tie.
            for (int st = 0; st < 16; ++st)
                for (int r = 0; r < 15; ++r)
                    s.SetEditedCell (0, r, st, (r + st) % 3);
            m = &s;
        }
        else if (kind == 1)
            m = &d.f.Make<ArpeggiatorModule> (nullptr);
        else
            m = &d.f.Make<ShredderModule> (nullptr);
        d.f.SetParameter (0, 1.0f);
        // Six held notes, 40 to 65 in fourths, with ids from 500. The arpeggiator still answers to
        // a chord of six; a seventh note would silence it.
        for (int n = 0; n < 6; ++n)
            d.notes.Strike (500 + n, 40 + 5 * n, 150.0f);
        d.Start (0.0);
        // Fifty blocks cover about 0.29 beats, past the start of step 1, so anything set up on
        // first use or at a first step change is done before counting begins.
        for (int b = 0; b < 50; ++b)
            d.Block();
        int sounding = 0;
        // Created after the warm-up, so that setting up the module and the first blocks stay out
        // of the count.
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 2000; ++b)
        {
            // By now the beat is a little above 6, so this is a backward jump while notes are
            // held; that path may not allocate or wait either.
            if (b == 1000)
                d.beat = 0.5; // a jump back
            // Adds up the voices so that a module that stayed silent, and so had nothing to
            // allocate, cannot pass the test.
            sounding += d.Block()->voiceCount;
        }
        EXPECT_EQ (counter.count(), 0u) << kind;
        EXPECT_EQ (counter.waits(), 0u) << kind;
        EXPECT_GT (sounding, 0) << kind;
        (void) m;
    }
}
} // namespace grid_modules_tests
