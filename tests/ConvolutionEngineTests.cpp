// The convolution engine against a direct convolution computed here in double precision: the
// two-stage convolver over impulse responses shorter and longer than its 8192-sample tail
// blocks, and the processor's preparation (channel modes, resampling, gain, stretch,
// pre-delay, fades, quiet responses, failures) and block processing.

#include "modules/audio/convolution/Convolver.h"
#include "modules/audio/convolution/ConvolverProcessor.h"
#include "modules/audio/convolution/PartitionedConvolver.h"
#include "tests/CaseLabel.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace convolution_engine_tests
{
// A fixed seed gives the same samples on each run of a given build, so a failing comparison can be
// repeated. Values lie between -scale and scale.
std::vector<float> Noise (std::size_t n, std::uint32_t seed, float scale = 1.0f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-scale, scale);
    std::vector<float> v (n);
    for (auto& x : v)
        x = uniform (generator);
    return v;
}

// A decaying noise response, as a room's would be.
std::vector<float> DecayingNoise (std::size_t n, std::uint32_t seed)
{
    // The decay is tied to n, not to time: whatever the length, the envelope falls from 1 to about
    // exp(-3) = 0.05 at the last sample. The end therefore stays far above the 1e-6 level under
    // which the convolver drops trailing samples, and long responses really exercise their late
    // parts.
    auto v = Noise (n, seed);
    for (std::size_t i = 0; i < n; ++i)
        v[i] *= (float) std::exp (-3.0 * (double) i / (double) n);
    return v;
}

// The full linear convolution, in double precision.
std::vector<double> DirectConvolution (const std::vector<float>& x, const std::vector<float>& h)
{
    // x.size() + h.size() - 1 is the length of a full linear convolution: 3 input samples and a
    // response of 100 give 102. The arithmetic is unsigned, so at least one of the two must hold a
    // sample.
    std::vector<double> y (x.size() + h.size() - 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        // A zero input sample adds nothing, so its whole inner loop is skipped. This keeps impulse
        // and sparse inputs cheap even with responses of 40000 samples or more.
        if (x[i] == 0.0f)
            continue;
        const double xi = x[i];
        for (std::size_t j = 0; j < h.size(); ++j)
            y[i + j] += xi * (double) h[j];
    }
    return y;
}

// max |y − reference| / max |reference| over the reference's length.
double RelativeError (const std::vector<float>& y, const std::vector<double>& reference, double scale = 1.0)
{
    // Both peak and worst are taken on the scaled reference, so passing the processor's output
    // gain as the scale compares like with like. A y that is too short counts as zeros for the
    // missing samples, and samples past the reference are ignored, so callers check those
    // themselves. For an all-zero reference the absolute error is returned, which avoids dividing
    // by zero.
    double peak = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i)
    {
        peak = std::max (peak, std::fabs (reference[i] * scale));
        const double got = i < y.size() ? (double) y[i] : 0.0;
        worst = std::max (worst, std::fabs (got - reference[i] * scale));
    }
    return peak > 0.0 ? worst / peak : worst;
}

// Runs `input` (zero-padded to the whole response) through the convolver in blocks.
std::vector<float> RunConvolver (Convolver& convolver, std::vector<float> input, std::size_t total, int block)
{
    // The input is a copy, so padding does not touch the caller's vector. The padding keeps the
    // convolver running after the input ends, which is what brings out the rest of the response.
    // total must not be below the input length, or resize would cut the input.
    input.resize (total, 0.0f);
    std::vector<float> output (total, 0.0f);
    for (std::size_t at = 0; at < total; at += (std::size_t) block)
    {
        // The last call is shorter when total is no multiple of block, so neither buffer is
        // overrun.
        const std::size_t n = std::min ((std::size_t) block, total - at);
        convolver.Process (input.data() + at, output.data() + at, n);
    }
    return output;
}

// One row of the accuracy table; the label names the test and is printed when a check fails.
struct ConvolverCase
{
    const char* label;
    std::size_t irLength;
    int block;
    bool impulse; // an impulse, else a noise burst
};

