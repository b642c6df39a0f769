#include "framework/DedoridAudioBlock.h"
#include "framework/MusicHelpers.h"
#include "framework/SecretModuleAPI.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/RetriggerTrackerModule2.h"
#include "tests/FinalTracker3Fixture.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace retrigger_tracker_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::SpectrumRecord;

// The re-attack follower fed hand-made short spectra and a scripted incoming frame.
struct RetriggerFixture
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    DFTModule dft { api };
    RetriggerTrackerModule2 retrigger { api, &dft };
    SpectrumRecord record;
    DedoridAudioBlock block { 256 };
    DedoridFrame input;
    double rate;

    explicit RetriggerFixture (double sampleRate = 44100.0) : rate (sampleRate)
    {
        dft.noiseFloor = -80.0; // the re-attack gate sits 6 dB above: 2e-4
        dft.sampleRate = sampleRate;
        retrigger.Prepare (1, (int) sampleRate, 256);
        record.rate = sampleRate;
        input.Clear();
    }

    // The short spectrum: everything at `floor`, then the note's harmonics 1..8 at amplitude / k.
    void Spectrum (double note, float amplitude, float floor = 0.0f)
    {
        std::fill (record.shortSpectrum.begin(), record.shortSpectrum.begin() + 2048, floor);
        if (amplitude > 0.0f)
            SpectrumRecord::AddNote (record.shortSpectrum, rate, note, 8, amplitude);
    }

    // An incoming voice as an upstream tracker hands it: harmonics 1..8 at level / k.
    DedoridFrame::Voice& AddInput (int id, int note, float pitch, int string = -1, float level = 0.01f)
    {
        auto& v = input.voices[input.voiceCount++];
        v.Clear();
        v.Start (id, note, pitch, 50.0f, 0.5f, 0, string);
        SetInputHarmonics (v, level);
        return v;
    }

    static void SetInputHarmonics (DedoridFrame::Voice& v, float level)
    {
        for (int k = 0; k < DedoridFrame::kHarmonicCount; ++k)
            v.harmonics[k].heldAmplitude = v.harmonics[k].amplitude = k < 8 ? level / (k + 1) : 0.0f;
    }

    // Every incoming voice one step older at its current pitch (or the given one).
    void AgeInputs (float pitch = -1.0f)
    {
        for (int i = 0; i < input.voiceCount; ++i)
        {
            auto& v = input.voices[i];
            const float p = pitch > 0.0f ? pitch : v.pitch.Current();
            v.PushValues (p, p, 50.0f, 0.5f);
        }
    }

    DedoridFrame* Run()
    {
        *dft.spectra = record.Record();
        return retrigger.ProcessAudio (&block, &input);
    }

    const DedoridFrame& Own() const { return retrigger.ownFrame; }
    float Gate() const { return (float) dft.GainFromDecibels (6.0); }
};

TEST (RetriggerTracker, NoSpectrumYetGivesTheIncomingFrame)
{
    RetriggerFixture f;
    f.AddInput (5, 40, 40.0f);
    EXPECT_EQ (f.retrigger.Process (&f.input), &f.input);
    EXPECT_EQ (f.retrigger.ProcessAudio (&f.block, &f.input), &f.input); // no record published
    EXPECT_EQ (f.Own().voiceCount, 0);
    EXPECT_EQ (f.Own().reserved, 2u);
    EXPECT_NEAR (f.Own().blockMs, 256.0 / 44.1, 1e-3);
    EXPECT_FALSE (f.retrigger.resetPending);
}

