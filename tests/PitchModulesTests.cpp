// The note-changing MIDI effects: the voice transformer base (ids, restarts, refusals), the
// transpose (knob table, floor rule, whole-block and deep-buffer shift) and the chord shifter
// (morph, dead zone, muted columns, hexaphonic-only notes), on scripted frames block by block.

#include "modules/midi/ChordShifterModule.h"
#include "modules/midi/ChromaticModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/StringRetuningModule.h"
#include "modules/midi/TransposeModule.h"
#include "modules/midi/VibratoModule.h"
#include "modules/midi/VoiceTransformerModule.h"
#include "tests/MidiEffectFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pitch_modules_tests
{
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

// A transformer that moves notes by a settable offset and restarts a note whose expected
// note number changed; pressure and pitch follow the input.
struct OffsetTransformer : VoiceTransformerModule
{
    OffsetTransformer (ModuleAPI& api, const LoadData&) : VoiceTransformerModule (api) {}
    // Tests change this between blocks. A changed value makes the note number expected by
    // UpdateVoice differ from the one a sounding voice started with.
    int offset = 0;

    // Sets the note number a new output voice starts with. The pitch is not touched here; the
    // offset reaches it in UpdateVoice.
    void TransformNewVoice (bool, const DedoridFrame::Voice&, DedoridFrame::Voice& copy) noexcept override
    {
        copy.note += offset;
    }
    // The return value decides the fate of the output voice: true keeps it and its id, false has
    // the base class end it and start the input note again under a new id.
    bool UpdateVoice (bool, const DedoridFrame::Voice& in, DedoridFrame::Voice& out, float) noexcept override
    {
        // The output voice still holds the number it got at its onset. With input 40 and the
        // offset going from 0 to 3, 40 + 3 no longer equals 40, so the note restarts as 43.
        if (in.note + offset != out.note)
            return false;
        // The pitch moves by the same offset as the note number, so the two stay in step. Pressure
        // is held at 1 or more even when the input falls below that.
        out.PushValues (in.inputPitch, in.pitch.Current() + (float) offset, std::max (in.pressure.Current(), 1.0f),
                        in.brightness.Current());
        return true;
    }
};

TEST (VoiceTransformer, KeepsOneOutputIdPerInputNoteWhileUpdatesHold)
{
    MidiEffectFixture f;
    auto& m = f.Make<OffsetTransformer> (nullptr);
    NoteScript s;
    s.Strike (1, 40, 50.0f, 0);
    s.Strike (2, 45, 60.0f, 1);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 2);
    const auto first = IdsOf (out);
    // Output notes carry ids of their own, so the input's id 1 must not show up downstream.
    EXPECT_NE (first[0], 1);
    EXPECT_NE (first[0], first[1]);
    EXPECT_EQ (out->voices[0].age, 1) << "downstream sees an onset";
    EXPECT_EQ (out->voices[0].note, 40);
    EXPECT_FLOAT_EQ (out->voices[0].strike, 50.0f);
    // The onset block had age 1, so block b of this loop has age b + 2, running from 2 to 6 while
    // the id stays the same and the pitch follows the glide.
    for (int b = 0; b < 5; ++b)
    {
        s.Next();
        s.Glide (1, 40.2f + 0.1f * (float) b);
        out = f.Run (s);
        EXPECT_EQ (IdsOf (out), first);
        EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 40.2f + 0.1f * (float) b);
        EXPECT_EQ (out->voices[0].age, b + 2);
    }
    // The ended note leaves with its map entry in the same block.
    s.Next();
    s.Release (1);
    out = f.Run (s);
    EXPECT_EQ (IdsOf (out), std::vector<int> { first[1] });
    // A map entry left behind by an ended note would keep counting here, so this must drop to the
    // one note still sounding.
    EXPECT_EQ (m.MappedCount(), 1);
}

TEST (VoiceTransformer, RestartsComeBeforeNewOnsetsWithNewIds)
{
    MidiEffectFixture f;
    auto& m = f.Make<OffsetTransformer> (nullptr);
    NoteScript s;
    s.Strike (1, 40, 50.0f, 0);
    auto* out = f.Run (s);
    // The id is copied out because the next Run may write into the same output frame.
    const int old = out->voices[0].nid;
    s.Next();
    s.Press (1, 0.3f); // the restart raises the pressure to at least 1
    s.Strike (2, 50, 70.0f, 2);
    // Changed between two blocks, so the sounding note 40 fails its update in the same block in
    // which note 2 begins. That puts a restart and a new onset side by side.
    m.offset = 3;
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 2);
    EXPECT_NE (out->voices[0].nid, old);
    EXPECT_EQ (out->voices[0].note, 43);
    EXPECT_EQ (out->voices[0].age, 1);
    // A restarted note has no fresh strike, so its strike comes from the current pressure: 0.3 is
    // raised to 1.
    EXPECT_FLOAT_EQ (out->voices[0].strike, 1.0f);
    EXPECT_EQ (out->voices[1].note, 53);
    // Ids are handed out in rising order, so the greater id on the second voice shows that the
    // restart was made before the new onset.
    EXPECT_GT (out->voices[1].nid, out->voices[0].nid);
    EXPECT_EQ (m.MappedCount(), 2);
}