// Empty on purpose: it only binds the test to its parameter type.
class ConvolverAccuracy : public ::testing::TestWithParam<ConvolverCase>
{
};

TEST_P (ConvolverAccuracy, EqualsDirectConvolutionOverTheWholeResponse)
{
    const auto& c = GetParam();
    // The seed depends on the length, so responses of different lengths are different noise and
    // not prefixes of one another.
    const auto ir = DecayingNoise (c.irLength, 7u + (std::uint32_t) c.irLength);
    std::vector<float> input;
    // The impulse sits at index 2, so the expected output is the response itself moved by two
    // samples, which exposes an offset error directly. The noise burst is halved for the longest
    // response because the direct reference costs input times response length: 1500 x 132300 is
    // already about 198 million products.
    if (c.impulse)
        input = { 0.0f, 0.0f, 1.0f };
    else
        input = Noise (c.irLength > 100000 ? 1500 : 3000, 11u);

    Convolver convolver;
    // Waiting must be on before any block is processed. This loop runs much faster than real time,
    // so a tail block could otherwise be late and be left out, and both the comparison and the
    // zero count at the end would depend on the machine's load.
    convolver.SetWaitsForTail (true);
    ASSERT_TRUE (convolver.Init ((std::size_t) c.block, 8192, ir.data(), ir.size()));
    const auto reference = DirectConvolution (input, ir);
    // The extra 300 samples run past the end of the response, where the loop below expects
    // silence. RelativeError does not look at them.
    const auto output = RunConvolver (convolver, input, reference.size() + 300, c.block);
    EXPECT_LT (RelativeError (output, reference), 1e-4) << c.label;
    // Nothing after the response.
    for (std::size_t i = reference.size(); i < output.size(); ++i)
        ASSERT_NEAR (output[i], 0.0f, 1e-5f) << c.label << " sample " << i;
    EXPECT_EQ (convolver.GetLateTailBlocks(), 0u);
}

// The lengths 8191 and 8193 lie just either side of one tail block of 8192, where an off-by-one in
// splitting the response would show. 132300 samples are three seconds at 44100 Hz and span many
// tail blocks. Each length runs with both head sizes, 128 and 256.
INSTANTIATE_TEST_SUITE_P (
    Responses, ConvolverAccuracy,
    ::testing::Values (ConvolverCase { "ir100_block128_impulse", 100, 128, true },
                       ConvolverCase { "ir100_block256_noise", 100, 256, false },
                       ConvolverCase { "ir8191_block128_noise", 8191, 128, false },
                       ConvolverCase { "ir8191_block256_impulse", 8191, 256, true },
                       ConvolverCase { "ir8193_block128_impulse", 8193, 128, true },
                       ConvolverCase { "ir8193_block256_noise", 8193, 256, false },
                       ConvolverCase { "ir3s_block128_noise", 132300, 128, false },
                       ConvolverCase { "ir3s_block256_impulse", 132300, 256, true }),
    tonvexa::test::CaseLabel());

TEST (Convolver, OddCallLengthsGiveTheSameResult)
{
    // Zero latency at any call length: 1, 7, 128 and 300 samples at a time.
    const auto ir = DecayingNoise (20000, 3);
    const auto input = Noise (1000, 4);
    const auto reference = DirectConvolution (input, ir);
    Convolver convolver;
    convolver.SetWaitsForTail (true);
    ASSERT_TRUE (convolver.Init (128, 8192, ir.data(), ir.size()));
    auto padded = input;
    padded.resize (reference.size(), 0.0f);
    std::vector<float> output (reference.size(), 0.0f);
    // One round of steps is 436 samples, so calls start at 0, 1, 8, 136, 436 and so on, mostly off
    // the 128-sample head grid. The output must still line up with the reference sample by sample,
    // with no delay to allow for.
    const std::size_t steps[] = { 1, 7, 128, 300 };
    std::size_t at = 0;
    for (int i = 0; at < padded.size(); ++i)
    {
        const std::size_t n = std::min (steps[i % 4], padded.size() - at);
        convolver.Process (padded.data() + at, output.data() + at, n);
        at += n;
    }
    EXPECT_LT (RelativeError (output, reference), 1e-4);
}

