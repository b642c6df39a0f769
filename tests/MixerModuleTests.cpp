/*
 * Runs one mixer module in slot 26 against a test host and checks its sound, its peak and share
 * weights, and its saved settings. A sound test copies the stored defaults to the live table, may
 * override single live values, then feeds blocks whose four stereo pairs ProcessAudio folds into
 * one stereo signal. Parameters 0 to 2 are the chain volumes, 3 the master volume and 4 to 6 the
 * pans. Gains ramp across a block, so steady levels need a second one, and the pairs must be
 * filled again before it because mixing leaves the block in stereo format.
 */
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/MixerModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mixer_module_tests
{
// Members are built in declaration order and the mixer takes slotApi and data in its constructor,
// so both must stay declared above it. The slot number 26 must also match the index used on the
// live and stored tables.
struct MixerFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 26 };
    LoadData data;
    Mixer::MixerModule mixer { slotApi, 26, data };
    DedoridAudioBlock block { 128 };

    // Pair p carries the constant p + 1 on both channels; pair counts 128.
    void FillPairs()
    {
        auto* d = block.MakeEightChannel();
        for (int p = 0; p < 4; ++p)
        {
            std::fill (d->pairs[p].first, d->pairs[p].first + 256, (float) (p + 1));
            std::fill (d->pairs[p].second, d->pairs[p].second + 256, (float) (p + 1));
        }
    }

    // Two blocks, so the gains have reached their targets; answers the second block's sample.
    std::pair<float, float> Steady (int k = 64)
    {
        for (int n = 0; n < 2; ++n)
        {
            FillPairs();
            mixer.ProcessAudio (&block, nullptr);
        }
        return { block.stereo->left[k], block.stereo->right[k] };
    }

    void SetLive (int index, float value)
    {
        Live()[26][index].StoreValue (value);
    }

    // Copies all seven parameters, so a live value or link set earlier is overwritten; call this
    // first and change single values afterwards.
    void PublishDefaults()
    {
        for (int i = 0; i < 7; ++i)
            Live()[26][i] = Stored()[26][i];
    }

    // Links chain 1's live volume to the mixer's own parameter `parameter`.
    void LinkChain1VolumeTo (int parameter)
    {
        auto& node = Live()[26][0];
        node.Init (ModulationNode::Link);
        node.linkSlot = 26;
        node.linkParameter = parameter;
        node.linkTarget = &Live()[26][parameter];
    }
};

TEST (MixerModule, InitialValuesPassChainTwoCentredAndPairFourUnscaled)
{
    MixerFixture f;
    f.PublishDefaults();
    EXPECT_FLOAT_EQ (f.Stored()[26][1].Evaluate (0.0f), 0.7f);
    EXPECT_FLOAT_EQ (f.Remembered()[26][1].Evaluate (0.0f), 0.0f); // the recorded default
    const auto [left, right] = f.Steady();
    const float centre = std::sin (0.5f * 1.5707963267948966f);
    // Volume 0.7 is gain 1, and a centred pan gives each side sin(pi / 4) = 0.7071. Pair 1 at
    // level 2 adds 1.4142, pair 3 adds its 4 and the other two add nothing, so each side reads
    // 5.4142.
    EXPECT_NEAR (left, 2.0f * centre + 4.0f, 1e-5f);
    EXPECT_NEAR (right, 2.0f * centre + 4.0f, 1e-5f);
    EXPECT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
}

// One point on the gain laws. Volume 0.7 is unity and volume 1.0 gives (1 / 0.7) squared =
// 2.0408163; pan 0 sends the chain fully left and pan 1 fully right.
struct LawCase
{
    float volume;
    float pan;
    float left; // expected factor on pair 0
    float right;
};

class MixerLaws : public ::testing::TestWithParam<LawCase>
{
};

TEST_P (MixerLaws, VolumeAndPanLaws)
{
    MixerFixture f;
    f.PublishDefaults();
    f.SetLive (1, 0.0f); // only pair 0 and pair 3
    f.SetLive (0, GetParam().volume);
    f.SetLive (4, GetParam().pan);
    const auto [left, right] = f.Steady();
    // Pair 3 skips the chain volumes and pans and adds 4 to both sides at the default master gain
    // of 1. Taking it off leaves pair 0, whose level of 1 makes the remainder equal to its factor.
    EXPECT_NEAR (left - 4.0f, GetParam().left, 1e-4f);
    EXPECT_NEAR (right - 4.0f, GetParam().right, 1e-4f);
}

INSTANTIATE_TEST_SUITE_P (Laws, MixerLaws,
                          ::testing::Values (LawCase { 0.7f, 0.0f, 1.0f, 0.0f }, LawCase { 0.7f, 1.0f, 0.0f, 1.0f },
                                             LawCase { 1.0f, 0.0f, 2.0408163f, 0.0f }));

TEST (MixerModule, GainChangesRampOverOneBlock)
{
    MixerFixture f;
    f.PublishDefaults();
    f.SetLive (1, 0.0f);
    f.SetLive (3, 0.7f);
    f.SetLive (0, 0.7f);
    f.SetLive (4, 0.0f);
    f.FillPairs();
    f.mixer.ProcessAudio (&f.block, nullptr); // first block ramps up from silence
    EXPECT_FLOAT_EQ (f.block.stereo->left[0], 0.0f);
    // Halfway through the 128 samples both ramps stand at 0.5. Pair 0 passes the chain and the
    // master gain, 0.5 * 0.5 * 1 = 0.25, while pair 3 passes only the master, 0.5 * 4 = 2, which
    // makes 2.25.
    EXPECT_NEAR (f.block.stereo->left[64], 0.5f * 0.5f * 1.0f + 0.5f * 4.0f, 1e-5f);
    f.FillPairs();
    f.mixer.ProcessAudio (&f.block, nullptr);
    EXPECT_FLOAT_EQ (f.block.stereo->left[0], 5.0f);
}