TEST (VoiceTransformer, IdsUsedUpByRefusedOnsetsButNotByFullFrames)
{
    struct Case
    {
        const char* name;
        int note;
        float strike;
        int string;
        bool created;
    };
    // The rows step just outside the accepted ranges: notes 1 and 128, strikes 0 and 10001 and
    // string 6 are refused. String -1 stands for a note without a known string and is accepted.
    const Case cases[] = {
        { "plain", 60, 40.0f, 0, true },
        { "note 1", 1, 40.0f, 0, false },
        { "note 128", 128, 40.0f, 0, false },
        { "strike 0", 60, 0.0f, 0, false },
        { "strike above 10000", 60, 10001.0f, 0, false },
        { "string 6", 60, 40.0f, 6, false },
        { "string -1", 60, 40.0f, -1, true },
    };
    for (const auto& c : cases)
    {
        MidiEffectFixture f;
        f.Make<OffsetTransformer> (nullptr);
        NoteScript s;
        s.Strike (7, c.note, c.strike, c.string);
        // The id counter is shared by all modules and keeps running from test to test, so only its
        // difference around Run has a meaning.
        const int before = NoteIdCounter.load();
        auto* out = f.Run (s);
        // The id is taken before the note is checked, so the counter rises by one for refused
        // onsets as well as created ones.
        EXPECT_EQ (NoteIdCounter.load() - before, 1) << c.name;
        EXPECT_EQ (out->voiceCount, c.created ? 1 : 0) << c.name;
    }

    // Eight sounding notes fill the output: a ninth onset takes no id.
    MidiEffectFixture f;
    f.Make<OffsetTransformer> (nullptr);
    NoteScript s;
    for (int i = 0; i < 8; ++i)
        s.Strike (100 + i, 40 + i, 30.0f, i % 6);
    EXPECT_EQ (f.Run (s)->voiceCount, 8);
    s.Next();
    s.Strike (200, 70, 30.0f, 0);
    const int before = NoteIdCounter.load();
    EXPECT_EQ (f.Run (s)->voiceCount, 8);
    // With no free output voice the onset stops before an id is taken, unlike the refusals in the
    // table above.
    EXPECT_EQ (NoteIdCounter.load(), before);
}

TEST (Transpose, KnobValuesGiveShiftAndFloorRoundedOffset)
{
    // Lower-case fields are knob values from 0 to 1; the upper-case ones are the whole steps they
    // must turn into.
    struct Case
    {
        float s, c, o;
        int S, C, O;
        float shift;
        int offset;
    };
    // The rows follow semitones = 24s - 12, cents = 100c - 50 and octaves = 4o - 2. The shift is
    // semitones + cents / 100 + 12 * octaves, and the note offset is floor (shift + 0.5). Halves
    // therefore round upwards: 0.5 gives 1, -0.5 gives 0 and -36.5 gives -36.
    const Case cases[] = {
        { 0.5f, 0.5f, 0.25f, 0, 0, -1, -12.0f, -12 },
        { 0.5f, 1.0f, 0.5f, 0, 50, 0, 0.5f, 1 },
        { 0.5f, 0.0f, 0.5f, 0, -50, 0, -0.5f, 0 },
        { 1.0f, 0.5f, 1.0f, 12, 0, 2, 36.0f, 36 },
        { 0.0f, 0.0f, 0.0f, -12, -50, -2, -36.5f, -36 },
        { 0.75f, 0.62f, 0.5f, 6, 12, 0, 6.12f, 6 },
    };
    for (const auto& c : cases)
    {
        const auto a = TransposeAmount::FromValues (c.s, c.c, c.o);
        EXPECT_EQ (a.semitones, c.S);
        EXPECT_EQ (a.cents, c.C);
        EXPECT_EQ (a.octaves, c.O);
        EXPECT_NEAR (a.shift, c.shift, 1e-5f);
        EXPECT_EQ (a.noteOffset, c.offset) << c.shift;
    }
}

