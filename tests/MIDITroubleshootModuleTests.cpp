// The MIDI troubleshooter: the MIDI of a block read back into per-channel display values (raw
// message table and crafted frames in every format), pass-through of notes and audio, the
// factory row, the rings and key columns of its panel on the recorded draw lists, and the
// audio path's allocations.

#include "tests/MIDITroubleshootFixture.h"

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/MusicHelpers.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/HostApiFixture.h"
#include "tests/MidiTestHelpers.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <map>
#include <vector>

namespace midi_troubleshoot_module_tests
{
using tonvexa::test::MIDITroubleshootFixture;
using Values = MIDITroubleshootModule::ChannelValues;
using Msg = juce::MidiMessage;

// Walks MIDI channels 1 to kChannels and expects an all-zero Values for a channel the map leaves
// out, so a message that leaks into a neighbouring channel fails the case just as a missing value
// does.
void ExpectValues (const MIDITroubleshootModule& module, const std::map<int, Values>& expected, const char* name)
{
    for (int channel = 1; channel <= MIDITroubleshootModule::kChannels; ++channel)
    {
        const auto it = expected.find (channel);
        const Values want = it != expected.end() ? it->second : Values {};
        // The map is keyed by MIDI channel from 1, while Shown takes an index from 0, hence the
        // minus one.
        const Values got = module.Shown (channel - 1);
        EXPECT_FLOAT_EQ (got.note, want.note) << name << " channel " << channel;
        EXPECT_FLOAT_EQ (got.bend, want.bend) << name << " channel " << channel;
        EXPECT_FLOAT_EQ (got.velocity, want.velocity) << name << " channel " << channel;
        EXPECT_FLOAT_EQ (got.pressure, want.pressure) << name << " channel " << channel;
        EXPECT_FLOAT_EQ (got.timbre, want.timbre) << name << " channel " << channel;
    }
}

// --- the MIDI of a block into display values --------------------------------------------------

struct MidiCase
{
    // Goes into the failure text; the registered test name uses the index instead.
    const char* name;
    // Semitones at full bend, so a wheel value shows as (value - 8192) / 8192 * bendRange; 0
    // switches bends off.
    int bendRange;
    // The module sees one inner vector per ProcessPlugin call. Splitting messages over several
    // blocks tests what the module remembers; putting them in one block tests which message wins.
    std::vector<std::vector<Msg>> blocks; // the MIDI buffers of successive blocks
    std::map<int, Values> expected;       // by MIDI channel; other channels all 0
};

// GoogleTest prints a failing parameter through this operator; without it the report would show
// the raw bytes of the struct.
std::ostream& operator<< (std::ostream& os, const MidiCase& c) { return os << c.name; }

// The five expected numbers are note, bend, velocity, pressure and timbre. Worked bends: 12288
// lies 4096 above the centre 8192, half the way up, so range 48 gives 24; 6144 lies 2048 below, a
// quarter of the way, so range 2 gives -0.5; 4096 with range 48 gives -24.
const std::vector<MidiCase> midiCases {
    { "note-on sets key and velocity", 48, { { Msg::noteOn (2, 60, (juce::uint8) 100) } }, { { 2, { 60, 0, 100, 0, 0 } } } },
    { "velocity-0 note-on clears the note", 48,
      { { Msg::noteOn (2, 60, (juce::uint8) 100) }, { Msg::noteOn (2, 60, (juce::uint8) 0) } },
      { { 2, { 0, 0, 0, 0, 0 } } } },
    { "note-off keeps its velocity", 48,
      { { Msg::noteOn (3, 64, (juce::uint8) 90), Msg::noteOff (3, 64, (juce::uint8) 33) } },
      { { 3, { 0, 0, 33, 0, 0 } } } },
    { "bend with range 48", 48, { { Msg::pitchWheel (4, 12288) } }, { { 4, { 0, 24, 0, 0, 0 } } } },
    { "bend with range 2", 2, { { Msg::pitchWheel (4, 6144) } }, { { 4, { 0, -0.5f, 0, 0, 0 } } } },
    { "no bends", 0, { { Msg::pitchWheel (4, 16383) } }, { { 4, { 0, 0, 0, 0, 0 } } } },
    { "channel pressure", 48, { { Msg::channelPressureChange (5, 77) } }, { { 5, { 0, 0, 0, 77, 0 } } } },
    { "only controller 74", 48,
      { { Msg::controllerEvent (6, 74, 50), Msg::controllerEvent (6, 1, 99), Msg::controllerEvent (6, 7, 20),
          Msg::aftertouchChange (6, 60, 90) } },
      { { 6, { 0, 0, 0, 0, 50 } } } },
    { "channels 9 to 16 are not shown", 48,
      { { Msg::noteOn (9, 60, (juce::uint8) 100), Msg::noteOn (16, 61, (juce::uint8) 100), Msg::pitchWheel (9, 0),
          Msg::channelPressureChange (10, 40), Msg::controllerEvent (12, 74, 40) } },
      {} },
    { "channels 1 and 8 are", 48,
      { { Msg::noteOn (1, 40, (juce::uint8) 10), Msg::noteOn (8, 63, (juce::uint8) 127) } },
      { { 1, { 40, 0, 10, 0, 0 } }, { 8, { 63, 0, 127, 0, 0 } } } },
    { "values persist until one of the same kind", 48,
      { { Msg::noteOn (7, 50, (juce::uint8) 70), Msg::pitchWheel (7, 4096), Msg::channelPressureChange (7, 30),
          Msg::controllerEvent (7, 74, 64) },
        { Msg::noteOff (7, 50, (juce::uint8) 0) },
        { Msg::noteOn (7, 52, (juce::uint8) 80) } },
      { { 7, { 52, -24, 80, 30, 64 } } } },
    { "the last message of a block wins", 48,
      { { Msg::channelPressureChange (2, 10), Msg::channelPressureChange (2, 20), Msg::pitchWheel (2, 8192) } },
      { { 2, { 0, 0, 0, 20, 0 } } } },
};

// Each case gets a fixture of its own, so the display values start at zero and nothing carries
// over from the case before.
class MidiToDisplay : public ::testing::TestWithParam<MidiCase>
{
protected:
    MIDITroubleshootFixture f;
};

// Feeds raw MIDI buffers straight into ProcessPlugin, leaving out the conversion from voices, and
// compares the display values once after the last block. Values in between are not checked, so a
// case that needs them must end there.
TEST_P (MidiToDisplay, FollowsTheSixSteps)
{
    const auto& c = GetParam();
    auto& module = f.Make();
    // Stored directly in the processor after Make, so a case can use any range without going
    // through the selector.
    module.processor->bendRange.store (c.bendRange);
    for (const auto& messages : c.blocks)
    {
        // Fresh buffers for each block: a value that outlives its block must have been kept by the
        // module, not read again from a leftover message. Events all go in at sample 0, and a
        // MidiBuffer keeps events of equal time in the order they were added, which the
        // last-message-wins case relies on.
        juce::MidiBuffer midi, returned;
        for (const auto& m : messages)
            midi.addEvent (m, 0);
        module.ProcessPlugin (&f.block, nullptr, midi, returned);
        // Checked after each block: reading the MIDI for display must not hand any of it back.
        EXPECT_TRUE (returned.isEmpty()) << c.name;
    }
    ExpectValues (module, c.expected, c.name);
}

// GoogleTest allows only letters, digits and underscores in a generated test name. The case names
// contain spaces and commas, so the index is used.
INSTANTIATE_TEST_SUITE_P (Cases, MidiToDisplay, ::testing::ValuesIn (midiCases),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

// --- crafted frames through the conversion ------------------------------------------------------

class Troubleshooter : public ::testing::Test
{
protected:
    MIDITroubleshootFixture f;
    MIDITroubleshootModule* module = nullptr;

    void SetUp() override { module = &f.Make(); }

    // CC 74 follows the note's brightness (the base's default sends none).
    void SendTimbre()
    {
        // Changes the stored node first and publishes afterwards, the same order in which Make
        // brings the stored parameters to the live block. A test calls this before its first block
        // so that timbre is sent from the start.
        f.Stored()[4].levelA = f.Stored()[4].levelC = 1.0f;
        f.Publish();
    }
};

TEST_F (Troubleshooter, MpeShowsEachStringOnItsOwnChannelWithItsOwnExpression)
{
    SendTimbre();
    // One frame serves the whole loop: step 0 starts the voices in it and the later steps push new
    // values into those same voices. A frame made anew in each step would hold no started notes.
    DedoridFrame frame;
    for (int step = 0; step < 12; ++step)
    {
        MIDITroubleshootFixture::SixBendingStrings (frame, step);
        f.Run (frame);
    }
    EXPECT_EQ (module->Shown (0).note, 0.0f) << "the MPE master channel carries no note";
    EXPECT_EQ (module->Shown (7).note, 0.0f);
    // String s sounds on channel 7 - s: the lowest string on channel 7, the highest on 2.
    auto channelOf = [] (int s) { return 6 - s; };
    // channelOf gives the index for Shown, one less than the MIDI channel: string 0 has index 6,
    // which is channel 7, and string 5 has index 1, which is channel 2.
    for (int s = 0; s < MIDITroubleshootFixture::kStrings; ++s)
    {
        const Values v = module->Shown (channelOf (s));
        const auto& voice = frame.voices[s];
        // The key stays that of the open string while the pitch moves; the whole deviation has to
        // appear in the bend.
        EXPECT_EQ (v.note, (float) MIDITroubleshootFixture::kOpenStrings[s]) << s;
        // The tolerance is one step of the 14-bit wheel at range 48: 48 / 8192, about 0.006
        // semitones.
        EXPECT_NEAR (v.bend, voice.pitch.Current() - (float) voice.note, 48.0f / 8192.0f) << s;
        EXPECT_GT (v.velocity, 0.0f) << s;
        // Compares neighbouring strings, so string 0 has none to compare with. The generated
        // values leave clear gaps: pressures lie at least 8.5 apart (10 per string, less at most
        // 1.5 from the sine term), brightnesses 0.08 apart, and at the last step the bends differ
        // by at least about 0.16 semitones.
        if (s > 0)
        {
            const Values lower = module->Shown (channelOf (s - 1));
            EXPECT_GT (v.pressure, lower.pressure) << "each string presses harder: " << s;
            EXPECT_GT (v.timbre, lower.timbre) << "and is brighter: " << s;
            EXPECT_NE (v.bend, lower.bend) << s;
        }
    }
}

// The channel is applied only with format 0; in the rows of the other formats it has no effect. A
// legacy channel above the displayed ones is written as shownChannel 0.
struct FormatCase
{
    const char* name;
    int format;  // selector item
    int channel; // legacy channel 1 .. 16
    int shownChannel; // 0: nothing shown
};

std::ostream& operator<< (std::ostream& os, const FormatCase& c) { return os << c.name; }

class Formats : public ::testing::TestWithParam<FormatCase>
{
protected:
    MIDITroubleshootFixture f;
};

// Plays one note through a whole life: an empty block, the start, four held blocks, then the end.
// The note sits on string 3, which the by-string formats send on channel 7 - 3 = 4, the
// shownChannel of those two rows.
TEST_P (Formats, ShowTheNoteWhereTheFormatSendsIt)
{
    const auto& c = GetParam();
    auto& module = f.Make();
    module.formatSelector.Set (c.format);
    // Selector items count from 0, so legacy channel 8 is item 7.
    if (c.format == 0)
        module.channelSelector.Set (c.channel - 1);
    f.Publish();
    // A format or channel change resets the converter in the next block: the set-up block.
    DedoridFrame frame;
    // The length of one 128-sample block at 48 kHz, about 2.67 ms, matching what Make prepared the
    // module for.
    frame.blockMs = 128.0f / 48.0f;
    f.Run (frame);
    // One note on the fourth string, started and held a while; then ended.
    frame.voices[0].Start (7, 55, 55.0f, 60.0f, 0.5f, 0, 3);
    frame.voiceCount = 1;
    f.Run (frame);
    // The pitch is held 0.2 semitones above key 55, so the bend must become non-zero while the
    // shown note stays exactly 55.
    for (int i = 0; i < 4; ++i)
    {
        frame.voices[0].PushValues (55.2f, 55.2f, 60.0f, 0.5f);
        f.Run (frame);
    }
    for (int i = 0; i < MIDITroubleshootModule::kChannels; ++i)
    {
        // With shownChannel 0 this is false for every index, because i + 1 starts at 1; each
        // displayed channel must then stay silent.
        const bool shown = i + 1 == c.shownChannel;
        EXPECT_EQ (module.Shown (i).note, shown ? 55.0f : 0.0f) << c.name << " channel " << i + 1;
        if (shown)
        {
            EXPECT_GT (module.Shown (i).velocity, 0.0f) << c.name;
            EXPECT_NE (module.Shown (i).bend, 0.0f) << c.name << ": the single note bends";
        }
    }
    // Ending a note means leaving its voice out of the frame; the converter has to notice the
    // absence and send the note-off itself.
    frame.voiceCount = 0;
    f.Run (frame);
    for (int i = 0; i < MIDITroubleshootModule::kChannels; ++i)
        EXPECT_EQ (module.Shown (i).note, 0.0f) << c.name << ": the note-off clears channel " << i + 1;
}

INSTANTIATE_TEST_SUITE_P (Cases, Formats,
                          ::testing::Values (FormatCase { "mpe by string", 2, 1, 4 },
                                             FormatCase { "multi-channel by string", 1, 1, 4 },
                                             FormatCase { "legacy channel 1", 0, 1, 1 },
                                             FormatCase { "legacy channel 8", 0, 8, 8 },
                                             FormatCase { "legacy channel 9", 0, 9, 0 },
                                             FormatCase { "legacy channel 16", 0, 16, 0 }),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

// Calls Process and ProcessAudio separately instead of through Run, so that the frame handed on
// between the two can be compared with the one that went in.
TEST_F (Troubleshooter, NotesAndAudioPassThroughAndNothingIsSent)
{
    DedoridFrame frame;
    // Fills the block with a sine rather than silence, since a module that cleared or overwrote
    // the audio with zeros would otherwise go unnoticed.
    float* samples = f.block.mono->samples;
    for (int i = 0; i < 128; ++i)
        samples[i] = 0.5f * std::sin (0.1f * (float) i);
    std::array<float, 128> before {};
    std::copy (samples, samples + 128, before.begin());
    for (int step = 0; step < 4; ++step)
    {
        MIDITroubleshootFixture::SixBendingStrings (frame, step);
        DedoridFrame* taken = module->Process (&frame);
        ASSERT_NE (taken, nullptr);
        EXPECT_EQ (taken->voiceCount, frame.voiceCount);
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            EXPECT_EQ (taken->voices[v].nid, frame.voices[v].nid);
            EXPECT_EQ (taken->voices[v].pitch.Current(), frame.voices[v].pitch.Current());
        }
        EXPECT_EQ (module->ProcessAudio (&f.block, taken), taken) << "the chain gets the frame it gave";
        // Needed to give the next check its meaning: returnedMidi must be empty although there was
        // MIDI that could have been returned.
        EXPECT_FALSE (module->processor->midi.isEmpty()) << "the notes were converted";
        EXPECT_TRUE (module->returnedMidi.isEmpty());
    }
    EXPECT_TRUE (std::equal (before.begin(), before.end(), samples)) << "the audio block is unchanged";
    EXPECT_TRUE (module->ProducesAudio()) << "enabled by default";
    // Collected after the four blocks, so anything the module had passed to the engine in any of
    // them would turn up here.
    juce::MidiBuffer host;
    f.engine->TakeMidiOutput (host);
    EXPECT_TRUE (host.isEmpty()) << "nothing reaches the engine's MIDI output";
}

TEST (TroubleshooterFactory, ANamedPatchLoadsItInAnySlotWithTheBaseDefaults)
{
    // Declared outside the loop because the processors are built on its API and engine; each one
    // is destroyed at the end of its pass, before the host goes.
    tonvexa::test::HostApiFixture host;
    for (const int slot : { 1, 37, 99 })
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = "MIDI Troubleshooter";
        d.name = "MIDI Troubleshooter";
        PatchNode settings; // a patch's settings block: the factory does not pass it on
        LoadData data;
        data.settings = &settings;
        juce::String error;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, slot, error));
        ASSERT_NE (processor, nullptr) << slot << " " << error;
        EXPECT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (processor->GetName(), "MIDI Troubleshooter");
        // The factory returns a general host processor. The module sits inside the hosting
        // wrapper, so two casts are needed, and each is asserted before its result is used.
        auto* hosted = dynamic_cast<ModuleHostProcessor*> (processor.get());
        ASSERT_NE (hosted, nullptr);
        auto* module = dynamic_cast<MIDITroubleshootModule*> (hosted->GetModule());
        ASSERT_NE (module, nullptr) << slot;
        EXPECT_EQ (module->formatSelector.Get(), 2) << "MPE";
        EXPECT_EQ (module->processor->bendRange.load(), 48);
        EXPECT_EQ (module->acceptsMidi, 1);
        EXPECT_EQ (module->producesMidi, 0);
        PanelLayout layout;
        module->GetPanelLayout (layout);
        EXPECT_EQ (layout.width, 9.0f);
        EXPECT_EQ (layout.colourWord, 0xFF202020u);
        EXPECT_EQ (layout.KindByte(), 255);
        EXPECT_EQ (layout.flags, 0u);
    }
}

