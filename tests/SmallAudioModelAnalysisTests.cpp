// The Small Audio Model analysis on generated tones: note tagging in both modes, the note hint,
// fine pitch, harmonic levels, window lengths, windows past the audio, and the smoothing.

#include "framework/DedoridFrame.h"
#include "modules/audio/sam/SmallAudioModel.h"
#include "modules/audio/sam/SmallAudioModelAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace sam_analysis_tests
{
constexpr double kPi = 3.14159265358979323846;

// A tone of `harmonics` harmonics (amplitude 0.3 / k) at a MIDI note.
void AddTone (std::vector<float>& out, double note, std::size_t count, double rate, int harmonics)
{
    const double f = MidiToHz (note);
    // Starting at the old end lets repeated calls play notes one after another. Each tone begins
    // at phase zero.
    const std::size_t start = out.size();
    out.resize (start + count, 0.0f);
    // Harmonics at or above half the rate are left out, as they would fold back to other
    // frequencies.
    for (std::size_t n = 0; n < count; ++n)
        for (int k = 1; k <= harmonics; ++k)
            if (k * f < rate / 2.0)
                out[start + n] += (float) (0.3 / k * std::sin (2.0 * kPi * k * f * (double) n / rate));
}

// Holds what one analysis gives. The vectors start empty and end with one entry per 128-sample
// frame, while the two byte tables go in as bare pointers without a size and so are allocated for
// the largest frame count up front.
struct Result
{
    std::vector<float> pitch, finePitch, score, level;
    std::vector<std::int32_t> notes;
    std::vector<std::uint8_t> levels = std::vector<std::uint8_t> ((std::size_t) sam::kMaxFrames * 128, 0);
    std::vector<std::uint8_t> noise = std::vector<std::uint8_t> ((std::size_t) sam::kMaxFrames * 128, 0);
    const std::uint8_t* Row (int frame) const { return levels.data() + (std::size_t) frame * 128; }
};

Result Analyse (const std::vector<float>& samples, double rate, int mode, std::int64_t hint, std::int64_t offset = 0)
{
    // One workspace serves every call of this helper, so it has to be initialised each time, or
    // the mode and start offset of the previous analysis would still apply.
    static sam::AnalysisWorkspace workspace;
    sam::InitAnalysisWorkspace (workspace, mode, offset);
    Result r;
    std::atomic<float> progress { 0.0f };
    EXPECT_TRUE (sam::AnalyseSmallAudioModel (workspace, hint, r.pitch, r.notes, r.finePitch, r.score, r.level,
                                              r.levels.data(), r.noise.data(), samples.data(),
                                              (std::int64_t) samples.size(), rate, progress));
    EXPECT_NEAR (progress.load(), 1.0f, 0.01f);
    return r;
}
} // namespace sam_analysis_tests

