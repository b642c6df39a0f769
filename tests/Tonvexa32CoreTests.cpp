// The 3.2 core: its set-up, its spectrum helpers on hand-made spectra, and the per-block rules
// (candidate range, admission, legato, release, re-attack, the frame) on hand-made spectra and
// scripted track states. Generated-audio runs are in Tonvexa32CoreAudioTests.cpp.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "recognition/STFT.h"
#include "recognition/StringAssignment.h"
#include "recognition/Tonvexa32Core.h"
#include "render/LevelHelpers.h"
#include "tests/BlownTone.h"
#include "tests/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace tonvexa32_core_tests
{
constexpr double kPi = 3.14159265358979323846;

struct CoreFixture : testing::Test
{
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<Tonvexa32Core> core;

    int builtNote = 40, builtRate = 44100;

    // A wind-tracker core sized for a lowest note.
    void Build (int lowestNote = 40, int rate = 44100)
    {
        builtNote = lowestNote;
        builtRate = rate;
        core = std::make_unique<Tonvexa32Core> (*api, 77.78174591064453f);
        core->SetSampleRate (rate);
        core->SetLowestNote (lowestNote, 0.0f);
    }

    struct Tone
    {
        float hz, level;
    };

    // Writes into the core's four arrays the spectra of steady harmonic tones (harmonic h at
    // level / h, 20 harmonics below 10 kHz) as a core of the same size measures them once its
    // longest frame is full. A scratch core makes them, so the tracks of this one stay as they are.
    void ToneSpectra (std::initializer_list<Tone> tones)
    {
        auto scratch = std::make_unique<Tonvexa32Core> (*api, 77.78174591064453f);
        scratch->SetSampleRate (builtRate);
        scratch->SetLowestNote (builtNote, 0.0f);
        MonoBuffer block;
        block.sampleCount = 128;
        const int blocks = int (scratch->stft[3]->GetFrameLength()) / 128 + 2;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 128; ++i)
            {
                const double t = double (b * 128 + i) / builtRate;
                double v = 0.0;
                for (const Tone& tone : tones)
                    for (int h = 1; h <= 20 && h * tone.hz < 10000.0f; ++h)
                        v += tone.level / h * std::sin (2.0 * kPi * h * tone.hz * t);
                block.samples[i] = float (v);
            }
            scratch->Process (block);
        }
        std::copy (&scratch->spectrum[0][0], &scratch->spectrum[0][0] + 4 * Tonvexa32Core::kBins, &core->spectrum[0][0]);
    }

    void ClearSpectra()
    {
        for (auto& s : core->spectrum)
            std::fill (std::begin (s), std::end (s), 0.0f);
    }

    // Harmonics 1..count of hz below the spectra's top, harmonic h at level / h, each drawn as
    // a main lobe as wide as the resolution's Welch window makes it (first zero 1.43 · N / L
    // bins from the centre).
    void AddTone (float hz, float level, std::initializer_list<int> resolutions = { 0, 1, 2 }, int count = 20)
    {
        for (int r : resolutions)
        {
            const double halfWidth = 1.43 * core->fftSize / double (core->stft[r]->GetFrameLength());
            for (int h = 1; h <= count; ++h)
            {
                const double x = core->BinOf (double (h) * hz);
                for (int k = int (std::ceil (x - halfWidth)); k <= int (std::floor (x + halfWidth)); ++k)
                {
                    const double d = (k - x) / halfWidth;
                    if (k >= 0 && k < Tonvexa32Core::kBins && std::abs (d) < 1.0)
                        core->spectrum[r][k] += float (level / h * (1.0 - d * d));
                }
            }
        }
    }

    const DedoridFrame& Block() { return *core->AnalyseSpectra (128); }

    // The block's hand-made spectra analysed n times; returns the last frame.
    const DedoridFrame& Blocks (int n)
    {
        const DedoridFrame* f = nullptr;
        for (int i = 0; i < n; ++i)
            f = core->AnalyseSpectra (128);
        return *f;
    }

    int TrackOf (const DedoridFrame::Voice& v) const
    {
        for (int k = 0; k < Tonvexa32Core::kTrackCount; ++k)
            if (core->voiceIdOfTrack[k] == v.nid)
                return k;
        return -1;
    }
};

// --- Construction and set-up --------------------------------------------------------------------

