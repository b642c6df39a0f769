#include "framework/ChainModule.h"

#include "patch/ChainLayout.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"

#include <gtest/gtest.h>

#include <cmath>

namespace chain_module_tests
{
using tonvexa::test::HostApiFixture;
using tonvexa::test::ParseBlockText;

// A chain module in its processor on a given slot of a real player.
struct Chain
{
    explicit Chain (HostApiFixture& host, int slot, const LoadData& data = {})
        : processor (std::make_unique<ModuleHostProcessor> (*host.api, "Chain", slot))
    {
        module = new ChainModule (processor->api, data);
        processor->AttachModule (module);
    }
    std::unique_ptr<ModuleHostProcessor> processor;
    ChainModule* module = nullptr;
};

} // namespace chain_module_tests

using namespace chain_module_tests;

TEST (ChainModule, SwitchPassesOrSilencesByBlockFormat)
{
    HostApiFixture host;
    Chain chain (host, 5);
    DedoridFrame input;
    input.AddVoice (7, 0, 60, 0.5f, 0);
    input.controlChanges.resize (3);

    for (const float value : { 0.49f, 0.5f })
    {
        SCOPED_TRACE (value);
        host.Live()[5][0].StoreValue (value);
        const auto* out = chain.module->Process (&input);
        ASSERT_EQ (out, &chain.module->output);
        EXPECT_EQ (out->voiceCount, value < 0.5f ? 0 : 1);
        EXPECT_EQ (out->controlChanges.size(), 3u);

        for (const auto format : { DedoridAudioBlock::Mono, DedoridAudioBlock::Stereo, DedoridAudioBlock::EightChannel })
        {
            DedoridAudioBlock block;
            float* samples = nullptr;
            if (format == DedoridAudioBlock::Mono)
                samples = block.MakeMono()->samples;
            else if (format == DedoridAudioBlock::Stereo)
                samples = block.MakeStereo()->left;
            else
                samples = block.MakeEightChannel()->pairs[1].second;
            samples[10] = 0.25f;
            chain.module->ProcessAudioBlock (&block, nullptr, nullptr);
            EXPECT_EQ (samples[10], value < 0.5f ? 0.0f : 0.25f) << format;
        }
    }

    // The chain status byte arrives with the context.
    ChainContext context;
    context.resynthesisRan = true;
    chain.module->ProcessAudioBlock (nullptr, nullptr, &context);
    EXPECT_EQ (chain.module->cpuHeavy.load(), 1);
}

TEST (ChainModule, ProcessingAllocatesNothing)
{
    HostApiFixture host;
    Chain chain (host, 5);
    DedoridFrame input;
    input.AddVoice (7, 0, 60, 0.5f, 0);
    input.controlChanges.resize (40);
    DedoridAudioBlock block;
    block.MakeStereo();
    host.Live()[5][0].StoreValue (0.0f);
    chain.module->Process (&input);

    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        chain.module->Process (&input);
        chain.module->ProcessAudioBlock (&block, &chain.module->output, nullptr);
    }
    EXPECT_EQ (counter.count(), 0u);
}

TEST (ChainModule, HuesWrapAndConstructionSwitchesOn)
{
    HostApiFixture host;
    const float saved = ChainModule::GetNextChainHue();
    ChainModule::SetNextChainHue (0.15f);
    std::vector<std::unique_ptr<Chain>> chains;
    for (int i = 0; i < 4; ++i)
        chains.push_back (std::make_unique<Chain> (host, 5 + i));
    EXPECT_NEAR (chains[0]->module->hue, -0.0254386, 1e-5);
    EXPECT_NEAR (chains[3]->module->hue, 0.4482456, 1e-5);
    EXPECT_EQ (chains[0]->module->colour, ColourFromHSV (chains[0]->module->hue, 0.375f, 0.375f, 1.0f));
    EXPECT_FLOAT_EQ (host.Stored()[5][0].levelA, 1.0f);
    EXPECT_EQ (host.player->SlotSetting (5, 1), 8);
    EXPECT_EQ (host.player->SlotSetting (5, 0), 4);
    EXPECT_EQ (host.player->SlotSetting (5, 8), 1);
    ChainModule::SetNextChainHue (saved);
}

TEST (ChainModule, CaptionsRowsAndMasterChain)
{
    HostApiFixture host;
    const std::tuple<int, const char*, int> cases[] = { { 5, "Chain 1", 6 }, { 12, "Chain 2", 6 }, { 19, "Chain 3", 6 },
                                                        { 30, "Chain", 4 } };
    for (const auto& [slot, caption, rows] : cases)
    {
        Chain chain (host, slot);
        chain.module->SetupPanel ("ignored");
        EXPECT_EQ (chain.module->caption, caption);
        EXPECT_EQ (chain.module->rows, rows);
    }

    // A chain whose branch continues with another chain is the master chain.
    Chain master (host, 26);
    host.player->GetSlotRecord (26).moduleId = 4001;
    host.player->GetSlotRecord (27).moduleId = 4002;
    host.player->GetSlotRecord (27).slot = 27;
    host.player->GetSlotRecord (27).loadName = "Chain";
    ChainLayout root;
    auto& branch = root.InsertChild (0);
    branch.SetChild (0, 4001);
    branch.SetChild (1, 4002);
    host.player->SetChainLayout (root);
    master.module->SetupPanel ({});
    EXPECT_EQ (master.module->caption, "Master Chain");
    EXPECT_EQ (master.module->firstMember, 2);
    ASSERT_NE (master.module->chainNode, nullptr);
    EXPECT_EQ (master.module->chainNode->GetChild (0).moduleId, 4001);
}

