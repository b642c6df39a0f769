// The bass tracker's module: construction and settings ("Quellor 3"), the tracking block's rules
// on scripted spectra and candidates (slot matching, evidence, the voice stage, duplicates), the
// blocks it refuses, and a steady run that allocates nothing.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/MusicHelpers.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "recognition/Level1TrackingModule.h"
#include "recognition/Quellor3Module.h"
#include "tests/HostApiFixture.h"
#include "tests/Level1Spectra.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace level1_tracking_tests
{
using tonvexa::test::AddHarmonicPeaks;
using tonvexa::test::HostApiFixture;
using Pitch = Level1TrackingModule::Pitch;

// A tracker with a fixed lowest note.
struct FixedLowNote : Level1TrackingModule
{
    FixedLowNote (ModuleAPI& api, int note) : Level1TrackingModule (api, nullptr, 256), low (note) {}
    ~FixedLowNote() override { Stop(); }
    int GetLowestNote() override { return low; }
    int low;
};

std::unique_ptr<PatchNode> Settings (const std::string& text)
{
    auto root = std::make_unique<PatchNode>();
    PatchParser p (text.data(), (int32_t) text.size());
    p.ParseBlock (*root);
    return root;
}

struct Fixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 5 };

    std::unique_ptr<FixedLowNote> MakeFixed (int low = 28, double rate = 44100.0)
    {
        auto m = std::make_unique<FixedLowNote> (slotApi, low);
        m->StartTracking ((int) rate);
        return m;
    }

    std::unique_ptr<Quellor3Module> MakeBass (const std::string* settings = nullptr)
    {
        LoadData data;
        std::unique_ptr<PatchNode> node;
        if (settings != nullptr)
        {
            node = Settings (*settings);
            data.settings = node.get();
        }
        return std::make_unique<Quellor3Module> (slotApi, engine.get(), data);
    }

    static std::string Saved (Quellor3Module& module)
    {
        ByteBuffer out;
        EXPECT_TRUE (module.Save (out));
        int level = 0;
        return out.FormatIndented (level);
    }
};

// A steady tone of f0 in both spectra, with a grown salience at its band.
void SoundSteady (Level1TrackingModule& m, float f0, float magnitude = 400.0f)
{
    AddHarmonicPeaks (m.core.fastMagnitude, f0, magnitude, 11);
    AddHarmonicPeaks (m.core.slowMagnitude, f0, magnitude, 11);
    m.salienceNow[Level1AnalysisCore::RoundedBand (f0)] = 1.0f;
}

int Voices (const Level1TrackingModule& m) { return m.outputFrame.voiceCount; }

// As if the previous block had reported these pitches (Hz; 0 none): a pitch that starts a voice
// must have held since then.
void ReportedBefore (Level1TrackingModule& m, float a, float b = 0.0f)
{
    m.reportedBefore[0] = a > 0.0f ? HzToMidi (a) : 0.0f;
    m.reportedBefore[1] = b > 0.0f ? HzToMidi (b) : 0.0f;
}

// --- The module ------------------------------------------------------------------------------

TEST (Quellor3Module, ANewModuleTracksFromE1DuophonicAndSavesItsPolyphony)
{
    Fixture f;
    f.api->SetInputGain (4.0f);
    f.api->SetInputGate (0.3f);
    auto m = f.MakeBass();
    EXPECT_EQ (f.api->GetInstrumentKind(), 20);
    EXPECT_EQ (m->GetLowestNote(), 28);
    EXPECT_EQ (m->GetTrackerBlockSize(), 128);
    EXPECT_EQ (m->polyphony.voiceCount.load(), 2);
    EXPECT_EQ (m->polyphony.GetItemText (m->polyphony.Get()), "DUOPHONIC");
    EXPECT_EQ (Fixture::Saved (*m), "polyphony : 2\n");
    EXPECT_FLOAT_EQ (m->GetParameterValue (1, false), 1.0f);
    EXPECT_FLOAT_EQ (m->GetParameterValue (2, false), 0.7f) << "(4 + 10) / 20";
    EXPECT_FLOAT_EQ (m->GetParameterValue (6, false), 0.3f);
    m->polyphony.Set (0);
    EXPECT_EQ (Fixture::Saved (*m), "polyphony : 1\n");
    EXPECT_FALSE (m->Load (LoadData {}));
    EXPECT_EQ (m->frameFlags, 256u);
}