TEST_F (CoreFixture, AFreshCoreHasTheRecordsDefaultsAndReturnsAnEmptyFrameEveryBlock)
{
    api->SetInputGate (0.37f);
    Tonvexa32Core fresh (*api, 123.5f);
    EXPECT_EQ (fresh.fftSize, 4096);
    EXPECT_EQ (fresh.analysisBins, 941);
    EXPECT_EQ (fresh.explainBins, 256);
    EXPECT_DOUBLE_EQ (fresh.lowestHz, double (123.5f));
    EXPECT_DOUBLE_EQ (fresh.upperHz, 5230.69989776);
    EXPECT_EQ (fresh.baseHz, 80.0f);
    EXPECT_EQ (fresh.maxCandidates, 13);
    EXPECT_EQ (fresh.stableSimilarity, 0.95f);
    EXPECT_TRUE (fresh.retriggerOnChange);
    EXPECT_EQ (fresh.upperNoteHz, 1250.0f);
    EXPECT_EQ (fresh.retriggerThreshold, 0.9985f);
    EXPECT_EQ (fresh.strengthScale, 0.3f);
    EXPECT_EQ (fresh.gate.load(), 0.37f);
    for (const auto& t : fresh.stft)
        EXPECT_EQ (t, nullptr);

    // Without transforms (and first without a rate) every block gives an empty frame.
    MonoBuffer block;
    block.sampleCount = 128;
    for (int i = 0; i < 128; ++i)
        block.samples[i] = float (0.5 * std::sin (2.0 * kPi * 220.0 * i / 44100.0));
    for (int rate : { 0, 44100 })
    {
        fresh.SetSampleRate (rate);
        for (int b = 0; b < 50; ++b)
        {
            const DedoridFrame* frame = fresh.Process (block);
            ASSERT_EQ (frame, &fresh.frame);
            EXPECT_EQ (frame->voiceCount, 0);
        }
        EXPECT_EQ (fresh.level.load(), 0.0f);
    }
    EXPECT_NEAR (fresh.frame.blockMs, 128.0 * 1000.0 / 44100.0, 1e-4);
}

// Sizing for a lowest note: the values below were worked out by hand from the note's lower edge
// (a quarter tone below it), the four frame lengths and the shift steps.
struct SetupCase
{
    int note, rate;
    float shift;
    int frames[4];
    int fftSize;
    double lowestHz, upperNoteHz, upperHz;
    int analysisBins;
};

TEST_F (CoreFixture, SetLowestNoteSizesTheFourTransforms)
{
    const SetupCase cases[] = {
        { 40, 44100, 0.0f, { 826, 1102, 1652, 3305 }, 4096, 80.0609, 1280.975, 4803.656, 446 },
        { 28, 44100, 0.0f, { 1652, 2203, 3305, 6610 }, 8192, 40.0305, 640.487, 2401.828, 446 },
        { 24, 44100, -0.1f, { 1983, 2644, 3966, 7931 }, 8192, 31.7722, 508.355, 1906.332, 354 },
        { 23, 44100, -0.2f, { 2005, 2674, 4011, 8021 }, 8192, 29.9890, 479.823, 1799.338, 334 },
        { 60, 44100, 0.0f, { 260, 347, 521, 1041 }, 4096, 254.1776, 4066.842, 15250.656, 1023 },
        { 40, 48000, 0.0f, { 899, 1199, 1799, 3597 }, 4096, 80.0609, 1280.975, 4803.656, 409 },
        { 28, 48000, 0.0f, { 1799, 2398, 3597, 7195 }, 8192, 40.0305, 640.487, 2401.828, 409 },
        { 24, 48000, -0.3f, { 1971, 2627, 3941, 7882 }, 8192, 31.7722, 508.355, 1906.332, 325 },
        { 100, 44100, 0.0f, { 26, 34, 52, 103 }, 4096, 2561.9496, 40991.195, 20000.0, 1023 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "note " << c.note << " at " << c.rate << " Hz");
        Build (c.note, c.rate);
        EXPECT_NEAR (core->baseShift, c.shift, 1e-6);
        EXPECT_NEAR (core->lowestHz, c.lowestHz, 1e-4);
        EXPECT_NEAR (core->baseHz, (1.0 - 0.5 * c.shift) * c.lowestHz, 1e-3);
        for (int r = 0; r < 4; ++r)
        {
            ASSERT_NE (core->stft[r], nullptr);
            EXPECT_EQ (core->stft[r]->GetFrameLength(), std::uint32_t (c.frames[r])) << "resolution " << r;
            EXPECT_EQ (core->stft[r]->GetFftSize(), std::uint32_t (c.fftSize));
            EXPECT_EQ (core->stft[r]->GetWindowKind(), 8u);
        }
        EXPECT_EQ (core->fftSize, c.fftSize);
        EXPECT_NEAR (core->upperNoteHz, c.upperNoteHz, 2e-3);
        EXPECT_NEAR (core->upperHz, c.upperHz, 1e-3);
        EXPECT_EQ (core->analysisBins, c.analysisBins);
        EXPECT_EQ (core->explainBins, c.analysisBins);
    }
}

