// The final tracker's voices on hand-made spectra: starting, continuing, retriggering and
// pruning analysis voices, keeping at most two, and their confirmation into the result frame;
// and the stage as its owner sees it (blocks, frames, level, gate, panel, the lowest note).

#include "framework/DedoridAudioBlock.h"
#include "framework/VoiceHarmonics.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/FinalTracker3Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace final_tracker3_voices_tests
{
using tonvexa::test::FinalTracker3Fixture;
using tonvexa::test::MapOf;
using tonvexa::test::ScriptedSet;
using tonvexa::test::SpectrumRecord;

constexpr double kRate = 44100.0;
constexpr double kBinsPerHz = 4096.0 / kRate;

// The level the stage measures for a note on a spectrum: 200 √(Σ of harmonics 1..11).
// The voice stage's tests script the best set, not the chains behind its notes: here every
// note has the chain persistence of a note held on a chain of its own harmonics.
void GiveEveryNoteAChain (FinalTracker3Fixture& f)
{
    std::fill_n (f.stage.state.chainPersistence, FinalTracker3Module::kNotes, FinalTracker3Module::kStartChainPersistence);
}

float LevelOf (const std::vector<float>& spectrum, float note)
{
    return MeasureHarmonics ((float) MidiToHz (note), spectrum.data(), kBinsPerHz, 1.0, nullptr);
}

// A voice of the frame as if it had been sounding: started on the note, then `steps` pushes
// of the pressure.
DedoridFrame::Voice& AddSounding (DedoridFrame& frame, float note, float pressure, int steps)
{
    const int id = TakeNoteId();
    EXPECT_TRUE (frame.AddVoice (id, -1, (int) std::lround (note), pressure, 0));
    auto& v = frame.voices[frame.voiceCount - 1];
    for (int i = 0; i < steps; ++i)
        v.PushValues (note, note, pressure, 0.5f);
    return v;
}

TEST (FinalTracker3Voices, ANewNoteStartsAVoiceFromTheShortSpectrum)
{
    FinalTracker3Fixture f;
    GiveEveryNoteAChain (f);
    SpectrumRecord r;
    SpectrumRecord::AddNote (r.shortSpectrum, kRate, 57.0, 11, 0.05f);
    auto& frame = f.stage.analysisFrame;
    auto& block = f.Spectra (r);

    const int id = NoteIdCounter.load();
    const float note = 57.0f;
    // A note new in the best set waits two blocks (its pitch must hold): no id taken.
    for (int i = 0; i < 2; ++i)
        f.stage.UpdateVoices (&note, 1, block, frame, f.stage.state.current);
    ASSERT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), id);
    f.stage.UpdateVoices (&note, 1, block, frame, f.stage.state.current);
    ASSERT_EQ (frame.voiceCount, 1);
    const auto& v = frame.voices[0];
    EXPECT_EQ (v.nid, id);
    EXPECT_EQ (NoteIdCounter.load(), id + 1);
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.note, 57);
    EXPECT_EQ (v.string, -1);
    EXPECT_NEAR (v.pitch.Current(), 57.0f, 1e-3);
    EXPECT_FLOAT_EQ (v.pressure.Current(), LevelOf (r.shortSpectrum, note));
    EXPECT_NEAR (v.harmonics[0].frequency, MidiToHz (57.0), 1e-2);

    // Too faint (level 1.0 or below), or above 3000 Hz: nothing starts and no id is taken.
    SpectrumRecord faint;
    SpectrumRecord::AddNote (faint.shortSpectrum, kRate, 64.0, 11, 1.0e-6f);
    ASSERT_LE (LevelOf (faint.shortSpectrum, 64.0f), 1.0f);
    SpectrumRecord::AddNote (faint.shortSpectrum, kRate, 103.0, 3, 0.1f);
    frame.Clear();
    const float notes[] = { 64.0f, 103.0f };
    for (int block = 0; block < 2; ++block)
        f.stage.UpdateVoices (notes, 2, f.Spectra (faint), frame, f.stage.state.current);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), id + 1);
}

