// The 3.1 core's set-up, its spectrum and band reads and the measures and candidate search of
// the first half of its block.
#include "framework/DedoridAudioBlock.h"
#include "framework/ResonatorBank.h"
#include "recognition/STFT.h"
#include "recognition/Tonvexa31Core.h"
#include "tests/Tonvexa31Fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

namespace tonvexa31_core_tests
{
using tonvexa::test::BandHz;
using tonvexa::test::Tonvexa31Fixture;

// --- Set-up ----------------------------------------------------------------------------------

TEST (Tonvexa31Core, BandScaleEndsAndPositions)
{
    EXPECT_EQ (Tonvexa31Core::BandFrequency (0), 0.98039216f);
    EXPECT_EQ (Tonvexa31Core::BandFrequency (255), 2650.98046875f);
    for (int i = 0; i < Tonvexa31Core::kBands; ++i)
        EXPECT_NEAR (Tonvexa31Core::BandPosition (BandHz (i)), (float) i, 2e-4f) << i;
    EXPECT_EQ (Tonvexa31Core::BandPosition (0.0f), -5.0f);
    EXPECT_EQ (Tonvexa31Core::BandPosition (-3.0f), -5.0f);
    EXPECT_NEAR (Tonvexa31Core::BandPosition (Tonvexa31Fixture::kLowest), 39.535767f, 1e-5f);
}

TEST (Tonvexa31Core, ConstructionMakesNothingAndTakesTheHostGate)
{
    tonvexa::test::HostApiFixture host;
    host.api->SetInputGate (0.37f);
    Tonvexa31Core core (*host.api, Tonvexa31Fixture::kLowest);
    EXPECT_EQ (core.stft, nullptr);
    EXPECT_EQ (core.longBank, nullptr);
    EXPECT_EQ (core.shortBank, nullptr);
    EXPECT_EQ (core.lowestFrequency, 77.78174591064453);
    EXPECT_EQ (core.topBandFrequency, 2650.98046875);
    EXPECT_FLOAT_EQ (core.gateThreshold.load(), 0.37f);
    EXPECT_EQ (core.pendingTilt.load(), 0.0f);
    EXPECT_EQ (core.tilt, 0.5f);
    EXPECT_EQ (core.maxCandidates, 3);
    EXPECT_EQ (core.upperSearchFrequency, 1250.0f);
    EXPECT_EQ (core.levelGain, 0.3f);
    EXPECT_EQ (core.outputFrame.voiceCount, 0);

    // Without a transform the spectrum is all zeros, and a block analyses nothing.
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 1.0f);
    const float samples[4] = { 1.0f, -1.0f, 1.0f, -1.0f };
    core.UpdateSpectrum (samples, 4);
    EXPECT_TRUE (std::all_of (std::begin (core.spectrum), std::end (core.spectrum), [] (float v) { return v == 0.0f; }));
    MonoBuffer block;
    block.sampleCount = 4;
    EXPECT_EQ (&core.Process (block), &core.outputFrame);
    EXPECT_EQ (core.SpectrumAt (100.0f), 0.0f);
}

struct RateCase
{
    int rate;
    std::uint32_t frameLength;
    double longLength, shortLength;
};

void PrintTo (const RateCase& c, std::ostream* os) { *os << c.rate; }

class Tonvexa31SetUp : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (Tonvexa31SetUp, TablesBanksAndTransform)
{
    const RateCase& c = GetParam();
    Tonvexa31Fixture f (c.rate);
    const auto& core = *f.core;
    ASSERT_NE (core.stft, nullptr);
    EXPECT_EQ (core.stft->GetFrameLength(), c.frameLength);
    EXPECT_EQ (core.stft->GetFftSize(), 4096u);
    EXPECT_EQ (core.stft->GetWindowKind(), 2u);
    EXPECT_EQ (core.sampleRate, c.rate);
    for (int i = 0; i < Tonvexa31Core::kBands; ++i)
    {
        // Every band is clamped to the longest resonator: one bandwidth over the whole scale.
        ASSERT_NEAR (core.longLengths[i], c.longLength, 1e-3) << i;
        ASSERT_NEAR (core.shortLengths[i], c.shortLength, 1e-3) << i;
        EXPECT_EQ (core.bandFrequencies[i], BandHz (i));
    }
    EXPECT_EQ (core.bandFrequencies[Tonvexa31Core::kBands], 0.0);
    EXPECT_NEAR (c.rate / core.longLengths[0], 22.05, 0.01);
    EXPECT_NEAR (c.rate / core.shortLengths[0], 44.09, 0.01);

