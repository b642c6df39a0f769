// "Chord Wheel": its two parameters with their steps, value names and rounding, the 8-byte
// state both ways (damaged floats held to the range), the frame it hands on (the input's
// events, no voices), its description, and its place in the factory with its load data and
// state line.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "modules/midi/ChordWheelProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/HostApiFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace chord_wheel_tests
{
// Builds the expected state bytes without the processor's own writer, so a mistake there can't
// hide in both. Shifting the bits out lowest byte first gives little-endian order on any host:
// 1.0f has the bits 0x3f800000 and becomes 00 00 80 3f.
std::vector<std::uint8_t> Floats (float root, float mode)
{
    std::vector<std::uint8_t> bytes (8);
    for (int i = 0; i < 2; ++i)
    {
        std::uint32_t bits;
        const float v = i == 0 ? root : mode;
        // Copying the bits instead of converting the number keeps every pattern as it is, which
        // the NaN case below depends on.
        std::memcpy (&bits, &v, 4);
        for (int k = 0; k < 4; ++k)
            bytes[(size_t) (4 * i + k)] = (std::uint8_t) (bits >> (8 * k));
    }
    return bytes;
}

// A settings block holding the lines, as the patch loader hands it to a module.
std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
{
    const std::string text = "settings :\n{\n" + lines + "\n}\n";
    PatchParser parser (text.c_str(), (int32_t) text.size());
    return parser.ParseNode();
}

// Copies the saved bytes into a vector, because the stream that holds them ends with this
// function.
std::vector<std::uint8_t> State (ChordWheelProcessor& p)
{
    juce::MemoryOutputStream out;
    p.SaveState (out);
    const auto* bytes = static_cast<const std::uint8_t*> (out.getData());
    return { bytes, bytes + out.getDataSize() };
}

TEST (ChordWheel, ParametersStepsAndValueNames)
{
    ChordWheelProcessor p;
    EXPECT_EQ (p.GetName(), "Chord Wheel");
    EXPECT_EQ (p.GetMaker(), "Korvane");
    EXPECT_EQ (p.GetType(), 13);
    ASSERT_EQ (p.GetNumParameters(), 2);

    // For the indexes 2 and -1, which name no parameter, the step field is only a filler: the step
    // is compared only where there are value names.
    struct Case
    {
        int index;
        const char* name;
        double step;
        std::vector<std::string> names;
    };
    // Twelve roots leave eleven gaps, so one step is 1/11. It is worked out in float and then
    // widened, because the comparison is exact and 1.0 / 11.0 in double would be a different
    // number. The root names run in fifths, not in semitones.
    const Case cases[] = {
        { 0, "Root", (double) (1.0f / 11.0f), { "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#", "F" } },
        { 1, "Mode", 1.0, { "Major", "Minor" } },
        { 2, "", 0.01, {} },
        { -1, "", 0.01, {} },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (p.GetParameterName (c.index), c.name);
        // The outputs start at values no case expects, so a call that leaves one of them unwritten
        // fails the test.
        double minimum = -1.0, maximum = -1.0, step = -1.0;
        bool flag = false;
        p.GetParameterRange (c.index, minimum, maximum, step, flag);
        EXPECT_EQ (minimum, 0.0);
        EXPECT_EQ (maximum, 1.0);
        EXPECT_TRUE (flag);
        if (! c.names.empty())
            EXPECT_EQ (step, c.step) << c.name;
        std::vector<std::string> names;
        EXPECT_EQ (p.GetParameterChoices (c.index, names), ! c.names.empty());
        EXPECT_EQ (names, c.names) << c.index;
        // Nothing has been set on this processor, so both parameters read 0, and so does an index
        // that names none.
        EXPECT_EQ (p.GetParameterValue (c.index), 0.0);
    }
}

TEST (ChordWheel, SettingRoundsToTheNearestChoice)
{
    struct Case
    {
        int index;
        double value;
        int root, mode;
        double readBack;
    };
    // A root is value x 11 rounded to the nearest whole number: 0.5 gives 5.5 and so 6, while 0.04
    // gives 0.44 and so 0. Values outside 0 to 1 end on the first or last choice, and NaN ends on
    // the first. The value read back is that of the choice taken, not the one passed in.
    const Case cases[] = {
        { 0, 0.5, 6, 0, (double) (6.0f / 11.0f) },      // "F#"
        { 0, 1.0 / 11.0, 1, 0, (double) (1.0f / 11.0f) }, // "G"
        { 0, 1.0, 11, 0, 1.0 },                           // "F"
        { 0, 0.04, 0, 0, 0.0 },
        { 0, 7.0, 11, 0, 1.0 },                           // held to the range
        { 0, -3.0, 0, 0, 0.0 },
        { 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0.0 },
        { 1, 0.49, 0, 0, 0.0 },
        { 1, 0.5, 0, 1, 1.0 },
        { 1, 7.0, 0, 1, 1.0 },
    };
    for (const auto& c : cases)
    {
        // A new processor for each case keeps the other parameter at 0, which the root and mode
        // columns count on.
        ChordWheelProcessor p;
        p.SetParameterValue (c.index, c.value);
        EXPECT_EQ (p.Root(), c.root) << c.index << " " << c.value;
        EXPECT_EQ (p.Mode(), c.mode) << c.index << " " << c.value;
        EXPECT_EQ (p.GetParameterValue (c.index), c.readBack) << c.index << " " << c.value;
    }
}

// Two little-endian float32, root / 11 then the mode; any other size is ignored, damaged
// floats are held to the range.
TEST (ChordWheel, EightByteStateBothWays)
{
    ChordWheelProcessor fresh;
    EXPECT_EQ (State (fresh), Floats (0.0f, 0.0f));

    struct Case
    {
        const char* label;
        std::vector<std::uint8_t> bytes;
        bool taken;
        int root, mode;
    };
    // The first eight of these twelve bytes are a valid G minor state, so only the size can be the
    // reason for turning the block down.
    std::vector<std::uint8_t> twelve = Floats (1.0f / 11.0f, 1.0f);
    twelve.insert (twelve.end(), { 0, 0, 0x80, 0x3f });
    // Where taken is false, the expected 3 and 1 are the values set before the load, which shows
    // that a refused block changes nothing.
    const Case cases[] = {
        { "G minor", Floats (1.0f / 11.0f, 1.0f), true, 1, 1 },
        { "F# major", Floats (6.0f / 11.0f, 0.0f), true, 6, 0 },
        { "NaN", Floats (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()), true, 0, 0 },
        { "7.0", Floats (7.0f, 7.0f), true, 11, 1 },
        { "negative", Floats (-1.0f, -5.0f), true, 0, 0 },
        { "12 bytes", twelve, false, 3, 1 },
        { "4 bytes", { 0, 0, 0x80, 0x3f }, false, 3, 1 },
        { "empty", {}, false, 3, 1 },
    };
    for (const auto& c : cases)
    {
        ChordWheelProcessor p;
        // Root 3 with mode 1 is a pair that none of the accepted blocks produces, so a load that
        // did nothing can't pass for one that worked.
        p.SetParameterValue (0, 3.0 / 11.0);
        p.SetParameterValue (1, 1.0);
        EXPECT_EQ (p.LoadState (c.bytes.data(), (int) c.bytes.size()), c.taken ? 1 : 0) << c.label;
        EXPECT_EQ (p.Root(), c.root) << c.label;
        EXPECT_EQ (p.Mode(), c.mode) << c.label;
        // The state is written from the choices held, not from the floats that came in: after
        // loading 7.0 the root is 11 and is saved as 11 / 11 = 1.0.
        EXPECT_EQ (State (p), Floats ((float) c.root / 11.0f, (float) c.mode)) << c.label;
    }
    ChordWheelProcessor p;
    const auto gMinor = Floats (1.0f / 11.0f, 1.0f);
    ASSERT_EQ (p.LoadState (gMinor.data(), 8), 1);
    EXPECT_EQ (State (p), gMinor) << "a valid state reads back byte for byte";
}

// The frame handed on carries the input's events and no voices, block after block; the
// input's voices and ids are kept for the next block.
TEST (ChordWheel, HandsOnTheEventsAndNoVoices)
{
    ChordWheelProcessor p;
    p.PrepareToRun (44100, 128);
    DedoridAudioBlock block (128);
    DedoridFrame in;
    in.Clear();
    // Three sounding voices make sure that the empty output comes from the module and not from an
    // empty input.
    for (int i = 0; i < 3; ++i)
        in.voices[in.voiceCount++].Start (100 + i, 50 + i, 50.0f + (float) i, 60.0f, 0.5f, 0, i);
    in.controlChanges.push_back ({ 1, 64 });
    in.controlChanges.push_back ({ 74, 12 });
    for (int b = 0; b < 3; ++b)
    {
        // Taken before the call, so that the check after it can tell whether processing changed
        // the input frame.
        const int voices = in.voiceCount;
        DedoridFrame* out = p.ProcessAudio (block, &in, nullptr);
        ASSERT_NE (out, nullptr);
        // The result has to be a frame of its own: clearing the voices in the input itself would
        // take them from whoever reads that frame next.
        EXPECT_NE (out, &in);
        EXPECT_EQ (out->voiceCount, 0) << b;
        ASSERT_EQ (out->controlChanges.size(), in.controlChanges.size()) << b;
        for (size_t k = 0; k < in.controlChanges.size(); ++k)
        {
            EXPECT_EQ (out->controlChanges[k].controller, in.controlChanges[k].controller) << b;
            EXPECT_EQ (out->controlChanges[k].value, in.controlChanges[k].value) << b;
        }
        EXPECT_EQ (in.voiceCount, voices) << "the input is left as it was";
        // The three blocks see 3, 2 and 1 voices. The event list stays two long, but its last
        // entry is replaced each time, so events left over from the block before would fail the
        // comparison even though the count matches.
        in.voiceCount = 2 - b; // voices end one by one
        in.controlChanges.pop_back();
        in.controlChanges.push_back ({ 7, b });
    }
}

TEST (ChordWheel, DescriptionAndFactory)
{
    ChordWheelProcessor p;
    juce::PluginDescription d;
    p.GetPluginDescription (d);
    EXPECT_EQ (d.name, "Chord Wheel");
    EXPECT_EQ (d.descriptiveName, "Chord Wheel");
    EXPECT_EQ (d.pluginFormatName, "RareRuzovir");
    EXPECT_EQ (d.category, "RareRuzovir");
    EXPECT_EQ (d.manufacturerName, "Korvane");
    EXPECT_EQ (d.version, "1.0");
    EXPECT_EQ (d.fileOrIdentifier, "Chord Wheel");
    // JUCE counts months from 0, so this is 1 February 2015, 01:01 local time.
    EXPECT_EQ (d.lastFileModTime, juce::Time (2015, 1, 1, 1, 1, 0, 0, true));
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 0);

    // Declared before the processors made below and therefore destroyed after them, as they are
    // created with references to its api and engine.
    tonvexa::test::HostApiFixture host;
    juce::PluginDescription wanted;
    wanted.fileOrIdentifier = "Chord Wheel";
    wanted.name = "Chord Wheel";
    juce::String error;
    std::unique_ptr<VSTHostProcessor> made (CreateVST (*host.api, *host.engine, wanted, {}, 5, error));
    // The cast gives null both when nothing was made and when another type was made, so one check
    // covers the two.
    EXPECT_NE (dynamic_cast<ChordWheelProcessor*> (made.get()), nullptr) << error;

    // The row hands its load data on: a state block, or the settings' state line, sets the key.
    const auto gMinor = Floats (1.0f / 11.0f, 1.0f);
    // The load data only points at the bytes of gMinor, so that vector has to outlive the
    // CreateVST call.
    LoadData withState;
    withState.state = gMinor.data();
    withState.stateSize = (int) gMinor.size();
    std::unique_ptr<VSTHostProcessor> restored (CreateVST (*host.api, *host.engine, wanted, withState, 5, error));
    auto* wheel = dynamic_cast<ChordWheelProcessor*> (restored.get());
    ASSERT_NE (wheel, nullptr) << error;
    EXPECT_EQ (wheel->Root(), 1);
    EXPECT_EQ (wheel->Mode(), 1);

    ByteBuffer line;
    ASSERT_TRUE (wheel->Save (line, nullptr, false));
    const std::string text = line.ToString();
    // A search from the back that starts at position 0 can match only at the very beginning, so
    // this says that the text starts with the state line.
    EXPECT_EQ (text.rfind ("state : \"", 0), 0u) << text;
    // The node stays owned here while the load data carries a bare pointer to it. Saving, parsing
    // and loading again has to end in the same eight bytes.
    const auto settings = ParseSettings (text);
    LoadData fromText;
    fromText.settings = settings.get();
    std::unique_ptr<VSTHostProcessor> reloaded (CreateVST (*host.api, *host.engine, wanted, fromText, 5, error));
    auto* again = dynamic_cast<ChordWheelProcessor*> (reloaded.get());
    ASSERT_NE (again, nullptr) << error;
    EXPECT_EQ (State (*again), gMinor);
    // Settings without the line (older patches) leave C major.
    const auto older = ParseSettings ("other : 1\n");
    LoadData withoutLine;
    withoutLine.settings = older.get();
    std::unique_ptr<VSTHostProcessor> plain (CreateVST (*host.api, *host.engine, wanted, withoutLine, 5, error));
    EXPECT_EQ (State (dynamic_cast<ChordWheelProcessor&> (*plain)), Floats (0.0f, 0.0f));
}
} // namespace chord_wheel_tests
