// The end-to-end scores' test audio: the per-note damping time constant, and the WAV file and truth list
// the live check plays and scores.
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace plucked_string_tests
{
float Peak (const std::vector<float>& x, double rate, double from, double to)
{
    float peak = 0.0f;
    for (auto i = (size_t) (from * rate); i < std::min (x.size(), (size_t) (to * rate)); ++i)
        peak = std::max (peak, std::fabs (x[i]));
    return peak;
}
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

namespace plucked_string_tests
{
// The level of the harmonic at hz over [from, to) seconds (a single-bin DFT, Hann window).
double LevelAt (const std::vector<float>& x, double rate, double hz, double from, double to)
{
    const auto first = (size_t) (from * rate), last = std::min (x.size(), (size_t) (to * rate));
    std::complex<double> sum = 0.0;
    const double n = (double) (last - first);
    for (size_t i = first; i < last; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) (i - first) / n);
        sum += w * (double) x[i] * std::polar (1.0, -2.0 * M_PI * hz * (double) i / rate);
    }
    return std::abs (sum) / n;
}
} // namespace plucked_string_tests

// A bright string keeps its pitch and, a second into the note, its 5th to 8th harmonics about as
// strong as its fundamental (their mean within 10 dB of it); the picked string's have fallen more
// than 20 dB under its fundamental by then.
TEST (PluckedString, BrightToneKeepsItsUpperHarmonics)
{
    using plucked_string_tests::LevelAt;
    for (double rate : { 44100.0, 48000.0 })
        for (double note : { 40.0, 45.0, 52.0 })
        {
            const double hz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
            auto upperShare = [&] (tonvexa::test::PluckTone tone) {
                const auto x = tonvexa::test::RenderPluckedStrings ({ { 0.0, note, 2.0, 0.5f, 0.05 / 6.907755, tone } }, rate, 2.0);
                double upper = 0.0;
                for (int k = 5; k <= 8; ++k)
                    upper += LevelAt (x, rate, k * hz, 1.0, 1.5) / 4.0;
                return upper / LevelAt (x, rate, hz, 1.0, 1.5);
            };
            EXPECT_GT (upperShare (tonvexa::test::PluckTone::Bright), 0.316) << note << " at " << rate;
            EXPECT_LT (upperShare (tonvexa::test::PluckTone::Picked), 0.1) << note << " at " << rate;

            const auto bright = tonvexa::test::RenderPluckedStrings (tonvexa::test::Bright ({ { 0.0, note, 2.0, 0.5f } }), rate, 2.0);
            const double measured = tonvexa::test::MeasureFrequency (bright.data() + (size_t) (0.5 * rate), (int) rate / 2, rate, hz);
            EXPECT_NEAR (1200.0 * std::log2 (measured / hz), 0.0, 1.0) << note << " at " << rate;
        }
}
