#include "framework/ParameterBlock.h"

#include <cstdint>
#include <cstring>

namespace parameter_block_detail
{
inline std::uintptr_t Address (const void* p) noexcept
{
    return reinterpret_cast<std::uintptr_t> (p);
}

// Moves a pointer that lies in [from, from + size) to the same offset from `to`.
inline ModulationNode* Rebase (ModulationNode* node, std::uintptr_t from, std::uintptr_t to) noexcept
{
    const std::uintptr_t a = Address (node);
    if (node == nullptr || a < from || a >= from + sizeof (ParameterBank))
        return node;
    return reinterpret_cast<ModulationNode*> (to + (a - from));
}
} // namespace parameter_block_detail

bool ParameterBank::Holds (const ModulationNode* node) const noexcept
{
    const auto a = parameter_block_detail::Address (node);
    const auto base = parameter_block_detail::Address (this);
    return a >= base && a < base + sizeof (ParameterBank);
}

void ParameterBank::Reset() noexcept
{
    const ModulationNode defaultNode;
    for (auto& block : blocks)
        for (auto& node : block.nodes)
            node = defaultNode;
}

void CopyParameterBank (ParameterBank& destination, const ParameterBank& source) noexcept
{
    using parameter_block_detail::Address;
    using parameter_block_detail::Rebase;
    if (&destination == &source)
        return;
    std::memcpy (static_cast<void*> (&destination), &source, sizeof (ParameterBank));

    // Every node, not only the parameter nodes of the first slots: an input or link left
    // pointing into the source would make the reader of the copy follow the source bank while
    // its owner writes it.
    const std::uintptr_t from = Address (&source);
    const std::uintptr_t to = Address (&destination);
    for (auto& block : destination.blocks)
    {
        for (auto& node : block.nodes)
        {
            node.linkTarget = Rebase (node.linkTarget, from, to);
            for (auto*& input : node.inputs)
                input = Rebase (input, from, to);
        }
    }
}