// --- the panel ----------------------------------------------------------------------------------

struct RingCase
{
    // The ring is placed from the raw MIDI numbers that follow; centreX and centreY are the
    // results worked out by hand. They may lie outside 0 to 1, since a ring off the panel is not
    // clamped.
    const char* name;
    int note, bendValue, bendRange, timbre, velocity, pressure;
    float centreX, centreY; // fractions of the whole panel
};

std::ostream& operator<< (std::ostream& os, const RingCase& c) { return os << c.name; }

// Centre x = ((note + bend - 40) / 24 + 1/48) * 0.75 + 0.25; y = 0.57 - 0.24 * timbre / 128.
const std::vector<RingCase> ringCases {
    { "lowest key, no bend, no timbre", 40, 8192, 48, 0, 64, 32, 0.265625f, 0.57f },
    { "highest key, full timbre", 63, 8192, 48, 127, 127, 127, 0.984375f, 0.331875f },
    { "pressure 0 collapses its ring", 52, 8192, 48, 64, 100, 0, 0.640625f, 0.45f },
    { "half a semitone down, key below the row", 30, 6144, 2, 0, 10, 5, -0.0625f, 0.57f },
    // The largest 14-bit bend: 48 * (16383 / 8192 - 1) semitones, 1.5 panel widths on.
    { "+48 with range 48 leaves the panel", 40, 16383, 48, 0, 64, 64,
      (float) ((48.0 * (16383.0 / 8192.0 - 1.0) / 24.0 + 1.0 / 48.0) * 0.75 + 0.25), 0.57f },
};