TEST (Convolver, DropsTrailingSamplesBelowOneMillionth)
{
    // The last sample that reaches the threshold is the 0.5 at index 10, so 11 samples remain. The
    // zeros between index 0 and 10 are kept: only the end is trimmed.
    std::vector<float> ir (5000, 0.0f);
    ir[0] = 1.0f;
    ir[10] = 0.5f;
    for (std::size_t i = 11; i < ir.size(); ++i)
        ir[i] = 9e-7f;
    Convolver convolver;
    ASSERT_TRUE (convolver.Init (128, 8192, ir.data(), ir.size()));
    EXPECT_EQ (convolver.GetLength(), 11u);

    // With every sample under the threshold nothing remains. Init still succeeds, and Process must
    // write silence; the output starts at 1 so that an untouched buffer would fail the check.
    std::vector<float> quiet (3000, 5e-7f);
    Convolver silent;
    ASSERT_TRUE (silent.Init (128, 8192, quiet.data(), quiet.size()));
    EXPECT_EQ (silent.GetLength(), 0u);
    const auto input = Noise (512, 5);
    std::vector<float> out (512, 1.0f);
    silent.Process (input.data(), out.data(), out.size());
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));
}

TEST (Convolver, SortsAndRoundsItsBlockSizes)
{
    // Sizes given the wrong way round and not powers of two still convolve exactly.
    const auto ir = DecayingNoise (20000, 8);
    const auto input = Noise (500, 9);
    Convolver convolver;
    convolver.SetWaitsForTail (true);
    // The other tests pass the small head size first and the large tail size second; here the
    // larger comes first.
    ASSERT_TRUE (convolver.Init (5000, 100, ir.data(), ir.size()));
    const auto reference = DirectConvolution (input, ir);
    EXPECT_LT (RelativeError (RunConvolver (convolver, input, reference.size(), 128), reference), 1e-4);
}

TEST (Convolver, ALateTailBlockIsLeftOutAndCountedAndLaterBlocksStayAligned)
{
    // An echo at 30000 samples lies in the part the background thread convolves. The first
    // background job is held up, as on a loaded machine, until four tail blocks have played:
    // the audio thread does not wait, the echo of the first click is left out (and counted),
    // and the echo of a later click still comes exactly 30000 samples after it.
    std::vector<float> ir (30001, 0.0f);
    // The click at index 0 comes straight out, while the one at 30000 is the echo under test.
    // Being the last sample and well above the threshold, it also keeps the response from being
    // trimmed.
    ir[0] = 1.0f;
    ir[30000] = 1.0f;
    Convolver convolver;
    ASSERT_TRUE (convolver.Init (128, 8192, ir.data(), ir.size()));
    convolver.DelayBackgroundForTests (1, 60000);

    // The second click comes at 8 x 8192 = 65536, well after the delay is lifted at 32768. Its
    // echo falls at 95536, which is still inside the 100000 samples played.
    const std::size_t total = 100000, secondClick = 65536;
    std::vector<float> input (total, 0.0f), output (total, 0.0f);
    input[0] = 1.0f;
    input[secondClick] = 1.0f;
    for (std::size_t at = 0; at < total; at += 128)
    {
        const std::size_t n = std::min<std::size_t> (128, total - at);
        convolver.Process (input.data() + at, output.data() + at, n);
        // 4 x 8192 = 32768 is a multiple of 128, so the equality is met exactly once. The first
        // echo was due at 30000, before this point, so it has already been missed when the job is
        // released.
        if (at + n == 4 * 8192)
        {
            convolver.EndBackgroundDelayForTests();
            juce::Thread::sleep (400); // the held-up job ends meanwhile
            // From here on each block waits for its tail, as an offline render does: this loop
            // runs far faster than real time, and on a loaded machine a later job could be late
            // too, which is not what this test is about.
            convolver.SetWaitsForTail (true);
        }
    }
    // At least one, not an exact number: how many blocks are late while the job is held is not
    // what matters here.
    EXPECT_GE (convolver.GetLateTailBlocks(), 1u);
    for (std::size_t i = 0; i < total; ++i)
    {
        // The list leaves out sample 30000, so the missed echo must be silence there, and must not
        // turn up later at some other position either.
        const float expected = i == 0 || i == secondClick || i == secondClick + 30000 ? 1.0f : 0.0f;
        ASSERT_NEAR (output[i], expected, 1e-5f) << "sample " << i;
    }
}

