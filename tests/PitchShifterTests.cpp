// The pitch shifters' cores: the string stretcher (period buffer, its searches and edits, the
// pure delay at no shift, shifted tones and plucked strings), the grain stretcher and
// BungeeShifter (grains, window, FIFO, level, latency), and the output stage's slot.

#include "framework/DedoridAudioBlock.h"
#include "modules/audio/pitch/BungeeShifter.h"
#include "modules/audio/pitch/GrainStretcher.h"
#include "modules/audio/pitch/MonoStretcher.h"
#include "modules/audio/pitch/PitchShifterSlot.h"
#include "tests/PitchTestSignals.h"
#include "tests/PluckedString.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace pitch_shifter_tests
{
using namespace tonvexa::test::pitch;
using PeriodBuffer = MonoStretcher::PeriodBuffer;

// Runs a signal through a prepared stretcher in blocks of varying size (1..256).
std::vector<float> Stretch (MonoStretcher& stretcher, std::vector<float> signal, float guide, float shift,
                            std::uint32_t seed = 7)
{
    // The generator has a fixed seed, so two calls with the same seed cut the signal into the same
    // blocks. The clamp test below relies on this when it compares two stretchers for exact
    // equality. The signal is taken by value and processed in place, so the caller's input stays
    // unchanged.
    std::mt19937 random (seed);
    size_t at = 0;
    while (at < signal.size())
    {
        // The draw gives 1 to 256 samples, and the minimum cuts the last block to what is left.
        // With 100 samples to go and a draw of 180, the block is 100 long, so a block is never
        // empty and never runs past the end.
        const int count = (int) std::min<size_t> (signal.size() - at, 1 + random() % 256);
        stretcher.Process (signal.data() + at, count, guide, shift);
        at += (size_t) count;
    }
    return signal;
}

// --- String stretcher ---------------------------------------------------------------------------

TEST (MonoStretcher, PeriodBufferLengthsPerRate)
{
    struct Case
    {
        double rate;
        int l1, l2, l3;
    };
    // The three lengths match 1.5, 2 and 3 periods of note 40, rounded to whole samples. At 44100
    // Hz the period is about 535.15 samples, which gives 802.7, 1070.3 and 1605.4, hence 803, 1070
    // and 1605. At 48000 Hz it is about 582.5, hence 874, 1165 and 1747.
    for (const Case& c : { Case { 44100.0, 803, 1070, 1605 }, Case { 48000.0, 874, 1165, 1747 } })
    {
        SCOPED_TRACE (c.rate);
        const auto buffer = std::make_unique<PeriodBuffer> (40, c.rate);
        EXPECT_EQ (buffer->L1, c.l1);
        EXPECT_EQ (buffer->L2, c.l2);
        EXPECT_EQ (buffer->L3, c.l3);
        EXPECT_EQ (buffer->p, (float) c.l1);
        // The writer starts 100 samples ahead of the reader, which begins at L1. This gap sets the
        // delay of 99 samples that the next test measures.
        EXPECT_EQ (buffer->w, c.l1 + 100);
        // Prepare makes the same buffer in place, whatever note it is given.
        MonoStretcher stretcher;
        stretcher.Prepare (64, c.rate);
        EXPECT_EQ (stretcher.GetPeriodBuffer().L1, c.l1);
        EXPECT_EQ (stretcher.GetPeriodBuffer().w, c.l1 + 100);
    }
}

TEST (MonoStretcher, NoShiftIsAPureDelayOf99Samples)
{
    // Noise does not repeat, so an output read from the wrong place cannot match by chance as it
    // could with a periodic tone.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (6000);
    for (auto& x : input)
        x = noise (random);
    for (double rate : { 44100.0, 48000.0 })
        for (float shift : { 0.0f, 0.09f, -0.09f })
            for (float guide : { 0.0f, 45.0f })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, shift " << shift << ", guide " << guide);
                // A new stretcher for each combination, because the buffer and both positions
                // carry over from call to call and the 99 zeros appear only after a fresh Prepare.
                MonoStretcher stretcher;
                stretcher.Prepare (40, rate);
                const auto output = Stretch (stretcher, input, guide, shift);
                for (size_t i = 0; i < 99; ++i)
                    ASSERT_EQ (output[i], 0.0f) << i;
                // Exact equality is possible because the shifts of 0.09 and -0.09 are treated as
                // no shift. The ratio is then exactly 1 and the reader, which starts on a whole
                // sample, stays on whole samples, so nothing is interpolated. The guide of 45 must
                // make no difference here.
                for (size_t i = 99; i < output.size(); ++i)
                    ASSERT_EQ (output[i], input[i - 99]) << i; // bit-exact
            }
}

