/*
 * Runs the sustain and legato MIDI modules block by block, then checks that the module factory
 * builds the right class for a list of names. A test makes a module in the fixture, scripts
 * onsets, glides, pressure changes and releases, and compares the voices in the frame returned by
 * each run. The script is advanced with Next after a run, before the events of the following block
 * are added. Parameter 0 is the on switch of both modules, while other settings are stored
 * parameters or fields of the module.
 */
#include "app/ModuleFactory.h"
#include "framework/RecordDefaultParameters.h"
#include "framework/BuiltInModuleProcessor.h"
#include "framework/ModuleHostProcessor.h"
#include "hosting/ExternalVSTProcessor.h"
#include "modules/midi/BassFilterModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/SustainModule.h"
#include "tests/CaseLabel.h"
#include "tests/HostApiFixture.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace sustain_legato_tests
{
using tonvexa::test::CaseLabel;
using tonvexa::test::IdsOf;
using tonvexa::test::MidiEffectFixture;
using tonvexa::test::NoteScript;

struct Effects : ::testing::Test
{
    MidiEffectFixture f;
};

// --- Sustain -------------------------------------------------------------------------------------

// A sustain of `kind`, switched on, release parameter `release`.
SustainModule& MakeSustain (MidiEffectFixture& f, int kind, float release = 0.5f)
{
    auto& m = f.Make<SustainModule> (nullptr);
    // The kind goes first because choosing one on the selector clears the on switch, parameter 0;
    // chosen after the switch, it would leave the module off.
    m.selector.Set (kind);
    f.Stored()[3].StoreValue (release);
    f.SetParameter (0, 1.0f);
    return m;
}

class PianoRelease : public Effects, public ::testing::WithParamInterface<double>
{
};

// A released note is multiplied by g = exp (ln (0.001) * blockMs / T) per block, so its pressure
// falls to a thousandth in T ms. At 44.1 kHz a 128-sample block is 2.902 ms and g is about
// 0.99201; a pressure of 400 needs about 747.1 such factors to reach 1, so the note is gone in the
// 748th block.
TEST_P (PianoRelease, FadesByTheReleaseFactorPerBlockUntilPressureOne)
{
    const double rate = GetParam();
    MakeSustain (f, SustainModule::Piano, 0.5f); // T = 2500 ms
    NoteScript s;
    s.blockMs = (float) (128.0 * 1000.0 / rate);
    s.frame.blockMs = s.blockMs;
    s.Strike (1, 52, 400.0f);
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 1 })) << "piano kind keeps the input's id";
    s.Next();
    s.Release (1);

    const float g = (float) std::exp (std::log (0.001) * s.blockMs / 2500.0);
    EXPECT_FLOAT_EQ (SustainModule::ReleaseFactor (s.blockMs, 2500.0f), g);
    float expected = 400.0f;
    int blocks = 0;
    for (;;)
    {
        // The factor is applied before the run because the release block already fades: the first
        // block after the release gives 400 * g, about 396.8.
        expected *= g;
        out = f.Run (s);
        ++blocks;
        s.Next();
        // The loop is left before the voice checks, since at a pressure of 1 or below the frame
        // must be empty and voices[0] holds no current note.
        if (expected <= 1.0f)
            break;
        ASSERT_EQ (out->voiceCount, 1) << "block " << blocks;
        EXPECT_NEAR (out->voices[0].pressure.Current(), expected, expected * 1e-4f) << "block " << blocks;
        EXPECT_EQ (out->voices[0].nid, 1);
        ASSERT_LT (blocks, 100000);
    }
    // This is the frame of the run that left the loop. The block count is rounded up to whole
    // blocks, which is why the length below is compared within one block: 748 * 2.902 ms is 2171
    // ms against the exact 2168 ms.
    EXPECT_EQ (out->voiceCount, 0) << "removed in the block its pressure reaches 1";
    // ln(400) / -ln(g) blocks: about 2.17 s at any rate.
    EXPECT_NEAR (blocks * s.blockMs, 2500.0 * std::log (400.0) / std::log (1000.0), s.blockMs);
}

INSTANTIATE_TEST_SUITE_P (Rates, PianoRelease, ::testing::Values (44100.0, 48000.0));

