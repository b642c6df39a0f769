// The per-channel tracking core on scripted spectra and hand-made peak lists: partials,
// candidate chains, octave pruning, pair scores, the decaying candidate memory, the voice rules
// and the candidate set's order.

#include "framework/SecretModuleAPI.h"
#include "recognition/CandidateSet.h"
#include "recognition/MinimalTrackingModule.h"
#include "tests/HostApiFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace minimal_tracking_tests
{
using tonvexa::test::HostApiFixture;

// A tracking core over a spectrum of narrow lines: each line a triangle 2 Hz wide on either
// side, so a harmonic read at its exact frequency gives the line's amplitude.
struct ScriptedTracker : MinimalTrackingModule
{
    ScriptedTracker (ModuleAPI& api, int lowest, int limit) : MinimalTrackingModule (api, lowest, limit) {}

    float SpectrumAt (float hz) noexcept override
    {
        if (! (hz > 0.0f))
            return 0.0f;
        float sum = 0.0f;
        for (const auto& line : lines)
            sum += line.amplitude * std::max (0.0f, 1.0f - std::fabs (hz - line.frequency) / 2.0f);
        return sum;
    }

    // The lines are the block's peaks too (in the given order).
    DedoridFrame* Block()
    {
        incoming.blockMs = 5.8f;
        return TrackPeaks (lines.data(), (int) lines.size(), &incoming);
    }

    using MinimalTrackingModule::UpdateVoices;

    std::vector<SpectralPeak> lines;
    DedoridFrame incoming;
};

// Harmonics 1..count of f0, the k-th at amplitude a / k.
std::vector<SpectralPeak> Harmonics (double f0, float a, int count)
{
    std::vector<SpectralPeak> lines;
    for (int k = 1; k <= count; ++k)
        lines.push_back ({ (float) (k * f0), a / (float) k });
    return lines;
}

struct Fixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 3 };
};

TEST (MinimalTracking, DefaultsConfigureAndCandidatePitches)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    EXPECT_EQ (t.pluginKind, 6);
    EXPECT_EQ (t.levelFloor, -78.0f);
    EXPECT_EQ (t.tolerance, 4);
    EXPECT_EQ (t.windowFactor, 0.96f);
    EXPECT_EQ (t.decay, 0.5f);
    EXPECT_EQ (t.ownerThreshold, 0.03f);
    EXPECT_EQ (t.octaveCheck, 1);
    EXPECT_EQ (t.widePairs, 0);
    EXPECT_EQ (t.ownerValue, 0.5f);
    EXPECT_EQ (t.harmonicWeight, 1.0f);
    EXPECT_EQ (t.candidateMemory.Size(), 0);
    EXPECT_EQ (t.outputFrame.voiceCount, 0);

    struct Case
    {
        int strictness, tolerance;
        float factor;
    };
    for (const Case c : { Case { 0, 3, 0.97f }, Case { 1, 4, 0.96f }, Case { 2, 5, 0.95f }, Case { 3, 5, 0.95f } })
    {
        t.decay = 0.9f;
        t.Configure (c.strictness, 0.7f, false, 0.1f, 2.0f, -60.0);
        EXPECT_EQ (t.tolerance, c.tolerance) << c.strictness;
        EXPECT_EQ (t.windowFactor, c.factor) << c.strictness;
        EXPECT_EQ (t.decay, c.strictness <= 2 ? 0.5f : 0.9f) << c.strictness;
        EXPECT_EQ (t.octaveCheck, 0);
        EXPECT_EQ (t.widePairs, 1);
        EXPECT_EQ (t.ownerValue, 0.7f);
        EXPECT_EQ (t.ownerThreshold, 0.1f);
        EXPECT_EQ (t.harmonicWeight, 2.0f);
        EXPECT_EQ (t.levelFloor, -60.0f);
    }
    t.Configure (1, 0.5f, true, 0.03f, 1.0f, -78.0);
    EXPECT_EQ (t.widePairs, 0);

    float pitches[MinimalTrackingModule::kCandidates + 1] {};
    ASSERT_EQ (MinimalTrackingModule::CandidatePitches (40, pitches), 148);
    EXPECT_FLOAT_EQ (pitches[0], 39.67f);
    EXPECT_NEAR (pitches[6] - pitches[0], 1.0f, 1e-5f);
    EXPECT_NEAR (pitches[147], 40 - 0.33 + 147.0 / 6.0, 1e-4);
    EXPECT_LE (pitches[147], 64.33f);
}

