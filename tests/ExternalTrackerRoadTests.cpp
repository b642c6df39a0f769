// The external tracker on the whole road: the processor with a patch "External Tracker" ->
// "Chain" -> "MIDI Output", the tracker set (through its preferences file) to the host's MIDI
// stream, "MIDI control from DAW"; the host sends timed MIDI and the notes it receives back are
// scored against the notes sent: every note, no extra, onset within one host block before
// (the output's MIDI sits at the start of its host block) and 12 ms after the message at host
// block 128, pitch (key + bend) within 5 cents of the sent pitch.

#include "patch/AppDataFolder.h"
#include "tests/PluckedString.h"
#include "tests/RoadPatch.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace external_tracker_road_tests
{
using tonvexa::road::ReferenceNote;
using tonvexa::road::TimedMidi;

// One note sent: its channel (1..16), key, bend in semitones (sent before the note-on), onset
// and length in seconds.
struct SentNote
{
    int channel, key;
    double bend, onset, length;
};

// The note-on, the bend before it and the note-off of each note (bend range 48 of the tracker's
// note channels), and the truth: key + the bend as the 14-bit value carries it.
void Messages (const std::vector<SentNote>& notes, std::vector<TimedMidi>& midi, std::vector<ReferenceNote>& truth)
{
    for (const auto& n : notes)
    {
        const int value = (int) std::lround (8192.0 * (1.0 + n.bend / 48.0));
        const auto status = [&] (int kind) { return (std::uint8_t) (kind | (n.channel - 1)); };
        midi.push_back ({ n.onset, { status (0xE0), (std::uint8_t) (value & 0x7f), (std::uint8_t) (value >> 7) } });
        midi.push_back ({ n.onset, { status (0x90), (std::uint8_t) n.key, 100 } });
        midi.push_back ({ n.onset + n.length, { status (0x80), (std::uint8_t) n.key, 0 } });
        truth.push_back ({ n.onset, n.onset + n.length, n.key + 48.0 * (value / 8192.0 - 1.0) });
    }
}

std::string Preferences (bool stringed, bool audio)
{
    return std::string ("external tracker : External Tracker\n{\ndevice : MIDI Device\n{\nname : \"MIDI control from DAW\"\n}\n")
           + "format : 1\nstringed : " + (stringed ? "1" : "0") + "\naudio : " + (audio ? "1" : "0")
           + "\nbend range : 48\n}\n";
}

struct Row
{
    const char* name;
    bool stringed, audio;
    std::vector<SentNote> notes;
};

TEST (ExternalTrackerRoad, HostMidiThroughTheChainToTheMidiOutput)
{
    // A multi-channel stream, one note at a time with its own bend; a stringed stream on
    // channels 7..2 (low E to high E) strummed as a chord; the stringed stream again with the
    // controller's audio (plucked strings under its notes) analysed.
    std::vector<SentNote> multi, strum;
    for (int k = 0; k < 8; ++k)
        multi.push_back ({ 2 + k % 6, 40 + 3 * k, (k % 3 - 1) * 0.37, 0.2 + 0.3 * k, 0.22 });
    const int keys[6] = { 40, 45, 50, 55, 59, 64 };
    for (int round = 0; round < 2; ++round)
        for (int s = 0; s < 6; ++s)
            strum.push_back ({ 7 - s, keys[s] + 2 * round, round * 0.2, 0.3 + 1.2 * round + 0.015 * s, 0.9 });
    const Row rows[] = {
        { "multi-channel with bends", false, false, multi },
        { "stringed on channels 7..2", true, false, strum },
        { "stringed with its audio feed", true, true, strum },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_EQ (writeAppDataTextFile ("Preferences/externaltracker.txt", Preferences (row.stringed, row.audio), true), "");
        std::vector<TimedMidi> midi;
        std::vector<ReferenceNote> truth;
        Messages (row.notes, midi, truth);
        double end = 0.0;
        std::vector<tonvexa::test::PluckedNote> plucks;
        for (const auto& n : row.notes)
        {
            end = std::max (end, n.onset + n.length + 0.4);
            plucks.push_back ({ n.onset, n.key + n.bend, n.length, 0.4f });
        }
        std::vector<float> audio = row.audio ? tonvexa::test::RenderPluckedStrings (plucks, 44100.0, end)
                                             : std::vector<float> ((size_t) (end * 44100.0), 0.0f);

        const auto patch = tonvexa::test::dataFolder().getChildFile ("ExternalRoad.patch");
        patch.replaceWithText (tonvexa::test::DirectOutputPatch ("ExternalRoad", "host 1 : External Tracker"));
        tonvexa::road::RoadOptions options;
        options.rate = 44100.0;
        options.block = 128;
        options.patch = patch.getFullPathName().toStdString();
        options.drain = true;
        options.hostMidi = midi;
        const auto run = tonvexa::road::RunRoad (audio, options);
        ASSERT_EQ (tonvexa::test::RoadFailure (run), "");

        tonvexa::road::ScoreWindows windows;
        // The processor places its MIDI output at the start of the host block: a note whose
        // message arrived mid-block and is tracked within that block is heard up to one host
        // block before the message (measured -2.6 ms for a note sent 2.6 ms into its block).
        windows.onsetEarly = 128.0 / 44100.0;
        windows.onsetLate = 0.012;
        windows.pitchCents = 5.0;
        const auto score = tonvexa::road::ScoreNotes (truth, run.notes, windows);
        const auto report = tonvexa::test::ScoreReport (truth, run.notes, score, "note-off");
        std::printf ("[ measured ] %s:\n%s", row.name, report.c_str());
        EXPECT_EQ (score.matched, (int) truth.size()) << report;
        EXPECT_TRUE (score.extraPlayed.empty()) << report;
    }
    appDataFile ("Preferences/externaltracker.txt").deleteFile();
}
} // namespace external_tracker_road_tests