TEST_F (CoreFixture, ARepeatedSetLowestNoteKeepsTheTransformsUnlessTheShiftWasLowered)
{
    Build (40);
    const STFT* first = core->stft[1].get();
    core->tracks[7].value = 3.0f;
    core->SetLowestNote (40, 0.0f);
    EXPECT_EQ (core->stft[1].get(), first);

    core->SetLowestNote (45, 0.0f); // another note: new transforms, the tracks stay
    EXPECT_NE (core->stft[1].get(), first);
    EXPECT_EQ (core->tracks[7].value, 3.0f);
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 2476u);

    // Note 24 had to lower the shift to −0.1: asking again with shift 0 rebuilds, same result.
    core->SetLowestNote (24, 0.0f);
    const STFT* low = core->stft[1].get();
    core->SetLowestNote (24, 0.0f);
    EXPECT_NE (core->stft[1].get(), low);
    EXPECT_NEAR (core->baseShift, -0.1f, 1e-6);
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 7931u);
    // With the shift it ended at, the call returns at once.
    const STFT* kept = core->stft[1].get();
    core->SetLowestNote (24, core->baseShift);
    EXPECT_EQ (core->stft[1].get(), kept);
}

TEST_F (CoreFixture, TheSetUpSplitsIntoBuildingOffTheTrackingThreadAndAdoptingByASwap)
{
    Build (40);
    EXPECT_EQ (core->BuildNoteSetup (40, 0.0f), nullptr); // nothing would change

    auto setup = core->BuildNoteSetup (28, 0.0f);
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (core->fftSize, 4096); // building leaves the core alone
    EXPECT_EQ (core->stft[3]->GetFrameLength(), 3305u);
    const STFT* built = setup->stft[3].get();
    const STFT* old = core->stft[3].get();

    core->AdoptNoteSetup (setup);
    EXPECT_EQ (core->stft[3].get(), built);
    EXPECT_EQ (setup->stft[3].get(), old); // the replaced transforms, to be freed by the caller
    EXPECT_EQ (core->fftSize, 8192);
    EXPECT_EQ (core->analysisBins, 446);
    EXPECT_NEAR (core->lowestHz, 40.0305, 1e-4);

    std::unique_ptr<Tonvexa32Core::NoteSetup> none;
    core->AdoptNoteSetup (none); // a null setup changes nothing
    EXPECT_EQ (core->stft[3].get(), built);

    Tonvexa32Core unrated (*api, 80.0f); // no rate: nothing to size
    EXPECT_EQ (unrated.BuildNoteSetup (40, 0.0f), nullptr);
}

#ifndef NDEBUG
TEST_F (CoreFixture, AdoptingASetupWhileProcessRunsIsCaughtInDebugBuilds)
{
    Build (40);
    EXPECT_DEATH (
        {
            std::atomic<bool> stop { false };
            std::thread tracking ([&] {
                MonoBuffer block;
                block.sampleCount = 128;
                while (!stop.load())
                    core->Process (block);
            });
            for (int i = 0; i < 1000; ++i)
            {
                auto setup = core->BuildNoteSetup (40 + (i % 2), 0.0f);
                core->AdoptNoteSetup (setup);
            }
            stop = true;
            tracking.join();
        },
        "processing");
}
#endif

// --- Spectrum helpers on hand-made spectra --------------------------------------------------------