TEST (MinimalTracking, LevelsHarmonicEnergyAndSalience)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    EXPECT_FLOAT_EQ (t.Level (1.0f), 1.0f);
    EXPECT_NEAR (t.Level (0.1f), 58.0f / 78.0f, 1e-6f);
    EXPECT_NEAR (t.Level (0.0f), -22.0f / 78.0f, 1e-6f); // -100 dB below the floor
    EXPECT_EQ (t.ClampedLevel (0.0f), 0.0f);
    EXPECT_EQ (t.ClampedLevel (5.0f), 1.0f);

    t.lines = Harmonics (100.0, 0.5f, 3); // 0.5, 0.25, 0.1667
    t.harmonicWeight = 2.0f;
    Harmonic block[11];
    const float energy = t.HarmonicEnergy (100.0f, block);
    EXPECT_NEAR (energy, 200.0f * std::sqrt (2.0f * (0.5f + 0.25f + 0.5f / 3.0f)), 1e-3f);
    EXPECT_EQ (block[1].frequency, 200.0);
    EXPECT_FLOAT_EQ (block[1].amplitude, 0.5f);
    EXPECT_FLOAT_EQ (block[1].heldAmplitude, 0.5f);
    EXPECT_EQ (block[5].amplitude, 0.0f);

    // The salience counts the harmonics and, at weight 1, subtracts what lies half-way between
    // them: for 200 Hz the 100 and 300 Hz lines.
    const float at100 = t.HarmonicSalience (100.0f, 11, 1.0f);
    EXPECT_NEAR (at100, t.ClampedLevel (0.5f) + t.ClampedLevel (0.25f) + t.ClampedLevel (0.5f / 3.0f), 1e-5f);
    EXPECT_NEAR (t.HarmonicSalience (200.0f, 11, 1.0f),
                 t.ClampedLevel (0.25f) - t.ClampedLevel (0.5f) - t.ClampedLevel (0.5f / 3.0f), 1e-5f);
    EXPECT_GT (at100, t.HarmonicSalience (200.0f, 11, 0.0f));
}

TEST (MinimalTracking, PartialsFollowReturnAndStopAt20kHz)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    t.lines = { { 110.0f, 0.2f }, { 220.0f, 0.1f }, { 20000.0f, 0.3f } };
    t.Block();
    EXPECT_EQ (t.partials[0].frequency, 110.0f);
    EXPECT_EQ (t.partials[1].frequency, 220.0f);
    EXPECT_EQ (t.partials[2].amplitude, 0.0f) << "20 kHz never opens a partial";
    EXPECT_FLOAT_EQ (t.totalAmplitude, 0.6f);
    EXPECT_EQ (t.firstPeak.frequency, 110.0f);

    // 110 pauses; 222 follows 220 within 2 %.
    t.lines = { { 222.0f, 0.1f } };
    t.Block();
    EXPECT_EQ (t.partials[0].amplitude, 0.0f);
    EXPECT_EQ (t.partials[0].frequency, 110.0f) << "a silent partial keeps its frequency";
    EXPECT_EQ (t.partials[1].frequency, 222.0f);
    EXPECT_EQ (t.snapshotFrequency[1].load(), 222.0f);

    // It returns within 2 % of its old frequency: the old slot again.
    t.lines = { { 222.0f, 0.1f }, { 111.5f, 0.2f } };
    t.Block();
    EXPECT_EQ (t.partials[0].frequency, 111.5f);
    EXPECT_EQ (t.partials[0].amplitude, 0.2f);
    EXPECT_EQ (t.snapshotAmplitude[0].load(), 0.2f);
    EXPECT_EQ (t.partials[2].amplitude, 0.0f);

    // An empty block silences every slot and reports nothing.
    t.lines.clear();
    t.Block();
    for (const auto& slot : t.partials)
    {
        EXPECT_EQ (slot.amplitude, 0.0f);
    }
    EXPECT_EQ (t.totalAmplitude, 0.0f);
    EXPECT_EQ (t.firstPeak.amplitude, 0.0f);
}

