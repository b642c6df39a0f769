/*
 * Drives the external tracker by hand and checks the frames, settings and files it produces.
 * Messages given to HandleIncomingMidi wait in a queue until the next block call turns them into
 * voices, so the order of Send and Block decides each result. The first block after the start
 * comes out empty, which is why tests run one before they send. Settings arrive through the
 * preferences file, a parsed text, the tracker's members or its selectors. The MIDI backends and
 * the preferences file outlive a single tracker, so the fixture sets up the former and clears away
 * the file.
 */
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/MidiInputDevices.h"
#include "modules/midi/MidiOutputDevices.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/ExternalTrackerModule.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace external_tracker_tests
{
using tonvexa::test::HostApiFixture;

// The tracker driven by hand on the test's thread (no worker), with fake MIDI inputs.
struct ExternalFixture
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 0 };
    // Not owned: the installed backend belongs to MidiInputBackend, so the pointer is good until
    // another backend is installed or this one is taken out.
    FakeMidiInputBackend* fake = nullptr;
    std::unique_ptr<PatchNode> settings = std::make_unique<PatchNode> ('s', "External Tracker");
    std::unique_ptr<ExternalTrackerModule> tracker;
    DedoridAudioBlock block { 128 };

    explicit ExternalFixture (bool withSettings = false, std::vector<std::string> inputs = {})
    {
        auto backend = std::make_unique<FakeMidiInputBackend> (std::move (inputs));
        fake = backend.get();
        MidiInputBackend::Install (std::move (backend));
        MidiOutputBackend::Install (std::make_unique<FakeMidiOutputBackend>());
        block.MakeMono();
        LoadData data;
        // The node has no content of its own. Its presence alone decides: with it the tracker
        // takes its values from the preferences file, without it the file is ignored and the
        // defaults hold.
        if (withSettings)
            data.settings = settings.get();
        tracker = std::make_unique<ExternalTrackerModule> (api, *host.engine, data, false);
        tracker->StartTracking (44100);
    }

    // The tracker goes first, while the backend behind its open inputs is still installed.
    // Deleting the preferences file keeps one test's settings out of the next; a test that needs
    // the file has to write it before it builds a fixture.
    ~ExternalFixture()
    {
        tracker.reset();
        MidiInputBackend::Install (nullptr);
        appDataFile (ExternalTrackerModule::kPreferencesPath).deleteFile();
    }

    // A message of up to three bytes, made without allocating.
    void Send (std::initializer_list<int> bytes)
    {
        std::uint8_t raw[3] {};
        int n = 0;
        for (int b : bytes)
            raw[n++] = (std::uint8_t) b;
        tracker->HandleIncomingMidi ("Keys", juce::MidiMessage (raw, n));
    }

    // The reference leads to a frame kept inside the tracker, so the next block call may change
    // what an earlier result shows. Read or compare a frame before asking for another.
    const DedoridFrame& Block() { return *tracker->TrackBlock128 (&block); }
};

// The preferences file with each line's indentation, trailing blanks and carriage return
// taken off.
std::string ReadPreferences()
{
    const auto text = appDataFile (ExternalTrackerModule::kPreferencesPath).loadFileAsString().toStdString();
    std::string out, line;
    auto flush = [&] {
        const auto first = line.find_first_not_of (" \t\r");
        const auto last = line.find_last_not_of (" \t\r");
        if (first != std::string::npos)
            out += line.substr (first, last - first + 1);
        out += "\n";
        line.clear();
    };
    for (char c : text)
        if (c == '\n')
            flush();
        else
            line += c;
    // Text after the last line break counts as a line too and gets a break of its own, so the
    // result does not depend on how the file ends.
    if (! line.empty())
        flush();
    return out;
}