TEST_F (Effects, SustainReleaseZeroEndsANoteInItsReleaseBlock)
{
    MakeSustain (f, SustainModule::Piano, 0.0f);
    NoteScript s;
    s.Strike (1, 52, 400.0f);
    f.Run (s);
    s.Next();
    s.Release (1);
    EXPECT_EQ (f.Run (s)->voiceCount, 0);
}

TEST_F (Effects, InfiniteSustainHoldsTheMeanPitchUnderItsOwnIdUntilTheNextOnset)
{
    auto& m = MakeSustain (f, SustainModule::Infinite);
    NoteScript s;
    s.Strike (1, 40, 300.0f, 0, 40.2f);
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1);
    const int id = out->voices[0].nid;
    EXPECT_NE (id, 1) << "a note id of its own";
    EXPECT_EQ (out->voices[0].note, 40);
    // Vibrato over 25 blocks.
    for (int b = 0; b < 25; ++b)
    {
        s.Next();
        s.Glide (1, 40.0f + 0.3f * std::sin ((float) b));
        out = f.Run (s);
    }
    // A copy, because the output pointer leads to the module's own frame, which the following runs
    // rewrite.
    const DedoridFrame::Voice before = out->voices[0];
    // The held pitch is the mean of the last 20 values. As 25 glide blocks follow the onset, those
    // values hold vibrato only and the onset's 40.2 is left out.
    double sum = 0.0;
    for (int k = 0; k < 20; ++k)
        sum += before.pitch.Back (k);
    const float mean = (float) (sum / 20.0);

    s.Next();
    s.Release (1);
    for (int b = 0; b < 5; ++b)
    {
        out = f.Run (s);
        ASSERT_EQ (IdsOf (out), (std::vector<int> { id })) << "block " << b;
        EXPECT_NEAR (out->voices[0].pitch.Current(), mean, 1e-4f);
        for (float v : out->voices[0].pitch.values)
            EXPECT_NEAR (v, mean, 1e-4f) << "vibrato flattened";
        s.Next();
    }
    s.Strike (2, 45, 300.0f, 1);
    out = f.Run (s);
    ASSERT_EQ (out->voiceCount, 1) << "E ends in A's onset block";
    EXPECT_EQ (out->voices[0].note, 45);
    EXPECT_NE (out->voices[0].nid, id);
    EXPECT_EQ (&m.InfiniteFrame(), out);
}

TEST_F (Effects, FreezeKeepsTheCapturedValuesAndIgnoresNewNotes)
{
    // MakeSustain is not used here because the module must first run a block while off, so that
    // its copies already follow the two notes when the freeze begins.
    auto& m = f.Make<SustainModule> (nullptr);
    m.selector.Set (SustainModule::Freeze);
    NoteScript s;
    s.Strike (1, 48, 200.0f);
    s.Strike (2, 52, 300.0f);
    f.Run (s); // off: the held copies follow the notes
    s.Next();
    f.SetParameter (0, 1.0f);
    DedoridFrame* out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 1, 2 }));
    const float pitch = out->voices[0].pitch.Current();

    s.Next();
    // These events reach the input while the module is frozen, and the output must show none of
    // them: note 1 keeps its pitch and its pressure of 200 though pressed to 900, and note 2 stays
    // after its release.
    s.Glide (1, 49.0f);
    s.Press (1, 900.0f);
    s.Release (2);
    s.Strike (3, 60, 500.0f);
    for (int b = 0; b < 4; ++b)
    {
        out = f.Run (s);
        ASSERT_EQ (IdsOf (out), (std::vector<int> { 1, 2 })) << "new notes ignored, released ones kept";
        EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), pitch);
        EXPECT_FLOAT_EQ (out->voices[0].pressure.Current(), 200.0f);
        s.Next();
    }
    // Off again: released copies end at once, playing ones follow.
    f.SetParameter (0, 0.0f);
    // Note 1 jumps to its live pitch of 49 and note 2, released meanwhile, is dropped. Note 3 was
    // struck during the freeze and is not released, yet it is not in this block's output either:
    // switching off brings back the held copies, not the onsets that were ignored.
    out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 1 }));
    EXPECT_FLOAT_EQ (out->voices[0].pitch.Current(), 49.0f);
}

