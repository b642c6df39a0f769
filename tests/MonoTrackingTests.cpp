// The string trackers' analysis: the peak test on hand-made spectra, the frame lengths and the
// high-pass of the one-string tracker, its spectrum reads, peak list, guard and stability test,
// its block step on generated audio, the band-bank tracker on two tones, and that a block
// allocates nothing.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/DuoTrackingModule.h"
#include "recognition/MonoTrackingModule.h"
#include "recognition/SpectralHelpers.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace mono_tracking_tests
{
using tonvexa::test::HostApiFixture;

// --- the peak test -------------------------------------------------------------------------

TEST (IsSpectralPeak, PeaksPlateausAndTheFallback)
{
    struct Case
    {
        const char* name;
        std::vector<float> values;
        int index;
        bool peak;
        float low, high;   // the position lies in [low, high]
        float amplitude;   // expected amplitude (< 0: not checked)
    };
    const Case cases[] = {
        { "three bins", { 0, 1, 3, 1, 0 }, 2, true, 2.0f, 2.0f, 3.0f },
        { "rising plateau, left outer higher", { 0, 2, 5, 5, 1, 0 }, 2, true, 2.01f, 2.99f, -1.0f },
        { "the same plateau's second bin", { 0, 2, 5, 5, 1, 0 }, 3, false, 0, 0, -1.0f },
        { "falling plateau, right outer higher", { 0, 1, 5, 5, 2, 0 }, 3, true, 2.01f, 2.99f, -1.0f },
        { "the same plateau's first bin", { 0, 1, 5, 5, 2, 0 }, 2, false, 0, 0, -1.0f },
        { "plateau, equal outer bins: first", { 0, 2, 5, 5, 2, 0 }, 2, false, 0, 0, -1.0f },
        { "plateau, equal outer bins: second", { 0, 2, 5, 5, 2, 0 }, 3, false, 0, 0, -1.0f },
        { "a slope", { 0, 1, 2, 3, 4, 5 }, 3, false, 0, 0, -1.0f },
        // ln(0) leaves no vertex: the parabola through the plain values, 0, 400, 100.
        { "zero neighbour", { 0, 0, 4, 1, 0 }, 2, true, 2.0714f, 2.0715f, 4.01786f },
        // Values outside the array read as 0.
        { "falling plateau at the first bin", { 5, 5, 1 }, 1, true, 0.01f, 0.99f, -1.0f },
        { "rising plateau at the end", { 0, 1, 4, 4 }, 2, true, 2.01f, 2.99f, -1.0f },
    };
    for (const auto& c : cases)
    {
        float position = -1.0f, amplitude = -1.0f;
        const bool peak = IsSpectralPeak (c.values.data(), (int) c.values.size(), c.index, position, amplitude);
        ASSERT_EQ (peak, c.peak) << c.name;
        if (! peak)
            continue;
        EXPECT_GE (position, c.low - 1e-4f) << c.name;
        EXPECT_LE (position, c.high + 1e-4f) << c.name;
        if (c.amplitude >= 0.0f)
        {
            EXPECT_NEAR (amplitude, c.amplitude, 1e-4f) << c.name;
        }
        EXPECT_TRUE (std::isfinite (amplitude) && amplitude > 0.0f) << c.name;
    }
}

// --- the one-string tracker ------------------------------------------------------------------

struct Fixture : HostApiFixture
{
    SecretModuleAPI slotApi { *api, 3 };
};

float WindowFor (int note, double rate)
{
    return (float) (4.0 * rate / MidiToHz (note));
}

TEST (MonoTracking, FrameLengthsFollowTheOpenString)
{
    Fixture f;
    struct Case
    {
        int note;
        float window;
        std::uint32_t shortFrame, longFrame;
    };
    const Case cases[] = { { 40, 2140.598f, 2141, 4096 }, { 45, 1603.636f, 1604, 3207 }, { 50, 1201.370f, 1201, 2403 },
                           { 55, 900.010f, 900, 1800 },   { 59, 714.339f, 714, 1429 },   { 64, 535.149f, 535, 1070 },
                           { 28, 4281.5f, 4096, 4096 } };
    for (const auto& c : cases)
    {
        const float window = WindowFor (c.note, 44100.0);
        if (c.note != 28)
        {
            EXPECT_NEAR (window, c.window, 1e-3f) << c.note;
        }
        MonoTrackingModule m (f.slotApi, c.note, window);
        EXPECT_EQ (m.shortStft.GetFrameLength(), c.shortFrame) << c.note;
        EXPECT_EQ (m.longStft.GetFrameLength(), c.longFrame) << c.note;
        EXPECT_EQ (m.shortStft.GetFftSize(), 4096u);
        EXPECT_EQ (m.shortStft.GetWindowKind(), 6u);
        EXPECT_EQ (m.longStft.GetWindowKind(), 6u);
        EXPECT_EQ (m.voiceLimit, 2);
        EXPECT_EQ (m.sampleRate, 44100.0);
    }
}

TEST (MonoTracking, HighPassCoefficients)
{
    const auto h = MonoTrackingModule::HighPassFor (40, 44100.0);
    EXPECT_NEAR (h.g, 0.0058706, 1e-7);
    EXPECT_NEAR (h.a1, 0.99173, 1e-5);
    EXPECT_NEAR (h.a2, 0.0058220, 1e-7);
    EXPECT_NEAR (h.a3, 0.0000341786, 1e-10);
    // A rate so low that 0.49 of it lies below the open string: the corner moves there.
    const auto low = MonoTrackingModule::HighPassFor (40, 100.0);
    EXPECT_NEAR (low.g, std::tan (std::numbers::pi * 49.0 / 100.0), 1e-4);

    Fixture f;
    MonoTrackingModule m (f.slotApi, 40, WindowFor (40, 48000.0));
    m.Prepare (0, 48000, 128);
    const auto at48 = MonoTrackingModule::HighPassFor (40, 48000.0);
    EXPECT_EQ (m.sampleRate, 48000.0);
    EXPECT_EQ (m.a1, at48.a1);
    EXPECT_EQ (m.a3, at48.a3);
    EXPECT_EQ (m.k, 1.4142271280288696);
}

TEST (MonoTracking, SpectrumReads)
{
    Fixture f;
    MonoTrackingModule m (f.slotApi, 40, WindowFor (40, 44100.0));
    m.Prepare (0, 44100, 128);
    m.spectrum[10] = 1.0f;
    m.spectrum[11] = 3.0f;
    m.spectrum[510] = 2.0f;
    m.spectrum[511] = 4.0f;
    m.spectrum[512] = 9.0f; // S2's first bin: never read as S1
    const float bin = 44100.0f / 4096.0f;
    EXPECT_EQ (m.SpectrumAt (0.0f), 0.0f);
    EXPECT_EQ (m.SpectrumAt (-5.0f), 0.0f);
    EXPECT_FLOAT_EQ (m.SpectrumAt (10.0f * bin), 1.0f);
    EXPECT_NEAR (m.SpectrumAt (10.25f * bin), 1.5f, 1e-4f);
    EXPECT_NEAR (m.SpectrumAt (510.5f * bin), 3.0f, 1e-3f);
    EXPECT_EQ (m.SpectrumAt (511.0f * bin), 0.0f);
    EXPECT_EQ (m.SpectrumAt (600.0f * bin), 0.0f);
}

TEST (MonoTracking, LowStringGuardKeepsTheLoudLowPeak)
{
    struct Case
    {
        const char* name;
        int count, low; // peaks loudest first; index of the one low peak (-1: none)
        int kept, lastIndex; // the kept count and which input peak ends the list
    };
    const Case cases[] = {
        { "25th of 30", 30, 24, 20, 24 },
        { "among the loudest 20", 30, 10, 20, 19 },
        { "beyond the first 40", 50, 45, 20, 19 },
        { "no low peak", 30, -1, 20, 19 },
        { "fewer than 20", 15, 12, 15, 14 },
    };
    for (const auto& c : cases)
    {
        std::vector<SpectralPeak> peaks;
        for (int i = 0; i < c.count; ++i)
            peaks.push_back ({ i == c.low ? 150.0f : 1000.0f + (float) i, (float) (c.count - i) });
        const auto original = peaks;
        const int kept = MonoTrackingModule::KeepLoudest (peaks.data(), c.count, 2.5f * (float) MidiToHz (40));
        ASSERT_EQ (kept, c.kept) << c.name;
        for (int i = 0; i + 1 < kept; ++i)
        {
            EXPECT_EQ (peaks[(size_t) i].frequency, original[(size_t) i].frequency) << c.name;
        }
        EXPECT_EQ (peaks[(size_t) kept - 1].frequency, original[(size_t) c.lastIndex].frequency) << c.name;
    }
}

TEST (MonoTracking, StabilityTestOnTheLongSpectrum)
{
    const double rate = 44100.0;
    const float bin = (float) (rate / 4096.0);
    const SpectralPeak peaks[2] = { { 100.0f * bin, 0.2f }, { 200.0f * bin, 0.1f } };
    struct Case
    {
        float ratio;
        bool falling;
    };
    for (const Case c : { Case { 2.0f, true }, Case { 1.5f, true }, Case { 1.4f, false }, Case { 1.0f, false } })
    {
        float longSpectrum[512] {};
        longSpectrum[100] = c.ratio * 0.2f;
        longSpectrum[200] = c.ratio * 0.1f;
        EXPECT_EQ (MonoTrackingModule::FallingAway (peaks, 2, longSpectrum, rate), c.falling) << c.ratio;
    }
    float empty[512] {};
    EXPECT_FALSE (MonoTrackingModule::FallingAway (peaks, 0, empty, rate));
}

// A one-string tracker prepared at a rate, fed block by block.
struct StringFixture : Fixture
{
    std::unique_ptr<MonoTrackingModule> tracker;
    DedoridAudioBlock block { 256 };
    DedoridFrame incoming;
    double rate;

    StringFixture (int note, double sampleRate) : rate (sampleRate)
    {
        tracker = std::make_unique<MonoTrackingModule> (slotApi, note, WindowFor (note, rate));
        tracker->Prepare (0, (int) rate, 128);
        block.MakeMono();
        block.sampleCount = 256;
        incoming.blockMs = (float) (256000.0 / rate);
    }

    DedoridFrame* Feed (const float* samples)
    {
        block.format = DedoridAudioBlock::Mono;
        std::copy (samples, samples + 256, block.mono->samples);
        return tracker->ProcessAudio (&block, &incoming);
    }

    // A steady sine for the given number of blocks; the last frame.
    DedoridFrame* Sine (double hz, float amplitude, int blocks)
    {
        DedoridFrame* out = nullptr;
        for (int b = 0; b < blocks; ++b)
        {
            float samples[256];
            for (int i = 0; i < 256; ++i)
                samples[i] = amplitude * (float) std::sin (phase + 2.0 * std::numbers::pi * hz * i / rate);
            phase += 2.0 * std::numbers::pi * hz * 256 / rate;
            out = Feed (samples);
        }
        return out;
    }
    double phase = 0.0;
};

TEST (MonoTracking, SilenceGivesNothing)
{
    StringFixture f (40, 44100.0);
    const std::vector<float> silence (256, 0.0f);
    DedoridFrame* out = nullptr;
    for (int i = 0; i < 20; ++i)
        out = f.Feed (silence.data());
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (f.tracker->peakCount, 0);
    EXPECT_EQ (f.tracker->thirdPeakLevel.load(), 0.0f);
    EXPECT_EQ (out->voiceCount, 0);
    EXPECT_EQ (out->blockMs, f.incoming.blockMs);
}

TEST (MonoTracking, BlockFlagsFollowThePeaks)
{
    StringFixture f (45, 44100.0);
    const std::vector<float> silence (256, 0.0f);
    f.Feed (silence.data());
    EXPECT_EQ (f.tracker->hasPeaks.load(), 0);
    EXPECT_EQ (f.tracker->steadyFlag.load(), 1) << "no peak";
    f.Sine (220.0, 0.3f, 24);
    EXPECT_EQ (f.tracker->hasPeaks.load(), 1);
    EXPECT_EQ (f.tracker->steadyFlag.load(), 0) << "a steady tone is not falling away";
}

// The owner's measures on a spectrum the test writes: one tone of 110 Hz with harmonics
// falling as 1/h, or silence.
struct ToneString : MonoTrackingModule
{
    explicit ToneString (ModuleAPI& api) : MonoTrackingModule (api, 45, 1604.0f) { Prepare (0, 44100, 128); }
    float SpectrumAt (float hz) noexcept override
    {
        if (f0 <= 0.0f)
            return 0.0f;
        const float h = std::round (hz / f0);
        return h >= 1.0f && h <= 11.0f && std::abs (hz - h * f0) < 0.5f ? level / h : 0.0f;
    }
    float f0 = 110.0f;
    float level = 0.1f;
};

TEST (MonoTracking, HarmonicScoreAndPeakTolerance)
{
    Fixture f;
    ToneString t (f.slotApi);
    // 0.1 is -20 dB: 58/78 above the -78 dB floor.
    EXPECT_EQ (HarmonicScore (t, 110.0f, 0, 1.0f), 0.0f) << "count 0";
    const float single = HarmonicScore (t, 110.0f, 1, 0.0f);
    EXPECT_NEAR (single, 58.0f / 78.0f, 1e-4f);
    // The octave above the tone: its half-way partials are the tone's odd partials.
    const float octaveUp = HarmonicScore (t, 220.0f, 5, 1.0f);
    const float octaveUpUnweighted = HarmonicScore (t, 220.0f, 5, 0.0f);
    EXPECT_LT (octaveUp, octaveUpUnweighted);
    EXPECT_EQ (HarmonicScore (t, 220.0f, 5, -1.0f), octaveUpUnweighted) << "a negative weight never subtracts";
    EXPECT_GT (HarmonicScore (t, 110.0f, 5, 1.0f), octaveUp);

    struct Case
    {
        const char* name;
        float tolerance, firstPeak, pitch;
        bool within;
    };
    const Case cases[] = {
        { "above 0.49 everything passes", 0.5f, 1.0f, 3000.0f, true },
        { "no harmonic there", 0.0f, 0.1f, 3000.0f, false },
        { "as loud as the first peak, no tolerance", 0.0f, 0.1f, 110.0f, false },
        { "a little tolerance", 0.01f, 0.1f, 110.0f, true },
        { "a louder first peak", 0.1f, 1.0f, 110.0f, false },
        { "a louder first peak within the tolerance", 0.3f, 1.0f, 110.0f, true },
    };
    for (const auto& c : cases)
    {
        t.ownerThreshold = c.tolerance;
        t.firstPeak = { 110.0f, c.firstPeak };
        EXPECT_EQ (PeakWithinTolerance (t, c.pitch), c.within) << c.name;
    }
}

TEST (MonoTracking, PeaksComeFromBins2To509Only)
{
    const double bin = 44100.0 / 4096.0;
    struct Case
    {
        const char* name;
        double sineBin;
        bool found; // a peak within half a bin of the sine
    };
    for (const Case c : { Case { "bin 509", 509.0, true }, Case { "bin 510.6", 510.6, false },
                          Case { "bin 1.2", 1.2, false }, Case { "bin 100", 100.0, true } })
    {
        StringFixture f (40, 44100.0);
        f.Sine (c.sineBin * bin, 0.5f, 20);
        bool found = false;
        for (int i = 0; i < f.tracker->peakCount; ++i)
        {
            const double position = f.tracker->peaks[i].frequency / bin;
            EXPECT_GE (position, 1.5) << c.name;
            EXPECT_LE (position, 509.5) << c.name;
            found = found || std::fabs (position - c.sineBin) < 0.5;
        }
        EXPECT_EQ (found, c.found) << c.name;
        if (c.found)
        {
            EXPECT_NEAR (f.tracker->peaks[0].frequency / bin, c.sineBin, 0.5) << c.name << ": the loudest";
        }
    }
}

TEST (MonoTracking, OnlyMonoAndStereoBlocks)
{
    StringFixture f (45, 44100.0);
    DedoridAudioBlock eight (256);
    eight.MakeEightChannel();
    EXPECT_EQ (f.tracker->ProcessAudio (&eight, &f.incoming), nullptr);
    DedoridAudioBlock none (256);
    EXPECT_EQ (f.tracker->ProcessAudio (&none, &f.incoming), nullptr);
    EXPECT_EQ (f.tracker->ProcessAudio (nullptr, &f.incoming), nullptr);

    // Stereo: the left channel only, as a mono block of the same samples.
    StringFixture mono (45, 44100.0);
    DedoridAudioBlock stereo (256);
    auto* st = stereo.MakeStereo();
    for (int b = 0; b < 12; ++b)
    {
        float samples[256];
        for (int i = 0; i < 256; ++i)
        {
            samples[i] = 0.3f * (float) std::sin (2.0 * std::numbers::pi * 220.0 * (b * 256 + i) / 44100.0);
            st->left[i] = samples[i];
            st->right[i] = 0.7f;
        }
        ASSERT_NE (f.tracker->ProcessAudio (&stereo, &f.incoming), nullptr);
        mono.Feed (samples);
    }
    ASSERT_EQ (f.tracker->peakCount, mono.tracker->peakCount);
    for (int i = 0; i < f.tracker->peakCount; ++i)
    {
        EXPECT_EQ (f.tracker->peaks[i].frequency, mono.tracker->peaks[i].frequency);
    }
}

TEST (MonoTracking, ThirdPeakLevel)
{
    // Three sines: the third loudest sets the level.
    StringFixture f (40, 44100.0);
    for (int b = 0; b < 20; ++b)
    {
        float samples[256];
        for (int i = 0; i < 256; ++i)
        {
            const double t = (b * 256 + i) / 44100.0;
            samples[i] = (float) (0.4 * std::sin (2 * std::numbers::pi * 300 * t) + 0.2 * std::sin (2 * std::numbers::pi * 700 * t)
                                  + 0.05 * std::sin (2 * std::numbers::pi * 1300 * t));
        }
        f.Feed (samples);
    }
    ASSERT_GE (f.tracker->peakCount, 3);
    EXPECT_NEAR (f.tracker->peaks[2].frequency, 1300.0f, 10.0f);
    EXPECT_FLOAT_EQ (f.tracker->thirdPeakLevel.load(), f.tracker->ClampedLevel (f.tracker->peaks[2].amplitude));
    EXPECT_GT (f.tracker->thirdPeakLevel.load(), 0.5f);
}

TEST (MonoTracking, AFallingSoundEmptiesTheList)
{
    // A sine that drops by 26 dB: S1 soon shows it at its new level, but the long spectrum still
    // holds the loud part, so the peaks are dropped and the voice ends while the sine sounds on.
    StringFixture f (45, 44100.0);
    DedoridFrame* out = f.Sine (220.0, 0.5f, 40);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].note, 57);
    bool endedWhileAudible = false;
    for (int b = 0; b < 30; ++b)
    {
        out = f.Sine (220.0, 0.025f, 1);
        float highest = 0.0f;
        for (int k = 2; k < 510; ++k)
            highest = std::max (highest, f.tracker->spectrum[k]);
        endedWhileAudible = endedWhileAudible
                            || (f.tracker->peakCount == 0 && out->voiceCount == 0 && f.tracker->ClampedLevel (highest) > 0.3f);
    }
    EXPECT_TRUE (endedWhileAudible);
    // A steady sine is never dropped.
    StringFixture steady (45, 44100.0);
    for (int b = 0; b < 60; ++b)
    {
        steady.Sine (220.0, 0.5f, 1);
        if (b >= 10)
        {
            EXPECT_GT (steady.tracker->peakCount, 0) << b;
        }
    }
}

