/*
 * Follows note hypotheses from one hop to the next: how ages and amplitudes carry over, how a
 * successor is scored and stored, and how the two filters choose among successors. A SearchFixture
 * supplies each hop's measured spectrum, and each hypothesis supplies the past it is compared
 * with. Ages within a hypothesis are indexed from note 28, while the filters' age and ratio arrays
 * are indexed by the note itself. Amplitude rows follow a note's place within its set, so a change
 * of set also changes which row belongs to which note. The filter tests depend on call order: Step
 * builds the new hop, and TakeBest reads the winner afterwards.
 */
#include "SearchFixture.h"

#include "recognition/MonophonicFilter.h"
#include "recognition/NonRealTimeFilter.h"
#include "recognition/NoteHypothesis.h"
#include "recognition/TemporalTracking.h"

#include <gtest/gtest.h>

using tonvexa::test::SearchFixture;

namespace note_hypothesis_tests
{
// Ages are given as (note, age) pairs and stored from note 28 upwards, so note 45 lands in
// age[17]. Amplitude rows are left for the test to fill.
NoteHypothesis Hypothesis(NoteSet notes, double score, std::initializer_list<std::pair<int, int>> ages = {})
{
    NoteHypothesis h;
    h.notes = notes;
    h.score = score;
    for (auto [note, age] : ages)
        h.age[note - 28] = static_cast<std::uint8_t>(age);
    return h;
}

int AgeOf(const NoteHypothesis& h, int note)
{
    return h.age[note - 28];
}
} // namespace note_hypothesis_tests

// A note that stays is one hop older, a new note starts at 1, and a non-member has age 0.
TEST(NoteHypothesis, AgesCarryOverSlideAndSaturate)
{
    using note_hypothesis_tests::AgeOf;
    std::uint8_t previous[64] = {};
    previous[45 - 28] = 7;
    NoteHypothesis h;
    // One note moving by a semitone counts as the same note sliding: 46 inherits 7 and becomes 8,
    // while 45, no longer a member, drops to 0.
    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({46}), 2.5, previous);
    EXPECT_EQ(h.hopIndex, 3);
    EXPECT_EQ(h.previousNotes, SearchFixture::Set({45}));
    EXPECT_EQ(h.score, 2.5);
    EXPECT_EQ(AgeOf(h, 46), 8);
    EXPECT_EQ(AgeOf(h, 45), 0);

    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({44}), 0.0, previous);
    EXPECT_EQ(AgeOf(h, 44), 8);

    // With two notes in the new set, the step from 45 to 46 no longer counts as a slide, so both
    // start at 1.
    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({46, 50}), 0.0, previous);
    EXPECT_EQ(AgeOf(h, 46), 1);
    EXPECT_EQ(AgeOf(h, 50), 1);

    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({45, 50}), 0.0, previous);
    EXPECT_EQ(AgeOf(h, 45), 8);
    EXPECT_EQ(AgeOf(h, 50), 1);

    // The age stops at 255. Counting on in a byte would wrap to 0, the value of a note that is not
    // in the set.
    previous[45 - 28] = 255;
    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({45}), 0.0, previous);
    EXPECT_EQ(AgeOf(h, 45), 255);
    previous[45 - 28] = 254;
    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({45}), 0.0, previous);
    EXPECT_EQ(AgeOf(h, 45), 255);

    // Without a previous row even a member gets age 0, not the 1 of a newly started note.
    MakeHypothesis(h, 3, SearchFixture::Set({45}), SearchFixture::Set({45}), 0.0, nullptr);
    EXPECT_EQ(AgeOf(h, 45), 0);
}

