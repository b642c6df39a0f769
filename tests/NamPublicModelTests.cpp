// The public model file: the reader's refusals, the worked example of the format, generated
// models of every architecture against a plain double-precision implementation of the format's
// formulas over block sizes, metadata levels through the processor, and allocation-free blocks.

#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/nam/NamDSP.h"
#include "modules/audio/amp/nam/NamModelLoader.h"
#include "tests/NamModelFiles.h"
#include "tests/NamReference.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nam_public_model_tests
{
namespace ref = tonvexa::test::nam_reference;

// Parses the text and passes the model on, null when refused. The reader's message is copied out
// only on request; the tests print it when a model that should load does not.
std::unique_ptr<nam::DSP> Parse (const std::string& text, std::string* error = nullptr)
{
    std::unique_ptr<nam::DSP> model;
    const auto e = nam::ParseModel (text.data(), text.size(), model);
    if (error != nullptr)
        *error = e;
    return model;
}

// The samples through the model in pieces of `block`, reset for that block (with the model's
// warm-up on silence when `prewarm`, else from zero history).
std::vector<float> RunBlocks (nam::DSP& model, const std::vector<float>& input, int block, bool prewarm = false)
{
    // The two starts give different first outputs: a model with biases settles to a non-zero state
    // on silence, while zero history skips that. The plain implementation is compared from zero
    // history, the npm package after a warm-up.
    if (prewarm)
        model.ResetAndPrewarm (48000.0, block);
    else
        model.Reset (48000.0, block);
    std::vector<float> in = input, out (input.size(), 0.0f);
    for (std::size_t at = 0; at < in.size(); at += (std::size_t) block)
    {
        // The last piece takes the remainder: 10000 samples in blocks of 4096 end with one of
        // 1808.
        const int n = (int) std::min<std::size_t> ((std::size_t) block, in.size() - at);
        float* i = in.data() + at;
        float* o = out.data() + at;
        model.Process (&i, &o, n);
    }
    return out;
}

// Uniform samples between -level and level, repeatable for a given seed.
std::vector<float> Noise (int count, unsigned seed, float level = 0.5f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> value (-level, level);
    std::vector<float> samples ((std::size_t) count);
    for (auto& s : samples)
        s = value (random);
    return samples;
}

// The exact tanh for the comparisons with double-precision values.
struct ExactTanh
{
    // The guard switches the fast tanh back on in its destructor, so this also happens when an
    // ASSERT or a skip leaves the test early. It enables it without looking at the earlier state,
    // so two guards must not overlap: the inner one would end the exact mode of the outer.
    ExactTanh() { nam::DisableFastTanh(); }
    ~ExactTanh() { nam::EnableFastTanh(); }
};

// --- exactness -----------------------------------------------------------------------------------

TEST (NamPublicModel, TheWorkedExampleGivesItsPrintedOutputs)
{
    ExactTanh exact;
    const auto spec = ref::WorkedExample();
    // Checks the example itself before it is used: a weight list of the wrong size would make the
    // reader refuse it for a reason this test is not about.
    ASSERT_EQ (ref::WeightCount (spec), 42);
    const std::vector<float> input { 1.0f, 0.5f, -0.5f, -1.0f, 0.0f, 0.25f };
    const double expected[] = { 0.11177359, 0.10331650, 0.08949044, 0.08580201, 0.10390615, 0.10621483 };

    const auto reference = ref::Reference (spec, input);
    std::string error;
    auto model = Parse (ref::FileText (spec), &error);
    ASSERT_NE (model, nullptr) << error;
    // Kernel size 2 with dilations 1 and 2 reaches back 1 + 2 samples, which with the current one
    // makes 4.
    EXPECT_EQ (model->PrewarmSamples(), 4) << "the receptive field";
    // One sample at a time, an uneven split into 4 and 2, and all at once: the outputs may not
    // depend on where the blocks are cut.
    for (const int block : { 1, 4, 6 })
    {
        const auto out = RunBlocks (*model, input, block);
        for (std::size_t t = 0; t < input.size(); ++t)
        {
            // The printed values come from the weights as decimals; these are their floats.
            EXPECT_NEAR (reference[t], expected[t], 1e-8) << "reference, sample " << t;
            // The engine computes in single precision, so its bound is a hundred times wider than
            // the one for the double reference.
            EXPECT_NEAR (out[t], expected[t], 1e-6) << "block " << block << ", sample " << t;
        }
    }
}

TEST (NamPublicModel, LinearPutsItsFirstTapOnTheCurrentSample)
{
    // The output is 0.5 x[t] - 0.25 x[t-1] + 0.125 x[t-2]. At t = 2 that is 1.5 - 0.5 + 0.125 =
    // 1.125. The LinearModel files in NamModelTests.cpp run the other way, with the last tap on
    // the current sample, so the two tap orders must not be merged.
    auto model = Parse (R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 3, "bias": false},
                            "weights": [0.5, -0.25, 0.125]})");
    ASSERT_NE (model, nullptr);
    // Blocks of 2 are shorter than the 3 taps, so the third output needs samples from the call
    // before.
    const auto out = RunBlocks (*model, { 1.0f, 2.0f, 3.0f, 4.0f }, 2);
    const float expected[] = { 0.5f, 0.75f, 1.125f, 1.5f };
    for (int t = 0; t < 4; ++t)
        EXPECT_FLOAT_EQ (out[(std::size_t) t], expected[t]) << t;
}