// Each value in the file differs from its default, for example a bend range of 2 against 48, so a
// value that comes from the wrong source is seen at once.
TEST (ExternalTracker, ModuleListDefaultsIgnoreThePreferencesFile)
{
    ASSERT_EQ (writeAppDataTextFile (ExternalTrackerModule::kPreferencesPath,
                                     "external tracker : External Tracker\n{\nformat : 0\nstringed : 1\naudio : 1\n"
                                     "bend range : 2\nmaster bend range : 12\n}\n",
                                     true),
               "");
    {
        ExternalFixture f;
        EXPECT_EQ (f.tracker->format.load(), 1);
        EXPECT_EQ (f.tracker->audioFeed.load(), 0);
        EXPECT_EQ (f.tracker->stringed.load(), 0);
        EXPECT_EQ (f.tracker->bendRange, 48);
        EXPECT_EQ (f.tracker->masterBendRange, 0);
        EXPECT_TRUE (f.tracker->settingsShown.load());
        EXPECT_EQ (f.host.api->GetInstrumentKind(), 10);
        EXPECT_EQ (f.tracker->GetTrackerBlockSize(), 128);
        const int channels[6] = { 7, 6, 5, 4, 3, 2 };
        EXPECT_TRUE (std::equal (channels, channels + 6, f.tracker->stringChannels));
    }
    // Written a second time because the destructor of the fixture in the braces has deleted the
    // file.
    ASSERT_EQ (writeAppDataTextFile (ExternalTrackerModule::kPreferencesPath,
                                     "external tracker : External Tracker\n{\nformat : 0\nstringed : 1\naudio : 1\n"
                                     "bend range : 2\nmaster bend range : 12\n}\n",
                                     true),
               "");
    ExternalFixture f (true);
    EXPECT_EQ (f.tracker->format.load(), 0);
    EXPECT_EQ (f.tracker->audioFeed.load(), 1);
    EXPECT_EQ (f.tracker->stringed.load(), 1);
    EXPECT_EQ (f.tracker->bendRange, 2);
    EXPECT_EQ (f.tracker->masterBendRange, 12);
    EXPECT_TRUE (f.tracker->settingsShown.load()); // no device block
}