TEST_F (Effects, SustainKindSelectorSwitchesTheModuleOff)
{
    auto& m = f.Make<SustainModule> (nullptr);
    const char* labels[3] { "INFINITE SUSTAIN", "FREEZE CHORD", "PIANO-LIKE SUSTAIN" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (m.selector.GetItemText (i), labels[i]);
    EXPECT_EQ (m.selector.GetItemText (3), "");
    EXPECT_EQ (m.GetKind(), SustainModule::Infinite);
    EXPECT_EQ (f.mother->GetSlotSetting (MidiEffectFixture::kSlot, 0), 4);
    f.SetParameter (0, 1.0f);
    m.selector.Set (2);
    EXPECT_EQ (m.selector.Get(), 2);
    EXPECT_FLOAT_EQ (f.Stored()[0].StoredValue(), 0.0f);
}

// Eight notes fill the frame, so the ninth onset needs the place of one of them. The lowest
// pressure is 90, shared by ids 3 and 5; the earlier one, 3, goes, and the new note comes last in
// the frame.
TEST_F (Effects, SustainNinthOnsetReplacesTheQuietestHeldNote)
{
    MakeSustain (f, SustainModule::Piano, 1.0f);
    NoteScript s;
    const float pressures[8] { 300, 200, 90, 400, 90, 500, 600, 700 };
    for (int i = 0; i < 8; ++i)
        s.Strike (i + 1, 40 + i, pressures[i]);
    f.Run (s);
    s.Next();
    s.Strike (9, 60, 100.0f);
    DedoridFrame* out = f.Run (s);
    EXPECT_EQ (IdsOf (out), (std::vector<int> { 1, 2, 4, 5, 6, 7, 8, 9 })) << "the first of the quietest goes";
}

struct TextCase
{
    const char* label;
    std::function<void (MidiEffectFixture&)> make;
    const char* text;
};

class EffectSaveTexts : public Effects, public ::testing::WithParamInterface<TextCase>
{
};

// The release line is written for the piano kind and left out for the other two, hence it is
// missing after the unknown kind, which falls back to infinite. A legato setting that is not given
// keeps its default, 5 semitones or 13 ms, but one that cannot be read as a number becomes 0.
const TextCase effectSaveCases[] = {
    { "sustain fresh", [] (MidiEffectFixture& f) { f.Make<SustainModule> (nullptr); },
      "kind : infinite\nenabled : 0.00\n" },
    { "sustain piano", [] (MidiEffectFixture& f) { f.Make<SustainModule> ("kind : piano\nenabled : 1.00\nrelease : 0.25"); },
      "kind : piano\nenabled : 1.00\nrelease : 0.25\n" },
    { "sustain freeze", [] (MidiEffectFixture& f) { f.Make<SustainModule> ("kind : freeze"); },
      "kind : freeze\nenabled : 0.00\n" },
    { "sustain unknown kind", [] (MidiEffectFixture& f) { f.Make<SustainModule> ("kind : loud\nrelease : 0.9"); },
      "kind : infinite\nenabled : 0.00\n" },
    { "legato fresh", [] (MidiEffectFixture& f) { f.Make<LegatoModule> (nullptr); },
      "enable : 0.00\nstealing : 5\nextending : 13\n" },
    { "legato as given", [] (MidiEffectFixture& f) { f.Make<LegatoModule> ("enable : 1\nstealing : 20\nextending : 7"); },
      "enable : 1.00\nstealing : 20\nextending : 7\n" },
    { "legato unreadable", [] (MidiEffectFixture& f) { f.Make<LegatoModule> ("stealing : x\nextending : abc"); },
      "enable : 0.00\nstealing : 0\nextending : 0\n" },
};

TEST_P (EffectSaveTexts, WritesTheSettingsLines)
{
    GetParam().make (f);
    const std::string text = f.SaveText();
    EXPECT_EQ (text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P (Cases, EffectSaveTexts, ::testing::ValuesIn (effectSaveCases), CaseLabel {});

// --- Legato ----------------------------------------------------------------------------------------

// A legato switched on with the given stages.
LegatoModule& MakeLegato (MidiEffectFixture& f, int range, int ms)
{
    auto& m = f.Make<LegatoModule> (nullptr);
    // Both stages are set on the fields and not through the selectors, so that values outside the
    // selector tables, such as a range of 20 or a time of 7 ms, can be tested.
    m.stealRange = range;
    m.extendMs = ms;
    f.SetParameter (0, 1.0f);
    return m;
}

TEST_F (Effects, LegatoStealsWithinRangeAndTheStolenNoteReturnsWithItsId)
{
    auto& m = MakeLegato (f, 5, 13);
    NoteScript s;
    s.Strike (1, 60, 300.0f);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 1 }));
    s.Next();
    s.Strike (2, 63, 300.0f);
    DedoridFrame* out = f.Run (s);
    EXPECT_EQ (IdsOf (out), (std::vector<int> { 2 })) << "3 semitones away: replaced";
    EXPECT_TRUE (m.StealingActive());
    s.Next();
    f.Run (s);
    s.Next();
    // Note 1 is still down in the input, so the release of note 2 brings it back. Its return
    // counts as an onset, and an onset cuts held notes, which is why note 2 is not extended here
    // despite the 13 ms.
    s.Release (2);
    out = f.Run (s);
    ASSERT_EQ (IdsOf (out), (std::vector<int> { 1 })) << "the stolen note returns with its own id";
    EXPECT_EQ (out->voices[0].age, 1) << "as an onset, so that it sounds again";
    s.Next();
    out = f.Run (s);
    EXPECT_EQ (IdsOf (out), (std::vector<int> { 1 }));
    s.Next();
    s.Release (1);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 1 })) << "held by the extension";
}