TEST (MonoTracking, FollowsAPluckedString)
{
    // One pluck per open string: a voice within 60 ms, never two at once, and silence within
    // 0.3 s of the damping. Which notes the voices carry is measured on the road (see the string
    // tracker's road tests): on the A string at 44.1 kHz the first settled voice is on the
    // third harmonic (note 64).
    for (const double rate : { 44100.0, 48000.0 })
        for (const int note : { 40, 45, 50, 64 })
        {
            StringFixture f (note, rate);
            const std::vector<tonvexa::test::PluckedNote> plucks { { 0.1, (double) note, 0.8, 0.5f, 0.015 } };
            const auto audio = tonvexa::test::RenderPluckedStrings (plucks, rate, 1.4);
            double onset = -1.0, end = -1.0;
            int firstSettled = -1;
            for (size_t start = 0; start + 256 <= audio.size(); start += 256)
            {
                const DedoridFrame* out = f.Feed (audio.data() + start);
                const double t = (start + 256) / rate;
                ASSERT_LE (out->voiceCount, 1) << note << " at " << t;
                if (out->voiceCount == 0)
                    continue;
                if (onset < 0.0)
                    onset = t;
                end = t;
                if (firstSettled < 0 && out->voices[0].age >= 3)
                    firstSettled = out->voices[0].note;
            }
            std::printf ("string %d at %.0f Hz: voices from %.3f s to %.3f s, first settled note %d\n", note, rate,
                         onset, end, firstSettled);
            EXPECT_GE (onset, 0.1) << note;
            EXPECT_LE (onset, 0.16) << note;
            EXPECT_GE (end, 0.87) << note;
            EXPECT_LE (end, 1.2) << note;
        }
}

