#include "livetracks/Fingering.h"
#include "livetracks/StringPosition.h"
#include "livetracks/StringTuning.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace fingering_tests
{
constexpr std::uint8_t X = Fingering::kUnplayed;

Fingering F(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint8_t e, std::uint8_t f)
{
    return Fingering{{a, b, c, d, e, f}};
}

std::string Describe(const Fingering& f)
{
    std::string s = "(";
    for (int i = 0; i < 6; ++i)
        s += (i > 0 ? "," : "") + (f.frets[i] == X ? std::string("x") : std::to_string(f.frets[i]));
    return s + ")";
}

std::string Describe(const std::vector<Fingering>& list)
{
    std::string s;
    for (const Fingering& f : list)
        s += Describe(f) + " ";
    return s;
}

// The plain cost under which the enumeration files a fingering (RankFingerings without
// steering or preferences); NaN when the notes have no such fingering.
float PlainKeyOf(const std::vector<std::uint8_t>& notes, const Fingering& wanted)
{
    FingeringCostMap costs;
    RankFingerings(StringTuning(), notes.data(), static_cast<int>(notes.size()), costs, nullptr, 0.0f);
    for (const auto& [cost, f] : costs)
        if (f == wanted)
            return cost;
    return std::numeric_limits<float>::quiet_NaN();
}

struct FindCase
{
    const char* name;
    std::vector<std::uint8_t> notes;
    std::vector<Fingering> fingerings; // in the expected order
    std::vector<float> costs;          // their keys
};

} // namespace fingering_tests

class FindFingeringsTest : public testing::TestWithParam<fingering_tests::FindCase>
{
};