// The line strips of a recorded sprite list: the frame sprite before each.
struct Strip
{
    Sprite frame;
    Sprite lines;
};

// Starts at index 1 because each strip is paired with the sprite before it; a list of none or one
// yields no strips. The kind test takes a whole range, so it depends on the line-strip kinds
// staying next to each other in the enumeration.
std::vector<Strip> StripsOf (const std::vector<Sprite>& sprites)
{
    std::vector<Strip> strips;
    for (size_t i = 1; i < sprites.size(); ++i)
        if (sprites[i].kind >= Sprite::lineStrip && sprites[i].kind <= Sprite::lineStripDashed)
            strips.push_back ({ sprites[i - 1], sprites[i] });
    return strips;
}

// Exact comparison of floats works here only if the drawn colour comes from the same ARGB word by
// the same conversion.
bool SameColour (ColourRGBA a, std::uint32_t argb)
{
    const ColourRGBA b = ColourFromARGB (argb);
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

class RingGeometry : public ::testing::TestWithParam<RingCase>
{
protected:
    MIDITroubleshootFixture f;
};

// Sets one channel with raw MIDI, draws the panel and rebuilds both ellipses independently from
// the case's numbers. Two strips are expected even at pressure 0, where the second ring's points
// all fall on its centre.
TEST_P (RingGeometry, DrawsTheVelocityThenThePressureRingWherePlaced)
{
    const auto& c = GetParam();
    auto& module = f.Make();
    module.processor->bendRange.store (c.bendRange);
    juce::MidiBuffer midi, returned;
    midi.addEvent (Msg::pitchWheel (3, c.bendValue), 0);
    midi.addEvent (Msg::controllerEvent (3, 74, c.timbre), 0);
    midi.addEvent (Msg::channelPressureChange (3, c.pressure), 0);
    midi.addEvent (Msg::noteOn (3, c.note, (juce::uint8) c.velocity), 0);
    module.ProcessPlugin (&f.block, nullptr, midi, returned);

    tonvexa::test::TestRenderLoop loop;
    // An inset panel rather than the full view, so that points wrongly measured from the view's
    // origin or size would show up.
    const Sprite panel = Sprite::At (Sprite::FromSize (1200, 400), 0.1f, 0.1f, 0.75f, 0.8f);
    module.Render (panel, MouseState(), loop);
    const auto strips = StripsOf (f.api->GetSprites());
    ASSERT_EQ (strips.size(), 2u) << c.name << ": one ring of each kind for the one channel";

    int viewWidth = 0, viewHeight = 0;
    f.api->GetViewSize (&viewWidth, &viewHeight);
    // Radii are fractions of the panel height: velocity 64 gives 64 / 1280 = 0.05. Index 0 in
    // these three arrays is the velocity ring, index 1 the pressure ring, in drawing order.
    const float radii[2] { c.velocity / 1280.0f, c.pressure / 1280.0f };
    const std::uint32_t colours[2] { 0xFFFFFFFFu, 0xFF800000u };
    const float widths[2] { 0.005f, 0.015f };
    for (int k = 0; k < 2; ++k)
    {
        const auto& strip = strips[(size_t) k];
        EXPECT_EQ (strip.frame.x, panel.x) << c.name << ": points are fractions of the whole panel";
        EXPECT_EQ (strip.frame.y, panel.y);
        EXPECT_EQ (strip.frame.w, panel.w);
        EXPECT_EQ (strip.frame.h, panel.h);
        EXPECT_EQ (strip.frame.texture, nullptr);
        EXPECT_EQ (strip.lines.kind, Sprite::lineStripXY);
        EXPECT_TRUE (SameColour (strip.lines.colour, colours[k])) << c.name << " ring " << k;
        const SpriteLines lines = strip.lines.Lines();
        ASSERT_EQ (lines.count, 16) << c.name;
        EXPECT_EQ (lines.yScale, 1.0f);
        EXPECT_EQ (lines.yOffset, 0.0f);
        // Line width scales with the panel's share of the view height and is capped at 0.5, which
        // is also the value for a view without height. A panel as tall as the view would give
        // 0.005 and 0.015.
        const float expectedWidth = viewHeight != 0 ? std::min (panel.h / (float) viewHeight * widths[k], 0.5f) : 0.5f;
        EXPECT_FLOAT_EQ (lines.width, expectedWidth) << c.name;

        // The horizontal radius is a third of the vertical one because both are fractions of the
        // panel; on a panel three times as wide as high the ring is round.
        const float rx = radii[k] / 3.0f, ry = radii[k];
        // Points are stored as x, y pairs, so sixteen of them fill 32 floats and the last pair is
        // p[30] and p[31].
        const float* p = lines.points;
        EXPECT_NEAR (p[0], c.centreX + rx, 1e-5f) << c.name << ": the first point lies right of the centre";
        EXPECT_NEAR (p[1], c.centreY, 1e-5f) << c.name;
        EXPECT_NEAR (p[30], p[0], 1e-5f) << c.name << ": the sixteenth point closes the ring";
        EXPECT_NEAR (p[31], p[1], 1e-5f);
        for (int j = 0; j < 16; ++j)
        {
            // Divides the circle by 15, not 16: point 15 reaches the full turn and so lands on
            // point 0 again.
            const double theta = j * 2.0 * 3.14159265358979323846 / 15.0;
            EXPECT_NEAR (p[2 * j], c.centreX + std::cos (theta) * rx, 1e-5) << c.name << " point " << j;
            EXPECT_NEAR (p[2 * j + 1], c.centreY + std::sin (theta) * ry, 1e-5) << c.name << " point " << j;
        }
    }
    const auto& ring = module.VelocityRing (2);
    EXPECT_NEAR (ring.centre.x, c.centreX, 1e-5f);
    EXPECT_NEAR (ring.centre.y, c.centreY, 1e-5f);
    EXPECT_NEAR (ring.radiusX * 3.0f, ring.radiusY, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, RingGeometry, ::testing::ValuesIn (ringCases),
                          [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (Troubleshooter, RingsOfSilentChannelsAreNotDrawnAndTheBasePanelSitsInTheTopBand)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (900, 300);
    module->Render (panel, MouseState(), loop);
    EXPECT_TRUE (StripsOf (f.api->GetSprites()).empty()) << "no note, no ring";
    ASSERT_FALSE (f.api->GetSprites().empty());
    for (const auto& sprite : f.api->GetSprites())
        EXPECT_LE (sprite.y + sprite.h, 0.4f * panel.h + 0.01f) << "the base panel stays in the top 0.4";

    // Two channels sounding, then one of them ended by a velocity-0 note-on: white rings first,
    // then dark red, in channel order.
    juce::MidiBuffer midi, returned;
    // No pressure is sent for either channel, yet both get two rings: a sounding note is what
    // brings a channel's rings, not its pressure.
    midi.addEvent (Msg::noteOn (2, 45, (juce::uint8) 60), 0);
    midi.addEvent (Msg::noteOn (5, 59, (juce::uint8) 120), 0);
    module->ProcessPlugin (&f.block, nullptr, midi, returned);
    // Clears the previous drawing, so that the count below covers this frame alone.
    f.api->ResetDrawList();
    module->Render (panel, MouseState(), loop);
    auto strips = StripsOf (f.api->GetSprites());
    ASSERT_EQ (strips.size(), 4u);
    const std::uint32_t colours[4] { 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFF800000u, 0xFF800000u };
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE (SameColour (strips[(size_t) k].lines.colour, colours[k])) << k;
    // Key 45 at velocity 60 puts its first point at 0.421875 + 0.015625 = 0.4375; key 59 at
    // velocity 120 at 0.859375 + 0.03125 = 0.890625.
    EXPECT_LT (strips[0].lines.Lines().points[0], strips[1].lines.Lines().points[0]) << "channel 2, then 5";

    // Without clearing, the two earlier note-ons would be sent again along with the velocity-0
    // one.
    midi.clear();
    midi.addEvent (Msg::noteOn (2, 45, (juce::uint8) 0), 0);
    module->ProcessPlugin (&f.block, nullptr, midi, returned);
    f.api->ResetDrawList();
    module->Render (panel, MouseState(), loop);
    strips = StripsOf (f.api->GetSprites());
    ASSERT_EQ (strips.size(), 2u) << "the ended note's rings are gone";
    // Starts from a value other than the expected one, so a call that wrote nothing would fail the
    // check.
    uint32_t colour = 0;
    f.api->GetColour (&colour);
    EXPECT_EQ (colour, 0xFF000000u) << "the drawing colour is put back after the rings";
}

TEST_F (Troubleshooter, SetupPanelPutsTwentyFourBevelledKeyColumnsOnTheCaptionsLayerOne)
{
    module->SetupPanel ("MIDI Troubleshooter");
    ASSERT_NE (module->upperPanel, nullptr);
    const auto records = tonvexa::test::DecodeList (module->upperPanel->GetLayer (1));
    std::vector<tonvexa::test::DrawRecord> frames;
    for (const auto& r : records)
        if (r.opcode == 116)
            frames.push_back (r);
    // The base set-up's own bevel of the caption comes first.
    ASSERT_EQ (frames.size(), 25u);
    // Column k belongs to key 40 + k. It starts at 0.25 + k / 32, so the last one, k = 23, starts
    // at 0.96875 and ends exactly at the right edge. The same layout puts the ring of key 40 at
    // 0.265625, the middle of column 0.
    for (int k = 0; k < 24; ++k)
    {
        const auto& r = frames[(size_t) k + 1];
        ASSERT_EQ (r.args.size(), 9u);
        const float want[9] { 0.25f + k / 32.0f, 0.3f, 1.0f / 32.0f, 0.3f, 0.2f, 0.6f, 0.2f, 0.0f, 0.5f };
        for (int a = 0; a < 9; ++a)
            EXPECT_FLOAT_EQ (r.F ((size_t) a), want[a]) << "column " << k << " argument " << a;
    }
    // A second set-up (style or channel change) starts the caption again: no frames stack up.
    module->SetupPanel ({});
    int again = 0;
    for (const auto& r : tonvexa::test::DecodeList (module->upperPanel->GetLayer (1)))
        again += r.opcode == 116 ? 1 : 0;
    EXPECT_EQ (again, 25);
}

// --- the audio path allocates nothing -----------------------------------------------------------

TEST_F (Troubleshooter, ConversionAndDisplayAllocateNothingAfterTheFirstBlock)
{
    SendTimbre();
    DedoridFrame frame;
    // The first block runs before the counter exists, so whatever is set up once on first use is
    // not counted.
    MIDITroubleshootFixture::SixBendingStrings (frame, 0);
    f.Run (frame);
    // Counts from here on, and the frame generator runs inside the counted stretch too, so it must
    // not allocate either. A thousand steps move the phase by 50 radians, about eight full bends
    // up and down.
    tonvexa::test::AllocationCounter counter;
    for (int step = 1; step <= 1000; ++step)
    {
        MIDITroubleshootFixture::SixBendingStrings (frame, step);
        f.Run (frame);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    EXPECT_EQ (counter.waits(), 0u) << "no lock is waited for";
    // Guards against an empty success: with no notes converted, the zero counts would prove
    // nothing. Index 1 is channel 2, the highest string.
    EXPECT_NE (module->Shown (1).note, 0.0f) << "the voices were shown";
}

// The display values cross from the audio thread to the GL thread without a lock: blocks run
// on one thread while the panel draws on another (clean under ThreadSanitizer), and every drawn
// ring lies where some block's values put it.
TEST_F (Troubleshooter, BlocksOnOneThreadWhilePanelsDrawOnAnother)
{
    // Parameters and caption are set up before the audio thread starts, so only running blocks and
    // drawing overlap.
    SendTimbre();
    module->SetupPanel ("MIDI Troubleshooter");
    std::atomic<bool> running { true };
    std::thread audio ([&] {
        DedoridFrame frame;
        for (int step = 0; step < 3000; ++step)
            MIDITroubleshootFixture::SixBendingStrings (frame, step), f.Run (frame);
        running.store (false);
    });
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (900, 300);
    int frames = 0;
    // The second condition draws at least one frame even when the audio thread has finished before
    // the loop is first tested.
    while (running.load() || frames == 0)
    {
        f.api->ResetDrawList();
        module->Render (panel, MouseState(), loop);
        for (const auto& strip : StripsOf (f.api->GetSprites()))
        {
            // Which block a frame sees depends on timing, so only limits are checked. Lowest x:
            // key 40 bent down by 0.5 has its centre at 0.25. Highest: key 64 bent up by 0.5 has
            // it at 1.03125, plus at most 127 / 3840 for the radius, about 1.064. The first
            // point's y is the centre's, from about 0.332 at full timbre to 0.57 at none.
            const SpriteLines lines = strip.lines.Lines();
            ASSERT_EQ (lines.count, 16);
            // Keys 40 .. 64 bent by at most half a semitone; timbre 0 .. 127.
            EXPECT_GT (lines.points[0], 0.2f);
            EXPECT_LT (lines.points[0], 1.1f);
            EXPECT_GT (lines.points[1], 0.32f);
            EXPECT_LE (lines.points[1], 0.57f);
        }
        ++frames;
    }
    // Joined before the last drawing: from here the values are those of the final block, in which
    // the six notes still sound, so an exact ring count can be expected.
    audio.join();
    EXPECT_GT (frames, 0);
    f.api->ResetDrawList();
    module->Render (panel, MouseState(), loop);
    EXPECT_EQ (StripsOf (f.api->GetSprites()).size(), 12u) << "six notes, two rings each";
}
} // namespace midi_troubleshoot_module_tests