TEST (MinimalTracking, SteadyPartialWinsFromTheSecondBlockAndItsScoreApproachesTwice)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    t.lines = { { 110.0f, 0.1f } };
    const int idBefore = NoteIdCounter.load();

    // First block: no memory, every candidate gets -1000, no winner.
    t.Block();
    EXPECT_EQ (t.pitch1.load(), 0.0f);
    EXPECT_EQ (t.outputFrame.voiceCount, 0);
    EXPECT_EQ (t.chainSizes[45], 1) << "every candidate between 102 and 119 Hz chains the partial as note 45";
    for (int n = 0; n < 128; ++n)
        if (n != 45)
        {
            EXPECT_EQ (t.chainSizes[n], 0) << n;
        }
    ASSERT_EQ (t.candidateMemory.Size(), 1);
    EXPECT_EQ (t.candidateMemory[0].count, 0) << "only the empty list is remembered";

    // Second block: [45] wins; it was the first block's most salient note too, so the pitch has
    // held and the voice starts.
    const DedoridFrame* out = t.Block();
    EXPECT_NEAR (t.pitch1.load(), 45.0f, 1e-3f);
    EXPECT_EQ (t.pitch2.load(), 0.0f);
    ASSERT_EQ (out->voiceCount, 1);
    const auto& voice = out->voices[0];
    EXPECT_EQ (voice.note, 45);
    EXPECT_EQ (voice.age, 1);
    EXPECT_EQ (voice.string, -1);
    EXPECT_EQ (voice.nid, idBefore);
    EXPECT_NEAR (voice.pitch.Current(), 45.0f, 1e-3f);
    EXPECT_NEAR (voice.pressure.Current(), 200.0f * std::sqrt (0.1f), 1e-2f);
    EXPECT_EQ (voice.harmonics[0].frequency, (double) (float) MidiToHz (t.pitch1.load()));
    EXPECT_EQ (out->blockMs, 5.8f);
    EXPECT_EQ (NoteIdCounter.load(), idBefore + 1) << "the first block tried no voice";

    // Third block: the voice continues.
    out = t.Block();
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].age, 2);
    EXPECT_EQ (t.previousChainSizes[45], 1);

    // Later blocks continue the voice (no new id) and the remembered score of [45] grows
    // towards the salience s: each block's score s + decayed memory approaches 2s.
    const float s = t.ClampedLevel (0.1f);
    ASSERT_EQ (t.candidateMemory.Size(), 2);
    EXPECT_NEAR (t.candidateMemory[1].score, 0.75f * s, 1e-5f);
    t.Block();
    EXPECT_NEAR (t.candidateMemory[1].score, 0.875f * s, 1e-5f);
    for (int i = 0; i < 30; ++i)
        t.Block();
    EXPECT_NEAR (t.candidateMemory[1].score, s, 1e-5f);
    ASSERT_EQ (t.outputFrame.voiceCount, 1);
    EXPECT_EQ (t.outputFrame.voices[0].nid, idBefore);
    EXPECT_EQ (t.outputFrame.voices[0].age, 33);
    EXPECT_EQ (NoteIdCounter.load(), idBefore + 1);

    // An empty peak list: no winner, the voice ends, none starts, no id taken.
    t.lines.clear();
    EXPECT_EQ (t.Block()->voiceCount, 0);
    EXPECT_EQ (t.pitch1.load(), 0.0f);
    EXPECT_EQ (t.pitch2.load(), 0.0f);
    EXPECT_EQ (NoteIdCounter.load(), idBefore + 1);
}

TEST (MinimalTracking, AnIdIsTakenEvenWhenNoVoiceStarts)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    // So loud that the harmonic energy exceeds 10000: the winner never starts a voice.
    t.lines = { { 110.0f, 3000.0f } };
    t.Block();
    const int before = NoteIdCounter.load();
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (t.Block()->voiceCount, 0);
    }
    EXPECT_NEAR (t.pitch1.load(), 45.0f, 1e-3f);
    EXPECT_EQ (NoteIdCounter.load(), before + 3);
}

