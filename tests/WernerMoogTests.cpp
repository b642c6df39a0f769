/*
 * Tests a four-pole ladder filter module and the plane-fitting helpers. The filter tests build a
 * RaduFixture, set its nodes between 0 and 1, fill a 128-sample block, call Run and read the
 * result from the same block. They check the node mapping, the frequency response, the block
 * formats, the delay of an impulse and the drawn panel. The plane tests need no fixture: they make
 * points or tables from a known plane and compare the fitted normal with it.
 */
#include "modules/synth/PlaneFit.h"
#include "modules/synth/WernerMoogModule.h"
#include "tests/SynthFilterFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using tonvexa::test::FillEightChannels;
using tonvexa::test::SynthFilterFixture;

namespace
{
// The tests below rely on node 0 setting the cutoff, node 4 the damping and node 6 the drive.
struct RaduFixture : SynthFilterFixture
{
    WernerMoogModule* radu = nullptr;

    explicit RaduFixture (int rate = 44100)
    {
        radu = &Make<WernerMoogModule>();
        // Zero is the low end of the mapping, so a test sets just the nodes it is about; the
        // cutoff stays at 20 Hz unless node 0 is raised.
        for (int i : { 0, 2, 4, 6 })
            SetNode (i, 0.0f);
        radu->Prepare (0, rate, 128);
    }

    // Peak of the steady output for a small sine at hz, as a ratio of its amplitude.
    float Gain (double hz, int rate = 44100)
    {
        // Kept small because the results are compared with a linear response; dividing by it at
        // the end gives the ratio.
        const float amplitude = 0.01f;
        float most = 0.0f;
        for (int b = 0; b < 400; ++b)
        {
            auto& m = Mono();
            // The phase counts samples across blocks, so the sine has no jump at a block edge.
            // rate has to match the one given to the constructor, or the tone is not at hz.
            for (int i = 0; i < 128; ++i)
                m.samples[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (b * 128 + i) / rate);
            Run();
            // The first 300 blocks, 38,400 samples or about 0.87 s at 44,100 Hz, let the transient
            // die away. The last 100 blocks, about 0.29 s, are measured, which is over 11 periods
            // even at 40 Hz.
            if (b >= 300)
                for (int i = 0; i < 128; ++i)
                    most = std::max (most, std::abs (block.mono->samples[i]));
        }
        return most / amplitude;
    }
};
} // namespace

TEST (WernerMoogModule, NodeMapping)
{
    struct Case
    {
        float cutoff, resonance, damping, drive;
        float fc, k, a, d, gain;
    };
    // The cutoff is 20 * 1000^node, so 0.5 gives about 632 Hz. The last row goes out of range:
    // cutoff, resonance and drive stop at their values for 0, 1 and 1, while damping 2 gives 1.25,
    // beyond the 1.0 it has at node 1. Damping 0.1 is raised to 0.25.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, 20.0f, 0.0f, 0.25f, 0.1f, 1.0f },
        { 1.0f, 1.0f, 1.0f, 1.0f, 20000.0f, 1.0f, 1.0f, 10.0f, std::pow (10.0f, 0.75f) },
        { 0.5f, 0.3f, 0.1f, 0.0f, 20.0f * std::sqrt (1000.0f), 0.3f, 0.25f, 0.1f, 1.0f },
        { -1.0f, 2.0f, 2.0f, 5.0f, 20.0f, 1.0f, 1.25f, 10.0f, std::pow (10.0f, 0.75f) },
    };
    for (const auto& c : cases)
    {
        const auto s = WernerMoogModule::Map (c.cutoff, c.resonance, c.damping, c.drive);
        // The tolerance is relative because the cutoff spans three decades: 0.02 Hz at 20 Hz, 20
        // Hz at 20,000 Hz.
        EXPECT_NEAR (s.cutoffHz, c.fc, 1e-3f * c.fc) << c.cutoff;
        EXPECT_FLOAT_EQ (s.resonance, c.k);
        EXPECT_FLOAT_EQ (s.damping, c.a);
        EXPECT_NEAR (s.drive, c.d, 1e-4f * c.d);
        EXPECT_NEAR (s.outputGain, c.gain, 1e-4f * c.gain);
    }
    EXPECT_NEAR (std::pow (10.0f, 0.75f), 5.62f, 0.01f);

    RaduFixture f;
    f.SetNode (6, 1.0f);
    f.Stereo();
    f.Run();
    EXPECT_NEAR (f.radu->LastSettings().drive, 10.0f, 1e-3f);
    EXPECT_EQ (f.radu->DirectTerm(), 0.0f);
    // Node 0 is still 0, hence 20 Hz; 88,200 is twice the fixture's rate, as the model runs two
    // steps per sample. The expected value is about 0.000712.
    EXPECT_NEAR (f.radu->Warp(), std::tan (std::numbers::pi * 20.0 / 88200.0), 1e-7);
}

TEST (WernerMoogModule, LadderResponseAtAndBelowTheCutoff)
{
    // a = 1, k = 0: 1 / (s + 1)^4, a quarter (-12 dB) at the cutoff, unity far below.
    RaduFixture f;
    f.SetNode (0, 0.5f); // 632 Hz
    // Damping 1 is needed for the formula above; node 4 at 0 would give 0.25.
    f.SetNode (4, 1.0f);
    const double fc = 20.0 * std::sqrt (1000.0);
    // At the cutoff s = j, and |1 + j|^4 = 4, hence a quarter.
    EXPECT_NEAR (f.Gain (fc), 0.25f, 0.02f);
    // A second fixture starts without the filter state left by the first tone.
    RaduFixture g;
    g.SetNode (0, 0.5f);
    g.SetNode (4, 1.0f);
    // A sixteenth of the cutoff loses only about 0.07 dB in theory, well inside the 0.3 dB
    // allowed.
    EXPECT_NEAR (20.0f * std::log10 (g.Gain (fc / 16.0)), 0.0f, 0.3f);
}

TEST (WernerMoogModule, StereoTakesTheLeftAndOtherFormatsPass)
{
    RaduFixture f;
    f.SetNode (0, 0.7f);
    for (int b = 0; b < 4; ++b)
    {
        auto& s = f.Stereo();
        for (int i = 0; i < 128; ++i)
        {
            s.left[i] = 0.2f * (float) std::sin (0.05 * (b * 128 + i));
            // Unlike the left input, so equal outputs show that one signal feeds both sides.
            s.right[i] = 0.9f;
        }
        f.Run();
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (f.block.stereo->left[i], f.block.stereo->right[i]);
    }
    // Silence would also pass the equality check, so the output must not be zero.
    EXPECT_NE (f.block.stereo->left[64], 0.0f);

    FillEightChannels (f.block);
    f.Run();
    // Channel c is expected to still hold c + 1 after the run.
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ (EightChannelSamples (*f.block.eightChannel, c)[77], (float) (c + 1)) << c;
}

TEST (WernerMoogModule, NoDirectFeedThrough)
{
    // Open filter, unit drive range: an impulse shows up only after the model's first step, so
    // the first base-rate output holds just the second oversampled step (filtered), far below
    // the response's peak.
    RaduFixture f;
    f.SetNode (0, 1.0f);
    f.SetNode (4, 1.0f);
    auto& m = f.Mono();
    m.samples[0] = 0.1f;
    f.Run();
    float peak = 0.0f;
    for (int i = 0; i < 128; ++i)
        peak = std::max (peak, std::abs (f.block.mono->samples[i]));
    EXPECT_GT (peak, 0.0f);
    // The peak includes sample 0, so an impulse passing straight through would give a ratio of 1
    // and fail.
    EXPECT_LT (std::abs (f.block.mono->samples[0]), 0.2f * peak);
}

TEST (WernerMoog, PanelIsThreeKnobsWithoutTheBasePanel)
{
    RaduFixture f;
    tonvexa::test::TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 200);
    panel.x = 10.0f;
    panel.y = 20.0f;
    MouseState away;
    away.x = away.y = -1000;
    // Drops earlier sprites, so the counts below cover this Render alone.
    f.api->ResetDrawList();
    f.radu->Render (panel, away, loop);
    struct Knob
    {
        int parameter;
        float x, y, w, h;
    };
    // Rectangles as fractions of the panel, in the order the spots are expected. Knob 6 gets 240
    // by 56 pixels, so its side is 56 and its centre is at 210, 90 with the panel's offset.
    const Knob knobs[] = { { 6, 0.2f, 0.21f, 0.6f, 0.28f }, { 0, 0.05f, 0.53f, 0.4f, 0.18f }, { 4, 0.3f, 0.68f, 0.4f, 0.18f } };
    const auto& spots = f.api->GetParameterSpots();
    // An assertion that ends the test, since the loop indexes three spots.
    ASSERT_EQ (spots.size(), 3u);
    for (size_t k = 0; k < 3; ++k)
    {
        const auto& c = knobs[k];
        const auto& spot = spots[k].sprite;
        EXPECT_EQ (spots[k].parameter, c.parameter);
        // Fitted square and centred in the knob's rectangle.
        EXPECT_NEAR (spot.w, spot.h, 0.5f) << c.parameter;
        EXPECT_NEAR (spot.h, std::min (c.w * 400.0f, c.h * 200.0f), 0.5f) << c.parameter;
        EXPECT_NEAR (spot.x + spot.w / 2, 10.0f + (c.x + c.w / 2) * 400.0f, 0.5f) << c.parameter;
        EXPECT_NEAR (spot.y + spot.h / 2, 20.0f + (c.y + c.h / 2) * 200.0f, 0.5f) << c.parameter;
    }
    // Only the three knob textures are drawn: no background, caption or switch.
    int textured = 0;
    for (const auto& sprite : f.api->GetSprites())
        if (sprite.kind == Sprite::quad && sprite.texture != nullptr)
        {
            ++textured;
            EXPECT_TRUE (sprite.texture == f.radu->knobTextures[6] || sprite.texture == f.radu->knobTextures[0]
                         || sprite.texture == f.radu->knobTextures[4]);
        }
    EXPECT_EQ (textured, 3);
}

