// The end-to-end scores' test audio: the per-note damping time constant, and the WAV file and truth list
// the live check plays and scores.
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace plucked_string_tests
{
float Peak (const std::vector<float>& x, double rate, double from, double to)
{
    float peak = 0.0f;
    for (auto i = (size_t) (from * rate); i < std::min (x.size(), (size_t) (to * rate)); ++i)
        peak = std::max (peak, std::fabs (x[i]));
    return peak;
}

// The magnitude of one frequency over [from, to) seconds (a Hann-windowed Goertzel sum, scaled
// so that a sine of amplitude a reads a).
double Magnitude (const std::vector<float>& x, double rate, double hz, double from, double to)
{
    const auto first = (size_t) (from * rate), last = std::min (x.size(), (size_t) (to * rate));
    double re = 0.0, im = 0.0, weights = 0.0;
    for (size_t i = first; i < last; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * double (i - first) / double (last - first));
        const double phase = 2.0 * std::numbers::pi * hz * double (i) / rate;
        re += w * x[i] * std::cos (phase);
        im += w * x[i] * std::sin (phase);
        weights += w;
    }
    return 2.0 * std::sqrt (re * re + im * im) / weights;
}

double Db (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace plucked_string_tests

// The damping time is a time constant per note: 15 ms take a note 60 dB down about 104 ms after
// its end; the default (60 dB in 50 ms) is far quieter 50 ms after the end, and silent 0.3 s later.
TEST (PluckedString, DampingTimeIsPerNote)
{
    using plucked_string_tests::Peak;
    const double rate = 44100.0;
    const auto quick = tonvexa::test::RenderPluckedStrings ({ { 0.1, 45.0, 0.4, 0.5f, 0.015 } }, rate, 1.2);
    const auto slow = tonvexa::test::RenderPluckedStrings ({ { 0.1, 45.0, 0.4, 0.5f } }, rate, 1.2);
    const float before = Peak (quick, rate, 0.47, 0.5);
    ASSERT_GT (before, 0.01f);
    EXPECT_FLOAT_EQ (Peak (slow, rate, 0.47, 0.5), before); // the same string until its end
    EXPECT_GT (Peak (quick, rate, 0.55, 0.57), before * 0.01f);
    EXPECT_LT (Peak (slow, rate, 0.55, 0.57), before * 0.002f);
    EXPECT_LT (Peak (quick, rate, 0.61, 0.63), before * 0.002f);
    EXPECT_EQ (Peak (slow, rate, 0.85, 1.2), 0.0f);
}

TEST (PluckedString, WritesTheAudioAndItsTruthList)
{
    const double rate = 48000.0;
    const auto notes = tonvexa::test::OpenStringSingles();
    const double seconds = tonvexa::test::EndOfScore (notes) + 0.5;
    EXPECT_DOUBLE_EQ (tonvexa::test::EndOfScore (notes), 2.7 + 0.4);
    const auto wav = tonvexa::test::dataFolder().getChildFile ("singles.wav");
    const auto truth = tonvexa::test::dataFolder().getChildFile ("singles.txt");
    ASSERT_EQ (tonvexa::test::WritePluckedStrings (wav, truth, notes, rate, seconds, 7), "");

    const auto audio = tonvexa::test::RenderPluckedStrings (notes, rate, seconds, 7);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->numChannels, 1u);
    ASSERT_EQ (reader->lengthInSamples, (juce::int64) audio.size());
    juce::AudioBuffer<float> read (1, (int) audio.size());
    ASSERT_TRUE (reader->read (&read, 0, (int) audio.size(), 0, true, false));
    float worst = 0.0f;
    for (size_t i = 0; i < audio.size(); ++i)
        worst = std::max (worst, std::fabs (read.getSample (0, (int) i) - audio[i]));
    EXPECT_LT (worst, 1.0e-6f); // 24 bits

    std::vector<tonvexa::test::TruthNote> back;
    ASSERT_EQ (tonvexa::test::ReadTruthList (truth, back), "");
    ASSERT_EQ (back.size(), notes.size());
    for (size_t i = 0; i < notes.size(); ++i)
    {
        EXPECT_NEAR (back[i].onset, notes[i].onsetSeconds, 1e-6);
        EXPECT_NEAR (back[i].end, notes[i].onsetSeconds + notes[i].durationSeconds, 1e-6);
        EXPECT_DOUBLE_EQ (back[i].note, notes[i].midiNote);
    }

    const auto broken = tonvexa::test::dataFolder().getChildFile ("broken.txt");
    broken.replaceWithText ("0.2 0.6 40\n0.7 1.1 A2\n");
    EXPECT_EQ (tonvexa::test::ReadTruthList (broken, back), "broken.txt:2: expected \"<onset> <end> <note>\"");
    EXPECT_NE (tonvexa::test::ReadTruthList (tonvexa::test::dataFolder().getChildFile ("missing.txt"), back), "");
}