TEST (RetriggerTracker, MirrorsOnlyPlayableNotes)
{
    RetriggerFixture f;
    f.Spectrum (40.0, 0.1f, 1e-3f); // every pitch measures a strength above 0
    f.AddInput (11, 40, 40.3f, -1);
    f.AddInput (12, 1, 1.0f, 0);     // note 1
    f.AddInput (13, 127, 127.0f, 2); // note 128 below, set after Start
    f.input.voices[2].note = 128;
    f.AddInput (14, 45, 45.0f, 6);   // string 6
    f.AddInput (15, 50, 50.0f, 5);
    const int firstId = NoteIdCounter.load();
    ASSERT_EQ (f.Run(), &f.retrigger.ownFrame);
    // Every incoming note took an id, mirrored or not.
    EXPECT_EQ (NoteIdCounter.load(), firstId + 5);
    ASSERT_EQ (f.Own().voiceCount, 2);
    const auto& a = f.Own().voices[0];
    const auto& b = f.Own().voices[1];
    EXPECT_EQ (a.note, 40);
    EXPECT_EQ (a.age, 1);
    EXPECT_EQ (a.string, -1);
    EXPECT_FLOAT_EQ (a.pitch.Back (1), 40.0f); // the note number as pitch before the update
    EXPECT_FLOAT_EQ (a.pitch.Current(), 40.3f);
    EXPECT_EQ (b.note, 50);
    EXPECT_EQ (b.string, 5);
    EXPECT_EQ (*f.retrigger.inputToOwn.Find (11), a.nid);
    EXPECT_EQ (*f.retrigger.ownToInput.Find (b.nid), 15);
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (12));
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (14));
    // A silent spectrum gives strength 0: nothing more is mirrored.
    f.Spectrum (40.0, 0.0f);
    f.AddInput (16, 60, 60.0f);
    f.AgeInputs();
    f.Run();
    EXPECT_EQ (f.Own().voiceCount, 2);
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (16));
}

TEST (RetriggerTracker, NinthNoteWaitsAndVanishedNotesCloseTheGap)
{
    RetriggerFixture f;
    f.Spectrum (40.0, 0.1f, 1e-3f);
    for (int i = 0; i < 9; ++i)
        f.AddInput (100 + i, 40 + i, 40.0f + i);
    f.Run();
    ASSERT_EQ (f.Own().voiceCount, 8);
    const int lastOfFirst = f.Own().voices[7].nid;
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (108));
    f.AgeInputs();
    f.Run();
    EXPECT_EQ (f.Own().voiceCount, 8);
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (108));

    // The incoming note 102 ends: its own voice goes in this block, the later ones move up and
    // the ninth note is mirrored at the end with a fresh id.
    const int ownOf102 = *f.retrigger.inputToOwn.Find (102);
    f.input.RemoveVoiceAt (2);
    f.AgeInputs();
    f.Run();
    ASSERT_EQ (f.Own().voiceCount, 8);
    EXPECT_EQ (f.Own().FindVoice (ownOf102), nullptr);
    EXPECT_FALSE (f.retrigger.ownToInput.Contains (ownOf102));
    EXPECT_FALSE (f.retrigger.inputToOwn.Contains (102));
    EXPECT_EQ (f.retrigger.FindHistory (102), nullptr);
    const int expectedNotes[8] = { 40, 41, 43, 44, 45, 46, 47, 48 };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (f.Own().voices[i].note, expectedNotes[i]) << i;
    EXPECT_GT (f.Own().voices[7].nid, lastOfFirst + 1); // ids were taken in the blocks between
    EXPECT_EQ (f.Own().voices[7].age, 1);
}

// A re-attack decision at the block in which the own voice has `decisionAge`.
struct ReattackCase
{
    const char* name;
    double rate;
    int decisionAge;
    bool enabled;
    bool inputOnset;    // the incoming voice has age 1 in the decision block
    float movedPitch;   // the incoming pitch in the decision block (0: unchanged 40)
    bool inputGrowth;   // the incoming harmonics grow fivefold in the decision block
    bool lowPartialsQuiet; // harmonics 1..3 of the decision spectrum below the gate
    bool restart;
};

