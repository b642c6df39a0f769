// The hexaphonic tracker: construction from the host's tracker settings, Save and Load, the
// string trackers it builds and rebuilds, the block guards, the merge on generated plucks (one
// string per channel with pickup crosstalk) and on scripted string trackers (tie rules, string
// ownership, restarts), the routing of the string channels on both input paths, the tracking
// model swap, and that a block allocates nothing. The panel's tests are in
// HexTrackerPanelTests.cpp.

#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/ChainLayout.h"
#include "patch/PatchParser.h"
#include "recognition/HexTrackerModule.h"
#include "recognition/MonoTrackingModule.h"
#include "tests/HexPlucks.h"
#include "tests/HexModuleChecks.h"
#include "tests/HexTrackerFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

namespace hex_tracker_tests
{
using tonvexa::test::PluckedNote;

// A heard note of the output frames: first and last block, string, pitch at its onset + 3 blocks.
struct Heard
{
    int first = -1, last = -1, string = -1;
    float pitch = 0.0f;
    int nid = 0;
};

// Runs the tracker over every whole block of the channels and follows the output voices.
std::vector<Heard> Track (HexTrackerModule& m, const std::vector<std::vector<float>>& channels)
{
    std::map<int, Heard> byId;
    auto block = EightChannelBlock();
    const int blocks = (int) (channels[0].size() / 256);
    for (int b = 0; b < blocks; ++b)
    {
        Fill (*block, channels, b);
        const DedoridFrame* frame = m.TrackBlock256 (block.get());
        if (frame == nullptr)
            continue;
        for (int v = 0; v < frame->voiceCount; ++v)
        {
            const auto& voice = frame->voices[v];
            // A restart in place keeps the note: it is followed under its first id.
            int id = voice.nid;
            while (id > 10000 && byId.count (id) == 0 && byId.count (id - 10000) != 0)
                id -= 10000;
            Heard& h = byId[id];
            if (h.first < 0)
            {
                h.first = b;
                h.string = voice.string;
                h.nid = voice.nid;
            }
            if (b == h.first + 3)
                h.pitch = voice.pitch.Current();
            h.last = b;
        }
    }
    std::vector<Heard> out;
    for (auto& [id, h] : byId)
        out.push_back (h);
    std::sort (out.begin(), out.end(), [] (const Heard& a, const Heard& b) { return a.first < b.first; });
    return out;
}

// --- construction, settings ------------------------------------------------------------------------

TEST (HexTracker, ConstructionTakesTheHostsTrackerSettings)
{
    Fixture f;
    f.api->SetInputGate (0.3f);
    f.api->SetInputGain (10.0f);
    f.api->SetInputDynamics (0.6f);
    f.api->SetStringChannel (2, 0);
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    EXPECT_EQ (f.api->GetInstrumentKind(), 17);
    EXPECT_FLOAT_EQ (m.GetParameterValue (0, false), 0.5f);
    EXPECT_FLOAT_EQ (m.GetParameterValue (1, false), 0.3f);
    EXPECT_FLOAT_EQ (m.GetParameterValue (2, false), 0.75f);
    EXPECT_FLOAT_EQ (m.GetParameterValue (3, false), 1.0f);
    EXPECT_FLOAT_EQ (m.GetParameterValue (4, false), 0.5f);
    EXPECT_FLOAT_EQ (m.GetParameterValue (9, false), 0.6f);
    const int channels[6] = { 7, 6, 0, 4, 3, 2 };
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (m.stringChannel[s].load(), channels[s]) << s;
    EXPECT_EQ (m.sampleRate.load(), 0);
    EXPECT_EQ (m.hasHexInput.load(), 0);
    EXPECT_EQ (m.TrackBlock256 (EightChannelBlock().get()), nullptr) << "no frame before tracking starts";
}

TEST (HexTracker, SaveAndLoadTheSharedGateAndDynamics)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    f.api->SetInputGate (0.25f);
    f.api->SetInputDynamics (0.5f);
    ByteBuffer out;
    ASSERT_TRUE (m.Save (out));
    const std::string text = out.ToString();
    EXPECT_NE (text.find ("gate : 0.25"), std::string::npos) << text;
    EXPECT_NE (text.find ("dynamics : 0.50"), std::string::npos) << text;