TEST (ExternalTracker, HandWrittenPreferences)
{
    struct Case
    {
        const char* name;
        const char* text;
        int format, stringed, audio, bend, master;
        bool shown;
        // 0 when the device has no channel mapped.
        int keysChannel;
    } cases[] = {
        { "values that are no integers read 0", "x : External Tracker\n{\nformat : two\nbend range : x2\n}\n", 0, 0, 0, 0, 0,
          true, 0 },
        { "integers are taken", "x : X\n{\nstringed : 1\naudio : 1\n}\n", 1, 1, 1, 48, 0, true, 0 },
        { "unknown keys are ignored", "x : X\n{\ncolour : 3\nmaster bend range : 4\n}\n", 1, 0, 0, 48, 4, true, 0 },
        { "a device block hides the settings and maps its channel",
          "x : X\n{\ndevice : MIDI Device\n{\nname : \"Keys\"\nchannel : 3\nprogram change : enabled\n}\n}\n", 1, 0, 0, 48, 0,
          false, 3 },
        { "a device channel outside 1..16 is ignored",
          "x : X\n{\ndevice : MIDI Device\n{\nname : \"Keys\"\nchannel : 17\n}\n}\n", 1, 0, 0, 48, 0, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExternalFixture f (false, { "Keys" });
        PatchParser parser (c.text, (int) std::strlen (c.text));
        auto root = parser.ParseNode();
        ASSERT_NE (root, nullptr);
        // The tracker already holds its defaults here, so a key that the text leaves out keeps
        // them: the second case still has format 1 and bend range 48. A key with a value that is
        // no integer does not fall back: "two" gives format 0, not 1.
        f.tracker->LoadPreferencesFrom (*root);
        EXPECT_EQ (f.tracker->format.load(), c.format);
        EXPECT_EQ (f.tracker->stringed.load(), c.stringed);
        EXPECT_EQ (f.tracker->audioFeed.load(), c.audio);
        EXPECT_EQ (f.tracker->bendRange, c.bend);
        EXPECT_EQ (f.tracker->masterBendRange, c.master);
        EXPECT_EQ (f.tracker->settingsShown.load(), c.shown);
        EXPECT_EQ (f.tracker->GetDeviceChannel ("Keys"), c.keysChannel);
        // A device block opens the input also when its channel is refused: channel 17 leaves the
        // mapping at 0, yet the input is open and the settings are hidden.
        if (! c.shown)
            EXPECT_EQ (f.tracker->CountOpenInputs(), 1);
    }
}

TEST (ExternalTracker, SaveWritesThePreferencesInOrder)
{
    ExternalFixture f (false, { "Keys \"A\"\nmore" });
    // The name without a channel is enough to open the input, and the saved device block then has
    // no channel line.
    f.tracker->ParseDeviceChannel ("Keys \"A\"\nmore");
    ASSERT_EQ (f.tracker->CountOpenInputs(), 1);
    f.tracker->format.store (2);
    f.tracker->stringed.store (1);
    ByteBuffer patch;
    EXPECT_TRUE (f.tracker->Save (patch));
    EXPECT_EQ (patch.used, 0); // nothing into the patch
    const std::string text = ReadPreferences();
    // The name loses its quotes and line break, so it adds no key of its own.
    const std::string expected = "external tracker : External Tracker\n{\ndevice : MIDI Device\n{\n"
                                 "name : \"Keys Amore\"\n}\nformat : 2\nstringed : 1\naudio : 0\n"
                                 "bend range : 48\n}\n";
    EXPECT_EQ (text, expected);
    // A master range of 0 is left out of the file, as the text above shows; any line for it
    // appears once the value is set.
    f.tracker->masterBendRange = 12;
    f.tracker->Save (patch);
    EXPECT_NE (ReadPreferences().find ("bend range : 48\nmaster bend range : 12\n}"), std::string::npos);
    // Read back: the device block hides the settings and the values return.
    ExternalFixture g (true, { "Keys Amore" });
    // g is built while f is still alive, because f's destructor would delete the file that g has
    // to read. Its input carries the cleaned name, as that is the name the file now holds.
    EXPECT_EQ (g.tracker->format.load(), 2);
    EXPECT_EQ (g.tracker->stringed.load(), 1);
    EXPECT_EQ (g.tracker->masterBendRange, 12);
    EXPECT_FALSE (g.tracker->settingsShown.load());
    EXPECT_EQ (g.tracker->CountOpenInputs(), 1);
}

// One block of messages through the tracker in a format; the voices' (note, string, pitch).
struct Sounding
{
    // A string of -1 means that the note belongs to none of the six strings.
    int note, string;
    float pitch;
};

// Bends count from the centre 8192 as a share of the range. In the MPE case the bytes 0 and 96
// give 96 << 7 = 12288, which is 4096 above the centre or half the way up; half of the master
// range 2 is +1 semitone, so note 60 sounds at 61.
TEST (ExternalTracker, MidiFormatsAndStrings)
{
    struct Case
    {
        const char* name;
        int format, stringed, bend, master;
        // Raw MIDI bytes. The low four bits of the first byte are the channel less one: 0x96 is
        // channel 7 and gives string 0, 0x91 is channel 2 and gives string 5, and 0x98 is channel
        // 9, which no string uses.
        std::vector<std::vector<int>> messages;
        std::vector<Sounding> expected;
    } cases[] = {
        { "MIDI 1.0: two notes on one channel", 0, 0, 48, 0, { { 0x90, 60, 100 }, { 0x90, 64, 100 } },
          { { 60, -1, 60.0f }, { 64, -1, 64.0f } } },
        { "multi-channel: the second note-on replaces the first", 1, 0, 48, 0, { { 0x90, 60, 100 }, { 0x90, 64, 100 } },
          { { 64, -1, 64.0f } } },
        { "multi-channel: a note per channel with its bend", 1, 0, 48, 0,
          { { 0x91, 60, 100 }, { 0x92, 64, 100 }, { 0xE1, 0, 68 } }, // 68 << 7 = 8704: +3 semitones at 48
          { { 60, -1, 63.0f }, { 64, -1, 64.0f } } },
        { "MPE: the master channel bends every note", 2, 0, 48, 2, { { 0x91, 60, 100 }, { 0xE0, 0, 96 } },
          { { 60, -1, 61.0f } } },
        { "stringed: channels 7..2 give strings 0..5, others -1", 1, 1, 48, 0,
          { { 0x96, 40, 90 }, { 0x95, 45, 90 }, { 0x91, 64, 90 }, { 0x98, 50, 90 } },
          { { 40, 0, 40.0f }, { 45, 1, 45.0f }, { 64, 5, 64.0f }, { 50, -1, 50.0f } } },
        { "keyboard-like: every string -1", 1, 0, 48, 0, { { 0x96, 40, 90 }, { 0x91, 64, 90 } },
          { { 40, -1, 40.0f }, { 64, -1, 64.0f } } },
        { "note-off ends the note", 1, 0, 48, 0, { { 0x91, 60, 100 }, { 0x92, 62, 100 }, { 0x81, 60, 0 } },
          { { 62, -1, 62.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExternalFixture f;
        f.tracker->format.store (c.format);
        f.tracker->stringed.store (c.stringed);
        f.tracker->bendRange = c.bend;
        f.tracker->masterBendRange = c.master;
        f.Block(); // the settings' first block starts empty
        for (const auto& m : c.messages)
        {
            std::vector<std::uint8_t> raw (m.begin(), m.end());
            f.tracker->HandleIncomingMidi ("Keys", juce::MidiMessage (raw.data(), (int) raw.size()));
        }
        const auto& out = f.Block();
        EXPECT_EQ (&out, &f.tracker->midiFrame);
        ASSERT_EQ (out.voiceCount, (int) c.expected.size());
        for (int i = 0; i < out.voiceCount; ++i)
        {
            EXPECT_EQ (out.voices[i].note, c.expected[(size_t) i].note) << i;
            EXPECT_EQ (out.voices[i].string, c.expected[(size_t) i].string) << i;
            EXPECT_NEAR (out.voices[i].pitch.Current(), c.expected[(size_t) i].pitch, 0.01f) << i;
        }
        EXPECT_EQ (out.reserved, 2u);
        EXPECT_NEAR (out.blockMs, 128.0 / 44.1, 1e-3);
        // Both directions are checked: a string with an expected voice has to be marked, and the
        // others must not be. A voice with string -1 matches none of them.
        for (int s = 0; s < 6; ++s)
        {
            bool sounding = false;
            for (const auto& e : c.expected)
                sounding = sounding || e.string == s;
            EXPECT_EQ (f.tracker->stringActive[s].load() != 0, sounding) << s;
        }
    }
}

// Each selector is moved to a value other than its default, so both are real changes. The note
// held at that moment gets no note-off; it has to vanish with the change and stay away, while a
// new note sounds as usual.
TEST (ExternalTracker, ChangingFormatOrStringedEmptiesTheNextBlock)
{
    for (bool changeFormat : { true, false })
    {
        ExternalFixture f;
        f.Block();
        f.Send ({ 0x91, 60, 100 });
        ASSERT_EQ (f.Block().voiceCount, 1);
        if (changeFormat)
            f.tracker->formatSelector.Set (0);
        else
            f.tracker->stringedSelector.Set (1);
        EXPECT_EQ (f.Block().voiceCount, 0);
        EXPECT_EQ (f.Block().voiceCount, 0); // the dropped note does not come back
        f.Send ({ 0x92, 62, 100 });
        EXPECT_EQ (f.Block().voiceCount, 1);
    }
}

TEST (ExternalTracker, FullQueueDropsTheNewMessage)
{
    ExternalFixture f;
    f.tracker->format.store (0);
    f.Block();
    for (int i = 0; i < ExternalTrackerModule::kQueueSize; ++i)
        f.Send ({ 0xB1, 74, i % 128 });
    f.Send ({ 0x91, 60, 100 }); // the 2001st: dropped
    EXPECT_EQ (f.tracker->droppedMidi.load(), 1u);
    const auto& out = f.Block();
    EXPECT_EQ (out.voiceCount, 0);
    // No block ran during the filling, so the queue kept each message until now. The last one that
    // fitted has index 1999, and 1999 % 128 = 79, so the brightness is 79 / 127, about 0.62. The
    // state is indexed by the channel number itself: 0xB1 is channel 2.
    EXPECT_NEAR (f.tracker->channelState[2].brightness, ((ExternalTrackerModule::kQueueSize - 1) % 128) / 127.0f, 1e-6f);
    f.Send ({ 0x91, 60, 100 });
    EXPECT_EQ (f.Block().voiceCount, 1);
}

TEST (ExternalTracker, AudioFeedMeasuresTheNotesInTheControllersAudio)
{
    // Silence: every new note measures 0 and the output stays empty.
    {
        ExternalFixture f;
        f.tracker->audioFeed.store (1);
        f.Block();
        f.Send ({ 0x91, 45, 100 });
        for (int b = 0; b < 10; ++b)
        {
            const auto& out = f.Block();
            // With the audio feed on, the answer is a frame of its own; midiFrame still holds the
            // notes as MIDI gave them.
            EXPECT_EQ (&out, &f.tracker->audioFrame);
            EXPECT_EQ (out.voiceCount, 0);
        }
    }
    // A plucked A2 under its note: the note is measured with a level and a brightness, follows
    // the MIDI note's id and ends with it.
    ExternalFixture f;
    f.tracker->audioFeed.store (1);
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 45.0, 0.6, 0.5f } }, 44100.0, 0.8);
    int block = 0;
    auto next = [&] {
        std::copy_n (audio.begin() + block * 128, 128, f.block.mono->samples);
        ++block;
        return &f.Block();
    };
    // 0.08 s are 3528 samples, so 28 blocks run and end at sample 3584, about 81 ms. The string
    // was plucked at 50 ms and is already sounding when its note-on comes, so the first block of
    // the note has something to measure. These blocks also serve as the empty first one.
    while (block * 128 < (int) (0.08 * 44100))
        next();
    f.Send ({ 0x91, 45, 100 });
    const DedoridFrame* out = next();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, f.tracker->midiFrame.voices[0].nid);
    EXPECT_EQ (out->voices[0].note, 45);
    for (int b = 0; b < 10; ++b)
        out = next();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_GT (out->voices[0].pressure.Current(), 1.0f);
    EXPECT_LE (out->voices[0].pressure.Current(), 1000.0f);
    EXPECT_GT (out->voices[0].brightness.Current(), 0.0f);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 45.0f);
    // Sent about 113 ms into audio whose note lasts until 650 ms: the string still sounds, so it
    // is the note-off that ends the voice.
    f.Send ({ 0x81, 45, 0 });
    EXPECT_EQ (next()->voiceCount, 0);
}

