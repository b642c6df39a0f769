#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/BaseTrackerModule.h"
#include "recognition/DFTModule.h"
#include "recognition/FinalTrackerModule.h"
#include "tests/FinalTracker3Fixture.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace final_tracker_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::SpectrumRecord;
using Peaks = FinalTrackerModule::PeakGroup;

// The stage of a base tracker of the given kind over notes lowest..highest, noise floor -80 dB,
// prepared at the rate, fed hand-made spectrum records.
struct FinalFixture
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    DFTModule dft { api };
    std::atomic<std::int32_t> lowest { 28 };
    std::atomic<std::int32_t> highest { 83 };
    std::unique_ptr<FinalTrackerModule> stage;
    SpectrumRecord record;

    explicit FinalFixture (int kind = 20, double rate = 44100.0)
    {
        host.api->SetInstrumentKind (kind);
        dft.noiseFloor = -80.0;
        stage = std::make_unique<FinalTrackerModule> (api, dft, &lowest, &highest);
        stage->Prepare (0, (int) rate, 256);
        record.rate = rate;
    }

    const DedoridFrame& Run()
    {
        *dft.spectra = record.Record();
        return *stage->ProcessAudio (nullptr, nullptr);
    }

    // A note in all three spectra: harmonics 1..count at amplitude / k.
    void Note (double note, float amplitude = 0.05f, int count = 8) { record.AddEverywhere (note, count, amplitude); }
    void Silence()
    {
        for (auto* x : { &record.longSpectrum, &record.medium, &record.shortSpectrum })
            std::fill (x->begin(), x->end(), 0.0f);
    }
};

// A chain input from frequencies and levels, with the root, by ascending frequency.
Peaks ListOf (std::initializer_list<SpectralPeak> peaks)
{
    Peaks list;
    list.peaks[list.count++] = SpectralPeak { 0.0f, 100.0f };
    for (const auto& p : peaks)
        list.peaks[list.count++] = p;
    std::sort (list.peaks, list.peaks + list.count, [] (auto& a, auto& b) { return a.frequency < b.frequency; });
    return list;
}

TEST (FinalTrackerHelpers, PickSpectralPeaksReportsEveryPeakOfBins3To2046)
{
    std::vector<float> s (4096, 0.0f);
    s[1] = 1.0f;                             // bins 0..2 are never reported
    s[10] = 1e-9f;                           // a tiny peak is
    s[99] = 2.0f, s[100] = 4.0f, s[101] = 3.0f; // y = -1.5 (x - 100.1667)^2 + 4.0417
    s[2047] = 5.0f;                          // nor is bin 2047
    FinalTrackerModule::PeakList out;
    FinalTrackerModule::PickSpectralPeaks (s.data(), 10.0f, out);
    ASSERT_EQ (out.count, 2);
    EXPECT_NEAR (out.peaks[0].frequency, 1001.6667f, 1e-3f);
    EXPECT_NEAR (out.peaks[0].amplitude, 4.041667f, 1e-5f);
    EXPECT_NEAR (out.peaks[1].frequency, 100.0f, 1e-3f);
    EXPECT_GT (out.peaks[1].amplitude, 0.0f);
}

