/*
 * Checks how the module API reads, writes, links and restores the nodes that hold module
 * parameters. The tests build a fresh HostApiFixture and reach into its stored, live and
 * remembered banks directly, so the effect of a call can be compared with the memory behind it.
 * Writes and links land in the stored bank, reads come from the live bank, and the remembered bank
 * supplies the node that comes back when a link is removed. Refused links are held to leaving the
 * nodes as they were.
 */
#include <gtest/gtest.h>

#include "engine/ProcessorSlot.h"
#include "framework/ParameterBlock.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace module_api_parameters_tests
{
using tonvexa::test::HostApiFixture;

// Compares raw bytes, so a changed type, link pointer or input counts as a difference just as a
// changed level does. Unlike a float comparison, it tells 0.0 from -0.0.
bool SameNode (const ModulationNode& a, const ModulationNode& b)
{
    return std::memcmp (&a, &b, sizeof a) == 0;
}

TEST (ModuleAPIParameters, SetParameterValueWritesByNodeType)
{
    HostApiFixture f;
    auto& api = *f.api;
    // Each row gives the expected value of four fields, including those that must stay at their
    // default, so a write to the wrong one fails too. A scalar set to 1.7 expects A and C at 1 and
    // B still at 0.5.
    struct Case
    {
        const char* name;
        uint32_t type;
        float value;
        float levelA, levelB, levelC, time1;
    };
    // Defaults of a node: level A 0, B 0.5, C 1, time 1 0.25.
    const Case cases[] = {
        { "scalar clamps above", ModulationNode::Scalar, 1.7f, 1.0f, 0.5f, 1.0f, 0.25f },
        { "scalar clamps below", ModulationNode::Scalar, -0.2f, 0.0f, 0.5f, 0.0f, 0.25f },
        { "scalar writes A and C", ModulationNode::Scalar, 0.3f, 0.3f, 0.5f, 0.3f, 0.25f },
        { "type 26 writes time 1", ModulationNode::DecayKnob, 0.4f, 0.0f, 0.5f, 1.0f, 0.4f },
        { "type 27 writes level B", ModulationNode::KnobOnly, 0.6f, 0.0f, 0.6f, 1.0f, 0.25f },
        { "type 110 writes nothing", ModulationNode::Controller, 0.9f, 0.0f, 0.5f, 1.0f, 0.25f },
        { "NaN writes nothing", ModulationNode::Scalar, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.5f, 1.0f, 0.25f },
    };
    for (const auto& c : cases)
    {
        auto& node = f.Stored()[4][2];
        node = ModulationNode {};
        node.type = c.type;
        // The block's address comes back even when nothing is written, as in the type 110 and NaN
        // rows; null is the answer for indexes out of range.
        EXPECT_EQ (api.SetParameterValue (4, 2, c.value), &f.Stored()[4]) << c.name;
        EXPECT_EQ (node.levelA, c.levelA) << c.name;
        EXPECT_EQ (node.levelB, c.levelB) << c.name;
        EXPECT_EQ (node.levelC, c.levelC) << c.name;
        EXPECT_EQ (node.time1, c.time1) << c.name;
    }
}

TEST (ModuleAPIParameters, IndexesOutOfRangeChangeNothing)
{
    HostApiFixture f;
    auto& api = *f.api;
    EXPECT_EQ (api.SetParameterValue (100, 0, 0.5f), nullptr);
    EXPECT_EQ (api.SetParameterValue (0, 100, 0.5f), nullptr);
    EXPECT_EQ (api.SetParameterValue (-1, 0, 0.5f), nullptr);
    // A refused read gives plain 0, which a caller cannot tell from a parameter whose value is 0.
    EXPECT_EQ (api.GetParameterValue (100, 0), 0.0f);
    EXPECT_EQ (api.GetParameterValue (0, -1), 0.0f);
    EXPECT_EQ (api.GetStoredParameters (100), nullptr);
    EXPECT_EQ (api.GetLiveParameters (-5), nullptr);
    EXPECT_EQ (api.GetSlotRecord (100), nullptr);
    EXPECT_EQ (api.GetSlotSetting (0, 100), 0);
    api.SetSlotSetting (100, 0, 3); // must not write outside the table
    api.RememberParameters (100);
    EXPECT_FALSE (api.LinkParameters (5, 2, 100, 0));
    EXPECT_FALSE (api.LinkParameters (5, 100, 6, 0));
    EXPECT_TRUE (api.CheckParameterGraph());
}

TEST (ModuleAPIParameters, ReadsComeFromTheLiveBankAndAllocateNothing)
{
    HostApiFixture f;
    // The two banks hold different values at the same place, so a read from the wrong one shows as
    // 0.75.
    f.Live()[12][3].levelA = 0.25f;
    f.Stored()[12][3].levelA = 0.75f;
    DedoridFrame frame;
    frame.AddVoice (7, 0, 40, 50.0f, 0);
    // Counting starts after AddVoice, so whatever the frame allocates stays out of it; both reads
    // must come before the count is checked.
    tonvexa::test::AllocationCounter counter;
    const float value = f.api->GetParameterValue (12, 3);
    const float modulated = f.api->GetModulatedParameter (12, 3, &frame.voices[0], false);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_FLOAT_EQ (value, 0.25f);
    EXPECT_FLOAT_EQ (modulated, 0.25f);
    EXPECT_EQ (f.api->GetLiveParameters (12), &f.Live()[12]);
    EXPECT_EQ (f.api->GetStoredParameters (12), &f.Stored()[12]);
}

TEST (ModuleAPIParameters, RememberSkipsLinkNodes)
{
    HostApiFixture f;
    f.Stored()[6][0].levelA = 0.4f;
    f.Remembered()[6][1].levelA = 0.9f;
    // Slot 6 parameter 1 becomes the link and takes from 7/0. If remembering copied it, the 0.9
    // that RemoveLink needs later would be lost.
    ASSERT_TRUE (f.api->LinkParameters (7, 0, 6, 1));
    f.api->RememberParameters (6);
    EXPECT_EQ (f.Remembered()[6][0].levelA, 0.4f);
    EXPECT_EQ (f.Remembered()[6][1].type, (uint32_t) ModulationNode::Scalar);
    EXPECT_EQ (f.Remembered()[6][1].levelA, 0.9f);
}

// Which node becomes the link and which is taken from, by slot rules; and what is refused.
TEST (ModuleAPIParameters, LinkRulesTable)
{
    struct Case
    {
        const char* name;
        int sa, pa, sb, pb;
        bool made;
        int placeSlot, placeIndex, targetSlot, targetIndex;
    };
    const Case cases[] = {
        { "plain", 5, 2, 6, 4, true, 6, 4, 5, 2 },
        { "MIDI control as second", 5, 2, 32, 7, true, 5, 2, 32, 7 },
        { "MIDI control as first", 32, 7, 5, 2, true, 5, 2, 32, 7 },
        { "pair slot", 26, 1, 26, 2, true, 26, 2, 26, 1 },
        { "pair slot beyond 2", 26, 1, 26, 3, false, 0, 0, 0, 0 },
        { "pair slot first beyond 2", 26, 3, 26, 0, false, 0, 0, 0, 0 },
        { "negative index", 5, -1, 6, 4, false, 0, 0, 0, 0 },
        { "negative slot", -5, 1, 6, 4, false, 0, 0, 0, 0 },
        { "to itself", 5, 2, 5, 2, false, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // A new fixture for each row, because a link left by one row could change the outcome of
        // another: "plain" leaves 6/4 taking from 5/2.
        HostApiFixture f;
        auto before = std::make_unique<ParameterBank>();
        std::memcpy (before.get(), &f.Stored(), sizeof (ParameterBank));
        EXPECT_EQ (f.api->LinkParameters (c.sa, c.pa, c.sb, c.pb), c.made) << c.name;
        // The place and target numbers of a refused row are fillers, so the byte comparison of the
        // whole bank takes the place of the node checks.
        if (! c.made)
        {
            EXPECT_EQ (std::memcmp (before.get(), &f.Stored(), sizeof (ParameterBank)), 0) << c.name << ": bank changed";
            continue;
        }
        const auto& node = f.Stored()[c.placeSlot][c.placeIndex];
        EXPECT_EQ (node.type, (uint32_t) ModulationNode::Link) << c.name;
        EXPECT_EQ (node.linkTarget, &f.Stored()[c.targetSlot][c.targetIndex]) << c.name;
        EXPECT_EQ (node.linkSlot, c.targetSlot) << c.name;
        EXPECT_EQ (node.linkParameter, c.targetIndex) << c.name;
        EXPECT_EQ (node.levelA, 1.0f);
        EXPECT_EQ (node.levelD, 0.15f);
    }
}

TEST (ModuleAPIParameters, LoopsAndSharedInputsAreRefusedWithTheBankUnchanged)
{
    HostApiFixture f;
    ASSERT_TRUE (f.api->LinkParameters (5, 2, 6, 4)); // 6/4 takes 5/2
    ModulationNode kept = f.Stored()[5][2];
    EXPECT_FALSE (f.api->LinkParameters (6, 4, 5, 2)); // the other way round closes a loop
    EXPECT_TRUE (SameNode (f.Stored()[5][2], kept));

    // A node whose inputs A and B are 8/1 and 8/2: linking 8/2 to 8/1 reaches 8/1 twice.
    auto& root = f.Stored()[8][0];
    root.inputs[0] = &f.Stored()[8][1];
    root.inputs[1] = &f.Stored()[8][2];
    kept = f.Stored()[8][2];
    // There is no loop here: 8/2 would take from 8/1, which the root already reaches through input
    // A. Two paths to one node are enough for a refusal.
    EXPECT_FALSE (f.api->LinkParameters (8, 1, 8, 2));
    EXPECT_TRUE (SameNode (f.Stored()[8][2], kept));
    EXPECT_TRUE (f.api->CheckParameterGraph());

    root.inputs[1] = &root; // a loop made behind the API's back
    EXPECT_FALSE (f.api->CheckParameterGraph());
}

TEST (ModuleAPIParameters, RemoveLinkRestoresTheRememberedNode)
{
    HostApiFixture f;
    f.Remembered()[6][4].levelA = 0.6f;
    f.Remembered()[5][2].levelA = 0.2f;
    ASSERT_TRUE (f.api->LinkParameters (5, 2, 6, 4));

    // On the plain target: the link that points at it is removed.
    f.api->RemoveLink (5, 2);
    EXPECT_EQ (f.Stored()[6][4].type, (uint32_t) ModulationNode::Scalar);
    EXPECT_EQ (f.Stored()[6][4].levelA, 0.6f);

    // On a plain parameter nobody links to: its own remembered node.
    f.Stored()[5][2].levelA = 0.9f;
    // By now 6/4 is a plain node again, so nothing links to 5/2 and the call restores 5/2 itself,
    // from 0.9 back to 0.2.
    f.api->RemoveLink (5, 2);
    EXPECT_EQ (f.Stored()[5][2].levelA, 0.2f);

    // On the link itself.
    ASSERT_TRUE (f.api->LinkParameters (5, 2, 6, 4));
    f.api->RemoveLink (6, 4);
    EXPECT_EQ (f.Stored()[6][4].type, (uint32_t) ModulationNode::Scalar);

    // Slot 0 and negative parameters do nothing.
    f.Stored()[0][1].levelA = 0.33f;
    f.api->RemoveLink (0, 1);
    f.api->RemoveLink (5, -1);
    EXPECT_EQ (f.Stored()[0][1].levelA, 0.33f);
}

TEST (ModuleAPIParameters, LocateAndRecogniseLinks)
{
    HostApiFixture f;
    // Both start at 0, so the -1 expected on a miss has to come from the call.
    int slot = 0, parameter = 0;
    f.api->LocateLinkTarget (&slot, &parameter, &f.Stored()[5][2]);
    EXPECT_EQ (slot, -1);
    EXPECT_EQ (parameter, -1);

    ASSERT_TRUE (f.api->LinkParameters (5, 2, 32, 7));
    f.api->LocateLinkTarget (&slot, &parameter, &f.Stored()[5][2]);
    EXPECT_EQ (slot, 32);
    EXPECT_EQ (parameter, 7);
    EXPECT_TRUE (f.api->IsLinkTarget (&f.Stored()[32][7]));
    EXPECT_FALSE (f.api->IsLinkTarget (&f.Stored()[32][6]));

    ASSERT_TRUE (f.api->LinkParameters (9, 30, 10, 1)); // a target beyond the first 20 nodes
    // The link was made, but the search for its target covers 20 nodes of a slot and 30 lies past
    // them, so the answer is the same as for a node without a link.
    f.api->LocateLinkTarget (&slot, &parameter, &f.Stored()[10][1]);
    EXPECT_EQ (slot, -1);
}

TEST (ModuleAPIParameters, SlotRecordsSettingsAndColour)
{
    HostApiFixture f;
    EXPECT_EQ (f.api->FindSlotRecord (0), nullptr); // free records hold id 0
    f.player->GetSlotRecord (4).moduleId = 3334;
    f.player->GetSlotRecord (9).moduleId = 3334;
    f.player->GetSlotRecord (12).moduleId = 3340;
    f.player->GetSlotRecord (40).moduleId = 3999; // beyond the searched records
    // With a doubled id the search returns the first record, slot 4, while the list below keeps
    // the last, slot 9.
    EXPECT_EQ (f.api->FindSlotRecord (3334), &f.player->GetSlotRecord (4));
    EXPECT_EQ (f.api->FindSlotRecord (3999), nullptr);
    std::map<int, SlotRecord*> records;
    f.api->ListSlotRecords (records);
    // Ids 3334 and 3340: the doubled id shares one key, and slot 40 is not listed.
    EXPECT_EQ (records.size(), 2u);
    EXPECT_EQ (records[3334], &f.player->GetSlotRecord (9)); // the later record wins
    EXPECT_EQ (f.api->GetSlotRecord (12), &f.player->GetSlotRecord (12));

    EXPECT_EQ (f.api->GetSlotSetting (3, 4), 7);
    f.api->SetSlotSetting (3, 4, 11);
    EXPECT_EQ (f.player->SlotSetting (3, 4), 11);

    f.api->SetSlotColour (12, 0x80112233u);
    EXPECT_EQ (f.player->GetSlotRecord (12).panelLayout.colourWord, 0x80112233u);
    // The kind byte is the top byte of the colour word, so setting a colour also sets the kind.
    EXPECT_EQ (f.player->GetSlotRecord (12).panelLayout.KindByte(), 0x80);
}
} // namespace module_api_parameters_tests