TEST (ChainModule, ColourSaveAndLoad)
{
    HostApiFixture host;
    struct Case
    {
        const char* red;
        uint8_t expected;
    };
    const Case cases[] = { { "1.0", 255 }, { "abc", 0 }, { "1.5", 126 }, { "0.5", 127 }, { "-1", 1 } };
    for (const auto& c : cases)
    {
        auto settings = ParseBlockText (std::string ("{ color : {\n red : ") + c.red + "\n green : 0.2\n blue : 1\n }\n }");
        LoadData data;
        data.settings = settings.get();
        Chain chain (host, 5, data);
        EXPECT_EQ (chain.module->colour.r, c.expected) << c.red;
        EXPECT_EQ (chain.module->colour.g, 51);
        EXPECT_EQ (chain.module->colour.b, 255);
    }

    Chain chain (host, 5);
    EXPECT_FALSE (chain.module->Load (LoadData {}));
    chain.module->colour = { 255, 128, 0, 255 };
    ByteBuffer out;
    EXPECT_TRUE (chain.module->Save (out));
    int level = 0;
    const auto text = out.FormatIndented (level);
    EXPECT_NE (text.find ("red : 1.00"), std::string::npos) << text;
    EXPECT_NE (text.find ("green : 0.50"), std::string::npos);
    EXPECT_NE (text.find ("blue : 0.00"), std::string::npos);
    EXPECT_EQ (text.find ("input"), std::string::npos);

    // The saved text loads back into the same colour.
    const auto saved = ParseBlockText ("{" + text + "}");
    LoadData data;
    data.settings = saved.get();
    Chain reloaded (host, 6, data);
    EXPECT_EQ (reloaded.module->colour.r, 255);
    EXPECT_EQ (reloaded.module->colour.g, 127);
    EXPECT_EQ (reloaded.module->colour.b, 0);
}

TEST (ChainModule, MemberLabelsAndLookups)
{
    const std::pair<const char*, const char*> labels[] = {
        { "Nam:anything/at all.nam", "Neural Amp" }, { "cabinet:/x.wav", "Cabinet" }, { "Reverb:hall", "Reverb" },
        { "Backing:/a.wav", "Backing Track" },       { "LUA:x", "Lua" },               { "Tuning:/t.scl", "Tuning" },
        { "Dynamics", "Dynamics" },
        { "folder/abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq", "... rstuvwxyzabcdefghijklmnopq" },
    };
    for (const auto& [name, label] : labels)
    {
        SlotRecord record;
        record.loadName = name;
        EXPECT_EQ (MemberKindLabel (record), label) << name;
    }

    ChainLayout root;
    root.SetChild (0, 1);
    auto& branch = root.InsertChild (1);
    branch.SetChild (0, 5);
    branch.InsertChild (1).SetChild (0, 9);
    EXPECT_EQ (FindChainNode (root, 1), &root);
    EXPECT_EQ (FindChainNode (root, 5), &branch);
    EXPECT_EQ (FindChainNode (root, 9), &branch.GetChild (1));
    EXPECT_EQ (FindChainNode (root, 77), nullptr);

    HostApiFixture host;
    Chain chain (host, 5);
    host.player->GetSlotRecord (5).moduleId = 5005;
    for (const int slot : { 6, 7 })
    {
        auto& record = host.player->GetSlotRecord (slot);
        record.moduleId = 5000 + slot;
        record.slot = slot;
        record.loadName = slot == 6 ? "Dynamics" : "Modulators";
        host.Stored()[slot][0].StoreValue (0.0f);
    }
    ChainLayout layout;
    auto& members = layout.InsertChild (0);
    members.SetChild (0, 5005);
    members.SetChild (1, 5006);
    members.SetChild (2, 5007);
    members.SetChild (3, 4242);
    host.player->SetChainLayout (layout);
    chain.module->SetupPanel ({});
    chain.module->UpdateMemberLabels();
    EXPECT_EQ (chain.module->labels[0], "Dynamics");
    EXPECT_TRUE (chain.module->dimmed[0]);
    EXPECT_EQ (chain.module->labels[1], "Modulators");
    EXPECT_FALSE (chain.module->dimmed[1]);
    EXPECT_EQ (chain.module->labels[2], "");
    EXPECT_TRUE (chain.module->dimmed[2]);
}

TEST (ChainModule, ColourWheelPicks)
{
    Sprite wheel;
    wheel.x = 0.0f;
    wheel.y = 0.0f;
    wheel.w = 100.0f;
    wheel.h = 100.0f;
    MouseState mouse;
    float hue = 0.1f, saturation = 0.75f, value = 0.75f;

    // Not pressed: nothing changes, the colour still follows the wheel's rule.
    mouse.x = 95;
    mouse.y = 50;
    EXPECT_EQ (PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value), ColourFromHSV (0.1f, 0.5f, 0.75f, 1.0f));
    EXPECT_FLOAT_EQ (hue, 0.1f);

    mouse.pressed = 1;
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value); // ring: d = 0.2025
    EXPECT_NEAR (hue, std::atan2 (0.45, 0.0) / juce::MathConstants<double>::pi * 0.5, 1e-6);

    mouse.x = 56;
    mouse.y = 47;
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value); // disc
    EXPECT_NEAR (value, (0.06f / 0.3f + 1.0f) * 0.5f, 1e-5);
    EXPECT_NEAR (saturation, (-0.03f / 0.3f + 1.0f) * 0.5f, 1e-5);

    const float before = saturation;
    mouse.x = 50;
    mouse.y = 82; // between the radii: d = 0.1024
    PickColourFromWheel (wheel, nullptr, mouse, hue, saturation, value);
    EXPECT_FLOAT_EQ (saturation, before);
}
