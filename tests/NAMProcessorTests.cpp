// The neural amp model processor: model hand-over, direct and resampled running, loudness
// normalisation, levels, failed and double loads and the frame limit.

#include "modules/audio/amp/NAMProcessor.h"
#include "modules/audio/amp/ResamplingNAM.h"
#include "tests/NamModelFiles.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace nam_processor_tests
{
using nam_processor::NAMProcessor;
using tonvexa::test::IdentityModel;
using tonvexa::test::LinearModel;
using tonvexa::test::ModelMeta;
using tonvexa::test::WriteModelFile;

// One block of a constant through the processor; answers the first output sample.
float RunConstant (NAMProcessor& processor, float value, int frames = 128)
{
    // Both buffers are made anew on each call, and the output starts at zero. A processor that
    // leaves its output alone therefore answers 0 here, not the input value.
    std::vector<float> in ((size_t) frames, value), out ((size_t) frames, 0.0f);
    processor.Process (in.data(), out.data(), frames);
    // This is the block's last sample, index 127 at the default length, so a start-up transient
    // early in the block does not reach the checks.
    return out[(size_t) frames - 1];
}

struct RateCase
{
    const char* name;
    // With 0, MetaKeys leaves the key out of the file, and the test then expects the model to
    // report 48000.
    double modelRate; // 0: the file gives none
    double hostRate;
    bool direct;
};

// The fixture holds no state and only binds the parameter type; each case builds its own
// processor.
class NAMProcessorRates : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (NAMProcessorRates, DirectOnlyAtExactlyEqualRates)
{
    const auto& c = GetParam();
    ModelMeta meta;
    meta.sampleRate = c.modelRate;
    NAMProcessor processor;
    processor.Prepare (c.hostRate, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile (std::string (c.name) + ".nam", IdentityModel (meta))));
    // LoadModel only leaves the model pending. A block has to run before GetCurrentModel answers
    // it, so this call must come before the checks below.
    RunConstant (processor, 0.25f);
    const auto* model = processor.GetCurrentModel();
    ASSERT_NE (model, nullptr);
    EXPECT_EQ (model->GetModelRate(), c.modelRate > 0 ? c.modelRate : 48000.0);
    EXPECT_EQ (model->IsDirect(), c.direct);
    // Checked in both directions: a direct model must report no latency, and a resampled one must
    // report some.
    EXPECT_EQ (model->GetLatency() == 0, c.direct);
    // A constant passes the identity model (after the converter's delay) unchanged.
    for (int b = 0; b < 3; ++b)
        RunConstant (processor, 0.25f);
    // This is the fifth block, so the sample read is frame 640 of a steady input, late enough for
    // the converter to have settled. The tolerance is wider than in the gain tests because
    // converted samples are not exact.
    EXPECT_NEAR (RunConstant (processor, 0.25f), 0.25f, 1e-4f);
}

// The names serve twice: as test names, which googletest limits to letters, digits and underscores
// and wants unique, and as model file names.
INSTANTIATE_TEST_SUITE_P (Cases, NAMProcessorRates,
                          ::testing::Values (RateCase { "no_rate_at_48000", 0.0, 48000.0, true },
                                             RateCase { "no_rate_at_44100", 0.0, 44100.0, false },
                                             RateCase { "rate_44100_at_44100", 44100.0, 44100.0, true },
                                             RateCase { "rate_48000_at_96000", 48000.0, 96000.0, false }),
                          [] (const auto& info) { return std::string (info.param.name); });

struct GainCase
{
    const char* name;
    bool hasLoudness;
    // Reaches the file only when hasLoudness is set; otherwise the key is left out and this value
    // has no effect.
    double loudness;
    float inputDb, outputDb;
    // A linear factor. Loudness is brought to -18 dB: a model at -8 gets -18 - (-8) = -10 dB,
    // which is 10^(-10/20) = 0.3162, so an input of 0.5 comes out as 0.158.
    float expected; // gain of the whole chain on an identity model
};

class NAMProcessorGains : public ::testing::TestWithParam<GainCase>
{
};

TEST_P (NAMProcessorGains, LoudnessAndLevels)
{
    const auto& c = GetParam();
    ModelMeta meta;
    meta.hasLoudness = c.hasLoudness;
    meta.loudness = c.loudness;
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile (std::string (c.name) + ".nam", IdentityModel (meta))));
    processor.SetParameter (1, c.inputDb);
    processor.SetParameter (3, c.outputDb);
    // A value this large would show in the output if parameter 2 had any effect on the level.
    processor.SetParameter (2, 50.0f); // ignored
    EXPECT_NEAR (RunConstant (processor, 0.5f), 0.5f * c.expected, 1e-6f);
}

