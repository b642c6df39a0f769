// The hexaphonic tracker on the whole road: the processor made with its eight-channel input bus,
// a patch "Tonvexa 3 HEX" -> "Chain" -> "MIDI Output", fed plucked strings one string per
// channel (string s on channel 7 - s, its neighbours at -30 dB as crosstalk); the notes the host
// receives are scored against the notes played. One case goes through the harness program as an
// eight-channel WAV file.

#include "tests/HexRoad.h"

#include <gtest/gtest.h>

namespace hex_tracker_road_tests
{
using tonvexa::test::HexRoadRow;

const tonvexa::test::HexRoadTracker hex { "HexRoad", "host 1 : Tonvexa 3 HEX", "hex", 0.060 };

TEST (HexTrackerRoad, EightChannelsReachTheTrackerAndItsNotesTheHost)
{
    tonvexa::test::ExpectTheChordReachesTheHost (hex);
}

class HexTrackerRoadRows : public ::testing::TestWithParam<HexRoadRow>
{
};

TEST_P (HexTrackerRoadRows, MeetsThePassRules)
{
    tonvexa::test::ExpectTheRowPasses (hex, GetParam(), true);
}

const HexRoadRow passingRows[] = {
    { "singles_44k_128", 44100.0, 128, tonvexa::test::HexOpenStringsOneByOne },
    { "singles_48k_256", 48000.0, 256, tonvexa::test::HexOpenStringsOneByOne },
    { "chord_44k_128", 44100.0, 128, tonvexa::test::HexOpenStringsTogether },
    { "chord_48k_256", 48000.0, 256, tonvexa::test::HexOpenStringsTogether },
    { "E3_44k_128", 44100.0, 128, tonvexa::test::HexE3OnStrings1And2 },
    { "E3_48k_256", 48000.0, 256, tonvexa::test::HexE3OnStrings1And2 },
};
INSTANTIATE_TEST_SUITE_P (Strings, HexTrackerRoadRows, ::testing::ValuesIn (passingRows), tonvexa::test::HexRowName);

TEST (HexTrackerRoad, TheHarnessFeedsAnEightChannelWav)
{
    tonvexa::test::ExpectTheHarnessPlaysLikeTheRoad (hex);
}
} // namespace hex_tracker_road_tests