    for (const auto* bank : { core.longBank.get(), core.shortBank.get() })
    {
        ASSERT_NE (bank, nullptr);
        EXPECT_TRUE (bank->IsConfigured());
        const double length = bank == core.longBank.get() ? c.longLength : c.shortLength;
        const double r = std::exp (-3.14159265358979323846 / length);
        ASSERT_EQ (bank->bandGains.size(), 256u);
        EXPECT_NEAR (bank->bandGains[100], 1.0 / (32.0 * (1.0 - r)), 1e-3);
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, Tonvexa31SetUp,
                          ::testing::Values (RateCase { 44100, 1134, 2000.274, 1000.137 },
                                             RateCase { 48000, 1234, 2177.169, 1088.584 }),
                          [] (const ::testing::TestParamInfo<RateCase>& info) { return std::to_string (info.param.rate); });

TEST (Tonvexa31Core, SineAtABandCentrePeaksInThatBandOfBothBanks)
{
    for (int rate : { 44100, 48000 })
        for (int band : { 45, 100, 180, 240 })
        {
            Tonvexa31Fixture f (rate);
            auto& core = *f.core;
            const double hz = BandHz (band);
            MonoBuffer block;
            long t = 0;
            for (int b = 0; b < 100; ++b)
            {
                block.sampleCount = 128;
                for (int i = 0; i < 128; ++i, ++t)
                    block.samples[i] = (float) (0.3 * std::sin (2.0 * 3.14159265358979323846 * hz * (double) t / rate));
                core.MeasureBlock (block.samples, block.sampleCount);
            }
            const auto longPeak = std::max_element (std::begin (core.longBandLevels), std::end (core.longBandLevels));
            const auto shortPeak = std::max_element (std::begin (core.shortBandLevels), std::end (core.shortBandLevels));
            EXPECT_EQ (longPeak - std::begin (core.longBandLevels), band) << rate;
            EXPECT_EQ (shortPeak - std::begin (core.shortBandLevels), band) << rate;
            // The spectrum is normalised: a sine of amplitude a reads about a at its frequency.
            EXPECT_NEAR (core.SpectrumAt ((float) hz), 0.3f, 0.05f) << rate << " " << band;
        }
}

// --- Spectrum and band reads -----------------------------------------------------------------------

TEST (Tonvexa31Core, SpectrumReadsEndBeforeBin1023)
{
    Tonvexa31Fixture f (44100);
    auto& core = *f.core;
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 1.0f);
    const float edge = 1023.0f * 44100.0f / 4096.0f; // 11014.23 Hz
    EXPECT_EQ (core.SpectrumAt (edge - 1.0f), 1.0f);
    EXPECT_EQ (core.SpectrumAt (edge + 0.1f), 0.0f);
    EXPECT_EQ (core.SpectrumAt (15000.0f), 0.0f);
    EXPECT_EQ (core.SpectrumAt (-10.0f), 0.0f);

    // Linear interpolation between the two bins around the frequency.
    core.spectrum[10] = 2.0f;
    core.spectrum[11] = 4.0f;
    EXPECT_NEAR (core.SpectrumAt (10.25f * 44100.0f / 4096.0f), 2.5f, 1e-4f);

    // 2000 Hz: harmonics 1..5 lie below the edge, 6..11 above it.
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 4.0f);
    const HarmonicSums sums = core.HarmonicSum (2000.0f);
    EXPECT_FLOAT_EQ (sums.sum, 20.0f);
    EXPECT_FLOAT_EQ (sums.sumOfRoots, 10.0f);

    // Brightness: equal levels on all eleven harmonics centre on the sixth: (6 - 4) / 2.
    EXPECT_NEAR (core.HarmonicBrightnessAt (100.0f), 1.0f, 1e-6f);
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 0.0f);
    EXPECT_EQ (core.HarmonicBrightnessAt (100.0f), 0.0f);
}

