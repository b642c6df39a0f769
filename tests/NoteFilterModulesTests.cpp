/*
 * Runs scripted notes through the strike, pitch, scale, string, open-string and bass/melody
 * filters and checks which notes come out, which are held back, what is saved as settings text and
 * which audio channels are silenced. A test makes a module with Make, describes a block in a
 * NoteScript, and calls Run, which returns the module's output frame; Next moves the script to the
 * following block. The module keeps its frames between runs, so the order of Strike, Next,
 * SetParameter and Run decides the result. Tables of RoutingCase share ExpectRouting, while the
 * multi-block behaviour has tests of its own.
 */
#include "modules/midi/BassFilterModule.h"
#include "modules/midi/FrameReference.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "tests/CaseLabel.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace note_filter_modules_tests
{
using tonvexa::test::CaseLabel;
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

enum class Fate
{
    passed,
    held
};

// One onset through a freshly made filter: where does the note end up?
struct RoutingCase
{
    const char* label;
    const char* settings; // settings lines of the module, null for none
    int note;
    float pitch;
    float strike;
    int string;
    Fate fate;
};

struct Filters : ::testing::Test
{
    MidiEffectFixture f;
};

// Routes one onset and checks it sits in exactly one frame with its own id.
template <class M, class... Args>
void ExpectRouting (MidiEffectFixture& f, const RoutingCase& c, Args&&... args)
{
    // Forwards the extra arguments to Make after the settings, for modules that need more than a
    // settings text.
    auto& m = f.Make<M> (c.settings, std::forward<Args> (args)...);
    NoteScript s;
    s.Strike (77, c.note, c.strike, c.string, c.pitch);
    const DedoridFrame* out = f.Run (s);
    const bool passed = c.fate == Fate::passed;
    // The output must be the passed frame itself even when it is empty, not the input.
    EXPECT_EQ (out, &m.PassedFrame());
    EXPECT_EQ (IdsOf (out), passed ? std::vector<int> { 77 } : std::vector<int> {});
    EXPECT_EQ (IdsOf (&m.HeldBackFrame()), passed ? std::vector<int> {} : std::vector<int> { 77 });
    EXPECT_EQ (m.PassedCount(), passed ? 1 : 0);
    if (passed)
        EXPECT_EQ (out->voices[0].age, 1) << "an admitted note leaves as an onset";
}

// --- Strike Filter ------------------------------------------------------------------------------

class StrikeRouting : public Filters, public ::testing::WithParamInterface<RoutingCase>
{
};

// The threshold is 64 unless the settings say otherwise, and a strike equal to it passes. The
// stored value is held to 0 to 128, and text that is no number reads as 0, which lets even a
// strike of 0.001 through.
const RoutingCase strikeCases[] = {
    { "at the threshold passes", nullptr, 60, 60.0f, 64.0f, -1, Fate::passed },
    { "just below is held", nullptr, 60, 60.0f, 63.9f, -1, Fate::held },
    { "hard strike passes", nullptr, 60, 60.0f, 500.0f, 2, Fate::passed },
    { "switched off passes a soft note", "enabled : 0.00", 60, 60.0f, 10.0f, -1, Fate::passed },
    { "threshold 200 clamps to 128", "from : 200", 60, 60.0f, 127.9f, -1, Fate::held },
    { "threshold -5 clamps to 0", "from : -5", 60, 60.0f, 0.001f, -1, Fate::passed },
    { "unreadable threshold reads 0", "from : abc", 60, 60.0f, 0.001f, -1, Fate::passed },
    { "note out of limits is refused", nullptr, 128, 128.0f, 100.0f, -1, Fate::held },
};

TEST_P (StrikeRouting, RoutesAtTheOnset)
{
    const auto& c = GetParam();
    // This note's strike of 100 clears the threshold, so the rule passes it and only the admission
    // limit of 127 refuses it. ExpectRouting cannot check that, because it demands the note in one
    // of the two frames.
    if (c.note == 128)
    {
        // Refused at admission: in neither frame.
        auto& m = f.Make<StrikeFilterModule> (c.settings);
        NoteScript s;
        s.Strike (77, c.note, c.strike, c.string, c.pitch);
        EXPECT_TRUE (IdsOf (f.Run (s)).empty());
        EXPECT_TRUE (IdsOf (&m.HeldBackFrame()).empty());
        return;
    }
    ExpectRouting<StrikeFilterModule> (f, c);
}

INSTANTIATE_TEST_SUITE_P (Cases, StrikeRouting, ::testing::ValuesIn (strikeCases), CaseLabel {});

TEST_F (Filters, StrikeDecisionStaysAfterTheSettingsChange)
{
    auto& m = f.Make<StrikeFilterModule> (nullptr);
    NoteScript s;
    s.Strike (1, 50, 30.0f);  // held back
    s.Strike (2, 55, 100.0f); // passes
    f.Run (s);
    // Parameter 2 is the threshold and parameter 0 the switch. Both are opened only after the
    // first run, so anything that judged notes again in a later block would let note 1 out.
    f.SetParameter (2, 0.0f); // every later note would pass
    f.SetParameter (0, 0.0f);
    for (int block = 0; block < 3; ++block)
    {
        s.Next();
        EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2 }));
        EXPECT_EQ (IdsOf (&m.HeldBackFrame()), (std::vector<int> { 1 }));
    }
    s.Next();
    s.Release (1);
    // A strike of 1 is far below the original threshold of 64.
    s.Strike (3, 60, 1.0f);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2, 3 })) << "switched off: new onsets pass";
    EXPECT_TRUE (IdsOf (&m.HeldBackFrame()).empty()) << "an ended note leaves in the same block";
}

