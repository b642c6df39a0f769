// The final tracker's note-set hypotheses on scripted maps and hand-made spectra: the score
// cache, linking to the last block's hypotheses with its factors and tests, the best set, and
// the shift of the three maps.

#include "tests/FinalTracker3Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace final_tracker3_hypotheses_tests
{
using tonvexa::test::FinalTracker3Fixture;
using tonvexa::test::MapOf;
using tonvexa::test::ScriptedSet;
using tonvexa::test::SpectrumRecord;
using Map = FinalTracker3Module::HypothesisMap;

constexpr double kRate = 44100.0;

std::string Describe (const Map& map)
{
    std::string text;
    for (int i = 0; i < map.Size(); ++i)
    {
        text += "{";
        for (int j = 0; j < map[i].count; ++j)
            text += (j ? "," : "") + std::to_string (map[i].notes[j]);
        text += "}=" + std::to_string (map[i].score) + " ";
    }
    return text;
}

// The map holds exactly these sets, in this order, with these scores.
void ExpectMap (const Map& map, const std::vector<ScriptedSet>& expected, float tolerance = 1e-4f)
{
    ASSERT_EQ (map.Size(), (int) expected.size()) << Describe (map);
    for (int i = 0; i < map.Size(); ++i)
    {
        ASSERT_EQ (map[i].count, (int) expected[(size_t) i].notes.size()) << Describe (map);
        for (int j = 0; j < map[i].count; ++j)
            EXPECT_NEAR (map[i].notes[j], expected[(size_t) i].notes[(size_t) j], 1e-3) << Describe (map);
        EXPECT_NEAR (map[i].score, expected[(size_t) i].score, tolerance) << Describe (map);
    }
}

// Notes 45 and 51 sounding in the medium spectrum, eleven harmonics each.
SpectrumRecord TwoNotes()
{
    SpectrumRecord r;
    SpectrumRecord::AddNote (r.medium, kRate, 45.0, 11, 0.02f, true);
    SpectrumRecord::AddNote (r.medium, kRate, 51.0, 11, 0.02f, true);
    return r;
}

struct LinkCase
{
    std::string name;
    std::vector<ScriptedSet> cache;
    std::vector<ScriptedSet> current, previous1, previous2;
    std::vector<std::pair<int, float>> persistence; // note, value (others 5)
    std::vector<ScriptedSet> next;
};

void PrintTo (const LinkCase& c, std::ostream* os) { *os << c.name; }

class FinalTracker3Linking : public ::testing::TestWithParam<LinkCase>
{
};

TEST_P (FinalTracker3Linking, LinksEachSetToItsBestHypothesis)
{
    const auto& c = GetParam();
    FinalTracker3Fixture f;
    const auto record = TwoNotes();
    auto& block = f.Spectra (record);
    ASSERT_FALSE (f.stage.IsWeakNote (45.0f, block));
    ASSERT_FALSE (f.stage.IsWeakNote (51.0f, block));
    ASSERT_TRUE (f.stage.IsWeakNote (80.0f, block)) << "nothing sounds there";

    auto& s = f.stage.state;
    std::fill_n (s.chainPersistence, 128, 5.0f);
    for (const auto& [note, value] : c.persistence)
        s.chainPersistence[note] = value;
    s.current = MapOf (c.current);
    s.previous1 = MapOf (c.previous1);
    s.previous2 = MapOf (c.previous2);
    Map next;
    f.stage.LinkHypotheses (block, s, MapOf (c.cache), next);
    ExpectMap (next, c.next);
}

const float kRoot2 = std::sqrt (2.0f), kRoot3 = std::sqrt (3.0f);
const std::vector<ScriptedSet> kBoth { { { 45.0f }, 1 }, { { 51.0f }, 1 } };

const LinkCase linkCases[] = {
    { "one_note_never_pays_for_novelty", { { { 45 }, 2 } }, { { { 45.2f }, 10 } }, {}, {}, {}, { { { 45 }, 12 } } },
    { "pair_known_in_all_three_maps", { { { 45, 51 }, 3 } }, { { { 45.1f, 51.1f }, 10 } }, kBoth, kBoth, {},
      { { { 45, 51 }, 13 } } },
    { "pair_new_to_an_older_map", { { { 45, 51 }, 3 } }, { { { 45.1f, 51.1f }, 10 } }, kBoth, {}, {},
      { { { 45, 51 }, 10 + 3 / kRoot2 } } },
    { "pair_with_a_note_the_link_lacks", { { { 45, 51 }, 3 } }, { { { 45.0f }, 10 } }, kBoth, kBoth, {},
      { { { 45, 51 }, 10 + 3 / kRoot3 } } },
    // The best of the links: nothing (a note missing: factor 1 for one note), itself, a pair.
    { "the_best_link", { { { 45 }, 2 } }, { { {}, 20 }, { { 45.2f }, 10 }, { { 45.1f, 51.0f }, 15 } }, {}, {}, {},
      { { { 45 }, 22 } } },
    { "empty_current_keeps_only_the_empty_set", { { {}, 0.1f }, { { 45 }, 2 }, { { 45, 51 }, 3 } }, {}, {}, {}, {},
      { { {}, 0 } } },
    { "a_single_without_chain_persistence_is_dropped", { { { 45 }, 2 } }, { { { 45.0f }, 10 } }, {}, {}, { { 45, 0.9f } },
      {} },
    // Without persistence a note may only continue a hypothesis that holds it.
    { "a_pair_note_without_persistence_links_only_where_present", { { { 45, 51 }, 3 } },
      { { { 45.0f }, 30 }, { { 45.1f, 51.1f }, 10 } }, kBoth, kBoth, { { 51, 0.0f } }, { { { 45, 51 }, 13 } } },
    // ... and not at all when alone it explains more than the pair (support test).
    { "support_test_rejects_the_pair", { { { 45, 51 }, 0.5f } }, { { { 45.1f, 51.1f }, 10 } }, kBoth, kBoth,
      { { 51, 0.0f } }, {} },
    // A weak note (nothing sounds at 80) is not linked where it is missing.
    { "a_weak_missing_note_is_not_linked", { { { 45, 80 }, 3 } }, { { { 45.0f }, 10 } }, {}, {}, {}, {} },
    { "a_weak_note_links_where_present", { { { 45, 80 }, 3 } }, { { { 45.0f, 80.2f }, 10 } }, {}, {}, {},
      { { { 45, 80 }, 10 + 3 / kRoot2 } } },
};
INSTANTIATE_TEST_SUITE_P (Cases, FinalTracker3Linking, ::testing::ValuesIn (linkCases),
                          [] (const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// Two pairs whose notes have equal sums stay two hypotheses, each with its own notes and score.
TEST (FinalTracker3Hypotheses, EqualSumPairsStayApart)
{
    FinalTracker3Fixture f;
    SpectrumRecord silent; // every note weak: only links where nothing is missing count
    auto& block = f.Spectra (silent);
    auto& s = f.stage.state;
    std::fill_n (s.chainPersistence, 128, 5.0f);
    const std::vector<ScriptedSet> both { { { 50, 60 }, 10 }, { { 52, 58 }, 20 } };
    s.current = MapOf (both);
    s.previous1 = MapOf (both);
    s.previous2 = MapOf (both);
    Map cache = MapOf (std::vector<ScriptedSet> { { { 60, 50 }, 1 }, { { 52, 58 }, 2 } });
    ASSERT_EQ (cache.Size(), 2);
    Map next;
    f.stage.LinkHypotheses (block, s, cache, next);
    // Each keeps its notes as they were stored (the first as 60, 50).
    ExpectMap (next, { { { 60, 50 }, 11 }, { { 52, 58 }, 22 } });
}

TEST (FinalTracker3Hypotheses, AllNotesKnownWithinHalfASemitone)
{
    const Map map = MapOf (std::vector<ScriptedSet> { { {}, 1 }, { { 45.2f }, 1 }, { { 50.0f, 57.4f }, 1 } });
    const float known[] = { 44.8f, 57.0f };
    const float unknown[] = { 45.0f, 57.9f };
    EXPECT_TRUE (FinalTracker3Module::AllNotesKnown (map, known, 2));
    EXPECT_FALSE (FinalTracker3Module::AllNotesKnown (map, unknown, 2));
    EXPECT_TRUE (FinalTracker3Module::AllNotesKnown (map, nullptr, 0));
    EXPECT_FALSE (FinalTracker3Module::AllNotesKnown (Map {}, known, 1));
    EXPECT_TRUE (FinalTracker3Module::AllNotesKnown (Map {}, nullptr, 0));
}

// The weak-note test: below note 47 (where 19 semitones down lies under note 28) only the
// relatives above are compared.
TEST (FinalTracker3Hypotheses, WeakNotesLowerRelativesOnlyFromNote47)
{
    for (int y : { 46, 47 })
    {
        FinalTracker3Fixture f;
        SpectrumRecord r;
        // The fifth, octave and twelfth below sound; the note itself only through them.
        for (int below : { 7, 12, 19 })
            SpectrumRecord::AddNote (r.medium, kRate, y - below, 11, 0.02f, true);
        auto& block = f.Spectra (r);
        auto e = [&] (float note) { return f.stage.ExplainedEnergy (&note, 1, block.mediumSpectrum, block.mediumRegions); };
        const float own = e ((float) y);
        ASSERT_GT (MedianClamp (e (y - 7.0f), e (y - 12.0f), e (y - 19.0f)), own) << y << ": the lower relatives explain more";
        ASSERT_LE (MedianClamp (e (y + 7.0f), e (y + 12.0f), e (y + 19.0f)), own) << y << ": the upper ones do not";
        EXPECT_EQ (f.stage.IsWeakNote ((float) y, block), y >= 47) << y;
    }
}

TEST (FinalTracker3Hypotheses, ScoreCacheContentsAndOrder)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    SpectrumRecord::AddNote (r.medium, kRate, 55.0, 9, 0.05f);
    SpectrumRecord::AddNote (r.medium, kRate, 43.0, 9, 0.05f);
    SpectrumRecord::AddNote (r.medium, kRate, 62.0, 9, 0.03f);
    SpectrumRecord::AddNote (r.shortSpectrum, kRate, 55.0, 9, 0.2f);
    auto& block = f.Spectra (r);
    auto& c = block.candidates;
    c.a = { (float) MidiToHz (55.0), 100.0f }; // above 110 Hz: scored on the short spectrum
    c.b = { (float) MidiToHz (43.0), 50.0f };  // 98 Hz: on the medium spectrum
    c.p1 = { (float) MidiToHz (62.0), 10.0f };
    c.p2 = { (float) MidiToHz (67.0), 5.0f };
    c.q1 = { (float) MidiToHz (50.0), 0.02f }; // not above 0.02: B makes no pairs
    auto& s = f.stage.state;
    s.current = MapOf (std::vector<ScriptedSet> { { {}, 3 }, { { 55.1f }, 9 }, { { 62.0f }, 4 }, { { 55.1f, 62.0f }, 12 } });

    Map cache;
    f.stage.FillScoreCache (block, s, cache);
    auto medium = [&] (std::vector<float> notes) {
        return f.stage.ExplainedEnergy (notes.data(), (int) notes.size(), block.mediumSpectrum, block.mediumRegions);
    };
    const float a = HzToMidi (c.a.frequency), b = HzToMidi (c.b.frequency), p1 = HzToMidi (c.p1.frequency),
                p2 = HzToMidi (c.p2.frequency);
    const float shortA = f.stage.ExplainedEnergy (&a, 1, block.shortSpectrum, block.shortRegions);
    ASSERT_NE (shortA, medium ({ a }));
    // {62} (4, below the second-largest score 9) and {} (3) are not scored again.
    ExpectMap (cache, { { {}, 0.1f },
                        { { b }, medium ({ b }) },
                        { { a }, shortA },
                        { { 55.1f }, medium ({ 55.1f }) },
                        { { a, p1 }, medium ({ a, p1 }) },
                        { { 55.1f, 62.0f }, medium ({ 55.1f, 62.0f }) },
                        { { a, p2 }, medium ({ a, p2 }) },
                        { { p1, p2 }, medium ({ p1, p2 }) } });
}

TEST (FinalTracker3Hypotheses, TheLastBlockFillsAtMostFiveEntries)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    std::fill (r.medium.begin(), r.medium.begin() + 2048, 1.0e-3f); // every note explains a little
    auto& block = f.Spectra (r);
    std::vector<ScriptedSet> singles;
    for (int n = 40; n < 48; ++n)
        singles.push_back ({ { (float) n }, 10.0f });
    f.stage.state.current = MapOf (singles);
    Map cache;
    f.stage.FillScoreCache (block, f.stage.state, cache);
    const float e = std::sqrt (1.0e-3f);
    ExpectMap (cache, { { {}, 0.1f }, { { 40 }, e }, { { 41 }, e }, { { 42 }, e }, { { 43 }, e } }, 1e-5f);
}

TEST (FinalTracker3Hypotheses, BestSetLevelAndTheShiftOfTheMaps)
{
    FinalTracker3Fixture f;
    SpectrumRecord silent;
    auto& block = f.Spectra (silent);
    f.stage.AnalyseSpectra (block, f.stage.state); // no chains, no candidates
    auto& s = f.stage.state;
    const std::vector<ScriptedSet> older { { { 40.0f }, 1 } }, last { { { 41.0f }, 2 } }, now { { {}, 1 }, { { 45.0f }, 5 } };
    s.previous2 = MapOf (older);
    s.previous1 = MapOf (last);
    s.current = MapOf (now);
    float best[2] {};
    // Only the empty set is cached; it continues the best of the last block's sets it may link to.
    EXPECT_EQ (f.stage.ScoreHypotheses (block, s, best), 0);
    ExpectMap (s.previous2, last);
    ExpectMap (s.previous1, now);
    ExpectMap (s.current, { { {}, 5.1f } });
    EXPECT_EQ (f.stage.GetLevel(), 0.0f);

    // With nothing to link to, the best score is 0: only the empty set, at 0, is kept.
    s.current = Map {};
    EXPECT_EQ (f.stage.ScoreHypotheses (block, s, best), 0);
    ExpectMap (s.current, { { {}, 0.0f } });
}

TEST (FinalTracker3Hypotheses, TheFirstBlockLeavesOnlyTheEmptySet)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    r.AddEverywhere (57.0, 8, 0.1f);
    f.Run (r);
    ExpectMap (f.stage.state.current, { { {}, 0.0f } });
    EXPECT_EQ (f.stage.analysisFrame.voiceCount, 0);
    EXPECT_EQ (f.stage.resultFrame.voiceCount, 0);
    // The next block continues from there: the note enters.
    f.Run (r);
    bool note = false;
    for (int i = 0; i < f.stage.state.current.Size(); ++i)
        note = note || (f.stage.state.current[i].count == 1 && std::abs (f.stage.state.current[i].notes[0] - 57.0f) < 0.1f);
    EXPECT_TRUE (note) << Describe (f.stage.state.current);
    // Its voice starts once the note has held in the best set for two blocks.
    for (int block = 0; block < 2; ++block)
    {
        EXPECT_EQ (f.stage.resultFrame.voiceCount, 0);
        f.Run (r);
    }
    EXPECT_EQ (f.stage.resultFrame.voiceCount, 1);
}
} // namespace final_tracker3_hypotheses_tests