TEST (Transpose, MovesNotesAndShiftsTheAudio)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        MidiEffectFixture f;
        // Only the switch is loaded, so the octave knob keeps its default of 0.25, which is one
        // octave down. Note 52 becomes 40 and pitch 52.3 becomes 40.3.
        auto& m = f.Make<TransposeModule> ("enable : 1.00");
        m.Prepare (0, (int) rate, 128);
        NoteScript s;
        // The script's block length has to match the rate given to Prepare: 128 samples last about
        // 2.90 ms at 44100 Hz and 2.67 ms at 48000 Hz.
        s.blockMs = (float) (128000.0 / rate);
        s.Strike (1, 52, 40.0f, 0, 52.3f);
        auto* out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1);
        EXPECT_EQ (out->voices[0].note, 40);
        EXPECT_NEAR (out->voices[0].pitch.Current(), 40.3f, 1e-4f);
        EXPECT_NE (out->voices[0].nid, 1);

        DedoridAudioBlock eight (128);
        tonvexa::test::FillEightChannels (eight);
        // Starting from 1 instead of 0 tells adding from overwriting: 1 - 12 gives -11, while a
        // plain write would leave -12.
        eight.eightChannel->transpose = 1.0f;
        m.ProcessAudioBlock (&eight, out, nullptr);
        EXPECT_FLOAT_EQ (eight.eightChannel->transpose, -11.0f);
        EXPECT_EQ (eight.eightChannel->shiftActive, 1);

        DedoridAudioBlock mono (128);
        mono.MakeMono();
        int request = 0; // any non-null chain context asks for the deep buffer
        // The integer is not a real chain context; its address merely serves as a non-null
        // pointer.
        m.ProcessAudioBlock (&mono, out, reinterpret_cast<ChainContext*> (&request));
        ASSERT_NE (mono.deep, nullptr);
        EXPECT_EQ (mono.deep->shiftActive, 1);
        // The deep buffer is newly made by this call, so it holds the module's own -12 with
        // nothing added before it.
        EXPECT_FLOAT_EQ (mono.deep->transpose, -12.0f);
    }
}

TEST (Transpose, CentsMovePitchExactlyAndNoteByTheFloorRule)
{
    struct Case
    {
        float cents;
        int note;
        float pitch;
    };
    // Octaves at 0.50 mean no octave shift, which leaves the cents alone. +50 cents gives pitch
    // 60.5 and floor (0.5 + 0.5) = 1, so note 61; -50 cents gives pitch 59.5 and floor (-0.5 +
    // 0.5) = 0, so the note stays 60.
    for (const Case c : { Case { 1.0f, 61, 60.5f }, Case { 0.0f, 60, 59.5f } })
    {
        MidiEffectFixture f;
        f.Make<TransposeModule> ("enable : 1.00\noctaves : 0.50");
        f.SetParameter (2, c.cents);
        NoteScript s;
        s.Strike (1, 60, 40.0f, 2);
        auto* out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1);
        EXPECT_EQ (out->voices[0].note, c.note);
        EXPECT_NEAR (out->voices[0].pitch.Current(), c.pitch, 1e-4f);
    }
}

TEST (Transpose, NoteAboveRangeIsDroppedAndSwitchingOffRestarts)
{
    MidiEffectFixture f;
    // Both knobs at the top add up to 24 + 12 = 36 semitones. Note 100 would become 136, above the
    // accepted range, while note 40 becomes 76.
    f.Make<TransposeModule> ("enable : 1.00\noctaves : 1.00\nsemitones : 1.00");
    NoteScript s;
    s.Strike (1, 100, 40.0f, 0);
    s.Strike (2, 40, 40.0f, 1);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 76);
    const int old = out->voices[0].nid;

    s.Next();
    // Parameter 0 is the on/off switch. Switching off makes the expected number 40 again, which
    // differs from the sounding 76, so the note restarts with a new id.
    f.SetParameter (0, 0.0f);
    out = f.Run (s);
    // The refused note 100 would fit now that the shift is gone, but it is past its onset and is
    // not picked up again.
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 40);
    EXPECT_NE (out->voices[0].nid, old);
    EXPECT_EQ (out->voices[0].age, 1);

    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    auto* module = static_cast<TransposeModule*> (f.module.get());
    module->ProcessAudioBlock (&eight, out, nullptr);
    EXPECT_EQ (eight.eightChannel->shiftActive, 0) << "nothing is written while off";
}

TEST (Transpose, SavesItsKeyLines)
{
    MidiEffectFixture f;
    f.Make<TransposeModule> (nullptr);
    EXPECT_EQ (f.SaveText(), "enable : 0.00\nsemitones : 0.50\ncents : 0.50\noctaves : 0.25\n");
    f.Make<TransposeModule> ("semitones : 0.75\nenable : 1.00");
    // Lines are saved in a fixed order whatever the order they were loaded in, and keys left out
    // of the loaded text come back with their defaults.
    EXPECT_EQ (f.SaveText(), "enable : 1.00\nsemitones : 0.75\ncents : 0.50\noctaves : 0.25\n");
}