TEST_F (Filters, StrikeLevelIsTheLargestStrikeOverAllVoices)
{
    auto& m = f.Make<StrikeFilterModule> (nullptr);
    NoteScript s;
    s.Strike (1, 50, 32.0f);
    f.Run (s);
    s.Next(); // no longer an onset, still counted
    s.Strike (2, 52, 96.0f);
    f.Run (s);
    // The level is the largest strike divided by 128: 96 / 128 = 0.75. The softer 32 of note 1
    // does not lower it.
    EXPECT_FLOAT_EQ (m.StrikeLevel(), 0.75f);
    // A fresh script has no voices, so the level falls back to 0 instead of keeping the last
    // value.
    NoteScript empty;
    f.Run (empty);
    EXPECT_FLOAT_EQ (m.StrikeLevel(), 0.0f);
}

TEST_F (Filters, FrameReferencesPointAtTheHeldBackAndPassedFrames)
{
    auto& m = f.Make<StrikeFilterModule> (nullptr);
    EXPECT_EQ (f.Stored()[8].type, kFrameReferenceNode);
    EXPECT_EQ (ReferencedFrame (f.Stored()[8]), &m.HeldBackFrame());
    EXPECT_EQ (ReferencedFrame (f.Stored()[9]), &m.PassedFrame());
    EXPECT_EQ (f.mother->GetSlotSetting (MidiEffectFixture::kSlot, 0), 3);
    // Destroys the module, so m and its frames are gone and only the stored parameter may still be
    // looked at.
    f.module.reset();
    EXPECT_EQ (ReferencedFrame (f.Stored()[8]), nullptr) << "no reference outlives its frame";
}

// --- Save texts of every filter -------------------------------------------------------------------

struct SaveCase
{
    const char* label;
    std::function<void (MidiEffectFixture&)> make;
    const char* text;
};

class FilterSaveTexts : public Filters, public ::testing::WithParamInterface<SaveCase>
{
};