TEST (Convolver, WaitingForTheTailGivesTheExactResultOffline)
{
    const auto ir = DecayingNoise (40000, 12);
    std::vector<float> input (20000, 0.0f);
    // A pulse every 97 samples, with heights from 1 down to -0.5 taken from i % 7: index 0 gives
    // 1, index 97 gives 1 - 6 x 0.25 = -0.5. The zeros between them are skipped by
    // DirectConvolution, which keeps a 20000-sample input affordable.
    for (std::size_t i = 0; i < input.size(); i += 97)
        input[i] = 1.0f - (float) (i % 7) * 0.25f;
    Convolver waiting;
    waiting.SetWaitsForTail (true);
    ASSERT_TRUE (waiting.Init (128, 8192, ir.data(), ir.size()));
    // Holding up a background job makes waiting matter: the result stays exact only if the caller
    // really waits for that tail block, and the late count must remain zero.
    waiting.DelayBackgroundForTests (2, 50);
    const auto reference = DirectConvolution (input, ir);
    EXPECT_LT (RelativeError (RunConvolver (waiting, input, reference.size(), 128), reference), 1e-4);
    EXPECT_EQ (waiting.GetLateTailBlocks(), 0u);
}

TEST (PartitionedConvolver, EmptyResponseIsSilentAndResetForgetsInput)
{
    PartitionedConvolver empty;
    // A null pointer is accepted together with length 0. The output starts at 3, so the zeros must
    // have been written by Process.
    ASSERT_TRUE (empty.Init (64, nullptr, 0));
    std::vector<float> in (100, 1.0f), out (100, 3.0f);
    empty.Process (in.data(), out.data(), out.size());
    EXPECT_TRUE (std::all_of (out.begin(), out.end(), [] (float v) { return v == 0.0f; }));

    const std::vector<float> ir { 1.0f, 0.5f, 0.25f };
    PartitionedConvolver convolver;
    ASSERT_TRUE (convolver.Init (16, ir.data(), ir.size()));
    // A single sample goes in and its result is read at once, although the block size is 16: the
    // first tap must appear without delay. Without the Reset the next output would be 0.5.
    const float one = 1.0f;
    float y = 0.0f;
    convolver.Process (&one, &y, 1);
    EXPECT_NEAR (y, 1.0f, 1e-6f);
    convolver.Reset();
    const float zero = 0.0f;
    convolver.Process (&zero, &y, 1);
    EXPECT_NEAR (y, 0.0f, 1e-7f); // the 0.5 tap of the forgotten impulse is gone
}

// --- processor ------------------------------------------------------------------------------

struct ProcessorRig
{
    // The processor is given this buffer's address. Members are destroyed in reverse order, so the
    // buffer must stay declared before the processor to outlive it.
    juce::AudioBuffer<float> ir;
    std::unique_ptr<ConvolverProcessor> processor;

    ProcessorRig (int channels, int length, int irRate, std::uint32_t seed)
    {
        ir.setSize (channels, length);
        for (int c = 0; c < channels; ++c)
        {
            // Each channel has its own seed, so swapped or duplicated channels show up in a
            // comparison.
            const auto values = DecayingNoise ((std::size_t) length, seed + (std::uint32_t) c);
            std::copy (values.begin(), values.end(), ir.getWritePointer (c));
        }
        processor = std::make_unique<ConvolverProcessor> (&ir, irRate);
    }