TEST (FinalTracker3Voices, AMatchedVoiceContinuesOrIsPrunedWithItsHypotheses)
{
    FinalTracker3Fixture f;
    auto& frame = f.stage.analysisFrame;
    auto& current = f.stage.state.current;
    const float note = 57.2f;

    // Loud and steady: the voice follows the note (its pitch, the medium spectrum's level).
    SpectrumRecord loud;
    SpectrumRecord::AddNote (loud.medium, kRate, note, 11, 0.05f);
    const float level = LevelOf (loud.medium, note);
    auto& v = AddSounding (frame, 57.0f, level, 9);
    const int id = v.nid, age = v.age;
    f.stage.UpdateVoices (&note, 1, f.Spectra (loud), frame, current);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id);
    EXPECT_EQ (frame.voices[0].age, age + 1);
    EXPECT_NEAR (frame.voices[0].pitch.Current(), note, 1e-3);
    EXPECT_FLOAT_EQ (frame.voices[0].pressure.Current(), level);

    // Below half the level of eight steps before: the voice goes, and so do the hypotheses that
    // hold the note (the empty set stays).
    struct Case
    {
        const char* name;
        float amplitude; // of the medium spectrum's harmonics
        bool continues;
    };
    const float audible = (float) f.dft.GainFromDecibels (1.0);
    for (const auto& c : { Case { "a little quieter", 0.03f, true }, Case { "much quieter", 0.005f, false },
                           Case { "no harmonic 1 dB above the floor", audible * 0.9f, false } })
    {
        frame.Clear();
        AddSounding (frame, 57.0f, level, 9);
        current = MapOf ({ { {}, 1 }, { { 57.4f }, 3 }, { { 50.0f, 56.8f }, 4 }, { { 50.0f }, 2 }, { { 58.0f }, 2 } });
        SpectrumRecord r;
        SpectrumRecord::AddNote (r.medium, kRate, note, 11, c.amplitude);
        f.stage.UpdateVoices (&note, 1, f.Spectra (r), frame, current);
        EXPECT_EQ (frame.voiceCount, c.continues ? 1 : 0) << c.name;
        EXPECT_EQ (current.Size(), c.continues ? 5 : 3) << c.name;
        if (! c.continues)
        {
            EXPECT_EQ (current[current.Size() - 1].notes[0], 58.0f) << c.name;
        }
    }
}

TEST (FinalTracker3Voices, ANoteStartsAVoiceOnlyOnceItHeldInTheBestSetForTwoBlocks)
{
    // The best set's notes block by block, and the block (from 1) in which a voice starts, 0 for
    // none: a bow's noise puts a different high note on top each block, or one note for two.
    struct Case
    {
        const char* name;
        std::vector<float> notes;
        int startsIn;
    };
    const Case cases[] = {
        { "held", { 57.0f, 57.0f, 57.0f, 57.0f }, 3 },
        { "within_a_fifth_of_a_semitone", { 57.0f, 57.15f, 57.05f }, 3 },
        { "a_note_per_block", { 66.6f, 71.7f, 76.2f, 69.9f }, 0 },
        { "one_block_only", { 66.6f }, 0 },
        { "two_blocks_only", { 66.6f, 66.6f, 71.7f }, 0 },
    };
    for (const auto& c : cases)
    {
        FinalTracker3Fixture f;
        GiveEveryNoteAChain (f);
        auto& frame = f.stage.analysisFrame;
        int startedIn = 0;
        for (size_t i = 0; i < c.notes.size(); ++i)
        {
            SpectrumRecord r;
            SpectrumRecord::AddNote (r.shortSpectrum, kRate, c.notes[i], 11, 0.05f);
            SpectrumRecord::AddNote (r.medium, kRate, c.notes[i], 11, 0.05f);
            f.stage.UpdateVoices (&c.notes[i], 1, f.Spectra (r), frame, f.stage.state.current);
            if (startedIn == 0 && frame.voiceCount > 0)
                startedIn = (int) i + 1;
        }
        EXPECT_EQ (startedIn, c.startsIn) << c.name;
    }
}