TEST (Tonvexa31Core, BandReadsInterpolateAndStopAtBothEnds)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    for (int i = 0; i < Tonvexa31Core::kBands; ++i)
    {
        core.longBandLevels[i] = (float) i;
        core.shortBandLevels[i] = 2.0f * (float) i;
    }
    struct Case
    {
        float position, longRead, shortRead;
    };
    // Positions below 0 read 0 in every read (before band 0 there is no band to interpolate).
    const Case cases[] = { { 10.0f, 10.0f, 20.0f },   { 10.25f, 10.25f, 20.5f }, { 0.0f, 0.0f, 0.0f },
                           { 254.0f, 254.0f, 508.0f }, { 254.5f, 254.5f, 509.0f }, { 255.0f, 0.0f, 0.0f },
                           { 300.0f, 0.0f, 0.0f },     { -0.5f, 0.0f, 0.0f },     { -1.0f, 0.0f, 0.0f },
                           { -5.0f, 0.0f, 0.0f } };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (core.LongBandAt (c.position), c.longRead) << c.position;
        EXPECT_FLOAT_EQ (core.ShortBandAt (c.position), c.shortRead) << c.position;
        EXPECT_FLOAT_EQ (core.LongBandAtMost (c.position, 100.0f), std::min (c.longRead, 100.0f)) << c.position;
        EXPECT_FLOAT_EQ (core.ShortBandAtMost (c.position, 100.0f), std::min (c.shortRead, 100.0f)) << c.position;
    }
}

// The reads that reach below band 0 (harmonics of very low frequencies, a frequency of 0 whose
// position is -5) depend only on the band arrays, not on what lies in memory before them.
TEST (Tonvexa31Core, ReadsBelowBandZeroDoNotReachBeforeTheArrays)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    auto results = [&core] {
        return std::vector<float> { core.OnsetRatio (0.05f), core.OnsetRatio (3.0f),
                                    (float) core.NotesCompatible (200.0f, 0.0f, true),
                                    (float) core.NotesCompatible (0.0f, 200.0f, false),
                                    core.HarmonicBandEnergy (0.5f).sum };
    };
    std::fill (std::begin (core.longBandLevels), std::end (core.longBandLevels), 1.0f);
    std::fill (std::begin (core.shortBandLevels), std::end (core.shortBandLevels), 1.0f);
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 0.0f);
    const auto quiet = results();
    // The arrays laid out before the band levels hold something else now.
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 1.0e6f);
    core.longBandLevels[254] = core.longBandLevels[255] = 1.0e6f;
    EXPECT_EQ (results(), quiet);
}

// --- Measures ---------------------------------------------------------------------------------------

TEST (Tonvexa31Core, RefinePeakTable)
{
    struct Case
    {
        float a, b, c;
        bool peak;
        float position, value;
    };
    const Case cases[] = {
        { 1.0f, 2.0f, 1.0f, true, 5.0f, 2.0f },              // symmetric: at i, value b
        { 1.0f, 3.0f, 2.0f, true, 5.0f + 1.0f / 6.0f, 3.0f + 1.0f / 24.0f },
        { 2.0f, 3.0f, 1.0f, true, 5.0f - 1.0f / 6.0f, 3.0f + 1.0f / 24.0f },
        { 1.0f, 2.0f, 2.0f, false, 0.0f, 0.0f },             // a plateau is no peak
        { 3.0f, 2.0f, 1.0f, false, 0.0f, 0.0f },
        { 0.0f, 0.0f, 0.0f, false, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        float values[8] = {};
        values[4] = c.a;
        values[5] = c.b;
        values[6] = c.c;
        const RefinedPeak peak = Tonvexa31Core::RefinePeak (values, 5);
        EXPECT_EQ (peak.isPeak, c.peak) << c.a << " " << c.b << " " << c.c;
        EXPECT_NEAR (peak.position, c.position, 1e-5f);
        EXPECT_NEAR (peak.value, c.value, 1e-5f);
    }
}

TEST (Tonvexa31Core, HarmonicContrastAgainstItsBackground)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    // A flat background: each harmonic is 1 against 0.5 + 1 / 3 around it.
    std::fill (std::begin (core.shortBandLevels), std::end (core.shortBandLevels), 1.0f);
    HarmonicContrastResult flat = core.HarmonicContrast (200.0f, 1.0f);
    EXPECT_NEAR (flat.contrast, 11.0f * (1.0f - 5.0f / 6.0f), 1e-4f);
    EXPECT_NEAR (flat.rootContrast, 11.0f * (1.0f - std::sqrt (5.0f / 6.0f)), 1e-4f);
    EXPECT_NEAR (core.HarmonicContrast (200.0f, 0.0f).contrast, 11.0f, 1e-4f);
    // At 400 Hz harmonics 7..11 reach band 255 and do not count.
    EXPECT_NEAR (core.HarmonicContrast (400.0f, 0.0f).contrast, 6.0f, 1e-4f);

    // A painted tone stands alone: its harmonics against silence.
    f.ClearLevels();
    f.PaintTone (220.0f, 1.0f);
    const HarmonicContrastResult tone = core.HarmonicContrast (220.0f, 1.0f);
    float expected = 0.0f;
    for (int k = 1; k <= 11; ++k)
        expected += 1.0f / (float) k;
    EXPECT_NEAR (tone.contrast, expected, 1e-4f);
    EXPECT_LT (core.HarmonicContrast (233.0f, 1.0f).contrast, 0.5f * tone.contrast);
}

