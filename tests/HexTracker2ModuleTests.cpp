// The hexaphonic flash tracker "Tonvexa 3 ZUV OREDA": knobs, help texts and selectors, the swap
// to the HEX tracker, string channels on both input paths, cores rebuilt for a new open note,
// the merge of the cores' voices on scripted spectra and frames, generated plucks, and blocks
// that allocate nothing on the worker and on the device thread.

#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/MusicHelpers.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ChainLayout.h"
#include "recognition/HexTracker2Module.h"
#include "recognition/Tonvexa32Core.h"
#include "render/Texture.h"
#include "tests/HexPlucks.h"
#include "tests/HexModuleChecks.h"
#include "tests/HexTrackerFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hex_tracker2_tests
{
using hex_tracker_tests::EightChannelBlock;
using hex_tracker_tests::Fixture;
using hex_tracker_tests::kOpenNotes;
using hex_tracker_tests::kSlot;

// Copies 128-sample block b of eight channel signals into the block.
void Fill128 (DedoridAudioBlock& block, const std::vector<std::vector<float>>& channels, int b)
{
    hex_tracker_tests::Fill (block, channels, b, 128);
}

// A flash tracker whose cores exist (built on the worker path by one silent block).
struct Tracker : Fixture
{
    std::unique_ptr<HexTracker2Module> module;
    std::unique_ptr<DedoridAudioBlock> block = EightChannelBlock (128);

    explicit Tracker (int rate = 44100)
    {
        module = std::make_unique<HexTracker2Module> (slotApi, engine.get(), false);
        module->StartTracking (rate);
        module->TrackBlock128 (block.get());
    }
};

TEST (HexTracker2, ConstructionTakesTheHostsSettingsWithItsKnobsAndHelpTexts)
{
    tonvexa::test::HostApiFixture host;
    host.api->SetInstrumentKind (17);
    host.api->SetInputBrightness (0.3f);
    host.api->SetInputGain (10.0f);
    host.api->SetInputSensitivity (0.6f);
    host.api->SetStringGate (2, 0.42f);
    SecretModuleAPI slotApi { *host.api, kSlot };
    HexTracker2Module m (slotApi, host.engine.get(), false);
    m.SetupPanel ("Tonvexa 3 ZUV OREDA");

    EXPECT_EQ (m.pluginKind, 6);
    EXPECT_EQ (host.api->GetInstrumentKind(), 17) << "the instrument kind stays as it was";
    EXPECT_EQ (m.GetTrackerBlockSize(), 128);
    EXPECT_TRUE (m.RequiresHex());
    ASSERT_NE (m.upperPanel, nullptr);
    EXPECT_TRUE (m.upperPanel->FindText ("Tonvexa 3 HEX"));
    EXPECT_EQ (m.TrackBlock128 (EightChannelBlock (128).get()), nullptr) << "no frame before tracking starts";

    struct Case
    {
        int index;
        float value; // < 0: not checked
        const char* caption;
        const char* valueText;
        int form;
        const char* help;
    };
    const Case cases[] = {
        { 0, -1.0f, "?", "", 0, "" },
        { 1, 0.3f, "PICKUP", "", 101, "For bright pickups, set higher. For dark pickups, set lower." },
        { 2, 0.75f, "INPUT GAIN", "10dB", 41, "" },
        { 3, -1.0f, "E", "", 101, "" },
        { 5, 0.42f, "D", "42", 101, "" },
        { 6, -1.0f, "G", "", 101, "" },
        { 7, -1.0f, "B", "", 101, "" },
        { 9, 0.77f, "QUALITY", "", 101, "Some kind of latency/quality tradeoff... will be removed again" },
        { 10, 0.6f, "BEND/TRIG", "", 101, "Some kind of slide vs bend tweak" },
    };
    for (const auto& c : cases)
    {
        if (c.value >= 0.0f)
            EXPECT_FLOAT_EQ (m.GetParameterValue (c.index, false), c.value) << c.caption;
        std::string caption, valueText;
        int form = -1;
        ASSERT_TRUE (m.KnobText (c.index, caption, valueText, form)) << c.index;
        EXPECT_EQ (caption, c.caption) << c.index;
        if (*c.valueText != 0)
            EXPECT_EQ (valueText, c.valueText) << c.caption;
        EXPECT_EQ (form, c.form) << c.caption;
        if (*c.help != 0)
        {
            host.api->SetHover (kSlot, c.index);
            EXPECT_EQ (host.api->GetHintText(), c.help) << c.caption;
        }
        m.DrawKnob (c.index, m.knobTextures[c.index], false);
        EXPECT_TRUE (m.knobTextures[c.index]->FindText (c.caption)) << c.caption;
    }
    std::string caption, valueText;
    int form = 0;
    EXPECT_FALSE (m.KnobText (11, caption, valueText, form));
}

TEST (HexTracker2, SelectorItemsSetAndGet)
{
    Fixture f;
    HexTracker2Module m (f.slotApi, f.engine.get(), false);
    auto& tuning = *m.stringSelectors[0];
    auto& channel = *m.stringSelectors[6 + 2];
    EXPECT_EQ (tuning.GetCount(), 49);
    EXPECT_EQ (channel.GetCount(), 8);
    const std::pair<int, const char*> tunings[] = { { 0, "B0" }, { 1, "C1" }, { 17, "E2" }, { 19, "F#2" },
                                                    { 48, "B4" }, { 49, "-" }, { -1, "-" } };
    for (const auto& [index, label] : tunings)
        EXPECT_EQ (tuning.GetItemText (index), label) << index;
    const std::pair<int, const char*> channels[] = { { 0, "CH 1" }, { 7, "CH 8" }, { 8, "?" }, { -1, "?" } };
    for (const auto& [index, label] : channels)
        EXPECT_EQ (channel.GetItemText (index), label) << index;
    const std::pair<int, int> shown[] = { { 23, 0 }, { 40, 17 }, { 71, 48 }, { 72, 48 }, { 80, 48 } };
    for (const auto& [note, item] : shown)
    {
        f.api->SetStringNote (0, note);
        EXPECT_EQ (tuning.Get(), item) << note;
    }
    tuning.Set (17);
    EXPECT_EQ (f.api->GetStringNote (0), 40);

    EXPECT_EQ (m.trackingSelector.GetItemText (0), "Expressive");
    EXPECT_EQ (m.trackingSelector.GetItemText (1), "Flash");
    EXPECT_EQ (m.trackingSelector.GetItemText (2), "-");
    EXPECT_EQ (m.trackingSelector.Get(), 1);
}

TEST (HexTracker2, ExpressiveAsksTheHostForTheHexTrackerInItsPlace)
{
    hex_tracker_tests::ExpectTheModelSelectorSwaps<HexTracker2Module> (1, "Tonvexa 3 HEX { model : Expressive }");
}

// String 2 on "CH 8": its core reads input channel 7 and output channel 2 carries channel 7, on
// the engine path and on the dedicated path alike.
TEST (HexTracker2, AStringsChannelFeedsItsCoreAndItsOutput)
{
    Fixture f;
    HexTracker2Module m (f.slotApi, f.engine.get(), false);
    m.stringSelectors[6 + 2]->Set (7);
    EXPECT_EQ (f.api->GetStringChannel (2), 7);
    EXPECT_EQ (m.stringChannel[2].load(), 7);

    const auto engineBlock = hex_tracker_tests::RouteBothInputPaths (m);
    EXPECT_EQ (EightChannelSamples (*engineBlock->eightChannel, 2)[0], 8.0f) << "output 2 carries channel 7";
    EXPECT_EQ (EightChannelSamples (*engineBlock->eightChannel, 6)[0], 0.0f);

    // The core: a D3 pluck on channel 7 alone sounds on string 2 (string 0, which read channel 7
    // by default, moves to channel 0).
    m.stringSelectors[6 + 0]->Set (0);
    m.StartTracking (44100);
    std::vector<std::vector<float>> channels (8);
    const auto pluck = tonvexa::test::RenderPluckedStrings ({ { 0.1, 50.0, 0.5, 0.5f } }, 44100.0, 0.8);
    for (auto& c : channels)
        c.assign (pluck.size(), 0.0f);
    channels[7] = pluck;
    auto block = EightChannelBlock (128);
    std::set<int> strings;
    for (int b = 0; (size_t) (b + 1) * 128 <= pluck.size(); ++b)
    {
        Fill128 (*block, channels, b);
        if (const DedoridFrame* frame = m.TrackBlock128 (block.get()))
            for (int v = 0; v < frame->voiceCount; ++v)
                strings.insert (frame->voices[v].string);
    }
    EXPECT_EQ (strings, std::set<int> { 2 });
}

// Mono or stereo input: no frame, an empty output frame, mono silence downstream.
TEST (HexTracker2, OtherFormatsGiveNoFrameAndMonoSilence)
{
    Tracker t;
    for (bool stereo : { false, true })
    {
        DedoridAudioBlock block (128);
        if (stereo)
            std::fill_n (block.MakeStereo()->left, 128, 0.5f);
        else
            std::fill_n (block.MakeMono()->samples, 128, 0.5f);
        t.module->outputFrame.voiceCount = 2;
        EXPECT_EQ (t.module->TrackBlock128 (&block), nullptr) << stereo;
        EXPECT_EQ (t.module->outputFrame.voiceCount, 0) << stereo;
        t.module->RouteInputAudio (&block);
        EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Mono);
        EXPECT_EQ (block.mono->samples[10], 0.0f);
    }
}