TEST (MonoStretcher, GuidePeriodsAndClamps)
{
    // Note 40 is about 82.41 Hz, and 44100 / 82.41 is about 535.15 samples.
    EXPECT_NEAR (MonoStretcher::GuidePeriodOf (40.0f, 44100), 535.15, 0.05);
    struct GuideCase
    {
        float note;
        bool guides;
    };
    // The usable notes begin at 28.0 inclusive and end below 127.0. Outside this range the period
    // is not positive, which means no guide, so a guide of 0 is the way to ask for the unguided
    // search.
    for (const auto& c : { GuideCase { 27.9f, false }, GuideCase { 28.0f, true }, GuideCase { 126.9f, true },
                           GuideCase { 127.0f, false }, GuideCase { 0.0f, false } })
        EXPECT_EQ (MonoStretcher::GuidePeriodOf (c.note, 48000) > 0.0f, c.guides) << c.note;

    struct ClampCase
    {
        float shift, sameAs;
    };
    // Shifts beyond 24 semitones either way are held at 24, and small ones, here up to 0.099,
    // count as none. Both sides go through RatioOf, so the comparison can be exact.
    for (const auto& c : { ClampCase { 30.0f, 24.0f }, ClampCase { -30.0f, -24.0f }, ClampCase { 0.09f, 0.0f },
                           ClampCase { -0.099f, 0.0f } })
        EXPECT_EQ (MonoStretcher::RatioOf (c.shift), MonoStretcher::RatioOf (c.sameAs)) << c.shift;
    EXPECT_EQ (MonoStretcher::RatioOf (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (MonoStretcher::RatioOf (12.0f), 2.0f);

    // +30 and -30 run exactly as +24 and -24.
    const auto tone = HarmonicTone (110.0, 44100.0, 20000);
    for (float shift : { 30.0f, -30.0f })
    {
        // Two separate stretchers are needed, since each run leaves its buffer changed. Both runs
        // use the default seed and so get the same block sizes.
        MonoStretcher a, b;
        a.Prepare (40, 44100.0);
        b.Prepare (40, 44100.0);
        EXPECT_EQ (Stretch (a, tone, 45.0f, shift), Stretch (b, tone, 45.0f, shift > 0 ? 24.0f : -24.0f)) << shift;
    }
}

TEST (MonoStretcher, GuidedLoweringOnlyMovesTheReadPosition)
{
    // Input n at sample n: the kept samples stay one run of consecutive numbers while nothing
    // is cut or repeated, and the read position jumps by one guide period at a time.
    MonoStretcher stretcher;
    stretcher.Prepare (40, 44100.0);
    // Note 45 is 110 Hz, so the guide period is 44100 / 110, about 400.9 samples.
    const float g = MonoStretcher::GuidePeriodOf (45.0f, 44100);
    int jumps = 0;
    for (int n = 0; n < 20000; ++n)
    {
        // Each value is its own sample number, and floats hold whole numbers of this size exactly.
        // In an unedited buffer each sample is therefore exactly one more than the sample before
        // it, and any cut, repeat or smoothing would break the run.
        float x = (float) n;
        const float before = stretcher.GetPeriodBuffer().p;
        const int writeBefore = stretcher.GetPeriodBuffer().w;
        stretcher.Process (&x, 1, 45.0f, -7.0f);
        const auto& b = stretcher.GetPeriodBuffer();
        // The trim takes whole samples: the position moved by the ratio plus any jump, minus
        // the samples trimmed (the write index fell by as many, less the one stored).
        const int trimmed = writeBefore + 1 - b.w;
        // If nothing is trimmed, the writer rises by one and trimmed is 0. If one sample is
        // trimmed, the writer index stays where it was and trimmed is 1. Adding this back undoes
        // the shift of the buffer and leaves the distance the reader really moved.
        const float moved = b.p - before + (float) trimmed;
        // At -7 semitones the ratio is about 0.667, so an ordinary step is always below 1. A step
        // with a jump is about 0.667 + 400.9 = 401.6, so the limit of 1 separates the two clearly.
        if (moved > 1.0f)
        {
            EXPECT_NEAR (moved, MonoStretcher::RatioOf (-7.0f) + g, 1e-3f) << n;
            ++jumps;
        }
        // The buffer starts with silence, where neighbours are equal and do not rise by one. By
        // sample 3000 that silence has been trimmed away, so the check can cover the whole buffer
        // up to the writer.
        if (n > 3000)
            for (int k = 1; k < b.w; ++k)
                ASSERT_EQ (b.samples[k], b.samples[k - 1] + 1.0f) << "edited at " << k << " after sample " << n;
    }
    // The reader loses about 0.333 samples for each input sample, so over 20000 samples it falls
    // some 6650 behind. Divided by 400.9 this makes about 16 jumps, and the limit of 10 leaves
    // room for where the first one falls.
    EXPECT_GT (jumps, 10); // one per guide period gained: about 16 here
}

TEST (MonoStretcher, UnguidedLoweringCutsPeriodsAndLargeOutputIsSilenced)
{
    MonoStretcher stretcher;
    stretcher.Prepare (40, 44100.0);
    bool cut = false;
    for (int n = 0; n < 20000 && ! cut; ++n)
    {
        float x = (float) n;
        // The same numbered input and shift as in the guided test, but with a guide of 0. Now the
        // stretcher has to catch up by editing the stored samples and not by moving the reader
        // alone.
        stretcher.Process (&x, 1, 0.0f, -7.0f);
        const auto& b = stretcher.GetPeriodBuffer();
        // A break in the run of consecutive numbers shows a cut. The silence at the start also
        // breaks the run, so only breaks after a value above 200 count, which lie well inside the
        // numbered input.
        for (int k = 1; k < b.w && ! cut; ++k)
            cut = b.samples[k] != b.samples[k - 1] + 1.0f && b.samples[k - 1] > 200.0f;
    }
    EXPECT_TRUE (cut) << "no period was dropped";

    // Input of 150 would come out at 150 (the delay): silenced; 99.5 passes.
    for (float level : { 150.0f, 99.5f })
    {
        MonoStretcher s;
        s.Prepare (40, 48000.0);
        std::vector<float> block (300, level);
        s.Process (block.data(), (int) block.size(), 0.0f, 0.0f);
        // Sample 250 lies beyond the 99 samples of delay, so it carries the input level and not
        // the starting silence. A zero there can only come from the level limit.
        EXPECT_EQ (block[250], level < 100.0f ? level : 0.0f) << level;
    }
}

TEST (MonoStretcher, SpliceSmoothingOnAHandMadeArray)
{
    struct Case
    {
        int q;
        std::vector<float> expected;
    };
    // The sample at q becomes the mean of its two neighbours first, then the smoothing moves
    // outwards on both sides and uses the values already changed. For q = 5, sample 5 is (16 + 36)
    // / 2 = 26, sample 4 is (9 + 26) / 2 = 17.5 and sample 3 is (4 + 17.5) / 2 = 10.75. On the
    // right, sample 6 is (26 + 49) / 2 = 37.5 and sample 7 is (37.5 + 64) / 2 = 50.75. The samples
    // further out keep their squares.
    const Case cases[] = {
        { 5, { 0, 1, 4, 10.75f, 17.5f, 26, 37.5f, 50.75f, 64, 81, 100, 121 } },
        { 3, { 0, 2.75f, 5.5f, 10, 17.5f, 26.75f, 36, 49, 64, 81, 100, 121 } },
    };
    for (const auto& c : cases)
    {
        auto buffer = std::make_unique<PeriodBuffer> (40, 44100.0);
        // Squares are curved, so the mean of two neighbours always differs from the sample between
        // them and each smoothed place shows. All results are multiples of a quarter, which floats
        // hold exactly.
        for (int k = 0; k < 12; ++k)
            buffer->samples[k] = (float) (k * k);
        buffer->SmoothSplice (c.q);
        EXPECT_EQ (std::vector<float> (buffer->samples, buffer->samples + 12), c.expected) << "at " << c.q;
    }
}

// A buffer holding a waveform of period 200 samples (exactly repeating floats).
std::unique_ptr<PeriodBuffer> PeriodicBuffer (int period = 200)
{
    auto buffer = std::make_unique<PeriodBuffer> (40, 44100.0);
    for (int k = 0; k < PeriodBuffer::kLength; ++k)
    {
        // The remainder is taken before the sine, so samples one period apart come from the same
        // argument and are the same float. With the phase taken from k alone, rounding would
        // differ and the match score would not be exactly 0.
        const double phase = 2.0 * kPi * (k % period) / period;
        buffer->samples[k] = (float) (0.5 * std::sin (phase) + 0.3 * std::sin (3.0 * phase + 1.0));
    }
    // The array is filled to its full length, but the writer is set by hand to 3000, so the
    // searches see a buffer in which 3000 samples have been written.
    buffer->w = 3000;
    return buffer;
}

TEST (MonoStretcher, RepeatSearchFindsPairsOnePeriodApart)
{
    struct Case
    {
        const char* label;
        float p;
        float g;
        int i;  // expected i (-1: anywhere in the guided range)
        int j;
    };
    // Without a usable guide the search starts 10 samples below the whole part of the read
    // position: 1000 - 10 = 990, and its partner one period later is 1190. The guide of 1600 must
    // give the same pair as no guide at all.
    const Case cases[] = {
        { "guided", 1000.3f, 200.0f, -1, -1 },
        { "unguided: fallback around the read position", 1000.3f, 0.0f, 990, 1190 },
        { "guide out of range: fallback", 1000.3f, 1600.0f, 990, 1190 },
        { "read position at the start: fallback from 20", 15.0f, 0.0f, -1, -1 },
    };
    const auto buffer = PeriodicBuffer();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto [i, j] = buffer->FindSegmentToRepeat (c.p, buffer->w, c.g);
        // Only the case with a read position of 15 takes this branch. A pair of -1 is the answer
        // when no segment can be repeated, so a caller has to test for it before using the
        // indices.
        if (c.p < 21.0f)
        {
            EXPECT_EQ (i, -1);
            EXPECT_EQ (j, -1);
            continue;
        }
        EXPECT_EQ (j - i, 200);
        // The segment must enclose the read position, as 990 < 1000.3 < 1190 does.
        EXPECT_LT ((float) i, c.p);
        EXPECT_GT ((float) j, c.p);
        if (c.i >= 0)
        {
            EXPECT_EQ (i, c.i);
            EXPECT_EQ (j, c.j);
        }
        else
            EXPECT_GE ((float) i, c.p - 0.5f * c.g - 1.0f);
    }
}

TEST (MonoStretcher, SixPointMatcher)
{
    struct Case
    {
        const char* label;
        int limit;
        float g;
        bool found;
    };
    // At this rate the first pair would be 804 and 1004. A limit of 3000 leaves room for it, while
    // a limit of 900 ends before its second index.
    const Case cases[] = {
        { "one period apart", 3000, 200.0f, true },
        { "limit before any pair", 900, 200.0f, false },
    };
    const auto buffer = PeriodicBuffer();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto match = buffer->FindSegmentSixPoint (c.limit, c.g);
        if (! c.found)
        {
            // A lower score is a better match, so FLT_MAX stands for no match found. The indices
            // are not checked in that case.
            EXPECT_EQ (match.score, FLT_MAX);
            continue;
        }
        // The waveform repeats exactly, so the very first start after L1 already scores a perfect
        // 0, and no later start can beat it.
        EXPECT_EQ (match.i, buffer->L1 + 1);
        EXPECT_EQ (match.j - match.i, 200);
        EXPECT_EQ (match.score, 0.0f);
    }
}