TEST (FinalTracker3Voices, ANoteStartsAVoiceOnlyOnAChainOfItsOwnHarmonics)
{
    // A note held in the best set block after block, with the number of peaks of its winning
    // chain in each block (its chain persistence grows as the spectral stage adds them: peaks
    // plus half the value before), and the block (from 1) in which a voice starts, 0 for none.
    // A bow's noise, or the tail of a note that has died away, holds a note on a chain of a
    // peak or two; a bowed string's note has a chain of its harmonics.
    struct Case
    {
        const char* name;
        std::vector<int> peaks;
        int startsIn;
    };
    const Case cases[] = {
        { "one_peak", { 1, 1, 1, 1, 1, 1 }, 0 },
        { "two_peaks", { 2, 2, 2, 2, 2, 2 }, 0 },
        { "three_peaks", { 3, 3, 3, 3 }, 3 },
        { "harmonics_of_a_bowed_string", { 11, 11, 11, 11 }, 3 },
        { "noise_then_the_note", { 1, 1, 1, 9, 9 }, 4 },
    };
    const float note = 71.7f;
    for (const auto& c : cases)
    {
        FinalTracker3Fixture f;
        auto& frame = f.stage.analysisFrame;
        float& persistence = f.stage.state.chainPersistence[72];
        int startedIn = 0;
        for (size_t i = 0; i < c.peaks.size(); ++i)
        {
            persistence = (float) c.peaks[i] + 0.5f * persistence;
            SpectrumRecord r;
            SpectrumRecord::AddNote (r.shortSpectrum, kRate, note, 11, 0.05f);
            SpectrumRecord::AddNote (r.medium, kRate, note, 11, 0.05f);
            f.stage.UpdateVoices (&note, 1, f.Spectra (r), frame, f.stage.state.current);
            if (startedIn == 0 && frame.voiceCount > 0)
                startedIn = (int) i + 1;
        }
        EXPECT_EQ (startedIn, c.startsIn) << c.name;
    }
}

// Three blocks whose best set holds the lower note A2 (0.05) and an upper note (0.03), listed
// with the one already sounding first; that note's voice sounds from before. The medium
// spectrum leaves A2's fundamental out unless it stands.
void ThreeBlocksOfA2And (DedoridFrame& frame, FinalTracker3Fixture& f, float upper, bool upperFirst, bool fundamentalStands)
{
    const float lower = 45.0f;
    const float notes[] = { upperFirst ? upper : lower, upperFirst ? lower : upper };
    for (int block = 0; block < 3; ++block)
    {
        SpectrumRecord r;
        const std::initializer_list<int> none {}, first { 1 };
        SpectrumRecord::AddNote (r.medium, kRate, lower, 11, 0.05f, false, fundamentalStands ? none : first);
        SpectrumRecord::AddNote (r.shortSpectrum, kRate, lower, 11, 0.05f);
        SpectrumRecord::AddNote (r.medium, kRate, upper, 11, 0.03f);
        SpectrumRecord::AddNote (r.shortSpectrum, kRate, upper, 11, 0.03f);
        if (block == 0)
            AddSounding (frame, notes[0], LevelOf (r.medium, notes[0]), 9);
        f.stage.UpdateVoices (notes, 2, f.Spectra (r), frame, f.stage.state.current);
    }
}

TEST (FinalTracker3Voices, ANoteOnASoundingNotesHarmonicStartsNoVoice)
{
    // A2 sounds with its voice; the best set then holds it with a second note for three blocks.
    // On A2's 2nd, 3rd or 4th harmonic that note is A2's partial while A2's fundamental stands
    // on the medium spectrum; a fifth above, or over a fundamental that is gone, it is a note.
    struct Case
    {
        const char* name;
        int interval;
        bool fundamentalStands;
        int voices;
    };
    const Case cases[] = {
        { "octave", 12, true, 1 },
        { "twelfth", 19, true, 1 },
        { "two_octaves", 24, true, 1 },
        { "fifth", 7, true, 2 },
        { "octave_without_its_fundamental", 12, false, 2 },
    };
    for (const auto& c : cases)
    {
        FinalTracker3Fixture f;
        GiveEveryNoteAChain (f);
        auto& frame = f.stage.analysisFrame;
        ThreeBlocksOfA2And (frame, f, 45.0f + (float) c.interval, false, c.fundamentalStands);
        EXPECT_EQ (frame.voiceCount, c.voices) << c.name;
    }
}