// Item 17 ("E2") on string 0: open note 40, and a new core for it at the next block.
TEST (HexTracker2, ANewOpenNoteRebuildsTheStringsCoreAtTheNextBlock)
{
    Tracker t;
    for (int s = 0; s < 6; ++s)
    {
        ASSERT_NE (t.module->cores[s], nullptr);
        EXPECT_NEAR (t.module->cores[s]->lowestHz, MidiToHz (kOpenNotes[s] - 0.5), 1e-6) << s;
        EXPECT_EQ (t.module->cores[s]->maxCandidates, 3);
        EXPECT_EQ (t.module->cores[s]->strengthScale, 0.5f);
    }
    EXPECT_FLOAT_EQ (t.module->outputFrame.blockMs, 128.0f * 1000.0f / 44100.0f);
    t.module->stringSelectors[0]->Set (19); // F#2
    t.module->TrackBlock128 (t.block.get());
    const Tonvexa32Core* before = t.module->cores[0].get();
    EXPECT_NEAR (before->lowestHz, MidiToHz (41.5), 1e-6);
    t.module->stringSelectors[0]->Set (17);
    EXPECT_EQ (t.api->GetStringNote (0), 40);
    const Tonvexa32Core* core1 = t.module->cores[1].get();
    t.module->TrackBlock128 (t.block.get());
    EXPECT_NEAR (t.module->cores[0]->lowestHz, MidiToHz (39.5), 1e-6);
    EXPECT_EQ (t.module->stringNote[0], 40);
    EXPECT_EQ (t.module->cores[1].get(), core1) << "the other strings keep their cores";
}