// Every generated architecture, every block size: the engine's float blocks against the plain
// double loops, within 1e-5 of the larger of the sample and the output's RMS.
TEST (NamPublicModel, GeneratedModelsMatchThePlainImplementationAtEveryBlockSize)
{
    ExactTanh exact;
    const auto input = Noise (10000, 11);
    for (const auto& spec : ref::GeneratedModels (20))
    {
        SCOPED_TRACE (spec.name);
        // A mismatch here points at the generator and not at the reader.
        ASSERT_EQ ((long long) spec.weights.size(), ref::WeightCount (spec));
        std::string error;
        auto model = Parse (ref::FileText (spec), &error);
        ASSERT_NE (model, nullptr) << error;
        const auto expected = ref::Reference (spec, input);
        double power = 0.0;
        for (double v : expected)
            power += v * v;
        const double rms = std::sqrt (power / (double) expected.size());
        // Guards the comparison below: a model that is nearly silent would pass without proving
        // anything, and the RMS is used as a divisor.
        ASSERT_GT (rms, 1e-3) << "the model makes a signal";
        // 37 does not line up with powers of two, and neither 37 nor 4096 divides 10000, so those
        // runs also end on a short block.
        for (const int block : { 1, 37, 128, 4096 })
        {
            const auto out = RunBlocks (*model, input, block);
            double worst = 0.0;
            std::size_t at = 0;
            for (std::size_t t = 0; t < input.size(); ++t)
            {
                // The RMS is the floor of the divisor, so samples near a zero crossing do not blow
                // up the ratio. With an RMS of 0.1, an error of 5e-7 on a sample of 0.001 counts
                // as 5e-6 and not as 5e-4.
                const double error = std::abs ((double) out[t] - expected[t]) / std::max (std::abs (expected[t]), rms);
                if (error > worst)
                    worst = error, at = t;
            }
            EXPECT_LT (worst, 1e-5) << "block " << block << ", worst at sample " << at;
        }
    }
}

TEST (NamPublicModel, TheStandardWaveNetHasItsSizes)
{
    const auto spec = ref::StandardWaveNet (1);
    // Written as a literal and not taken from WeightCount, so that a mistake shared by the
    // generator and its count would still show.
    EXPECT_EQ (spec.weights.size(), 13802u);
    auto model = Parse (ref::FileText (spec));
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->PrewarmSamples(), 4093);
    EXPECT_LE (model->GetExpectedSampleRate(), 0.0) << "no rate given";
}