TEST (RetriggerTracker, ReattackDecisions)
{
    const ReattackCase cases[] = {
        { "age 20, incoming onset", 44100.0, 20, true, true, 0.0f, false, false, true },
        { "age 20, growth", 44100.0, 20, true, false, 0.0f, true, false, true },
        { "age 20, neither onset nor growth", 44100.0, 20, true, false, 0.0f, false, false, false },
        { "age 20, onset, not enabled", 44100.0, 20, false, true, 0.0f, true, false, false },
        { "age 20, onset, low partials under the gate", 44100.0, 20, true, true, 0.0f, false, true, false },
        { "age 10, onset and pitch moved", 44100.0, 10, true, true, 41.2f, true, false, false },
        { "age 11, onset", 44100.0, 11, true, true, 0.0f, false, false, true },
        { "age 3, pitch moved a semitone", 44100.0, 3, true, false, 41.2f, false, false, true },
        { "age 3, pitch unchanged", 44100.0, 3, true, false, 0.0f, false, false, false },
        { "age 3, pitch moved, not enabled", 44100.0, 3, false, false, 41.2f, false, false, false },
        // The strength test reads the spectrum at its own bin spacing: at 4096/44100 bins per
        // Hz the partials of 48 kHz spectra would be missed (read 8.8 % too high).
        { "48 kHz, age 20, incoming onset", 48000.0, 20, true, true, 0.0f, false, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RetriggerFixture f (c.rate);
        f.retrigger.retriggerEnabled = c.enabled;
        f.Spectrum (40.0, 0.01f);
        f.AddInput (7, 40, 40.0f);
        int ownId = 0;
        for (int b = 0; b < c.decisionAge; ++b)
        {
            if (b > 0)
                f.AgeInputs();
            f.Run();
            ASSERT_EQ (f.Own().voiceCount, 1);
            if (b == 0)
                ownId = f.Own().voices[0].nid;
            ASSERT_EQ (f.Own().voices[0].nid, ownId) << "block " << b;
        }
        ASSERT_EQ (f.Own().voices[0].age, c.decisionAge);

        // The decision block: a louder attack (or the quiet-low-partials variant).
        const float pitch = c.movedPitch > 0.0f ? c.movedPitch : 40.0f;
        f.AgeInputs (pitch);
        auto& in = f.input.voices[0];
        if (c.inputOnset)
            in.age = 1;
        if (c.inputGrowth)
            RetriggerFixture::SetInputHarmonics (in, 0.05f);
        if (c.lowPartialsQuiet)
        {
            f.Spectrum (pitch, 0.0f);
            const double f0 = MidiToHz (pitch);
            for (int k = 1; k <= 8; ++k)
                SpectrumRecord::AddPeak (f.record.shortSpectrum, c.rate, k * f0, k <= 3 ? 1.5e-4f : 0.05f);
            ASSERT_GT (f.Gate(), 1.5e-4f);
        }
        else
            f.Spectrum (pitch, 0.05f);
        f.Run();
        ASSERT_EQ (f.Own().voiceCount, 1);
        const auto& own = f.Own().voices[0];
        if (c.restart)
        {
            EXPECT_EQ (own.nid, ownId + 10000);
            EXPECT_EQ (own.age, 1);
            EXPECT_EQ (*f.retrigger.inputToOwn.Find (7), ownId + 10000);
            EXPECT_EQ (*f.retrigger.ownToInput.Find (ownId + 10000), 7);
            EXPECT_FALSE (f.retrigger.ownToInput.Contains (ownId));
            EXPECT_NE (f.retrigger.FindHistory (7), nullptr); // the incoming note's history goes on
        }
        else
        {
            EXPECT_EQ (own.nid, ownId);
            EXPECT_EQ (own.age, c.decisionAge + 1);
            EXPECT_FLOAT_EQ (own.pitch.Current(), pitch);
        }
    }
}

TEST (RetriggerTracker, GrowthSkipsRowsWithZerosAndNeedsAPitchOrLevelJump)
{
    // Rows whose value now or five blocks earlier is exactly 0 do not count: an incoming note
    // whose partials appear from nothing shows no growth, so an old own voice is not restarted.
    RetriggerFixture f;
    f.retrigger.retriggerEnabled = true;
    f.Spectrum (40.0, 0.01f);
    f.AddInput (9, 40, 40.0f, -1, 0.0f); // no partials reported
    for (int b = 0; b < 20; ++b)
    {
        if (b > 0)
            f.AgeInputs();
        f.Run();
    }
    const int ownId = f.Own().voices[0].nid;
    f.AgeInputs();
    RetriggerFixture::SetInputHarmonics (f.input.voices[0], 0.5f); // from 0: skipped rows
    f.Spectrum (40.0, 0.05f);
    f.Run();
    EXPECT_EQ (f.Own().voices[0].nid, ownId);
    const HarmonicHistory* h = f.retrigger.FindHistory (9);
    ASSERT_NE (h, nullptr);
    EXPECT_FLOAT_EQ (h->Back (1, 0), 0.5f);
    EXPECT_FLOAT_EQ (h->Back (1, 1), 0.0f);
    EXPECT_FLOAT_EQ (h->Back (0, 0), 0.0f);
}

TEST (RetriggerTracker, OnsetReferenceFollowsOwnNotesAndDecays)
{
    RetriggerFixture f;
    f.Spectrum (40.0, 0.01f, 1e-3f);
    f.AddInput (1, 40, 40.0f);
    f.AddInput (2, 127, 127.0f);
    f.retrigger.onsetReference[90] = 1.0f;
    f.Run();
    const float s = MeasureHarmonics ((float) MidiToHz (40.0), f.record.shortSpectrum.data(), 4096.0 / 44100.0, 1.0, nullptr);
    // A new note raises its note and both neighbours to its strength.
    for (int k : { 39, 40, 41 })
        EXPECT_FLOAT_EQ (f.retrigger.onsetReference[k], s) << k;
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[38], 0.0f);
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[90], 0.95f);
    // Notes rounding to 127 touch nothing.
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[126], 0.0f);
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[127], 0.0f);
    // A sounding note keeps the smaller of the decayed value and its strength.
    f.AgeInputs();
    f.Run();
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[40], (float) (0.95 * (double) s));
    EXPECT_FLOAT_EQ (f.retrigger.onsetReference[90], (float) (0.95 * (double) 0.95f));
}