TEST (MinimalTracking, OctaveCheckPrunesTheSubOctaveOfAnEvenSeries)
{
    // A note at 220 Hz (57): its harmonics are the even harmonics of 110 Hz (45), which chains
    // them two steps at a time.
    for (const bool check : { true, false })
    {
        Fixture f;
        ScriptedTracker t (f.slotApi, 40, 2);
        t.Configure (1, 0.5f, check, 0.03f, 1.0f, -78.0);
        t.lines = Harmonics (220.0, 0.3f, 8);
        t.Block();
        EXPECT_GT (t.chainSizes[57], 0) << check;
        if (check)
            EXPECT_EQ (t.chainSizes[45], 0) << "cleared: its odd harmonics are missing and its octave sounds";
        else
            EXPECT_GT (t.chainSizes[45], 0);
    }
}

TEST (MinimalTracking, OnlyAHeardFundamentalClearsItsHarmonics)
{
    // E4 (64, 329.6 Hz) almost a sine (its 2nd and 3rd harmonics 26 and 29 dB down, as a string
    // fretted high and picked near the middle of what sounds), and a line a twelfth below it at
    // 109.9 Hz (45), which chains E4's partials three steps at a time and stands as a peak. It
    // takes E4 as its third harmonic only while its level over the floor (-78 dB) is more than
    // half E4's: a lower note that sounds, not the skirt and hum 50 dB under E4 or a line under
    // the floor.
    struct Case
    {
        const char* name;
        float noteDb;  // E4's fundamental, dB
        float belowDb; // the line a twelfth below, dB
        bool cleared;  // E4 cleared as a harmonic of 45
    };
    const Case cases[] = {
        { "the floor 50 dB under the note", -10.0f, -60.0f, false },
        { "under the level floor, the note quiet", -50.0f, -80.0f, false },
        { "a lower note 6 dB under its third harmonic", -10.0f, -16.0f, true },
        { "a lower note as loud as its third harmonic", -30.0f, -30.0f, true },
    };
    const double e4 = MidiToHz (64.0f), a2 = e4 / 3.0;
    for (const auto& c : cases)
    {
        Fixture f;
        ScriptedTracker t (f.slotApi, 40, 2);
        t.Configure (1, 0.5f, true, 0.03f, 1.0f, -78.0);
        const float note = std::pow (10.0f, c.noteDb / 20.0f);
        t.lines = { { (float) a2, std::pow (10.0f, c.belowDb / 20.0f) },
                    { (float) e4, note },
                    { (float) (2.0 * e4), note * 0.05f },
                    { (float) (3.0 * e4), note * 0.035f } };
        t.Block();
        ASSERT_GT (t.chainSizes[45], 0) << c.name << ": the line below chains the note's partials";
        if (c.cleared)
            EXPECT_EQ (t.chainSizes[64], 0) << c.name;
        else
            EXPECT_GT (t.chainSizes[64], 0) << c.name;
    }
}