TEST (FinalTracker3Voices, AVoiceOnTheOctaveOfANoteThatStartsLaterEndsWithIt)
{
    // A3 sounds first (a bowed A2 whose fundamental is still weak); then the best set holds A2
    // and A3 for three blocks and A2 starts its own voice. With A2's fundamental standing the
    // A3 voice is its partial and ends; without it, both stay.
    for (const bool stands : { true, false })
    {
        FinalTracker3Fixture f;
        GiveEveryNoteAChain (f);
        auto& frame = f.stage.analysisFrame;
        ThreeBlocksOfA2And (frame, f, 57.0f, true, stands);
        if (stands)
        {
            ASSERT_EQ (frame.voiceCount, 1);
            EXPECT_EQ (frame.voices[0].note, 45);
        }
        else
            EXPECT_EQ (frame.voiceCount, 2);
    }
}

TEST (FinalTracker3Voices, ANoteThatFadedIsNotBornAgainUntilItRises)
{
    // A voice sounding at the level of a 0.05 spectrum ends as its note fades to 0.005 while the
    // best set still holds the note; the short spectrum alone would start it again.
    auto spectra = [] (float amplitude) {
        SpectrumRecord r;
        SpectrumRecord::AddNote (r.shortSpectrum, kRate, 57.0, 11, amplitude);
        SpectrumRecord::AddNote (r.medium, kRate, 57.0, 11, amplitude);
        return r;
    };
    const SpectrumRecord loud = spectra (0.05f), faded = spectra (0.005f), fainter = spectra (0.002f);
    const SpectrumRecord risen = spectra (0.005f * 3.2f);    // 10.1 dB above the fade
    const SpectrumRecord louder = spectra (0.005f * 2.5f);   // 8 dB above it
    ASSERT_GT (LevelOf (faded.shortSpectrum, 57.0f), 1.0f) << "loud enough to start a voice";

    struct Case
    {
        const char* name;
        std::vector<const SpectrumRecord*> after; // blocks after the fade, the note held
        bool bornAgain;
    };
    const Case cases[] = {
        { "still_fading", { &faded, &fainter, &faded, &faded }, false },
        { "bowed_again_10_dB_up", { &fainter, &risen }, true },
        { "a_little_louder", { &faded, &louder }, false },
    };
    const float note = 57.0f;
    for (const auto& c : cases)
    {
        FinalTracker3Fixture f;
        GiveEveryNoteAChain (f);
        auto& frame = f.stage.analysisFrame;
        AddSounding (frame, note, LevelOf (loud.medium, note), 9);
        f.stage.UpdateVoices (&note, 1, f.Spectra (loud), frame, f.stage.state.current);
        f.stage.UpdateVoices (&note, 1, f.Spectra (faded), frame, f.stage.state.current);
        ASSERT_EQ (frame.voiceCount, 0) << c.name << ": the fade ends the voice";
        bool born = false;
        for (const auto* r : c.after)
        {
            f.stage.UpdateVoices (&note, 1, f.Spectra (*r), frame, f.stage.state.current);
            born = born || frame.voiceCount > 0;
        }
        EXPECT_EQ (born, c.bornAgain) << c.name;
    }

    // Once the best set has let the note go, its next appearance is a new note.
    FinalTracker3Fixture f;
    GiveEveryNoteAChain (f);
    auto& frame = f.stage.analysisFrame;
    AddSounding (frame, note, LevelOf (loud.medium, note), 9);
    f.stage.UpdateVoices (&note, 1, f.Spectra (faded), frame, f.stage.state.current);
    ASSERT_EQ (frame.voiceCount, 0);
    f.stage.UpdateVoices (nullptr, 0, f.Spectra (faded), frame, f.stage.state.current);
    for (int block = 0; block < 3; ++block)
        f.stage.UpdateVoices (&note, 1, f.Spectra (faded), frame, f.stage.state.current);
    EXPECT_EQ (frame.voiceCount, 1) << "bowed anew after a rest";
}