// Saved numbers are those that were read, not those in effect: the pitch filter writes 300 back
// unclamped. Unreadable text, a list where one value is wanted and a number too large for an int
// all become 0. A string list counts only with exactly six entries, where "on" with or without
// quotes is on and other words such as x are off; two entries leave the defaults in place.
const SaveCase saveCases[] = {
    { "strike fresh", [] (MidiEffectFixture& f) { f.Make<StrikeFilterModule> (nullptr); },
      "enabled : 1.00\nfrom : 64\n" },
    { "strike loaded", [] (MidiEffectFixture& f) { f.Make<StrikeFilterModule> ("enabled : 0.00\nfrom : 32"); },
      "enabled : 0.00\nfrom : 32\n" },
    { "pitch fresh", [] (MidiEffectFixture& f) { f.Make<PitchFilterModule> (nullptr); },
      "enabled : 1.00\nfrom : 40\nto : 64\n" },
    { "pitch unclamped", [] (MidiEffectFixture& f) { f.Make<PitchFilterModule> ("from : x\nto : 300"); },
      "enabled : 1.00\nfrom : 0\nto : 300\n" },
    { "scale fresh", [] (MidiEffectFixture& f) { f.Make<ScaleFilterModule> (nullptr); },
      "enabled : 1.00\nroot : 0\nmode : 1\n" },
    { "scale key without one value", [] (MidiEffectFixture& f) { f.Make<ScaleFilterModule> ("root : 2\nmode : [1,2]"); },
      "enabled : 1.00\nroot : 2\nmode : 0\n" },
    { "string fresh", [] (MidiEffectFixture& f) { f.Make<StringFilterModule> (nullptr); },
      "enabled : 1.00\nstrings : [on,on,on,on,on,on]\n" },
    { "string list of six", [] (MidiEffectFixture& f) { f.Make<StringFilterModule> ("strings : [off,on,\"on\",on,on,x]"); },
      "enabled : 1.00\nstrings : [off,on,on,on,on,off]\n" },
    { "string list of two ignored", [] (MidiEffectFixture& f) { f.Make<StringFilterModule> ("strings : [off,on]"); },
      "enabled : 1.00\nstrings : [on,on,on,on,on,on]\n" },
    { "open strings saves nothing", [] (MidiEffectFixture& f) { f.Make<OpenStringsFilterModule> ("enabled : 0.00"); },
      "" },
    { "bass fresh", [] (MidiEffectFixture& f) { f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass); },
      "enabled : 1.00\nto : 57\n" },
    { "melody unreadable limit", [] (MidiEffectFixture& f) { f.Make<BassFilterModule> ("to : abc", BassFilterModule::Melody); },
      "enabled : 1.00\nto : 0\n" },
    { "bass huge limit", [] (MidiEffectFixture& f) { f.Make<BassFilterModule> ("to : 99999999999", BassFilterModule::Bass); },
      "enabled : 1.00\nto : 0\n" },
};

