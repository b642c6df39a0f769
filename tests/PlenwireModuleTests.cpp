#include "framework/DedoridAudioBlock.h"
#include "framework/NetworkPackets.h"
#include "framework/SecretModuleAPI.h"
#include "framework/UdpSocket.h"
#include "recognition/PlenwireModule.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace plenwire_module_tests
{
using tonvexa::test::HostApiFixture;
using namespace NetworkPackets;

std::atomic<std::int64_t>& FakeNow()
{
    static std::atomic<std::int64_t> now { 5'000'000 };
    return now;
}
std::int64_t FakeClock() noexcept { return FakeNow().load(); }

// A voice of a sender's frame.
struct SentVoice
{
    int id, age, string;
    float pitch, pressure = 60.0f, brightness = 0.4f;
};

// The network tracker on a port the system picks, a sender socket on the loopback, and the
// engine's kind of block (all three buffers made).
struct PlenwireFixture
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 0 };
    std::unique_ptr<PlenwireModule> module;
    UdpSocket sender;
    DedoridAudioBlock block { 128 };
    DedoridFrame incoming;
    std::uint8_t bytes[kMaxDatagramBytes] {};

    explicit PlenwireFixture (int port = 0)
    {
        module = std::make_unique<PlenwireModule> (api, port);
        module->clock = &FakeClock;
        EXPECT_TRUE (sender.Open());
        EXPECT_TRUE (sender.Bind (0));
        block.MakeEightChannel();
        block.MakeStereo();
        block.MakeMono();
        incoming.Clear();
        incoming.blockMs = 128.0f / 44.1f;
    }

    // The note packet of the voices, sent at sendTime.
    int NotePacket (const std::vector<SentVoice>& voices, std::uint32_t sendTime)
    {
        DedoridFrame frame;
        frame.Clear();
        for (const auto& v : voices)
        {
            auto& voice = frame.voices[frame.voiceCount++];
            voice.Start (v.id, (int) std::floor (v.pitch + 0.5f), v.pitch, v.pressure, v.brightness, 0, v.string);
            voice.age = v.age;
        }
        return WriteNotePacket (frame, sendTime, bytes);
    }

    // An audio packet of `channels` channels, channel c a constant (c + 1) x level.
    int AudioPacket (int channels, float level, std::uint32_t number = 1)
    {
        DedoridAudioBlock source { 128 };
        if (channels == 1)
        {
            auto* m = source.MakeMono();
            std::fill_n (m->samples, 128, level);
        }
        else if (channels == 2)
        {
            auto* s = source.MakeStereo();
            std::fill_n (s->left, 128, level);
            std::fill_n (s->right, 128, 2.0f * level);
        }
        else
        {
            auto* e = source.MakeEightChannel();
            for (int c = 0; c < 8; ++c)
                std::fill_n (EightChannelSamples (*e, c), 128, (c + 1) * level);
        }
        return WriteAudioPacket (number, source, bytes);
    }

    void Send (int length) { ASSERT_TRUE (sender.SendTo (UdpAddress::Pack (0x7f000001u, module->LocalPort()), bytes, length)); }

    // One block after the sent datagrams reached the socket.
    const DedoridFrame& Block()
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        return *module->ProcessAudio (&block, &incoming);
    }

    void Dispatch (int length) { module->Dispatch (bytes, length, (std::uint32_t) FakeNow().load()); }
};

TEST (PlenwireModule, ConstructionDefaults)
{
    PlenwireFixture f;
    EXPECT_EQ (f.host.api->GetInstrumentKind(), 100);
    EXPECT_EQ (f.module->pluginKind, 6);
    EXPECT_TRUE (f.module->IsConnected());
    EXPECT_GT (f.module->LocalPort(), 0);
    EXPECT_FLOAT_EQ (f.module->GetParameterValue (1, false), 1.0f);
    EXPECT_FLOAT_EQ (f.module->GetParameterValue (2, false), 0.5f); // 0 dB
    EXPECT_EQ (PlenwireModule::DelayText (12), "+ 12 ms");
    // Nothing received: an empty frame and a silent block in its own format.
    f.block.format = DedoridAudioBlock::Mono;
    std::fill_n (f.block.mono->samples, 128, 0.5f);
    const auto& out = f.Block();
    EXPECT_EQ (&out, &f.module->receivedFrame);
    EXPECT_EQ (out.voiceCount, 0);
    EXPECT_EQ (f.block.mono->samples[5], 0.0f);
}