// On a dedicated device's thread the message thread builds the cores and frees the replaced one.
TEST (HexTracker2, OnTheDeviceThreadTheMessageThreadBuildsTheCores)
{
    Fixture f;
    HexTracker2Module m (f.slotApi, f.engine.get(), true);
    m.active.store (true);
    m.StartTracking (48000);
    auto block = EightChannelBlock (128);
    EXPECT_EQ (m.TrackBlock128 (block.get()), nullptr);
    EXPECT_EQ (m.cores[0], nullptr) << "nothing built on the device thread";
    ASSERT_EQ (m.ServiceCoreBuilds(), 6);
    {
        tonvexa::test::AllocationCounter counter;
        EXPECT_NE (m.TrackBlock128 (block.get()), nullptr);
        EXPECT_EQ (counter.count(), 0u);
    }
    f.api->SetStringNote (3, 57);
    const Tonvexa32Core* old = m.cores[3].get();
    {
        tonvexa::test::AllocationCounter counter;
        m.TrackBlock128 (block.get());
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    EXPECT_EQ (m.cores[3].get(), old) << "kept until the new one is built";
    ASSERT_EQ (m.ServiceCoreBuilds(), 1);
    m.TrackBlock128 (block.get());
    EXPECT_NEAR (m.cores[3]->lowestHz, MidiToHz (56.5), 1e-6);
    EXPECT_EQ (m.ServiceCoreBuilds(), 0) << "the old core is freed here";
    m.active.store (false);
}

// --- merge on scripted spectra and frames -----------------------------------------------------------

// Writes a harmonic series of f (Hz) into the salience spectrum of a core: a plateau of four bins
// at each harmonic, level/k, valleys empty.
void ScriptSpectrum (Tonvexa32Core& core, float hz, float level)
{
    float* m = core.spectrum[HexTracker2Module::kSalienceResolution];
    std::fill_n (m, Tonvexa32Core::kBins, 0.0f);
    const float bin = core.BinOf (hz);
    for (int k = 1; k <= 6; ++k)
    {
        const int c = (int) (k * bin);
        for (int j = c - 1; j <= c + 2; ++j)
            if (j >= 0 && j < Tonvexa32Core::kBins)
                m[j] = level / (float) k;
    }
}

DedoridFrame CoreFrame (int nid, int note, int age, float pressure = 40.0f)
{
    DedoridFrame frame;
    frame.Clear();
    frame.voiceCount = 1;
    frame.voices[0].Start (nid, note, (float) note, pressure, 0.5f, 0, -1);
    frame.voices[0].age = age;
    return frame;
}

TEST (HexTracker2Merge, TheSameIdKeepsTheOutputVoiceAndANewOnsetRestartsIt)
{
    Tracker t;
    auto& m = *t.module;
    ScriptSpectrum (*m.cores[1], (float) MidiToHz (52.0), 1.0f);
    m.FollowString (1, CoreFrame (7, 52, 1));
    ASSERT_EQ (m.outputFrame.voiceCount, 1);
    const int first = m.outputFrame.voices[0].nid;
    EXPECT_EQ (m.outputFrame.voices[0].string, 1);
    EXPECT_EQ (m.outputFrame.voices[0].age, 1);
    EXPECT_EQ (m.outputFrame.voices[0].note, 52);
    EXPECT_EQ (m.followedNoteId[1], 7);

    m.FollowString (1, CoreFrame (7, 52, 2));
    ASSERT_EQ (m.outputFrame.voiceCount, 1);
    EXPECT_EQ (m.outputFrame.voices[0].nid, first);
    EXPECT_EQ (m.outputFrame.voices[0].age, 2);

    m.FollowString (1, CoreFrame (7, 52, 1)); // a new onset in the core
    ASSERT_EQ (m.outputFrame.voiceCount, 1);
    EXPECT_NE (m.outputFrame.voices[0].nid, first);
    EXPECT_EQ (m.outputFrame.voices[0].age, 1);

    m.FollowString (1, CoreFrame (9, 52, 5)); // another voice than the followed one
    ASSERT_EQ (m.outputFrame.voiceCount, 1);
    EXPECT_EQ (m.followedNoteId[1], 9);
    DedoridFrame silent;
    silent.Clear();
    m.FollowString (1, silent);
    EXPECT_EQ (m.outputFrame.voiceCount, 0);
    EXPECT_EQ (m.followedNoteId[1], 0);
}

TEST (HexTracker2Merge, OnlyTheStringThatHearsTheNoteBestStartsIt)
{
    Tracker t;
    auto& m = *t.module;
    const float e3 = (float) MidiToHz (52.0);
    // Equal salience on strings 1 and 2: the lower string wins.
    ScriptSpectrum (*m.cores[1], e3, 1.0f);
    ScriptSpectrum (*m.cores[2], e3, 1.0f);
    EXPECT_FALSE (m.OtherStringIsStronger (e3, 1));
    EXPECT_TRUE (m.OtherStringIsStronger (e3, 2));
    const int idsBefore = NoteIdCounter.load();
    m.FollowString (2, CoreFrame (11, 52, 1));
    EXPECT_EQ (m.outputFrame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), idsBefore) << "no id for a start another string hears better";
    // String 2 hears it better: it starts once it is the strongest.
    ScriptSpectrum (*m.cores[2], e3, 2.0f);
    m.FollowString (1, CoreFrame (12, 52, 1));
    EXPECT_EQ (m.outputFrame.voiceCount, 0);
    m.FollowString (2, CoreFrame (11, 52, 2));
    ASSERT_EQ (m.outputFrame.voiceCount, 1);
    EXPECT_EQ (m.outputFrame.voices[0].string, 2);
    // No core voice with weight: the note ends.
    ScriptSpectrum (*m.cores[2], e3, 0.0f);
    m.FollowString (2, CoreFrame (11, 52, 3));
    EXPECT_EQ (m.outputFrame.voiceCount, 0);
}

