#pragma once

// Checks the two hexaphonic trackers' module tests share: the tracking-model selector that
// swaps one tracker for the other, and the two input paths (the engine's block and the
// dedicated input device) giving the same strings.

#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/DirectInputThreadedDedoridModule.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ChainLayout.h"
#include "tests/CommandProbe.h"
#include "tests/HexTrackerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace hex_tracker_tests
{
// A tracker module over a controller whose patch has a first module: its tracking-model selector
// lists "Expressive", "Flash" and shows `ownModel`; choosing its own model asks nothing, choosing
// the other sets swapRequested and queues one command that loads `otherDescription` in the
// tracker's place.
template <typename Module>
void ExpectTheModelSelectorSwaps (int ownModel, const char* otherDescription)
{
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                          juce::String());
    controller->stopTimer();
    auto* player = controller->GetPlayer();
    ASSERT_NE (player, nullptr);
    ChainLayout root;
    root.SetChild (0, 42);
    player->SetChainLayout (root);
    SecretModuleAPI slotApi { controller->GetModuleAPI(), kSlot };
    {
        Module module (slotApi, nullptr, false);
        auto queued = [&controller] { return tonvexa::test::TakeQueued (controller->GetCommandQueue()); };
        queued();
        EXPECT_EQ (module.trackingSelector.GetItemText (0), "Expressive");
        EXPECT_EQ (module.trackingSelector.GetItemText (1), "Flash");
        EXPECT_EQ (module.trackingSelector.GetItemText (2), "-");
        EXPECT_EQ (module.trackingSelector.Get(), ownModel);
        module.trackingSelector.Set (ownModel);
        EXPECT_TRUE (queued().empty());
        EXPECT_EQ (module.trackingSelector.swapRequested.load(), 0);
        module.trackingSelector.Set (1 - ownModel);
        EXPECT_EQ (module.trackingSelector.swapRequested.load(), 1);
        EXPECT_EQ (module.trackingSelector.Get(), ownModel);
        auto commands = queued();
        ASSERT_EQ (commands.size(), 1u);
        auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (commands[0].get());
        ASSERT_NE (load, nullptr);
        EXPECT_EQ (load->moduleName, juce::String (otherDescription));
        EXPECT_TRUE (load->target.IsValid());
    }
    controller.reset();
}

// Eight device channels of 128 samples, channel c holding c + 1, through both input paths of the
// module: queued unmapped by the dedicated input, read and routed once; and routed from the
// engine's block. Both give the same outputs; six device channels are refused. Answers the
// routed engine block.
template <typename Module>
std::unique_ptr<DedoridAudioBlock> RouteBothInputPaths (Module& m)
{
    float device[8][128];
    const float* channels[8];
    for (int c = 0; c < 8; ++c)
    {
        std::fill_n (device[c], 128, (float) (c + 1));
        channels[c] = device[c];
    }
    auto engineBlock = EightChannelBlock (128);
    EXPECT_NE (m.audioQueue, nullptr);
    if (m.audioQueue == nullptr)
        return engineBlock;
    // The dedicated path: the device block is queued unmapped, read into the engine block and
    // routed once.
    EXPECT_TRUE (m.PushDedicatedInput (channels, 8, 128, m.audioQueue.get()));
    auto dedicated = EightChannelBlock (128);
    EXPECT_TRUE (DirectInputThreadedDedoridModule::ReadDedicatedAudio (*m.audioQueue, *dedicated, 1));
    m.RouteInputAudio (dedicated.get());
    // The engine path: the same channels in the engine block.
    for (int c = 0; c < 8; ++c)
        std::copy_n (device[c], 128, EightChannelSamples (*engineBlock->eightChannel, c));
    m.RouteInputAudio (engineBlock.get());
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ (EightChannelSamples (*dedicated->eightChannel, c)[5], EightChannelSamples (*engineBlock->eightChannel, c)[5])
            << c;
    EXPECT_FALSE (m.PushDedicatedInput (channels, 6, 128, m.audioQueue.get())) << "six device channels";
    return engineBlock;
}
} // namespace hex_tracker_tests
