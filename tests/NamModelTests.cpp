// The neural amp's model layer: the model file reader, the two architectures with known
// outputs, the fast tanh and the resampling container.

#include "modules/audio/amp/nam/NamDSP.h"
#include "modules/audio/amp/nam/NamModelLoader.h"
#include "modules/audio/amp/nam/NamModels.h"
#include "modules/audio/amp/nam/ResamplingContainer.h"
#include "tests/NamModelFiles.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nam_model_tests
{
using tonvexa::test::DenseModel;
using tonvexa::test::IdentityModel;
using tonvexa::test::LinearModel;

// Hands the text to nam::ParseModel and gives back the model it filled in, or null when the file
// is refused. The reason travels separately through error, which tests that expect success leave
// out, so those tests assert on the pointer before they use it.
std::unique_ptr<nam::DSP> Parse (const std::string& text, std::string* error = nullptr)
{
    std::unique_ptr<nam::DSP> model;
    const auto e = nam::ParseModel (text.data(), text.size(), model);
    if (error != nullptr)
        *error = e;
    return model;
}

// Runs the samples through the model in pieces of `block` (the model reset for `maxBlock`).
std::vector<float> RunModel (nam::DSP& model, const std::vector<float>& input, int block, int maxBlock)
{
    // The tests run one model several times, so this reset has to clear its history: without it a
    // second run would start on the tail of the first. maxBlock is separate from block because the
    // Linear test feeds 1000-frame pieces to a model reset for 128.
    model.Reset (48000.0, maxBlock);
    std::vector<float> in = input, out (input.size(), 0.0f);
    for (size_t at = 0; at < in.size(); at += (size_t) block)
    {
        // The last piece is shortened to what remains: 1000 samples in blocks of 7 make 142 full
        // pieces and one of 6.
        const int n = (int) std::min<size_t> ((size_t) block, in.size() - at);
        float* i = in.data() + at;
        float* o = out.data() + at;
        // Process takes one pointer per channel, so the address of a single pointer is a
        // one-channel list.
        model.Process (&i, &o, n);
    }
    return out;
}

// The seed fixes the sequence, so a failing sample index can be reproduced on the next run.
std::vector<float> Noise (int count, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-1.0f, 1.0f);
    std::vector<float> samples ((size_t) count);
    for (auto& s : samples)
        s = value (random);
    return samples;
}

// --- the reader ----------------------------------------------------------------------------------

struct BrokenCase
{
    const char* name;
    std::string text;
    const char* error; // a part of the error text
};

// Each row breaks one thing in an otherwise plausible file, so that the expected text can come
// from that cause alone. A new row should keep the other parts valid, or an earlier check may
// answer first.
std::vector<BrokenCase> BrokenCases()
{
    // The object is left open here; the rows append the config, the weights and the closing brace.
    const std::string head = "{ \"version\": \"1.0.0\", \"architecture\": \"Linear\", ";
    // Some rows need their exact numbers. "field 0" has an empty weight list, so the range is at
    // fault and not the count. 1e300 fits a double but not a float. "dense sizes" needs 2 * 2
    // window weights, 2 hidden biases, 2 output weights and 1 output bias, which is 9. The
    // brackets of "deep nesting" are balanced, so only the depth can be refused.
    return {
        { "empty", "", "not valid JSON" },
        { "syntax", "{ \"version\": ", "not valid JSON" },
        { "array", "[1, 2]", "not a JSON object" },
        { "no version", "{ \"architecture\": \"Linear\" }", "\"version\"" },
        { "version 2", "{ \"version\": \"2.0\" }", "unsupported model version \"2.0\"" },
        { "no architecture", "{ \"version\": \"1\" }", "\"architecture\"" },
        { "unknown architecture",
          "{ \"version\": \"1\", \"architecture\": \"WaveNet\", \"config\": { \"receptive_field\": 1 }, \"weights\": [1] }",
          "unknown architecture \"WaveNet\"" },
        { "no config", head + "\"weights\": [1] }", "\"config\"" },
        { "no field", head + "\"config\": {}, \"weights\": [1] }", "receptive_field" },
        { "field 0", head + "\"config\": { \"receptive_field\": 0 }, \"weights\": [] }", "outside 1..32768" },
        { "field text", head + "\"config\": { \"receptive_field\": \"2\" }, \"weights\": [1, 1] }", "whole number" },
        { "too few weights", head + "\"config\": { \"receptive_field\": 3 }, \"weights\": [1, 2] }",
          "expected 3 weights, found 2" },
        { "bias counts", head + "\"config\": { \"receptive_field\": 2, \"bias\": true }, \"weights\": [1, 2] }",
          "expected 3 weights, found 2" },
        { "weight text", head + "\"config\": { \"receptive_field\": 2 }, \"weights\": [1, \"x\"] }", "weight 1 is not a number" },
        { "weight overflow", head + "\"config\": { \"receptive_field\": 1 }, \"weights\": [1e300] }", "finite" },
        { "two inputs", head + "\"config\": { \"receptive_field\": 1, \"input_channels\": 2 }, \"weights\": [1] }",
          "more than one input or output channel" },
        { "two outputs", head + "\"config\": { \"receptive_field\": 1, \"output_channels\": 2 }, \"weights\": [1] }",
          "more than one input or output channel" },
        { "rate too low", head + "\"config\": { \"receptive_field\": 1 }, \"weights\": [1], \"sample_rate\": 100 }",
          "outside 8000..384000" },
        { "loudness text", head + "\"config\": { \"receptive_field\": 1 }, \"weights\": [1], \"loudness\": \"-8\" }",
          "\"loudness\" is not a finite number" },
        { "dense sizes",
          "{ \"version\": \"1\", \"architecture\": \"Dense\", \"config\": { \"receptive_field\": 2, \"hidden_size\": 2 }, "
          "\"weights\": [1, 2, 3] }",
          "expected 9 weights, found 3" },
        { "deep nesting", std::string (100, '[') + std::string (100, ']'), "nested too deeply" },
    };
}