TEST_P (FilterSaveTexts, WritesTheSettingsLines)
{
    GetParam().make (f);
    EXPECT_EQ (f.SaveText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Cases, FilterSaveTexts, ::testing::ValuesIn (saveCases), CaseLabel {});

TEST_F (Filters, SaveAndLoadRoundTrip)
{
    f.Make<StringFilterModule> ("enabled : 0.00\nstrings : [on,off,on,off,on,off]");
    const std::string first = f.SaveText();
    // The text saved first is the yardstick, not the settings given to Make, because saving adds
    // lines that were left out, such as the switch in the scale case below.
    f.Make<StringFilterModule> (first.c_str());
    EXPECT_EQ (f.SaveText(), first);

    f.Make<ScaleFilterModule> ("root : 9\nmode : 2");
    const std::string scale = f.SaveText();
    f.Make<ScaleFilterModule> (scale.c_str());
    EXPECT_EQ (f.SaveText(), scale);
}

// --- Pitch Filter ---------------------------------------------------------------------------------

class PitchRouting : public Filters, public ::testing::WithParamInterface<RoutingCase>
{
};

// Both ends of the default range 40 to 64 belong to it. With FROM 70 and TO 60 no note can satisfy
// both, so 65 is held; the limits are not swapped.
const RoutingCase pitchCases[] = {
    { "FROM itself passes", nullptr, 40, 40.0f, 50.0f, -1, Fate::passed },
    { "TO itself passes", nullptr, 64, 64.0f, 50.0f, -1, Fate::passed },
    { "below FROM is held", nullptr, 39, 39.0f, 50.0f, -1, Fate::held },
    { "above TO is held", nullptr, 65, 65.0f, 50.0f, -1, Fate::held },
    { "note number counts, not pitch", nullptr, 64, 66.0f, 50.0f, -1, Fate::passed },
    { "FROM above TO holds all", "from : 70\nto : 60", 65, 65.0f, 50.0f, -1, Fate::held },
    { "stored switch off passes", "enabled : 0.00", 20, 20.0f, 50.0f, -1, Fate::passed },
};

TEST_P (PitchRouting, RoutesAtTheOnset) { ExpectRouting<PitchFilterModule> (f, GetParam()); }

INSTANTIATE_TEST_SUITE_P (Cases, PitchRouting, ::testing::ValuesIn (pitchCases), CaseLabel {});

TEST_F (Filters, PitchFilterReadsTheStoredSwitchOnly)
{
    auto& m = f.Make<PitchFilterModule> (nullptr);
    // Changes only the live value, while the stored one stays on. Note 20 lies below FROM, so its
    // being held shows that the filter is still working.
    f.Live()[0].StoreValue (0.0f); // modulated off: no effect
    NoteScript s;
    s.Strike (1, 20, 50.0f);
    f.Run (s);
    EXPECT_EQ (IdsOf (&m.HeldBackFrame()), (std::vector<int> { 1 }));
}

struct TextCase
{
    int index;
    const char* text;
};

TEST_F (Filters, SelectorTexts)
{
    auto& pitch = f.Make<PitchFilterModule> (nullptr);
    // In the pitch selectors the index is the note number itself. Names are given from 28 (E 1) to
    // 99 (D#7), and an index outside that range reads "?".
    EXPECT_EQ (pitch.lowSelector.GetCount(), 127);
    for (const TextCase& c : { TextCase { 0, "?" }, TextCase { 27, "?" }, TextCase { 28, "E 1" }, TextCase { 60, "C 4" },
                               TextCase { 99, "D#7" }, TextCase { 100, "?" }, TextCase { 126, "?" } })
        EXPECT_EQ (pitch.highSelector.GetItemText (c.index), c.text) << c.index;
    pitch.lowSelector.Set (45);
    EXPECT_EQ (pitch.from.load(), 45);
    EXPECT_EQ (pitch.lowSelector.Get(), 45);

    auto& scale = f.Make<ScaleFilterModule> (nullptr);
    const char* roots[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ (scale.rootSelector.GetItemText (i), roots[i]);
    for (const TextCase& c : { TextCase { 0, "CHROMATIC" }, TextCase { 1, "MAJOR" }, TextCase { 2, "MINOR" },
                               TextCase { 3, "" }, TextCase { -1, "" } })
        EXPECT_EQ (scale.keySelector.GetItemText (c.index), c.text) << c.index;

    auto& bass = f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass);
    // Here index 0 stands for note 28, so the default limit 57 is index 29 and the last index, 63,
    // is note 91. Getting or setting the selector has to apply that offset of 28.
    EXPECT_EQ (bass.limitSelector.GetCount(), 64);
    for (const TextCase& c : { TextCase { 0, "E 1" }, TextCase { 29, "A 3" }, TextCase { 63, "G 6" } })
        EXPECT_EQ (bass.limitSelector.GetItemText (c.index), c.text) << c.index;
    EXPECT_EQ (bass.limitSelector.Get(), 29);
    bass.limitSelector.Set (0);
    EXPECT_EQ (bass.limit.load(), 28);
    EXPECT_STREQ (bass.LimitCaption(), "HIGHEST BASS PITCH");
    EXPECT_STREQ (f.Make<BassFilterModule> (nullptr, BassFilterModule::Melody).LimitCaption(), "LOWEST MELODY PITCH");
}

// --- Scale Filter ---------------------------------------------------------------------------------

class ScaleRouting : public Filters, public ::testing::WithParamInterface<RoutingCase>
{
};

const RoutingCase scaleCases[] = {
    { "D major: 66.4 is F#", "root : 2\nmode : 1", 66, 66.4f, 50.0f, -1, Fate::passed },
    { "D major: 65.5 rounds up to F#", "root : 2\nmode : 1", 65, 65.5f, 50.0f, -1, Fate::passed },
    { "D major: 65.4 is F", "root : 2\nmode : 1", 65, 65.4f, 50.0f, -1, Fate::held },
    { "A minor: C passes", "root : 9\nmode : 2", 60, 60.0f, 50.0f, -1, Fate::passed },
    { "A minor: C# is held", "root : 9\nmode : 2", 61, 61.0f, 50.0f, -1, Fate::held },
    { "chromatic passes all", "mode : 0", 61, 61.3f, 50.0f, 3, Fate::passed },
    { "mode 5 holds all", "mode : 5", 60, 60.0f, 50.0f, -1, Fate::held },
};

TEST_P (ScaleRouting, RoutesByRoundedPitch) { ExpectRouting<ScaleFilterModule> (f, GetParam()); }

INSTANTIATE_TEST_SUITE_P (Cases, ScaleRouting, ::testing::ValuesIn (scaleCases), CaseLabel {});

// Unlike the strike filter, this one goes on judging a held-back note in every block. At 65.45 the
// pitch still rounds to F; at 65.6 it rounds to F#, which D major contains. From then on the note
// is in both frames, so the two are not always disjoint.
TEST_F (Filters, ScaleAdmitsANoteOnceItBendsIntoTheScale)
{
    auto& m = f.Make<ScaleFilterModule> ("root : 2\nmode : 1");
    NoteScript s;
    s.Strike (5, 65, 50.0f, -1, 65.4f);
    EXPECT_TRUE (IdsOf (f.Run (s)).empty());
    s.Next();
    s.Glide (5, 65.45f);
    EXPECT_TRUE (IdsOf (f.Run (s)).empty());
    s.Next();
    s.Glide (5, 65.6f);
    const DedoridFrame* out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 5 }));
    EXPECT_EQ (out->voices[0].age, 1) << "entered as an onset";
    EXPECT_EQ (IdsOf (&m.HeldBackFrame()), (std::vector<int> { 5 })) << "it stays held back too until it ends";
    // Bending off again does not remove it from the passed frame.
    s.Next();
    s.Glide (5, 65.2f);
    out = f.Run (s);
    EXPECT_EQ (IdsOf (out), (std::vector<int> { 5 }));
    EXPECT_EQ (out->voices[0].age, 2);
}