TEST(NoteHypothesis, HoldAndDecayUseThePredecessorRowOfTheNote)
{
    NoteHypothesis h = note_hypothesis_tests::Hypothesis(SearchFixture::Set({40, 45}), 0.0);
    for (int k = 0; k < 11; ++k)
    {
        // Rows go by place in the set: row 0 belongs to note 40 and row 1 to note 45. The
        // different values reveal which row was read.
        h.harmonics[0][k] = 1.0f;
        h.harmonics[1][k] = 2.0f;
    }
    // Entries alternate above and below the stored 2, so both outcomes of each comparison occur.
    // Eleven stored columns map to indices 1 to 11.
    float row[12] = {0, 3, 0.5f, 3, 0.5f, 3, 0.5f, 3, 0.5f, 3, 0.5f, 3};
    float held[12], decayed[12];
    std::copy(row, row + 12, held);
    std::copy(row, row + 12, decayed);
    // Holding takes the larger value, decaying the smaller. Against the stored 2, an input of 3 is
    // held at 3 and decays to 2, while 0.5 is held at 2 and stays 0.5.
    EXPECT_TRUE(h.HoldAmplitudes(45, held));
    EXPECT_TRUE(h.DecayAmplitudes(45, decayed));
    EXPECT_EQ(held[1], 3.0f);
    EXPECT_EQ(held[2], 2.0f);
    EXPECT_EQ(decayed[1], 2.0f);
    EXPECT_EQ(decayed[2], 0.5f);
    EXPECT_EQ(held[0], 0.0f); // index 0 untouched
    // Note 50 is not a member, and 27 lies below the first age slot, where 27 - 28 would be -1.
    // Both have to be refused rather than looked up.
    EXPECT_FALSE(h.HoldAmplitudes(50, held));
    EXPECT_FALSE(h.DecayAmplitudes(27, held));
}

// A hypothesis narrowed to fewer notes (the recognizer's confidence restriction) must still
// hold each kept note's own amplitudes: the rows are by member position, so dropping a lower
// note moves the rows of the notes above it down. The dropped note becomes a non-member (age 0),
// so a later return starts young and is confirmed again.
TEST(NoteHypothesis, RestrictKeepsEachNoteItsOwnRow)
{
    NoteHypothesis h = note_hypothesis_tests::Hypothesis(SearchFixture::Set({40, 45, 52}), 2.5,
                                                         {{40, 7}, {45, 3}, {52, 12}});
    for (int k = 0; k < 11; ++k)
    {
        h.harmonics[0][k] = 1.0f;
        h.harmonics[1][k] = 2.0f;
        h.harmonics[2][k] = 3.0f;
    }
    // The result is the intersection, so 60 is not added. Dropping 40 moves row 1 to row 0 and row
    // 2 to row 1.
    h.Restrict(SearchFixture::Set({45, 52, 60}));
    EXPECT_EQ(h.notes, SearchFixture::Set({45, 52}));
    EXPECT_EQ(h.score, 2.5);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(h, 40), 0);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(h, 45), 3);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(h, 52), 12);
    // The row vacated by the shift is cleared, so no stale copy of 52's amplitudes stays behind.
    EXPECT_EQ(h.harmonics[2][0], 0.0f);

    float row[12] = {};
    EXPECT_TRUE(h.HoldAmplitudes(52, row));
    EXPECT_EQ(row[1], 3.0f);
    EXPECT_TRUE(h.HoldAmplitudes(45, row));
    EXPECT_EQ(row[1], 3.0f); // max(3, 2): 45 reads its own row
    // The reused row already holds 3 from note 52, which hides whether 45 read 2 or something
    // smaller. A zeroed row shows the 2 itself.
    float fresh[12] = {};
    h.HoldAmplitudes(45, fresh);
    EXPECT_EQ(fresh[1], 2.0f);
    EXPECT_FALSE(h.HoldAmplitudes(40, fresh));

    // Restricting to nothing has to clear ages and rows as well as the set.
    h.Restrict(0);
    EXPECT_EQ(h.notes, 0u);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(h, 52), 0);
    EXPECT_EQ(h.harmonics[0][0], 0.0f);
}