TEST (MonoStretcher, HighRateInsertionNeverPassesTheBufferEnd)
{
    // At 96 kHz periods are long and an insertion could carry the writer past the buffer: such
    // edits are skipped, and the writer stays inside.
    MonoStretcher stretcher;
    stretcher.Prepare (40, 96000.0);
    // At +24 semitones the reader moves four samples for each one written, so periods have to be
    // repeated again and again. One period of 50 Hz is 1920 samples here, which makes each
    // insertion large.
    auto tone = HarmonicTone (50.0, 96000.0, 96000);
    // The 96000 samples are exactly 750 blocks of 128, so the fixed block size never reads past
    // the end of the tone.
    for (size_t at = 0; at < tone.size(); at += 128)
    {
        stretcher.Process (tone.data() + at, 128, 0.0f, 24.0f);
        ASSERT_LE (stretcher.GetPeriodBuffer().w, PeriodBuffer::kLastIndex);
    }
}

// One steady tone for the test below. When guided is set, the stretcher is told the note that
// belongs to hz, otherwise it gets 0 and has to find the period itself.
struct ToneCase
{
    double rate;
    double hz;
    float shift;
    bool guided;
};

TEST (MonoStretcher, SteadyTonesComeOutMovedByTheRatio)
{
    const ToneCase cases[] = {
        { 44100.0, 110.0, 5.0f, true },   { 44100.0, 110.0, -7.0f, true }, { 48000.0, 110.0, 5.0f, true },
        { 48000.0, 110.0, -7.0f, true },  { 44100.0, 196.0, 5.0f, false }, { 48000.0, 196.0, -7.0f, false },
        { 48000.0, 146.8, 5.0f, false },  { 44100.0, 146.8, -7.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz, shift " << c.shift
                                         << (c.guided ? " guided" : " unguided"));
        MonoStretcher stretcher;
        stretcher.Prepare (40, c.rate);
        // This is the usual note number formula with 440 Hz at 69: for 110 Hz it gives 69 + 12 *
        // (-2) = 45.
        const float note = (float) (69.0 + 12.0 * std::log2 (c.hz / 440.0));
        const auto output = Stretch (stretcher, HarmonicTone (c.hz, c.rate, 32768 + 16384), c.guided ? note : 0.0f, c.shift);
        const double expected = c.hz * std::pow (2.0, c.shift / 12.0);
        // The measurement skips the first 16384 samples, which hold the delay and the settling,
        // and leaves 32768. For 110 Hz at +5 semitones the expected value is about 146.8 Hz. One
        // percent is about a sixth of a semitone, so a shift wrong by a whole step fails.
        EXPECT_NEAR (DominantFrequency (output, 16384, c.rate), expected, 0.01 * expected);
    }
}