TEST (ExternalTracker, BlocksAllocateNothing)
{
    ExternalFixture f;
    f.tracker->audioFeed.store (1);
    f.tracker->format.store (2);
    const auto audio = tonvexa::test::RenderPluckedStrings (tonvexa::test::StrummedEMajor(), 44100.0, 1.2);
    // One cycle takes 20 blocks: six note-ons at its start, six note-offs halfway, and a bend on
    // channel 3 in each block. The 40 uncounted blocks are two full cycles, so each kind of
    // message has been handled before the counter starts; the 300 counted ones are fifteen more.
    auto run = [&] (int b) {
        if (b % 20 == 0)
            for (int ch = 2; ch <= 7; ++ch)
                f.Send ({ 0x90 + ch - 1, 38 + 5 * ch, 90 });
        if (b % 20 == 10)
            for (int ch = 2; ch <= 7; ++ch)
                f.Send ({ 0x80 + ch - 1, 38 + 5 * ch, 0 });
        f.Send ({ 0xE2, 0, 64 + b % 20 });
        // 1.2 s at 44100 Hz hold 413 whole blocks, so an index below 400 stays inside the audio.
        std::copy_n (audio.begin() + (b % 400) * 128, 128, f.block.mono->samples);
        f.Block();
    };
    for (int b = 0; b < 40; ++b)
        run (b);
    tonvexa::test::AllocationCounter counter;
    for (int b = 40; b < 340; ++b)
        run (b);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (ExternalTracker, SelectorLabels)
{
    ExternalFixture f;
    EXPECT_EQ (f.tracker->formatSelector.GetItemText (2), "MIDI-MPE");
    // One past the last format: an index without a label gives a placeholder, here "-" and for the
    // string channels "?".
    EXPECT_EQ (f.tracker->formatSelector.GetItemText (3), "-");
    EXPECT_EQ (f.tracker->audioSelector.GetItemText (1), "with its audio feed in");
    EXPECT_EQ (f.tracker->bendRangeSelector.GetItemText (3), "with bend range 12");
    EXPECT_EQ (f.tracker->masterBendSelector.GetItemText (0), "no master bends");
    EXPECT_EQ (f.tracker->stringedSelector.GetItemText (0), "keyboard-like controller");
    EXPECT_EQ (f.tracker->stringChannelSelectors[0]->GetItemText (9), "CH 10");
    EXPECT_EQ (f.tracker->stringChannelSelectors[0]->GetItemText (16), "?");
    // The selector works with positions in a list, not with the range itself: 48 stands at
    // position 4 and 12 at position 3. A range that is not in the list, such as the 7 set below,
    // reads as position 0.
    EXPECT_EQ (f.tracker->bendRangeSelector.Get(), 4);
    f.tracker->masterBendSelector.Set (3);
    EXPECT_EQ (f.tracker->masterBendRange, 12);
    f.tracker->bendRange = 7;
    EXPECT_EQ (f.tracker->bendRangeSelector.Get(), 0);
    f.tracker->stringChannelSelectors[2]->Set (10);
    // Positions count from 0 and channels from 1, so position 10 stores channel 11 and reads back
    // as 10.
    EXPECT_EQ (f.tracker->stringChannels[2], 11);
    EXPECT_EQ (f.tracker->stringChannelSelectors[2]->Get(), 10);
    EXPECT_STREQ (ExternalTrackerModule::RowHint (5),
                  "If the controller produce audio, Tonvexa can analyze it and MPE-ize the device.");
}
} // namespace external_tracker_tests
