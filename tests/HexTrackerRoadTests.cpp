// The hexaphonic tracker on the whole road: the processor made with its eight-channel input bus,
// a patch "Tonvexa 3 HEX" -> "Chain" -> "MIDI Output", fed plucked strings one string per
// channel (string s on channel 7 - s, its neighbours at -30 dB as crosstalk); the notes the host
// receives are scored against the notes played. One case goes through the harness program as an
// eight-channel WAV file.

#include "tests/HexRoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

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

// A real string: one pluck of E4 at the 24th fret of a low E string, recorded (mono, 44.1 kHz,
// 13.3 s; tests/data/real-string-lowE-fret24.flac, its licence beside it), on the low E string's
// channel (7 in the default channel map). Nearly a sine over the pickup's hum, it gave 83 notes,
// the played note and its twelfth below (45) by turns; it is one note, whatever the host block.
TEST (HexTrackerRoad, ARealStringAtThe24thFretIsOneNote)
{
    const auto file = juce::File (tonvexa::test::sourceDir()).getChildFile ("tests/data/real-string-lowE-fret24.flac");
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr) << file.getFullPathName();
    ASSERT_EQ (reader->sampleRate, 44100.0);
    const int length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> recording (1, length);
    ASSERT_TRUE (reader->read (&recording, 0, length, 0, true, false));
    std::vector<std::vector<float>> channels (8, std::vector<float> ((size_t) length, 0.0f));
    std::copy_n (recording.getReadPointer (0), length, channels[7].data());
    const double pluck = 0.2837; // the attack: the first sample above -20 dBFS

    for (const int block : { 128, 512 })
    {
        const auto run = tonvexa::test::RunRoadPatch (channels, 44100.0, block, hex.PatchText(), "HexRoadReal.patch");
        ASSERT_EQ (tonvexa::test::RoadFailure (run), "");
        std::string heard;
        for (const auto& n : run.notes)
            heard += "  " + std::to_string (n.pitch) + " from " + std::to_string (n.on) + " to " + std::to_string (n.off) + "\n";
        ASSERT_EQ (run.notes.size(), 1u) << "host block " << block << ":\n" << heard;
        EXPECT_NEAR (run.notes[0].pitch, 64.0, 0.5) << heard;
        EXPECT_NEAR (run.notes[0].on, pluck, 0.030) << heard;
    }
}

TEST (HexTrackerRoad, TheHarnessFeedsAnEightChannelWav)
{
    tonvexa::test::ExpectTheHarnessPlaysLikeTheRoad (hex);
}
} // namespace hex_tracker_road_tests