// An outside reference: the npm package @opendaw/nam-wasm under node runs the same files (after
// its own warm-up on silence, which ResetAndPrewarm matches). Its activations are approximations
// of its own, so the bound is looser than against the plain implementation; a weight read out of
// order or a wrong tap gives errors of the order of the signal itself. Skipped without node or
// without the package (installed with `npm install --prefix DIR @opendaw/nam-wasm`, then
// TONVEXA_NAM_WASM_DIR=DIR).
TEST (NamPublicModel, GeneratedModelsMatchTheNpmPackageUnderNode)
{
    // The engine uses the exact tanh here too, which leaves the package's approximations as the
    // main difference between the two.
    ExactTanh exact;
    const juce::File node ("/usr/bin/node");
    if (! node.existsAsFile())
        GTEST_SKIP() << "node not found";
    const auto folder = tonvexa::test::dataFolder().getChildFile ("nam-wasm");
    folder.createDirectory();
    const auto input = Noise (10000, 12);
    const auto inputFile = folder.getChildFile ("input.f32");
    // Raw floats in the machine's own byte order, without a header; the output file is read back
    // in the same form.
    ASSERT_TRUE (inputFile.replaceWithData (input.data(), input.size() * sizeof (float)));
    const juce::String script = juce::String (tonvexa::test::sourceDir()) + "/tests/nam_wasm_reference.mjs";
    for (const auto& spec : ref::GeneratedModels (30))
    {
        SCOPED_TRACE (spec.name);
        const auto modelFile = folder.getChildFile ("model.nam");
        const auto outputFile = folder.getChildFile ("output.f32");
        ASSERT_TRUE (modelFile.replaceWithText (ref::FileText (spec)));
        // The file name is shared by all models, so a result left by the one before would
        // otherwise pass for this one if the script wrote nothing.
        outputFile.deleteFile();
        juce::ChildProcess process;
        // The arguments go in as a list, so a folder name with spaces stays one argument. Only the
        // error stream is captured, which is where the messages for the failures below come from.
        ASSERT_TRUE (process.start (juce::StringArray { node.getFullPathName(), script, modelFile.getFullPathName(),
                                                        inputFile.getFullPathName(), outputFile.getFullPathName() },
                                    juce::ChildProcess::wantStdErr));
        // Draining the output before waiting keeps the child from stalling on a full pipe.
        const auto messages = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
        // Exit code 77 is how the script says that the package is missing. That skips the test,
        // while any other non-zero code fails it.
        if (process.getExitCode() == 77)
            GTEST_SKIP() << "@opendaw/nam-wasm not found: " << messages;
        ASSERT_EQ (process.getExitCode(), 0u) << messages;
        juce::MemoryBlock bytes;
        ASSERT_TRUE (outputFile.loadFileAsData (bytes));
        // Must hold before the bytes are read as floats: the loops below index as many values as
        // the input has.
        ASSERT_EQ (bytes.getSize(), input.size() * sizeof (float));
        // Points into bytes, so it is valid only within this round of the loop.
        const auto* expected = static_cast<const float*> (bytes.getData());

        auto model = Parse (ref::FileText (spec));
        ASSERT_NE (model, nullptr);
        // Warmed up on silence, because the package does the same before its first sample; from
        // zero history the first outputs would not be comparable.
        const auto out = RunBlocks (*model, input, 128, true);
        double power = 0.0, worst = 0.0;
        for (std::size_t t = 0; t < input.size(); ++t)
            power += (double) expected[t] * expected[t];
        const double rms = std::sqrt (power / (double) input.size());
        ASSERT_GT (rms, 1e-3);
        // Relative to the RMS alone, unlike the test against the plain implementation, since the
        // errors expected here are those of an approximation and do not shrink with the sample.
        for (std::size_t t = 0; t < input.size(); ++t)
            worst = std::max (worst, std::abs ((double) out[t] - expected[t]) / rms);
        // Measured: the Linear 7e-7, the small models 3e-4 to 6e-4, the standard WaveNet's 20
        // tanh layers 5e-3 of the RMS.
        EXPECT_LT (worst, 1e-2);
    }
}

// --- the reader ----------------------------------------------------------------------------------

struct Refusal
{
    const char* name;
    std::string text;
    const char* error; // a part of the error text
};