struct StealCase
{
    const char* label;
    int range;
    std::vector<std::pair<int, float>> sounding; // note, pressure
    int newNote;
    std::vector<int> expected; // ids in the output (sounding ids 1.., the new note 100)
};

class LegatoSteal : public Effects, public ::testing::WithParamInterface<StealCase>
{
};

// A note is in range when its distance in semitones is at most the range: 66 - 60 = 6 is outside
// 5, 59 - 40 = 19 is inside 20, and range 0 still replaces the same note. Pressure decides between
// several notes in range, and on a tie the earlier one goes.
const StealCase stealCases[] = {
    { "range 0 same note", 0, { { 60, 300.0f } }, 60, { 100 } },
    { "range 0 next note", 0, { { 60, 300.0f } }, 61, { 1, 100 } },
    { "range 5 just outside", 5, { { 60, 300.0f } }, 66, { 1, 100 } },
    // Sounding notes 4 apart with range 2 do not steal each other; the new note is 2 from both.
    { "quieter of two replaced", 2, { { 60, 300.0f }, { 64, 200.0f } }, 62, { 1, 100 } },
    { "equal pressure: the earlier", 2, { { 60, 300.0f }, { 64, 300.0f } }, 62, { 2, 100 } },
    // Onsets of one block steal from each other in frame order.
    { "chord within range keeps its last note", 5, {}, 0, {} },
    { "range above 12 widens", 20, { { 40, 300.0f } }, 59, { 100 } },
};

TEST_P (LegatoSteal, ReplacesTheQuietestSoundingNoteInRange)
{
    const auto& c = GetParam();
    MakeLegato (f, c.range, 0);
    NoteScript s;
    if (c.sounding.empty())
    {
        // Three onsets in one block: 62 is 2 away from 60 and replaces it although it is quieter,
        // because pressure is compared among the notes that could be replaced and not with the new
        // one. 70 is 8 away from 62, so both stay.
        s.Strike (1, 60, 300.0f);
        s.Strike (2, 62, 200.0f);
        s.Strike (3, 70, 200.0f);
        EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2, 3 }));
        return;
    }
    int id = 1;
    for (const auto& [note, pressure] : c.sounding)
        s.Strike (id++, note, pressure);
    f.Run (s);
    s.Next();
    s.Strike (100, c.newNote, 300.0f);
    EXPECT_EQ (IdsOf (f.Run (s)), c.expected);
}

INSTANTIATE_TEST_SUITE_P (Cases, LegatoSteal, ::testing::ValuesIn (stealCases), CaseLabel {});