TEST (SmallAudioModelAnalysis, TonesAreTaggedAndMeasured)
{
    using namespace sam_analysis_tests;
    struct Case
    {
        const char* what;
        double note, rate;
        std::int64_t hint;
        int expectedNote;
    };
    // A hint above zero replaces the detection: the tone is note 57, yet every frame must be
    // tagged 52. The third case sets bits above the low 32, which must not change the hint.
    for (const Case& c : std::vector<Case> { { "pure tone", 57.0, 44100.0, 0, 57 },
                                             { "hinted", 57.0, 44100.0, 52, 52 },
                                             { "hint in the low word only", 57.0, 44100.0, (7ll << 32) | 52, 52 },
                                             { "96 kHz", 64.0, 96000.0, 0, 64 } })
    {
        SCOPED_TRACE (c.what);
        std::vector<float> samples;
        AddTone (samples, c.note, 600 * 128, c.rate, 1);
        const Result r = Analyse (samples, c.rate, 0, c.hint);
        ASSERT_EQ (r.notes.size(), 600u);
        ASSERT_EQ (r.finePitch.size(), 600u);
        ASSERT_EQ (r.level.size(), 600u);
        ASSERT_EQ (r.pitch.size(), 600u);
        // The STFT frame fills over its first frames, whose window holds only the tone's start
        // at its silent edge: those may score nothing (note 0); every later frame is the note.
        const std::size_t filling = c.hint > 0 ? 0 : (std::size_t) sam::AnalysisFrameLength (c.rate) / 128;
        for (std::size_t i = 0; i < r.notes.size(); ++i)
            if (i >= filling || r.notes[i] != 0)
                ASSERT_EQ (r.notes[i], c.expectedNote) << "frame " << i;
        for (int frame : { 100, 300, 500 })
        {
            // Half a bin of an 8192-point spectrum plus 0.05 Hz is allowed: about 2.74 Hz at 44.1
            // kHz. With a hint the result must stay within a semitone of the hinted note, although
            // the tone lies five semitones above it.
            const float fine = r.finePitch[(std::size_t) frame];
            // The search reads a linearly interpolated spectrum, whose peak lies on a bin: a
            // pure tone's fine pitch is the nearest bin's frequency.
            if (c.hint == 0)
                EXPECT_NEAR (MidiToHz (fine), MidiToHz (c.note), c.rate / 8192.0 / 2.0 + 0.05) << frame;
            else
            {
                EXPECT_GE (fine, c.expectedNote - 1.0f);
                EXPECT_LE (fine, c.expectedNote + 1.0f);
            }
            if (c.hint == 0)
            {
                // The search starts at harmonic 1, but the distance is taken from the row's start,
                // so the result is the harmonic number itself.
                const auto* row = r.Row (frame);
                EXPECT_EQ (std::max_element (row + 1, row + 128) - row, 1) << "peak at harmonic 1, frame " << frame;
                EXPECT_EQ (row[0], 0);
                EXPECT_GT (r.level[(std::size_t) frame], 0.0f);
            }
        }
    }
}

TEST (SmallAudioModelAnalysis, AscendingTaggingNeverFalls)
{
    using namespace sam_analysis_tests;
    std::vector<float> samples;
    const int played[] = { 43, 50, 55 };
    for (int note : played)
        AddTone (samples, note, 400 * 128, 44100.0, 6);
    const Result r = Analyse (samples, 44100.0, 1, 0);
    ASSERT_EQ (r.notes.size(), 1200u);
    for (std::size_t i = 1; i < r.notes.size(); ++i)
        ASSERT_GE (r.notes[i], r.notes[i - 1]) << "the tagging fell at frame " << i;
    for (int k = 0; k < 3; ++k)
    {
        std::map<int, int> counts;
        // Of each note's 400 frames, the first 60 and last 20 are skipped, since windows near a
        // change can hold two notes. More than 300 of the remaining 320 must be right.
        for (int i = k * 400 + 60; i < k * 400 + 380; ++i)
            ++counts[r.notes[(std::size_t) i]];
        EXPECT_GT (counts[played[k]], 300) << "note " << played[k];
    }
}