TEST (HexTracker2Merge, RefusedStartsUseAnIdAndNoNinthVoiceStarts)
{
    Tracker t;
    auto& m = *t.module;
    ScriptSpectrum (*m.cores[0], (float) MidiToHz (45.0), 1.0f);
    struct Case
    {
        const char* name;
        int note;
        float pressure;
        int sounding; // voices already in the frame, on no string
        bool starts;
    };
    const Case cases[] = {
        { "plain", 45, 40.0f, 0, true },
        { "seven sounding", 45, 40.0f, 7, true },
        { "eight sounding", 45, 40.0f, 8, false },
        { "note 1", 1, 40.0f, 0, false },
        { "pressure above 10000", 45, 20000.0f, 0, false },
    };
    for (const auto& c : cases)
    {
        m.outputFrame.Clear();
        for (int i = 0; i < c.sounding; ++i)
            m.outputFrame.voices[m.outputFrame.voiceCount++].Start (500 + i, 60 + i, 60.0f + i, 10.0f, 0.5f, 0, -1);
        m.followedNoteId[0] = 0;
        const int idsBefore = NoteIdCounter.load();
        m.FollowString (0, CoreFrame (21, c.note, 1, c.pressure));
        EXPECT_EQ (NoteIdCounter.load(), idsBefore + 1) << c.name;
        EXPECT_EQ (m.outputFrame.voiceCount, c.sounding + (c.starts ? 1 : 0)) << c.name;
        EXPECT_EQ (m.followedNoteId[0], c.starts ? 21 : 0) << c.name;
    }
}