TEST (Tonvexa31Core, ExplainedFractionCoversHarmonicsAndTheirFallingFlanks)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    float image[256];
    std::fill (std::begin (image), std::end (image), 7.0f);
    EXPECT_EQ (core.ExplainedFraction (nullptr, 0, image), 0.0f);
    EXPECT_TRUE (std::all_of (std::begin (image), std::end (image), [] (float v) { return v == 0.0f; }));

    // One harmonic at band 50 with a lower flank that keeps falling by more than 5 % down to
    // band 47; band 46 falls too little; band 200 lies far off.
    f.ClearLevels();
    float* s = core.shortBandLevels;
    s[50] = 1.0f;
    s[49] = 0.8f;
    s[48] = 0.4f;
    s[47] = 0.2f;
    s[46] = 0.195f;
    s[200] = 1.0f;
    TrackSlot record;
    record.frequency = BandHz (50);
    const float covered = 1.0f + std::sqrt (0.8f) + std::sqrt (0.4f) + std::sqrt (0.2f);
    const float total = covered + std::sqrt (0.195f) + 1.0f;
    EXPECT_NEAR (core.ExplainedFraction (&record, 1, image), covered / total, 1e-5f);
    EXPECT_FLOAT_EQ (image[47], std::sqrt (0.2f));
    EXPECT_EQ (image[46], 0.0f);
    EXPECT_EQ (image[200], 0.0f);

    // The upper flank, and the note's own share through NoteExplainedFraction.
    s[51] = 0.5f;
    s[52] = 0.25f;
    s[53] = 0.24f;
    const float upper = covered + std::sqrt (0.5f) + std::sqrt (0.25f);
    const float all = upper + std::sqrt (0.24f) + std::sqrt (0.195f) + 1.0f;
    EXPECT_NEAR (core.NoteExplainedFraction (BandHz (50)), upper / all, 1e-5f);

    // Band 255 counts in the total with its own level but is never covered.
    f.ClearLevels();
    s[100] = 1.0f;
    s[255] = 3.0f;
    record.frequency = BandHz (100);
    EXPECT_NEAR (core.ExplainedFraction (&record, 1, image), 1.0f / (1.0f + std::sqrt (3.0f)), 1e-5f);
}

TEST (Tonvexa31Core, HarmonicAgreementOfBankAndSpectrum)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (220.0f, 1.0f);
    EXPECT_NEAR (core.HarmonicAgreement (220.0f), 1.0f, 0.02f);
    EXPECT_EQ (core.HarmonicAgreement (2700.0f), 0.0f); // above the top band: no harmonic
    EXPECT_EQ (core.HarmonicAgreement (0.0f), 0.0f);
    // Levels in the bank but none in the spectrum (or the other way round): no agreement.
    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 0.0f);
    EXPECT_EQ (core.HarmonicAgreement (220.0f), 0.0f);
    f.ClearLevels();
    f.PaintTone (220.0f, 1.0f);
    std::fill (std::begin (core.shortBandLevels), std::end (core.shortBandLevels), 0.0f);
    EXPECT_EQ (core.HarmonicAgreement (220.0f), 0.0f);
}