TEST (SmallAudioModelAnalysis, WindowLengthsAndWindowsPastTheAudio)
{
    // A twentieth of a second at 44.1 and 48 kHz, but at 96 kHz the length is 3600 and not 4800.
    EXPECT_EQ (sam::AnalysisFrameLength (44100.0), 2205);
    EXPECT_EQ (sam::AnalysisFrameLength (48000.0), 2400);
    EXPECT_EQ (sam::AnalysisFrameLength (96000.0), 3600);
    // Note 28 is about 41.2 Hz, a period of 1070.3 samples: eight periods are 8562, and six are
    // still 6422, so c ends at 4096. Window a shrinks to three periods, 3211 samples.
    const auto low = sam::SecondPassWindows (28, 44100.0);
    EXPECT_EQ (low.c, 4096) << "eight periods reach past 4095: six periods, limited";
    EXPECT_EQ (low.a, (int) std::floor (3.0 * 44100.0 / MidiToHz (28) + 0.5));
    // At 440 Hz a period is 100.2 samples, so nothing is limited: a, b and c are 401, 301 and 802.
    const auto high = sam::SecondPassWindows (69, 44100.0);
    EXPECT_EQ (high.a, (int) std::floor (4.0 * 44100.0 / 440.0 + 0.5));
    EXPECT_EQ (high.b, (int) std::floor (3.0 * 44100.0 / 440.0 + 0.5));
    EXPECT_EQ (high.c, (int) std::floor (8.0 * 44100.0 / 440.0 + 0.5));

    // A start offset beyond the audio: every window reads zeros, nothing past the buffer.
    using namespace sam_analysis_tests;
    std::vector<float> samples;
    AddTone (samples, 57.0, 200 * 128, 44100.0, 3);
    // The audio has 25600 samples and the offset is 441000. There must still be one note entry per
    // frame.
    const Result r = Analyse (samples, 44100.0, 0, 57, 10 * 44100);
    ASSERT_EQ (r.notes.size(), 200u);
    EXPECT_TRUE (std::all_of (r.levels.begin(), r.levels.end(), [] (std::uint8_t v) { return v == 0; }));

    // A window count that is not the configured one is refused, not fatal.
    sam::SpectrumAnalyser analyser (100, sam::SpectrumAnalyser::Hann);
    // The -1 fill shows whether a refused call has written to the output.
    std::vector<float> out (sam::kAnalysisFftSize, -1.0f);
    EXPECT_FALSE (analyser.Analyse (samples.data(), 99, out.data()));
    EXPECT_EQ (out[5], -1.0f);
    EXPECT_TRUE (analyser.Analyse (samples.data(), 100, out.data()));
}

TEST (SmallAudioModelAnalysis, SmoothingKeepsTheEdgeRowsAndAveragesBands)
{
    std::vector<std::uint8_t> rows ((std::size_t) sam::kMaxFrames * 128, 0);
    auto at = [&rows] (int frame, int h) -> std::uint8_t& { return rows[(std::size_t) frame * 128 + (std::size_t) h]; };
    for (int frame : { 0, 1, 50, 99998, 99999 })
        at (frame, 1) = 180; // lone spikes
    for (int frame = 10; frame <= 20; ++frame)
    {
        at (frame, 12) = 100;
        at (frame, 13) = 200;
        at (frame, 24) = 10; // band of 25: 23..26
        at (frame, 26) = 30;
    }
    sam::AnalysisWorkspace workspace;
    sam::SmoothHarmonicLevels (workspace, rows.data());
    struct Case
    {
        int frame, h, code;
    };
    // Frame 15 lies inside the steady stretch, so only the band averaging shows: (100 + 200) / 2 =
    // 150 for 13 and (0 + 10 + 0 + 30) / 4 = 10 for 25. A band's value is held up to the next
    // band's harmonic, so 14 and 28 repeat it, while 12 and 24 still belong to the silent band
    // before.
    for (const Case& c : std::vector<Case> { { 0, 1, 180 }, { 1, 1, 180 }, { 99998, 1, 180 }, { 99999, 1, 180 },
                                             { 50, 1, 0 }, { 15, 13, 150 }, { 15, 14, 150 }, { 15, 12, 0 },
                                             { 15, 25, 10 }, { 15, 28, 10 }, { 15, 24, 0 } })
        EXPECT_EQ (at (c.frame, c.h), c.code) << "frame " << c.frame << " harmonic " << c.h;

    std::uint8_t in[128] {}, out[128];
    for (int h = 0; h < 128; ++h)
        in[h] = (std::uint8_t) h;
    sam::AverageHarmonicBands (in, out);
    struct Band
    {
        int g, code;
    };
    // On a ramp the means end in .5 and round up: 12.5 gives 13 and 24.5 gives 25. Harmonic 12
    // stands for no band, so its entry must be set to 0.
    for (const Band& b : std::vector<Band> { { 5, 5 }, { 13, 13 }, { 25, 25 }, { 49, 49 }, { 97, 97 }, { 12, 0 } })
        EXPECT_EQ (out[b.g], b.code) << b.g; // means of g-1..g, g-2..g+1, g-4..g+3, g-8..g+7 rounded
}