TEST (FinalTracker3Voices, ASemitoneMoveRetriggersTheVoiceAsANewNote)
{
    FinalTracker3Fixture f;
    auto& analysis = f.stage.analysisFrame;
    auto& result = f.stage.resultFrame;
    SpectrumRecord r;
    const float moved = 57.6f; // 3.5 % above 57: still the same voice, but rounds to 58
    SpectrumRecord::AddNote (r.medium, kRate, moved, 11, 0.05f);
    auto& v = AddSounding (analysis, 57.0f, LevelOf (r.medium, moved), 9);
    const int id = v.nid;
    f.stage.ConfirmVoices (analysis, result, r.medium.data());
    ASSERT_EQ (result.voiceCount, 1);
    ASSERT_EQ (result.voices[0].nid, id);

    f.stage.UpdateVoices (&moved, 1, f.Spectra (r), analysis, f.stage.state.current);
    ASSERT_EQ (analysis.voiceCount, 1);
    EXPECT_EQ (analysis.voices[0].nid, id + 10000);
    EXPECT_EQ (analysis.voices[0].age, 1);
    EXPECT_EQ (analysis.voices[0].note, 58);
    EXPECT_NEAR (analysis.voices[0].pitch.Current(), moved, 1e-3);

    // The result drops the old note and takes the new one at once (it is alone).
    f.stage.ConfirmVoices (analysis, result, r.medium.data());
    ASSERT_EQ (result.voiceCount, 1);
    EXPECT_EQ (result.voices[0].nid, id + 10000);
}

TEST (FinalTracker3Voices, AtMostTwoVoicesTheLoudestStay)
{
    FinalTracker3Fixture f;
    GiveEveryNoteAChain (f);
    SpectrumRecord r;
    r.AddEverywhere (50.0, 11, 0.02f);
    r.AddEverywhere (57.0, 11, 0.08f);
    r.AddEverywhere (64.0, 11, 0.04f);
    auto& frame = f.stage.analysisFrame;
    const float notes[] = { 50.0f, 57.0f, 64.0f };
    for (int block = 0; block < 3; ++block) // the third block starts the held notes
        f.stage.UpdateVoices (notes, 3, f.Spectra (r), frame, f.stage.state.current);
    ASSERT_EQ (frame.voiceCount, 2);
    EXPECT_EQ (frame.voices[0].note, 57);
    EXPECT_EQ (frame.voices[1].note, 64);

    // Voices no note touches go.
    const float one = 64.0f;
    f.stage.UpdateVoices (&one, 1, f.Spectra (r), frame, f.stage.state.current);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].note, 64);
}

// The confirmation of analysis voices into the result frame: G3 and D4 sounding.
struct ConfirmCase
{
    std::string name;
    std::vector<int> resultBefore;                 // analysis voices (by index) already confirmed
    std::vector<std::tuple<float, float, int>> voices; // note, pressure, age
    std::vector<int> resultAfter;                  // analysis voices in the result, in its order
    bool staleVoice = false;                       // the result also holds a voice no analysis voice has
};