TEST (Tonvexa31Core, MeasuresWithoutADecision)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    std::fill (std::begin (core.shortBandLevels), std::end (core.shortBandLevels), 4.0f);
    // 400 Hz: harmonics 1..6 lie below band 254.
    const HarmonicSums shortSums = core.ShortHarmonicSum (400.0f);
    EXPECT_FLOAT_EQ (shortSums.sum, 24.0f);
    EXPECT_FLOAT_EQ (shortSums.sumOfRoots, 12.0f);

    std::fill (std::begin (core.spectrum), std::end (core.spectrum), 1.0f);
    const HarmonicContrastResult spectrum = core.SpectrumContrast (400.0f, 1.0f);
    EXPECT_NEAR (spectrum.contrast, 6.0f * (1.0f - 5.0f / 6.0f), 1e-4f);

    // Strict peaks of the short bank at 3/2 and 5/2 of f (f / 2 lies below the lowest pitch).
    f.ClearLevels();
    const float hz = 120.0f;
    for (float ratio : { 1.5f, 2.5f })
        core.shortBandLevels[Tonvexa31Core::NearestBand (ratio * hz)] = 1.0f;
    EXPECT_EQ (core.SubharmonicPeakCount (hz), 2);
    EXPECT_EQ (core.SubharmonicPeakCount (1000.0f), 0);
}

TEST (Tonvexa31Core, NotesCompatibleByDirection)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    f.PaintTone (110.0f, 1.0f, false, true);
    // Higher against lower: always unless strict.
    EXPECT_TRUE (core.NotesCompatible (220.0f, 110.0f, false));
    EXPECT_TRUE (core.NotesCompatible (110.0f, 110.0f, true));
    // Lower against higher: the lower note must be at least as strong in its first harmonics.
    EXPECT_TRUE (core.NotesCompatible (110.0f, 300.0f, false));
    EXPECT_FALSE (core.NotesCompatible (90.0f, 110.0f, false));

    const PeakCandidate list[] = { { 90.0f, 1.0f }, { 110.0f, 1.0f }, { 90.0f, 1.0f } };
    DedoridFrame frame;
    frame.Clear();
    // 110 against the entries before its own: 90 is lower, compatible.
    EXPECT_TRUE (core.NotesCompatibleWithFrame (110.0f, list, 3, frame, false));
    // 90 is first in the list: nothing before it; a voice at 110 Hz makes it incompatible.
    EXPECT_TRUE (core.NotesCompatibleWithFrame (90.0f, list, 3, frame, false));
    frame.AddVoice (5, -1, 45, 100.0f, 0);
    frame.voices[0].PushValues (45.0f, 45.0f, 100.0f, 0.5f);
    EXPECT_FALSE (core.NotesCompatibleWithFrame (90.0f, list, 3, frame, false));
}

TEST (Tonvexa31Core, ReduceToMonophonicKeepsTheLoudestVoice)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    DedoridFrame input;
    input.Clear();
    input.blockMs = 2.9f;
    input.AddVoice (11, 2, 50, 40.0f, 0);
    input.AddVoice (12, 3, 57, 90.0f, 0);
    for (int v = 0; v < 2; ++v)
        input.voices[v].PushValues ((float) input.voices[v].note, (float) input.voices[v].note,
                                    v == 0 ? 40.0f : 90.0f, 0.5f);

    DedoridFrame& mono = core.ReduceToMonophonic (input);
    ASSERT_EQ (mono.voiceCount, 1);
    EXPECT_EQ (mono.voices[0].nid, 12);
    EXPECT_EQ (mono.voices[0].string, 3);
    EXPECT_EQ (mono.voices[0].age, 1);
    EXPECT_EQ (mono.blockMs, 2.9f);

    // The same voice bends by half a semitone: continued.
    input.voices[1].PushValues (57.5f, 57.5f, 80.0f, 0.5f);
    core.ReduceToMonophonic (input);
    ASSERT_EQ (mono.voiceCount, 1);
    EXPECT_EQ (mono.voices[0].age, 2);
    EXPECT_FLOAT_EQ (mono.voices[0].pitch.Current(), 57.5f);

    // The lower voice becomes the loudest: a new monophonic voice starts beside the old one,
    // which lasts while an input voice within a semitone of it does.
    input.voices[0].PushValues (50.0f, 50.0f, 200.0f, 0.5f);
    core.ReduceToMonophonic (input);
    ASSERT_EQ (mono.voiceCount, 2);
    EXPECT_EQ (mono.voices[1].nid, 11);
    input.RemoveVoiceAt (1);
    core.ReduceToMonophonic (input);
    ASSERT_EQ (mono.voiceCount, 1);
    EXPECT_EQ (mono.voices[0].nid, 11);
    EXPECT_EQ (mono.voices[0].age, 2);

    DedoridFrame empty;
    empty.Clear();
    EXPECT_EQ (core.ReduceToMonophonic (empty).voiceCount, 0);
}

