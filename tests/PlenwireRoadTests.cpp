// The network tracker on the whole road: the processor with a patch "Tonvexa Network" ->
// "Chain" -> "MIDI Output", paced in real time, and a loopback sender writing the network
// sender's note and mono audio packets to port 2118 after every host block. Every note is
// heard within 3 host blocks of its first packet, in tune within 5 cents, and the received
// audio reaches the output within 1 dB once the first blocks passed. On the real port, so it
// runs alone (CTest "network_tracker_real_port").

#include "framework/DedoridAudioBlock.h"
#include "framework/NetworkPackets.h"
#include "framework/UdpSocket.h"
#include "tests/RoadPatch.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace plenwire_road_tests
{
using tonvexa::road::ReferenceNote;

TEST (PlenwireRealPort, DISABLED_NotesAndAudioThroughTheChainToTheMidiOutput)
{
    constexpr double rate = 44100.0;
    constexpr int block = 128;
    struct Sent
    {
        int id;
        float pitch;
        double onset, length;
    };
    const std::vector<Sent> notes = { { 9001, 40.0f, 0.3, 0.4 }, { 9002, 47.3f, 0.9, 0.4 }, { 9003, 52.0f, 1.2, 0.5 },
                                      { 9004, 64.85f, 1.5, 0.3 }, { 9005, 57.5f, 2.0, 0.4 } };
    const double total = 2.8;

    UdpSocket sender;
    ASSERT_TRUE (sender.Open());
    ASSERT_TRUE (sender.Bind (0));
    const auto to = UdpAddress::Pack (0x7f000001u, NetworkPackets::kReceiverPort);
    std::vector<ReferenceNote> truth;
    std::vector<bool> started (notes.size(), false);
    DedoridFrame frame;
    DedoridAudioBlock audio { 128 };
    auto* mono = audio.MakeMono();
    double phase = 0.0;
    std::uint8_t bytes[NetworkPackets::kMaxDatagramBytes];

    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = block;
    options.drain = false; // real time
    options.keepOutput = true;
    options.afterBlock = [&] (const tonvexa::road::RoadBlockView& view) {
        const double now = (double) view.endSample / rate;
        frame.Clear();
        for (size_t k = 0; k < notes.size(); ++k)
        {
            const auto& n = notes[k];
            if (now < n.onset || now >= n.onset + n.length)
                continue;
            auto& v = frame.voices[frame.voiceCount++];
            v.Start (n.id, (int) std::floor (n.pitch + 0.5f), n.pitch, 70.0f, 0.5f, 0, -1);
            v.age = started[k] ? 2 : 1;
            if (! started[k])
                truth.push_back ({ now, now + n.length, n.pitch });
            started[k] = true;
        }
        sender.SendTo (to, bytes, NetworkPackets::WriteNotePacket (frame, (std::uint32_t) juce::Time::currentTimeMillis(), bytes));
        for (int i = 0; i < 128; ++i)
        {
            mono->samples[i] = (float) (0.3 * std::sin (phase));
            phase += 2.0 * M_PI * 220.0 / rate;
        }
        sender.SendTo (to, bytes, NetworkPackets::WriteAudioPacket ((std::uint32_t) view.index, audio, bytes));
    };
    const auto patch = tonvexa::test::dataFolder().getChildFile ("NetworkRoad.patch");
    // A "MIDI Output" counts as a chain member that makes the chain's audio, so its chain
    // starts silent: a second chain, of no member, carries the tracker's audio to the output.
    auto text = tonvexa::test::DirectOutputPatch ("NetworkRoad", "host 1 : Tonvexa Network");
    text.insert (text.rfind ('}'), "   host 6 : Chain\n   {\n   }\n");
    patch.replaceWithText (text);
    options.patch = patch.getFullPathName().toStdString();
    const auto run = tonvexa::road::RunRoad (std::vector<float> ((size_t) (total * rate), 0.0f), options);
    ASSERT_EQ (tonvexa::test::RoadFailure (run), "");

    tonvexa::road::ScoreWindows windows;
    windows.onsetEarly = 0.0;
    windows.onsetLate = 3.0 * block / rate;
    windows.pitchCents = 5.0;
    const auto score = tonvexa::road::ScoreNotes (truth, run.notes, windows);
    const auto report = tonvexa::test::ScoreReport (truth, run.notes, score, "last packet");
    std::printf ("[ measured ] network road:\n%s", report.c_str());
    EXPECT_EQ (score.matched, (int) notes.size()) << report;
    EXPECT_TRUE (score.extraPlayed.empty()) << report;

    // The received sine at the output, from 0.2 s on: RMS 0.3 / sqrt 2 within 1 dB.
    ASSERT_GT (run.outputChannels, 0);
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = (size_t) (0.2 * rate); i < run.output.size() / (size_t) run.outputChannels; ++i)
    {
        const double s = run.output[i * (size_t) run.outputChannels];
        sum += s * s;
        ++count;
    }
    const double db = 20.0 * std::log10 (std::sqrt (sum / (double) count) / (0.3 / std::sqrt (2.0)));
    std::printf ("[ measured ] network road: output level %+.2f dB against the sent audio\n", db);
    EXPECT_LE (std::fabs (db), 1.0);
}
} // namespace plenwire_road_tests