TEST (MonoStretcher, PluckedStringsStayBoundedAndTheReaderBehindTheWriter)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        std::vector<tonvexa::test::PluckedNote> notes;
        const double pitches[] = { 40, 45, 52, 57, 64, 69, 43, 50, 59, 62 };
        // Ten notes, one starting 0.1 s into each second, so the attack of a new string often
        // meets the decay of the one before.
        for (int k = 0; k < 10; ++k)
            notes.push_back ({ 0.1 + k, pitches[k], 0.9, 0.8f });
        const auto input = tonvexa::test::RenderPluckedStrings (notes, rate, 10.0);
        // Shifts change every half second, guided by the sounding note or unguided.
        const float shifts[] = { 7.0f, -5.0f, 12.0f, -12.0f, 3.0f, -24.0f, 24.0f, 0.0f };
        MonoStretcher stretcher;
        stretcher.Prepare (40, rate);
        float peak = 0.0f;
        const int half = (int) (rate / 2);
        for (size_t n = 0; n < input.size(); ++n)
        {
            const int section = (int) (n / (size_t) half);
            const float shift = shifts[section % 8];
            // Every third half second runs unguided, and the others use the note of the current
            // second. At 44100 Hz, sample 70000 lies in section 3 and second 1, so it gets shift
            // -12 and guide 45. The minimum keeps the index inside the ten pitches if the signal
            // is longer than 10 s.
            const float guide = section % 3 == 2 ? 0.0f : (float) pitches[std::min<size_t> (n / (size_t) rate, 9)];
            float x = input[n];
            // Samples go in one at a time so that both positions can be checked after each of
            // them. With longer blocks a reader that passed the writer and came back would go
            // unseen.
            stretcher.Process (&x, 1, guide, shift);
            peak = std::max (peak, std::abs (x));
            const auto& b = stretcher.GetPeriodBuffer();
            ASSERT_LT (b.p, (float) b.w) << "the reader overtook the writer at " << n;
            ASSERT_LE (b.w, PeriodBuffer::kLastIndex);
        }
        EXPECT_LT (peak, 2.0f);
        // The lower bound is needed because an output that is silent throughout would pass all the
        // other checks.
        EXPECT_GT (peak, 0.05f);
    }
}