    void Prepare (int rate, int block)
    {
        // The layout, rate and waiting mode are set before prepareToPlay. Tests that need stretch,
        // pre-delay or fades in the first prepared set call those setters before Prepare.
        processor->setPlayConfigDetails (2, 2, rate, block);
        processor->SetWaitsForTail (true);
        processor->prepareToPlay (rate, block);
    }

    // Left and right through Process in blocks, each zero-padded to `total`.
    std::pair<std::vector<float>, std::vector<float>> Run (std::vector<float> left, std::vector<float> right,
                                                          std::size_t total, int block)
    {
        left.resize (total, 0.0f);
        right.resize (total, 0.0f);
        for (std::size_t at = 0; at < total; at += (std::size_t) block)
        {
            const int n = (int) std::min ((std::size_t) block, total - at);
            // Process works in place, so the vectors hold the output afterwards. Nothing is reset
            // between calls, and a second Run continues where the first one stopped; the mono test
            // relies on that.
            processor->Process (left.data() + at, right.data() + at, n);
        }
        return { left, right };
    }

    // The response as handed in, before any resampling or fading. It serves as a reference only
    // where the response rate equals the engine rate.
    std::vector<float> Channel (int c) const
    {
        const float* p = ir.getReadPointer (c);
        return { p, p + ir.getNumSamples() };
    }
};

// The square root of the energy. The expected gain is built on its inverse, capped at 1, so a loud
// response is turned down but a quiet one is not turned up.
double Norm (const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v)
        sum += (double) x * x;
    return std::sqrt (sum);
}

TEST (ConvolverProcessor, StereoResponseConvolvesTheMidWithEachChannel)
{
    ProcessorRig rig (2, 12000, 44100, 21);
    rig.Prepare (44100, 128);
    ASSERT_EQ (rig.processor->GetChannelMode(), 2);
    ASSERT_EQ (rig.processor->GetConvolverCount(), 2);
    // Both channels share the smaller of the two gains, which keeps their balance. Noise of this
    // length has a norm of about 26, giving a gain near 0.04. At 44100 Hz the rate factor is 1 and
    // does not appear.
    const double gain = std::min (1.0, std::min (1.0 / Norm (rig.Channel (0)), 1.0 / Norm (rig.Channel (1))));
    EXPECT_NEAR (rig.processor->GetOutputGain(), (float) gain, 1e-6f);

    const auto left = Noise (2000, 22), right = Noise (2000, 23);
    std::vector<float> mid (left.size());
    // Both inputs are averaged before convolving, so samples of 1.0 and 0.5 enter both
    // convolutions as 0.75.
    for (std::size_t i = 0; i < mid.size(); ++i)
        mid[i] = (left[i] + right[i]) * 0.5f;
    const auto referenceLeft = DirectConvolution (mid, rig.Channel (0));
    const auto referenceRight = DirectConvolution (mid, rig.Channel (1));
    const auto [outLeft, outRight] = rig.Run (left, right, referenceLeft.size(), 128);
    EXPECT_LT (RelativeError (outLeft, referenceLeft, (float) gain), 1e-4);
    EXPECT_LT (RelativeError (outRight, referenceRight, (float) gain), 1e-4);
}