// The worked example's file with one piece of text replaced.
std::string Replace (std::string text, const std::string& from, const std::string& to)
{
    // Replaces the first match only, so the searched text has to be specific enough to hit the
    // intended place.
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    // Calling replace at npos would throw and end the test; returning the text unchanged lets the
    // failed expectation above name the text that was not found.
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

// The same replacement, applied to a fresh copy of the worked example. The searched pieces depend
// on the exact spacing that FileText writes, so a change of its layout shows up here. Rows that
// need two edits wrap this call in Replace.
std::string Example (const std::string& from, const std::string& to)
{
    auto text = ref::FileText (ref::WorkedExample());
    const auto at = text.find (from);
    EXPECT_NE (at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace (at, from.size(), to);
}

std::vector<Refusal> Refusals()
{
    auto example = ref::WorkedExample();
    // The smallest possible miscounts, one weight either way, show that surplus weights are
    // refused as well as missing ones.
    auto shortWeights = example;
    shortWeights.weights.pop_back();
    auto longWeights = example;
    longWeights.weights.push_back (0.0f);
    // Ends inside the open weight list, which each row closes. Hidden size 3 with one input needs
    // 4 * 3 * (1 + 3) = 48 matrix weights, 12 biases, 6 initial state values, 3 output weights and
    // 1 output bias, 70 in all.
    const std::string lstm = R"({"version": "0.5.4", "architecture": "LSTM", "config": {"input_size": 1, "hidden_size": 3, "num_layers": 1}, "weights": [)";
    // Weights, dilations and blocks are numbered from 0 in the messages. "huge history" stays
    // within the single limits, but 31 * 65536 past frames of 256 channels come to some 520
    // million values, so the product needs its own limit. "huge hidden" cuts the LSTM text just
    // before its hidden size and puts another one in. In the batch-norm row the nine weights are 2
    // kernel taps, then mean 0, variance -1, scale 1, offset 0 and epsilon 0, then the output
    // weight and bias; the root of -1 is not a number.
    return {
        { "one weight short", ref::FileText (shortWeights), "expected 42 weights, found 41" },
        { "one weight more", ref::FileText (longWeights), "expected 42 weights, found 43" },
        { "LSTM count", lstm + "1, 2, 3]}", "expected 70 weights, found 3" },
        { "unknown architecture", Example ("\"WaveNet\"", "\"Transformer\""), "unknown architecture \"Transformer\"" },
        { "nested models", Example ("\"WaveNet\"", "\"SlimmableContainer\""), "unknown architecture \"SlimmableContainer\"" },
        { "bad JSON", Example ("\"weights\": [", "\"weights\": [,"), "not valid JSON" },
        { "cut short", ref::FileText (example).substr (0, 200), "not valid JSON" },
        { "weight beyond float", Example ("\"weights\": [-0.300000012", "\"weights\": [1e39"), "weight 0 is not a finite single-precision number" },
        { "weight text", Example ("\"weights\": [-0.300000012", "\"weights\": [\"x\""), "weight 0 is not a number" },
        { "version too new", Example ("0.5.4", "0.8.0"), "unsupported model version \"0.8.0\"" },
        { "version too old", Example ("0.5.4", "0.4.2"), "unsupported model version" },
        { "version not M.m.p", Example ("0.5.4", "0.5"), "unsupported model version" },
        { "huge channels", Example ("\"channels\": 2", "\"channels\": 100000"), "\"channels\" is 100000, outside 1..256" },
        { "huge dilation", Example ("[1,2]", "[1,2000000000]"), "dilation 1 is not a whole number" },
        { "no dilations", Example ("[1,2]", "[]"), "\"dilations\" is not a list" },
        { "huge hidden", lstm.substr (0, lstm.find ("3,")) + "1000000, \"num_layers\": 1}, \"weights\": []}", "\"hidden_size\" is 1000000" },
        { "huge history", Replace (Example ("\"channels\": 2, \"kernel_size\": 2", "\"channels\": 256, \"kernel_size\": 32"), "[1,2]", "[65536]"),
          "history needs more than" },
        { "two channels out", Example ("\"head\": null", "\"head\": null, \"out_channels\": 2"), "more than one input or output channel" },
        { "kernel twice", Example ("\"kernel_size\": 2", "\"kernel_size\": 2, \"kernel_sizes\": [2, 2]"), "one of \"kernel_size\" and \"kernel_sizes\"" },
        { "FiLM", Example ("\"gated\"", "\"conv_pre_film\": {\"active\": true, \"shift\": true}, \"gated\""), "\"conv_pre_film\"" },
        { "bottleneck", Example ("\"gated\"", "\"bottleneck\": 1, \"gated\""), "\"bottleneck\"" },
        { "post-stack head", Example ("\"head\": null", "\"head\": {\"channels\": 4}"), "\"head\"" },
        { "last head not mono", Example ("\"head_size\": 1", "\"head_size\": 2"), "head is not one channel" },
        { "unknown activation", Example ("\"Tanh\"", "\"Swoosh\""), "activation \"Swoosh\" is not supported" },
        { "metadata text", Example ("]}", "], \"metadata\": {\"loudness\": \"loud\"}}"), "\"loudness\" is not a finite number" },
        { "rate too low", Example ("]}", "], \"sample_rate\": 100}"), "outside 8000..384000" },
        { "negative batch-norm variance",
          R"({"version": "0.5.4", "architecture": "ConvNet", "config": {"channels": 1, "dilations": [1], "batchnorm": true, "activation": "Tanh"},
              "weights": [1, 1, 0, -1, 1, 0, 0, 1, 0]})",
          "batch norm of block 0 does not give finite numbers" },
    };
}