// --- Grain stretcher and BungeeShifter ----------------------------------------------------------

TEST (GrainStretcher, EveryGrainYieldsFramesFromABoundedChunk)
{
    GrainStretcher stretcher (48000, 1, -1);
    EXPECT_EQ (stretcher.Hop(), GrainStretcher::kGrainLength / 4);
    std::vector<float> input = Sine (220.0, 48000.0, 200000);
    GrainStretcher::Request request;
    // A chunk begins at or before the requested position, so starting at 5000 and not at 0 leaves
    // input in front of the first grain.
    request.position = 5000.0;
    for (int k = 0; k < 300; ++k)
    {
        // As 7 and 25 have no common factor, the pitches run through all 25 whole semitones from
        // -12 to 12 in a jumping order: -12, -5, 2, 9, -9 and so on. Neighbouring grains therefore
        // have very different pitches.
        request.pitch = std::pow (2.0, ((k * 7) % 25 - 12) / 12.0);
        const auto chunk = stretcher.SpecifyGrain (request, 0.0);
        ASSERT_GT (chunk.end, chunk.begin);
        ASSERT_LE (chunk.end - chunk.begin, GrainStretcher::MaxChunk());
        ASSERT_LE (chunk.begin, (int) request.position);
        ASSERT_GE (chunk.end, (int) request.position);
        // The order within a grain is fixed: SpecifyGrain says which input is wanted, AnalyseGrain
        // gets a pointer to the start of that chunk, SynthesiseGrain fills the output, and Next
        // moves the request on.
        stretcher.AnalyseGrain (input.data() + chunk.begin, 1, 0, 0);
        GrainStretcher::OutputChunk out;
        stretcher.SynthesiseGrain (out);
        ASSERT_EQ (out.frameCount, stretcher.Hop());
        ASSERT_NE (out.data, nullptr);
        const double before = request.position;
        stretcher.Next (request);
        // The position moves by one hop whatever the pitch, which is what keeps the duration
        // unchanged while the pitch shifts.
        ASSERT_DOUBLE_EQ (request.position - before, stretcher.Hop());
    }
}

