// The network sender ("Plenwire"): the bytes of its two datagrams, read back in the test from
// the wire layout (not through the module's encoder); the sends seen by a loopback receiver;
// the destination selector and the typed LAN address; the panel's draw lists; and a block
// that neither allocates nor waits, also with the socket's send buffer full.

#include "framework/DedoridAudioBlock.h"
#include "framework/IncomingNotes.h"
#include "framework/NetworkPackets.h"
#include "framework/PowerSaving.h"
#include "framework/SecretModuleAPI.h"
#include "framework/UdpSocket.h"
#include "modules/midi/NetworkModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace network_module_tests
{
using Bytes = std::vector<std::uint8_t>;

std::uint32_t U32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}
std::int32_t I32 (const std::uint8_t* p) { return (std::int32_t) U32 (p); }
float F32 (const std::uint8_t* p)
{
    const std::uint32_t bits = U32 (p);
    float f;
    std::memcpy (&f, &bits, 4);
    return f;
}
std::int16_t I16 (const std::uint8_t* p) { return (std::int16_t) (p[0] | (p[1] << 8)); }

// A frame of `count` voices (up to the frame's 16, as a tracker fills it) with distinct values
// (pressure of voice 0 below 1, of voice 1 far above it).
DedoridFrame VoicesFrame (int count)
{
    DedoridFrame frame;
    frame.Clear();
    frame.voiceCount = count;
    for (int v = 0; v < count; ++v)
    {
        auto& voice = frame.voices[v];
        voice.Start (100 + v, 40 + v, 40.0f + v, 50.0f, 0.5f, 0, v % 6);
        voice.PushValues (40.25f + v, 40.25f + v, v == 0 ? 0.2f : (v == 1 ? 500.0f : 10.0f + v), 0.3f + 0.01f * v);
        for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
        {
            voice.harmonics[h].frequency = 82.5 * (h + 1) + v;
            voice.harmonics[h].amplitude = 1.0f / (float) (h + 1);
        }
    }
    return frame;
}

// A block of the format with channel k holding k * 0.01 + i * 0.001 at sample i.
std::unique_ptr<DedoridAudioBlock> RampBlock (std::uint32_t format)
{
    auto block = std::make_unique<DedoridAudioBlock> (128);
    auto ramp = [] (float* samples, int k) {
        for (int i = 0; i < 256; ++i)
            samples[i] = 0.01f * (float) k + 0.001f * (float) (i % 128);
    };
    if (format == DedoridAudioBlock::Mono)
        ramp (block->MakeMono()->samples, 0);
    else if (format == DedoridAudioBlock::Stereo)
    {
        auto* stereo = block->MakeStereo();
        ramp (stereo->left, 0);
        ramp (stereo->right, 1);
    }
    else if (format == DedoridAudioBlock::EightChannel)
    {
        auto* eight = block->MakeEightChannel();
        for (int k = 0; k < 8; ++k)
            ramp (EightChannelSamples (*eight, k), k);
    }
    else if (format == DedoridAudioBlock::Deep)
    {
        block->MakeMono();
        static int context = 0;
        block->GetDeepBuffer (&context);
    }
    return block;
}

