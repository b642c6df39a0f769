// The end-to-end scores' test audio: the per-note damping time constant, and the WAV file and truth list
// the live check plays and scores.
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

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