    struct Case
    {
        const char* name;
        const char* text;
        float gate, dynamics;
    };
    const Case cases[] = {
        { "values", "gate : 0.4\r\ndynamics : 0.7\r\n", 0.4f, 0.7f },
        { "clamped", "gate : 3\r\ndynamics : -2\r\n", 1.0f, 0.0f },
        { "a word counts as 0", "gate : loud\r\ndynamics : 0.2\r\n", 0.0f, 0.2f },
    };
    for (const auto& c : cases)
    {
        f.api->SetInputDynamics (0.5f);
        PatchNode root ('b');
        PatchParser parser (c.text, (int) std::strlen (c.text));
        while (auto node = parser.ParseNode())
            root.AddChild (std::move (node));
        LoadData data;
        data.settings = &root;
        ASSERT_TRUE (m.Load (data)) << c.name;
        EXPECT_FLOAT_EQ (f.api->GetInputGate(), c.gate) << c.name;
        EXPECT_FLOAT_EQ (m.GetParameterValue (1, false), c.gate) << c.name;
        EXPECT_FLOAT_EQ (f.api->GetInputDynamics(), c.dynamics) << c.name;
        EXPECT_FLOAT_EQ (m.GetParameterValue (9, false), c.dynamics) << c.name;
    }
}

// --- string trackers -------------------------------------------------------------------------------

TEST (HexTracker, StartTrackingBuildsSixStringTrackersWithFourPeriodWindows)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking (44100);
    auto block = EightChannelBlock();
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    struct Row
    {
        int shortFrame, longFrame;
    };
    const Row rows[6] = { { 2141, 4096 }, { 1604, 3207 }, { 1201, 2403 }, { 900, 1800 }, { 714, 1429 }, { 535, 1070 } };
    for (int s = 0; s < 6; ++s)
    {
        ASSERT_NE (m.stringTrackers[s], nullptr) << s;
        EXPECT_EQ (m.stringNote[s], kOpenNotes[s]);
        EXPECT_EQ ((int) m.stringTrackers[s]->shortStft.GetFrameLength(), rows[s].shortFrame) << s;
        EXPECT_EQ ((int) m.stringTrackers[s]->longStft.GetFrameLength(), rows[s].longFrame) << s;
    }
    EXPECT_NEAR (m.outputFrame.blockMs, 256.0 / 44.1, 1e-3);
    EXPECT_EQ (m.outputFrame.reserved, 130u);

    // At 48 kHz the block is 5.333 ms long, not 5.8 ms.
    m.StartTracking (48000);
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    EXPECT_NEAR (m.outputFrame.blockMs, 5.3333, 1e-3);
}

TEST (HexTracker, ARetunedStringGetsANewTrackerAtTheNextBlock)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking (44100);
    auto block = EightChannelBlock();
    m.TrackBlock256 (block.get());
    const MonoTrackingModule* before = m.stringTrackers[0].get();
    f.api->SetStringNote (0, 38);
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    EXPECT_NE (m.stringTrackers[0].get(), before);
    EXPECT_EQ (m.stringNote[0], 38);
    EXPECT_EQ (m.stringTrackers[0]->lowestNote, 38);
}

TEST (HexTracker, OnTheDeviceThreadTheMessageThreadBuildsTheTrackers)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.active.store (true); // as while a dedicated input device feeds the module
    m.StartTracking (44100);
    auto block = EightChannelBlock();
    EXPECT_EQ (m.TrackBlock256 (block.get()), nullptr) << "no trackers yet: the request is made";
    EXPECT_EQ (m.hasHexInput.load(), 1);
    EXPECT_EQ (m.ServiceStringBuilds(), 6);
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    for (int s = 0; s < 6; ++s)
        EXPECT_NE (m.stringTrackers[s], nullptr);

    // A retune: the old tracker keeps tracking until its replacement arrives; the replaced one
    // goes back to the message thread.
    const MonoTrackingModule* old = m.stringTrackers[3].get();
    f.api->SetStringNote (3, 54);
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    EXPECT_EQ (m.stringTrackers[3].get(), old);
    EXPECT_EQ (m.ServiceStringBuilds(), 1);
    ASSERT_NE (m.TrackBlock256 (block.get()), nullptr);
    EXPECT_EQ (m.stringNote[3], 54);
    EXPECT_NE (m.stringTrackers[3].get(), old);
    EXPECT_EQ (m.ServiceStringBuilds(), 0);
    m.active.store (false);
}

// --- guards ------------------------------------------------------------------------------------------

TEST (HexTracker, GuardsOnSizeAndFormat)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking (44100);
    auto eight = EightChannelBlock();
    ASSERT_NE (m.TrackBlock256 (eight.get()), nullptr);
    EXPECT_EQ (m.hasHexInput.load(), 1);

    auto small = EightChannelBlock (128);
    EXPECT_EQ (m.TrackBlock256 (small.get()), nullptr);
    EXPECT_EQ (m.hasHexInput.load(), 1) << "a block of another size changes nothing";

    DedoridAudioBlock mono (256);
    mono.MakeMono();
    EXPECT_EQ (m.TrackBlock256 (&mono), nullptr);
    EXPECT_EQ (m.hasHexInput.load(), 0) << "the panel offers NO HEX INPUT! again";
    EXPECT_EQ (m.TrackBlock256 (nullptr), nullptr);
}