TEST_F (CoreFixture, SpectrumAtBinInterpolatesAndReadsZeroFromBin1023)
{
    Build (40);
    ClearSpectra();
    core->spectrum[1][10] = 2.0f;
    core->spectrum[1][11] = 4.0f;
    core->spectrum[1][1022] = 1.0f;
    core->spectrum[1][1023] = 3.0f;
    const struct
    {
        float x, expected;
    } cases[] = { { 10.0f, 2.0f }, { 10.25f, 2.5f }, { 10.75f, 3.5f }, { 1022.5f, 2.0f },
                  { 1023.0f, 0.0f }, { 1023.9f, 0.0f }, { 5000.0f, 0.0f }, { -1.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (core->SpectrumAtBin (1, c.x), c.expected) << "at " << c.x;
}

TEST_F (CoreFixture, HarmonicSalienceSumsHarmonicsBelowTheAnalysisLimitAgainstTheirValleys)
{
    Build (40); // analysisBins 446
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
    {
        core->spectrum[0][20 * k] = 4.0f;
        core->spectrum[0][20 * k - 10] = 1.0f;
    }
    const auto plain = core->HarmonicSalience (0, 20.0f, 0.0f);
    EXPECT_FLOAT_EQ (plain.p, 44.0f);
    EXPECT_FLOAT_EQ (plain.q, 22.0f);
    const auto contrast = core->HarmonicSalience (0, 20.0f, 1.0f);
    EXPECT_FLOAT_EQ (contrast.p, 33.0f);
    EXPECT_FLOAT_EQ (contrast.q, 11.0f);
    // Harmonics from 446 on add nothing: f0 = 200 keeps 200 and 400 only.
    core->spectrum[0][200] = 4.0f;
    core->spectrum[0][400] = 4.0f;
    core->spectrum[0][600] = 100.0f;
    EXPECT_FLOAT_EQ (core->HarmonicSalience (0, 200.0f, 0.0f).p, 8.0f);
    core->spectrum[0][446] = 9.0f;
    const auto above = core->HarmonicSalience (0, 446.0f, 0.0f);
    EXPECT_EQ (above.p, 0.0f);
    EXPECT_EQ (above.q, 0.0f);
}

TEST_F (CoreFixture, HarmonicityIsTheShareOfTheHarmonicPeaksWithTheirFallingSkirts)
{
    Build (40); // explainBins 446
    float scratch[Tonvexa32Core::kBins];
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
        core->spectrum[2][20 * k] = 4.0f;
    EXPECT_FLOAT_EQ (core->Harmonicity (2, 20.0f, scratch), 1.0f);

    // Skirts falling away from a harmonic count with it, up to where they stop falling by 1 %.
    const float skirt[] = { 0.25f, 1.0f, 2.25f, 4.0f, 2.25f, 1.0f, 0.25f };
    for (int i = 0; i < 7; ++i)
        core->spectrum[2][97 + i] = skirt[i];
    EXPECT_FLOAT_EQ (core->Harmonicity (2, 20.0f, scratch), 1.0f);
    core->spectrum[2][104] = 0.25f; // level with its neighbour: the skirt ends before it
    // √: ten other harmonics at 2, this one's skirt 0.5 1 1.5 2 1.5 1 0.5, and 0.5 left out.
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 28.0 / 28.5, 1e-6);

    // An unrelated peak is unexplained.
    ClearSpectra();
    for (int k = 1; k <= 11; ++k)
        core->spectrum[2][20 * k] = 4.0f;
    core->spectrum[2][305] = 4.0f;
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 22.0 / 24.0, 1e-6);
    // Bins from explainBins on are outside the measure.
    core->spectrum[2][500] = 100.0f;
    EXPECT_NEAR (core->Harmonicity (2, 20.0f, scratch), 22.0 / 24.0, 1e-6);
}

TEST_F (CoreFixture, ProfileSimilarityComparesTheHarmonicShapesOfResolutionsOneAndTwo)
{
    Build (40); // upperHz 4803.66
    ClearSpectra();
    const float hz = core->HzOfBin (20.0);
    AddTone (hz, 1.0f, { 1, 2 });
    EXPECT_NEAR (core->ProfileSimilarity (hz), 1.0, 1e-3);
    EXPECT_EQ (core->ProfileSimilarity (4900.0f), 0.0f); // no harmonic below upperHz

    ClearSpectra();
    AddTone (hz, 1.0f, { 1 });
    EXPECT_EQ (core->ProfileSimilarity (hz), 0.0f); // resolution 2 silent

    // Odd harmonics in one, even in the other: nothing in common.
    ClearSpectra();
    for (int k = 1; k <= 20; ++k)
        core->spectrum[k % 2 == 0 ? 1 : 2][20 * k] = 1.0f;
    EXPECT_NEAR (core->ProfileSimilarity (hz), 0.0, 1e-6);
}