TEST (MinimalTracking, PairScoreForms)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    const float third = (float) MidiToHz (49.0); // a major third above 110 Hz
    t.lines = Harmonics (110.0, 0.3f, 11);
    for (const auto& line : Harmonics (third, 0.3f, 11))
        t.lines.push_back (line);
    auto both = t.lines;
    for (const auto& line : Harmonics (165.0, 0.3f, 11))
        t.lines.push_back (line);

    struct Case
    {
        const char* name;
        bool check;
        float a, b;
        bool scores;
    };
    const Case cases[] = {
        { "fifth, octave check", true, 110.0f, 165.0f, false },
        { "octave, octave check", true, 110.0f, 220.0f, false },
        { "unison, octave check", true, 110.0f, 110.5f, false },
        { "third, octave check", true, 110.0f, third, true },
        { "fifth, no check", false, 110.0f, 165.0f, true },
        { "octave, no check", false, 110.0f, 220.0f, true },
        { "ratio below 1.05, no check", false, 110.0f, 115.0f, false },
        { "a zero", false, 0.0f, 165.0f, false },
    };
    for (const auto& c : cases)
    {
        t.Configure (1, 0.5f, c.check, 0.03f, 1.0f, -78.0);
        const float score = t.PairScore (c.a, c.b, 11, 1.0f);
        if (c.scores)
            EXPECT_GT (score, 0.0f) << c.name;
        else
            EXPECT_EQ (score, 0.0f) << c.name;
    }

    // Without the check the pair's order does not matter.
    t.Configure (1, 0.5f, false, 0.03f, 1.0f, -78.0);
    EXPECT_EQ (t.PairScore (110.0f, third, 11, 1.0f), t.PairScore (third, 110.0f, 11, 1.0f));

    // Two notes a third apart: with pairs scored the memory keeps the pair; single notes only
    // with a voice limit of 1.
    for (const int limit : { 1, 2 })
    {
        ScriptedTracker pair (f.slotApi, 40, limit);
        pair.lines = both;
        pair.Block();
        pair.Block();
        int pairs = 0;
        bool third45 = false;
        for (int i = 0; i < pair.candidateMemory.Size(); ++i)
            if (pair.candidateMemory[i].count == 2)
            {
                ++pairs;
                third45 = third45 || std::fabs (pair.candidateMemory[i].Sum() - 94.0f) < 0.05f;
            }
        EXPECT_EQ (pairs > 0, limit == 2) << limit;
        EXPECT_EQ (third45, limit == 2) << limit;
    }
}

// --- voices ----------------------------------------------------------------------------------

struct VoiceCase
{
    const char* name;
    float pitch;     // the voice's current pitch
    int age;
    bool peak;       // a spectral line at the voice's pitch
    int hold;
    int chainSize;   // this block's chain size at pitch 1's note
    float p1, p2;
    float expected;  // the pitch pushed; 0: the voice ends
    float inputPitch; // the input pitch pushed
    bool started;    // a new voice at p1 starts too
};

TEST (MinimalTracking, VoiceRulesApplyInOrder)
{
    const VoiceCase cases[] = {
        { "near pitch 1", 50.1f, 20, false, 0, 3, 50.0f, 55.0f, 50.0f, 50.0f, false },
        { "same note, young", 50.3f, 5, false, 0, 3, 50.0f, 55.0f, 50.0f, 50.0f, false },
        { "same note, a peak", 50.3f, 20, true, 0, 3, 50.0f, 55.0f, 50.0f, 50.0f, false },
        { "same note, old and no peak", 50.3f, 20, false, 0, 3, 50.0f, 55.0f, 0.0f, 0.0f, true },
        { "quarter tone below, young", 49.75f, 9, false, 0, 3, 50.0f, 0.0f, 50.0f, 50.0f, false },
        { "quarter tone, other note", 50.6f, 2, true, 0, 3, 50.35f, 0.0f, 0.0f, 0.0f, true },
        { "near pitch 2", 55.1f, 30, false, 0, 3, 50.0f, 55.0f, 55.0f, 55.0f, true },
        { "pitch 2's note, young", 54.7f, 3, false, 0, 3, 50.0f, 55.0f, 55.0f, 55.0f, true },
        { "hold on a weak chain", 50.1f, 20, false, 1, 1, 50.0f, 55.0f, 50.1f, 7.0f, false },
        { "hold, a peak on the note", 50.3f, 20, true, 1, 0, 50.0f, 55.0f, 50.3f, 7.0f, false },
        { "hold on a strong chain", 50.1f, 20, false, 1, 2, 50.0f, 55.0f, 50.0f, 50.0f, false },
        { "nothing near", 60.0f, 2, true, 0, 3, 50.0f, 55.0f, 0.0f, 0.0f, true },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        ScriptedTracker t (f.slotApi, 40, 2);
        // A line at pitch 1 gives a new voice energy; one at the voice makes it a peak.
        t.lines = { { (float) MidiToHz (c.p1), 0.2f } };
        if (c.peak)
            t.lines.push_back ({ (float) MidiToHz (c.pitch), 0.2f });
        t.holdMode = c.hold;
        t.previousPitch1 = c.p1; // pitch 1 held since the block before
        t.chainSizes[(int) std::floor (c.p1 + 0.5f)] = c.chainSize;
        auto& v = t.outputFrame.voices[0];
        v.Start (4242, (int) std::lround (c.pitch), c.pitch, 10.0f, 0.5f, 0, -1);
        v.age = c.age;
        v.inputPitch = 7.0f;
        t.outputFrame.voiceCount = 1;

        t.UpdateVoices (c.p1, c.p2);
        const int kept = c.expected > 0.0f ? 1 : 0;
        ASSERT_EQ (t.outputFrame.voiceCount, kept + (c.started ? 1 : 0)) << c.name;
        if (kept == 1)
        {
            EXPECT_EQ (v.nid, 4242) << c.name;
            EXPECT_FLOAT_EQ (v.pitch.Current(), c.expected) << c.name;
            EXPECT_FLOAT_EQ (v.inputPitch, c.inputPitch) << c.name;
            EXPECT_EQ (v.age, c.age + 1) << c.name;
        }
        if (c.started)
        {
            const auto& added = t.outputFrame.voices[kept];
            EXPECT_EQ (added.note, (int) std::floor (c.p1 + 0.5f)) << c.name;
            EXPECT_FLOAT_EQ (added.pitch.Current(), c.p1) << c.name;
            EXPECT_EQ (added.age, 1) << c.name;
        }
    }
}