// Sets the tracker kind for which the chord shifter changes notes; with another kind its Process
// hands the input frame back.
struct ShifterFixture : MidiEffectFixture
{
    ChordShifterModule& Make (const char* lines)
    {
        api->SetInstrumentKind (ChordShifterModule::kHexTrackerKind);
        // This Make hides the base class's template of the same name, so the call has to name the
        // base.
        return MidiEffectFixture::Make<ChordShifterModule> (lines);
    }
};

TEST (ChordShifter, MorphGlidesBetweenColumnsWithADeadZone)
{
    struct Case
    {
        float morph;
        float shift;
        int newNote; // for a new note 50
    };
    // The default columns are heel -8, middle 0 and toe 5. From 0 to 0.4 the shift runs from heel
    // to middle, up to 0.6 it rests on middle, and from there to 1 it runs to toe. At 0.8 it is
    // halfway, 2.5, and floor (2.5 + 0.5) = 3 takes note 50 to 53.
    const Case cases[] = {
        { 0.0f, -8.0f, 42 }, { 0.2f, -4.0f, 46 }, { 0.4f, 0.0f, 50 }, { 0.5f, 0.0f, 50 },
        { 0.6f, 0.0f, 50 },  { 0.8f, 2.5f, 53 },  { 1.0f, 5.0f, 55 },
    };
    for (const auto& c : cases)
    {
        ShifterFixture f;
        auto& m = f.Make (nullptr);
        f.SetParameter (0, c.morph);
        for (int s = 0; s < 6; ++s)
        {
            EXPECT_NEAR (m.StringShift (s).shift, c.shift, 1e-5f) << c.morph;
            EXPECT_FLOAT_EQ (m.StringShift (s).gain, 1.0f);
        }
        // A string number of -1 has no column to read and gets no shift.
        EXPECT_FLOAT_EQ (m.StringShift (-1).shift, 0.0f);
        NoteScript s;
        s.Strike (1, 50, 40.0f, 3, 50.2f);
        auto* out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1) << c.morph;
        EXPECT_EQ (out->voices[0].note, c.newNote) << c.morph;
        // The pitch takes the exact shift and keeps its 0.2 above the note, whereas the note
        // number takes the rounded one.
        EXPECT_NEAR (out->voices[0].pitch.Current(), 50.2f + c.shift, 1e-4f);
    }
}

TEST (ChordShifter, MutedToeFadesPressureAndGainButKeepsTheMiddleInterval)
{
    ShifterFixture f;
    // -13 marks a string as muted in a column; it is not an interval. Here it mutes string 3 at
    // the toe, while the other strings go up to 5.
    auto& m = f.Make ("toe : [5,5,5,-13,5,5]");
    // 0.6 is the last point of the dead zone, so the note starts with the middle interval and full
    // gain before the fade begins.
    f.SetParameter (0, 0.6f);
    NoteScript s;
    s.Strike (1, 50, 100.0f, 3, 50.0f, 100.0f);
    auto* out = f.Run (s);
    const int id = out->voices[0].nid;
    // Higher than any pressure in this test, so the first comparison in the loop passes and later
    // ones compare with the block before.
    float last = 1000.0f;
    for (const float morph : { 0.7f, 0.8f, 0.9f, 1.0f })
    {
        f.SetParameter (0, morph);
        s.Next();
        out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1);
        EXPECT_EQ (out->voices[0].nid, id) << "never restarted";
        // The muted side has no interval to glide to, so string 3 keeps the middle column's 0 and
        // only fades. A glide towards -13 would be heard as a falling pitch and would restart the
        // note.
        EXPECT_NEAR (out->voices[0].pitch.Current(), 50.0f, 1e-4f);
        EXPECT_LT (out->voices[0].pressure.Current(), last);
        last = out->voices[0].pressure.Current();
        const auto sh = m.StringShift (3);
        // Pressure follows the square root of the gain and stops at 1, so the voice is still there
        // when the gain has reached 0.
        EXPECT_NEAR (out->voices[0].pressure.Current(), std::max (100.0f * std::sqrt (sh.gain), 1.0f), 1e-3f);
    }
    EXPECT_FLOAT_EQ (last, 1.0f);

    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    m.ProcessAudio (&eight, out);
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringGain[3], 0.0f);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[3], 0.0f);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[2], 5.0f);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringGain[2], 1.0f);
    // Channel 6 lies beyond the six strings, so the toe's 5 must not reach it.
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[6], 0.0f);
}