// --- generated plucks ------------------------------------------------------------------------------

// The six open strings together (with crosstalk): each string's note on its own string.
TEST (HexTracker2, TheOpenStringsTogetherSoundOnTheirOwnStrings)
{
    Tracker t;
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsTogether(), 44100.0);
    const int onset = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 128.0);
    std::set<std::pair<int, int>> heard; // (string, note)
    for (int b = onset - 20; b < onset + 300; ++b)
    {
        Fill128 (*t.block, channels, b);
        if (const DedoridFrame* frame = t.module->TrackBlock128 (t.block.get()))
            for (int v = 0; v < frame->voiceCount; ++v)
                heard.insert ({ frame->voices[v].string, frame->voices[v].note });
    }
    std::set<std::pair<int, int>> expected;
    for (int s = 0; s < 6; ++s)
        expected.insert ({ s, kOpenNotes[s] });
    EXPECT_EQ (heard, expected);
}

// QUALITY and "?" carry their texts and change no frame.
TEST (HexTracker2, KnobsWithoutEffectLeaveTheFramesAlone)
{
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsTogether(), 44100.0);
    const int onset = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 128.0);
    auto run = [&channels, onset] (int parameter, float value) {
        Tracker t;
        if (parameter >= 0)
        {
            t.module->SetParameterValue (parameter, value);
            t.module->StoreSettings (false);
        }
        std::vector<std::pair<int, float>> heard; // (string, pitch) of every voice, block by block
        for (int b = onset - 4; b < onset + 120; ++b)
        {
            Fill128 (*t.block, channels, b);
            if (const DedoridFrame* frame = t.module->TrackBlock128 (t.block.get()))
                for (int v = 0; v < frame->voiceCount; ++v)
                    heard.push_back ({ frame->voices[v].string, frame->voices[v].pitch.Current() });
            heard.push_back ({ -1, 0.0f });
        }
        return heard;
    };
    const auto reference = run (-1, 0.0f);
    EXPECT_EQ (run (9, 0.0f), reference) << "QUALITY 0";
    EXPECT_EQ (run (9, 1.0f), reference) << "QUALITY 1";
    EXPECT_EQ (run (0, 1.0f), reference) << "? 1";
}