// --- Salience and candidates --------------------------------------------------------------------------

// Salience written by hand: peaks where the case puts them, the same in both curves.
struct SearchFixture : Tonvexa31Fixture
{
    void Peaks (std::initializer_list<std::pair<int, float>> peaks)
    {
        auto& c = *core;
        std::fill (std::begin (c.levelSalience), std::end (c.levelSalience), 0.0f);
        for (const auto& [band, value] : peaks)
        {
            c.levelSalience[band] = value;
            c.levelSalience[band - 1] = std::max (c.levelSalience[band - 1], 0.5f * value);
            c.levelSalience[band + 1] = std::max (c.levelSalience[band + 1], 0.5f * value);
        }
        std::copy (std::begin (c.levelSalience), std::end (c.levelSalience), c.rootSalience);
        c.tilt = 0.0f;
        c.FindCandidates();
    }
};

TEST (Tonvexa31Core, PeakSearchCoversBands39To172)
{
    SearchFixture f;
    auto& core = *f.core;
    struct Case
    {
        int band;
        bool found;
    };
    const Case cases[] = { { 38, false }, { 40, true }, { 100, true }, { 172, true }, { 173, false }, { 185, false } };
    for (const auto& c : cases)
    {
        f.Peaks ({ { c.band, 1.0f } });
        EXPECT_EQ (core.levelCandidates.count, c.found ? 1 : 0) << c.band;
        EXPECT_EQ (core.rootCandidates.count, c.found ? 1 : 0) << c.band;
        if (c.found)
        {
            EXPECT_NEAR (core.levelCandidates.entries[0].frequency, BandHz (c.band), 1e-3f);
            // Score: the peak value times the square root of the frequency (tilt 0).
            EXPECT_NEAR (core.levelCandidates.entries[0].score, std::sqrt (BandHz (c.band)), 1e-3f);
        }
    }

    // Band 39 lies below the lowest pitch's position 39.54 however far its peak leans up.
    std::fill (std::begin (core.levelSalience), std::end (core.levelSalience), 0.0f);
    core.levelSalience[38] = 0.0f;
    core.levelSalience[39] = 1.0f;
    core.levelSalience[40] = 0.999f;
    std::copy (std::begin (core.levelSalience), std::end (core.levelSalience), core.rootSalience);
    core.FindCandidates();
    EXPECT_EQ (core.levelCandidates.count, 0);

    // Silence: no peaks at all.
    f.Peaks ({});
    EXPECT_EQ (core.levelCandidates.count, 0);
    EXPECT_EQ (core.onsetCandidates.count, 0);
}

TEST (Tonvexa31Core, AtMostThreeLevelCandidatesBestFirst)
{
    SearchFixture f;
    auto& core = *f.core;
    f.Peaks ({ { 50, 1.0f }, { 70, 4.0f }, { 90, 2.0f }, { 110, 5.0f }, { 130, 3.0f } });
    ASSERT_EQ (core.levelCandidates.count, 3);
    EXPECT_NEAR (core.levelCandidates.entries[0].frequency, BandHz (110), 1e-3f);
    // Scores weigh the peak by the square root of its frequency: 130 (3) beats 70 (4).
    EXPECT_NEAR (core.levelCandidates.entries[1].frequency, BandHz (130), 1e-3f);
    EXPECT_NEAR (core.levelCandidates.entries[2].frequency, BandHz (70), 1e-3f);
    // The root list keeps every peak, best first.
    ASSERT_EQ (core.rootCandidates.count, 5);
    for (int i = 1; i < 5; ++i)
        EXPECT_GE (core.rootCandidates.entries[i - 1].score, core.rootCandidates.entries[i].score);
}