// Gains of -100 dB and below count as zero, while -99 dB still passes: 0.5 * 1.122e-5 = 5.6e-6,
// which the 1e-6 tolerance can tell from silence. A loudness of 85 asks for -18 - 85 = -103 dB and
// so falls under the same cut.
INSTANTIATE_TEST_SUITE_P (
    Cases, NAMProcessorGains,
    ::testing::Values (GainCase { "unscaled_without_loudness", false, 0.0, 0.0f, 0.0f, 1.0f },
                       GainCase { "loudness_minus_8_is_10_db_down", true, -8.0, 0.0f, 0.0f, 0.31622776f },
                       GainCase { "loudness_minus_18_unchanged", true, -18.0, 0.0f, 0.0f, 1.0f },
                       GainCase { "input_6_output_minus_6", false, 0.0, 6.0f, -6.0f, 1.0f },
                       GainCase { "input_minus_100_is_silence", false, 0.0, -100.0f, 0.0f, 0.0f },
                       GainCase { "output_minus_120_is_silence", false, 0.0, 0.0f, -120.0f, 0.0f },
                       GainCase { "input_minus_99_is_not", false, 0.0, -99.0f, 0.0f, 1.12201845e-5f },
                       GainCase { "loudness_85_is_silence", true, 85.0, 0.0f, 0.0f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (NAMProcessor, WithoutAModelTheOutputKeepsItsContentScaled)
{
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    processor.SetParameter (3, -6.0206f);
    // The buffers differ so that the result shows its source: -6.0206 dB is a factor of 0.5,
    // giving 0.4 from the output's own 0.8, where a copied input would give 0.35.
    std::vector<float> in (128, 0.7f), out (128, 0.8f);
    processor.Process (in.data(), out.data(), 128);
    EXPECT_NEAR (out[5], 0.4f, 1e-4f);
    EXPECT_EQ (in[5], 0.7f) << "no model, no input scaling";
    EXPECT_FALSE (processor.HasNewModel());
}

TEST (NAMProcessor, AFailedLoadKeepsTheRunningModelAndWritesTwoLines)
{
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("half.nam", LinearModel ({ 0.5f }))));
    EXPECT_NEAR (RunConstant (processor, 1.0f), 0.5f, 1e-6f);
    EXPECT_TRUE (processor.HasNewModel());

    struct Broken
    {
        const char* name;
        std::string path;
        const char* cause;
    };
    // The second entry is well-formed JSON refused for its content, and the last path is never
    // written, so parsing, model checks and file reading each fail once.
    const Broken broken[] = {
        { "syntax", WriteModelFile ("broken.nam", "{ \"version\": "), "not valid JSON" },
        { "two channels",
          WriteModelFile ("stereo.nam", "{ \"version\": \"1\", \"architecture\": \"Linear\", \"config\": "
                                        "{ \"receptive_field\": 1, \"output_channels\": 2 }, \"weights\": [1] }"),
          "more than one input or output channel" },
        { "empty", WriteModelFile ("empty.nam", ""), "not valid JSON" },
        { "missing", "/nonexistent/folder/none.nam", "cannot read" },
    };
    for (const auto& b : broken)
    {
        SCOPED_TRACE (b.name);
        // Capture ends before the expectations run, so that their own failure messages are not
        // swallowed.
        testing::internal::CaptureStderr();
        EXPECT_FALSE (processor.LoadModel (b.path));
        const auto lines = testing::internal::GetCapturedStderr();
        // Searching backwards from position 0 can only match at the start, so this tests that the
        // output begins with the path line; the cause is then looked for anywhere in it.
        EXPECT_EQ (lines.rfind ("Error reading file: " + b.path + "\n", 0), 0u) << lines;
        EXPECT_NE (lines.find (b.cause), std::string::npos) << lines;
        EXPECT_FALSE (processor.HasPendingModel());
        EXPECT_NEAR (RunConstant (processor, 1.0f), 0.5f, 1e-6f) << "the previous model still runs";
    }
}

TEST (NAMProcessor, ALoadBeforePreparationFails)
{
    NAMProcessor processor;
    testing::internal::CaptureStderr();
    EXPECT_FALSE (processor.LoadModel (WriteModelFile ("early.nam", IdentityModel())));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("not been prepared"), std::string::npos);
}

TEST (NAMProcessor, OnlyTheSecondOfTwoLoadsIsEverProcessed)
{
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("times2.nam", LinearModel ({ 2.0f }))));
    // No block runs between the two loads, so the second replaces a model that is still pending.
    // An output of 2 would mean the first had been kept.
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("times3.nam", LinearModel ({ 3.0f }))));
    EXPECT_NEAR (RunConstant (processor, 1.0f), 3.0f, 1e-6f);

    // A clear request drops the current model: with a load after it, the new one takes over.
    processor.RequestClear();
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("times4.nam", LinearModel ({ 4.0f }))));
    EXPECT_NEAR (RunConstant (processor, 1.0f), 4.0f, 1e-6f);
    processor.RequestClear();
    // RunConstant hands in a zeroed output and an input of 1, so 0 shows that the input is not
    // passed through either.
    EXPECT_NEAR (RunConstant (processor, 1.0f), 0.0f, 1e-6f) << "cleared: the output buffer as it was";
}

TEST (NAMProcessor, MoreFramesThanPreparedAreRefused)
{
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("limit.nam", IdentityModel())));
    // One frame over the prepared 128, with buffers long enough to hold it.
    std::vector<float> in (129, 0.1f), out (129, 0.0f);
    try
    {
        processor.Process (in.data(), out.data(), 129);
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_STREQ (e.what(), "More frames were provided than the max expected!");
    }
    // Exactly the prepared size is allowed, and the refusal before it leaves the processor usable.
    EXPECT_NO_THROW (processor.Process (in.data(), out.data(), 128));
}

TEST (NAMProcessor, ProcessingAllocatesNothing)
{
    // A 44100 model on a 48000 host takes the resampled path, and its loudness adds a -6 dB gain,
    // so the count covers both.
    ModelMeta meta;
    meta.sampleRate = 44100.0;
    meta.hasLoudness = true;
    meta.loudness = -12.0;
    NAMProcessor processor;
    processor.Prepare (48000.0, 128);
    ASSERT_TRUE (processor.LoadModel (WriteModelFile ("resampled.nam", LinearModel (std::vector<float> (64, 0.01f), meta))));
    RunConstant (processor, 0.1f); // the hand-over
    // Allocated before the counter starts. RunConstant cannot be used in the loop because it
    // creates its own vectors on every call.
    std::vector<float> in (128, 0.1f), out (128);
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
        processor.Process (in.data(), out.data(), 128);
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace nam_processor_tests