// Switching off works differently here than in the strike filter, which keeps its frames and
// decisions. The routing is forgotten, so switching on again judges the sounding notes afresh, and
// note 1 starts over at age 1 although it has been sounding for two blocks.
TEST_F (Filters, ScaleSwitchedOffReturnsTheInputAndEmptiesBothFrames)
{
    auto& m = f.Make<ScaleFilterModule> (nullptr);
    NoteScript s;
    s.Strike (1, 60, 50.0f); // C: passes
    s.Strike (2, 61, 50.0f); // C#: held
    f.Run (s);
    f.SetParameter (0, 0.0f);
    s.Next();
    DedoridFrame* out = f.Run (s);
    EXPECT_EQ (out, &f.input);
    EXPECT_EQ (m.PassedFrame().voiceCount, 0);
    EXPECT_EQ (m.HeldBackFrame().voiceCount, 0);
    f.SetParameter (0, 1.0f);
    s.Next();
    out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 1 })) << "sounding notes that fit are admitted again";
    EXPECT_EQ (out->voices[0].age, 1);
}

TEST_F (Filters, ChromaticScaleDropsNotesOutOfLimitsAndKeepsIds)
{
    // Chromatic mode accepts every pitch, so only the admission limits can drop a note: 11 is
    // below note 2 and 12 is on string 6, while string 5 is the highest allowed.
    f.Make<ScaleFilterModule> ("mode : 0");
    NoteScript s;
    s.Strike (11, 1, 50.0f, -1, 1.0f);
    s.Strike (12, 60, 50.0f, 6);
    s.Strike (13, 62, 50.0f, 5);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 13 }));
}