TEST(EstimateSetAmplitudes, EvenHarmonicHeldToTheLineBetweenOwnedNeighbours)
{
    SearchFixture fx;
    // The three values are harmonics 1 to 3 of note 45. The second is set above both neighbours so
    // that the limit takes effect.
    fx.Note(45, {4.0f, 5.0f, 2.0f}).Finish();
    int bins[92][12];
    float amps[92][12];
    // Both arrays start uninitialised, so the checks read row 45, the one note in the set.
    EstimateSetAmplitudes(*fx, SearchFixture::Set({45}), bins, amps);
    EXPECT_EQ(amps[45][1], 4.0f);
    EXPECT_EQ(amps[45][2], 3.0f); // min(5, mean of 4 and 2)
    EXPECT_EQ(amps[45][3], 2.0f);
    // Harmonic 4 was given no amplitude and stays 0: the limit can lower a measured value but not
    // raise it.
    EXPECT_EQ(amps[45][4], 0.0f);
    EXPECT_EQ(bins[45][1], fx->harmonicBin[45][1]);
    EXPECT_EQ(bins[45][2], 0); // even harmonics never own a region
    EXPECT_EQ(bins[45][3], fx->harmonicBin[45][3]);
}

// The predecessor starts at 1.0 rather than 0, so the tests can see that a new score is added to
// it.
class AddHypothesisTest : public testing::Test
{
protected:
    HypothesisFrame frame;
    NoteHypothesis empty = note_hypothesis_tests::Hypothesis(0, 1.0);
};

TEST_F(AddHypothesisTest, FullFrameRefusesWithoutChange)
{
    SearchFixture fx;
    fx.Note(40, {1.0f}).Finish();
    frame.count = HypothesisFrame::kCapacity;
    // Each slot holds a different set and none equals {40}, so the new set cannot replace an
    // existing entry and really needs a free slot.
    for (int i = 0; i < frame.count; ++i)
        frame.hypotheses[i] = note_hypothesis_tests::Hypothesis(NoteSetBit(50 + i), i);
    const HypothesisFrame before = frame;
    EXPECT_EQ(AddHypothesis(frame, 1, 0, SearchFixture::Set({40}), empty, *fx, false, 0), nullptr);
    // Comparing the bytes of the whole frame catches a stray write in any slot, not just a changed
    // count.
    EXPECT_EQ(std::memcmp(&before, &frame, sizeof(frame)), 0);
}

TEST_F(AddHypothesisTest, EmptySetKeepsThePredecessorScore)
{
    SearchFixture fx;
    fx.Note(40, {1.0f}).Finish();
    const NoteHypothesis parent = note_hypothesis_tests::Hypothesis(SearchFixture::Set({40}), 3.5, {{40, 4}});
    // An empty set explains no amplitude, so the score is passed on exactly, while the hop index
    // is the new one and the note that ended goes to age 0.
    const NoteHypothesis* stored = AddHypothesis(frame, 7, parent.notes, 0, parent, *fx, false, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(frame.count, 1);
    EXPECT_EQ(stored->notes, 0u);
    EXPECT_EQ(stored->score, 3.5);
    EXPECT_EQ(stored->hopIndex, 7);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(*stored, 40), 0);
}

TEST_F(AddHypothesisTest, BalanceDropsANoteUnderAFifthOfTheStrongest)
{
    struct Case
    {
        // The limit is strict: a fifth of 10 is 2.0, so 1.9 is dropped and 2.0 stays.
        float weak;
        NoteSet expected;
    } cases[] = {{1.9f, SearchFixture::Set({40})}, {2.0f, SearchFixture::Set({40, 52})}};
    for (const Case& c : cases)
    {
        SearchFixture fx;
        fx.Note(40, {10.0f}).Note(52, {c.weak}).Finish();
        HypothesisFrame f;
        const NoteHypothesis* stored = AddHypothesis(f, 1, 0, SearchFixture::Set({40, 52}), empty, *fx, true, 0);
        ASSERT_NE(stored, nullptr) << c.weak;
        EXPECT_EQ(stored->notes, c.expected) << c.weak;
        EXPECT_EQ(f.count, 1) << c.weak;
        // The score is the predecessor's 1.0 plus the amplitudes of the notes that remain: 11 once
        // the weak note is gone, 13 with both. The dropped note's 1.9 is not counted.
        EXPECT_NEAR(stored->score, 1.0 + (c.expected == SearchFixture::Set({40}) ? 10.0 : 10.0 + c.weak), 1e-5);
    }
}