TEST (NamModelFile, BrokenFilesAreRefusedWithTheirCause)
{
    for (const auto& c : BrokenCases())
    {
        // Names the row in a failure message; the checks below are EXPECTs, so one bad row does
        // not hide the rest.
        SCOPED_TRACE (c.name);
        std::string error;
        const auto model = Parse (c.text, &error);
        EXPECT_EQ (model, nullptr);
        // Only a fragment is searched for, so the wording around it may change without breaking
        // the test.
        EXPECT_NE (error.find (c.error), std::string::npos) << error;
    }
}

TEST (NamModelFile, MetadataAndDefaults)
{
    tonvexa::test::ModelMeta meta;
    meta.sampleRate = 44100.0;
    meta.hasLoudness = true;
    meta.loudness = -8.0;
    auto model = Parse (IdentityModel (meta));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->GetExpectedSampleRate(), 44100.0);
    EXPECT_TRUE (model->HasLoudness());
    EXPECT_EQ (model->GetLoudness(), -8.0);
    // The metadata above sets a rate and a loudness only, so the input level must read as absent
    // and not as some default number.
    EXPECT_FALSE (model->HasInputLevel());
    EXPECT_EQ (model->NumInputChannels(), 1);
    EXPECT_EQ (model->NumOutputChannels(), 1);

    auto bare = Parse (IdentityModel());
    ASSERT_NE (bare, nullptr);
    // A missing rate is reported as zero or less, so users of the model have to test for a
    // positive value before they resample to it.
    EXPECT_LE (bare->GetExpectedSampleRate(), 0.0) << "no rate given";
    EXPECT_FALSE (bare->HasLoudness());

    // Written by hand to place the two level keys at the top of the file; -3 has no decimal point
    // and must still arrive as a double.
    auto levels = Parse ("{ \"version\": \"1\", \"architecture\": \"Linear\", \"config\": { \"receptive_field\": 1 }, "
                         "\"weights\": [1], \"input_level\": 12.5, \"output_level\": -3 }");
    ASSERT_NE (levels, nullptr);
    EXPECT_TRUE (levels->HasInputLevel());
    EXPECT_EQ (levels->GetInputLevel(), 12.5);
    EXPECT_EQ (levels->GetOutputLevel(), -3.0);
}