TEST_F (CoreFixture, NoteStrengthMeasuresInTheResolutionThatSuitsTheFrequency)
{
    Build (40); // baseHz 80.06: resolution 2 below 160.1 Hz, 1 below 320.2 Hz, else 0
    const struct
    {
        float hz;
        int resolution;
    } cases[] = { { 120.0f, 2 }, { 159.0f, 2 }, { 200.0f, 1 }, { 300.0f, 1 }, { 400.0f, 0 }, { 900.0f, 0 } };
    for (const auto& c : cases)
        for (int r = 0; r < 3; ++r)
        {
            ClearSpectra();
            AddTone (c.hz, 1.0f, { r });
            const float strength = core->NoteStrength (c.hz);
            EXPECT_EQ (strength > 0.0f, r == c.resolution) << c.hz << " Hz in resolution " << r << ": " << strength;
        }
    // The scale is the core's: doubled, the strength doubles.
    ClearSpectra();
    AddTone (200.0f, 1.0f, { 1 });
    const float base = core->NoteStrength (200.0f);
    core->strengthScale *= 2.0f;
    EXPECT_FLOAT_EQ (core->NoteStrength (200.0f), 2.0f * base);
}

TEST_F (CoreFixture, HarmonicChainFollowsEqualSpacingAndIsEmptyOnSilence)
{
    Build (40);
    float silent[Tonvexa32Core::kBins] = {};
    int chain[Tonvexa32Core::kBins];
    EXPECT_EQ (core->HarmonicChain (silent, 446, 20.0f, 0.97f, chain), 0);

    float comb[Tonvexa32Core::kBins] = {};
    for (int b = 20; b <= 440; b += 20)
        comb[b] = 1.0f;
    const int count = core->HarmonicChain (comb, 446, 20.0f, 0.97f, chain);
    ASSERT_EQ (count, 22);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ (chain[i], 440 - 20 * i);
}

TEST_F (CoreFixture, UpdateProfileNeedsAChainOverMoreThanHalfTheHarmonics)
{
    Build (40); // 0.5 · 446 bins / 20 bins = 11.15 harmonics needed
    core->resolution = 1;
    const float hz = core->HzOfBin (20.0);
    for (int harmonics : { 11, 12 })
    {
        SCOPED_TRACE (harmonics);
        ClearSpectra();
        for (int k = 1; k <= harmonics; ++k)
            core->spectrum[1][20 * k] = 4.0f;
        Tonvexa32Core::Track track;
        std::fill (std::begin (track.profile), std::end (track.profile), 0.5f);
        core->UpdateProfile (track, hz);
        EXPECT_EQ (track.pitchHz, hz);
        for (int h = 1; h <= harmonics; ++h)
            EXPECT_EQ (track.profile[h], harmonics == 12 ? 2.0f : 0.5f) << "harmonic " << h;
        EXPECT_EQ (track.profile[harmonics + 1], 0.5f);
    }
}

TEST (Tonvexa32CoreStatic, ProfileRatioAndPeakVertex)
{
    const float a[] = { 1.0f, 2.0f, 3.0f }, b[] = { 2.0f, 4.0f, 6.0f }, zero[] = { 0.0f, 0.0f, 0.0f };
    EXPECT_FLOAT_EQ (Tonvexa32Core::ProfileRatio (a, b, 3), 0.5f);
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (a, b, 0), 0.0f);
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (zero, b, 3), 0.0f);
    EXPECT_EQ (Tonvexa32Core::ProfileRatio (a, zero, 3), 0.0f);

    float position = 0.0f, value = 0.0f;
    const float symmetric[] = { 1.0f, 3.0f, 1.0f };
    ASSERT_TRUE (Tonvexa32Core::PeakVertex (symmetric, 1, position, value));
    EXPECT_FLOAT_EQ (position, 1.0f);
    EXPECT_FLOAT_EQ (value, 3.0f);
    const float leaning[] = { 1.0f, 3.0f, 2.0f };
    ASSERT_TRUE (Tonvexa32Core::PeakVertex (leaning, 1, position, value));
    EXPECT_FLOAT_EQ (position, 7.0f / 6.0f);
    EXPECT_FLOAT_EQ (value, 73.0f / 24.0f);
    const float plateau[] = { 1.0f, 3.0f, 3.0f };
    EXPECT_FALSE (Tonvexa32Core::PeakVertex (plateau, 1, position, value));
}