// A string fretted high as the recorded low E string at its 24th fret gives it: the pick lies
// near the middle of what sounds, so the second harmonic stands far under the fundamental (26 dB
// on the recording; 8 dB with the open string's pick position), and it rings 60 dB down in the
// note's own 10 s. The pickup's floor holds its hum and noise at the measured levels.
TEST (PluckedString, APickPositionARingTimeAndAPickupFloor)
{
    using namespace plucked_string_tests;
    const double rate = 44100.0, e4 = 329.6276;
    tonvexa::test::PluckedNote open { 0.1, 64.0, 3.0, 0.5f, 0.015 };
    auto fretted = open;
    fretted.pickPosition = tonvexa::test::PickPositionAtFret (24);
    fretted.decaySeconds = 10.0;
    EXPECT_NEAR (fretted.pickPosition, 0.52, 1e-9);
    const auto a = tonvexa::test::RenderPluckedStrings ({ open }, rate, 3.0);
    const auto b = tonvexa::test::RenderPluckedStrings ({ fretted }, rate, 3.0);
    const double openSecond = Db (Magnitude (a, rate, 2.0 * e4, 0.3, 0.5) / Magnitude (a, rate, e4, 0.3, 0.5));
    const double frettedSecond = Db (Magnitude (b, rate, 2.0 * e4, 0.3, 0.5) / Magnitude (b, rate, e4, 0.3, 0.5));
    EXPECT_GT (openSecond, -12.0);
    EXPECT_LT (frettedSecond, -20.0);
    // 60 dB in 10 s: 12 dB from 0.5 s to 2.5 s (the fundamental; the loop's loss filter takes a
    // little more).
    EXPECT_NEAR (Db (Magnitude (b, rate, e4, 2.4, 2.6) / Magnitude (b, rate, e4, 0.4, 0.6)), -13.0, 1.0);

    std::vector<float> floor ((size_t) rate, 0.0f);
    tonvexa::test::AddPickupFloor (floor, rate, {});
    EXPECT_NEAR (Db (Magnitude (floor, rate, 60.0, 0.0, 1.0)), -64.0, 1.0);
    EXPECT_NEAR (Db (Magnitude (floor, rate, 540.0, 0.0, 1.0)), -82.0, 1.0);
    EXPECT_LT (Magnitude (floor, rate, 120.0, 0.0, 1.0), 1.0e-5) << "odd harmonics only";
    double sum = 0.0;
    for (const float v : floor)
        sum += double (v) * double (v);
    // The hum (-67 dB rms), its nine odd harmonics (-75.5 dB together) and the noise (-75 dB).
    EXPECT_NEAR (Db (std::sqrt (sum / double (floor.size()))), -65.9, 0.5);
}

// A bright string keeps its pitch and, a second into the note, its 5th to 8th harmonics about as
// strong as its fundamental (their mean within 10 dB of it); the picked string's have fallen more
// than 20 dB under its fundamental by then.
TEST (PluckedString, BrightToneKeepsItsUpperHarmonics)
{
    using plucked_string_tests::Magnitude;
    for (double rate : { 44100.0, 48000.0 })
        for (double note : { 40.0, 45.0, 52.0 })
        {
            const double hz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
            auto upperShare = [&] (tonvexa::test::PluckTone tone) {
                const auto x = tonvexa::test::RenderPluckedStrings ({ { 0.0, note, 2.0, 0.5f, 0.05 / 6.907755, tone } }, rate, 2.0);
                double upper = 0.0;
                for (int k = 5; k <= 8; ++k)
                    upper += Magnitude (x, rate, k * hz, 1.0, 1.5) / 4.0;
                return upper / Magnitude (x, rate, hz, 1.0, 1.5);
            };
            EXPECT_GT (upperShare (tonvexa::test::PluckTone::Bright), 0.316) << note << " at " << rate;
            EXPECT_LT (upperShare (tonvexa::test::PluckTone::Picked), 0.1) << note << " at " << rate;

            const auto bright = tonvexa::test::RenderPluckedStrings (tonvexa::test::Bright ({ { 0.0, note, 2.0, 0.5f } }), rate, 2.0);
            const double measured = tonvexa::test::MeasureFrequency (bright.data() + (size_t) (0.5 * rate), (int) rate / 2, rate, hz);
            EXPECT_NEAR (1200.0 * std::log2 (measured / hz), 0.0, 1.0) << note << " at " << rate;
        }
}