void PrintTo (const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class FinalTracker3Confirm : public ::testing::TestWithParam<ConfirmCase>
{
};

TEST_P (FinalTracker3Confirm, AdmitsANewVoiceWhenItStandsOut)
{
    const auto& c = GetParam();
    FinalTracker3Fixture f;
    SpectrumRecord r;
    SpectrumRecord::AddNote (r.medium, kRate, 55.0, 11, 0.05f, true);
    SpectrumRecord::AddNote (r.medium, kRate, 62.0, 11, 0.05f, true);
    DedoridFrame analysis, result;
    analysis.Clear();
    result.Clear();
    analysis.blockMs = 5.8f;
    analysis.reserved = 512;
    std::vector<int> ids;
    for (const auto& [note, pressure, age] : c.voices)
    {
        auto& v = AddSounding (analysis, note, pressure, age);
        ids.push_back (v.nid);
    }
    for (int i : c.resultBefore)
    {
        const auto& a = analysis.voices[i];
        result.AddVoice (a.nid, a.string, a.note, 1.0f, 0);
    }
    if (c.staleVoice)
        result.AddVoice (TakeNoteId(), -1, 50, 1.0f, 0);
    f.stage.ConfirmVoices (analysis, result, r.medium.data());
    ASSERT_EQ (result.voiceCount, (int) c.resultAfter.size());
    for (size_t k = 0; k < c.resultAfter.size(); ++k)
    {
        const auto& w = result.voices[k];
        const auto& a = analysis.voices[c.resultAfter[k]];
        EXPECT_EQ (w.nid, ids[(size_t) c.resultAfter[k]]);
        EXPECT_EQ (w.pitch.Current(), a.pitch.Current());
        EXPECT_EQ (w.pressure.Current(), std::max (a.pressure.Current(), 1.0f));
    }
    EXPECT_EQ (result.blockMs, 5.8f);
    EXPECT_EQ (result.reserved, 512u);
}

const ConfirmCase confirmCases[] = {
    { "a_lone_voice_at_once", {}, { { 55.0f, 50.0f, 1 } }, { 0 } },
    { "two_new_voices_wait_a_block", {}, { { 55.0f, 100.0f, 1 }, { 62.0f, 50.0f, 1 } }, {} },
    // From their second block: of two, only the louder may enter an empty result.
    { "the_louder_first", {}, { { 55.0f, 50.0f, 2 }, { 62.0f, 100.0f, 2 } }, { 1 } },
    { "then_the_other", { 1 }, { { 55.0f, 50.0f, 3 }, { 62.0f, 100.0f, 3 } }, { 1, 0 } },
    { "one_per_block", {}, { { 55.0f, 80.0f, 2 }, { 62.0f, 80.0f, 2 } }, { 0 } },
    // An octave above shares all its harmonics: its own are nothing against the note's.
    { "an_octave_never_enters", { 0 }, { { 55.0f, 100.0f, 5 }, { 67.0f, 100.0f, 5 } }, { 0 } },
    { "a_voice_whose_analysis_voice_is_gone_ends", { 0 }, { { 55.0f, 0.2f, 5 } }, { 0 }, true },
};
INSTANTIATE_TEST_SUITE_P (Cases, FinalTracker3Confirm, ::testing::ValuesIn (confirmCases),
                          [] (const ::testing::TestParamInfo<ConfirmCase>& info) { return info.param.name; });

// --- The stage as its owner sees it ---------------------------------------------------------------

TEST (FinalTracker3Module, BlocksFramesAndLevel)
{
    FinalTracker3Fixture f;
    EXPECT_EQ (f.stage.GetLevel(), 0.0f) << "before any block";
    DedoridFrame incoming;
    EXPECT_EQ (f.stage.Process (&incoming), &incoming);

    SpectrumRecord silent;
    DedoridFrame* out = f.Run (silent);
    EXPECT_EQ (out, &f.stage.resultFrame);
    EXPECT_EQ (f.stage.GetLevel(), 0.0f) << "a block without chains";
    EXPECT_EQ (f.stage.resultFrame.reserved, 512u);
    EXPECT_EQ (f.stage.analysisFrame.reserved, 512u);
    EXPECT_FLOAT_EQ (f.stage.analysisFrame.blockMs, (float) (256.0 / 44100.0 * 1000.0));
    EXPECT_EQ (f.stage.resultFrame.blockMs, f.stage.analysisFrame.blockMs);

    // The arguments are not read: two calls on one record are two blocks of the same spectra.
    SpectrumRecord r;
    r.AddEverywhere (57.0, 8, 0.1f);
    *f.dft.spectra = r.Record();
    DedoridAudioBlock anyBlock (256);
    f.stage.ProcessAudio (&anyBlock, &incoming);
    float top = 0.0f;
    for (float s : f.stage.state.noteScore)
        top = std::max (top, s);
    EXPECT_GT (top, 0.0f);
    EXPECT_EQ (f.stage.GetLevel(), 0.5f * top);
    const float persistence = f.stage.state.chainPersistence[57];
    EXPECT_EQ (persistence, (float) f.stage.state.noteChain[57].count);
    EXPECT_EQ (f.stage.resultFrame.voiceCount, 0) << "after a silent block a note waits two blocks to hold";
    f.stage.ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (f.stage.state.chainPersistence[57], f.stage.state.noteChain[57].count + 0.5f * persistence);
    EXPECT_EQ (f.stage.resultFrame.voiceCount, 0) << "after a silent block a note waits two blocks to hold";
    f.stage.ProcessAudio (nullptr, nullptr);
    ASSERT_EQ (f.stage.resultFrame.voiceCount, 1) << "then enters";
    EXPECT_EQ (f.stage.resultFrame.voices[0].note, 57);
    f.stage.ProcessAudio (nullptr, nullptr);
    ASSERT_EQ (f.stage.resultFrame.voiceCount, 1);
    EXPECT_EQ (f.stage.resultFrame.voices[0].age, 2);

    // At 48 kHz a block is 5.333 ms.
    FinalTracker3Fixture f48 (48000.0);
    f48.Run (silent);
    EXPECT_FLOAT_EQ (f48.stage.resultFrame.blockMs, (float) (256.0 / 48000.0 * 1000.0));
}

TEST (FinalTracker3Module, NothingIsAnalysedWithoutARateOrSpectra)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    DFTModule dft { api };
    std::atomic<std::int32_t> low { 36 }, high { 91 };
    FinalTracker3Module stage (api, dft, &low, &high);
    EXPECT_EQ (stage.ProcessAudio (nullptr, nullptr), &stage.resultFrame) << "no spectra yet";
    SpectrumRecord r;
    r.AddEverywhere (57.0, 8, 0.1f);
    *dft.spectra = r.Record();
    stage.ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (stage.state.chainPersistence[57], 0.0f) << "no rate yet";
    stage.Prepare (0, 44100, 256);
    stage.ProcessAudio (nullptr, nullptr);
    EXPECT_GT (stage.state.chainPersistence[57], 0.0f);
}