// --- The block's rules on the spectra of steady tones, with scripted track states --------------

TEST_F (CoreFixture, AToneFoundStartsOneVoiceWithItsPitchPressureHarmonicsAndString)
{
    Build (40);
    ToneSpectra ({ { 110.0f, 0.3f } });
    const int before = NoteIdCounter.load();
    const DedoridFrame& f = Block();
    ASSERT_EQ (f.voiceCount, 1);
    const auto& v = f.voices[0];
    EXPECT_EQ (v.nid, before);
    EXPECT_EQ (v.note, 45);
    EXPECT_EQ (v.age, 1);
    EXPECT_NEAR (v.pitch.Current(), 45.0, 0.1);
    EXPECT_GT (v.pressure.Current(), 0.0f);
    const int k = TrackOf (v);
    ASSERT_GE (k, 0);
    EXPECT_NEAR (v.harmonics[2].frequency, 3.0 * core->tracks[k].pitchHz, 1e-3);
    EXPECT_EQ (v.harmonics[2].heldAmplitude, core->tracks[k].harm[3]);
    StringAssignment work;
    int strings[6];
    const int notes[] = { 45 };
    AssignNotesToStrings (work, notes, 1, strings);
    EXPECT_EQ (v.string, int (std::find (strings, strings + 6, 45) - strings));
    EXPECT_GT (core->level.load(), core->gate.load());
    EXPECT_NEAR (f.blockMs, 128.0 * 1000.0 / 44100.0, 1e-4);

    const DedoridFrame& later = Blocks (5);
    ASSERT_EQ (later.voiceCount, 1);
    EXPECT_EQ (later.voices[0].nid, before);
    EXPECT_EQ (later.voices[0].age, 6);
}

TEST_F (CoreFixture, CandidatesStopAtBin199AndStayAboveTheLowestNote)
{
    // Lowest note 50: the bin of the highest note is 211, but fundamentals stop below bin 199
    // (2142.6 Hz). Lowest note 40: nothing at or below 80.06 Hz.
    const struct
    {
        int lowestNote;
        float hz;
        bool heard;
    } cases[] = { { 50, 2000.0f, true }, { 50, 2300.0f, false }, { 40, 84.0f, true }, { 40, 78.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, lowest note " << c.lowestNote);
        Build (c.lowestNote);
        ToneSpectra ({ { c.hz, 0.3f } });
        const DedoridFrame& f = Blocks (3);
        bool atPitch = false;
        for (int i = 0; i < f.voiceCount; ++i)
            atPitch = atPitch || std::abs (f.voices[i].pitch.Current() - HzToMidi (c.hz)) < 0.5f;
        EXPECT_EQ (atPitch, c.heard);
        EXPECT_LE (f.voiceCount, 1);
    }
}

TEST_F (CoreFixture, OneNoteIsAdmittedPerBlockAndAHigherOneEndsTheSoundingNote)
{
    // C3 and a weaker G4 a twelfth above: both pass every test for a new note (the G4 may rank
    // behind the C3, its own sub-harmonic), the stronger C3 first.
    Build (40);
    ToneSpectra ({ { 130.8f, 0.3f }, { 392.4f, 0.1f } });
    const int before = NoteIdCounter.load();
    const DedoridFrame& first = Block();
    ASSERT_EQ (first.voiceCount, 1);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);
    EXPECT_NEAR (first.voices[0].pitch.Current(), HzToMidi (130.8f), 0.2);
    const int lowId = first.voices[0].nid;
    const int lowTrack = TrackOf (first.voices[0]);

    // The G4 comes next block. The C3's track was matched in that block, so its slot is not free:
    // its voice ends and a new voice starts in the same block.
    const DedoridFrame& second = Block();
    ASSERT_EQ (second.voiceCount, 1);
    EXPECT_NEAR (second.voices[0].pitch.Current(), HzToMidi (392.4f), 0.2);
    EXPECT_NE (second.voices[0].nid, lowId);
    EXPECT_NE (second.voices[0].nid, lowId + 10000);
    EXPECT_NE (TrackOf (second.voices[0]), lowTrack);
    EXPECT_EQ (core->tracks[lowTrack].value, 0.0f);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ (Block().voiceCount, 1); // the C3 is below the sounding G4: it waits
}