// --- String filters ---------------------------------------------------------------------------------

struct StringFilters : Filters
{
    DedoridAudioBlock block { 128 };

    // The string filters route notes only for this instrument kind, so it is set before the first
    // run.
    void Hex() { f.api->SetInstrumentKind (StringFilterModule::kHexTrackerKind); }

    // The zeroed channels; every other channel must still hold its constant c + 1.
    std::vector<int> SilentChannels()
    {
        std::vector<int> silent;
        for (int c = 0; c < 8; ++c)
        {
            if (tonvexa::test::ChannelSilent (block, c))
            {
                silent.push_back (c);
                continue;
            }
            // Channels lie in pairs, even ones first: channel 5 is the second half of pair 2.
            const auto& pair = block.eightChannel->pairs[c / 2];
            const float* channel = c % 2 == 0 ? pair.first : pair.second;
            for (int i = 0; i < 128; ++i)
                if (channel[i] != (float) (c + 1))
                {
                    ADD_FAILURE() << "channel " << c << " changed at sample " << i;
                    // One report per channel is enough; without the break a changed channel could
                    // fail 128 times.
                    break;
                }
        }
        return silent;
    }
};

TEST_F (StringFilters, SwitchedOffStringHoldsItsNotesAndSilencesItsChannel)
{
    Hex();
    auto& m = f.Make<StringFilterModule> ("strings : [on,on,off,on,on,on]");
    NoteScript s;
    s.Strike (1, 50, 50.0f, 2);
    // String -1 is an unknown string, which no switch can hold back.
    s.Strike (2, 52, 50.0f, -1);
    s.Strike (3, 55, 50.0f, 3);
    DedoridFrame* out = f.Run (s);
    EXPECT_EQ (IdsOf (out), (std::vector<int> { 2, 3 }));
    EXPECT_EQ (IdsOf (&m.HeldBackFrame()), (std::vector<int> { 1 }));
    // A string counts as present through its held-back note too, since note 1 never reached the
    // passed frame.
    EXPECT_TRUE (m.StringPresent (2));
    EXPECT_FALSE (m.StringPresent (0));

    tonvexa::test::FillEightChannels (block);
    EXPECT_EQ (m.ProcessAudio (&block, out), out);
    EXPECT_EQ (SilentChannels(), (std::vector<int> { 2 }));

    // Switching the string back on does not release the held-back note.
    f.SetParameter (3, 1.0f);
    s.Next();
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2, 3 }));
    tonvexa::test::FillEightChannels (block);
    m.ProcessAudio (&block, out);
    EXPECT_TRUE (SilentChannels().empty()) << "the audio follows the switch at once";
}

TEST_F (StringFilters, BehindAnotherTrackerTheFramePassesButChannelsStillFollowTheSwitches)
{
    // An instrument kind other than the hex one. String 0 is switched off, yet its note goes
    // through, because the notes are not routed at all in this case.
    f.api->SetInstrumentKind (10);
    auto& m = f.Make<StringFilterModule> ("strings : [off,on,on,on,on,off]");
    NoteScript s;
    s.Strike (1, 50, 50.0f, 0);
    DedoridFrame* out = f.Run (s);
    EXPECT_EQ (out, &f.input) << "the input itself, untouched";
    EXPECT_EQ (m.PassedFrame().voiceCount, 0);
    tonvexa::test::FillEightChannels (block);
    m.ProcessAudio (&block, out);
    EXPECT_EQ (SilentChannels(), (std::vector<int> { 0, 5 }));

    // Other formats are left alone.
    DedoridAudioBlock mono (128);
    mono.format = DedoridAudioBlock::Mono;
    EXPECT_EQ (m.ProcessAudio (&mono, out), out);
}