// The hold is counted from the release block itself, and N is the number of whole blocks that fit
// in the time: 100 / 2.902 is 34.45, so N = 34 and 33 blocks are held. An N of 0 holds no block at
// all.
TEST_F (Effects, LegatoExtensionHoldsReleasedNotesAtTheMeanPitchForNMinusOneBlocks)
{
    struct Case
    {
        int ms;
        int heldBlocks;
    };
    // 128 samples at 44.1 kHz is 2.902 ms: 13 ms gives N = 4, 7 ms N = 2, 0 ms N = 0.
    for (const Case c : { Case { 13, 3 }, Case { 7, 1 }, Case { 0, 0 }, Case { 100, 33 } })
    {
        MakeLegato (f, 0, c.ms);
        NoteScript s;
        s.Strike (1, 60, 300.0f);
        f.Run (s);
        s.Next();
        s.Glide (1, 60.4f);
        DedoridFrame* out = f.Run (s);
        const auto before = out->voices[0];
        const float mean = (before.pitch.Back (0) + before.pitch.Back (1)) / 2.0f;
        s.Next();
        s.Release (1);
        int held = 0;
        for (;; ++held)
        {
            out = f.Run (s);
            s.Next();
            if (out->voiceCount == 0)
                break;
            EXPECT_NEAR (out->voices[0].pitch.Current(), mean, 1e-4f) << c.ms;
            ASSERT_LT (held, 200);
        }
        EXPECT_EQ (held, c.heldBlocks) << c.ms << " ms";
    }
    EXPECT_EQ (LegatoModule::HoldBlocks (13, 128.0f * 1000.0f / 44100.0f), 4);
}

TEST_F (Effects, LegatoHeldNoteIsCutByAnyOnset)
{
    MakeLegato (f, 0, 100);
    NoteScript s;
    s.Strike (1, 60, 300.0f);
    f.Run (s);
    s.Next();
    s.Release (1);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 1 }));
    s.Next();
    // With a range of 0 and 20 semitones between the notes no stealing can happen, so it is the
    // onset alone that ends the held note, long before its 100 ms are up.
    s.Strike (2, 40, 300.0f);
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2 }));
}

TEST_F (Effects, LegatoOffReturnsTheInputWhileTheStagesRunOn)
{
    auto& m = MakeLegato (f, 5, 13);
    f.SetParameter (0, 0.0f);
    NoteScript s;
    s.Strike (1, 60, 300.0f);
    f.Run (s);
    s.Next();
    s.Strike (2, 62, 300.0f);
    // Switched off, the module hands back the input frame itself, yet its stages go on processing.
    // The steal of 60 by 62 is therefore already done when the switch goes on again, and note 1
    // does not reappear.
    EXPECT_EQ (f.Run (s), &f.input);
    EXPECT_TRUE (m.StealingActive());
    EXPECT_EQ (IdsOf (&m.LegatoFrame()), (std::vector<int> { 2 }));
    f.SetParameter (0, 1.0f);
    s.Next();
    EXPECT_EQ (IdsOf (f.Run (s)), (std::vector<int> { 2 })) << "continues from the stages' state";
}

TEST_F (Effects, LegatoSelectorsAndDefaults)
{
    auto& m = f.Make<LegatoModule> (nullptr);
    const char* ranges[] { "No note stealing", "Steal notes within 1 semitone", "Steal notes within 2 semitones" };
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (m.rangeSelector.GetItemText (i), ranges[i]);
    EXPECT_EQ (m.rangeSelector.GetItemText (12), "Steal notes within 12 semitones");
    EXPECT_EQ (m.rangeSelector.GetCount(), 13);
    const char* extensions[] { "No note extension", "Extend notes up to 8ms.", "Extend notes up to 13ms.",
                               "Extend notes up to 25ms.", "Extend notes up to 50ms.", "Extend notes up to 100ms." };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (m.extensionSelector.GetItemText (i), extensions[i]);
    EXPECT_EQ (m.extensionSelector.Get(), 2);
    m.extensionSelector.Set (5);
    EXPECT_EQ (m.extendMs.load(), 100);
    m.extendMs = 7;
    EXPECT_EQ (m.extensionSelector.Get(), 0) << "a value outside the table shows no extension";
    m.rangeSelector.Set (0);
    EXPECT_EQ (m.stealRange.load(), 0);

    EXPECT_EQ (f.mother->GetSlotSetting (MidiEffectFixture::kSlot, 0), 4);
    EXPECT_FLOAT_EQ (f.Remembered()[0].StoredValue(), 0.0f) << "defaults recorded";
    PanelLayout layout;
    m.GetPanelLayout (layout);
    EXPECT_FLOAT_EQ (layout.width, 1.5f);
    EXPECT_EQ (layout.KindByte(), 255);
}