TEST (FinalTrackerHelpers, FindHarmonicChainCases)
{
    FinalFixture f;
    std::vector<float> valley (4096, 0.0f);
    Peaks group;
    // Only the root: no chain.
    auto chain = f.stage->FindHarmonicChain (ListOf ({}), valley.data(), group, 110.0f, 0.97f);
    EXPECT_EQ (group.count, 0);
    EXPECT_EQ (chain.score, 0.0f);
    EXPECT_EQ (chain.fundamental, 0.0f);
    EXPECT_EQ (chain.strength, 0.0f);
    // Peaks at the noise floor add nothing: the best score is exactly 100, no chain.
    chain = f.stage->FindHarmonicChain (ListOf ({ { 110.0f, 1e-4f }, { 220.0f, 1e-4f } }), valley.data(), group, 110.0f, 0.97f);
    EXPECT_EQ (group.count, 0);
    EXPECT_EQ (chain.score, 0.0f);
    // Harmonics 1, 2, 3 and 5 of 110 Hz (a missing fourth is bridged): one chain of four.
    const float levels[] = { 0.1f, 0.05f, 0.03f, 0.02f };
    chain = f.stage->FindHarmonicChain (ListOf ({ { 110.0f, levels[0] }, { 220.5f, levels[1] }, { 329.0f, levels[2] },
                                                  { 550.5f, levels[3] }, { 700.0f, 0.5f } }),
                                        valley.data(), group, 110.0f, 0.97f);
    ASSERT_EQ (group.count, 4);
    EXPECT_EQ (group.peaks[0].amplitude, 0.1f); // by descending level
    EXPECT_NEAR (chain.fundamental, 110.0f, 0.5f);
    double expectedScore = 0.0, roots = 0.0;
    for (float l : levels)
    {
        expectedScore += f.dft.LevelAboveFloor (l);
        roots += std::sqrt ((double) l);
    }
    EXPECT_NEAR (chain.score, expectedScore, 1e-3);
    EXPECT_NEAR (chain.strength, roots * std::sqrt ((double) chain.fundamental), 1e-3);
    // A fundamental of 20 Hz or lower gives strength 0, while its group is still returned.
    chain = f.stage->FindHarmonicChain (ListOf ({ { 15.0f, 0.1f }, { 30.0f, 0.1f }, { 45.0f, 0.1f } }), valley.data(), group,
                                        15.0f, 0.97f);
    EXPECT_EQ (group.count, 3);
    EXPECT_LE (chain.fundamental, 20.0f);
    EXPECT_EQ (chain.strength, 0.0f);
}

TEST (FinalTrackerHelpers, ChordAndRegionEnergies)
{
    FinalFixture f;
    f.Note (45.0, 0.1f, 8);
    const float* medium = f.record.medium.data();
    int starts[kMaxPeakRegions], peaks[kMaxPeakRegions], regions[2048];
    BuildPeakRegionTable (medium, starts, peaks, regions);
    const float seven[7] = { 40, 45, 50, 55, 59, 64, 69 };
    EXPECT_EQ (f.stage->ChordEnergy (seven, 7, medium, regions, *f.stage->state), 0.0);
    EXPECT_EQ (f.stage->ChordEnergy (seven, 0, medium, regions, *f.stage->state), 0.0);
    const float a2 = 45.0f;
    const double one = f.stage->ChordEnergy (&a2, 1, medium, regions, *f.stage->state);
    EXPECT_GT (one, 0.0);
    // A note whose first harmonic falls into a region numbered 400 or more contributes nothing.
    std::vector<int> late (regions, regions + 2048);
    for (auto& r : late)
        r += 400;
    EXPECT_EQ (f.stage->ChordEnergy (&a2, 1, medium, late.data(), *f.stage->state), 0.0);
    // Without a spectrum: the note's group, one peak per five bins.
    f.stage->state->noteGroup[45].count = 2;
    f.stage->state->noteGroup[45].peaks[0] = { 110.0f, 0.04f };
    f.stage->state->noteGroup[45].peaks[1] = { 220.0f, 6000.0f }; // above 5000: ignored
    EXPECT_NEAR (f.stage->ChordEnergy (&a2, 1, nullptr, regions, *f.stage->state), 0.2, 1e-6);

    // Region energy: a two-bin region is cleared, a wide one kept, at least 1e-5.
    std::vector<float> s (4096, 0.0f);
    std::vector<int> table (2048, 0);
    for (int b = 0; b < 2048; ++b)
        table[(size_t) b] = b < 10 ? 0 : b < 12 ? 1 : 2;
    s[5] = 0.04f, s[11] = 0.09f, s[20] = 0.16f;
    float display[FinalTrackerModule::kRegionSlots];
    EXPECT_NEAR (FinalTrackerModule::RegionEnergy (s.data(), table.data(), display), 0.2 + 0.4, 1e-6);
    EXPECT_EQ (display[1], 0.0f);
    std::fill (s.begin(), s.end(), 0.0f);
    EXPECT_EQ (FinalTrackerModule::RegionEnergy (s.data(), table.data(), display), 1e-5);
}