class OpenStringRouting : public StringFilters, public ::testing::WithParamInterface<RoutingCase>
{
};

// The open low E is 40 and the open B string 59, compared with the rounded pitch: 59.4 is still
// open, 40.5 already counts as 41. A note with an unknown string has no open pitch to match and
// passes.
const RoutingCase openStringCases[] = {
    { "low E open is held", nullptr, 40, 40.0f, 50.0f, 0, Fate::held },
    { "low E 40.5 rounds to 41", nullptr, 40, 40.5f, 50.0f, 0, Fate::passed },
    { "B string fret 1", nullptr, 60, 60.0f, 50.0f, 4, Fate::passed },
    { "B string open", nullptr, 59, 59.4f, 50.0f, 4, Fate::held },
    { "unknown string passes", nullptr, 40, 40.0f, 50.0f, -1, Fate::passed },
    { "keeps no settings: starts on", "enabled : 0.00", 40, 40.0f, 50.0f, 0, Fate::held },
};

TEST_P (OpenStringRouting, HoldsNotesOnTheOpenStringPitch)
{
    Hex();
    ExpectRouting<OpenStringsFilterModule> (f, GetParam());
}

INSTANTIATE_TEST_SUITE_P (Cases, OpenStringRouting, ::testing::ValuesIn (openStringCases), CaseLabel {});

TEST_F (StringFilters, MuteOpenStringsSilencesStringsWithoutAPassedNote)
{
    Hex();
    auto& m = f.Make<OpenStringsFilterModule> (nullptr);
    NoteScript s;
    s.Strike (1, 40, 50.0f, 0); // open: held
    s.Strike (2, 47, 50.0f, 1); // passes
    DedoridFrame* out = f.Run (s);
    tonvexa::test::FillEightChannels (block);
    m.ProcessAudio (&block, out);
    // Only string 1 has a passed note. String 0 is silenced although a note sounds on it, because
    // that note is held back, and channels 6 and 7 belong to no string and stay as they were.
    EXPECT_EQ (SilentChannels(), (std::vector<int> { 0, 2, 3, 4, 5 }));
    EXPECT_TRUE (m.RequiresHex());

    // Switched off, later onsets pass; the held-back one stays held back.
    f.SetParameter (0, 0.0f);
    s.Next();
    // 45 is the open pitch of string 1, so this note would be held if the filter were on.
    s.Strike (3, 45, 50.0f, 1);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2, 3 }));
    EXPECT_EQ (IdsOf (&m.HeldBackFrame()), (std::vector<int> { 1 }));
}

// --- Bass and melody --------------------------------------------------------------------------------

TEST_F (Filters, BassTakesTheLowestOfAChordUnderANewIdAtTheWholeSemitone)
{
    auto& m = f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass);
    NoteScript s;
    s.Strike (1, 52, 50.0f);
    s.Strike (2, 45, 60.0f, -1, 45.3f);
    s.Strike (3, 60, 50.0f);
    // Read before the run, because the filter draws the new note's id from this counter while
    // running.
    const int before = NoteIdCounter.load();
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    const int id = out->voices[0].nid;
    EXPECT_GE (id, before);
    EXPECT_NE (id, 2);
    // The limit of 57 rules out note 3, and 45.3 is the lowest of the rest; it leaves as 45, while
    // the strike of 60 is kept.
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 45.0f);
    EXPECT_EQ (out->voices[0].age, 1);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 60.0f);

    // A glide within the semitone: the same note, at whole semitones.
    s.Next();
    s.Glide (2, 45.45f);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, id);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 45.0f);
    s.Next();
    s.Glide (2, 45.6f);
    out = f.Run (s);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 46.0f);

    // A higher onset changes nothing; a lower one replaces the note.
    s.Next();
    s.Strike (4, 50, 50.0f);
    // The same id also shows that the step from 45 to 46 above was a change of pitch within one
    // note, not a new note.
    EXPECT_EQ (f.Run (s)->voices[0].nid, id);
    s.Next();
    s.Strike (5, 43, 50.0f);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_NE (out->voices[0].nid, id);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 43.0f);
    EXPECT_EQ (m.OutputCount(), 1);
}