TEST (Quellor3Module, InputGainOutsideTheKnobRangeClamps)
{
    for (const auto [gain, value] : { std::pair { 25.0f, 1.0f }, std::pair { -30.0f, 0.0f }, std::pair { 0.0f, 0.5f } })
    {
        Fixture f;
        f.api->SetInputGain (gain);
        EXPECT_FLOAT_EQ (f.MakeBass()->GetParameterValue (2, false), value) << gain;
    }
}

TEST (Quellor3Module, LoadsThePolyphonyAndNeverTheLowestNote)
{
    struct Case
    {
        std::string settings;
        int polyphony;
        const char* shown;
    };
    const Case cases[] = {
        { "{ polyphony : 1\n}", 1, "MONOPHONIC" },
        { "{ polyphony : 2\n}", 2, "DUOPHONIC" },
        { "{ }", 0, "-" },                       // missing: shown "-", tracked duophonic
        { "{ polyphony : many\n}", 0, "-" },     // not a number reads as missing
        { "{ lowest note : 40\n}", 0, "-" },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeBass (&c.settings);
        EXPECT_EQ (m->polyphony.voiceCount.load(), c.polyphony) << c.settings;
        EXPECT_EQ (m->polyphony.GetItemText (m->polyphony.Get()), c.shown) << c.settings;
        EXPECT_EQ (m->GetLowestNote(), 28) << c.settings;
    }
}

TEST (Quellor3Module, SelectorTables)
{
    Quellor3Module::LowestNoteSelector low;
    EXPECT_EQ (low.GetCount(), 2);
    EXPECT_EQ (low.GetItemText (0), "E1 BASS");
    EXPECT_EQ (low.GetItemText (1), "E2 GUITAR");
    EXPECT_EQ (low.GetItemText (2), "-");
    EXPECT_EQ (low.GetItemText (-1), "-");
    EXPECT_EQ (low.Get(), 0);
    low.Set (1);
    EXPECT_EQ (low.lowestNote.load(), 40);
    EXPECT_EQ (low.Get(), 1);
    low.Set (5);
    EXPECT_EQ (low.lowestNote.load(), 28);

    Level1TrackingModule::PolyphonySelector poly;
    EXPECT_EQ (poly.GetCount(), 2);
    EXPECT_EQ (poly.GetItemText (0), "MONOPHONIC");
    EXPECT_EQ (poly.GetItemText (1), "DUOPHONIC");
    EXPECT_EQ (poly.GetItemText (2), "-");
    poly.Set (0);
    EXPECT_EQ (poly.voiceCount.load(), 1);
    EXPECT_EQ (poly.Get(), 0);
}

// --- Blocks it refuses -----------------------------------------------------------------------

TEST (Level1Tracking, BlocksWithoutARateOrOfAnotherShapeGiveNoFrame)
{
    Fixture f;
    FixedLowNote idle (f.slotApi, 28);
    DedoridAudioBlock mono (128);
    mono.MakeMono();
    EXPECT_EQ (idle.TrackBlock128 (&mono), nullptr) << "no rate yet";

    auto m = f.MakeFixed();
    EXPECT_NE (m->TrackBlock128 (&mono), nullptr);
    DedoridAudioBlock stereo (128);
    stereo.MakeStereo();
    EXPECT_NE (m->TrackBlock128 (&stereo), nullptr);
    DedoridAudioBlock eight (128);
    eight.MakeEightChannel();
    EXPECT_EQ (m->TrackBlock128 (&eight), nullptr);
    DedoridAudioBlock big (256);
    big.MakeMono();
    EXPECT_EQ (m->TrackBlock128 (&big), nullptr);
}

