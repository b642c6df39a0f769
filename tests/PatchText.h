#pragma once

// Settings text parsed into the block a module's Load receives.

#include "patch/PatchParser.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tonvexa::test
{
// "{ ... }" parsed into a block root ('b') whose children are the block's statements. [any]
inline std::unique_ptr<PatchNode> ParseBlockText (const std::string& text)
{
    auto root = std::make_unique<PatchNode> ('b');
    PatchParser parser (text.data(), (int32_t) text.size());
    parser.ParseBlock (*root);
    return root;
}
} // namespace tonvexa::test