TEST (RetriggerTracker, FilterPeaksKeepsPeaksTheSpectrumConfirms)
{
    RetriggerFixture f (48000.0);
    std::vector<float> spectrum (4096, 0.0f);
    // Bin b holds the level b x 1e-3 around the peaks, so the reading at a frequency is known.
    for (int b = 0; b < 2048; ++b)
        spectrum[b] = b * 1e-3f;
    auto at = [] (double hz) { return (float) (hz * 4096.0 / 48000.0 * 1e-3); };
    struct Case
    {
        float hz, level;
        bool kept;
    } cases[] = {
        { 1000.0f, at (1000.0), true },          // exact
        { 1000.0f, at (1000.0) * 1.29f, true },  // within 1.3
        { 1000.0f, at (1000.0) * 1.31f, false }, // outside 1.3
        { 1000.0f, at (1000.0) / 1.31f, false },
        { 9000.0f, at (9000.0), false },         // above the upper frequency
        { 1.0f, 1e-4f, false },                  // the spectrum reads below the floor there
    };
    std::vector<std::pair<float, float>> peaks, out;
    for (const auto& c : cases)
        peaks.emplace_back (c.hz, c.level);
    f.retrigger.FilterPeaks (peaks, spectrum.data(), 48000.0, out, 8000.0f);
    std::vector<std::pair<float, float>> expected;
    for (const auto& c : cases)
        if (c.kept)
            expected.emplace_back (c.hz, c.level);
    EXPECT_EQ (out, expected);
}

TEST (RetriggerTracker, BlocksAllocateNothing)
{
    RetriggerFixture f;
    f.retrigger.retriggerEnabled = true;
    f.Spectrum (45.0, 0.05f, 1e-3f);
    int nextId = 500;
    auto churn = [&] (int b) {
        // Six voices; every 7 blocks the oldest ends and a new one starts, every 13 an onset.
        if (b % 7 == 0 && f.input.voiceCount > 0)
            f.input.RemoveVoiceAt (0);
        while (f.input.voiceCount < 6)
            f.AddInput (nextId++, 40 + nextId % 20, (float) (40 + nextId % 20));
        f.AgeInputs();
        if (b % 13 == 0)
            f.input.voices[f.input.voiceCount - 1].age = 1;
        f.Run();
    };
    for (int b = 0; b < 30; ++b)
        churn (b);
    tonvexa::test::AllocationCounter counter;
    for (int b = 30; b < 330; ++b)
        churn (b);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_LE (f.retrigger.harmonicHistory.Size(), 16);
}