TEST (ConvolverProcessor, MonoResponseWithIdenticalThenDivergingInputs)
{
    // Equal inputs are convolved once; once they differ, both sides are exact convolutions of
    // their own input, including what came while they were equal.
    ProcessorRig rig (1, 30000, 48000, 31);
    rig.Prepare (48000, 256);
    ASSERT_EQ (rig.processor->GetChannelMode(), 1);
    const float gain = rig.processor->GetOutputGain();
    EXPECT_NEAR (gain, (float) ((44100.0 / 48000.0) * std::min (1.0, 1.0 / Norm (rig.Channel (0)))), 1e-6f);

    auto left = Noise (6000, 32);
    auto right = left;
    const auto late = Noise (2000, 33);
    // The right input departs from the left at sample 4000, in the middle of a 256-sample block,
    // so the change does not fall on a block boundary.
    for (std::size_t i = 0; i < late.size(); ++i)
        right[4000 + i] += late[i];
    const auto referenceLeft = DirectConvolution (left, rig.Channel (0));
    const auto referenceRight = DirectConvolution (right, rig.Channel (0));

    // The identical part alone first: both outputs are equal and the flag is set.
    const auto [firstLeft, firstRight] = rig.Run ({ left.begin(), left.begin() + 2560 },
                                                  { right.begin(), right.begin() + 2560 }, 2560, 256);
    EXPECT_TRUE (rig.processor->GetInputsIdentical());
    EXPECT_EQ (firstLeft, firstRight);

    // The rest goes through the same processor without preparing it again, so the tail of the
    // first 2560 samples must carry over into both sides. The two stretches are then joined and
    // compared with one uninterrupted reference.
    std::vector<float> restLeft (left.begin() + 2560, left.end()), restRight (right.begin() + 2560, right.end());
    const auto [outLeft, outRight] = rig.Run (restLeft, restRight, referenceLeft.size() - 2560, 256);
    EXPECT_FALSE (rig.processor->GetInputsIdentical());
    std::vector<float> allLeft = firstLeft, allRight = firstRight;
    allLeft.insert (allLeft.end(), outLeft.begin(), outLeft.end());
    allRight.insert (allRight.end(), outRight.begin(), outRight.end());
    EXPECT_LT (RelativeError (allLeft, referenceLeft, gain), 1e-4);
    EXPECT_LT (RelativeError (allRight, referenceRight, gain), 1e-4);
}

TEST (ConvolverProcessor, IdenticalSilentInputsNeverCountAsIdentical)
{
    ProcessorRig rig (1, 1000, 44100, 41);
    rig.Prepare (44100, 128);
    std::vector<float> silence (128, 0.0f);
    // The temporary copy gives the right side a buffer of its own and lives until the call has
    // returned.
    rig.processor->Process (silence.data(), std::vector<float> (silence).data(), 128);
    EXPECT_FALSE (rig.processor->GetInputsIdentical());
    auto a = Noise (128, 42);
    auto b = a;
    rig.processor->Process (a.data(), b.data(), 128);
    EXPECT_TRUE (rig.processor->GetInputsIdentical());
    auto c = Noise (128, 43);
    auto d = c;
    // NaN is not equal to anything, so one such sample in 128 must be enough to clear the flag set
    // by the block before.
    d[100] = std::nanf ("");
    rig.processor->Process (c.data(), d.data(), 128);
    EXPECT_FALSE (rig.processor->GetInputsIdentical());
}

// One preparation setup with the sample count it must produce at the engine rate.
struct PreparationCase
{
    const char* label;
    int irRate;
    int engineRate;
    double stretch;
    double preDelayMs;
    int irLength;
    std::size_t expectedLength;
    std::size_t expectedZeros; // leading zeros put in by the pre-delay
};

class ConvolverPreparation : public ::testing::TestWithParam<PreparationCase>
{
};

TEST_P (ConvolverPreparation, LengthsAndGain)
{
    const auto& c = GetParam();
    ProcessorRig rig (1, c.irLength, c.irRate, 51);
    // The setters come before Prepare, so the first set is already built with these values.
    rig.processor->SetStretch (c.stretch);
    rig.processor->SetPreDelay (c.preDelayMs);
    rig.Prepare (c.engineRate, 128);
    const auto prepared = rig.processor->PrepareChannels();
    // A mono response still yields two prepared buffers, one for each side.
    ASSERT_EQ (prepared.buffers.size(), 2u);
    EXPECT_EQ (prepared.buffers[0]->samples.size(), c.expectedLength) << c.label;
    for (std::size_t i = 0; i < c.expectedZeros; ++i)
        ASSERT_EQ (prepared.buffers[0]->samples[i], 0.0f) << c.label << " " << i;
    if (c.expectedZeros > 0)
    {
        // The first sample after the zeros must carry signal, so the pre-delay is neither shorter
        // nor longer than expected.
        EXPECT_NE (prepared.buffers[0]->samples[c.expectedZeros], 0.0f);
    }

    // The gain takes 44100 / rate times the normalisation of the resampled channel.
    double sum = 0.0;
    // The energy is summed over the prepared samples because resampling and stretching change it;
    // the leading zeros of a pre-delay add nothing.
    for (float v : prepared.buffers[0]->samples)
        sum += (double) v * v;
    const double expected = (44100.0 / c.engineRate) * std::min (1.0, 1.0 / std::sqrt (sum));
    EXPECT_NEAR (prepared.outputGain, expected, 1e-6 * expected) << c.label;
}