TEST_F (Effects, RecordDefaultParametersCopiesTheOwnSlotsNonLinkNodes)
{
    f.Remembered()[0].StoreValue (0.9f);
    f.Make<LegatoModule> (nullptr);
    EXPECT_FLOAT_EQ (f.Remembered()[0].StoredValue(), 0.0f) << "the legato recorded its switch";

    f.Stored()[3].StoreValue (0.42f);
    // Node 4 is a link in the stored set and a scalar in the remembered one; had the link been
    // copied, the scalar type and its 0.3 would be gone.
    f.Stored()[4].Init (ModulationNode::Link);
    f.Remembered()[4].Init (ModulationNode::Scalar);
    f.Remembered()[4].StoreValue (0.3f);
    RecordDefaultParameters (*f.api, 0); // 0: the caller's own slot
    EXPECT_FLOAT_EQ (f.Remembered()[3].StoredValue(), 0.42f) << "recorded in the module's slot, not slot 0";
    EXPECT_EQ (f.Remembered()[4].type, (std::uint32_t) ModulationNode::Scalar) << "links are not recorded";
    EXPECT_FLOAT_EQ (f.Remembered()[4].StoredValue(), 0.3f);
}

// --- The factory makes every kind ---------------------------------------------------------------------

struct FactoryCase
{
    // The identifier is what the factory is asked for and the name is what the processor reports.
    // They differ for aliases: Bass Filter comes back as Auto Bassist, Note Filter as Pitch Filter
    // and Sustain as Sustainer.
    const char* identifier;
    const char* name;
    std::function<bool (DedoridModule*)> isKind;
};

template <class M>
std::function<bool (DedoridModule*)> Is()
{
    return [] (DedoridModule* m) { return dynamic_cast<M*> (m) != nullptr; };
}

TEST (MidiEffectFactory, EveryNameMakesItsModule)
{
    tonvexa::test::HostApiFixture host;
    const FactoryCase cases[] = {
        { "String Filter", "String Filter", Is<StringFilterModule>() },
        { "Mute Open Strings", "Mute Open Strings", Is<OpenStringsFilterModule>() },
        { "Auto Bassist", "Auto Bassist", Is<BassFilterModule>() },
        { "Bass Filter", "Auto Bassist", Is<BassFilterModule>() },
        { "Auto Melody", "Auto Melody", Is<BassFilterModule>() },
        { "Pitch Filter", "Pitch Filter", Is<PitchFilterModule>() },
        { "Note Filter", "Pitch Filter", Is<PitchFilterModule>() },
        { "Scale Filter", "Scale Filter", Is<ScaleFilterModule>() },
        { "Strike Filter", "Strike Filter", Is<StrikeFilterModule>() },
        { "Sustain", "Sustainer", Is<SustainModule>() },
        { "Sustainer", "Sustainer", Is<SustainModule>() },
        { "Freeze", "Freeze", Is<SustainModule>() },
        { "Legato", "Legato", Is<LegatoModule>() },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.fileOrIdentifier = c.identifier;
        LoadData data;
        juce::String error;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, 7, error));
        ASSERT_NE (processor, nullptr) << c.identifier << ": " << error.toStdString();
        EXPECT_EQ (processor->GetName(), c.name) << c.identifier;
        auto* hosted = dynamic_cast<ModuleHostProcessor*> (processor.get());
        ASSERT_NE (hosted, nullptr) << c.identifier;
        EXPECT_TRUE (c.isKind (hosted->GetModule())) << c.identifier;
        EXPECT_EQ (hosted->GetModule()->pluginKind, 3) << c.identifier;
        // Auto Bassist and Auto Melody share one class, so the type check cannot tell them apart;
        // the mode shows that the requested name was taken into account.
        if (std::string (c.identifier) == "Auto Melody")
            EXPECT_EQ (dynamic_cast<BassFilterModule*> (hosted->GetModule())->mode, BassFilterModule::Melody);
    }
}
} // namespace sustain_legato_tests