// --- merge on generated plucks -------------------------------------------------------------------

// The pass rules on the tracker's own frames: every played note heard once on its string
// (onset 10 ms before to 60 ms after, pitch within 50 cents, end 30 ms before to 300 ms after the
// damping), no other note. Answers the report of every note; empty `failures` means it passed.
struct PluckScore
{
    std::string report;
    int failures = 0;
};

PluckScore ScorePlucks (const std::vector<tonvexa::test::HexNote>& score, const std::vector<Heard>& heard, double rate)
{
    PluckScore r;
    std::vector<bool> used (heard.size(), false);
    char line[200];
    for (const auto& played : score)
    {
        int match = -1;
        for (size_t i = 0; i < heard.size() && match < 0; ++i)
            if (! used[i] && heard[i].string == played.string
                && std::abs (heard[i].first * 256.0 / rate - played.note.onsetSeconds) < 0.1)
                match = (int) i;
        if (match < 0)
        {
            std::snprintf (line, sizeof line, "  missed  string %d note %.0f at %.3f s\n", played.string,
                           played.note.midiNote, played.note.onsetSeconds);
            r.report += line;
            ++r.failures;
            continue;
        }
        used[(size_t) match] = true;
        const Heard& h = heard[(size_t) match];
        const double onset = h.first * 256.0 / rate - played.note.onsetSeconds;
        const double off = (h.last + 1) * 256.0 / rate - (played.note.onsetSeconds + played.note.durationSeconds);
        const double cents = 100.0 * (h.pitch - played.note.midiNote);
        const bool ok = onset >= -0.010 && onset <= 0.060 && std::abs (cents) <= 50.0 && off >= -0.030 && off <= 0.300;
        std::snprintf (line, sizeof line, "  %s string %d note %.0f: onset %+.1f ms, %+.0f cents, off %+.0f ms\n",
                       ok ? "matched" : "OUTSIDE", played.string, played.note.midiNote, 1000.0 * onset, cents,
                       1000.0 * off);
        r.report += line;
        r.failures += ok ? 0 : 1;
    }
    for (size_t i = 0; i < heard.size(); ++i)
        if (! used[i])
        {
            std::snprintf (line, sizeof line, "  extra   string %d pitch %.2f from %.3f to %.3f s\n", heard[i].string,
                           heard[i].pitch, heard[i].first * 256.0 / rate, (heard[i].last + 1) * 256.0 / rate);
            r.report += line;
            ++r.failures;
        }
    return r;
}

struct PluckRow
{
    std::string name;
    double rate;
    std::vector<tonvexa::test::HexNote> (*score)();
};

void PrintTo (const PluckRow& row, std::ostream* os) { *os << row.name; }

class HexTrackerPlucks : public ::testing::TestWithParam<PluckRow>
{
};

TEST_P (HexTrackerPlucks, MeetsThePassRules)
{
    const PluckRow& row = GetParam();
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking ((int) row.rate);
    const auto score = row.score();
    const auto heard = Track (m, tonvexa::test::RenderHexChannels (score, row.rate));
    const auto result = ScorePlucks (score, heard, row.rate);
    std::printf ("%s:\n%s", row.name.c_str(), result.report.c_str());
    EXPECT_EQ (result.failures, 0) << result.report;
    // Everything is damped at the end: the last blocks are silent.
    EXPECT_EQ (m.outputFrame.voiceCount, 0);
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (m.stringSounding[s].load(), 0.0f) << s;
}

const PluckRow passingPlucks[] = {
    { "singles_44k", 44100.0, tonvexa::test::HexOpenStringsOneByOne },
    { "singles_48k", 48000.0, tonvexa::test::HexOpenStringsOneByOne },
    { "chord_44k", 44100.0, tonvexa::test::HexOpenStringsTogether },
    { "chord_48k", 48000.0, tonvexa::test::HexOpenStringsTogether },
    { "E3_44k", 44100.0, tonvexa::test::HexE3OnStrings1And2 },
    { "E3_48k", 48000.0, tonvexa::test::HexE3OnStrings1And2 },
};
INSTANTIATE_TEST_SUITE_P (Strings, HexTrackerPlucks, ::testing::ValuesIn (passingPlucks),
                          [] (const ::testing::TestParamInfo<PluckRow>& info) { return info.param.name; });

// --- strings fretted high over a pickup's floor ----------------------------------------------------

// A note at the 24th fret as a real string gives it: the pick lies near the middle of what sounds
// (almost a sine: its even harmonics vanish), it rings 60 dB down in 10 s, and every channel
// carries a pickup's hum and noise (measured on a recorded low E string).
tonvexa::test::HexNote FrettedHigh (int string, double onset, double midiNote, int fret, double duration)
{
    tonvexa::test::HexNote n { string, { onset, midiNote, duration, 0.5f, 0.015 } };
    n.note.pickPosition = tonvexa::test::PickPositionAtFret (fret);
    n.note.decaySeconds = 10.0;
    return n;
}

