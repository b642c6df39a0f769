/*
 * Checks what the player side writes as patch text. One test saves a host link and a plain value
 * from one module, parses the text at four indentation levels and loads it into a module on a
 * second host. The other saves a player with no modules and compares the patch file character by
 * character.
 */
#include "engine/DedoridPlayer.h"
#include "framework/DedoridModule.h"
#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"
#include "engine/PlayerPatchSource.h"
#include "tests/HostApiFixture.h"

#include <gtest/gtest.h>

namespace patch_player_tests
{
using tonvexa::test::HostApiFixture;

// A parameter linked in the host, saved by the module base, parsed and restored by another
// module: the link comes back through the host.
TEST (ParameterCableWithHost, LinkRoundTripThroughSaveParameterCable)
{
    HostApiFixture host;
    SecretModuleAPI sourceApi (*host.api, 7);
    DedoridModule module (sourceApi, 0);
    // Parameter 2 of slot 7 is tied to parameter 5 of slot 3, the pair that has to come back
    // below.
    ASSERT_TRUE (host.api->LinkParameters (3, 5, 7, 2));
    ByteBuffer out;
    module.SaveParameterCable (out, "cutoff", 2);
    (*module.storedParameters)[4].Init (ModulationNode::Scalar);
    (*module.storedParameters)[4].levelA = 0.25f;
    module.SaveParameterCable (out, "gain", 4);

    for (int level = 0; level < 4; ++level)
    {
        int l = level;
        const std::string text = "{\n" + out.FormatIndented (l) + "}";
        PatchParser parser (text.data(), (int32_t) text.size());
        PatchNode root ('b');
        ASSERT_TRUE (parser.ParseBlock (root)) << text;
        ASSERT_EQ (root.ChildCount(), 2) << text;

        // A fresh host in each round holds no link, so one found later can only stem from the
        // parsed text.
        HostApiFixture other;
        SecretModuleAPI targetApi (*other.api, 9);
        DedoridModule restored (targetApi, 0);
        ModulationNode def;
        def.Init (ModulationNode::Scalar);
        EXPECT_TRUE (LoadParameterCable (restored, *root.children[0], 2, def));
        // Starting at -1 makes a lookup that fills in nothing fail the checks.
        int slot = -1, parameter = -1;
        other.api->LocateLinkTarget (&slot, &parameter, &(*restored.storedParameters)[2]);
        EXPECT_EQ (slot, 3);
        EXPECT_EQ (parameter, 5);
        EXPECT_TRUE (LoadParameterCable (restored, *root.children[1], 4, def));
        EXPECT_FLOAT_EQ ((*restored.storedParameters)[4].levelA, 0.25f);
    }
}

TEST (PlayerPatchSource, AnEmptyPlayerWritesTheEmptyPatch)
{
    HostApiFixture host;
    auto tree = newArchiveFileTree();
    writePatchToTree (*tree, "Blank", *host.player, false);
    ByteBuffer text;
    (void) tree->ReadFile ("Blank.patch", text);
    EXPECT_EQ (text.ToString(), "\"Blank\" : Patch\n{\n   host 34 : None\n   {\n   }\n}");
    EXPECT_TRUE (tree->Exists ("Blank"));
}
} // namespace patch_player_tests