TEST (FinalTracker, NoSpectrumYetLeavesTheFrame)
{
    FinalFixture f;
    EXPECT_EQ (f.stage->pluginKind, 1);
    EXPECT_EQ (f.stage->Process (&f.stage->ownFrame), &f.stage->ownFrame);
    const auto* out = f.stage->ProcessAudio (nullptr, nullptr);
    EXPECT_EQ (out, &f.stage->ownFrame);
    EXPECT_EQ (out->voiceCount, 0);
    EXPECT_EQ (f.stage->GetLevel(), 0.0f);
}

TEST (FinalTracker, FindsAndFollowsOneNote)
{
    FinalFixture f;
    f.Note (45.0);
    const auto& out = f.Run();
    ASSERT_EQ (out.voiceCount, 1);
    const int id = out.voices[0].nid;
    EXPECT_EQ (out.voices[0].note, 45);
    EXPECT_EQ (out.voices[0].age, 1);
    EXPECT_EQ (out.voices[0].string, -1);
    EXPECT_NEAR (out.voices[0].pitch.Current(), 45.0f, 0.05f);
    EXPECT_EQ (out.reserved, 2u);
    EXPECT_NEAR (out.blockMs, 256.0 / 44.1, 1e-3);
    EXPECT_GT (f.stage->GetLevel(), 0.0f);
    for (int b = 0; b < 5; ++b)
        f.Run();
    ASSERT_EQ (out.voiceCount, 1);
    EXPECT_EQ (out.voices[0].nid, id);
    EXPECT_EQ (out.voices[0].age, 6);
    // Silence: the voice fades out once its pressure falls under half of 8 blocks before.
    f.Silence();
    int blocks = 0;
    while (out.voiceCount > 0 && blocks < 20)
    {
        f.Run();
        ++blocks;
    }
    EXPECT_EQ (out.voiceCount, 0);
    EXPECT_LE (blocks, 2);
}

TEST (FinalTracker, ConfirmationNeedsMoreThanLPeaks)
{
    // 110 Hz: L = 4. Four harmonics are not enough, five are.
    for (int count : { 4, 5 })
    {
        FinalFixture f;
        f.Note (45.0, 0.05f, count);
        EXPECT_EQ (f.Run().voiceCount, count > 4 ? 1 : 0) << count;
    }
    // Above 600 Hz L = 2: three harmonics confirm.
    FinalFixture g;
    g.highest.store (100);
    g.Note (76.0, 0.05f, 3);
    EXPECT_EQ (g.Run().voiceCount, 1);
}

TEST (FinalTracker, GateAndRangeRules)
{
    // A gate above every chain score: nothing recorded, level 0, no voice; a sounding voice
    // ages out.
    FinalFixture f;
    f.Note (45.0);
    ASSERT_EQ (f.Run().voiceCount, 1);
    f.stage->SetGate (1000.0f);
    f.Silence();
    f.Note (58.0, 0.05f); // no partial near one of the old note's
    int blocks = 0;
    while (f.Run().voiceCount > 0 && blocks < 40)
        ++blocks;
    EXPECT_EQ (f.stage->ownFrame.voiceCount, 0);
    EXPECT_EQ (f.stage->GetLevel(), 0.0f);
    for (int n = 0; n < 128; ++n)
        ASSERT_EQ (f.stage->state->noteStrength[n], 0.0f);

    // A chain whose estimate rounds below 28 is dropped whatever its score.
    FinalFixture low;
    low.lowest.store (20);
    low.Note (25.0, 0.1f, 10);
    EXPECT_EQ (low.Run().voiceCount, 0);

    // Notes below 41 never use the short spectrum's chain: a note only there gets a chain
    // from 41 on (it is not confirmed: the medium spectrum holds no energy for it).
    for (double note : { 38.0, 45.0 })
    {
        FinalFixture s;
        SpectrumRecord::AddNote (s.record.shortSpectrum, s.record.rate, note, 8, 0.05f);
        EXPECT_EQ (s.Run().voiceCount, 0);
        EXPECT_EQ (s.stage->state->noteStrength[(int) note] > 0.0f, note >= 41) << note;
    }
}