TEST (NamModelFile, ReadsFilesByPathAndReportsMissingOnes)
{
    // The name has letters outside ASCII, so a path that lost its encoding on the way to the file
    // would fail to open.
    const auto path = tonvexa::test::WriteModelFile ("Grüße.nam", IdentityModel());
    std::unique_ptr<nam::DSP> model;
    EXPECT_EQ (nam::ReadModelFile (std::filesystem::path (path), model), "");
    EXPECT_NE (model, nullptr);
    // model still holds the network loaded above, so the null check that follows proves a failed
    // read also clears the caller's pointer.
    EXPECT_NE (nam::ReadModelFile ("/nonexistent/none.nam", model).find ("cannot read"), std::string::npos);
    EXPECT_EQ (model, nullptr);
}

// --- the architectures ---------------------------------------------------------------------------

TEST (NamModels, LinearIsTheFirFilterOfItsTapsWhateverTheBlocks)
{
    const std::vector<float> taps { 0.1f, -0.25f, 0.5f, 0.75f }; // oldest first
    const float bias = 0.125f;
    auto model = Parse (LinearModel (taps, {}, &bias));
    ASSERT_NE (model, nullptr);
    const auto input = Noise (1000, 3);
    std::vector<float> expected (input.size());
    for (size_t n = 0; n < input.size(); ++n)
    {
        double sum = bias;
        for (size_t k = 0; k < taps.size(); ++k)
        {
            // The last tap falls on the current sample. For n = 0, k = 3 gives index 0 and k = 0
            // gives -3, which lies before the start and counts as silence, so the first output is
            // 0.125 + 0.75 * input[0].
            const long at = (long) n - (long) (taps.size() - 1) + (long) k;
            sum += at >= 0 ? taps[k] * input[(size_t) at] : 0.0;
        }
        expected[n] = (float) sum;
    }
    // Blocks of 1 and 7 are no longer than or not a multiple of the 4 taps, so history must carry
    // over between calls; 1000 exceeds the 128 the model is reset for.
    for (const int block : { 1, 7, 128, 1000 })
    {
        const auto out = RunModel (*model, input, block, 128);
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_NEAR (out[n], expected[n], 1e-5f) << "block " << block << " sample " << n;
    }
}

TEST (NamModels, DenseIsItsTanhNetworkAndTheFastTanhIsClose)
{
    // Window 2, hidden 2: h0 = tanh (0.5 x[n-1] + 1.0 x[n] + 0.1), h1 = tanh (-x[n] - 0.2),
    // y = 2 h0 - 0.5 h1 + 0.05.
    const std::vector<float> weights { 0.5f, 1.0f, 0.0f, -1.0f, 0.1f, -0.2f, 2.0f, -0.5f, 0.05f };
    // The weights are read as the 2 x 2 hidden matrix row by row, then the 2 hidden biases, the 2
    // output weights and the output bias.
    auto model = Parse (DenseModel (2, 2, weights));
    ASSERT_NE (model, nullptr);
    const auto input = Noise (300, 5);
    auto expected = [&] (size_t n) {
        const double previous = n > 0 ? input[n - 1] : 0.0;
        const double h0 = std::tanh (0.5 * previous + input[n] + 0.1);
        const double h1 = std::tanh (-input[n] - 0.2);
        return 2.0 * h0 - 0.5 * h1 + 0.05;
    };
    // The switch takes no model, so it is not tied to this one. The exact run therefore comes
    // first, and the fast tanh is left enabled afterwards for the code that follows.
    nam::DisableFastTanh();
    auto exact = RunModel (*model, input, 64, 64);
    nam::EnableFastTanh();
    auto fast = RunModel (*model, input, 64, 64);
    for (size_t n = 0; n < input.size(); ++n)
    {
        ASSERT_NEAR (exact[n], expected (n), 1e-5) << n;
        // The looser bound follows from the tanh error: up to 1e-4 per unit, scaled by the output
        // weights 2 and 0.5, makes at most 2.5e-4 here.
        ASSERT_NEAR (fast[n], expected (n), 5e-4) << n;
    }
}

TEST (NamModels, FastTanhStaysWithinItsBoundAndSaturates)
{
    float worst = 0.0f;
    // Adding 0.001 repeatedly lets x drift a little, which does no harm because both functions get
    // the same x.
    for (float x = -10.0f; x <= 10.0f; x += 0.001f)
        worst = std::max (worst, std::abs (nam::FastTanh (x) - std::tanh (x)));
    EXPECT_LT (worst, 1e-4f);
    // Compared exactly: far outside the range swept above the result must be 1 itself, neither a
    // near value nor one beyond it.
    EXPECT_EQ (nam::FastTanh (50.0f), 1.0f);
    EXPECT_EQ (nam::FastTanh (-50.0f), -1.0f);
}

