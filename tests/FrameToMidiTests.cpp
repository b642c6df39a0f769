// Note frames to MIDI: frames in, exact messages out (table), and per format a seeded random
// note sequence whose MIDI must stay balanced and in range.

#include "framework/ModulationNode.h"
#include "modules/midi/FrameToMidi.h"
#include "tests/MidiTestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace frame_to_midi_tests
{
using tonvexa::test::DescribeMidi;
using tonvexa::test::MakeFrame;
using tonvexa::test::VoiceSpec;

// The defaults describe one plain channel with no scalar nodes and no cache; the helpers below
// change just what sets a format apart.
struct Config
{
    bool mpe = false;
    bool multi = false;
    int channel = 1;
    // Semitones that a full bend covers. Pitch 60.5 on key 60 with range 2 gives 8192 + 0.5 / 2 *
    // 8192 = 10240; with range 48, two semitones give 8533. Results are held within 1 to 16383,
    // and range 0 gives the centre, 8192.
    int bendRange = 48;
    // As the cases show, 1 sends pressure as channel pressure ("cp") and 2 as polyphonic
    // aftertouch ("pat").
    int pressureMode = 0;
    // Largest distance in semitones at which an ended voice and a new legato voice may be paired.
    int interval = 12;
    bool cache = false;
    // Empty differs from zero: an empty value passes no node at all, while 0.0f passes a node
    // whose level is 0.
    std::optional<float> strike, pressure, timbre, glide, release; // scalar nodes of that value
    // Number 0 switches a controller slot off, so the zeroed array means that none is sent.
    int controllers[4] {};
    std::optional<float> controllerValues[4];
};

// One Run call. Expected messages are compared in order, and the state left by earlier steps
// counts.
struct Step
{
    std::vector<VoiceSpec> voices;
    std::vector<std::string> expected;
};

struct Case
{
    const char* name;
    Config config;
    std::vector<Step> steps;
};

// GoogleTest prints a parameter with this operator when a case fails; without it the message would
// show raw bytes.
std::ostream& operator<< (std::ostream& os, const Case& c) { return os << c.name; }

// Both levels get the same value, so the result does not depend on which of the two is read.
ModulationNode Scalar (float value)
{
    ModulationNode node;
    node.Init (ModulationNode::Scalar);
    node.levelA = value;
    node.levelC = value;
    return node;
}

// Runs FrameToMidi over a sequence of frames with the caller-owned state of one instrument.
struct Converter
{
    Config config;
    // Starts as an empty frame, so every voice in the first step counts as new.
    DedoridFrame previous;
    // Has to survive between frames: a note-off needs the channel and key the note started with.
    // In the MPE legato case, voice 2 at pitch 62 takes over key 60 and later ends with "off 9 60
    // 0".
    MidiNoteMap map;
    MidiSentValues sent;
    juce::MidiBuffer midi;
    ModulationNode strike, pressure, timbre, glide, release, controllerNodes[4];

    explicit Converter (const Config& c) : config (c)
    {
        // Reserves room up front; clear() in Run empties the buffer but keeps the storage.
        midi.ensureSize (8192);
        // An empty value still resets the node to its default, though Node then returns nullptr
        // and the converter is not given it.
        auto set = [] (ModulationNode& node, const std::optional<float>& value) {
            node = value ? Scalar (*value) : ModulationNode {};
        };
        set (strike, c.strike);
        set (pressure, c.pressure);
        set (timbre, c.timbre);
        set (glide, c.glide);
        set (release, c.release);
        for (int i = 0; i < 4; ++i)
            set (controllerNodes[i], c.controllerValues[i]);
    }

    // The pointer refers to the node passed in, so call it with members of this struct, which
    // outlive the FrameToMidi call.
    const ModulationNode* Node (const ModulationNode& node, const std::optional<float>& value) const
    {
        return value ? &node : nullptr;
    }

    std::vector<std::string> Run (const DedoridFrame& current)
    {
        // Without this, each step would also report the messages of the steps before it.
        midi.clear();
        const auto& c = config;
        // With a null last argument unchanged values go out again: the uncached bend case expects
        // "bend 9 8192" in both steps, while a cached controller is sent just once.
        FrameToMidi (current, previous, map, c.bendRange, c.interval, c.pressureMode, midi, c.mpe, c.multi, c.channel,
                     48000.0, 128, 4.0f, Node (strike, c.strike), Node (pressure, c.pressure), Node (timbre, c.timbre),
                     Node (glide, c.glide), Node (release, c.release), c.controllers[0],
                     Node (controllerNodes[0], c.controllerValues[0]), c.controllers[1],
                     Node (controllerNodes[1], c.controllerValues[1]), c.controllers[2],
                     Node (controllerNodes[2], c.controllerValues[2]), c.controllers[3],
                     Node (controllerNodes[3], c.controllerValues[3]), c.cache ? &sent : nullptr);
        // Has to come after the conversion, which finds started and ended voices by comparing the
        // two frames. Set earlier, both would be equal and no note would start or end.
        previous = current;
        return DescribeMidi (midi);
    }
};

// Sets both flags, as MPE here is also a format with one channel per note.
Config Mpe (int pressureMode = 0)
{
    Config c;
    c.mpe = c.multi = true;
    c.pressureMode = pressureMode;
    return c;
}

Config Multi (int bendRange = 48)
{
    Config c;
    c.multi = true;
    c.bendRange = bendRange;
    return c;
}

Config Legacy (int channel, int bendRange)
{
    Config c;
    c.channel = channel;
    c.bendRange = bendRange;
    return c;
}

// Takes the config by value and returns the changed copy, so that a case can adjust a preset
// inside the table's initialiser.
template <typename F>
Config With (Config c, F&& change)
{
    change (c);
    return c;
}

// Voice: id, note, pitch, age, string, legato, strike.
const Case cases[] = {
    { "EmptyFramesSendNothing", Config {}, { { {}, {} } } },
    { "MpeStartOrdersBendTimbrePressureThenNoteOn",
      With (Mpe (1), [] (Config& c) { c.pressure = 0.5f, c.timbre = 0.5f; }),
      { { { { 5, 60, 60.0f, 1, 0 } }, { "bend 7 8192", "cc 7 74 64", "cp 7 0", "cp 7 64", "on 7 60 100" } },
        { {}, { "cp 7 0", "off 7 60 0" } } } },
    { "MpePolyAftertouchPrecedesNoteOn", With (Mpe (2), [] (Config& c) { c.pressure = 0.5f; }),
      { { { { 5, 60, 60.0f, 1, 0 } }, { "bend 7 8192", "pat 7 60 64", "on 7 60 100" } } } },
    { "MpeTimbreAtZeroIsNotSent", With (Mpe(), [] (Config& c) { c.timbre = 0.0f; }),
      { { { { 5, 60, 60.0f, 1, 0 } }, { "bend 7 8192", "on 7 60 100" } } } },
    { "LegacyWithCacheSendsPressureAfterNoteOnAndNothingUnchanged",
      With (Legacy (5, 2), [] (Config& c) { c.pressureMode = 1, c.pressure = 0.5f, c.cache = true; }),
      { { { { 5, 60, 60.5f, 1, 0 } }, { "bend 5 10240", "on 5 60 100", "cp 5 64" } },
        { { { 5, 60, 60.5f, 2, 0 } }, {} } } },
    { "NinthPerNoteVoiceGetsNoChannelAndNoMidi", Multi(),
      { { { { 1, 40, 40, 1 }, { 2, 41, 41, 1 }, { 3, 42, 42, 1 }, { 4, 43, 43, 1 }, { 5, 44, 44, 1 },
            { 6, 45, 45, 1 }, { 7, 46, 46, 1 }, { 8, 47, 47, 1 }, { 9, 48, 48, 1 } },
          { "bend 9 8192", "on 9 40 100", "bend 8 8192", "on 8 41 100", "bend 7 8192", "on 7 42 100", "bend 6 8192",
            "on 6 43 100", "bend 5 8192", "on 5 44 100", "bend 4 8192", "on 4 45 100", "bend 3 8192", "on 3 46 100",
            "bend 2 8192", "on 2 47 100" } },
        { {},
          { "off 9 40 0", "off 8 41 0", "off 7 42 0", "off 6 43 0", "off 5 44 0", "off 4 45 0", "off 3 46 0",
            "off 2 47 0" } } } },
    { "SameStringTwiceTakesHighestFreeChannelAndRangeZeroCentres", Multi (0),
      { { { { 1, 60, 61.5f, 1, 3 }, { 2, 64, 63.0f, 1, 3 } },
          { "bend 4 8192", "on 4 60 100", "bend 9 8192", "on 9 64 100" } } } },
    { "BendLimitedAtBothEnds", Multi (2),
      { { { { 1, 60, 63.0f, 1 }, { 2, 60, 57.0f, 1 } }, { "bend 9 16383", "on 9 60 100", "bend 8 1", "on 8 60 100" } } } },
    { "GlideOffsetsTheBend", With (Multi (2), [] (Config& c) { c.glide = 0.75f; }),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 10240", "on 9 60 100" } } } },
    // Legato: the same nearest semitone never pairs.
    { "LegatoAtSameSemitoneDoesNotPair", Mpe(),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } },
        { { { 2, 60, 60.2f, 1, -1, 1 } }, { "off 9 60 0", "bend 9 8226", "on 9 60 100" } } } },
    { "MpeLegatoWithinHalfRangeBendsTheOldNote", Mpe(),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } },
        { { { 2, 62, 62.0f, 1, -1, 1 } }, { "bend 9 8533" } },
        { {}, { "off 9 60 0" } } } },
    { "MpeLegatoBeyondHalfRangeRestarts", With (Mpe(), [] (Config& c) { c.bendRange = 2; }),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } },
        { { { 2, 62, 62.0f, 1, -1, 1 } }, { "off 9 60 0", "bend 9 8192", "on 9 62 100" } } } },
    { "LegatoWithoutMpeOverlapsOnTheOldChannel", Multi(),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } },
        { { { 2, 62, 62.0f, 1, -1, 1 } }, { "on 9 62 100", "off 9 60 0", "bend 9 8192" } },
        { {}, { "off 9 62 0" } } } },
    { "LegatoWithoutMpeAtTheSameKeyContinuesSilently", Multi(),
      { { { { 1, 60, 60.4f, 1 } }, { "bend 9 8260", "on 9 60 100" } },
        { { { 2, 60, 61.0f, 1, -1, 1 } }, { "bend 9 8363" } },
        { {}, { "off 9 60 0" } } } },
    { "ReleaseAboveOneGives127", With (Multi(), [] (Config& c) { c.release = 1.5f; }),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } }, { {}, { "off 9 60 127" } } } },
    { "ReleaseBelowZeroGivesZero", With (Multi(), [] (Config& c) { c.release = -0.2f; }),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } }, { {}, { "off 9 60 0" } } } },
    { "StrikeLimitsAndLegacyCentreReset", Legacy (1, 48),
      { { { { 1, 60, 60.0f, 1, -1, 0, 0.2f }, { 2, 64, 64.0f, 1, -1, 0, 300.0f } },
          { "bend 1 8192", "bend 1 8192", "on 1 60 1", "on 1 64 127" } } } },
    { "StrikeNodeScalesVelocity", With (Legacy (1, 48), [] (Config& c) { c.strike = 0.5f; }),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 1 8192", "on 1 60 64" } } } },
    { "ControllerWithNumberZeroOrNoNodeIsNeverSent",
      With (Legacy (1, 48),
            [] (Config& c) {
                // Number 0 keeps the slot silent although it has a value.
                c.controllers[0] = 0, c.controllerValues[0] = 0.5f;
                // A number without a value is silent too, because Node passes nullptr for it.
                c.controllers[1] = 7;
                // The one slot with both parts: 0.5 * 127 = 63.5, rounded to 64, and sent again in
                // the second step because there is no cache.
                c.controllers[2] = 10, c.controllerValues[2] = 0.5f;
            }),
      { { {}, { "cc 1 10 64" } }, { {}, { "cc 1 10 64" } } } },
    { "CachedControllerIsSentOnce",
      With (Legacy (3, 48), [] (Config& c) { c.cache = true, c.controllers[0] = 10, c.controllerValues[0] = 0.5f; }),
      { { {}, { "cc 3 10 64" } }, { {}, {} } } },
    { "MultiChannelControllersGoPerVoice",
      With (Multi(), [] (Config& c) { c.controllers[0] = 10, c.controllerValues[0] = 0.25f; }),
      { { { { 1, 60, 60.0f, 1, 5 } }, { "cc 2 10 32", "bend 2 8192", "on 2 60 100" } } } },
    { "WithoutCacheBendIsRepeated", Multi(),
      { { { { 1, 60, 60.0f, 1 } }, { "bend 9 8192", "on 9 60 100" } },
        { { { 1, 60, 60.0f, 2 } }, { "bend 9 8192" } } } },
    { "LegacyCentreResetsLeaveTheCache", With (Legacy (1, 2), [] (Config& c) { c.cache = true; }),
      { { { { 1, 60, 60.5f, 1 } }, { "bend 1 10240", "on 1 60 100" } },
        { { { 1, 60, 60.5f, 2 }, { 2, 62, 62.0f, 1 }, { 3, 64, 64.0f, 1 } },
          { "bend 1 8192", "bend 1 8192", "bend 1 8192", "on 1 62 100", "on 1 64 100" } },
        { { { 1, 60, 60.5f, 3 } }, { "off 1 62 0", "off 1 64 0" } } } },
};

