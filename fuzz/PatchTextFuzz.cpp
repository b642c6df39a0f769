// Settings text (patches, module settings, preferences, styles, device files) through the
// parser and every reader of the parsed tree, then through the token-level reading that the
// patch loader does.

#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Every reader, asked for the keys the node really has (so that lookups hit) and for one it
// has not.
void ReadAll (const PatchNode& node)
{
    (void) node.GetText (true);
    (void) node.GetText (false);
    (void) node.FloatValue();
    (void) PatchNode::IntValue (node);
    (void) PatchNode::IntValueAt (node, -20, 20);
    (void) PatchNode::IntValueAt (node, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    std::vector<std::string> keys { "value" };
    for (const auto& child : node.children)
        if (child != nullptr)
            keys.push_back (child->name);
    for (const auto& key : keys)
    {
        (void) node.GetString (key, true);
        (void) node.GetString (key, false);
        (void) node.GetIntOrDefault (key, -1);
        // The patch loader catches what GetInt throws for the whole patch.
        try
        {
            (void) node.GetInt (key, 7);
        }
        catch (const std::invalid_argument&)
        {
        }
        catch (const std::out_of_range&)
        {
        }
        std::vector<int> list;
        (void) node.ReadIntArray (key, list);
        (void) node.FindChild (key.c_str());
    }
    for (const auto& child : node.children)
        if (child != nullptr)
            ReadAll (*child);
}

// The patch loader's way through a text: a label, ':', a value, an optional argument list
// and a settings block read by a look-ahead copy and then stepped over.
void ReadLikeThePatchLoader (const char* text, int32_t length)
{
    PatchParser parser (text, length);
    while (parser.NextToken() != nullptr)
    {
        const int32_t before = parser.position;
        {
            PatchParser peek (parser);
            (void) peek.PeekNextIs (':');
            (void) peek.NextToken();
        }
        if (! parser.Expect (":"))
            continue;
        if (parser.NextToken() == nullptr)
            break;
        PatchNode arguments;
        parser.ParseArgs (arguments);
        {
            PatchParser blockParser (parser);
            PatchNode settings ('b');
            if (blockParser.ParseBlock (settings))
                ReadAll (settings);
        }
        (void) parser.SkipBlock();
        if (parser.position < before)
            std::abort();  // reading never moves backwards
    }
}

// The value forms on their own, as the readers of single values use them.
void ReadValues (const char* text, int32_t length)
{
    PatchParser parser (text, length);
    if (auto sum = parser.ParseSum())
        ReadAll (*sum);
    PatchParser again (text, length);
    if (auto value = again.ParseValue())
        ReadAll (*value);
    PatchParser list (text, length);
    PatchNode array ('a');
    if (list.ParseArray (array))
        ReadAll (array);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return 0;
    const auto* text = reinterpret_cast<const char*> (data);
    const auto length = (int32_t) size;

    PatchParser parser (text, length);
    if (auto root = parser.ParseNode())
        ReadAll (*root);
    ReadLikeThePatchLoader (text, length);
    ReadValues (text, length);
    return 0;
}