TEST_F (CoreFixture, ALegatoStepUpReusesTheEndedSlotAndRestartsItsVoiceInPlace)
{
    Build (40);
    ToneSpectra ({ { 196.0f, 0.3f } }); // G3
    const DedoridFrame& held = Blocks (10);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;
    const int track = TrackOf (held.voices[0]);

    ToneSpectra ({ { 220.0f, 0.3f } }); // A3
    const DedoridFrame& step = Block();
    ASSERT_EQ (step.voiceCount, 1);
    EXPECT_EQ (step.voices[0].nid, id + 10000);
    EXPECT_EQ (step.voices[0].age, 1);
    EXPECT_EQ (step.voices[0].note, 57);
    EXPECT_EQ (core->voiceIdOfTrack[track], id + 10000);
    EXPECT_EQ (core->tracks[track].frames, 1);
}

TEST_F (CoreFixture, ALowerNoteWaitsUntilTheSoundingTrackHasEnded)
{
    Build (40);
    ToneSpectra ({ { 283.0f, 0.3f } });
    const DedoridFrame& held = Blocks (10);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;

    ToneSpectra ({ { 200.0f, 0.3f } });
    EXPECT_EQ (Block().voiceCount, 0); // the higher track ends unmatched: one block without a voice
    const DedoridFrame& low = Block();
    ASSERT_EQ (low.voiceCount, 1);
    EXPECT_NEAR (low.voices[0].pitch.Current(), HzToMidi (200.0f), 0.2);
    EXPECT_NE (low.voices[0].nid, id + 10000);
}

// The re-attack looks at the last ten entries of the track's change ring: a table of where the
// one changed entry sits (also behind the wrap from 0 to 99) and of the track's age.
TEST_F (CoreFixture, AChangedProfileReAttacksTheTrackAtMostEveryTwentyBlocks)
{
    const struct
    {
        int changeIndex; // newest entry before the block; the block pushes the next one
        int changedEntry;
        int framesBefore;
        bool reattacks;
    } cases[] = {
        { 50, 42, 20, true },  // eight blocks back
        { 50, 40, 20, false }, // ten blocks back: outside the window
        { 3, 95, 20, true },   // behind the wrap: ((4 − 9) mod 100) = 95
        { 3, 94, 20, false },
        { 99, 91, 20, true },  // the block's entry wraps to 0
        { 50, 42, 19, false }, // the track is only 20 blocks old after this block
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ring at " << c.changeIndex << ", change at " << c.changedEntry
                                         << ", " << c.framesBefore << " blocks");
        Build (40);
        core->retriggerThreshold = 0.9985f;
        ToneSpectra ({ { 200.0f, 0.3f } });
        // Without the longest frame the choice is never resolution 3, whose same-note readings
        // are not re-attacked.
        std::fill (std::begin (core->spectrum[3]), std::end (core->spectrum[3]), 0.0f);
        const DedoridFrame& held = Blocks (30);
        ASSERT_EQ (held.voiceCount, 1);
        const int id = held.voices[0].nid;
        auto& t = core->tracks[TrackOf (held.voices[0])];
        std::fill (std::begin (t.changes), std::end (t.changes), 0.0f);
        t.changes[c.changedEntry] = 0.5f;
        t.changeIndex = c.changeIndex;
        t.frames = c.framesBefore;

        const DedoridFrame& f = Block();
        EXPECT_LE (core->resolution, 2);
        ASSERT_EQ (f.voiceCount, 1);
        EXPECT_EQ (t.frames, c.reattacks ? 1 : c.framesBefore + 1);
        EXPECT_EQ (f.voices[0].nid, c.reattacks ? id + 10000 : id);
    }
}

TEST_F (CoreFixture, ALongFrameReadingOfTheSameNoteIsNotReAttacked)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 0.3f } });
    const DedoridFrame& held = Blocks (30);
    ASSERT_EQ (held.voiceCount, 1);
    ASSERT_EQ (core->resolution, 3); // a steady tone: the longest frame explains it best
    auto& t = core->tracks[TrackOf (held.voices[0])];
    t.changes[(t.changeIndex + 99) % 100] = 0.5f;
    const int frames = t.frames;
    Block();
    EXPECT_EQ (t.frames, frames + 1);
}