TEST (MixerModule, OtherFormatsPassAndNegativeSamplesGiveNoPeak)
{
    MixerFixture f;
    f.PublishDefaults();
    auto* stereo = f.block.MakeStereo();
    f.block.format = DedoridAudioBlock::Stereo;
    stereo->left[3] = 0.25f;
    f.mixer.ProcessAudio (&f.block, nullptr);
    EXPECT_EQ (stereo->left[3], 0.25f);

    auto* d = f.block.MakeEightChannel();
    for (auto& pair : d->pairs)
    {
        std::fill (pair.first, pair.first + 256, -0.5f);
        std::fill (pair.second, pair.second + 256, -0.5f);
    }
    f.mixer.ProcessAudio (&f.block, nullptr);
    // The peak is taken from signed samples and not from their magnitude, so a mix that stays at
    // or below zero leaves it at 0.
    EXPECT_EQ (f.mixer.GetPeak(), 0.0f);
}

TEST (MixerModule, LinkFromOutsideTheChainVolumesIsIgnored)
{
    MixerFixture f;
    f.PublishDefaults();
    // Chain 1's volume linked to this module's parameter 5 (a pan): no share weight.
    f.LinkChain1VolumeTo (5);
    f.Steady();
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (f.mixer.GetShareWeight (c), 1.0f);
}

TEST (MixerModule, ChainVolumesLinkedWithinTheModuleFollowTheChainsShares)
{
    MixerFixture f;
    f.PublishDefaults();
    // Chain 1's volume linked to chain 2's volume, both hosted by the mixer's slot.
    f.LinkChain1VolumeTo (1);
    for (int n = 0; n < 40; ++n)
    {
        f.FillPairs(); // pair 0 level 1, pair 1 level 2: shares 1/5 and 4/5 of the power
        f.mixer.ProcessAudio (&f.block, nullptr);
    }
    // With 1/5 of the power chain 1 must drop well below 1, and chain 2 with 4/5 must keep the
    // larger weight. Chain 3 has no part in the link and stays at exactly 1.
    EXPECT_LT (f.mixer.GetShareWeight (0), 0.4f);
    EXPECT_GT (f.mixer.GetShareWeight (1), f.mixer.GetShareWeight (0));
    EXPECT_EQ (f.mixer.GetShareWeight (2), 1.0f);
}

TEST (MixerModule, SettingsBlocksRoundTrip)
{
    MixerFixture f;
    f.slotApi.SetParameterValue (0, 0, 0.25f);
    f.slotApi.SetParameterValue (0, 6, 0.75f);
    ByteBuffer out;
    ASSERT_TRUE (f.mixer.Save (out));
    std::string text = out.ToString();
    text.erase (std::remove (text.begin(), text.end(), '\0'), text.end());
    EXPECT_EQ (text, "chainA :\n{\ngain : 0.25\npan : 0.50\n}\nchainB :\n{\ngain : 0.70\npan : 0.50\n}\n"
                     "chainC :\n{\ngain : 0.00\npan : 0.75\n}\noutput :\n{\ngain : 0.70\n}\n");

    // Inside a patch a module's settings are written two levels deep: every line of the
    // blocks takes that indentation.
    int level = 2;
    const auto indented = out.FormatIndented (level);
    EXPECT_EQ (level, 2);
    const std::string six (6, ' '), nine (9, ' ');
    // Builds one expected block at three spaces per level: six before the name and braces, nine
    // before the values. Value lines also end with nine spaces before the newline, and a null pan
    // leaves its line out, as for the output block.
    auto block = [&] (const char* name, const char* gain, const char* pan) {
        std::string lines = six + name + " :\n" + six + "{\n" + nine + "gain : " + gain + nine + "\n";
        if (pan != nullptr)
            lines += nine + "pan : " + pan + nine + "\n";
        return lines + six + "}\n";
    };
    EXPECT_EQ (indented, block ("chainA", "0.25", "0.50") + block ("chainB", "0.70", "0.50")
                             + block ("chainC", "0.00", "0.75") + block ("output", "0.70", nullptr));

    // Other values go in first, so the checks below pass only if Load really writes 0.25 and 0.75
    // back.
    f.slotApi.SetParameterValue (0, 0, 0.9f);
    f.slotApi.SetParameterValue (0, 6, 0.1f);
    const auto root = tonvexa::test::ParseBlockText ("{ " + text + " }");
    LoadData data;
    // settings is a plain pointer into the parsed tree, so root has to outlive the Load call.
    data.settings = root.get();
    EXPECT_TRUE (f.mixer.Load (data));
    EXPECT_NEAR (f.Stored()[26][0].Evaluate (0.0f), 0.25f, 1e-6f);
    EXPECT_NEAR (f.Stored()[26][6].Evaluate (0.0f), 0.75f, 1e-6f);

    // Loaded from the indented text and saved again, the same bytes come back.
    f.slotApi.SetParameterValue (0, 0, 0.9f);
    f.slotApi.SetParameterValue (0, 6, 0.1f);
    const auto indentedRoot = tonvexa::test::ParseBlockText ("{\n" + indented + "}");
    data.settings = indentedRoot.get();
    ASSERT_TRUE (f.mixer.Load (data));
    ByteBuffer again;
    ASSERT_TRUE (f.mixer.Save (again));
    level = 2;
    EXPECT_EQ (again.FormatIndented (level), indented);
}

} // namespace mixer_module_tests