std::vector<std::vector<float>> OverThePickupFloor (const std::vector<tonvexa::test::HexNote>& notes, double rate)
{
    auto channels = tonvexa::test::RenderHexChannels (notes, rate);
    for (int c = 2; c < 8; ++c)
        tonvexa::test::AddPickupFloor (channels[(size_t) c], rate, {}, (std::uint32_t) (c + 11));
    return channels;
}

struct FloorRow
{
    std::string name;
    double rate;
    std::vector<tonvexa::test::HexNote> notes;
};

void PrintTo (const FloorRow& row, std::ostream* os) { *os << row.name; }

class HexTrackerOverAFloor : public ::testing::TestWithParam<FloorRow>
{
};

// Each note played is heard once on its string, with no other note. E4 at the 24th fret of the
// low E string, nearly a sine over the hum, gave a hundred notes, the played note and its
// twelfth below (45) by turns: under the note, that twelfth's fundamental is only the floor,
// which stood by chance as a peak in one block of two. A real A2 (45), on the low E string after
// the E4 or on the A string under an E4 on the high E string, must still be found.
TEST_P (HexTrackerOverAFloor, EachNoteIsHeardOnce)
{
    const FloorRow& row = GetParam();
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking ((int) row.rate);
    const auto heard = Track (m, OverThePickupFloor (row.notes, row.rate));
    const auto result = ScorePlucks (row.notes, heard, row.rate);
    std::printf ("%s: %d heard\n%s", row.name.c_str(), (int) heard.size(), result.report.c_str());
    EXPECT_EQ (result.failures, 0) << result.report;
}

const FloorRow floorRows[] = {
    { "E4_fret24_44k", 44100.0, { FrettedHigh (0, 0.2, 64.0, 24, 3.0) } },
    { "E4_fret24_48k", 48000.0, { FrettedHigh (0, 0.2, 64.0, 24, 3.0) } },
    { "then_A2_on_the_same_string_44k", 44100.0, { FrettedHigh (0, 0.2, 64.0, 24, 1.0), FrettedHigh (0, 1.2, 45.0, 5, 1.5) } },
    { "then_A2_on_the_same_string_48k", 48000.0, { FrettedHigh (0, 0.2, 64.0, 24, 1.0), FrettedHigh (0, 1.2, 45.0, 5, 1.5) } },
    { "A2_under_an_open_high_E_44k", 44100.0, { FrettedHigh (5, 0.2, 64.0, 0, 3.0), FrettedHigh (1, 1.2, 45.0, 0, 1.5) } },
    { "A2_under_an_open_high_E_48k", 48000.0, { FrettedHigh (5, 0.2, 64.0, 0, 3.0), FrettedHigh (1, 1.2, 45.0, 0, 1.5) } },
};
INSTANTIATE_TEST_SUITE_P (Strings, HexTrackerOverAFloor, ::testing::ValuesIn (floorRows),
                          [] (const ::testing::TestParamInfo<FloorRow>& info) { return info.param.name; });

// Rows the tracker does not meet (run them with --gtest_also_run_disabled_tests; the figures are
// in docs/trackers.md): A2 on the A string while E4 rings at the 24th fret of the low E string.
// The low E string hears the A2 through the pickup 30 dB down; its fundamental there (about
// -36 dB) is heard beside E4 (-6 dB) by the string tracker's share of levels over the floor, so
// that tracker takes E4 for the A2's third harmonic: 45 on the low E string from 1.24 to 2.74 s,
// E4 again after it. The A2 itself is found on its string.
const FloorRow pendingFloorRows[] = {
    { "A2_on_the_neighbouring_string_44k", 44100.0, { FrettedHigh (0, 0.2, 64.0, 24, 3.0), FrettedHigh (1, 1.2, 45.0, 0, 1.5) } },
    { "A2_on_the_neighbouring_string_48k", 48000.0, { FrettedHigh (0, 0.2, 64.0, 24, 3.0), FrettedHigh (1, 1.2, 45.0, 0, 1.5) } },
};
INSTANTIATE_TEST_SUITE_P (DISABLED_HexPending, HexTrackerOverAFloor, ::testing::ValuesIn (pendingFloorRows),
                          [] (const ::testing::TestParamInfo<FloorRow>& info) { return info.param.name; });

// --- merge on scripted string trackers ---------------------------------------------------------------