TEST (FinalTracker3Module, TheOwnersLowestNoteActsFromTheNextBlock)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    r.AddEverywhere (45.0, 8, 0.1f);
    f.Run (r);
    EXPECT_GT (f.stage.state.noteScore[45], 0.0f);
    f.lowest = 50; // as the owner's selector does, without a call into the stage
    f.Run (r);
    EXPECT_EQ (f.stage.state.noteScore[45], 0.0f);
}

TEST (FinalTracker3Module, GatePanelAndMaker)
{
    FinalTracker3Fixture f;
    EXPECT_EQ (f.stage.Gate(), 0.0f);
    f.stage.SetGate (0.35f);
    EXPECT_EQ (f.stage.Gate(), 0.35f);

    ASSERT_NE (f.stage.panelTexture, nullptr);
    f.stage.SetupPanel ("Cordaro 3");
    const auto commands = tonvexa::test::FormatList (f.stage.panelTexture->GetLayer (0));
    ASSERT_EQ (commands.size(), 2u);
    EXPECT_EQ (commands[0], "SetColour([204,204,204,255])");
    EXPECT_EQ (commands[1], "FillRect(0,0,1,1,0)");
    EXPECT_EQ (f.stage.caption, "Cordaro 3");

    auto made = FinalTracker3Module::Maker() (f.api, f.dft, &f.lowest, &f.highest);
    auto* stage = dynamic_cast<FinalTracker3Module*> (made.get());
    ASSERT_NE (stage, nullptr);
    EXPECT_EQ (stage->dft, &f.dft);
    EXPECT_EQ (stage->lowestNote, &f.lowest);
    EXPECT_EQ (stage->highestNote, &f.highest);
    EXPECT_EQ (stage->storedParameters, nullptr) << "no slot of its own";
}
} // namespace final_tracker3_voices_tests