class FrameToMidiTable : public ::testing::TestWithParam<Case>
{
};

TEST_P (FrameToMidiTable, GivesTheExactMessages)
{
    const Case& c = GetParam();
    // One converter for the whole case, since later steps rely on the notes, channels and cached
    // values of earlier ones.
    Converter converter (c.config);
    for (size_t i = 0; i < c.steps.size(); ++i)
        EXPECT_EQ (converter.Run (MakeFrame (c.steps[i].voices)), c.steps[i].expected) << "step " << i;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique, so
// case names must keep to that.
INSTANTIATE_TEST_SUITE_P (Cases, FrameToMidiTable, ::testing::ValuesIn (cases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (PickMidiChannel, PrefersStringChannelThenNineDownToTwo)
{
    MidiNoteMap map;
    // String s prefers channel 7 - s: string 0 gives 7 and string 5 gives 2. Strings -1 and 6 lie
    // outside that range and take the highest free channel, 9.
    EXPECT_EQ (PickMidiChannel (map, 0), 7);
    EXPECT_EQ (PickMidiChannel (map, 5), 2);
    EXPECT_EQ (PickMidiChannel (map, -1), 9);
    EXPECT_EQ (PickMidiChannel (map, 6), 9);
    map.Set (1, 7, 60);
    // Channel 7 is now held by voice 1, so string 0 falls back to the search from 9 downwards.
    EXPECT_EQ (PickMidiChannel (map, 0), 9);
    for (int channel = 2; channel <= 9; ++channel)
        map.Set (10 + channel, channel, 60);
    // With 2 to 9 all in use the answer is 0, meaning no channel; a voice in that position sends
    // no MIDI.
    EXPECT_EQ (PickMidiChannel (map, 3), 0);
}

TEST (PairFrameVoices, FirstClosestPairWinsAndListsAscend)
{
    // Ended 10 (pitch 60), 11 (pitch 64); new legato 21 (61.2 → 61), new plain 20, new legato 22 (63).
    const DedoridFrame previous = MakeFrame ({ { 11, 64, 64.0f, 3 }, { 10, 60, 60.0f, 3 } });
    // Voices are listed in falling id order on purpose, to show that the resulting lists are
    // sorted by id.
    const DedoridFrame current =
        MakeFrame ({ { 22, 63, 63.0f, 1, -1, 1 }, { 21, 61, 61.2f, 1, -1, 1 }, { 20, 50, 50.0f, 1 } });
    NoteIdList ended, added;
    NotePairList pairs;
    PairFrameVoices (current, previous, ended, pairs, added, 12);
    // Stops the test here on a wrong count, as the next lines read both entries.
    ASSERT_EQ (pairs.count, 2);
    EXPECT_EQ (pairs.pairs[0].newId, 21); // 21 → 10 and 22 → 11 are both 1 apart; 21 comes first
    EXPECT_EQ (pairs.pairs[0].oldId, 10);
    EXPECT_EQ (pairs.pairs[1].newId, 22);
    EXPECT_EQ (pairs.pairs[1].oldId, 11);
    // Paired voices leave the ended and added lists. Voice 20 is not legato, so it alone remains
    // in added.
    EXPECT_EQ (ended.count, 0);
    ASSERT_EQ (added.count, 1);
    EXPECT_EQ (added.ids[0], 20);

    // The same lists are passed again, which also checks that a call replaces their old content
    // instead of appending to it.
    PairFrameVoices (current, previous, ended, pairs, added, 0); // nothing is close enough
    EXPECT_EQ (pairs.count, 0);
    EXPECT_EQ (std::vector<int> (ended.begin(), ended.end()), (std::vector<int> { 10, 11 }));
    EXPECT_EQ (std::vector<int> (added.begin(), added.end()), (std::vector<int> { 20, 21, 22 }));
}

// --- random sequences ----------------------------------------------------------------------

struct RandomFormat
{
    const char* name;
    bool mpe, multi;
};

class FrameToMidiRandom : public ::testing::TestWithParam<RandomFormat>
{
};

TEST_P (FrameToMidiRandom, EveryNoteOnEndsOnceAndValuesStayInRange)
{
    const auto format = GetParam();
    // The mpe flag is tested first because the MPE format has multi set as well and would
    // otherwise get the Multi config.
    Config config = format.mpe ? Mpe (1) : (format.multi ? Multi (12) : Legacy (4, 2));
    config.pressure = 0.6f;
    // Applies to all three formats and replaces the mode chosen by the preset: 2 for the two
    // per-note formats, 1 for the single channel.
    config.pressureMode = format.multi ? 2 : 1;
    config.cache = true;
    config.controllers[0] = 1, config.controllerValues[0] = 0.3f;
    Converter converter (config);

    // A fixed seed repeats the same sequence on a given standard library. The generator is fully
    // specified, but uniform_real_distribution is not, so pitches may differ elsewhere.
    std::mt19937 random (1234);
    std::vector<VoiceSpec> voices;
    // Ids are never reused, so a new voice cannot be taken for one that has just ended.
    int nextId = 100;
    // Counts instead of flags, because on a single channel two voices can hold the same key at
    // once.
    std::map<std::pair<int, int>, int> sounding; // (channel, key) → note-ons not yet ended
    int noteOns = 0;
    // A failing ASSERT inside the lambda leaves only the lambda; the test goes on with the next
    // step.
    auto check = [&] (const juce::MidiBuffer& midi) {
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            ASSERT_EQ (meta.samplePosition, 0);
            const int channel = m.getChannel();
            if (m.isNoteOn())
            {
                // JUCE reads a note-on of velocity 0 as a note-off, so such a message would land
                // in the next branch and upset the balance there.
                EXPECT_GE (m.getVelocity(), 1);
                ++noteOns;
                ++sounding[{ channel, m.getNoteNumber() }];
                if (format.multi)
                    EXPECT_TRUE (channel >= 2 && channel <= 9) << channel;
                else
                    EXPECT_EQ (channel, 4);
            }
            else if (m.isNoteOff())
            {
                // An unknown channel and key pair is created with count 0, so a stray note-off
                // fails the check below.
                auto& count = sounding[{ channel, m.getNoteNumber() }];
                EXPECT_GT (count, 0) << "note-off without note-on";
                --count;
            }
            else if (m.isPitchWheel())
            {
                EXPECT_GE (m.getPitchWheelValue(), 1);
                EXPECT_LE (m.getPitchWheelValue(), 16383);
            }
        }
    };

    for (int step = 0; step < 400; ++step)
    {
        for (auto& v : voices)
        {
            ++v.age;
            // Repeated drift can carry a held note far beyond a range of 2 semitones, which
            // exercises the bend limits.
            v.pitch += std::uniform_real_distribution<float> (-0.6f, 0.6f) (random);
        }
        const int ends = (int) (random() % 3);
        for (int e = 0; e < ends && ! voices.empty(); ++e)
            voices.erase (voices.begin() + (long) (random() % voices.size()));
        const int starts = (int) (random() % 3);
        // Up to 16 voices may be held, twice the eight per-note channels, so voices without a
        // channel can occur as well.
        for (int s = 0; s < starts && voices.size() < 16; ++s)
        {
            const int note = 40 + (int) (random() % 40);
            // String runs from -1 to 5, legato is 0 or 1, and strike runs from 0 to 129, past both
            // ends of the valid velocities 1 to 127.
            voices.push_back ({ nextId++, note, (float) note, 1, (int) (random() % 7) - 1, (int) (random() % 2),
                                (float) (random() % 130) });
        }
        // The returned text is ignored; check reads the raw messages, which stay in the buffer
        // until the next Run.
        converter.Run (MakeFrame (voices));
        check (converter.midi);
    }
    // An empty frame ends whatever still sounds, so that the map and all counts must come back to
    // zero.
    converter.Run (MakeFrame ({}));
    check (converter.midi);
    EXPECT_EQ (converter.map.Size(), 0);
    EXPECT_GT (noteOns, 200); // the sequence really plays
    for (const auto& [key, count] : sounding)
        EXPECT_EQ (count, 0) << "channel " << key.first << " key " << key.second;
}

INSTANTIATE_TEST_SUITE_P (Formats, FrameToMidiRandom,
                          ::testing::Values (RandomFormat { "Legacy", false, false },
                                             RandomFormat { "MultiChannel", false, true },
                                             RandomFormat { "Mpe", true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace frame_to_midi_tests