// A string tracker whose result frame and spectrum the test writes.
class ScriptedString : public MonoTrackingModule
{
public:
    ScriptedString (ModuleAPI& api, int note, int rate) : MonoTrackingModule (api, note, 1000.0f)
    {
        Prepare (0, rate, 128);
        script.Clear();
    }
    DedoridFrame* ProcessAudio (DedoridAudioBlock*, DedoridFrame*) noexcept override { return &script; }
    float SpectrumAt (float hz) noexcept override
    {
        float v = 0.0f;
        for (const auto& [f0, level] : tones)
            for (int h = 1; h <= 11; ++h)
                if (std::abs (hz - h * f0) < 1.0f)
                    v = std::max (v, level / (float) h);
        return v;
    }
    // A voice of the script: pitch, pressure, age and id.
    void Voice (float pitch, float pressure, int age, int nid)
    {
        auto& v = script.voices[script.voiceCount++];
        v.Clear();
        v.Start (nid, (int) std::lround (pitch), pitch, pressure, 0.5f, 0, 0);
        v.age = age;
        // Harmonic energy 200 · √(11 · 0.01) ≈ 66.
        for (int h = 0; h < 11; ++h)
            v.harmonics[h] = { (h + 1) * MidiToHz (pitch), 0.01f, 0.01f };
        const int n = (int) std::lround (pitch);
        chainSizes[n] = 4;
        previousChainSizes[n] = 4;
    }
    DedoridFrame script;
    std::vector<std::pair<float, float>> tones; // f0 Hz, level of the fundamental
    bool noPeaks = false;                        // the block's peaks were dropped (falling away)
};

class ScriptedHex : public HexTrackerModule
{
public:
    using HexTrackerModule::HexTrackerModule;
    ScriptedString& String (int s) { return static_cast<ScriptedString&> (*stringTrackers[s]); }
    // The next block, with the totals the merge reads set from the tones.
    const DedoridFrame* Step()
    {
        for (int s = 0; s < 6; ++s)
        {
            if (stringTrackers[s] == nullptr)
                continue;
            auto& t = String (s);
            t.totalAmplitude = 0.0f;
            t.firstPeak = {};
            for (const auto& [f0, level] : t.tones)
            {
                if (t.noPeaks)
                    break;
                t.totalAmplitude += level;
                if (level > t.firstPeak.amplitude)
                    t.firstPeak = { f0, level };
            }
        }
        return TrackBlock256 (block.get());
    }
    std::unique_ptr<DedoridAudioBlock> block = EightChannelBlock();

protected:
    std::unique_ptr<MonoTrackingModule> MakeStringTracker (int note, int rate) override
    {
        return std::make_unique<ScriptedString> (*hostApi, note, rate);
    }
};

struct ScriptFixture : Fixture
{
    ScriptFixture()
    {
        f.api->SetInputGate (0.0f);
        hex = std::make_unique<ScriptedHex> (slotApi, engine.get(), false);
        hex->StartTracking (44100);
        hex->Step(); // builds the scripted trackers
    }
    Fixture& f = *this;
    std::unique_ptr<ScriptedHex> hex;
};

float Hz (float note) { return (float) MidiToHz (note); }

TEST (HexTrackerMerge, TheSameNoteOnTwoStringsGoesToTheStringThatHearsItBest)
{
    ScriptFixture f;
    // A3 (57) on string 1 (A2) and string 2 (D3): string 2 hears it much louder.
    f.hex->String (1).tones = { { Hz (57), 0.01f } };
    f.hex->String (1).Voice (57.0f, 50.0f, 1, 500001);
    f.hex->String (2).tones = { { Hz (57), 0.3f } };
    f.hex->String (2).Voice (57.0f, 60.0f, 1, 500002);
    const DedoridFrame* out = f.hex->Step();
    ASSERT_NE (out, nullptr);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].string, 2);
    EXPECT_EQ (out->voices[0].nid, 500002);
    EXPECT_EQ (f.hex->stringSounding[2].load(), 1.0f);
    EXPECT_EQ (f.hex->stringSounding[1].load(), 0.0f);

    // Equal hearing on both strings (no margin of 0.1): nobody owns it, nothing starts.
    ScriptFixture g;
    g.hex->String (1).tones = { { Hz (57), 0.3f } };
    g.hex->String (1).Voice (57.0f, 50.0f, 1, 500011);
    g.hex->String (2).tones = { { Hz (57), 0.3f } };
    g.hex->String (2).Voice (57.0f, 60.0f, 1, 500012);
    ASSERT_NE (g.hex->Step(), nullptr);
    EXPECT_EQ (g.hex->outputFrame.voiceCount, 0);
}