TEST_F (Filters, BassNoteEndsWhenItsInputJumpsByMoreThanTheEndDistance)
{
    struct Case
    {
        float jump;
        bool stays;
    };
    // The boundary lies between 3.4 and 3.5 semitones in one block. All three targets stay below
    // the limit of 57, so a dropped note can be taken again in the same run and the count is 1
    // either way; only the id and the age tell the two apart.
    for (const Case c : { Case { 3.4f, true }, Case { 3.5f, false }, Case { 4.0f, false } })
    {
        f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass);
        NoteScript s;
        s.Strike (1, 45, 50.0f);
        const int id = f.Run (s)->voices[0].nid;
        s.Next();
        s.Glide (1, 45.0f + c.jump);
        // An ended note's input, still sounding, is taken again at once by the empty output:
        // a new note under a new id.
        const DedoridFrame* out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1) << c.jump;
        EXPECT_EQ (out->voices[0].nid == id, c.stays) << c.jump;
        EXPECT_EQ (out->voices[0].age, c.stays ? 2 : 1) << c.jump;
    }
}

// The limit works the other way round for a melody: notes below 57 are ignored and a higher onset
// replaces the current one.
TEST_F (Filters, MelodyTakesTheHighestAndRefusesRoundedPitch128)
{
    f.Make<BassFilterModule> (nullptr, BassFilterModule::Melody);
    NoteScript s;
    s.Strike (1, 50, 50.0f); // below the limit 57: ignored
    EXPECT_EQ (f.Run (s)->voiceCount, 0);
    s.Next();
    s.Strike (2, 60, 50.0f);
    s.Strike (3, 67, 50.0f);
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 67.0f);

    s.Next();
    // This onset beats 67 and clears the output, but the rounded pitch 128 is above the admission
    // limit of 127. The output stays empty for the block instead of falling back to 67.
    s.Strike (4, 127, 50.0f, -1, 127.6f); // rounds to 128: empties the output, refused
    out = f.Run (s);
    EXPECT_EQ (out->voiceCount, 0);

    // An empty output takes a sounding note of any age at or above the limit.
    s.Next();
    s.Release (4);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    // Refilling an empty output does not look for the highest note: 67 is still sounding, yet 60,
    // which was struck before it, is taken.
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 60.0f);
}

TEST_F (Filters, UnreadableLimitLetsNoBassNoteAndEveryMelodyNotePass)
{
    f.Make<BassFilterModule> ("to : abc", BassFilterModule::Bass);
    NoteScript s;
    s.Strike (1, 30, 50.0f);
    EXPECT_EQ (f.Run (s)->voiceCount, 0);
    f.Make<BassFilterModule> ("to : abc", BassFilterModule::Melody);
    // Both modules get a limit of 0. Note 30 is not at or below it, so the bass stays empty, but
    // it is above it, so the melody takes it. The script is not advanced in between, so the note
    // is an onset for the second module as well.
    EXPECT_EQ (f.Run (s)->voiceCount, 1);
}

TEST_F (Filters, BassSwitchedOffLetsTheCurrentNoteEnd)
{
    f.Make<BassFilterModule> (nullptr, BassFilterModule::Bass);
    NoteScript s;
    s.Strike (1, 45, 50.0f);
    f.Run (s);
    f.SetParameter (0, 0.0f);
    s.Next();
    // At 40 this lower onset would replace 45 if the filter were on.
    s.Strike (2, 40, 50.0f);
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 45.0f) << "no note is taken while off";
    s.Next();
    s.Release (1);
    // Note 2 is still sounding here, but an output that runs empty while the filter is off is not
    // filled again.
    EXPECT_EQ (f.Run (s)->voiceCount, 0);
}
} // namespace note_filter_modules_tests