// --- Tracking steps on scripted spectra ------------------------------------------------------

TEST (Level1Tracking, ACandidateOnTheSameNoteContinuesItsSlot)
{
    Fixture f;
    auto m = f.MakeFixed();
    const float a1 = 55.0f;
    SoundSteady (*m, a1);
    m->pitchSlots[3] = { a1, 1.0f };
    m->pitchSlots[7] = { 300.0f, 1.0f }; // another note, unmatched: ends
    const Pitch off { a1 * 1.016f, 2.0f };    // 1.6 % away, still on A1
    ASSERT_EQ (NearestMidiNote (off.frequency), NearestMidiNote (a1));
    ReportedBefore (*m, off.frequency);
    m->DecideNotes (&off, 1, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (m->pitchSlots[3].frequency, off.frequency);
    EXPECT_FLOAT_EQ (m->pitchSlots[3].height, 2.0f);
    EXPECT_EQ (m->pitchSlots[7].frequency, 0.0f);
    EXPECT_EQ (m->pendingPitch.frequency, 0.0f) << "a continued slot is no new note";
    // The reported pitch follows the slot and starts a voice.
    EXPECT_FLOAT_EQ (m->voiceA.frequency, off.frequency);
    ASSERT_EQ (Voices (*m), 1);
    EXPECT_EQ (m->outputFrame.voices[0].age, 1);
    EXPECT_EQ (m->outputFrame.reserved, 256u);
}

// One block in which the candidate at f continues its slot and is the one reported pitch.
void ReportOnly (Level1TrackingModule& m, float f)
{
    std::fill (m.core.fastMagnitude, m.core.fastMagnitude + 384, 0.0f);
    std::fill (m.core.slowMagnitude, m.core.slowMagnitude + 384, 0.0f);
    SoundSteady (m, f);
    m.pitchSlots[0] = { f, 1.0f };
    const Pitch candidate { f, 1.0f };
    m.DecideNotes (&candidate, 1, 0.0f, 1.0f);
}

float Cents (float hz, float cents) { return hz * std::pow (2.0f, cents / 1200.0f); }

TEST (Level1Tracking, AVoiceStartsOnlyOnAPitchThatHeldSinceTheBlockBefore)
{
    // The reported pitch block by block (cents from A1) and the block (from 1) whose pitch starts
    // the voice, 0 for none: a pluck's first blocks wander, read sharp, or last one block.
    struct Case
    {
        const char* name;
        std::vector<float> cents;
        int startsIn;
    };
    const Case cases[] = {
        { "held", { 0.0f, 0.0f, 0.0f }, 2 },
        { "settling_from_sharp", { 45.0f, 10.0f, 3.0f }, 3 },
        { "wandering_by_a_semitone", { 0.0f, 100.0f, 0.0f, 100.0f }, 0 },
        { "one_block_only", { 0.0f }, 0 },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed();
        int startedIn = 0;
        for (size_t i = 0; i < c.cents.size(); ++i)
        {
            ReportOnly (*m, Cents (55.0f, c.cents[i]));
            if (startedIn == 0 && Voices (*m) > 0)
                startedIn = (int) i + 1;
        }
        EXPECT_EQ (startedIn, c.startsIn) << c.name;
    }
}

TEST (Level1Tracking, APitchOnTheVoicesOwnNoteContinuesIt)
{
    // A voice on A1 (55 Hz, held for two blocks), then the reported pitch jumps in one block.
    struct Case
    {
        const char* name;
        float cents;
        bool sameVoice;
    };
    const Case cases[] = {
        { "within_2_percent", 30.0f, true },
        { "snaps_back_39_cents", 39.0f, true },
        { "down_45_cents", -45.0f, true },
        { "onto_the_next_note", 70.0f, false },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed();
        ReportOnly (*m, 55.0f);
        ReportOnly (*m, 55.0f);
        ASSERT_EQ (Voices (*m), 1) << c.name;
        const int id = m->outputFrame.voices[0].nid;
        ReportOnly (*m, Cents (55.0f, c.cents));
        const bool same = Voices (*m) == 1 && m->outputFrame.voices[0].nid == id;
        EXPECT_EQ (same, c.sameVoice) << c.name;
    }
}

// One block in which the candidate at f, sounding at that magnitude, is the one reported pitch;
// a magnitude of 0 is a block in which it is not reported while `ringing` of it still sounds.
void ReportAt (Level1TrackingModule& m, float f, float magnitude, float ringing = 0.0f)
{
    std::fill (m.core.fastMagnitude, m.core.fastMagnitude + 384, 0.0f);
    std::fill (m.core.slowMagnitude, m.core.slowMagnitude + 384, 0.0f);
    if (magnitude <= 0.0f)
    {
        if (ringing > 0.0f)
            AddHarmonicPeaks (m.core.fastMagnitude, f, ringing, 11);
        m.DecideNotes (nullptr, 0, 0.0f, 1.0f);
        return;
    }
    SoundSteady (m, f, magnitude);
    m.pitchSlots[0] = { f, 1.0f };
    const Pitch candidate { f, 1.0f };
    m.DecideNotes (&candidate, 1, 0.0f, 1.0f);
}

TEST (Level1Tracking, ANoteThatEndedIsNotBornAgainUntilItRises)
{
    // A voice on A1 (magnitude 400) ends in a block without its pitch while the banks still
    // ring with it (300); then the reported pitch, block by block (magnitude; 0 a block without
    // it, ringing at `ringing`), and whether a voice sounds after the last. A re-pluck rises more
    // than 10 dB (3.16 times) above the softest level read since the end.
    struct Case
    {
        const char* name;
        float hz;
        std::vector<float> magnitudes;
        float ringing;
        bool sounds;
    };
    const Case cases[] = {
        { "rings_on_falling", 55.0f, { 280.0f, 260.0f, 240.0f, 220.0f }, 0.0f, false },
        { "rings_on_level", 55.0f, { 300.0f, 300.0f, 300.0f }, 0.0f, false },
        { "plucked_again", 55.0f, { 1100.0f, 1100.0f }, 0.0f, true },
        { "plucked_again_after_it_died_away", 55.0f, { 0.0f, 0.0f, 200.0f, 200.0f }, 20.0f, true },
        { "another_note", 61.7f, { 250.0f, 250.0f }, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed();
        ReportAt (*m, 55.0f, 400.0f);
        ReportAt (*m, 55.0f, 400.0f);
        ASSERT_EQ (Voices (*m), 1) << c.name;
        ReportAt (*m, 55.0f, 0.0f, 300.0f);
        ASSERT_EQ (Voices (*m), 0) << c.name;
        for (float magnitude : c.magnitudes)
            ReportAt (*m, magnitude > 0.0f ? c.hz : 55.0f, magnitude, c.ringing);
        EXPECT_EQ (Voices (*m) == 1, c.sounds) << c.name;
    }
}

TEST (Level1Tracking, ANewNoteNeedsGrowthHeightAndConfirmation)
{
    const float e1 = (float) MidiToHz (28);
    struct Case
    {
        const char* name;
        float before, now;  // band salience one period back and now
        float height;       // candidate height
        float gate;         // the threshold is 0.2 · gate
        int lowNote;
        bool starts;
    };
    const Case cases[] = {
        { "grown", 0.0f, 1.0f, 1.0f, 0.5f, 28, true },
        { "not_grown", 1.0f, 1.0f, 1.0f, 0.5f, 28, false },
        { "at_the_gate", 0.0f, 1.0f, 0.1f, 0.5f, 28, false },
        { "any_height_with_gate_0", 0.0f, 1.0f, 1e-6f, 0.0f, 28, true },
        { "below_the_lowest_note", 0.0f, 1.0f, 1.0f, 0.5f, 40, false },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed (c.lowNote);
        SoundSteady (*m, e1);
        const int band = Level1AnalysisCore::RoundedBand (e1);
        m->salienceNow[band] = c.now;
        // 41.2 Hz at 44.1 kHz: a period of 8 blocks, clamped to 5 back.
        for (int k = 0; k < 5; ++k)
            m->salienceHistory[k][band] = k == 4 ? c.before : 100.0f;
        const Pitch candidate { e1, c.height };
        ReportedBefore (*m, e1);
        m->DecideNotes (&candidate, 1, 0.2f * c.gate, 1e-3f);
        EXPECT_EQ (Voices (*m), c.starts ? 1 : 0) << c.name;
    }
}

TEST (Level1Tracking, EvidenceCollectsAcrossBlocksAndResetsOnAnotherNote)
{
    Fixture f;
    auto m = f.MakeFixed();
    const float a1 = 55.0f, d2 = (float) MidiToHz (38);
    SoundSteady (*m, a1);
    const float s = std::max (m->core.SalienceFast (a1), m->core.SalienceSlow (a1));
    ASSERT_GT (s, 0.0f);
    const Pitch candidate { a1, 1.0f };
    // A chain score of 8 s adds 1/8 per block: 0.5 is reached in the fourth block.
    for (int block = 1; block <= 3; ++block)
    {
        m->DecideNotes (&candidate, 1, 0.0f, 8.0f * s);
        EXPECT_NEAR (m->pendingPitch.height, block / 8.0f, 1e-5f);
        EXPECT_EQ (Voices (*m), 0) << block;
    }
    m->DecideNotes (&candidate, 1, 0.0f, 8.0f * s);
    EXPECT_FLOAT_EQ (m->voiceA.frequency, a1) << "0.5 reached: the pitch is reported";
    EXPECT_EQ (Voices (*m), 0) << "its voice waits until the pitch has held for a block";
    m->DecideNotes (&candidate, 1, 0.0f, 8.0f * s);
    EXPECT_EQ (Voices (*m), 1) << "the note starts";
    EXPECT_NEAR (m->pendingPitch.height, 0.5f, 1e-5f) << "and keeps its evidence";
    // Another note in between resets the evidence.
    auto fresh = f.MakeFixed();
    fresh->pendingPitch = { a1, 0.375f };
    Level1TrackingModule& t = *fresh;
    std::fill (t.core.fastMagnitude, t.core.fastMagnitude + 384, 0.0f);
    std::fill (t.core.slowMagnitude, t.core.slowMagnitude + 384, 0.0f);
    SoundSteady (t, d2);
    const Pitch other { d2, 1.0f };
    t.DecideNotes (&other, 1, 0.0f, 1e9f);
    EXPECT_EQ (t.pendingPitch.frequency, 0.0f);
    EXPECT_EQ (t.pendingPitch.height, 0.0f);
}

TEST (Level1Tracking, AZeroChainScoreAddsNoEvidence)
{
    Fixture f;
    auto m = f.MakeFixed();
    const float a1 = 55.0f;
    SoundSteady (*m, a1);
    const Pitch candidate { a1, 1.0f };
    m->DecideNotes (&candidate, 1, 0.0f, 0.0f);
    EXPECT_TRUE (std::isfinite (m->pendingPitch.height));
    EXPECT_EQ (m->pendingPitch.height, 0.0f);
    EXPECT_EQ (Voices (*m), 0) << "no score, no note";
    // A later block with a real score starts the note on the evidence it brings alone.
    std::fill (&m->salienceHistory[0][0], &m->salienceHistory[0][0] + 5 * 256, 0.0f);
    ReportedBefore (*m, a1);
    m->DecideNotes (&candidate, 1, 0.0f, 1e-3f);
    EXPECT_EQ (Voices (*m), 1);
}

TEST (Level1Tracking, TwoReportedPitchesOnOneNoteCollapseIntoTheStronger)
{
    // A continues the active slot; B, close to it, is sustained (its harmonic sum is as large)
    // and then collapses with A into the higher of the two.
    struct Case
    {
        const char* name;
        float active, activeHeight; // the slot A continues
        Pitch b;
        float survivor;
    };
    const Case cases[] = {
        { "within_3_percent_b_stronger", 55.0f, 0.5f, { 56.4f, 100.0f }, 56.4f },
        { "within_3_percent_a_stronger", 55.0f, 1000.0f, { 56.4f, 1.0f }, 55.0f },
        { "same_note_6_percent_apart", 53.6f, 0.5f, { 56.5f, 100.0f }, 56.5f },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed();
        SoundSteady (*m, c.active);
        SoundSteady (*m, c.b.frequency);
        m->pitchSlots[0] = { c.active, c.activeHeight };
        m->voiceA = { c.active * 1.005f, 1.0f };
        m->voiceB = c.b;
        ReportedBefore (*m, m->voiceA.frequency, m->voiceB.frequency);
        const Pitch candidate { c.active, c.activeHeight };
        m->DecideNotes (&candidate, 1, 0.0f, 1.0f);
        const bool aLeft = m->voiceA.frequency > 0.0f, bLeft = m->voiceB.frequency > 0.0f;
        EXPECT_TRUE (aLeft != bLeft) << c.name;
        EXPECT_FLOAT_EQ (aLeft ? m->voiceA.frequency : m->voiceB.frequency, c.survivor) << c.name;
        EXPECT_EQ (Voices (*m), 1) << c.name;
    }
}

TEST (Level1Tracking, ASustainedBassNoteKeepsItsVoiceUnderAWeakerSecondPitch)
{
    for (const bool weaker : { true, false })
    {
        Fixture f;
        auto m = f.MakeFixed();
        const float a1 = 55.0f, e2 = (float) MidiToHz (40);
        SoundSteady (*m, a1, 400.0f);
        SoundSteady (*m, e2, weaker ? 40.0f : 4000.0f);
        m->voiceA = { a1, 2.0f };
        m->pitchSlots[0] = { e2, 0.5f };
        const Pitch second { e2, 0.5f };
        m->DecideNotes (&second, 1, 0.0f, 1.0f);
        if (weaker)
        {
            EXPECT_FLOAT_EQ (m->voiceA.frequency, a1) << "sustained";
            EXPECT_GE (m->voiceA.height, 0.97f * 2.0f);
            EXPECT_FLOAT_EQ (m->voiceB.frequency, e2) << "the second pitch takes the free voice";
        }
        else
            EXPECT_NE (m->voiceA.frequency, a1) << "a stronger second pitch ends the bass note's report";
    }
}

TEST (Level1Tracking, ASecondPitchOnASoundingNotesHarmonicStartsNoVoice)
{
    // E1 sounds with its voice; a second, weaker pitch is reported and has held since the block
    // before. On E1's 2nd, 3rd or 4th harmonic it is E1's own partial while E1's fundamental
    // stands; a fifth above, or above a fundamental that no longer stands, it is a note.
    struct Case
    {
        const char* name;
        int interval;            // semitones above E1
        bool fundamentalStands;
        int voices;
    };
    const Case cases[] = {
        { "octave", 12, true, 1 },
        { "twelfth", 19, true, 1 },
        { "two_octaves", 24, true, 1 },
        { "fifth", 7, true, 2 },
        { "twelfth_without_its_fundamental", 19, false, 2 },
    };
    const float e1 = (float) MidiToHz (28);
    for (const auto& c : cases)
    {
        Fixture f;
        auto m = f.MakeFixed();
        ReportOnly (*m, e1);
        ReportOnly (*m, e1);
        ASSERT_EQ (Voices (*m), 1) << c.name;
        const float upper = (float) MidiToHz (28 + c.interval);
        std::fill (m->core.fastMagnitude, m->core.fastMagnitude + 384, 0.0f);
        std::fill (m->core.slowMagnitude, m->core.slowMagnitude + 384, 0.0f);
        SoundSteady (*m, e1, 400.0f);
        SoundSteady (*m, upper, 40.0f);
        if (! c.fundamentalStands)
        {
            const int band = Level1AnalysisCore::RoundedBand (e1);
            for (int k = band - 3; k <= band + 3; ++k)
                m->core.fastMagnitude[k] = m->core.slowMagnitude[k] = 0.0f;
        }
        m->voiceA = { e1, 2.0f };
        m->pitchSlots[0] = { upper, 0.5f };
        const Pitch second { upper, 0.5f };
        ReportedBefore (*m, e1, upper);
        m->DecideNotes (&second, 1, 0.0f, 1.0f);
        ASSERT_FLOAT_EQ (m->voiceB.frequency, upper) << c.name << ": both pitches reported";
        EXPECT_EQ (Voices (*m), c.voices) << c.name;
    }
}

TEST (Level1Tracking, MonophonicKeepsOneCandidate)
{
    // Two steady pitches through whole blocks of audio: duophonic reports both in time,
    // monophonic never more than one.
    const double rate = 44100.0;
    const auto audio = tonvexa::test::RenderPluckedStrings (
        { { 0.05, 28.0, 1.5, 0.5f }, { 0.05, 35.0, 1.5, 0.4f } }, rate, 1.6);
    for (const int voices : { 1, 2 })
    {
        Fixture f;
        auto m = f.MakeFixed();
        m->polyphony.Set (voices - 1);
        DedoridAudioBlock block (128);
        auto* mono = block.MakeMono();
        int most = 0;
        for (size_t b = 0; (b + 1) * 128 <= audio.size(); ++b)
        {
            std::copy_n (audio.data() + b * 128, 128, mono->samples);
            if (const auto* frame = m->TrackBlock128 (&block))
                most = std::max (most, frame->voiceCount);
        }
        EXPECT_EQ (most, voices);
    }
}

TEST (Level1Tracking, ChoosingE2GuitarRefusesAnE1)
{
    const double rate = 44100.0;
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 28.0, 1.0, 0.5f } }, rate, 1.2);
    Fixture f;
    auto m = f.MakeBass();
    m->StartTracking ((int) rate);
    m->lowestNoteSelector.Set (1);
    DedoridAudioBlock block (128);
    auto* mono = block.MakeMono();
    int most = 0, lowest = 1000;
    for (size_t b = 0; (b + 1) * 128 <= audio.size(); ++b)
    {
        std::copy_n (audio.data() + b * 128, 128, mono->samples);
        if (const auto* frame = m->TrackBlock128 (&block))
        {
            most = std::max (most, frame->voiceCount);
            for (int v = 0; v < frame->voiceCount; ++v)
                if (frame->voices[v].note < 40)
                    lowest = std::min (lowest, frame->voices[v].note);
        }
    }
    EXPECT_EQ (m->lowestNoteInUse, 40) << "the core was configured for E2";
    (void) most; // its octave, E2, may sound: it is in the guitar range
    EXPECT_EQ (lowest, 1000) << "no voice below E2";
}