// E3 plucked on strings 1 and 2 at once (string 2 louder): the note sounds on one string at a
// time, never on both.
TEST (HexTracker2, TheSamePitchOnTwoChannelsSoundsOnOneString)
{
    Tracker t;
    const std::vector<tonvexa::test::HexNote> notes = { { 1, { 0.2, 52.0, 0.6, 0.2f, 0.015 } },
                                                        { 2, { 0.2, 52.0, 0.6, 0.5f, 0.015 } } };
    const auto channels = tonvexa::test::RenderHexChannels (notes, 44100.0);
    int blocksHeard = 0;
    for (int b = 0; (size_t) (b + 1) * 128 <= channels[0].size(); ++b)
    {
        Fill128 (*t.block, channels, b);
        const DedoridFrame* frame = t.module->TrackBlock128 (t.block.get());
        int e3 = 0;
        for (int v = 0; frame != nullptr && v < frame->voiceCount; ++v)
            e3 += frame->voices[v].note == 52 ? 1 : 0;
        EXPECT_LE (e3, 1) << "block " << b;
        blocksHeard += e3;
    }
    EXPECT_GT (blocksHeard, 50);
}

// --- frame output ------------------------------------------------------------------------------------

// FNV-1a over the bytes of one value.
template <typename T>
void Mix (std::uint64_t& h, const T& value)
{
    unsigned char bytes[sizeof (T)];
    std::memcpy (bytes, &value, sizeof (T));
    for (unsigned char b : bytes)
        h = (h ^ b) * 1099511628211ull;
}