TEST (NetworkPackets, SamplesAreScaledLimitedAndTruncatedTowardZero)
{
    struct Case
    {
        float sample;
        std::int16_t sent;
    };
    const Case cases[] = {
        { 0.5f, 16000 },     { -1.5f, -32000 },     { 1e9f, 32000 },  { -1e9f, -32000 },
        { -0.00001f, 0 },    { 0.00001f, 0 },       { 0.99999f, 31999 }, { -0.99999f, -31999 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { std::numeric_limits<float>::infinity(), 32000 },
        { -std::numeric_limits<float>::infinity(), -32000 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (NetworkPackets::ToNetworkSample (c.sample), c.sent) << c.sample;
}

TEST (NetworkPackets, NotePacketCarriesEveryVoiceAsTheWireLayoutSays)
{
    for (const int count : { 0, 1, 2, 16 })
    {
        const DedoridFrame frame = VoicesFrame (count);
        Bytes packet (NetworkPackets::kMaxNotePacketBytes);
        const int length = NetworkPackets::WriteNotePacket (frame, 0x12345678u, packet.data());
        ASSERT_EQ (length, 8 + 112 * count);
        EXPECT_EQ (packet[0], 0x08);
        EXPECT_EQ (packet[1], 0x2A);
        EXPECT_EQ (packet[2], 0x2A);
        EXPECT_EQ (packet[3], count);
        EXPECT_EQ (U32 (&packet[4]), 0x12345678u);
        for (int v = 0; v < count; ++v)
        {
            const std::uint8_t* r = &packet[(size_t) (8 + 112 * v)];
            const auto& voice = frame.voices[v];
            EXPECT_EQ (I32 (r), voice.nid);
            EXPECT_EQ (I32 (r + 4), voice.age);
            EXPECT_EQ (I32 (r + 8), voice.string);
            EXPECT_EQ (F32 (r + 12), voice.pitch.Current());
            EXPECT_EQ (F32 (r + 16), std::max (voice.pressure.Current(), 1.0f));
            EXPECT_EQ (F32 (r + 20), voice.brightness.Current());
            for (int h = 0; h < 11; ++h)
            {
                EXPECT_EQ (F32 (r + 24 + 8 * h), (float) voice.harmonics[h].frequency);
                EXPECT_EQ (F32 (r + 28 + 8 * h), voice.harmonics[h].amplitude);
            }
        }
        if (count >= 2)
        {
            EXPECT_EQ (F32 (&packet[8 + 16]), 1.0f) << "pressure 0.2 goes out as 1";
            EXPECT_EQ (F32 (&packet[8 + 112 + 16]), 500.0f) << "pressure 500 stays";
        }
    }
}

TEST (NetworkPackets, AudioPacketsByFormat)
{
    struct Case
    {
        std::uint32_t format;
        int channels; // 0: no packet
    };
    const Case cases[] = {
        { DedoridAudioBlock::Mono, 1 },         { DedoridAudioBlock::Stereo, 2 },
        { DedoridAudioBlock::EightChannel, 6 }, { DedoridAudioBlock::Deep, 0 },
        { DedoridAudioBlock::None, 0 },
    };
    for (const auto& c : cases)
    {
        const auto block = RampBlock (c.format);
        Bytes packet (NetworkPackets::kMaxAudioPacketBytes, 0xEE);
        const int length = NetworkPackets::WriteAudioPacket (77u, *block, packet.data());
        if (c.channels == 0)
        {
            EXPECT_EQ (length, 0) << c.format;
            EXPECT_EQ (packet[0], 0xEE) << "nothing written";
            continue;
        }
        ASSERT_EQ (length, 8 + 256 * c.channels) << c.format;
        EXPECT_TRUE (NetworkPackets::IsAudioPacketLength (length));
        EXPECT_EQ (packet[0], c.channels);
        EXPECT_EQ (packet[1], 0x2A);
        EXPECT_EQ (packet[2], 0x2A);
        EXPECT_EQ (packet[3], 0x2A);
        EXPECT_EQ (U32 (&packet[4]), 77u);
        // Channel k in order (eight channels: pairs 1 to 3, left before right).
        for (int k = 0; k < c.channels; ++k)
            for (const int i : { 0, 1, 127 })
                EXPECT_EQ (I16 (&packet[(size_t) (8 + 256 * k + 2 * i)]),
                           (std::int16_t) ((0.01f * (float) k + 0.001f * (float) i) * 32000.0f))
                    << "format " << c.format << " channel " << k << " sample " << i;
    }
}

TEST (NetworkPackets, ARoundTripThroughTheReaderGivesBackTheVoices)
{
    // The onset block of three notes (age 1: the receiver starts them).
    DedoridFrame sent = VoicesFrame (3);
    for (int v = 0; v < 3; ++v)
        sent.voices[v].age = 1;
    Bytes packet (NetworkPackets::kMaxNotePacketBytes);
    const int length = NetworkPackets::WriteNotePacket (sent, 5u, packet.data());

    NetworkPackets::NoteHeader header;
    ASSERT_TRUE (NetworkPackets::ReadNoteHeader (packet.data(), length, header));
    EXPECT_EQ (header.voiceCount, 3);
    EXPECT_EQ (header.recordsPresent, 3);
    EXPECT_EQ (header.sendTimeMs, 5u);
    DedoridFrame received;
    received.Clear();
    std::vector<int> updated;
    for (int v = 0; v < header.recordsPresent; ++v)
    {
        DedoridFrame::Voice record;
        NetworkPackets::ReadVoiceRecord (packet.data(), v, record);
        NetworkNotesToFrame (received, record, updated);
    }
    ASSERT_EQ (received.voiceCount, 3);
    for (int v = 0; v < 3; ++v)
    {
        const auto* voice = received.FindVoice (sent.voices[v].nid);
        ASSERT_NE (voice, nullptr) << v;
        EXPECT_EQ (voice->string, sent.voices[v].string);
        EXPECT_FLOAT_EQ (voice->pitch.Current(), sent.voices[v].pitch.Current());
        EXPECT_FLOAT_EQ (voice->pressure.Current(), std::max (sent.voices[v].pressure.Current(), 1.0f));
    }

    // A datagram that claims more voices than it holds gives only the whole records; audio
    // lengths and short datagrams are no note packets.
    packet[3] = 16;
    ASSERT_TRUE (NetworkPackets::ReadNoteHeader (packet.data(), length, header));
    EXPECT_EQ (header.recordsPresent, 3);
    EXPECT_FALSE (NetworkPackets::ReadNoteHeader (packet.data(), 7, header));
    EXPECT_FALSE (NetworkPackets::ReadNoteHeader (packet.data(), 264, header));
}

TEST (UdpAddress, OnlyNumericDottedAddressesParse)
{
    struct Case
    {
        const char* text;
        bool parses;
        std::uint32_t address;
    };
    const Case cases[] = {
        { "127.0.0.1", true, 0x7F000001u },   { "192.168.1.123", true, 0xC0A8017Bu },
        { "255.255.255.255", true, 0xFFFFFFFFu }, { "1.2.3.4", true, 0x01020304u },
        { "1.2.3.", false, 0 },               { "1.2.3", false, 0 },
        { "256.1.1.1", false, 0 },            { "1..2.3", false, 0 },
        { "1.2.3.4.", false, 0 },             { "1.2.3.4 ", false, 0 },
        { "localhost", false, 0 },            { "", false, 0 },
        { "1000.1.1.1", false, 0 },           { "-1.2.3.4", false, 0 },
    };
    for (const auto& c : cases)
    {
        const auto parsed = UdpAddress::ParseIPv4 (c.text);
        EXPECT_EQ (parsed.has_value(), c.parses) << c.text;
        if (parsed)
            EXPECT_EQ (*parsed, c.address) << c.text;
    }
}

// A module in slot 3 of a real host API, sending to a receiver on a free loopback port.
struct SenderFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 3 };
    UdpSocket receiver;
    std::unique_ptr<NetworkModule> module;
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (150, 400);

    SenderFixture()
    {
        receiver.Open();
        receiver.Bind (0);
        module = std::make_unique<NetworkModule> (slotApi, receiver.LocalPort());
        module->SetupPanel ("Plenwire");
    }

    struct Datagram
    {
        Bytes bytes;
        int sourcePort = 0;
    };
    // The datagrams that arrive within the wait (each waited for at most `ms`).
    std::vector<Datagram> Drain (int ms = 200)
    {
        std::vector<Datagram> got;
        for (;;)
        {
            Datagram d;
            d.bytes.resize (4096);
            const int length = receiver.Receive (d.bytes.data(), (int) d.bytes.size(), ms, &d.sourcePort);
            if (length < 0)
                return got;
            d.bytes.resize ((size_t) length);
            got.push_back (std::move (d));
            ms = 50;
        }
    }
    // One engine block as the slot runs it: audio, then the observation.
    void Block (DedoridAudioBlock& block, DedoridFrame* frame)
    {
        module->ProcessAudio (&block, frame);
        module->ObserveFrame (frame);
    }
    // One panel frame with the pointer at (x, y) in fractions of the panel, and keys typed.
    void Frame (float x, float y, const std::vector<Keys::KeyPress>& typed = {})
    {
        KeyState keys;
        for (const auto& k : typed)
            keys.Add (k);
        Frame (x, y, keys);
    }
    void Frame (float x, float y, const KeyState& keys)
    {
        MouseState mouse;
        mouse.x = (int) (x * panel.w);
        mouse.y = (int) (y * panel.h);
        slotApi.ResetDrawList(); // as the host processor does before each panel frame
        module->Render (panel, mouse, keys, loop);
    }
};

Keys::KeyPress Typed (char c)
{
    Keys::KeyPress key;
    key.keyCode = c == '\b' ? 8 : (int) c;
    key.character = c == '\b' ? 8 : (std::uint16_t) c;
    return key;
}

std::vector<Keys::KeyPress> TypedText (const std::string& text)
{
    std::vector<Keys::KeyPress> keys;
    for (const char c : text)
        keys.push_back (Typed (c));
    return keys;
}

TEST (NetworkModule, EachBlockSendsOneNotePacketThenOneAudioPacketFromItsPort)
{
    SenderFixture f;
    EXPECT_EQ (f.module->LocalPort(), NetworkPackets::kSenderPort);
    const DedoridFrame frame = VoicesFrame (2);
    DedoridFrame passed = frame;
    const auto block = RampBlock (DedoridAudioBlock::Stereo);

    // The first block has no destination yet (nothing observed): nothing goes out.
    EXPECT_EQ (f.module->ProcessAudio (block.get(), &passed), &passed);
    EXPECT_TRUE (f.Drain (100).empty());
    f.module->ObserveFrame (&passed);
    for (int b = 0; b < 3; ++b)
        f.Block (*block, &passed);

    const auto got = f.Drain();
    ASSERT_EQ (got.size(), 6u);
    for (size_t i = 0; i < got.size(); ++i)
    {
        EXPECT_EQ (got[i].sourcePort, f.module->LocalPort());
        if (i % 2 == 0)
        {
            ASSERT_EQ (got[i].bytes.size(), 8u + 112u * 2u) << "a note packet first";
            EXPECT_EQ (got[i].bytes[0], 0x08);
        }
        else
        {
            ASSERT_EQ (got[i].bytes.size(), 520u) << "then the stereo audio";
            EXPECT_EQ (U32 (&got[i].bytes[4]), 1u + (std::uint32_t) (i / 2)) << "block numbers count every block";
        }
    }
    EXPECT_EQ (f.module->BlockCount(), 4u);
    // The frame passes unchanged.
    ASSERT_EQ (passed.voiceCount, frame.voiceCount);
    for (int v = 0; v < frame.voiceCount; ++v)
    {
        EXPECT_EQ (passed.voices[v].nid, frame.voices[v].nid);
        EXPECT_EQ (passed.voices[v].age, frame.voices[v].age);
        EXPECT_EQ (passed.voices[v].pitch.Current(), frame.voices[v].pitch.Current());
    }

    // A deep-buffer block sends the note packet only; a block without a frame an empty one.
    const auto deep = RampBlock (DedoridAudioBlock::Deep);
    f.Block (*deep, &passed);
    f.Block (*block, nullptr);
    const auto later = f.Drain();
    ASSERT_EQ (later.size(), 3u);
    EXPECT_EQ (later[0].bytes.size(), 8u + 112u * 2u);
    EXPECT_EQ (later[1].bytes.size(), 8u);
    EXPECT_EQ (later[2].bytes.size(), 520u);
    EXPECT_EQ (U32 (&later[2].bytes[4]), 5u) << "the deep block counted without an audio packet";
}

TEST (NetworkModule, TheDestinationFollowsTheSelectorAndTheTypedAddress)
{
    SenderFixture f;
    const auto block = RampBlock (DedoridAudioBlock::Mono);
    DedoridFrame frame = VoicesFrame (0);
    // A change reaches the audio side with the next observation.
    auto sendsArrive = [&f, &block, &frame] {
        f.module->ObserveFrame (&frame);
        f.Block (*block, &frame);
        return ! f.Drain (100).empty();
    };
    ASSERT_TRUE (sendsArrive()) << "this computer at first";

    // The LAN option with an address that reaches no receiver here.
    f.module->destinationSelector.Set (1);
    EXPECT_EQ (f.module->GetAddress(), "192.168.1.123");

    // Type the loopback address into the field: it applies once the pointer leaves.
    std::vector<Keys::KeyPress> erase (15, Typed ('\b'));
    f.Frame (0.5f, 0.55f, erase);
    EXPECT_EQ (f.module->GetLanAddress(), "");
    f.Frame (0.5f, 0.55f, TypedText ("127.0.0.1"));
    EXPECT_EQ (f.module->GetLanAddress(), "127.0.0.1");
    EXPECT_EQ (f.module->GetAddress(), "192.168.1.123") << "not while the pointer is over the field";
    f.Frame (0.5f, 0.9f);
    EXPECT_EQ (f.module->GetAddress(), "127.0.0.1");
    f.Drain (20);
    EXPECT_TRUE (sendsArrive());

    // The server option also sends to the LAN address once the pointer is away; this computer
    // again with option 0.
    f.module->destinationSelector.Set (0);
    f.module->destinationSelector.Set (2);
    EXPECT_EQ (f.module->GetAddress(), "127.0.0.1") << "option 0 set this computer";
    f.Frame (0.5f, 0.55f, { Typed ('\b'), Typed ('2') });
    f.Frame (0.5f, 0.9f);
    EXPECT_EQ (f.module->GetAddress(), "127.0.0.2");
    f.module->destinationSelector.Set (0);
    EXPECT_EQ (f.module->GetAddress(), "127.0.0.1");

    // An address of six characters or fewer sends nothing.
    f.module->SetAddress ("1.2.3.");
    f.Drain (20);
    EXPECT_FALSE (sendsArrive());
    f.module->SetAddress ("127.0.0.1");
    EXPECT_TRUE (sendsArrive());
}

TEST (NetworkModule, TypedKeysKeepDigitsAndSingleDots)
{
    struct Case
    {
        const char* typed; // '\b' is backspace; typed after the field was emptied
        const char* text;
    };
    const Case cases[] = {
        { "10..", "10." },
        { "1234567890123456", "123456789012345" },
        { "1.2\b\b3", "13" },
        { "\b\b", "" },
        { ".1", ".1" },
        { "1a-/2 ", "12" },
        { "123456789012345.", "123456789012345" },
    };
    for (const auto& c : cases)
    {
        SenderFixture f;
        f.module->destinationSelector.Set (1);
        f.Frame (0.5f, 0.55f, std::vector<Keys::KeyPress> (15, Typed ('\b')));
        f.Frame (0.5f, 0.55f, TypedText (c.typed));
        EXPECT_EQ (f.module->GetLanAddress(), c.text) << c.typed;
        EXPECT_TRUE (f.module->addressTexture->FindText (c.text)) << c.typed;
    }

    // Keys reach the field only while the pointer is over it, and only for a LAN destination.
    SenderFixture f;
    f.Frame (0.5f, 0.55f, TypedText ("9"));
    EXPECT_EQ (f.module->GetLanAddress(), "192.168.1.123");
    f.module->destinationSelector.Set (1);
    f.Frame (0.5f, 0.9f, TypedText ("9"));
    EXPECT_EQ (f.module->GetLanAddress(), "192.168.1.123");
}

// The presses the field takes are marked consumed for the panels that act on keys anywhere
// (the MIDI control module's number and arrow keys); the others are left to them.
TEST (NetworkModule, TheFieldMarksThePressesItTakes)
{
    SenderFixture f;
    f.module->destinationSelector.Set (1);
    const std::vector<Keys::KeyPress> typed = { Typed ('3'), Typed ('a'), Typed ('.'), Typed ('\b'), { 65574, 0, 0 } };
    const std::uint8_t taken[] = { 1, 0, 1, 1, 0 };
    KeyState over;
    for (const auto& k : typed)
        over.Add (k);
    f.Frame (0.5f, 0.55f, over);
    for (int i = 0; i < over.Count(); ++i)
        EXPECT_EQ (over[i].consumed, taken[i]) << i;
    EXPECT_TRUE (over.IsTypingClaimed()) << "the field claims typing while the pointer is over it";

    KeyState away;
    for (const auto& k : typed)
        away.Add (k);
    f.Frame (0.5f, 0.9f, away);
    for (const auto& k : away)
        EXPECT_EQ (k.consumed, 0) << "not over the field: " << k.keyCode;
    EXPECT_FALSE (away.IsTypingClaimed());
}

TEST (NetworkModule, PanelShowsItsWordsSelectorsAndTheFieldForALanDestination)
{
    SenderFixture f;
    ASSERT_NE (f.module->upperPanel, nullptr);
    EXPECT_TRUE (f.module->upperPanel->FindText ("BEAM"));
    EXPECT_TRUE (f.module->lowerPanel->FindText ("TO"));
    EXPECT_TRUE (f.module->addressTexture->FindText ("192.168.1.123"));
    EXPECT_EQ (f.module->destinationSelector.GetItemText (0), "PLUGIN ON THE SAME COMPUTER");
    EXPECT_EQ (f.module->destinationSelector.GetItemText (1), "CABLED LAN (wireless is too slow)");
    EXPECT_EQ (f.module->destinationSelector.GetItemText (2), "KORV SERVER (not working yet)");
    EXPECT_EQ (f.module->outputSelector.GetItemText (0), "AUDIO+MIDI");
    EXPECT_EQ (f.module->outputSelector.GetItemText (1), "USER INTERFACE (not working yet)");
    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 1.5f);
    EXPECT_EQ (layout.KindByte(), 255);

    auto fieldSprite = [&f]() -> const Sprite* {
        for (const auto& s : f.slotApi.GetSprites())
            if (s.texture == f.module->addressTexture)
                return &s;
        return nullptr;
    };
    PowerSaving::SetAllowed (false);
    f.Frame (0.5f, 0.55f);
    EXPECT_TRUE (PowerSaving::IsAllowed()) << "the panel lets the interface rest";
    EXPECT_EQ (fieldSprite(), nullptr) << "no field for this computer";
    bool drums = false;
    for (const auto& s : f.slotApi.GetSprites())
        drums = drums || s.texture == f.module->destinationTexture;
    EXPECT_TRUE (drums);

    f.module->destinationSelector.Set (1);
    f.Frame (0.5f, 0.55f);
    ASSERT_NE (fieldSprite(), nullptr);
    EXPECT_EQ (fieldSprite()->depth, 1.0f) << "lit while hovered";
    f.Frame (0.5f, 0.9f);
    ASSERT_NE (fieldSprite(), nullptr);
    EXPECT_EQ (fieldSprite()->depth, 0.0f);
}