TEST (RetriggerTracker, HistoriesOfUnmirroredNotesDoNotRunOut)
{
    // A ninth note that keeps changing id while eight notes sound: its histories are never
    // bound, yet the pool of sixteen keeps room for the next note that is mirrored.
    RetriggerFixture f;
    f.Spectrum (40.0, 0.1f, 1e-3f);
    for (int i = 0; i < 8; ++i)
        f.AddInput (10 + i, 40 + i, 40.0f + i);
    for (int b = 0; b < 40; ++b)
    {
        if (f.input.voiceCount == 9)
            f.input.RemoveVoiceAt (8);
        f.AddInput (1000 + b, 60, 60.0f);
        f.AgeInputs();
        f.Run();
        ASSERT_EQ (f.Own().voiceCount, 8);
    }
    f.input.RemoveVoiceAt (0);
    f.AgeInputs();
    f.Run();
    ASSERT_EQ (f.Own().voiceCount, 8);
    EXPECT_TRUE (f.retrigger.inputToOwn.Contains (1039));
    EXPECT_NE (f.retrigger.FindHistory (1039), nullptr);
}

// Plucks of one string, read by the spectrum module; the incoming note is one long note (as a
// sustaining upstream tracker reports it) whose partials come from the same spectra.
TEST (RetriggerTracker, RepluckedStringGivesOneReattackPerPluck)
{
    struct Case
    {
        double rate, note;
    } cases[] = { { 44100.0, 45.0 }, { 48000.0, 52.0 }, { 44100.0, 64.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.note);
        RetriggerFixture f (c.rate);
        f.dft.Prepare (1, (int) c.rate, 256);
        f.retrigger.retriggerEnabled = true;
        std::vector<tonvexa::test::PluckedNote> notes;
        const double onsets[] = { 0.1, 0.6, 1.1, 1.6 };
        for (double t : onsets)
            notes.push_back ({ t, c.note, 0.5, 0.4f, 0.02 });
        const auto audio = tonvexa::test::RenderPluckedStrings (notes, c.rate, 2.2);
        f.block.MakeMono();
        std::vector<double> reattacks;
        int ownId = 0;
        bool started = false;
        const int blocks = (int) audio.size() / 256;
        for (int b = 0; b < blocks; ++b)
        {
            std::copy_n (audio.begin() + b * 256, 256, f.block.mono->samples);
            f.dft.ProcessAudio (&f.block, nullptr);
            const double t = (b + 1) * 256 / c.rate;
            if (t < onsets[0])
                continue;
            const float* spectrum = f.dft.GetSpectra()->shortSpectrum;
            if (f.input.voiceCount == 0)
                f.AddInput (77, (int) c.note, (float) c.note);
            else
                f.AgeInputs();
            Harmonic h[DedoridFrame::kHarmonicCount];
            MeasureHarmonics ((float) MidiToHz (c.note), spectrum, 4096.0 / c.rate, 1.0, h);
            f.input.voices[0].SetHarmonics (h);
            f.retrigger.ProcessAudio (&f.block, &f.input);
            if (f.Own().voiceCount == 1)
            {
                const int id = f.Own().voices[0].nid;
                if (started && id != ownId)
                    reattacks.push_back (t);
                started = true;
                ownId = id;
            }
        }
        ASSERT_TRUE (started);
        ASSERT_EQ (reattacks.size(), 3u);
        for (size_t k = 0; k < reattacks.size(); ++k)
        {
            const double lateMs = (reattacks[k] - onsets[k + 1]) * 1000.0;
            std::printf ("[ measured ] note %.0f at %.0f Hz: re-attack %zu at +%.1f ms\n", c.note, c.rate, k + 1, lateMs);
            EXPECT_GE (lateMs, 0.0);
            EXPECT_LE (lateMs, 60.0);
        }
    }
}
} // namespace retrigger_tracker_tests