TEST_P(FindFingeringsTest, OrderAndCosts)
{
    using namespace fingering_tests;
    const FindCase& c = GetParam();
    std::vector<Fingering> found;
    FindFingerings(StringTuning(), c.notes.data(), static_cast<int>(c.notes.size()), found);
    EXPECT_EQ(Describe(found), Describe(c.fingerings)) << c.name;
    for (std::size_t i = 0; i < c.costs.size() && i < c.fingerings.size(); ++i)
        EXPECT_EQ(PlainKeyOf(c.notes, c.fingerings[i]), c.costs[i]) << c.name << " " << Describe(c.fingerings[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Fingering, FindFingeringsTest,
    testing::Values(
        // All six open strings come first at cost 0.
        fingering_tests::FindCase{"open strings", {40, 45, 50, 55, 59, 64}, {fingering_tests::F(0, 0, 0, 0, 0, 0)}, {0.0f}},
        // C major: the open string in the third shape lowers its low fret to 0, so its span of
        // 8 is added (25 + 8).
        fingering_tests::FindCase{"C major",
                                  {48, 52, 55, 60, 64},
                                  {fingering_tests::F(fingering_tests::X, 3, 2, 0, 1, 0),
                                   fingering_tests::F(8, 7, 5, 5, 5, fingering_tests::X),
                                   fingering_tests::F(8, 7, 5, 5, fingering_tests::X, 0),
                                   fingering_tests::F(8, 7, 10, 0, fingering_tests::X, 0)},
                                  {6.0f, 30.0f, 33.0f, 35.0f}},
        fingering_tests::FindCase{"G major", {43, 47, 50, 55, 59, 67}, {fingering_tests::F(3, 2, 0, 0, 0, 3)}, {8.0f}},
        // Derived by hand: E3 (55) is placed first, on string 0 (fret 15), 1 (10), 2 (5) or 3
        // (0), and A2 (45) then on string 0 (fret 5) or 1 (open) where free. Costs: (15,0) 15
        // plus span 15 = 30; (5,10) 15; (5,x,5) 10; (x,0,5) 5; (5,x,x,0) 5; (x,0,x,0) 0. The two
        // of cost 5 keep their finding order: 5, then 5.01. (5,10) spans five fretted frets and
        // the span filter drops it; (15,0) has a single fretted string and stays.
        fingering_tests::FindCase{"A2 and E3",
                                  {45, 55},
                                  {fingering_tests::F(fingering_tests::X, 0, fingering_tests::X, 0, fingering_tests::X, fingering_tests::X),
                                   fingering_tests::F(fingering_tests::X, 0, 5, fingering_tests::X, fingering_tests::X, fingering_tests::X),
                                   fingering_tests::F(5, fingering_tests::X, fingering_tests::X, 0, fingering_tests::X, fingering_tests::X),
                                   fingering_tests::F(5, fingering_tests::X, 5, fingering_tests::X, fingering_tests::X, fingering_tests::X),
                                   fingering_tests::F(15, 0, fingering_tests::X, fingering_tests::X, fingering_tests::X, fingering_tests::X)},
                                  {0.0f, 5.0f, 5.01f, 10.0f, 30.0f}},
        // F2 (41) fits only string 0 at fret 1, so C5 (72) must be fretted high: every result
        // spans more than four fretted frets and the filter drops them all.
        fingering_tests::FindCase{"span filter", {41, 72}, {}, {}},
        fingering_tests::FindCase{"note below the lowest string", {39, 45}, {}, {}},
        fingering_tests::FindCase{"seven notes", {40, 45, 50, 55, 59, 64, 69}, {}, {}},
        // Nothing to place: the one fingering plays no string.
        fingering_tests::FindCase{"no notes", {}, {Fingering{}}, {0.0f}}),
    [](const testing::TestParamInfo<fingering_tests::FindCase>& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(Fingering, PlainCostsAndTheSpanFilter)
{
    using namespace fingering_tests;
    // G without the B: the lowest and highest played frets span 3, no penalty.
    EXPECT_EQ(PlainKeyOf({43, 50, 55, 59, 67}, F(3, X, 0, 0, 0, 3)), 6.0f);
    // 1 + 8 plus the span of 7; FindFingerings drops it (fretted span 7 > 4).
    EXPECT_EQ(PlainKeyOf({41, 72}, F(1, X, X, X, X, 8)), 16.0f);
}

TEST(Fingering, AMinorOnTheStandardTuning)
{
    using namespace fingering_tests;
    // Derived by hand: A2 sounds only on string 0 (fret 5) or open string 1, E4 on string 5 open
    // or at fret 5 and above; the cheapest grip therefore uses open strings 1 and 5 and frets
    // 2, 2, 1 for E3, A3, C4 on strings 2, 3, 4: cost 5, no other grip sums that low.
    const std::vector<std::uint8_t> notes = {45, 52, 57, 60, 64};
    std::vector<Fingering> found;
    FindFingerings(StringTuning(), notes.data(), 5, found);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(Describe(found[0]), Describe(F(X, 0, 2, 2, 1, 0)));
    EXPECT_EQ(PlainKeyOf(notes, found[0]), 5.0f);
}

TEST(Fingering, RankFingeringsSteersAndPrefers)
{
    using namespace fingering_tests;
    const StringTuning t;
    const std::vector<std::uint8_t> cMajor = {48, 52, 55, 60, 64};

    // Two preferred positions that the barre shape at the fifth fret plays: 30 - 200. (Every
    // other grip with both has a larger plain cost; a third record matches nothing.)
    StringPositionList preferred;
    preferred.add(new StringPosition(3, 5));
    preferred.add(new StringPosition(4, 5));
    preferred.add(new StringPosition(4, 9));
    FingeringCostMap costs;
    RankFingerings(t, cMajor.data(), 5, costs, &preferred, 0.0f);
    ASSERT_FALSE(costs.empty());
    EXPECT_EQ(costs.begin()->first, -170.0f);
    EXPECT_EQ(costs.begin()->second, F(8, 7, 5, 5, 5, X));

    // E3 alone: frets 12, 7 and 2 on strings 0, 1, 2. Plain costs order them 2, 7, 12; steered
    // toward fret 7.5 the costs are (7.5 - fret)²: 0.25, 20.25, 30.25.
    const std::uint8_t e3 = 52;
    FingeringCostMap plain;
    RankFingerings(t, &e3, 1, plain, nullptr, 0.0f);
    FingeringCostMap steered;
    RankFingerings(t, &e3, 1, steered, nullptr, 7.5f);
    std::vector<std::pair<float, std::string>> plainOrder;
    std::vector<std::pair<float, std::string>> steeredOrder;
    for (const auto& [cost, f] : plain)
        plainOrder.emplace_back(cost, Describe(f));
    for (const auto& [cost, f] : steered)
        steeredOrder.emplace_back(cost, Describe(f));
    using Entries = std::vector<std::pair<float, std::string>>;
    EXPECT_EQ(plainOrder, (Entries{{2.0f, "(x,x,2,x,x,x)"}, {7.0f, "(x,7,x,x,x,x)"}, {12.0f, "(12,x,x,x,x,x)"}}));
    EXPECT_EQ(steeredOrder, (Entries{{0.25f, "(x,7,x,x,x,x)"}, {20.25f, "(12,x,x,x,x,x)"}, {30.25f, "(x,x,2,x,x,x)"}}));

    // A target of 0.0001 does not steer, and a grip without fretted strings keeps its plain cost.
    const std::vector<std::uint8_t> open = {40, 45};
    FingeringCostMap notSteered;
    RankFingerings(t, &e3, 1, notSteered, nullptr, 0.0001f);
    FingeringCostMap openOnly;
    RankFingerings(t, open.data(), 2, openOnly, nullptr, 10.0f);
    EXPECT_EQ(notSteered.begin()->first, 2.0f);
    EXPECT_EQ(openOnly.begin()->first, 0.0f);
    EXPECT_EQ(openOnly.begin()->second, F(0, 0, X, X, X, X));
}

TEST(Fingering, KeysAlreadyInTheCallersMapAreSkipped)
{
    using namespace fingering_tests;
    FingeringCostMap costs;
    costs.emplace(0.0f, Fingering{});
    const std::uint8_t note = 40;
    RankFingerings(StringTuning(), &note, 1, costs, nullptr, 0.0f);
    ASSERT_EQ(costs.size(), 2u);
    EXPECT_EQ(std::next(costs.begin())->first, 0.01f);
    EXPECT_EQ(std::next(costs.begin())->second, F(0, X, X, X, X, X));
}

TEST(Fingering, EqualLargeCostsStillGetTheirOwnKey)
{
    using namespace fingering_tests;
    // Steered far away, a cost is so large that adding 0.01 no longer changes it: the key
    // moves to the next float instead of looping for ever.
    const float target = 1.0e6f;
    const std::uint8_t note = 41; // only string 0, fret 1
    const float key = (target - 1.0f) * (target - 1.0f);
    ASSERT_EQ(key + 0.01f, key);
    FingeringCostMap costs;
    costs.emplace(key, Fingering{});
    RankFingerings(StringTuning(), &note, 1, costs, nullptr, target);
    ASSERT_EQ(costs.size(), 2u);
    EXPECT_EQ(std::next(costs.begin())->first, std::nextafter(key, std::numeric_limits<float>::infinity()));
    EXPECT_EQ(std::next(costs.begin())->second, F(1, X, X, X, X, X));
}

TEST(Fingering, DistanceAndNearest)
{
    using namespace fingering_tests;
    const Fingering aMinorish = F(0, 2, 2, 1, 0, 0);
    const Fingering none;
    EXPECT_EQ(FingeringDistance(aMinorish, aMinorish), 0.0f);
    EXPECT_EQ(FingeringDistance(none, F(0, 0, 0, 0, 0, 0)), 0.0f);
    // Means 1 (x,0,2,2,1,0) and 5/6: string 0 is unplayed in b, so it reads b's mean:
    // (0-1)² + (2-0)² + 0 + (1-2)² + (0-1)² + 0 = 7.
    EXPECT_FLOAT_EQ(FingeringDistance(aMinorish, F(X, 0, 2, 2, 1, 0)), 7.0f);

    const StringTuning t;
    const std::vector<std::uint8_t> cMajor = {48, 52, 55, 60, 64};
    EXPECT_EQ(NearestFingering(t, cMajor.data(), 5, F(8, 7, 5, 5, 5, X)), F(8, 7, 5, 5, 5, X));
    EXPECT_EQ(NearestFingering(t, cMajor.data(), 5, F(X, 3, 2, 0, 1, 0)), F(X, 3, 2, 0, 1, 0));
    // Near the seventh fret the barre shapes win over the open one.
    EXPECT_EQ(NearestFingering(t, cMajor.data(), 5, F(7, 7, 7, 7, 7, 7)), F(8, 7, 5, 5, 5, X));
    const std::uint8_t low[] = {39};
    EXPECT_EQ(NearestFingering(t, low, 1, aMinorish), none);
    const std::uint8_t seven[] = {40, 45, 50, 55, 59, 64, 69};
    EXPECT_EQ(NearestFingering(t, seven, 7, aMinorish), none);
}

TEST(Fingering, AssignNoteToString)
{
    using namespace fingering_tests;
    const StringTuning t;
    Fingering f;
    EXPECT_TRUE(AssignNoteToString(t, 0, 40 + 23, f));
    EXPECT_FALSE(AssignNoteToString(t, 0, 45, f)); // string taken
    EXPECT_FALSE(AssignNoteToString(t, 1, 44, f)); // below the open string
    EXPECT_FALSE(AssignNoteToString(t, 1, 45 + 24, f));
    EXPECT_FALSE(AssignNoteToString(t, 6, 70, f));
    EXPECT_TRUE(AssignNoteToString(t, 1, 45, f));
    EXPECT_EQ(f, F(23, 0, X, X, X, X));
}

TEST(Fingering, EveryLowGripComesBackFromItsOwnNotes)
{
    using namespace fingering_tests;
    // Every grip of frets 0..5 on the six strings: its notes' fingerings include the grip, each
    // plays exactly those notes, and each passes the span filter.
    const StringTuning t;
    int grips = 0;
    std::vector<Fingering> found;
    for (int code = 0; code < 6 * 6 * 6 * 6 * 6 * 6; ++code)
    {
        Fingering grip;
        int rest = code;
        for (int s = 0; s < 6; ++s, rest /= 6)
            grip.frets[s] = static_cast<std::uint8_t>(rest % 6);
        std::uint8_t notes[6];
        for (int s = 0; s < 6; ++s)
            notes[s] = static_cast<std::uint8_t>(t.NoteAt(s, grip.frets[s]));
        std::sort(notes, notes + 6);

        found.clear();
        FindFingerings(t, notes, 6, found);
        bool back = false;
        for (const Fingering& f : found)
        {
            back = back || f == grip;
            std::uint8_t played[6];
            int low = 255;
            int high = 0;
            for (int s = 0; s < 6; ++s)
            {
                ASSERT_NE(f.frets[s], X) << Describe(f);
                played[s] = static_cast<std::uint8_t>(t.NoteAt(s, f.frets[s]));
                if (f.frets[s] > 0)
                {
                    low = std::min<int>(low, f.frets[s]);
                    high = std::max<int>(high, f.frets[s]);
                }
            }
            std::sort(played, played + 6);
            ASSERT_TRUE(std::equal(played, played + 6, notes)) << Describe(f) << " for " << Describe(grip);
            ASSERT_TRUE(high == 0 || high - low <= 4) << Describe(f);
        }
        ASSERT_TRUE(back) << Describe(grip);
        ++grips;
    }
    EXPECT_EQ(grips, 46656);
}