// The notes (rounded pitches) of every voice of every frame for one pluck on a string, fed in
// blocks of 256 samples.
std::vector<int> VoiceNotes (int openNote, double played, double rate)
{
    StringFixture f (openNote, rate);
    const std::vector<tonvexa::test::PluckedNote> plucks { { 0.1, played, 0.6, 0.5f, 0.015 } };
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, rate, 1.2);
    std::vector<int> notes;
    for (size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        const DedoridFrame* out = f.Feed (audio.data() + start);
        for (int v = 0; v < out->voiceCount; ++v)
            notes.push_back ((int) std::lround (out->voices[v].pitch.Current()));
    }
    return notes;
}

TEST (MonoTracking, NoVoiceOnAHarmonicOfThePluckedNote)
{
    // Every open string and its 12th fret, each on its own string's tracker. On the low strings
    // the second and third harmonics outscore the fundamental often enough to win for a few
    // hundred milliseconds; none of them may sound.
    for (const double rate : { 44100.0, 48000.0 })
        for (const int open : { 40, 45, 50, 55, 59, 64 })
            for (const int fret : { 0, 12 })
            {
                const int played = open + fret;
                const auto notes = VoiceNotes (open, played, rate);
                EXPECT_FALSE (notes.empty()) << played << " at " << rate;
                for (const int n : notes)
                    if (std::abs (n - played) > 1)
                    {
                        ADD_FAILURE() << "string " << open << " plucked at " << played << ", " << rate << " Hz: a voice on "
                                      << n;
                        break;
                    }
            }
}