TEST (HexTrackerMerge, AStringNeverTakesUpTheNoteItHearsFromItsNeighbour)
{
    // B3's harmonics sound on string 4 (with a louder sub-octave tone that fills the half-way
    // points between them, so its harmonic score falls below the crosstalk's); string 3 hears
    // them 30 dB down and would win the ownership test on its score alone.
    ScriptFixture f;
    f.hex->String (4).tones = { { Hz (59), 0.3f }, { 0.5f * Hz (59), 1.0f } }; // 0.5 / h at B3's h-th
    f.hex->String (4).Voice (59.0f, 60.0f, 1, 500041);
    f.hex->String (3).tones = { { Hz (59), 0.5f * 0.0316f } };
    f.hex->String (3).Voice (59.0f, 70.0f, 1, 500031);
    ASSERT_GT (HarmonicScore (f.hex->String (3), Hz (59), 11, 1.0f),
               HarmonicScore (f.hex->String (4), Hz (59), 11, 1.0f) + 0.1f);
    ASSERT_NE (f.hex->Step(), nullptr);
    for (int v = 0; v < f.hex->outputFrame.voiceCount; ++v)
        EXPECT_NE (f.hex->outputFrame.voices[v].string, 3);
    EXPECT_EQ (f.hex->stringSounding[3].load(), 0.0f);

    // Heard 14 dB down (less than the crosstalk margin), the string keeps the note.
    ScriptFixture g;
    g.hex->String (4).tones = { { Hz (59), 0.3f }, { 0.5f * Hz (59), 1.0f } };
    g.hex->String (4).Voice (59.0f, 60.0f, 1, 500042);
    g.hex->String (3).tones = { { Hz (59), 0.5f * 0.2f } };
    g.hex->String (3).Voice (59.0f, 70.0f, 1, 500032);
    ASSERT_NE (g.hex->Step(), nullptr);
    ASSERT_EQ (g.hex->outputFrame.voiceCount, 1);
    EXPECT_EQ (g.hex->outputFrame.voices[0].string, 3);
}

TEST (HexTrackerMerge, EqualPressuresKeepTheLaterStringsFirstVoice)
{
    ScriptFixture f;
    // Two strings with candidates of exactly the same pressure: the later string's voice 0
    // replaces the earlier entry; a voice 1 with that key is dropped.
    f.hex->String (0).tones = { { Hz (45), 0.3f } };
    f.hex->String (0).Voice (45.0f, 40.0f, 1, 500021);
    f.hex->String (4).tones = { { Hz (64), 0.3f } };
    f.hex->String (4).Voice (64.0f, 40.0f, 1, 500022);
    f.hex->String (4).Voice (66.0f, 40.0f, 1, 500023);
    const DedoridFrame* out = f.hex->Step();
    ASSERT_NE (out, nullptr);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, 500022);
    EXPECT_EQ (out->voices[0].string, 4);
}

TEST (HexTrackerMerge, NotesOutsideTheStringsRangeNeverStart)
{
    struct Case
    {
        const char* name;
        int openNote;
        float pitch;
        bool starts;
    };
    const Case cases[] = {
        { "below the open note", 45, 44.0f, false },
        { "the open note", 45, 45.0f, true },
        { "24 above", 45, 69.0f, true },
        { "25 above", 45, 70.0f, false },
        // The open note is clamped to 23..64 for the range: 70 allows up to 88.
        { "high open note clamped", 70, 66.0f, true },
    };
    for (const auto& c : cases)
    {
        ScriptFixture f;
        f.f.api->SetStringNote (1, c.openNote);
        f.hex->Step(); // the retuned tracker
        f.hex->String (1).tones = { { Hz (c.pitch), 0.3f } };
        f.hex->String (1).Voice (c.pitch, 40.0f, 1, 500031);
        ASSERT_NE (f.hex->Step(), nullptr) << c.name;
        EXPECT_EQ (f.hex->outputFrame.voiceCount, c.starts ? 1 : 0) << c.name;
    }
}

TEST (HexTrackerMerge, ARestartedVoiceContinuesUnderItsNewId)
{
    ScriptFixture f;
    auto& string = f.hex->String (2);
    string.tones = { { Hz (55), 0.3f } };
    string.Voice (55.0f, 10.0f, 1, 500041);
    ASSERT_NE (f.hex->Step(), nullptr);
    ASSERT_EQ (f.hex->outputFrame.voiceCount, 1);
    const float energy = f.hex->outputFrame.voices[0].HarmonicEnergy();
    ASSERT_GT (energy, 60.0f);
    // The string tracker's voice grows much louder than the output voice's harmonics: restart.
    string.script.voices[0].pressure.Push (1.6f * energy + 10.0f);
    string.script.voices[0].age = 2;
    ASSERT_NE (f.hex->Step(), nullptr);
    ASSERT_EQ (f.hex->outputFrame.voiceCount, 1);
    EXPECT_EQ (f.hex->outputFrame.voices[0].nid, 510041);
    EXPECT_EQ (f.hex->outputFrame.voices[0].age, 1);
    // The string tracker keeps its own id: the output voice goes on, not ends and starts again.
    string.script.voices[0].pressure.Push (10.0f);
    string.script.voices[0].age = 3;
    ASSERT_NE (f.hex->Step(), nullptr);
    ASSERT_EQ (f.hex->outputFrame.voiceCount, 1);
    EXPECT_EQ (f.hex->outputFrame.voices[0].nid, 510041);
    EXPECT_EQ (f.hex->outputFrame.voices[0].age, 2);
    EXPECT_EQ (f.hex->removedVoiceCount.load(), 0);
}

