/*
 * Runs AssignNotesToStrings over a table of ascending note lists and compares the placement on six
 * strings, the returned cost and the cost kept in the work object. The expected costs add up one
 * square per placed note: the distance above the open string, or the distance below it plus 6. So
 * 48 over open 45 costs 9, and 30 under open 40 costs 16 squared, 256.
 */
#include "recognition/StringAssignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

struct PlacementCase
{
    const char* name;
    std::vector<int> notes;      // ascending
    std::vector<int> strings;    // per string 0..5: the note placed there, -1 for none
    float cost;
};

class StringPlacementTest : public testing::TestWithParam<PlacementCase>
{
};

TEST_P(StringPlacementTest, BestPlacementAndCost)
{
    const PlacementCase& c = GetParam();
    StringAssignment work;
    // No case expects a 7, so an entry that the call leaves unwritten shows up as a mismatch.
    int result[6] = {7, 7, 7, 7, 7, 7};
    const float cost = AssignNotesToStrings(work, c.notes.data(), static_cast<int>(c.notes.size()), result);
    // Exact comparison works because the expected costs are small whole numbers, which a float
    // holds exactly.
    EXPECT_EQ(cost, c.cost);
    EXPECT_EQ(work.bestCost, c.cost);
    EXPECT_EQ(std::vector<int>(result, result + 6), c.strings);
}

// With seven notes the highest is left over and the cost stays that of the six placed. A note of
// -1 takes its string at no cost.
INSTANTIATE_TEST_SUITE_P(
    StringAssignment, StringPlacementTest,
    testing::Values(
        PlacementCase{"none", {}, {-1, -1, -1, -1, -1, -1}, 0.0f},
        PlacementCase{"open_low_e", {40}, {40, -1, -1, -1, -1, -1}, 0.0f},
        PlacementCase{"c3_on_a_string", {48}, {-1, 48, -1, -1, -1, -1}, 9.0f},
        PlacementCase{"high_on_top_string", {70}, {-1, -1, -1, -1, -1, 70}, 36.0f},
        PlacementCase{"very_high", {90}, {-1, -1, -1, -1, -1, 90}, 676.0f},
        PlacementCase{"below_all_strings", {30}, {30, -1, -1, -1, -1, -1}, 256.0f},
        PlacementCase{"two_open", {40, 45}, {40, 45, -1, -1, -1, -1}, 0.0f},
        PlacementCase{"top_pair", {64, 65}, {-1, -1, -1, -1, 64, 65}, 26.0f},
        PlacementCase{"four_notes", {52, 59, 64, 67}, {-1, -1, 52, 59, 64, 67}, 54.0f},
        // (2,3,4) and (1,2,3) both cost 65; the earlier trial (2,3,4) stays.
        PlacementCase{"tie_keeps_earlier", {50, 56, 57}, {-1, -1, 50, 56, 57, -1}, 65.0f},
        PlacementCase{"c_major_triad", {48, 52, 55}, {-1, 48, 52, 55, -1, -1}, 13.0f},
        PlacementCase{"five_notes", {40, 45, 50, 55, 59}, {40, 45, 50, 55, 59, -1}, 0.0f},
        PlacementCase{"six_notes", {43, 47, 50, 55, 59, 67}, {43, 47, 50, 55, 59, 67}, 22.0f},
        PlacementCase{"seven_notes", {43, 47, 50, 55, 59, 67, 70}, {43, 47, 50, 55, 59, 67}, 22.0f},
        PlacementCase{"minus_one_is_free", {-1, 45}, {-1, 45, -1, -1, -1, -1}, 0.0f}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });
