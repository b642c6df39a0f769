// The neural amp's tone stacks and noise gate.

#include "modules/audio/amp/NoiseGate.h"
#include "modules/audio/amp/ToneStack.h"
#include "tests/ToneStackAnalog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace tone_stack_tests
{
struct Coefficients
{
    float b0, b1, b2, b3, a1, a2, a3;
};

struct PinnedCase
{
    // Becomes the suffix of the generated test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    int preset;
    float bass, middle, treble;
    Coefficients expected;
    float factor;
};

class ToneStackPinned : public ::testing::TestWithParam<PinnedCase>
{
};

// The coefficients of two known settings at 48 kHz, within 1e-5 relative.
TEST_P (ToneStackPinned, CoefficientsAtKnownSettings)
{
    const auto& c = GetParam();
    ToneStack stack (48000.0, c.preset);
    stack.SetBass (c.bass);
    stack.SetMiddle (c.middle);
    stack.SetTreble (c.treble);
    // The three arrays are matched by index, so they must keep the same order.
    const float got[] = { stack.b0, stack.b1, stack.b2, stack.b3, stack.a1, stack.a2, stack.a3 };
    const float want[] = { c.expected.b0, c.expected.b1, c.expected.b2, c.expected.b3,
                           c.expected.a1, c.expected.a2, c.expected.a3 };
    const char* names[] = { "b0", "b1", "b2", "b3", "a1", "a2", "a3" };
    // The tolerance scales with the expected value: 0.441058 allows about 4.4e-6 either way. An
    // expected 0 would demand an exact match.
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR (got[i], want[i], 1e-5f * std::abs (want[i])) << names[i];
    EXPECT_FLOAT_EQ (stack.OutputFactor(), c.factor);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, ToneStackPinned,
    ::testing::Values (PinnedCase { "tweed_centred", 0, 0.5f, 0.5f, 0.5f,
                                    { 0.441058f, -1.29142f, 1.26495f, -0.414585f, -2.68654f, 2.3795f, -0.692948f }, 3.0f },
                       PinnedCase { "warshall_set", 4, 0.2f, 0.9f, 0.7f,
                                    { 0.731742f, -2.11897f, 2.04707f, -0.659842f, -2.78645f, 2.57851f, -0.792041f },
                                    2.1f }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (ToneStack, ControlsAreClampedAndTheFirstSetParamsRecomputes)
{
    // One stack gets controls out of range and the other the nearest limits, so clamping must make
    // their coefficients exactly equal.
    ToneStack clamped (48000.0, 2), edge (48000.0, 2);
    clamped.SetBass (1.7f);
    clamped.SetMiddle (-0.3f);
    clamped.SetTreble (2.0f);
    edge.SetBass (1.0f);
    edge.SetMiddle (0.0f);
    edge.SetTreble (1.0f);
    EXPECT_EQ (clamped.b1, edge.b1);
    EXPECT_EQ (clamped.a3, edge.a3);
    EXPECT_EQ (clamped.CurrentBass(), 1.0f);
    EXPECT_EQ (clamped.CurrentMiddle(), 0.0f);

    ToneStack stack (48000.0, 0);
    // Counts are taken relative to this one, so the number of computations made during
    // construction doesn't matter.
    const int built = stack.ComputationCount();
    stack.SetParams (0.5f, 0.5f, 0.5f);
    EXPECT_EQ (stack.ComputationCount(), built + 1) << "the applied values start at -0.5";
    stack.SetParams (0.5f, 0.5f, 0.5f);
    EXPECT_EQ (stack.ComputationCount(), built + 1) << "settled: no recomputation";
    stack.SetParams (1.0f, 0.5f, 0.5f);
    EXPECT_EQ (stack.ComputationCount(), built + 2);
    // The step covers a hundredth of the remaining distance: 0.5 + 0.01 * (1.0 - 0.5) = 0.505.
    EXPECT_NEAR (stack.CurrentBass(), 0.505f, 1e-6f) << "one smoothing step of 0.01";
}

// The measured gain of a sine at f through the filter (after it settled).
double MeasuredGain (AbstractToneStack& stack, double f, double rate)
{
    const int total = (int) rate; // one second
    std::vector<float> x ((size_t) total);
    for (int n = 0; n < total; ++n)
        x[(size_t) n] = (float) std::sin (2.0 * 3.14159265358979323846 * f * n / rate);
    // The filter works in place on blocks of 128. At 48 kHz that is 375 full blocks; the minimum
    // keeps a shorter last block inside the buffer at other rates.
    for (int at = 0; at < total; at += 128)
        stack.Process (x.data() + at, std::min (128, total - at));
    double peak = 0.0;
    // Only the second half counts, which leaves out the start-up transient. The input has
    // amplitude 1, so the peak is the gain. Samples can miss the true crest: at 3000 Hz and 48 kHz
    // there are 16 per cycle, a miss of at most 11.25 degrees or about 0.17 dB.
    for (int n = total / 2; n < total; ++n)
        peak = std::max (peak, (double) std::abs (x[(size_t) n]));
    return peak;
}

TEST (ToneStack, FollowsTheAnalogCircuitWhereTheBilinearMapIsClose)
{
    // A plain bilinear map bends the frequency axis more the higher it goes: at 48 kHz, 3000 Hz
    // corresponds to about 3039 Hz on the analog side.
    for (const double f : { 100.0, 1000.0, 3000.0 })
    {
        // A new stack for each frequency starts without the last sine's filter state. No control
        // is set, so the test relies on the built-in positions matching the 0.5 passed to the
        // analog gain.
        ToneStack stack (48000.0, 0);
        const double expected = tonvexa::test::AnalogToneStackGain (tone_stack::kPresets[0], 0.5, 0.5, 0.5, f) * stack.OutputFactor();
        EXPECT_NEAR (20.0 * std::log10 (MeasuredGain (stack, f, 48000.0) / expected), 0.0, 0.2) << f << " Hz";
    }
}

TEST (BasicNamToneStack, CentredIsFlat)
{
    BasicNamToneStack stack (48000.0);
    stack.SetParams (0.5f, 0.5f, 0.5f);
    std::vector<float> impulse (512, 0.0f);
    // Placed at index 3 so that the samples before the impulse are checked as well as its tail.
    impulse[3] = 1.0f;
    auto out = impulse;
    stack.Process (out.data(), (int) out.size());
    for (size_t n = 0; n < out.size(); ++n)
        EXPECT_NEAR (out[n], impulse[n], 1e-5f) << n;
}

TEST (BasicNamToneStack, MappingQualitySwitchAndNoClamp)
{
    BasicNamToneStack stack (48000.0);
    // 0.49 and 0.5 sit on either side of the quality switch, and 0 dB belongs to the side that
    // doesn't cut. The expected -0.3 dB fits 30 dB per unit from the centre: (0.49 - 0.5) * 30.
    stack.SetMiddle (0.49f);
    EXPECT_NEAR (stack.MiddleGain(), -0.3, 1e-5);
    EXPECT_EQ (stack.MiddleQuality(), 1.5) << "cutting";
    stack.SetMiddle (0.5f);
    EXPECT_EQ (stack.MiddleQuality(), 0.7) << "0 dB";
    stack.SetMiddle (0.8f);
    EXPECT_EQ (stack.MiddleQuality(), 0.7);
    stack.SetBass (1.2f);
    EXPECT_NEAR (stack.BassGain(), 28.0, 1e-5) << "unclamped: a bass of 1.2 asks for +28 dB";
    // Checks the sound itself and not just the reported gain. The middle is still at 0.8, so its
    // effect at 40 Hz must fit in the 1 dB tolerance too.
    EXPECT_NEAR (20.0 * std::log10 (MeasuredGain (stack, 40.0, 48000.0)), 28.0, 1.0);
}

TEST (BasicNamToneStack, FirstSetParamsAppliesEveryBand)
{
    BasicNamToneStack stack (48000.0);
    stack.SetBass (1.0f); // the bands move; the smoothing state stays at 0.5
    // These targets equal the smoothing state, so nothing moves. The bass returns to 0 dB only if
    // the call compares with the applied values; otherwise the boost set above would stay.
    stack.SetParams (0.5f, 0.5f, 0.5f);
    EXPECT_NEAR (stack.BassGain(), 0.0, 1e-9) << "the applied values start at -0.5";
}

TEST (ToneStackChoices, LabelsPresetsAndLookups)
{
    const char* labels[] = { "EQ DISABLED", "DEFAULT", "TWEED", "PRINCE", "TWIN", "BLUES", "WARSHALL",
                             "BOOGIE",      "VAX",     "HUGNER", "SOLIDANO", "PEACHEY", "AMPTEK" };
    // Choices and presets are numbered differently: choice 4, "TWIN", is preset 5. The first two
    // choices have no preset and give -1.
    const int presets[] = { -1, -1, 0, 1, 5, 7, 4, 2, 3, 6, 8, 9, 10 };
    // Both arrays are indexed up to kChoiceCount, so a new choice needs an entry in each or the
    // loop reads past their ends.
    for (int i = 0; i < tone_stack::kChoiceCount; ++i)
    {
        EXPECT_STREQ (tone_stack::ChoiceLabel (i), labels[i]);
        EXPECT_EQ (tone_stack::PresetOfChoice (i), presets[i]);
        EXPECT_EQ (tone_stack::ChoiceOfLabel (labels[i]), i);
    }
    EXPECT_STREQ (tone_stack::ChoiceLabel (13), "?");
    EXPECT_STREQ (tone_stack::ChoiceLabel (-1), "?");
    EXPECT_EQ (tone_stack::ChoiceOfLabel ("tweed"), -1) << "exact comparison";
    EXPECT_FLOAT_EQ (tone_stack::kPresets[5].level, 1.0f);
    EXPECT_FLOAT_EQ (tone_stack::kPresets[1].r3, 4.8e3f);
}

// --- noise gate ------------------------------------------------------------------------------------

struct GateRun
{
    dsp::noise_gate::Trigger trigger;
    dsp::noise_gate::Gain gain;

    explicit GateRun (double threshold)
    {
        trigger.Prepare (128);
        gain.Prepare (128);
        // The trigger is handed the address of this object's own gain, so a GateRun should be used
        // where it was built and not copied.
        trigger.AddListener (&gain);
        dsp::noise_gate::TriggerParams params;
        params.threshold = threshold;
        trigger.SetParams (params, 48000.0);
    }

    // Blocks of a sine at `amplitude` through the gate; answers the last block's peak after the
    // gain (applied to a copy, as the model's output would be).
    float Blocks (float amplitude, int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b)
        {
            float block[128];
            // The phase runs on across the blocks of one call and restarts with the next call. At
            // 0.1 radians per sample a block holds about two cycles, enough for its peak to come
            // close to the amplitude.
            for (int i = 0; i < 128; ++i)
                block[i] = amplitude * (float) std::sin (0.1 * (b * 128 + i));
            // The trigger must see the block first, because the gain it works out reaches the gain
            // stage as a listener and is then applied to that same block.
            trigger.Process (block, 128);
            gain.Process (block, 128);
            // Reset for each block, so earlier blocks, where the gate may still be moving, don't
            // affect the answer.
            peak = 0.0f;
            for (float s : block)
                peak = std::max (peak, std::abs (s));
        }
        return peak;
    }
};

TEST (NoiseGate, OpensAboveTheThresholdHoldsThenCloses)
{
    // The two amplitudes lie on either side of this threshold: 0.1 is -20 dB, 40 dB above it, and
    // 0.0001 is -80 dB, 20 dB below.
    GateRun gate (-60.0);
    EXPECT_NEAR (gate.Blocks (0.1f, 20), 0.1f, 1e-3f) << "open, unity gain";
    EXPECT_EQ (gate.trigger.GetReduction(), 0.0);
    gate.Blocks (0.0001f, 3); // -80 dB: 3 blocks = 8 ms, still held and closing
    EXPECT_GT (gate.trigger.GetReduction(), -60.0);
    // 100 blocks are about 267 ms. The comparison is exact, so a closed gate must give true
    // silence and not just a very low level.
    EXPECT_EQ (gate.Blocks (0.0001f, 100), 0.0f) << "closed once the level window has let go";
    EXPECT_EQ (gate.trigger.GetReduction(), dsp::noise_gate::Trigger::kMaxReduction);
    // The first nine blocks, about 24 ms, leave room for the gate to open before the last one is
    // measured.
    EXPECT_NEAR (gate.Blocks (0.1f, 10), 0.1f, 1e-3f) << "opens again";
}
} // namespace tone_stack_tests