TEST (ChordShifter, OtherTrackersPassNotesButTheAudioIsStillShifted)
{
    ShifterFixture f;
    auto& m = f.Make (nullptr);
    // Set after Make, which has already chosen the hexaphonic kind and would otherwise win.
    f.api->SetInstrumentKind (10);
    f.SetParameter (0, 1.0f);
    NoteScript s;
    s.Strike (1, 50, 40.0f, 0);
    auto* out = f.Run (s);
    // The pointers are compared, not the contents: the notes are passed on in the input frame
    // itself, without a copy.
    EXPECT_EQ (out, &f.input);
    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    m.ProcessAudio (&eight, out);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[0], 5.0f);
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);
    DedoridAudioBlock mono (128);
    mono.MakeMono();
    m.ProcessAudio (&mono, out);
    // ProcessAudio has no chain context to ask for a deep buffer, so a mono block is left as it
    // was.
    EXPECT_EQ (mono.deep, nullptr);
}

TEST (ChordShifter, SavesAndLoadsColumns)
{
    ShifterFixture f;
    f.Make (nullptr);
    EXPECT_EQ (f.SaveText(), "morph : 0.50\nheel : [-8,-8,-8,-8,-8,-8]\nmiddle : [0,0,0,0,0,0]\ntoe : [5,5,5,5,5,5]\n");
    // A list needs all six entries. The three-entry heel is ignored as a whole and the default
    // column stays, while the toe list, with its mute mark, is taken.
    f.Make ("heel : [1,2,3]\ntoe : [-13,0,0,0,0,0]\nmorph : 0.25");
    EXPECT_EQ (f.SaveText(),
               "morph : 0.25\nheel : [-8,-8,-8,-8,-8,-8]\nmiddle : [0,0,0,0,0,0]\ntoe : [-13,0,0,0,0,0]\n");
}

TEST (StringRetuning, DefaultsChangeNothing)
{
    MidiEffectFixture f;
    auto& m = f.Make<StringRetuningModule> ("enable : 1.00");
    NoteScript s;
    s.Strike (1, 50, 40.0f, 2, 50.3f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 50);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 50.3f);
    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    m.ProcessAudio (&eight, out);
    // The shift request depends on the switch, not on the amounts: it is set here although every
    // string's shift is 0.
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);
    for (int c = 0; c < 8; ++c)
        EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[c], 0.0f);
}

TEST (StringRetuning, ShiftsPerStringAndLeavesUnknownStringsAlone)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        MidiEffectFixture f;
        // String 4 gets -2 semitones and +25 cents, which is -1.75. Its note moves by floor
        // (-1.25) = -2 to 48 and its pitch to 48.25.
        auto& m = f.Make<StringRetuningModule> ("enable : 1.00\nsemitones : [0,0,0,0,-2,0]\ncents : [0,0,0,0,25,0]");
        m.Prepare (0, (int) rate, 128);
        NoteScript s;
        s.blockMs = (float) (128000.0 / rate);
        s.Strike (1, 50, 40.0f, 4, 50.0f);
        // String -1 belongs to none of the six columns, so this note must come through unchanged.
        s.Strike (2, 60, 40.0f, -1, 60.0f);
        auto* out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 2);
        EXPECT_EQ (out->voices[0].note, 48) << "floor(-1.75 + 0.5)";
        EXPECT_NEAR (out->voices[0].pitch.Current(), 48.25f, 1e-4f);
        EXPECT_EQ (out->voices[1].note, 60);
        EXPECT_FLOAT_EQ (out->voices[1].pitch.Current(), 60.0f);
        EXPECT_TRUE (m.Sounding (4));
        EXPECT_FALSE (m.Sounding (0));
        const auto ids = IdsOf (out);

        s.Next();
        s.Glide (1, 50.5f);
        out = f.Run (s);
        EXPECT_NEAR (out->voices[0].pitch.Current(), 48.75f, 1e-4f);

        // Off: the notes keep their ids and numbers, the pitches return to the input's.
        f.SetParameter (0, 0.0f);
        s.Next();
        out = f.Run (s);
        EXPECT_EQ (IdsOf (out), ids);
        // Unlike the transpose, switching off does not restart the note: the number stays 48 from
        // the onset while the pitch goes back to the input's 50.5.
        EXPECT_EQ (out->voices[0].note, 48);
        EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 50.5f);
        DedoridAudioBlock eight (128);
        tonvexa::test::FillEightChannels (eight);
        m.ProcessAudio (&eight, out);
        EXPECT_EQ (eight.eightChannel->shiftActive, 0);

        f.SetParameter (0, 1.0f);
        // A shift already on the channel has to be kept and added to: 1 - 1.75 = -0.75. The switch
        // is read by ProcessAudio itself, so no Process call is needed after turning it on.
        eight.eightChannel->stringShift[4] = 1.0f;
        m.ProcessAudio (&eight, out);
        EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[4], -0.75f);
        DedoridAudioBlock mono (128);
        mono.MakeMono();
        m.ProcessAudio (&mono, out);
        EXPECT_EQ (mono.deep, nullptr);
    }
}