TEST (NetworkModule, BlocksNeitherAllocateNorWaitAlsoWithAFullSendBuffer)
{
    SenderFixture f;
    const DedoridFrame full = VoicesFrame (16);
    const std::uint32_t formats[] = { DedoridAudioBlock::Mono, DedoridAudioBlock::Stereo,
                                      DedoridAudioBlock::EightChannel, DedoridAudioBlock::Deep };
    std::vector<std::unique_ptr<DedoridAudioBlock>> blocks;
    for (const auto format : formats)
        blocks.push_back (RampBlock (format));
    DedoridFrame frame = full;
    f.Block (*blocks[0], &frame); // the destination reaches the audio side

    // A receiver that never reads, behind a tiny send buffer: sends soon would block.
    UdpSocket silent;
    silent.Open();
    silent.Bind (0);
    NetworkModule stuck (f.slotApi, silent.LocalPort());
    stuck.Socket().SetSendBufferSize (1024);
    stuck.ObserveFrame (&frame);

    std::size_t allocations = 0, waits = 0;
    {
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 1000; ++b)
        {
            auto& block = *blocks[(size_t) b % blocks.size()];
            f.module->ProcessAudio (&block, &frame);
            f.module->ObserveFrame (&frame);
            stuck.ProcessAudio (&block, &frame);
            stuck.ObserveFrame (&frame);
        }
        allocations = counter.count();
        waits = counter.waits();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (waits, 0u);
    EXPECT_EQ (stuck.BlockCount(), 1000u);
}

// The real ports: from 2117 to a receiver on 2118. Run alone by the CTest
// "network_sender_real_ports" (its port is locked there), not by the test discovery.
TEST (NetworkModuleRealPorts, DISABLED_SendsFrom2117To2118)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 3 };
    UdpSocket receiver;
    ASSERT_TRUE (receiver.Open());
    ASSERT_TRUE (receiver.Bind (NetworkPackets::kReceiverPort));
    NetworkModule module (slotApi);
    const auto block = RampBlock (DedoridAudioBlock::EightChannel);
    DedoridFrame frame = VoicesFrame (1);
    module.ObserveFrame (&frame);
    module.ProcessAudio (block.get(), &frame);
    Bytes bytes (4096);
    int port = 0;
    ASSERT_EQ (receiver.Receive (bytes.data(), (int) bytes.size(), tonvexa::test::kHangLimitMs, &port), 8 + 112);
    EXPECT_EQ (port, NetworkPackets::kSenderPort);
    ASSERT_EQ (receiver.Receive (bytes.data(), (int) bytes.size(), tonvexa::test::kHangLimitMs, &port), 1544);
    EXPECT_EQ (bytes[0], 6);
}
} // namespace network_module_tests
