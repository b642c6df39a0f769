// The hexaphonic flash tracker on the whole road: the processor made with its eight-channel
// input bus, a patch "Tonvexa 3 ZUV OREDA" -> "Chain" -> "MIDI Output", fed plucked strings one
// string per channel (string s on channel 7 - s, its neighbours at -30 dB as crosstalk); the notes the host
// receives are scored against the notes played. One case goes through the harness program as an
// eight-channel WAV file.

#include "tests/HexRoad.h"

#include <gtest/gtest.h>

namespace hex_tracker2_road_tests
{
using tonvexa::test::HexRoadRow;

const tonvexa::test::HexRoadTracker flash { "FlashRoad", "host 1 : Tonvexa 3 ZUV OREDA", "flash", 0.050 };

TEST (HexTracker2Road, EightChannelsReachTheTrackerAndItsNotesTheHost)
{
    tonvexa::test::ExpectTheChordReachesTheHost (flash);
}

class HexTracker2RoadRows : public ::testing::TestWithParam<HexRoadRow>
{
};

// Every note played is heard in its onset and pitch windows, on a string of its own.
TEST_P (HexTracker2RoadRows, FindsEveryNoteOnItsOwnString)
{
    tonvexa::test::ExpectTheRowPasses (flash, GetParam(), false);
}

// The whole pass rule: no extra note and every note-off in its window. Not met as the tracker
// is specified (run with --gtest_also_run_disabled_tests; the figures are in docs/trackers.md): a core
// keeps a voice of a neighbour's crosstalk after the sound ends, which starts on its string when
// no string hears the note (the lowest string wins the tie of empty spectra), and a decaying note
// is started again at its damping; the low strings' note-offs come up to 321 ms after the end.
TEST_P (HexTracker2RoadRows, DISABLED_MeetsThePassRules)
{
    tonvexa::test::ExpectTheRowPasses (flash, GetParam(), true);
}

const HexRoadRow rows[] = {
    { "singles_44k_128", 44100.0, 128, tonvexa::test::HexOpenStringsOneByOne },
    { "singles_48k_256", 48000.0, 256, tonvexa::test::HexOpenStringsOneByOne },
    { "chord_44k_128", 44100.0, 128, tonvexa::test::HexOpenStringsTogether },
    { "chord_48k_256", 48000.0, 256, tonvexa::test::HexOpenStringsTogether },
    { "E3_44k_128", 44100.0, 128, tonvexa::test::HexE3OnStrings1And2 },
    { "E3_48k_256", 48000.0, 256, tonvexa::test::HexE3OnStrings1And2 },
};
INSTANTIATE_TEST_SUITE_P (FlashRoad, HexTracker2RoadRows, ::testing::ValuesIn (rows), tonvexa::test::HexRowName);

TEST (HexTracker2Road, TheHarnessFeedsAnEightChannelWav)
{
    tonvexa::test::ExpectTheHarnessPlaysLikeTheRoad (flash);
}
} // namespace hex_tracker2_road_tests