TEST_F (CoreFixture, AFallingProfileReleasesTheVoiceUntilTheNoteIsStrongAgain)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 0.3f } });
    const DedoridFrame& held = Blocks (30);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;
    const int k = TrackOf (held.voices[0]);
    auto& t = core->tracks[k];
    // As if the harmonics had been ten times stronger a block ago.
    for (auto& p : t.profile)
        p *= 10.0f;

    EXPECT_EQ (Block().voiceCount, 0);
    EXPECT_TRUE (t.released);
    EXPECT_EQ (core->voiceIdOfTrack[k], 0);

    const int next = NoteIdCounter.load();
    const DedoridFrame& back = Block(); // the note is above the gate: released clears
    EXPECT_FALSE (t.released);
    ASSERT_EQ (back.voiceCount, 1);
    EXPECT_EQ (back.voices[0].nid, next);
    EXPECT_NE (back.voices[0].nid, id + 10000);
}

TEST_F (CoreFixture, ARefusedVoiceStillUsesUpANoteId)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 2000.0f } }); // pressure above 10000
    for (int b = 0; b < 3; ++b)
    {
        const int before = NoteIdCounter.load();
        EXPECT_EQ (Block().voiceCount, 0);
        EXPECT_EQ (NoteIdCounter.load(), before + 1);
    }
}

// --- Audio through Process ---------------------------------------------------------------------

TEST_F (CoreFixture, SilenceLongerThanTheLongestFrameEmptiesSpectraAndFrame)
{
    Build (40);
    MonoBuffer block;
    block.sampleCount = 128;
    long n = 0;
    for (int b = 0; b < 150; ++b, n += 128)
    {
        for (int i = 0; i < 128; ++i)
            block.samples[i] = float (0.3 * std::sin (2.0 * kPi * 220.0 * double (n + i) / 44100.0));
        core->Process (block);
    }
    ASSERT_EQ (core->frame.voiceCount, 1);

    std::fill (std::begin (block.samples), std::end (block.samples), 0.0f);
    const int longest = int (core->stft[3]->GetFrameLength());
    int blocks = 0;
    while (core->Process (block)->voiceCount > 0 && blocks < 200)
        ++blocks;
    EXPECT_LE (blocks * 128, longest);
    for (int b = 0; b * 128 < longest; ++b)
        core->Process (block);
    for (const auto& s : core->spectrum)
        EXPECT_EQ (*std::max_element (std::begin (s), std::end (s)), 0.0f);
    EXPECT_EQ (core->frame.voiceCount, 0);
    EXPECT_EQ (core->level.load(), 0.0f);
    for (const auto& t : core->tracks)
        EXPECT_EQ (t.value, 0.0f);
}

TEST_F (CoreFixture, ProcessAllocatesNothingOverALegatoRun)
{
    Build (40);
    std::vector<tonvexa::test::PluckedNote> notes;
    for (int i = 0; i < 6; ++i)
        notes.push_back ({ 0.05 + 0.15 * i, 52.0 + 2 * i, 0.15, 0.5f });
    const auto audio = tonvexa::test::RenderBlownTones (notes, 44100.0, 300 * 128 / 44100.0 + 0.01);
    MonoBuffer block;
    block.sampleCount = 128;
    int voiced = 0;
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 300; ++b)
    {
        std::copy (audio.begin() + b * 128, audio.begin() + (b + 1) * 128, block.samples);
        voiced += core->Process (block)->voiceCount;
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (voiced, 200);
}

TEST_F (CoreFixture, GateAndLevelCrossThreadsWhileProcessRuns)
{
    Build (40);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread panel ([&] {
        while (!stop.load())
        {
            core->gate.store (reads % 2 == 0 ? 0.1f : 0.2f, std::memory_order_relaxed);
            if (std::isfinite (core->level.load (std::memory_order_relaxed)))
                ++reads;
        }
    });
    MonoBuffer block;
    block.sampleCount = 128;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < 128; ++i)
            block.samples[i] = float (0.3 * std::sin (2.0 * kPi * 330.0 * double (b * 128 + i) / 44100.0));
        EXPECT_LE (core->Process (block)->voiceCount, 1);
    }
    stop = true;
    panel.join();
    EXPECT_GT (reads.load(), 0);
}
} // namespace tonvexa32_core_tests