TEST_F(AddHypothesisTest, OneHypothesisPerSetKeepsTheHigherScore)
{
    SearchFixture fx;
    fx.Note(45, {2.0f}).Finish();
    const NoteSet s = SearchFixture::Set({45});
    ASSERT_NE(AddHypothesis(frame, 1, 0, s, empty, *fx, true, 0), nullptr);
    const double first = frame.hypotheses[0].score;
    // A repeat with an equal score is not better, so nothing is stored and the result is null,
    // just as for a full frame.
    EXPECT_EQ(AddHypothesis(frame, 1, 0, s, empty, *fx, true, 0), nullptr);
    EXPECT_EQ(frame.count, 1);
    const NoteHypothesis better = note_hypothesis_tests::Hypothesis(0, 5.0);
    // The same set reached from a predecessor at 5.0 overwrites slot 0. The gain for the set is
    // the same, so the score rises by exactly 5.0 - 1.0 = 4.0.
    const NoteHypothesis* stored = AddHypothesis(frame, 1, 0, s, better, *fx, true, 0);
    ASSERT_EQ(stored, &frame.hypotheses[0]);
    EXPECT_EQ(frame.count, 1);
    EXPECT_NEAR(stored->score, first + 4.0, 1e-9);
}

// An old note whose measured amplitude is far above what its path allows counts as struck
// again (age 3) when it is confirmed; the variant explains more and replaces the first.
TEST_F(AddHypothesisTest, ReStruckOldNoteSplitsOffAYoungerVariant)
{
    SearchFixture fx;
    fx.Note(45, {3.0f, 3.0f, 3.0f}).Rank(45, 10.0f).Rank(30, 1.0f, false).Finish();
    NoteHypothesis parent = note_hypothesis_tests::Hypothesis(SearchFixture::Set({45}), 0.0, {{45, 10}});
    // Every stored amplitude is 1, so the measured 3 is three times what the note had before.
    for (float& a : parent.harmonics[0])
        a = 1.0f;

    // The true flag turns splitting off, which gives a baseline: the note simply ages from 10 to
    // 11. A separate frame keeps that result from competing with the split one.
    HypothesisFrame noSplit;
    const NoteHypothesis* plain = AddHypothesis(noSplit, 1, parent.notes, parent.notes, parent, *fx, true, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(*plain, 45), 11);

    const NoteHypothesis* stored = AddHypothesis(frame, 1, parent.notes, parent.notes, parent, *fx, false, 0);
    ASSERT_NE(stored, nullptr);
    // Both variants have the same set, so one slot remains, and age 3 instead of 11 shows which of
    // them won.
    EXPECT_EQ(frame.count, 1);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(frame.hypotheses[0], 45), 3);
    EXPECT_GT(frame.hypotheses[0].score, plain->score);
    // The winner stores the measured 3.0, so the next hop compares against the new strike and not
    // against the old level of 1.
    EXPECT_EQ(frame.hypotheses[0].harmonics[0][0], 3.0f);
}

TEST_F(AddHypothesisTest, YoungestNoteOfAgeOneNeverSplits)
{
    SearchFixture fx;
    fx.Note(45, {3.0f, 3.0f, 3.0f}).Note(50, {3.0f, 3.0f, 3.0f}).Rank(45, 10.0f).Rank(30, 1.0f, false).Finish();
    NoteHypothesis parent = note_hypothesis_tests::Hypothesis(SearchFixture::Set({45}), 0.0, {{45, 10}});
    for (float& a : parent.harmonics[0])
        a = 1.0f;
    // Note 45 exceeds its past exactly as in the test before, but 50 starts in this hop with age
    // 1. No variant is split off, and 45 ages to 11 as usual.
    AddHypothesis(frame, 1, parent.notes, SearchFixture::Set({45, 50}), parent, *fx, false, 0);
    ASSERT_EQ(frame.count, 1);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(frame.hypotheses[0], 45), 11);
    EXPECT_EQ(note_hypothesis_tests::AgeOf(frame.hypotheses[0], 50), 1);
}

