/*
 * Feeds single parameter lines of patch text through PatchParser and LoadParameterCableWith and
 * checks where each one ends up. A number lands in the ModulationNode at the given index of the
 * block, while a link goes to a callback that records it and leaves the node as it was. Restore
 * holds the text, the parsed tree, the block and the recorded links for one line, so a test builds
 * it, calls Run and then reads block and links. The last test is separate and checks
 * StringNoteMask alone.
 */
#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "framework/ParameterCable.h"
#include "patch/PatchParser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace parameter_cable_tests
{
// One call of the link callback, with fields in the order of its arguments, so { 3, 5, 7, 5 }
// reads as slot 3 parameter 5 driving slot 7 parameter 5.
struct Link
{
    int sourceSlot, sourceParameter, targetSlot, targetParameter;
    bool operator== (const Link& o) const
    {
        return std::tie (sourceSlot, sourceParameter, targetSlot, targetParameter)
               == std::tie (o.sourceSlot, o.sourceParameter, o.targetSlot, o.targetParameter);
    }
};

// One parameter line parsed the way a module's Load sees it: the first child of its block.
struct Restore
{
    std::unique_ptr<PatchNode> root = std::make_unique<PatchNode> ('b');
    std::string text;
    ParameterBlock block;
    std::vector<Link> links;

    explicit Restore (const std::string& line)
    {
        // ParseBlock is given a whole block, so the bare line gets braces and becomes the block's
        // first child.
        text = "{ " + line + " }";
        PatchParser p (text.data(), (int32_t) text.size());
        p.ParseBlock (*root);
        block[5].Init (ModulationNode::Scalar);
        // 0.33 is a marker: no line in the table yields it, so finding it afterwards proves the
        // loader wrote no value.
        block[5].levelA = block[5].levelC = 0.33f;
    }

    bool Run (int index = 5, uint32_t defaultType = ModulationNode::Scalar)
    {
        ModulationNode def;
        def.Init (defaultType);
        // The target slot is fixed at 7 and the callback accepts each link. With at(0), a line
        // that gave no child throws here instead of reading past the vector.
        return LoadParameterCableWith (&block, 7, [this] (int a, int b, int c, int d) {
            links.push_back ({ a, b, c, d });
            return true;
        }, *root->children.at (0), index, def);
    }
};

struct CableCase
{
    // Becomes part of the test's name, so it must be unique and made of letters and digits.
    const char* name;
    std::string line;
    bool result;
    std::vector<Link> links;
    float value;  // levels A and C of node 5 afterwards (0.33 when untouched)
};

class ParameterCableTest : public ::testing::TestWithParam<CableCase> {};

TEST_P (ParameterCableTest, Restores)
{
    Restore r (GetParam().line);
    EXPECT_EQ (r.Run(), GetParam().result);
    // Comparing the whole list also catches a link reported twice or one reported for a refused
    // line.
    EXPECT_TRUE (r.links == GetParam().links);
    EXPECT_FLOAT_EQ (r.block[5].levelA, GetParam().value);
    EXPECT_FLOAT_EQ (r.block[5].levelC, GetParam().value);
}

// Numbers are clamped to 0..1 (1.7 gives 1, -3 gives 0), and text without a usable number still
// succeeds with 0. A refused line returns false, reports no link and leaves 0.33 in place.
INSTANTIATE_TEST_SUITE_P (
    Lines, ParameterCableTest,
    ::testing::Values (
        CableCase { "PlainValue", "gain : 0.50", true, {}, 0.5f },
        CableCase { "ClampedHigh", "gain : 1.7", true, {}, 1.0f },
        CableCase { "ClampedLow", "gain : -3", true, {}, 0.0f },
        CableCase { "TrailingLetters", "gain : 0.25abc", true, {}, 0.25f },
        CableCase { "Unreadable", "gain : abc", true, {}, 0.0f },
        CableCase { "NotANumber", "gain : nan", true, {}, 0.0f },
        CableCase { "Cable", "gain : Cable { host : 3\n parameter : 5 }", true, { { 3, 5, 7, 5 } }, 0.33f },
        CableCase { "SourceChild", "gain : { source : { host : 2\n parameter : 9 } }", true, { { 2, 9, 7, 5 } }, 0.33f },
        CableCase { "SourceWinsOverCable", "gain : Cable { host : 3\n parameter : 5\n source : { host : 1\n parameter : 1 } }", true, { { 1, 1, 7, 5 } }, 0.33f },
        CableCase { "OtherValueWord", "gain : Curve { host : 3\n parameter : 5 }", false, {}, 0.33f },
        CableCase { "TwoChildren", "gain : { a : 1\n b : 2 }", false, {}, 0.33f },
        CableCase { "CableWithoutHost", "gain : Cable { parameter : 5 }", false, {}, 0.33f },
        CableCase { "CableHostNotANumber", "gain : Cable { host : x\n parameter : 5 }", false, {}, 0.33f },
        CableCase { "HostAbove99", "gain : Cable { host : 100\n parameter : 5 }", false, {}, 0.33f },
        CableCase { "ParameterAbove99", "gain : { source : { host : 1\n parameter : 250 } }", false, {}, 0.33f }),
    [] (const auto& info) { return std::string (info.param.name); });

// The type comes from the default node, not from the block: node 5 starts as Scalar and ends as
// DecayKnob. The type then decides the field, time1 for DecayKnob and levelB for KnobOnly.
TEST (ParameterCable, ValueGoesWhereTheTypeKeepsIt)
{
    Restore decay ("t : 0.75");
    EXPECT_TRUE (decay.Run (5, ModulationNode::DecayKnob));
    EXPECT_EQ (decay.block[5].type, (uint32_t) ModulationNode::DecayKnob);
    EXPECT_FLOAT_EQ (decay.block[5].time1, 0.75f);

    Restore knob ("t : 0.75");
    EXPECT_TRUE (knob.Run (5, ModulationNode::KnobOnly));
    EXPECT_FLOAT_EQ (knob.block[5].levelB, 0.75f);

    // The same text loads at index 5, so it is index 100 that is refused.
    Restore outside ("t : 0.75");
    EXPECT_FALSE (outside.Run (100));
}

TEST (ParameterCable, LinkRoundTripThroughTheSettingsWriter)
{
    // The writer's form of a linked parameter: key " : Cable", a block with host and parameter.
    ByteBuffer out;
    out.AppendString ("cutoff : Cable");
    out.AppendString ("\n");
    out.AppendString ("{\n");
    out.AppendKeyInt ("host : ", 12, true);
    out.AppendKeyInt ("parameter : ", 3, true);
    out.AppendString ("}\n");
    out.AppendKeyFloat ("gain : ", 0.8, true);
    for (int level = 0; level < 4; ++level)
    {
        // The call gets a copy, so it cannot change the loop counter.
        int l = level;
        const auto text = out.FormatIndented (l);
        // Only the block and the link list of this Restore are used; its text and tree are
        // replaced, as this block has two children.
        Restore r ("");
        r.text = "{\n" + text + "}";
        r.root = std::make_unique<PatchNode> ('b');
        PatchParser p (r.text.data(), (int32_t) r.text.size());
        ASSERT_TRUE (p.ParseBlock (*r.root)) << text;
        ASSERT_EQ (r.root->ChildCount(), 2);
        ModulationNode def;
        def.Init (ModulationNode::Scalar);
        auto link = [&r] (int a, int b, int c, int d) {
            r.links.push_back ({ a, b, c, d });
            return true;
        };
        EXPECT_TRUE (LoadParameterCableWith (&r.block, 4, link, *r.root->children[0], 2, def));
        EXPECT_TRUE (r.links == (std::vector<Link> { { 12, 3, 4, 2 } }));
        // The second child goes to node 6, which the constructor did not initialise.
        EXPECT_TRUE (LoadParameterCableWith (&r.block, 4, link, *r.root->children[1], 6, def));
        EXPECT_FLOAT_EQ (r.block[6].levelA, 0.8f);
    }
}

// Bit n stands for note 28 + n, so note 40 sets bit 12 and note 64 bit 36. Notes 28 and 91 are the
// ends, bits 0 and 63; notes outside them are dropped, and a repeated note sets its bit once.
TEST (StringNoteMask, SetsOneBitPerString)
{
    const uint64_t expected = (1ull << 12) | (1ull << 17) | (1ull << 22) | (1ull << 27) | (1ull << 31) | (1ull << 36);
    EXPECT_EQ (StringNoteMask (40, 45, 50, 55, 59, 64), expected);
    EXPECT_EQ (StringNoteMask (28, 91, 28, 91, 28, 91), (1ull << 0) | (1ull << 63));
    EXPECT_EQ (StringNoteMask (27, 92, -1, 200, 40, 40), 1ull << 12);
}
} // namespace parameter_cable_tests