TEST (FinalTracker, PolyphonyByKind)
{
    // Two notes: the bass keeps two voices... over blocks as they come; any other kind one.
    for (int kind : { 20, 30 })
    {
        SCOPED_TRACE (kind);
        FinalFixture f (kind);
        f.Note (40.0, 0.05f);
        ASSERT_EQ (f.Run().voiceCount, 1);
        f.Silence();
        f.Note (40.0, 0.05f);
        f.Note (47.0, 0.2f);
        f.Run();
        EXPECT_EQ (f.stage->ownFrame.voiceCount, kind == 20 ? 2 : 1);
        if (kind != 20)
            EXPECT_EQ (f.stage->ownFrame.voices[0].note, 47); // the quieter one went
        // Only the bass reads the long spectrum's chain input.
        EXPECT_EQ (f.stage->scratch->s0.count > 0, kind == 20);
    }
}

TEST (FinalTracker, SemitoneNeighboursAreUpdatedOrRestarted)
{
    struct Case
    {
        double second; // the next note sounding
        bool restart;
    } cases[] = { { 45.4, false }, { 46.0, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.second);
        FinalFixture f;
        f.Note (45.0);
        const auto& out = f.Run();
        ASSERT_EQ (out.voiceCount, 1);
        const int id = out.voices[0].nid;
        f.Silence();
        f.Note (c.second);
        f.Run();
        ASSERT_EQ (out.voiceCount, 1);
        EXPECT_EQ (out.voices[0].nid, c.restart ? id + 10000 : id);
        EXPECT_EQ (out.voices[0].age, c.restart ? 1 : 2);
        EXPECT_NEAR (out.voices[0].pitch.Current(), c.second, 0.1);
    }
}

TEST (FinalTracker, ReadsItsOwnBinSpacingAt48kHz)
{
    FinalFixture f (20, 48000.0);
    f.Note (45.0);
    const auto& out = f.Run();
    ASSERT_EQ (out.voiceCount, 1);
    EXPECT_EQ (out.voices[0].note, 45);
    EXPECT_NEAR (out.voices[0].pitch.Current(), 45.0f, 0.05f);
    EXPECT_NEAR (out.blockMs, 256.0 / 48.0, 1e-3);
}