TEST (MonoTracking, AHarmonicToneStartsOnItsOwnNote)
{
    // Exact harmonic tones (harmonic k at 1/k) that start abruptly in the middle of a block: the
    // first frames hold mostly the silence before, and their pitch lies up to a semitone off.
    // No voice may sound another note, however briefly.
    for (const double rate : { 44100.0, 48000.0 })
        for (const int open : { 40, 50, 59, 64 })
            for (const int fret : { 0, 3, 7 })
            {
                const int played = open + fret;
                const double f0 = MidiToHz ((float) played);
                StringFixture f (open, rate);
                std::vector<float> audio ((size_t) (0.8 * rate));
                const size_t start = (size_t) (0.1 * rate) + 100, stop = (size_t) (0.5 * rate);
                for (size_t i = start; i < stop; ++i)
                    for (int k = 1; k <= 8 && k * f0 < 0.45 * rate; ++k)
                        audio[i] += 0.3f / (float) k * (float) std::sin (2.0 * std::numbers::pi * k * f0 * (double) (i - start) / rate);
                // While the tone sounds (its abrupt end is a click of its own, not an onset).
                std::vector<int> notes;
                for (size_t b = 0; b + 256 <= stop; b += 256)
                {
                    const DedoridFrame* out = f.Feed (audio.data() + b);
                    for (int v = 0; v < out->voiceCount; ++v)
                        notes.push_back (out->voices[v].note);
                }
                EXPECT_FALSE (notes.empty()) << played << " at " << rate;
                std::string heard;
                for (const int n : notes)
                    heard += std::to_string (n) + " ";
                for (const int n : notes)
                    if (n != played)
                    {
                        ADD_FAILURE() << "tone " << played << " on string " << open << ", " << rate << " Hz: a voice on " << n
                                      << " (block by block: " << heard << ")";
                        break;
                    }
            }
}