TEST (NamModels, ProcessingAllocatesNothing)
{
    auto linear = Parse (LinearModel (std::vector<float> (64, 0.01f)));
    // Window 32 and hidden 16 need 16 * 32 matrix weights, 16 biases, 16 output weights and 1
    // output bias, 545 in all; another count would be refused.
    std::vector<float> dense (16 * 32 + 2 * 16 + 1, 0.02f);
    auto net = Parse (DenseModel (32, 16, dense));
    ASSERT_NE (linear, nullptr);
    ASSERT_NE (net, nullptr);
    // Resetting and filling the buffers stay ahead of the counter, since setup may allocate and
    // processing may not.
    for (auto* model : { linear.get(), net.get() })
        model->Reset (48000.0, 128);
    auto input = Noise (128, 1);
    std::vector<float> output (128);
    float* in = input.data();
    float* out = output.data();
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 50; ++b)
        for (auto* model : { linear.get(), net.get() })
            model->Process (&in, &out, 128);
    EXPECT_EQ (counter.count(), 0u);
}

// --- resampling ----------------------------------------------------------------------------------

void CopyBlock (void*, float** input, float** output, int frames)
{
    // Stands in for a model that changes nothing, so whatever differs at the container's output
    // comes from the resampling itself.
    std::copy (input[0], input[0] + frames, output[0]);
}

struct RateCase
{
    // Both in Hz: the rate of the audio coming in, and the rate at which the callback is run.
    double host, model;
};

class ResamplingRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (ResamplingRates, ExactFramesConstantDelayAndTheSignalKept)
{
    const auto rates = GetParam();
    dsp::ResamplingContainer container (rates.model);
    container.Reset (rates.host, 128);
    // Counted in host frames, as the comparison below uses it to shift host samples.
    const int latency = container.GetLatency();
    EXPECT_GT (latency, 0);
    EXPECT_LT (latency, 24);

    // A 1 kHz sine in random block sizes: every call answers its frames (no silence past the
    // start), and the output is the input delayed by the latency.
    const double f = 1000.0;
    const int total = (int) rates.host;
    std::vector<float> input ((size_t) total), output ((size_t) total, 0.0f);
    for (int n = 0; n < total; ++n)
        input[(size_t) n] = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * f * n / rates.host);
    std::mt19937 random (7);
    std::uniform_int_distribution<int> size (1, 128);
    for (int at = 0; at < total;)
    {
        // Sizes stay within the 128 given to Reset, and the last one is cut so that exactly one
        // second is processed.
        const int n = std::min (size (random), total - at);
        float* in = input.data() + at;
        float* out = output.data() + at;
        container.Process (&in, &out, n, &CopyBlock, nullptr);
        at += n;
    }
    double worst = 0.0;
    // Skips the silence of the delay and 64 more frames, in which the filters still see the sine's
    // abrupt start.
    for (int n = latency + 64; n < total; ++n)
        worst = std::max (worst, (double) std::abs (output[(size_t) n] - input[(size_t) (n - latency)]));
    // Tight enough to catch a wrong latency: at 48 kHz this sine moves by up to 0.065 per frame,
    // so a delay reported one frame off would fail.
    EXPECT_LT (worst, 0.01) << "round trip of a 1 kHz sine, delayed by " << latency;
}

// Covers both directions, with a fractional ratio and with a ratio of two.
INSTANTIATE_TEST_SUITE_P (Rates, ResamplingRates,
                          ::testing::Values (RateCase { 48000, 44100 }, RateCase { 44100, 48000 },
                                             RateCase { 96000, 48000 }, RateCase { 48000, 96000 }));

TEST (ResamplingContainer, ProcessingAllocatesNothing)
{
    // 128 host frames correspond to 117.6 model frames, so the frame count cannot stay the same
    // whole number in each call. The hundred blocks below run through that variation.
    dsp::ResamplingContainer container (44100.0);
    container.Reset (48000.0, 128);
    auto input = Noise (128, 2);
    std::vector<float> output (128);
    float* in = input.data();
    float* out = output.data();
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
        container.Process (&in, &out, 128, &CopyBlock, nullptr);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace nam_model_tests