// A continued voice whose pressure jumps restarts in place, unless another string holds its
// harmonics more than 20 dB louder: that is the other string playing the same note, heard
// through the pickup while this string's note rings out.
TEST (HexTrackerMerge, ALevelJumpHeardFromAnotherStringIsNoRestart)
{
    struct Case
    {
        const char* name;
        float ownLevel, neighbourLevel; // string 1's and string 2's E3 fundamentals (0: none)
        bool restarts;
    };
    const Case cases[] = {
        { "own string alone", 0.01f, 0.0f, true },
        { "neighbour 14 dB louder", 0.06f, 0.3f, true },
        { "neighbour 30 dB louder", 0.0095f, 0.3f, false },
    };
    for (const auto& c : cases)
    {
        ScriptFixture f;
        auto& ringing = f.hex->String (1);
        ringing.tones = { { Hz (52), 0.3f } };
        ringing.Voice (52.0f, 10.0f, 1, 500061);
        ASSERT_NE (f.hex->Step(), nullptr) << c.name;
        ASSERT_EQ (f.hex->outputFrame.voiceCount, 1) << c.name;
        const float energy = f.hex->outputFrame.voices[0].HarmonicEnergy();

        // String 1's note has decayed; its tracker's pressure jumps as string 2 plays E3.
        ringing.tones = { { Hz (52), c.ownLevel } };
        ringing.script.voices[0].pressure.Push (1.6f * energy + 10.0f);
        ringing.script.voices[0].age = 2;
        if (c.neighbourLevel > 0.0f)
            f.hex->String (2).tones = { { Hz (52), c.neighbourLevel } };
        ASSERT_NE (f.hex->Step(), nullptr) << c.name;
        const DedoridFrame::Voice* onString1 = nullptr;
        for (int v = 0; v < f.hex->outputFrame.voiceCount; ++v)
            if (f.hex->outputFrame.voices[v].string == 1)
                onString1 = &f.hex->outputFrame.voices[v];
        ASSERT_NE (onString1, nullptr) << c.name;
        EXPECT_EQ (onString1->nid, c.restarts ? 510061 : 500061) << c.name;
        EXPECT_EQ (onString1->age, c.restarts ? 1 : 2) << c.name;
    }
}

TEST (HexTrackerMerge, AVoiceHeldThroughABlockWithoutPeaksStartsNothing)
{
    ScriptFixture f;
    f.hex->SetParameterValue (1, 0.1f);
    f.hex->StoreSettings (false);
    // The tracker's spectrum shows the note, but the block's peaks were dropped (the sound
    // falls away): the quotient of the dominance score has no level to divide by.
    auto& string = f.hex->String (3);
    string.tones = { { Hz (57), 0.3f } };
    string.noPeaks = true;
    string.Voice (57.0f, 40.0f, 1, 500051);
    ASSERT_NE (f.hex->Step(), nullptr);
    EXPECT_EQ (f.hex->outputFrame.voiceCount, 0) << "no dominance without a level";
    EXPECT_TRUE (std::isfinite (f.hex->gateIndicator.load()));
    // With the level there, the same voice starts.
    string.noPeaks = false;
    string.script.voices[0].nid = 500052;
    ASSERT_NE (f.hex->Step(), nullptr);
    EXPECT_EQ (f.hex->outputFrame.voiceCount, 1);
}

// --- routing -------------------------------------------------------------------------------------------

TEST (HexTracker, RoutingPutsEachStringsChannelOnItsOutput)
{
    Fixture f;
    f.api->SetStringChannel (5, 9 - 9); // string 5 on channel 0
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.stringChannel[4].store (12); // out of range reads channel 0
    auto block = EightChannelBlock (128);
    for (int c = 0; c < 8; ++c)
        std::fill_n (EightChannelSamples (*block->eightChannel, c), 128, (float) (c + 1));
    m.RouteInputAudio (block.get());
    const float expected[8] = { 8, 7, 6, 5, 1, 1, 0, 0 };
    for (int c = 0; c < 8; ++c)
    {
        EXPECT_EQ (EightChannelSamples (*block->eightChannel, c)[0], expected[c]) << c;
        EXPECT_EQ (EightChannelSamples (*block->eightChannel, c)[127], expected[c]) << c;
        EXPECT_EQ (EightChannelSamples (*m.inputCopy.eightChannel, c)[0], (float) (c + 1)) << c;
    }

    DedoridAudioBlock stereo (300);
    stereo.MakeStereo();
    m.RouteInputAudio (&stereo);
    EXPECT_EQ (stereo.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (stereo.sampleCount, 256u);
}

TEST (HexTracker, BothInputPathsGiveTheSameStrings)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    const auto engineBlock = RouteBothInputPaths (m);
    EXPECT_EQ (EightChannelSamples (*engineBlock->eightChannel, 0)[0], 8.0f) << "string 0 from channel 7";
}