TEST (StringRetuning, SavesAndLoadsLists)
{
    MidiEffectFixture f;
    f.Make<StringRetuningModule> (nullptr);
    f.SetParameter (0, 0.0f);
    EXPECT_EQ (f.SaveText(), "enable : 0.00\nsemitones : [0,0,0,0,0,0]\ncents : [0,0,0,0,0,0]\n");
    // The semitone list has five entries and is dropped as a whole. The cents list is complete, so
    // it is taken, with -80 limited to -50.
    f.Make<StringRetuningModule> ("semitones : [1,2,3,4,5]\ncents : [30,0,0,0,0,-80]\nenable : 1.00");
    EXPECT_EQ (f.SaveText(), "enable : 1.00\nsemitones : [0,0,0,0,0,0]\ncents : [30,0,0,0,0,-50]\n");
    // Semitones are limited to 24 in the same way: 30 becomes 24, while -24 is kept.
    f.Make<StringRetuningModule> ("semitones : [30,-2,0,0,0,-24]");
    EXPECT_NE (f.SaveText().find ("semitones : [24,-2,0,0,0,-24]"), std::string::npos);
}

TEST (Chromatic, HoldsTheSemitoneAndStrikesAgainPastHalfway)
{
    MidiEffectFixture f;
    f.Make<ChromaticModule> (nullptr);
    NoteScript s;
    // The input pitch is 0.4 below the note, yet the output is held exactly on 60.
    s.Strike (1, 60, 40.0f, 0, 59.6f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 60);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 60.0f);
    const int id = out->voices[0].nid;
    // These pitches are all less than half a semitone from 60, so the voice and its id stay and
    // the glide is not passed on.
    for (const float p : { 59.8f, 60.2f, 60.4f })
    {
        s.Next();
        s.Glide (1, p);
        out = f.Run (s);
        ASSERT_EQ (out->voiceCount, 1);
        EXPECT_EQ (out->voices[0].nid, id);
        EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 60.0f);
    }
    s.Next();
    // 60.6 is past the halfway point of 60.5, so the held note ends and 61 begins as a new onset.
    s.Glide (1, 60.6f);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_NE (out->voices[0].nid, id);
    EXPECT_EQ (out->voices[0].note, 61);
    EXPECT_EQ (out->voices[0].age, 1);
}

TEST (Chromatic, OffFollowsThePitchAndAudioGetsTheCorrection)
{
    MidiEffectFixture f;
    auto& m = f.Make<ChromaticModule> (nullptr);
    NoteScript s;
    s.Strike (1, 40, 40.0f, 0, 40.3f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    m.ProcessAudioBlock (&eight, out, nullptr);
    // The audio must move from the played 40.3 to the held 40, which is -0.3 on the string that
    // sounds.
    EXPECT_NEAR (eight.eightChannel->stringShift[0], -0.3f, 1e-4f);
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);

    // A mono block with a deep request becomes a deep block with the correction flag.
    DedoridAudioBlock mono (128);
    mono.MakeMono();
    int request = 0;
    m.ProcessAudioBlock (&mono, out, reinterpret_cast<ChainContext*> (&request));
    ASSERT_NE (mono.deep, nullptr);
    EXPECT_EQ (mono.deep->chromaticActive, 1);

    f.SetParameter (0, 0.0f);
    s.Next();
    s.Glide (1, 41.9f);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    // The input has glided almost two semitones, but while the module is off this neither restarts
    // the note nor changes its number.
    EXPECT_EQ (out->voices[0].note, 40);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 41.9f);
    // A fresh block is needed because the first one already has its deep buffer with the flag set.
    DedoridAudioBlock mono2 (128);
    mono2.MakeMono();
    m.ProcessAudioBlock (&mono2, out, reinterpret_cast<ChainContext*> (&request));
    ASSERT_NE (mono2.deep, nullptr);
    // The deep buffer is still made while the module is off; only the correction flag stays clear.
    EXPECT_EQ (mono2.deep->chromaticActive, 0);
}

TEST (Chromatic, SelectorTexts)
{
    MidiEffectFixture f;
    auto& m = f.Make<ChromaticModule> (nullptr);
    EXPECT_EQ (m.bendSelector.GetItemText (0), "NO BENDS ALLOWED");
    EXPECT_EQ (m.bendSelector.GetItemText (1), "ALLOW BENDS OF 1 SEMITONE");
    EXPECT_EQ (m.bendSelector.GetItemText (4), "ALLOW BENDS OF 4 SEMITONES");
    // An index past the last choice gives a dash instead of reading outside the list.
    EXPECT_EQ (m.bendSelector.GetItemText (5), "-");
    EXPECT_EQ (m.strikeSelector.GetItemText (1), "PRESERVE STRIKE");
    EXPECT_EQ (m.strikeSelector.GetItemText (2), "-");
    EXPECT_EQ (m.bendSelector.Get(), 0);
}