// Lengths by hand: 485 x 48000 / 44100 = 527.9, rounded to 528; a stretch of 2 gives 970; 10 ms at
// 48000 Hz is 480 zeros, and 480 + 485 = 965.
INSTANTIATE_TEST_SUITE_P (
    Cases, ConvolverPreparation,
    ::testing::Values (PreparationCase { "same_rate", 44100, 44100, 1.0, 0.0, 485, 485, 0 },
                       PreparationCase { "resampled_to_48000", 44100, 48000, 1.0, 0.0, 485, 528, 0 },
                       PreparationCase { "stretch_2", 44100, 44100, 2.0, 0.0, 485, 970, 0 },
                       PreparationCase { "predelay_10ms_at_48000", 48000, 48000, 1.0, 10.0, 485, 965, 480 }),
    tonvexa::test::CaseLabel());

TEST (ConvolverProcessor, SettersBuildANewSetOnlyForAChange)
{
    ProcessorRig rig (1, 485, 44100, 61);
    rig.Prepare (44100, 128);
    // The stored value must stay exactly 1.0, not 1.0000001, which is why plain equality is used
    // below.
    rig.processor->SetStretch (1.0 + 1e-7); // within 1e-6: no change
    EXPECT_EQ (rig.processor->GetStretch(), 1.0);
    rig.processor->SetFadeInLength (3.0); // clamped to 1
    EXPECT_EQ (rig.processor->GetFadeInLength(), 1.0);
    rig.processor->SetFadeInCurve (2.0);
    rig.processor->SetDecayShape (0.5);
    EXPECT_EQ (rig.processor->GetFadeInCurve(), 2.0);
    EXPECT_EQ (rig.processor->GetDecayShape(), 0.5);
    EXPECT_EQ (rig.processor->GetHeadBlockSize(), 128u);
    EXPECT_EQ (rig.processor->GetTailBlockSize(), 8192u);
    // Each change retired the set it replaced; the message thread frees them.
    rig.processor->CollectGarbage();
}

TEST (ConvolverProcessor, FadeInOverTheWholeResponseAndNoDecayShaping)
{
    ProcessorRig rig (1, 400, 44100, 71);
    rig.processor->SetFadeInLength (1.0);
    rig.processor->SetFadeInCurve (2.0);
    rig.Prepare (44100, 128);
    const auto prepared = rig.processor->PrepareChannels();
    const auto original = rig.Channel (0);
    for (std::size_t q = 0; q < original.size(); ++q)
    {
        // The factor is (q / 400) squared: 0 at the first sample, 0.25 at sample 200, and just
        // under 1 at the last. The prepared samples are compared without the output gain, which is
        // reported separately and not baked into them.
        const float factor = (float) std::pow ((double) q / 400.0, 2.0);
        ASSERT_NEAR (prepared.buffers[0]->samples[q], original[q] * factor, 1e-6f) << q;
    }

    // The decay shaping alone: sample N + 1 + j times (1 − a)/(1 + s²a) + a(1 − a)^s.
    std::vector<float> ones (11, 1.0f);
    // With a fade length of 0, N is 0, so sample 0 is left alone and sample 1 + j has a = j / 10.
    // Sample 6 gives a = 0.5, and with s = 2 the value is 0.5 / 3 + 0.5 x 0.25, about 0.292.
    ApplyImpulseResponseFades (ones.data(), ones.size(), 0.0, 0.0, 2.0);
    EXPECT_FLOAT_EQ (ones[0], 1.0f);
    EXPECT_FLOAT_EQ (ones[1], 1.0f); // a = 0
    const double a = 5.0 / 10.0;
    EXPECT_NEAR (ones[6], (1.0 - a) / (1.0 + 4.0 * a) + a * std::pow (1.0 - a, 2.0), 1e-6);
}