TEST (PlaneFit, NormalAndCentroidOfTablePoints)
{
    // z = 0.5 x − 0.25 y + 3 has the normal (0.5, −0.25, −1) up to length and sign.
    auto parallel = [] (const std::array<double, 3>& n, std::array<double, 3> expected) {
        // Only the expected vector is divided by its length, so n has to be a unit vector already.
        // The result is how far |cos| is from 1; a limit of 1e-9 allows an angle of about 4.5e-5
        // radians.
        const double length = std::sqrt (expected[0] * expected[0] + expected[1] * expected[1] + expected[2] * expected[2]);
        const double dot = (n[0] * expected[0] + n[1] * expected[1] + n[2] * expected[2]) / length;
        return std::abs (std::abs (dot) - 1.0);
    };
    // The tiny offsets alternate like a chessboard, ten up and ten down, so they cancel in the
    // centroid, whose z is 3.625.
    std::vector<std::array<double, 3>> points;
    for (int x = 0; x < 5; ++x)
        for (int y = 0; y < 4; ++y)
            points.push_back ({ (double) x, (double) y, 0.5 * x - 0.25 * y + 3.0 + (((x + y) % 2) ? 1e-6 : -1e-6) });
    auto fit = FitPlane (points);
    EXPECT_LT (parallel (fit.normal, { 0.5, -0.25, -1.0 }), 1e-9);
    EXPECT_NEAR (fit.centroid[0], 2.0, 1e-12);
    EXPECT_NEAR (fit.centroid[1], 1.5, 1e-12);
    EXPECT_NEAR (fit.centroid[2], 0.5 * 2.0 - 0.25 * 1.5 + 3.0, 1e-6);
    // No points give a zero normal.
    EXPECT_EQ (FitPlane ({}).normal, (std::array<double, 3> {}));

    // Bytes 250 − 5 (i + 2 (j mod 2)): points on z = −2 (i + 2 j) over rows 0 and 1; rows past
    // 1024 wrap to the start.
    std::vector<std::uint8_t> bytes (1024 * 128, 250);
    // The clamp changes nothing below column 49, so the low columns keep the exact slope.
    for (int j = 0; j < 1024; ++j)
        for (int i = 0; i < 128; ++i)
            bytes[(size_t) j * 128 + (size_t) i] = (std::uint8_t) std::clamp (250 - 5 * (i + 2 * (j % 2)), 0, 255);
    const auto fromBytes = PlanePointsFromBytes (bytes.data(), 6, 1026);
    ASSERT_EQ (fromBytes.size(), 6u * 1026u);
    EXPECT_EQ (fromBytes[0], (std::array<double, 3> { 1.0, 0.0, -2.0 }));
    // Points run through all rows of a column first, so index 1025 is the last row of column 1.
    // Its byte is 250 - 5 * 3 = 235, which gives -6.
    EXPECT_EQ (fromBytes[1025], (std::array<double, 3> { 1.0, 1025.0, -6.0 })) << "row 1025 reads row 1";
    // Just two rows, because the pattern repeats from row 2 and would leave the plane 2x + 4y + z
    // = 0.
    EXPECT_LT (parallel (FitPlane (PlanePointsFromBytes (bytes.data(), 6, 2)).normal, { 2.0, 4.0, 1.0 }), 1e-9);

    std::vector<std::int32_t> ints (16 * 128);
    for (int t = 0; t < 16; ++t)
        for (int i = 0; i < 128; ++i)
            ints[(size_t) t * 128 + (size_t) i] = 3 * t - i;
    const auto fromInts = PlanePointsFromInts (ints.data(), 2, 6, 10, 20);
    // The end bounds are exclusive: rows 2 to 5 and columns 10 to 19 make 4 * 10 points. The first
    // is 3 * 2 - 10 = -4.
    ASSERT_EQ (fromInts.size(), 40u);
    EXPECT_EQ (fromInts[0], (std::array<double, 3> { 2.0, 10.0, -4.0 }));
    EXPECT_LT (parallel (FitPlane (fromInts).normal, { 3.0, -1.0, -1.0 }), 1e-9);
}