TEST (NamPublicModel, BrokenFilesAreRefusedWithTheirCause)
{
    for (const auto& c : Refusals())
    {
        SCOPED_TRACE (c.name);
        std::string error;
        const auto model = Parse (c.text, &error);
        EXPECT_EQ (model, nullptr);
        // An empty text is the reader's sign of success, so a refusal must never come with one.
        EXPECT_FALSE (error.empty());
        EXPECT_NE (error.find (c.error), std::string::npos) << error;
    }
}

TEST (NamPublicModel, AFileOverOneHundredMegabytesIsRefusedBeforeReading)
{
    // Sparse: the size is there without the disk space.
    const auto path = tonvexa::test::WriteModelFile ("huge.nam", ref::FileText (ref::WorkedExample()));
    // One byte above the limit, which counts a megabyte as 1,000,000 bytes. The file still begins
    // with a valid model, so its size is the only reason to refuse it.
    std::filesystem::resize_file (path, 100'000'001);
    std::unique_ptr<nam::DSP> model;
    EXPECT_EQ (nam::ReadModelFile (path, model), "the file is larger than 100 MB");
    EXPECT_EQ (model, nullptr);
    // Cutting the file back to its own length makes the same path load again, which shows that the
    // refusal depended on nothing but the size.
    std::filesystem::resize_file (path, ref::FileText (ref::WorkedExample()).size());
    EXPECT_EQ (nam::ReadModelFile (path, model), "");
}