// One BungeeShifter fed block by block as its owners feed it; the output of every block.
std::vector<float> Shift (BungeeShifter& shifter, const std::vector<float>& input, float semitones)
{
    std::vector<float> output (input.size(), 0.0f);
    MonoBuffer buffer;
    // Only whole blocks are processed. A remainder shorter than 128 samples would stay zero in the
    // output.
    for (size_t at = 0; at + 128 <= input.size(); at += 128)
    {
        buffer.sampleCount = 128;
        std::copy_n (input.data() + at, 128, buffer.samples);
        shifter.FeedBlock (buffer, semitones);
        // Each fed block must make at least 128 frames ready, from the first block on, with
        // silence standing in until the first grains arrive. The window start moves on only after
        // the read, by the same 128 samples.
        EXPECT_TRUE (shifter.ReadFrames (buffer.samples, 128));
        shifter.AdvanceWindowStart (128);
        std::copy_n (buffer.samples, 128, output.data() + at);
    }
    return output;
}

TEST (BungeeShifter, ShiftsSinesByTheRatioAtTheirLevelFromInsideTheWindow)
{
    struct Case
    {
        double rate;
        double hz;
        float semitones;
        float expectedSemitones;
    };
    // The last two cases show that this shifter holds the shift at 12 semitones: 30 becomes 12 and
    // -30 becomes -12, unlike the string stretcher, which goes to 24.
    const Case cases[] = {
        { 48000.0, 220.0, 0.0f, 0.0f },    { 48000.0, 220.0, 12.0f, 12.0f },  { 44100.0, 220.0, -12.0f, -12.0f },
        { 44100.0, 330.0, 7.0f, 7.0f },    { 48000.0, 150.0, -5.0f, -5.0f },  { 48000.0, 220.0, 30.0f, 12.0f },
        { 44100.0, 440.0, -30.0f, -12.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz, " << c.semitones << " semitones");
        auto shifter = std::make_unique<BungeeShifter> (1, (int) c.rate);
        const auto input = Sine (c.hz, c.rate, 128 * 400);
        const auto output = Shift (*shifter, input, c.semitones);
        const double expected = c.hz * std::pow (2.0, c.expectedSemitones / 12.0);
        EXPECT_NEAR (DominantFrequency (output, 8192, c.rate), expected, 0.01 * expected);
        const double gain = Rms (output, 8192, 32768) / Rms (input, 8192, 32768);
        // The limits are 3 dB either way, a factor of about 0.71 to 1.41.
        EXPECT_GT (gain, std::pow (10.0, -3.0 / 20.0));
        EXPECT_LT (gain, std::pow (10.0, 3.0 / 20.0));
        EXPECT_EQ (shifter->GetChunksOutsideWindow(), 0);
        EXPECT_EQ (shifter->GetEmptyGrains(), 0);
        // The two zero counts above would mean nothing if hardly any grains had run, so the number
        // of grains is checked as well.
        EXPECT_GT (shifter->GetGrainCount(), 100);
    }
}

TEST (BungeeShifter, AFullFifoDropsFrames)
{
    auto shifter = std::make_unique<BungeeShifter> (1, 48000);
    std::vector<float> frames (5000);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = (float) i;
    // The FIFO holds one frame fewer than it has slots. A write that does not fit stores what it
    // can and returns that number, and the frames already waiting are kept, as the reads below
    // confirm.
    EXPECT_EQ (shifter->WriteFrames (frames.data(), 5000), BungeeShifter::kFifoSlots - 1);
    EXPECT_EQ (shifter->GetNumReady(), BungeeShifter::kFifoSlots - 1);
    EXPECT_EQ (shifter->WriteFrames (frames.data(), 10), 0);
    std::vector<float> read (BungeeShifter::kFifoSlots - 1);
    ASSERT_TRUE (shifter->ReadFrames (read.data(), (int) read.size()));
    for (size_t i = 0; i < read.size(); ++i)
        ASSERT_EQ (read[i], (float) i);
    // A read that asks for more frames than are ready fails, even for a single frame.
    EXPECT_FALSE (shifter->ReadFrames (read.data(), 1));
}

// The delay from an onset in the input to the onset in the output, in samples.
int MeasureLatency (BungeeShifter& shifter, float semitones)
{
    // The tone starts after 40 blocks, at sample 5120. If the output first passes 0.05 at sample
    // 7203, the latency is 7203 - 5120 = 2083. A result of -1 means no onset was found, and the
    // caller's lower bound rejects it.
    const int silence = 128 * 40;
    std::vector<float> input (128 * 120, 0.0f);
    const auto tone = Sine (300.0, 48000.0, (int) input.size() - silence);
    std::copy (tone.begin(), tone.end(), input.begin() + silence);
    const auto output = Shift (shifter, input, semitones);
    for (size_t i = 0; i < output.size(); ++i)
        if (std::abs (output[i]) > 0.05f)
            return (int) i - silence;
    return -1;
}

TEST (BungeeShifter, StartsSilentWithABoundedLatencyAndResetsToSilence)
{
    auto shifter = std::make_unique<BungeeShifter> (1, 48000);
    const int latency = MeasureLatency (*shifter, 0.0f);
    // About 1570 frames behind the input plus half a grain of overlap: measured 2083 (43 ms at
    // 48 kHz). It must not grow.
    EXPECT_GT (latency, 1900);
    EXPECT_LE (latency, 2100);
    // The first blocks of a loud input are silent.
    shifter->Reset (48000);
    // The loud tone starts at once here, yet ten blocks, 1280 samples, have to stay exactly zero
    // because they lie within the latency.
    const auto output = Shift (*shifter, Sine (300.0, 48000.0, 128 * 12), 5.0f);
    for (size_t i = 0; i < 128 * 10; ++i)
        ASSERT_EQ (output[i], 0.0f) << i;
    // After a reset the same onset comes out at the same place.
    shifter->Reset (44100);
    EXPECT_EQ (shifter->GetWindowStart(), BungeeShifter::kInitialWindowStart);
    EXPECT_EQ (shifter->GetNumReady(), 0);
    // The rate goes back to 48000 before the second measurement, since MeasureLatency makes its
    // tone for that rate. An equal latency shows that nothing from the earlier runs is left.
    shifter->Reset (48000);
    EXPECT_EQ (MeasureLatency (*shifter, 0.0f), latency);
}

TEST (BungeeShifter, AShortBlockFeedsSilencePastItsCount)
{
    // The buffer holds stale loud samples past its count of 64: they must not reach the output.
    auto shifter = std::make_unique<BungeeShifter> (1, 48000);
    MonoBuffer buffer;
    float peak = 0.0f;
    for (int k = 0; k < 200; ++k)
    {
        // The buffer has to be filled again each round, because ReadFrames writes its 128 output
        // frames into the same samples. The 200 rounds give 25600 frames, far more than the
        // latency, so leaked samples would have time to come out.
        buffer.sampleCount = 64;
        for (int i = 0; i < 64; ++i)
            buffer.samples[i] = 0.0f;
        for (int i = 64; i < 256; ++i)
            buffer.samples[i] = 0.9f;
        shifter->FeedBlock (buffer, 0.0f);
        ASSERT_TRUE (shifter->ReadFrames (buffer.samples, 128));
        shifter->AdvanceWindowStart (128);
        for (int i = 0; i < 128; ++i)
            peak = std::max (peak, std::abs (buffer.samples[i]));
    }
    EXPECT_EQ (peak, 0.0f);
}

// --- The output stage's slot -------------------------------------------------------------------

TEST (PitchShifterSlot, OtherBlockSizesPassAndTheShiftIsSmoothedPerBlock)
{
    PitchShifterSlot slot;
    slot.Prepare (0, 48000.0);
    MonoBuffer buffer;
    buffer.sampleCount = 64;
    for (int i = 0; i < 256; ++i)
        buffer.samples[i] = 0.25f;
    // A block of 64 is not the size the slot handles, so it passes through untouched and the
    // smoothed shift does not move either.
    slot.Process (buffer, 0.0f, 10.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (buffer.samples[i], 0.25f);
    EXPECT_EQ (slot.GetSmoothedShift(), 0.0f);

    const auto sine = Sine (300.0, 48000.0, 128 * 20);
    float expected = 0.0f;
    for (int k = 0; k < 20; ++k)
    {
        buffer.sampleCount = 128;
        std::copy_n (sine.data() + 128 * k, 128, buffer.samples);
        slot.Process (buffer, 0.0f, 10.0f);
        // Each block moves the shift 5 % of the way to its target: 0.5, 0.975, 1.426 and so on.
        // The sum is formed in double and rounded to float once per block. The test does the same,
        // or the exact comparison would fail.
        expected = (float) (0.95 * (double) expected + 0.05 * 10.0);
        ASSERT_EQ (slot.GetSmoothedShift(), expected);
        if (k < 10)
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (buffer.samples[i], 0.0f) << "block " << k;
    }
    // After 20 blocks the part still missing is 0.95 to the power of 20, about 0.3585, which
    // leaves 0.6415 of the target.
    EXPECT_NEAR (slot.GetSmoothedShift(), 10.0f * 0.6415f, 0.01f); // about 64 % after 20 blocks
}

TEST (PitchShifterSlot, ANewRateRestartsFromSilenceAndKeepsTheSmoothedShift)
{
    PitchShifterSlot slot;
    MonoBuffer buffer;
    // Not prepared: blocks pass.
    buffer.sampleCount = 128;
    std::fill_n (buffer.samples, 128, 0.5f);
    slot.Process (buffer, 0.0f, 5.0f);
    EXPECT_EQ (buffer.samples[10], 0.5f);

    slot.Prepare (0, 44100.0);
    const auto sine = Sine (300.0, 44100.0, 128 * 60);
    // Sixty blocks are 7680 samples, well past the latency, so the last block must hold sound.
    // This gives the silence after the new rate its meaning.
    for (int k = 0; k < 60; ++k)
    {
        std::copy_n (sine.data() + 128 * k, 128, buffer.samples);
        slot.Process (buffer, 0.0f, 5.0f);
    }
    float peak = 0.0f;
    for (int i = 0; i < 128; ++i)
        peak = std::max (peak, std::abs (buffer.samples[i]));
    EXPECT_GT (peak, 0.2f);
    const float smoothed = slot.GetSmoothedShift();
    slot.Prepare (0, 48000.0);
    // Only the audio state starts over. The smoothed shift is kept, so it does not glide up from 0
    // again after a change of rate.
    EXPECT_EQ (slot.GetSmoothedShift(), smoothed);
    EXPECT_EQ (slot.GetSampleRate(), 48000.0);
    std::copy_n (sine.data(), 128, buffer.samples);
    // The input block is a loud sine, so zeros at the output show that the block was processed by
    // a restarted shifter and not passed through.
    slot.Process (buffer, 0.0f, 5.0f);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (buffer.samples[i], 0.0f);
}
} // namespace pitch_shifter_tests