TEST (PlenwireModule, NotePacketsOverLoopback)
{
    PlenwireFixture f;
    // Onsets create voices; a later packet updates them.
    f.Send (f.NotePacket ({ { 2001, 1, 0, 40.2f }, { 2002, 1, 5, 64.0f } }, 4'999'990));
    const auto& out = f.Block();
    ASSERT_EQ (out.voiceCount, 2);
    EXPECT_EQ (out.voices[0].nid, 2001);
    EXPECT_EQ (out.voices[0].string, 0);
    EXPECT_EQ (out.voices[0].note, 40);
    EXPECT_NEAR (out.voices[0].pitch.Current(), 40.2f, 1e-5f);
    EXPECT_EQ (out.voices[1].string, 5);
    EXPECT_EQ (f.module->networkDelayMs.load(), 10);
    // A burst: several packets in one block, the newest note set wins.
    f.Send (f.NotePacket ({ { 2001, 2, 0, 40.5f }, { 2002, 2, 5, 64.0f } }, 4'999'995));
    f.Send (f.NotePacket ({ { 2001, 3, 0, 40.7f } }, 4'999'996));
    const auto& after = f.Block();
    ASSERT_EQ (after.voiceCount, 1);
    EXPECT_NEAR (after.voices[0].pitch.Current(), 40.7f, 1e-5f);
    // A voice received with age above 1 whose id is not in the frame is not added.
    f.Send (f.NotePacket ({ { 2001, 4, 0, 40.7f }, { 2003, 7, 2, 50.0f } }, 4'999'997));
    EXPECT_EQ (f.Block().voiceCount, 1);
    // n = 0 removes every voice.
    f.Send (f.NotePacket ({}, 4'999'998));
    EXPECT_EQ (f.Block().voiceCount, 0);
}

TEST (PlenwireModule, StaleNotesEndAfterTwentyBlocksWithoutANotePacket)
{
    PlenwireFixture f;
    f.Send (f.NotePacket ({ { 3001, 1, -1, 52.0f } }, 5'000'000));
    ASSERT_EQ (f.Block().voiceCount, 1); // block k
    for (int b = 1; b < 20; ++b)
    {
        f.Send (f.AudioPacket (1, 0.1f)); // audio keeps arriving
        ASSERT_EQ (f.module->ProcessAudio (&f.block, &f.incoming)->voiceCount, 1) << b;
    }
    EXPECT_EQ (f.module->ProcessAudio (&f.block, &f.incoming)->voiceCount, 0); // block k + 20
}

TEST (PlenwireModule, MalformedNotePacketsKeepOnlyWhatTheyHold)
{
    PlenwireFixture f;
    // The count byte claims 16 voices, the datagram holds 2.
    int length = f.NotePacket ({ { 10, 1, 0, 45.0f }, { 11, 1, 1, 50.0f } }, 5'000'000);
    f.bytes[3] = 16;
    f.Dispatch (length);
    EXPECT_EQ (f.module->receivedFrame.voiceCount, 2);
    // Out-of-range and non-finite records are dropped, the others kept.
    struct Bad
    {
        const char* name;
        int offset;
        float value;
    } cases[] = {
        { "pitch NaN", 12, std::numeric_limits<float>::quiet_NaN() },
        { "pressure infinite", 16, std::numeric_limits<float>::infinity() },
        { "pitch out of range", 12, 300.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlenwireFixture g;
        length = g.NotePacket ({ { 20, 1, 0, 45.0f }, { 21, 1, 1, 50.0f } }, 5'000'000);
        std::memcpy (g.bytes + kHeaderBytes + kVoiceRecordBytes + c.offset, &c.value, 4);
        g.Dispatch (length);
        ASSERT_EQ (g.module->receivedFrame.voiceCount, 1);
        EXPECT_EQ (g.module->receivedFrame.voices[0].nid, 20);
    }
    PlenwireFixture h;
    length = h.NotePacket ({ { 30, 1, 0, 45.0f }, { 31, 1, 1, 50.0f } }, 5'000'000);
    const std::int32_t badString = 6;
    std::memcpy (h.bytes + kHeaderBytes + kVoiceRecordBytes + 8, &badString, 4);
    h.Dispatch (length);
    ASSERT_EQ (h.module->receivedFrame.voiceCount, 1);
    // The shown delay stays within 0..10 s when the clocks disagree.
    h.Dispatch (h.NotePacket ({}, 5'000'100)); // sent "after" now
    EXPECT_EQ (h.module->networkDelayMs.load(), 0);
    h.Dispatch (h.NotePacket ({}, 1'000'000)); // 4000 s late
    EXPECT_EQ (h.module->networkDelayMs.load(), PlenwireModule::kMaxDelayMs);
}

TEST (PlenwireModule, AudioPacketsByLengthAndChannelCount)
{
    PlenwireFixture f;
    // A 264-byte datagram whose first byte is not 1 is still one channel.
    int length = f.AudioPacket (1, 0.25f);
    ASSERT_EQ (length, 264);
    f.bytes[0] = 9;
    f.Send (length);
    f.Block();
    EXPECT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_NEAR (f.block.mono->samples[0], 0.25f, 1e-4f);
    // An underflow gives silence; the next block fades in: -80 dB at its start, about 0 dB at
    // its end; the one after plays plainly.
    f.Block();
    EXPECT_EQ (f.block.mono->samples[64], 0.0f);
    f.Send (f.AudioPacket (1, 0.25f));
    f.Block();
    EXPECT_NEAR (f.block.mono->samples[0], 0.25f * 1e-4f, 1e-6f);
    EXPECT_NEAR (f.block.mono->samples[127], 0.25f, 0.25f * 0.1f);
    f.Send (f.AudioPacket (1, 0.25f));
    f.Block();
    EXPECT_NEAR (f.block.mono->samples[0], 0.25f, 1e-4f);
    // Stereo, then six channels: the last kind received feeds the output.
    f.Send (f.AudioPacket (2, 0.1f));
    f.Block();
    ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    EXPECT_NEAR (f.block.stereo->left[64], 0.1f, 1e-4f);
    EXPECT_NEAR (f.block.stereo->right[64], 0.2f, 1e-4f);
    f.Send (f.AudioPacket (6, 0.05f));
    f.Block();
    ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::EightChannel);
    for (int c = 0; c < 8; ++c)
        EXPECT_NEAR (EightChannelSamples (*f.block.eightChannel, c)[64], c < 6 ? (c + 1) * 0.05f : 0.0f, 1e-4f) << c;
    // Nothing queued: silence in that format, and the output level follows.
    f.Block();
    EXPECT_EQ (EightChannelSamples (*f.block.eightChannel, 0)[64], 0.0f);
    EXPECT_EQ (f.module->display.inputLevel.load(), 0.0f);
}