TEST (MinimalTracking, ANewVoiceWaitsUntilPitch1HasSettled)
{
    // Pitch 1 of the block before and its most salient note, pitch 1 now: a voice starts only
    // when pitch 1 agrees within 0.2 semitone with either, so a first block read a semitone off
    // never sounds.
    const struct
    {
        float before, topBefore, now;
        bool starts;
    } cases[] = { { 0.0f, 0.0f, 50.0f, false },   { 50.9f, 50.9f, 50.0f, false }, { 49.75f, 0.0f, 50.0f, false },
                  { 50.15f, 0.0f, 50.0f, true },  { 50.0f, 50.0f, 50.0f, true },  { 62.0f, 50.1f, 50.0f, true },
                  { 0.0f, 49.9f, 50.0f, true },   { 62.0f, 50.3f, 50.0f, false } };
    for (const auto& c : cases)
    {
        Fixture f;
        ScriptedTracker t (f.slotApi, 40, 2);
        t.lines = { { (float) MidiToHz (c.now), 0.2f } };
        t.previousPitch1 = c.before;
        t.previousTopNote = c.topBefore;
        t.UpdateVoices (c.now, 0.0f);
        EXPECT_EQ (t.outputFrame.voiceCount, c.starts ? 1 : 0) << c.before << ", " << c.topBefore << " then " << c.now;
    }

    // On a steady line: the first block has no winner but the line's note is its most salient;
    // the second sets pitch 1 and starts.
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    t.lines = { { 110.0f, 0.2f } };
    EXPECT_EQ (t.Block()->voiceCount, 0);
    EXPECT_EQ (t.Block()->voiceCount, 1);

    // A line that moves by half a semitone a block (an attack read off) never starts a voice:
    // neither the winner nor any candidate of the block before agrees.
    ScriptedTracker gliding (f.slotApi, 40, 2);
    for (int b = 0; b < 6; ++b)
    {
        gliding.lines = { { (float) MidiToHz (50.0 + 0.5 * b), 0.2f } };
        EXPECT_EQ (gliding.Block()->voiceCount, 0) << b;
    }
}