TEST (ConvolverProcessor, QuietResponseIsSilentAndFailuresPassTheAudio)
{
    // Every sample below 1e-6: the convolvers have nothing to convolve.
    juce::AudioBuffer<float> quiet (1, 1000);
    for (int i = 0; i < 1000; ++i)
        quiet.setSample (0, i, 5e-7f);
    // A response that is only too quiet counts as prepared and yields silence, unlike the failures
    // below, where the audio passes through.
    ConvolverProcessor silent (&quiet, 44100);
    silent.setPlayConfigDetails (2, 2, 44100, 128);
    silent.prepareToPlay (44100, 128);
    auto left = Noise (128, 81), right = Noise (128, 82);
    silent.Process (left.data(), right.data(), 128);
    EXPECT_TRUE (std::all_of (left.begin(), left.end(), [] (float v) { return v == 0.0f; }));

    struct Failure
    {
        const char* label;
        int channels, length, irRate, engineRate;
    };
    // Each row breaks one condition of preparation: the engine rate, the response rate, the sample
    // count or the channel count.
    const Failure failures[] = {
        { "engine below 5000 Hz", 1, 485, 44100, 4000 },
        { "IR rate below 1000 Hz", 1, 485, 900, 44100 },
        { "no samples", 1, 0, 44100, 44100 },
        { "no channels", 0, 0, 44100, 44100 },
    };
    for (const auto& f : failures)
    {
        juce::AudioBuffer<float> ir (f.channels, f.length);
        // A new AudioBuffer is not zeroed. With an all-zero response, a processor that did prepare
        // would output silence, so unchanged audio can only mean that it was passed through.
        ir.clear();
        ConvolverProcessor processor (&ir, f.irRate);
        processor.setPlayConfigDetails (2, 2, f.engineRate, 128);
        processor.prepareToPlay (f.engineRate, 128);
        EXPECT_EQ (processor.GetConvolverCount(), 0) << f.label;
        auto l = Noise (128, 83), r = Noise (128, 84);
        // Process overwrites its arguments, so copies are kept to prove that they come back bit
        // for bit.
        const auto l0 = l, r0 = r;
        processor.Process (l.data(), r.data(), 128);
        EXPECT_EQ (l, l0) << f.label;
        EXPECT_EQ (r, r0) << f.label;
    }
}

TEST (ConvolverProcessor, LongerBlocksThanPreparedAreProcessedInParts)
{
    ProcessorRig rig (1, 2000, 44100, 91);
    rig.Prepare (44100, 128);
    const float gain = rig.processor->GetOutputGain();
    const auto input = Noise (1000, 92);
    const auto reference = DirectConvolution (input, rig.Channel (0));
    // Blocks of 512 are four times the prepared 128. The reference has 2999 samples, so the last
    // call carries 439, which is not a multiple of 128 either.
    const auto [left, right] = rig.Run (input, input, reference.size(), 512);
    EXPECT_LT (RelativeError (left, reference, gain), 1e-4);
    EXPECT_LT (RelativeError (right, reference, gain), 1e-4);
}

TEST (ConvolverProcessor, DescribesItselfAsAPlainInternalProcessor)
{
    juce::AudioBuffer<float> ir (1, 10);
    ConvolverProcessor processor (&ir, 44100);
    EXPECT_EQ (processor.getName(), "Convolver");
    EXPECT_FALSE (processor.hasEditor());
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_EQ (processor.getNumPrograms(), 0);
    // prepareToPlay has not been called, so no head block size has been chosen yet and it reads 0.
    EXPECT_EQ (processor.GetHeadBlockSize(), 0u);
}
} // namespace convolution_engine_tests