TEST (Vibrato, OffsetByAgeAtBothRates)
{
    struct Case
    {
        double rate;
        int age;
        float onset;
        float expected;
    };
    const float l44 = 128.0f / 44100.0f * 1000.0f;
    const float l48 = 128.0f / 48000.0f * 1000.0f;
    // Age counts blocks. The sine starts after the onset time rounded to whole blocks: 500 ms is
    // 172 blocks at 44100 Hz and 188 at 48000 Hz. One block later, at age 173 or 189, it has moved
    // by one block's step; with an onset of 0 that is already so at age 1.
    const Case cases[] = {
        { 44100.0, 171, 0.5f, 0.0f },
        { 44100.0, 172, 0.5f, 0.0f },
        { 44100.0, 173, 0.5f, 0.5f * std::sin (6.0f * 2.0f * (float) M_PI * l44 / 1000.0f) },
        { 44100.0, 1, 0.0f, 0.5f * std::sin (6.0f * 2.0f * (float) M_PI * l44 / 1000.0f) },
        { 48000.0, 188, 0.5f, 0.0f },
        { 48000.0, 189, 0.5f, 0.5f * std::sin (6.0f * 2.0f * (float) M_PI * l48 / 1000.0f) },
        // A quarter period (1/24 s) after the start: the peak, within one block's step.
        { 44100.0, 172 + 14, 0.5f, 0.5f * std::sin (6.0f * 2.0f * (float) M_PI * 14.0f * l44 / 1000.0f) },
    };
    for (const auto& c : cases)
    {
        const float l = (float) (128.0 / c.rate * 1000.0);
        EXPECT_NEAR (VibratoModule::OffsetOf (c.onset, 0.5f, 0.5f, c.age, l), c.expected, 1e-5f) << c.rate << " " << c.age;
    }
    EXPECT_EQ ((int) std::floor (500.0f / l44 + 0.5f), 172);
    // Age 30 lies well into the sine and away from its zero crossings, so the result is 0 because
    // of the third argument, not because of the moment.
    EXPECT_FLOAT_EQ (VibratoModule::OffsetOf (0.0f, 0.5f, 0.0f, 30, l44), 0.0f);
}

TEST (Vibrato, KeepsIdsAndAddsTheOffsetFromTheBlockAfterTheOnset)
{
    MidiEffectFixture f;
    auto& m = f.Make<VibratoModule> (nullptr);
    m.Prepare (0, 44100, 128);
    // Takes the onset delay away, so the vibrato can be seen in the second block instead of after
    // half a second.
    f.SetParameter (1, 0.0f);
    NoteScript s;
    s.Strike (7, 50, 40.0f, 2, 50.0f);
    auto* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    // The input's id 7 is kept, whereas the transpose gives its output notes ids of their own.
    EXPECT_EQ (out->voices[0].nid, 7);
    EXPECT_EQ (out->voices[0].age, 1);
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 50.0f);
    s.Next();
    out = f.Run (s);
    const float l = m.BlockMs();
    // One block of about 2.9 ms into a 6 Hz sine of height 0.5 gives an offset of roughly 0.055.
    EXPECT_NEAR (out->voices[0].pitch.Current(), 50.0f + 0.5f * std::sin (12.0f * (float) M_PI * l / 1000.0f), 1e-4f);

    // The audio request only while on and only for eight-channel blocks.
    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    f.SetParameter (0, 0.0f);
    m.ProcessAudio (&eight, out);
    EXPECT_EQ (eight.eightChannel->shiftActive, 0);
    f.SetParameter (0, 1.0f);
    m.ProcessAudio (&eight, out);
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);
    // The note sounds on string 2, so that channel gets the offset and its neighbour stays at 0.
    EXPECT_NE (eight.eightChannel->stringShift[2], 0.0f);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[1], 0.0f);

    // A second onset at the same rounded pitch replaces the older output voice.
    s.Next();
    s.Strike (8, 50, 30.0f, 3, 50.2f);
    out = f.Run (s);
    // The notes are on different strings, 2 and 3, so it is the shared rounded pitch of 50 that
    // makes the new one replace the old.
    EXPECT_EQ (IdsOf (out), std::vector<int> { 8 });
}