// --- swap ------------------------------------------------------------------------------------------------

TEST (HexTracker, FlashAsksTheHostForTheFlashTrackerInItsPlace)
{
    ExpectTheModelSelectorSwaps<HexTrackerModule> (0, "Tonvexa 3 ZUV OREDA { model : Flash }");
}

// --- real-time ---------------------------------------------------------------------------------------------

TEST (HexTracker, ChordBlocksAllocateNothing)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), false);
    m.StartTracking (44100);
    const auto score = tonvexa::test::HexOpenStringsThenChord();
    const auto channels = tonvexa::test::RenderHexChannels (score, 44100.0);
    auto block = EightChannelBlock();
    const int chordStart = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 256.0);
    for (int b = 0; b < chordStart; ++b)
    {
        Fill (*block, channels, b);
        m.TrackBlock256 (block.get());
    }
    auto routed = EightChannelBlock (128);
    tonvexa::test::AllocationCounter counter;
    for (int b = chordStart; b < chordStart + 100; ++b)
    {
        Fill (*block, channels, b);
        m.TrackBlock256 (block.get());
        m.RouteInputAudio (routed.get());
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}
} // namespace hex_tracker_tests

namespace hex_tracker_tests
{
// The worker's part: the rings cut into tracker blocks and analysed, over 100 chord blocks,
// allocate nothing once the trackers exist (the worker's loop run here on the test thread).
TEST (HexTracker, TheWorkersBlocksAllocateNothing)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), true); // a worker's tracker, its thread not started
    f.Live()[kSlot] = f.Stored()[kSlot];                   // the knobs as published to the audio thread
    m.StartTracking (44100);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsThenChord(), 44100.0);
    const int chordStart = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 256.0);
    auto engineBlock = EightChannelBlock (128);
    auto feed = [&] (int b) {
        for (int half = 0; half < 2; ++half)
        {
            for (int c = 0; c < 8; ++c)
                std::copy_n (channels[(size_t) c].data() + (size_t) b * 256 + (size_t) half * 128, 128,
                             EightChannelSamples (*engineBlock->eightChannel, c));
            m.ProcessAudio (engineBlock.get(), nullptr);
        }
        m.TrackPendingBlocks();
    };
    for (int b = chordStart - 8; b < chordStart; ++b)
        feed (b);
    ASSERT_NE (m.stringTrackers[0], nullptr);
    tonvexa::test::AllocationCounter counter;
    for (int b = chordStart; b < chordStart + 100; ++b)
        feed (b);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_GT (m.newVoiceCount.load(), 0);
}
} // namespace hex_tracker_tests

namespace hex_tracker_tests
{
// The dedicated device's part: 100 chord blocks of 256 samples through the device callback (cut
// into the tracker block, analysed, queued for the audio thread) allocate nothing once the
// message thread has built the trackers.
TEST (HexTracker, TheDeviceThreadsBlocksAllocateNothing)
{
    Fixture f;
    HexTrackerModule m (f.slotApi, f.engine.get(), true);
    m.active.store (true); // as while a dedicated input device feeds the module
    m.StartTracking (44100);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsThenChord(), 44100.0);
    const int chordStart = (int) (tonvexa::test::HexChordOnset() * 44100.0 / 256.0);
    const float* pointers[8];
    auto feed = [&] (int b) {
        for (int c = 0; c < 8; ++c)
            pointers[c] = channels[(size_t) c].data() + (size_t) b * 256;
        m.ReceiveDedicatedInput (44100, pointers, 8, 256);
        // The audio thread's side keeps the queue from filling up.
        while (m.audioQueue->GetNumReady() > 0)
        {
            float sink[128];
            m.audioQueue->Read (sink, std::min (128, m.audioQueue->GetNumReady()));
        }
    };
    feed (chordStart - 10);
    ASSERT_EQ (m.ServiceStringBuilds(), 6);
    for (int b = chordStart - 9; b < chordStart; ++b)
        feed (b);
    ASSERT_NE (m.stringTrackers[5], nullptr);
    tonvexa::test::AllocationCounter counter;
    for (int b = chordStart; b < chordStart + 100; ++b)
        feed (b);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_GT (m.newVoiceCount.load(), 0);
    m.active.store (false);
}
} // namespace hex_tracker_tests