// A digest of every frame the tracker gives on the generated scores at both rates: each voice's
// string, note, id (in order of appearance), age and newest pitch, pressure, brightness and explained value, and its
// harmonics. Two trackers on the same audio give the same frames; with TONVEXA_FLASH_DIGEST
// naming a file, the digests are written there when it does not exist yet and compared with
// it when it does (how a change meant to keep every note is checked).
TEST (HexTracker2, FramesDependOnTheAudioAlone)
{
    struct Case
    {
        const char* name;
        std::vector<tonvexa::test::HexNote> (*score)();
        int rate;
    };
    const Case cases[] = {
        { "then chord 44100", tonvexa::test::HexOpenStringsThenChord, 44100 },
        { "then chord 48000", tonvexa::test::HexOpenStringsThenChord, 48000 },
        { "E3 on 1 and 2 44100", tonvexa::test::HexE3OnStrings1And2, 44100 },
        { "E3 on 1 and 2 48000", tonvexa::test::HexE3OnStrings1And2, 48000 },
    };
    auto digestOf = [] (const Case& c) {
        const auto channels = tonvexa::test::RenderHexChannels (c.score(), (double) c.rate);
        Tracker t (c.rate);
        std::uint64_t h = 14695981039346656037ull;
        std::map<int, int> ids; // note ids count on across trackers: each by its first appearance
        for (int b = 0; (size_t) (b + 1) * 128 <= channels[0].size(); ++b)
        {
            Fill128 (*t.block, channels, b);
            const DedoridFrame* frame = t.module->TrackBlock128 (t.block.get());
            Mix (h, frame == nullptr ? -1 : frame->voiceCount);
            for (int v = 0; frame != nullptr && v < frame->voiceCount; ++v)
            {
                const auto& voice = frame->voices[v];
                Mix (h, voice.string);
                Mix (h, voice.note);
                Mix (h, ids.emplace (voice.nid, (int) ids.size()).first->second);
                Mix (h, voice.age);
                Mix (h, voice.pitch.Current());
                Mix (h, voice.pressure.Current());
                Mix (h, voice.brightness.Current());
                Mix (h, voice.explained.Current());
                for (const auto& harmonic : voice.harmonics)
                {
                    Mix (h, harmonic.frequency);
                    Mix (h, harmonic.heldAmplitude);
                    Mix (h, harmonic.amplitude);
                }
            }
        }
        return h;
    };
    std::ostringstream digests;
    for (const auto& c : cases)
    {
        const std::uint64_t first = digestOf (c);
        EXPECT_EQ (first, digestOf (c)) << c.name;
        digests << c.name << ": " << std::hex << first << std::dec << "\n";
    }
    if (const char* path = std::getenv ("TONVEXA_FLASH_DIGEST"))
    {
        std::ifstream recorded (path);
        if (!recorded)
            std::ofstream (path) << digests.str();
        else
        {
            std::ostringstream before;
            before << recorded.rdbuf();
            EXPECT_EQ (before.str(), digests.str());
        }
    }
}

// --- real time ---------------------------------------------------------------------------------------

// 300 chord blocks allocate nothing: through the worker's rings and through the device callback.
TEST (HexTracker2, BlocksAllocateNothingOnTheWorkerAndOnTheDeviceThread)
{
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsTogether(), 44100.0);
    const int onset = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 128.0);
    {
        Fixture f;
        HexTracker2Module m (f.slotApi, f.engine.get(), true); // a worker's tracker, its thread not started
        f.Live()[kSlot] = f.Stored()[kSlot];
        m.StartTracking (44100);
        auto engineBlock = EightChannelBlock (128);
        auto feed = [&] (int b) {
            Fill128 (*engineBlock, channels, b);
            m.ProcessAudio (engineBlock.get(), nullptr);
            m.TrackPendingBlocks();
        };
        feed (onset - 1);
        ASSERT_NE (m.cores[5], nullptr);
        tonvexa::test::AllocationCounter counter;
        for (int b = onset; b < onset + 300; ++b)
            feed (b);
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
    }
    {
        Fixture f;
        HexTracker2Module m (f.slotApi, f.engine.get(), true);
        m.active.store (true);
        m.StartTracking (44100);
        const float* pointers[8];
        auto feed = [&] (int b) {
            for (int c = 0; c < 8; ++c)
                pointers[c] = channels[(size_t) c].data() + (size_t) b * 128;
            m.ReceiveDedicatedInput (44100, pointers, 8, 128);
            float sink[128];
            while (m.audioQueue->GetNumReady() > 0)
                m.audioQueue->Read (sink, std::min (128, m.audioQueue->GetNumReady()));
        };
        // The device's callbacks on a thread of their own, counted there from the first one on
        // (which only asks the message thread for the cores).
        std::size_t allocations = 0, frees = 0;
        auto onDevice = [&] (int from, int to) {
            std::thread device ([&] {
                tonvexa::test::AllocationCounter counter;
                for (int b = from; b < to; ++b)
                    feed (b);
                allocations += counter.count();
                frees += counter.frees();
            });
            device.join();
        };
        onDevice (onset - 4, onset - 2);
        ASSERT_EQ (m.ServiceCoreBuilds(), 6);
        onDevice (onset - 2, onset);
        ASSERT_NE (m.cores[5], nullptr);
        onDevice (onset, onset + 300);
        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (frees, 0u);
        m.active.store (false);
    }
}
} // namespace hex_tracker2_tests