TEST (PitchModules, ShiftsOfAChainAddUpOnTheEightChannelBlock)
{
    MidiEffectFixture a;
    // Octaves at 0.50 add nothing and semitones at 0.625 give 24 * 0.625 - 12 = 3.
    auto& transpose = a.Make<TransposeModule> ("enable : 1.00\noctaves : 0.50\nsemitones : 0.625");
    ShifterFixture b;
    auto& shifter = b.Make (nullptr);
    b.SetParameter (0, 0.0f);
    NoteScript s;
    s.Strike (1, 50, 40.0f, 4, 50.0f);
    DedoridFrame* out = a.Run (s);
    // The first module's output becomes the second one's input, as in a chain: 50 + 3 - 8 = 45.
    b.input = *out;
    out = shifter.Process (&b.input);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 45);
    EXPECT_NEAR (out->voices[0].pitch.Current(), 45.0f, 1e-4f);

    DedoridAudioBlock eight (128);
    tonvexa::test::FillEightChannels (eight);
    transpose.ProcessAudioBlock (&eight, out, nullptr);
    shifter.ProcessAudio (&eight, out);
    // The two shifts stay in separate fields, 3 for the whole block and -8 for the string.
    // Together they make the same -5 that the note has moved by.
    EXPECT_FLOAT_EQ (eight.eightChannel->transpose, 3.0f);
    EXPECT_FLOAT_EQ (eight.eightChannel->stringShift[4], -8.0f);
    EXPECT_EQ (eight.eightChannel->shiftActive, 1);
}

TEST (PitchModules, ProcessAllocatesNothingOnceRunning)
{
    // Each maker sets its module up with values that give Process real work, since a module at
    // rest could pass without running its costly paths.
    const std::function<DedoridModule& (MidiEffectFixture&)> makers[] = {
        [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<TransposeModule> ("enable : 1.00\ncents : 0.70"); },
        [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<ChordShifterModule> ("morph : 0.80"); },
        [] (MidiEffectFixture& f) -> DedoridModule& {
            return f.Make<StringRetuningModule> ("enable : 1.00\nsemitones : [1,-2,0,3,0,5]\ncents : [10,0,-40,0,0,0]");
        },
        [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<ChromaticModule> (nullptr); },
        [] (MidiEffectFixture& f) -> DedoridModule& {
            return f.Make<RetuningModule> ("notesInScale : 7\nkeyCenter : 40\npc0 : 0.50\npc1 : 0.80\npc3 : 0.40\npc4 : 0.50");
        },
        [] (MidiEffectFixture& f) -> DedoridModule& {
            std::string lines;
            // Nineteen cents lines put the retuning module into its file mode; the maker before
            // this one covers the wheel.
            for (int i = 1; i <= 19; ++i)
                lines += "cents " + std::to_string (i) + " : " + std::to_string (1200.0 * i / 19) + "\n";
            auto& m = f.Make<RetuningModule> (lines.c_str());
            EXPECT_TRUE (m.IsFileMode());
            return m;
        },
        [] (MidiEffectFixture& f) -> DedoridModule& {
            auto& m = f.Make<VibratoModule> (nullptr);
            f.SetParameter (0, 1.0f);
            f.SetParameter (1, 0.0f);
            return m;
        },
    };
    for (const auto& make : makers)
    {
        MidiEffectFixture f;
        // Without this kind the chord shifter would return its input at once and its note path
        // would not be measured.
        f.api->SetInstrumentKind (ChordShifterModule::kHexTrackerKind);
        DedoridModule& module = make (f);
        DedoridAudioBlock audio (128);
        tonvexa::test::FillEightChannels (audio);
        NoteScript s;
        // All blocks are built before the counter starts, so the growth of this vector and the
        // script's own work are not counted against the module.
        std::vector<DedoridFrame> blocks;
        int nextId = 5000;
        for (int b = 0; b < 100; ++b)
        {
            if (b > 0)
                s.Next();
            for (int i = 0; i < s.frame.voiceCount; ++i)
                s.Glide (s.frame.voices[i].nid, s.frame.voices[i].pitch.Current() + 0.3f * std::sin ((float) (b + i)));
            // Releases the first voice when eight are sounding, and otherwise in every fifth
            // block, so that onsets, endings and a full frame all occur during the run.
            if (s.frame.voiceCount >= 8 || (b % 5 == 4 && s.frame.voiceCount > 0))
                s.Release (s.frame.voices[0].nid);
            // An onset in every second block, with notes spread over 40 to 69 and the strings
            // taken in turn from 0 to 5.
            if (b % 2 == 0)
                s.Strike (nextId++, 40 + (b * 7) % 30, 30.0f, (b / 2) % 6);
            blocks.push_back (s.frame);
        }
        int outputs = 0;
        // Created after the module, the audio block and the script, so that setting them up does
        // not count.
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 100; ++b)
        {
            // Changing a value halfway brings the restart path into the measured part too.
            if (b == 50)
                f.Live()[1].StoreValue (0.9f); // the transpose restarts every note once
            DedoridFrame* out = module.Process (&blocks[(size_t) b]);
            module.ProcessAudioBlock (&audio, out, nullptr);
            outputs += out->voiceCount;
        }
        EXPECT_EQ (counter.count(), 0u);
        // Guards against an empty success: a module that put out no notes would also allocate
        // nothing.
        EXPECT_GT (outputs, 0);
    }
}
} // namespace pitch_modules_tests