TEST (NamPublicModel, ArchitecturesAndOptionalKeysOfPublishedFiles)
{
    struct Case
    {
        const char* name;
        std::string text;
        // The expected rate in Hz, or -1 for a file that gives none.
        double rate;
    };
    const auto example = ref::FileText (ref::WorkedExample());
    // Several rows are the accepted twins of refused ones. A "bottleneck" equal to the 2 channels
    // changes nothing and is taken, while 1 is refused; an inactive "conv_pre_film" is taken, an
    // active one is not. The ConvNet needs 5 weights: 2 kernel taps and a bias, then the output
    // weight and bias. Newer keys are therefore allowed as long as they ask for the classic
    // behaviour.
    const Case cases[] = {
        { "no rate, no metadata", example, -1.0 },
        { "rate and null metadata", Example ("]}", "], \"sample_rate\": 44100.0, \"metadata\": {\"loudness\": null, \"name\": \"x\"}}"), 44100.0 },
        { "version 0.7.1", Example ("0.5.4", "0.7.1"), -1.0 },
        { "activation object and gating mode",
          Example ("\"activation\": \"Tanh\", \"gated\": false", "\"activation\": {\"type\": \"Tanh\"}, \"gating_mode\": \"none\""), -1.0 },
        { "classic defaults of newer keys",
          Example ("\"gated\"", "\"bottleneck\": 2, \"layer1x1\": {\"active\": true, \"groups\": 1}, \"head1x1\": {\"active\": false}, "
                                "\"conv_pre_film\": {\"active\": false}, \"gated\""),
          -1.0 },
        { "ConvNet without batch norm",
          R"({"version": "0.5.2", "architecture": "ConvNet", "config": {"channels": 1, "dilations": [1], "batchnorm": false, "activation": "ReLU"}, "weights": [1, 0, 0, 1, 0]})",
          -1.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string error;
        auto model = Parse (c.text, &error);
        ASSERT_NE (model, nullptr) << error;
        // The reader may report a missing rate as any value up to zero, so those are folded into
        // -1 before comparing.
        EXPECT_EQ (model->GetExpectedSampleRate() > 0.0 ? model->GetExpectedSampleRate() : -1.0, c.rate);
        // Holds for the row with a null loudness too: null counts as absent and not as an error or
        // as 0 dB.
        EXPECT_FALSE (model->HasLoudness());
    }
}

// --- levels --------------------------------------------------------------------------------------

// The level of a 1 kHz sine through a 1-tap public Linear model of gain 1 in the processor.
TEST (NamPublicModel, LoudnessNormalisesTheOutputAndLevelsAreKept)
{
    struct Case
    {
        const char* name;
        std::string metadata;
        float gain;
        bool hasInputLevel;
    };
    // The output is brought to -18 dB: a model at -8 is 10 dB too loud and gets 10^(-10/20) =
    // 0.316, one at -18 keeps its gain. Input and output levels are reported by the model but do
    // not change the gain.
    const Case cases[] = {
        { "none", "", 1.0f, false },
        { "loudness -8", ", \"metadata\": {\"loudness\": -8.0}", std::pow (10.0f, -0.5f), false },
        { "loudness -18", ", \"metadata\": {\"loudness\": -18.0}", 1.0f, false },
        { "levels only", ", \"metadata\": {\"input_level_dbu\": 12.0, \"output_level_dbu\": 9.5, \"loudness\": null}", 1.0f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The metadata piece starts with its own comma, so the row without metadata still makes
        // valid JSON.
        const auto text = R"({"version": "0.5.4", "architecture": "Linear", "config": {"receptive_field": 1, "bias": false}, "weights": [1])"
                          + c.metadata + "}";
        auto model = Parse (text);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (model->HasInputLevel(), c.hasInputLevel);
        EXPECT_EQ (model->HasOutputLevel(), c.hasInputLevel);
        if (c.hasInputLevel)
        {
            EXPECT_EQ (model->GetInputLevel(), 12.0);
            EXPECT_EQ (model->GetOutputLevel(), 9.5);
        }

        // A new processor for each case, so no gain is carried over from the model before. It is
        // prepared before the model is loaded.
        nam_processor::NAMProcessor processor;
        processor.Prepare (48000.0, 128);
        ASSERT_TRUE (processor.LoadModel (tonvexa::test::WriteModelFile ("level.nam", text)));
        std::vector<float> in (128), out (128);
        for (int i = 0; i < 128; ++i)
            in[(std::size_t) i] = 0.5f * std::sin (0.13f * (float) i);
        // Process takes the input as a writable pointer, so the comparison uses a copy made
        // beforehand.
        const auto source = in;
        processor.Process (in.data(), out.data(), 128);
        // Compared at the same index: the model has one tap and its file gives no rate, so the
        // test expects no delay between input and output.
        for (int i = 0; i < 128; ++i)
            ASSERT_NEAR (out[(std::size_t) i], c.gain * source[(std::size_t) i], 1e-6f) << i;
    }
}

// --- real time -----------------------------------------------------------------------------------

TEST (NamPublicModel, BlocksAllocateNothingAfterLoading)
{
    for (const auto& spec : ref::GeneratedModels (3))
    {
        SCOPED_TRACE (spec.name);
        auto model = Parse (ref::FileText (spec));
        ASSERT_NE (model, nullptr);
        // Sizing the buffers and the warm-up both happen before the counter starts, and the
        // counted blocks have the size given here. Moving this below the counter would count the
        // setup as well.
        model->ResetAndPrewarm (48000.0, 128);
        auto input = Noise (128, 4);
        std::vector<float> output (128);
        float* in = input.data();
        float* out = output.data();
        tonvexa::test::AllocationCounter counter;
        // Repeated blocks also cover work that does not come up in the first call, such as
        // histories reaching the end of their buffers.
        for (int b = 0; b < 40; ++b)
            model->Process (&in, &out, 128);
        EXPECT_EQ (counter.count(), 0u);
    }
}
} // namespace nam_public_model_tests