// 300 blocks of the dyad after it has started: the tracking block allocates nothing.
TEST (Level1Tracking, ATrackingBlockAllocatesNothing)
{
    const double rate = 44100.0;
    const auto audio = tonvexa::test::RenderPluckedStrings (
        { { 0.02, 28.0, 2.0, 0.5f }, { 0.02, 35.0, 2.0, 0.4f } }, rate, 1.0);
    Fixture f;
    auto m = f.MakeFixed();
    DedoridAudioBlock block (128);
    auto* mono = block.MakeMono();
    auto feed = [&] (size_t b) {
        std::copy_n (audio.data() + (b % 300) * 128, 128, mono->samples);
        return m->TrackBlock128 (&block);
    };
    for (size_t b = 0; b < 20; ++b)
        feed (b);
    tonvexa::test::AllocationCounter counter;
    int most = 0;
    for (size_t b = 20; b < 320; ++b)
        if (const auto* frame = feed (b))
            most = std::max (most, frame->voiceCount);
    // A change of the lowest note rebuilds both banks in place at the next block, without
    // allocating either (it may happen on a dedicated input device's thread).
    m->low = 40;
    feed (320);
    EXPECT_EQ (m->lowestNoteInUse, 40);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GE (most, 1);
}
} // namespace level1_tracking_tests