// The three blocks are consecutive hops of one filter, so their order matters: each starts from
// the hypothesis that the block before left behind.
TEST(MonophonicFilter, ConfirmedLeaderStartsAndDecayedNoteStops)
{
    MonophonicFilter filter;
    float R[92];
    std::fill(std::begin(R), std::end(R), 1.0f);
    std::uint8_t ages[92] = {};
    {
        SearchFixture fx;
        fx.Note(45, {3.0f, 2.0f, 1.0f}).Rank(45, 10.0f).Rank(30, 1.0f, false).Finish();
        // From silence two successors exist: staying silent, in slot 0, and starting the leading
        // candidate.
        filter.Step(*fx, R, false);
        const HypothesisFrame& f = filter.NewestFrame();
        ASSERT_EQ(f.count, 2);
        EXPECT_EQ(f.hypotheses[0].notes, 0u);
        EXPECT_EQ(f.hypotheses[1].notes, SearchFixture::Set({45}));
        EXPECT_EQ(f.candidateScore[45 - 28], 10.0f);
        // TakeBest returns the winning set and fills in the ages, here indexed by note, so 45 is
        // read at 45 and not at 17.
        EXPECT_EQ(filter.TakeBest(ages), SearchFixture::Set({45}));
        EXPECT_EQ(ages[45], 1);
    }
    {
        // Still sounding, below threshold: only silence and continuation are offered.
        SearchFixture fx;
        fx.Note(45, {3.0f, 2.0f, 1.0f}).Rank(45, 1.0f).Rank(30, 0.5f, false).Finish();
        filter.Step(*fx, R, true);
        EXPECT_EQ(filter.NewestFrame().count, 2);
        EXPECT_EQ(filter.TakeBest(ages), SearchFixture::Set({45}));
        EXPECT_EQ(ages[45], 2);
    }
    {
        // Fallen to 39 % within 11 hops: the continuation names the empty set too.
        SearchFixture fx;
        fx.Note(45, {3.0f, 2.0f, 1.0f}).Rank(45, 1.0f).Rank(30, 0.5f, false).Finish();
        // R holds the note's remaining share of its level, and the fill of 1 above means no decay.
        R[45] = 0.39f;
        filter.Step(*fx, R, true);
        // The decayed continuation and silence are the same set, and a set is stored once, so the
        // count falls from 2 to 1.
        EXPECT_EQ(filter.NewestFrame().count, 1);
        EXPECT_EQ(filter.TakeBest(ages), 0u);
        // The array still held 2 from the hop before, so TakeBest has to reset the notes that have
        // ended.
        EXPECT_EQ(ages[45], 0);
    }
    EXPECT_EQ(filter.HopCounter(), 3);
}

// Each test sets the parents, runs one Step and looks at which sets are in the resulting list.
class NonRealTimeFilterTest : public testing::Test
{
protected:
    NonRealTimeFilterTest()
    {
        std::fill(std::begin(R), std::end(R), 1.0f);
    }

    // Resetting the count makes every pass of a test loop start from the given parents and not
    // from what the previous Step left.
    void SetParents(std::initializer_list<NoteHypothesis> parents)
    {
        HypothesisList& list = filter.List();
        list.count = 0;
        for (const auto& p : parents)
            list.hypotheses[list.count++] = p;
    }

    // Compares whole sets, so {40, 52} in the list does not count as having {40}.
    bool ListHas(NoteSet set) const
    {
        const HypothesisList& list = filter.GetList();
        for (int i = 0; i < list.count; ++i)
            if (list.hypotheses[i].notes == set)
                return true;
        return false;
    }

    // Tracking and tuning are passed to the filter's constructor, and members are initialised in
    // declaration order, so both have to stay above it.
    TemporalTracking tracking;
    StringTuning tuning;
    struct Filter : NonRealTimeFilter
    {
        using NonRealTimeFilter::NonRealTimeFilter;
        const HypothesisList& GetList() const { return List(); }
    } filter{tracking, tuning};
    float R[92];
};