TEST (FinalTracker, BlocksAllocateNothing)
{
    FinalFixture f;
    auto run = [&] (int b) {
        f.Silence();
        if (b % 30 < 20)
            f.Note (40.0 + (b / 30) % 8, 0.05f);
        if (b % 11 < 6)
            f.Note (52.0, 0.02f);
        f.Run();
    };
    for (int b = 0; b < 30; ++b)
        run (b);
    tonvexa::test::AllocationCounter counter;
    for (int b = 30; b < 330; ++b)
        run (b);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace final_tracker_tests

namespace final_tracker_tests
{
// Plucked bass notes through a base tracker of kind 20 (none is delivered: the test makes one)
// whose final stage is this one: every note found, in time and in tune; extra onsets measured.
TEST (FinalTracker, PluckedBassNotesThroughABaseTrackerOfKind20)
{
    struct Score
    {
        double rate;
        std::vector<tonvexa::test::PluckedNote> notes;
    } scores[] = {
        { 44100.0, { { 0.2, 28.0, 0.6, 0.6f, 0.01 }, { 0.9, 33.0, 0.6, 0.6f, 0.01 }, { 1.6, 40.0, 0.6, 0.6f, 0.01 },
                     { 2.3, 45.0, 0.6, 0.6f, 0.01 } } },
        // The same note plucked again after a short damping.
        { 48000.0, { { 0.2, 36.0, 0.5, 0.6f, 0.01 }, { 0.8, 36.0, 0.5, 0.6f, 0.01 }, { 1.4, 38.0, 0.5, 0.6f, 0.01 } } },
    };
    for (const auto& score : scores)
    {
        SCOPED_TRACE (score.rate);
        HostApiFixture host;
        SecretModuleAPI api { *host.api, 5 };
        BaseTrackerModule bass (20, api, 28, 83, false, BaseTrackerModule::FinalStageMaker (20));
        ASSERT_NE (dynamic_cast<FinalTrackerModule*> (bass.finalTracker.get()), nullptr);
        bass.StartTracking ((int) score.rate);
        const double end = tonvexa::test::EndOfScore (score.notes) + 0.3;
        const auto audio = tonvexa::test::RenderPluckedStrings (score.notes, score.rate, end);
        DedoridAudioBlock block { 256 };
        auto* mono = block.MakeMono();
        struct Onset
        {
            double time;
            float pitch;
            int note;
        };
        std::vector<Onset> onsets;
        std::vector<int> seen;
        for (int b = 0; (b + 1) * 256 <= (int) audio.size(); ++b)
        {
            std::copy_n (audio.begin() + b * 256, 256, mono->samples);
            const DedoridFrame* out = bass.TrackBlock256 (&block);
            if (out == nullptr)
                continue;
            for (int i = 0; i < out->voiceCount; ++i)
            {
                const auto& v = out->voices[i];
                if (std::find (seen.begin(), seen.end(), v.nid) != seen.end())
                    continue;
                seen.push_back (v.nid);
                onsets.push_back ({ (b + 1) * 256 / score.rate, v.pitch.Current(), v.note });
            }
        }
        // Every plucked note starts a voice of its note within 60 ms, in tune within 50 cents.
        std::vector<bool> matched (onsets.size(), false);
        for (const auto& truth : score.notes)
        {
            bool found = false;
            for (size_t k = 0; k < onsets.size() && ! found; ++k)
            {
                const double lateMs = (onsets[k].time - truth.onsetSeconds) * 1000.0;
                if (matched[k] || lateMs < 0.0 || lateMs > 60.0 || std::fabs (onsets[k].pitch - truth.midiNote) > 0.5)
                    continue;
                matched[k] = found = true;
                std::printf ("[ measured ] %.0f Hz: note %.0f found %.1f ms after its pluck, %+.0f cents\n", score.rate,
                             truth.midiNote, lateMs, (onsets[k].pitch - truth.midiNote) * 100.0);
            }
            EXPECT_TRUE (found) << "note " << truth.midiNote << " at " << truth.onsetSeconds;
        }
        // Onsets of no plucked note: measured and shown. The chain strength grows with the
        // square root of the fundamental, so at an attack a chain of upper partials can win
        // over the low fundamental and start a voice of its own.
        int extra = 0;
        for (size_t k = 0; k < onsets.size(); ++k)
            if (! matched[k])
            {
                ++extra;
                std::printf ("[ measured ] %.0f Hz: extra note %d (pitch %.2f) at %.3f s\n", score.rate, onsets[k].note,
                             onsets[k].pitch, onsets[k].time);
            }
        std::printf ("[ measured ] %.0f Hz: %zu notes plucked, %d extra onsets\n", score.rate, score.notes.size(), extra);
    }
}
} // namespace final_tracker_tests