TEST (Tonvexa31Core, OnsetCandidatesAtMostThreeAndApart)
{
    SearchFixture f;
    auto& core = *f.core;
    // Onset energy at the harmonics of five candidates; two of them lie within a ratio of 1.1
    // of a stronger one.
    const int bands[] = { 60, 62, 90, 120, 122 };
    const float energy[] = { 5.0f, 4.0f, 1.0f, 3.0f, 6.0f };
    std::fill (std::begin (core.onsetEnvelope), std::end (core.onsetEnvelope), 0.0f);
    std::fill (std::begin (core.previousOnsetEnvelope), std::end (core.previousOnsetEnvelope), 0.0f);
    for (int i = 0; i < 5; ++i)
        for (int k = 1; k <= 5; ++k)
        {
            const int n = Tonvexa31Core::NearestBand ((float) k * BandHz (bands[i]));
            if (n < 255)
                core.onsetEnvelope[n] = std::max (core.onsetEnvelope[n], energy[i]);
        }
    f.Peaks ({ { 60, 1.0f }, { 62, 1.0f }, { 90, 1.0f }, { 120, 1.0f }, { 122, 1.0f } });
    ASSERT_LE (core.onsetCandidates.count, 3);
    ASSERT_GE (core.onsetCandidates.count, 1);
    for (int a = 0; a < core.onsetCandidates.count; ++a)
        for (int b = a + 1; b < core.onsetCandidates.count; ++b)
        {
            const float fa = core.onsetCandidates.entries[a].frequency, fb = core.onsetCandidates.entries[b].frequency;
            EXPECT_GE (std::max (fa, fb) / std::min (fa, fb), 1.1f);
            EXPECT_GE (core.onsetCandidates.entries[a].score, core.onsetCandidates.entries[b].score);
        }
    // The strongest (band 122) leads; band 120 is too close to it and drops out.
    EXPECT_NEAR (core.onsetCandidates.entries[0].frequency, BandHz (122), 1e-3f);
}

TEST (Tonvexa31Core, SalienceStopsAtBand199)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    std::fill (std::begin (core.longBandLevels), std::end (core.longBandLevels), 1.0f);
    std::fill (std::begin (core.shortBandLevels), std::end (core.shortBandLevels), 1.0f);
    std::fill (std::begin (core.levelSalience), std::end (core.levelSalience), 9.0f);
    core.FormSalience();
    for (int i = 200; i < 256; ++i)
    {
        EXPECT_EQ (core.levelSalience[i], 0.0f) << i;
        EXPECT_EQ (core.rootSalience[i], 0.0f) << i;
    }
    // Flat levels: the band energy of the harmonics that lie inside the scale.
    EXPECT_NEAR (core.levelSalience[100], core.HarmonicBandEnergy (BandHz (100)).sum, 1e-5f);
    EXPECT_GT (core.levelSalience[199], 0.0f);
}

TEST (Tonvexa31Core, SilentBlocksGiveNoCandidatesAndAnEmptyFrame)
{
    Tonvexa31Fixture f;
    auto& core = *f.core;
    MonoBuffer silence;
    silence.sampleCount = 128;
    for (int b = 0; b < 50; ++b)
    {
        ASSERT_EQ (core.Process (silence).voiceCount, 0) << b;
        EXPECT_EQ (core.levelCandidates.count, 0);
        EXPECT_EQ (core.rootCandidates.count, 0);
        EXPECT_EQ (core.candidateSnapshot[0].frequency, 0.0f);
    }
    EXPECT_FLOAT_EQ (core.outputFrame.blockMs, (float) (128 * 1000.0 / 44100.0));
}
} // namespace tonvexa31_core_tests