TEST_F(NonRealTimeFilterTest, SingleNoteSlidesToTheLeadingSemitone)
{
    for (int leading : {46, 47})
    {
        SetParents({note_hypothesis_tests::Hypothesis(SearchFixture::Set({45}), 1.0, {{45, 5}})});
        SearchFixture fx;
        fx.Note(45, {2.0f, 1.0f}).Note(46, {2.0f, 1.0f}).Note(47, {2.0f, 1.0f}).Rank(60, 1.0f, false).LeadingNote(leading).Finish();
        // No candidates are passed, so a new note in the result can come from a slide alone. From
        // 45 a leading 46 is one semitone away and is added, but 47 is two away and adds nothing.
        // Silence and staying on 45 are offered either way.
        filter.Step(*fx, R, nullptr, 0, 6, 0.0f);
        EXPECT_EQ(ListHas(SearchFixture::Set({46})), leading == 46) << leading;
        EXPECT_TRUE(ListHas(0));
        EXPECT_TRUE(ListHas(SearchFixture::Set({45})));
    }
}

TEST_F(NonRealTimeFilterTest, NoveltyGateOpensNewNotes)
{
    // The two values lie on either side of the 0.002 gate, with the same strong candidate in both,
    // so novelty alone decides whether note 50 may start.
    for (float P : {0.001f, 0.01f})
    {
        SetParents({note_hypothesis_tests::Hypothesis(0, 1.0)});
        SearchFixture fx;
        fx.Note(50, {3.0f, 2.0f}).Rank(50, 10.0f).Rank(30, 1.0f, false).Finish();
        filter.Step(*fx, R, fx->candidates.data(), static_cast<int>(fx->candidates.size()), 6, P);
        EXPECT_EQ(ListHas(SearchFixture::Set({50})), P > 0.002f) << P;
    }
}

TEST_F(NonRealTimeFilterTest, BalanceByPeakHarmonicDropsAWeakNote)
{
    for (float weak : {1.6f, 2.0f})
    {
        SetParents({note_hypothesis_tests::Hypothesis(SearchFixture::Set({40, 52}), 1.0, {{40, 5}, {52, 5}})});
        SearchFixture fx;
        fx.Note(40, {10.0f}).Note(52, {weak}).Rank(60, 1.0f, false).Finish();
        filter.Step(*fx, R, nullptr, 0, 6, 0.0f);
        // 1.6 out of 10 is too weak, and the pair is stored as {40}; at 2.0 the pair stays. In
        // that case {40} is absent, so removing a note that is strong enough is not offered as a
        // step.
        EXPECT_EQ(ListHas(SearchFixture::Set({40, 52})), weak == 2.0f) << weak;
        EXPECT_EQ(ListHas(SearchFixture::Set({40})), weak == 1.6f) << weak;
    }
}

TEST_F(NonRealTimeFilterTest, SharedSuccessorKeepsTheBetterPathAndScoresStayBounded)
{
    // Both parents can fall silent, so the empty set is reached twice, with 5.0 from the first and
    // 3.0 from the second.
    SetParents({note_hypothesis_tests::Hypothesis(SearchFixture::Set({45}), 5.0, {{45, 5}}),
                note_hypothesis_tests::Hypothesis(SearchFixture::Set({50}), 3.0, {{50, 5}})});
    SearchFixture fx;
    fx.Note(45, {1.0f}).Note(50, {1.0f}).Rank(60, 1.0f, false).Finish();
    filter.Step(*fx, R, nullptr, 0, 6, 0.0f);
    const HypothesisList& list = filter.GetList();
    int silent = 0;
    for (int i = 0; i < list.count; ++i)
        if (list.hypotheses[i].notes == 0)
        {
            ++silent;
            // The better path's 5.0 remains, less half of the smallest parent score: 3.0 / 2 =
            // 1.5, giving 3.5. Without this the scores would grow from hop to hop.
            EXPECT_DOUBLE_EQ(list.hypotheses[i].score, 5.0 - 1.5); // lowered by half the smallest parent
        }
    EXPECT_EQ(silent, 1);
    std::uint8_t ages[92] = {};
    // Both notes gain from equal amplitudes, so the parent's lead of 2.0 decides, and the winner's
    // age goes from 5 to 6.
    EXPECT_EQ(filter.TakeBest(ages), SearchFixture::Set({45}));
    EXPECT_EQ(ages[45], 6);
    EXPECT_EQ(filter.HopCounter(), 1);
}