TEST (MonoTracking, ABlockAllocatesNothing)
{
    StringFixture f (40, 44100.0);
    const std::vector<tonvexa::test::PluckedNote> plucks { { 0.05, 40.0, 0.6, 0.5f, 0.015 },
                                                           { 0.8, 47.0, 0.6, 0.5f, 0.015 } };
    const auto audio = tonvexa::test::RenderPluckedStrings (plucks, 44100.0, 1.6);
    for (int b = 0; b < 10; ++b)
        f.Feed (audio.data() + b * 256);
    tonvexa::test::AllocationCounter counter;
    for (size_t b = 10; b < 310; ++b)
        f.Feed (audio.data() + (b % 270) * 256);
    EXPECT_EQ (counter.count(), 0u);
}

// --- the band-bank tracker -------------------------------------------------------------------

TEST (DuoTracking, FindsTwoTonesInItsBands)
{
    Fixture f;
    DuoTrackingModule duo (f.slotApi, 57, 2, 100.0f, 4000.0f, false, 1.0);
    EXPECT_EQ (duo.secondBank, nullptr);
    EXPECT_EQ (duo.SpectrumAt (440.0f), 0.0f);
    PanelLayout layout;
    EXPECT_EQ (duo.GetPanelLayout (layout).width, 6.0f);
    duo.Prepare (0, 44100, 256);
    ASSERT_NE (duo.secondBank, nullptr);
    EXPECT_EQ (duo.firstBank, nullptr);
    EXPECT_NEAR (duo.BandCentre (0), 100.0, 1e-9);
    EXPECT_NEAR (duo.BandCentre (255), 4000.0, 1e-6);

    // A (440 Hz) and the C sharp above it, steady.
    const double third = MidiToHz (73.0);
    DedoridAudioBlock block (256);
    auto* mono = block.MakeMono();
    block.sampleCount = 256;
    DedoridFrame incoming;
    incoming.blockMs = 5.8f;
    DedoridFrame* out = nullptr;
    for (int b = 0; b < 60; ++b)
    {
        for (int i = 0; i < 256; ++i)
        {
            const double t = (b * 256 + i) / 44100.0;
            mono->samples[i] =
                (float) (0.3 * std::sin (2 * std::numbers::pi * 440.0 * t) + 0.3 * std::sin (2 * std::numbers::pi * third * t));
        }
        out = duo.ProcessAudio (&block, &incoming);
    }
    ASSERT_NE (out, nullptr);
    ASSERT_GE (duo.peakCount, 2);
    const float a = std::min (duo.peaks[0].frequency, duo.peaks[1].frequency);
    const float b = std::max (duo.peaks[0].frequency, duo.peaks[1].frequency);
    std::printf ("band peaks %.1f Hz and %.1f Hz\n", a, b);
    EXPECT_NEAR (a, 440.0f, 10.0f);
    EXPECT_NEAR (b, (float) third, 12.0f);
    EXPECT_GT (duo.SpectrumAt (440.0f), 2.0f * duo.SpectrumAt (495.0f));
    EXPECT_EQ (duo.SpectrumAt (4000.0f), 0.0f) << "beyond position 254";
    EXPECT_GE (out->voiceCount, 1);
    const float p1 = duo.pitch1.load();
    EXPECT_TRUE (std::fabs (p1 - 69.0f) < 0.5f || std::fabs (p1 - 73.0f) < 0.5f) << p1;

    // Other formats give no frame; with the flag a first bank is built too.
    DedoridAudioBlock eight (256);
    eight.MakeEightChannel();
    EXPECT_EQ (duo.ProcessAudio (&eight, &incoming), nullptr);
    DuoTrackingModule two (f.slotApi, 57, 2, 100.0f, 4000.0f, true, 1.0);
    two.Prepare (0, 48000, 256);
    EXPECT_NE (two.firstBank, nullptr);
    EXPECT_NE (two.secondBank, nullptr);
}
} // namespace mono_tracking_tests