TEST (MinimalTracking, ANotePluckedAgainAfterADecayReattacks)
{
    // A2's harmonics decay by `fall` dB over 20 blocks, then come back at once by `rise` dB (the
    // string plucked again at the note it sounds, no silence between): a new note id in place
    // when both reach the re-attack margin (10 dB), else the note carries on.
    const struct
    {
        float fall, rise;
        bool reattacks;
    } cases[] = { { 12.0f, 12.0f, true }, { 12.0f, 6.0f, false }, { 6.0f, 6.0f, false }, { 20.0f, 0.0f, false } };
    for (const auto& c : cases)
    {
        Fixture f;
        ScriptedTracker t (f.slotApi, 40, 2);
        t.lines = Harmonics (110.0, 0.2f, 6);
        for (int b = 0; b < 3; ++b)
            t.Block();
        ASSERT_EQ (t.outputFrame.voiceCount, 1) << c.fall;
        const int first = t.outputFrame.voices[0].nid;
        float db = 0.0f;
        for (int b = 1; b <= 20; ++b)
        {
            db = -c.fall * (float) b / 20.0f;
            t.lines = Harmonics (110.0, 0.2f * std::pow (10.0f, db / 20.0f), 6);
            t.Block();
        }
        t.lines = Harmonics (110.0, 0.2f * std::pow (10.0f, (db + c.rise) / 20.0f), 6);
        const DedoridFrame* out = t.Block();
        ASSERT_EQ (out->voiceCount, 1) << c.fall << " " << c.rise;
        EXPECT_EQ (out->voices[0].nid != first, c.reattacks) << c.fall << " " << c.rise;
        EXPECT_EQ (out->voices[0].note, 45);
        if (c.reattacks)
        {
            EXPECT_EQ (out->voices[0].age, 1);
            const int second = out->voices[0].nid;
            EXPECT_EQ (t.Block()->voices[0].nid, second) << "the re-attacked note carries on";
        }
    }
}

TEST (MinimalTracking, NoNinthVoiceButTheIdIsUsed)
{
    Fixture f;
    ScriptedTracker t (f.slotApi, 40, 2);
    t.lines = { { (float) MidiToHz (50.0), 0.2f } };
    t.previousPitch1 = 50.0f;
    // Eight voices on pitch 2: all continue there, so pitch 1 may try a new one.
    for (int i = 0; i < 8; ++i)
        t.outputFrame.voices[i].Start (100 + i, 55, 55.0f, 10.0f, 0.5f, 0, -1);
    t.outputFrame.voiceCount = 8;
    const int before = NoteIdCounter.load();
    t.UpdateVoices (50.0f, 55.0f);
    EXPECT_EQ (t.outputFrame.voiceCount, 8);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);

    // With seven a voice starts.
    t.outputFrame.voiceCount = 7;
    t.UpdateVoices (50.0f, 55.0f);
    ASSERT_EQ (t.outputFrame.voiceCount, 8);
    EXPECT_EQ (t.outputFrame.voices[7].nid, before + 1);
    EXPECT_EQ (t.outputFrame.voices[7].note, 50);
}

// --- the candidate set -----------------------------------------------------------------------

TEST (CandidateSet, OrderBySumAndEqualSumsKeptApart)
{
    CandidateSet set;
    const float ninety = 90.0f;
    const float pair[2] = { 40.0f, 50.0f };
    const float pairSwapped[2] = { 50.0f, 40.0f };
    const float sixty = 60.0f;
    EXPECT_TRUE (set.Insert (&ninety, 1, 1.0f));
    EXPECT_TRUE (set.Insert (pair, 2, 2.0f));
    EXPECT_TRUE (set.Insert (&sixty, 1, 3.0f));
    EXPECT_TRUE (set.Insert (nullptr, 0, 0.0f));
    ASSERT_EQ (set.Size(), 4) << "a single 90 and the pair 40 + 50 are two entries";
    EXPECT_EQ (set[0].count, 0);
    EXPECT_EQ (set[1].notes[0], 60.0f);
    EXPECT_EQ (set[2].count, 2);
    EXPECT_EQ (set[2].score, 2.0f);
    EXPECT_EQ (set[3].notes[0], 90.0f);
    EXPECT_EQ (set[3].score, 1.0f);

    // The same notes in another order are the same list: the stored one stays, the score changes.
    EXPECT_TRUE (set.Insert (pairSwapped, 2, 5.0f));
    ASSERT_EQ (set.Size(), 4);
    EXPECT_EQ (set[2].notes[0], 40.0f);
    EXPECT_EQ (set[2].score, 5.0f);

    // Full: refused, nothing changed.
    for (int i = 0; i < CandidateSet::kCapacity - 4; ++i)
    {
        const float note = 100.0f + (float) i;
        EXPECT_TRUE (set.Insert (&note, 1, 0.1f));
    }
    const float more = 1.0f;
    EXPECT_FALSE (set.Insert (&more, 1, 0.1f));
    EXPECT_EQ (set.Size(), CandidateSet::kCapacity);
    EXPECT_FALSE (set.Insert (pair, 3, 0.1f));
}
} // namespace minimal_tracking_tests