TEST (PlenwireModule, OutputQueueKeepsAtMostTwoBlocks)
{
    struct Case
    {
        int queued;
        int played; // the number (1-based) of the block played
        int left;
    } cases[] = { { 1, 1, 0 }, { 3, 1, 2 }, { 5, 3, 2 }, { 10, 8, 2 } }; // 10: the queue kept the newest 7
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.queued);
        PlenwireFixture f;
        for (int k = 1; k <= c.queued; ++k)
            f.Dispatch (f.AudioPacket (1, 0.01f * k));
        f.module->fadeInPending = false;
        f.module->ProcessAudio (&f.block, &f.incoming);
        EXPECT_NEAR (f.block.mono->samples[10], 0.01f * c.played, 1e-4f);
        EXPECT_EQ (f.module->monoQueue->count, c.left);
    }
}

TEST (PlenwireModule, StopEndsReceptionForGood)
{
    PlenwireFixture f;
    const int port = f.module->LocalPort();
    f.module->Stop();
    EXPECT_FALSE (f.module->IsConnected());
    f.sender.SendTo (UdpAddress::Pack (0x7f000001u, port), f.bytes, f.NotePacket ({ { 1, 1, 0, 50.0f } }, 1));
    EXPECT_EQ (f.module->ProcessAudio (&f.block, &f.incoming), &f.incoming);
}

TEST (PlenwireModule, BlocksAllocateNothing)
{
    PlenwireFixture f;
    // The datagrams are made beforehand: only the module's blocks are counted.
    std::vector<std::vector<std::uint8_t>> notes, audio;
    for (int b = 0; b < 320; ++b)
    {
        int n = f.NotePacket ({ { 7000 + b / 10, (b % 10) + 1, 1, 50.0f + (b % 7) * 0.1f }, { 8000, b == 0 ? 1 : 2, 2, 55.0f } },
                              4'999'990);
        notes.emplace_back (f.bytes, f.bytes + n);
        n = f.AudioPacket (b % 3 == 0 ? 6 : b % 3 == 1 ? 2 : 1, 0.1f, (std::uint32_t) b);
        audio.emplace_back (f.bytes, f.bytes + n);
    }
    const auto to = UdpAddress::Pack (0x7f000001u, f.module->LocalPort());
    auto run = [&] (int b) {
        f.sender.SendTo (to, notes[(size_t) b].data(), (int) notes[(size_t) b].size());
        f.sender.SendTo (to, audio[(size_t) b].data(), (int) audio[(size_t) b].size());
        f.module->ProcessAudio (&f.block, &f.incoming);
    };
    for (int b = 0; b < 20; ++b)
        run (b);
    tonvexa::test::AllocationCounter counter;
    for (int b = 20; b < 320; ++b)
        run (b);
    EXPECT_EQ (counter.count(), 0u);
}

// On the real port 2118, alone (CTest runs it under the network ports' lock).
TEST (PlenwireRealPort, DISABLED_TakenPortShowsNotConnectedAndAPressRetries)
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 0 };
    auto first = std::make_unique<PlenwireModule> (api);
    // Another test of the run may hold the port for a moment (a module made from the catalogue).
    tonvexa::test::WaitUntil ([&] {
        if (first->IsConnected())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        first->Bind();
        return false;
    });
    ASSERT_TRUE (first->IsConnected());
    EXPECT_EQ (first->LocalPort(), kReceiverPort);
    PlenwireModule second (api);
    EXPECT_FALSE (second.IsConnected());
    first->Stop();
    first.reset();
    EXPECT_TRUE (second.Bind());
    EXPECT_EQ (second.LocalPort(), kReceiverPort);
}
} // namespace plenwire_module_tests
