/*
 * Finds the parameter spot a link drag starts from and the one it may end on. Both pickers run the
 * same smallest-area search and hand it a test of their own, which joins a rule on port kinds with
 * a pointer check.
 */
#include "ui/LinkPicking.h"

namespace LinkPicking
{
bool StartsLink (int kind) noexcept
{
    // These are the kinds that have a case in MayLink; a kind listed only here would start a drag
    // that can end nowhere.
    return kind == 0 || kind == 2 || kind == 4 || kind == 5 || kind == 7;
}

bool MayLink (int source, int target) noexcept
{
    switch (source)
    {
        case 0: return target == 1;
        case 2:
        case 4: return target == 3 || target == 4 || target == 6 || target == 7;
        case 5:
        case 7: return target == 6 || target == 7;
        default: return false;
    }
}

int SpotArea (const ParameterSpot& spot) noexcept
{
    // Truncation makes near-equal spots tie: 2.5 x 2.5 and 3 x 2 both rank as 6.
    return (int) (spot.sprite.w * spot.sprite.h);
}

const ParameterSpot* FindSpot (const std::vector<ParameterSpot>& spots, int slot, int parameter) noexcept
{
    for (const auto& spot : spots)
        if (spot.slot == slot && spot.parameter == parameter)
            return &spot;
    return nullptr;
}
} // namespace LinkPicking

namespace
{
template <typename Accept>
bool PickSmallest (const std::vector<ParameterSpot>& spots, ParameterSpot& out, Accept accept) noexcept
{
    const ParameterSpot* best = nullptr;
    int bestArea = 0;
    for (const auto& spot : spots)
    {
        if (! accept (spot))
            continue;
        const int area = LinkPicking::SpotArea (spot);
        // The strict comparison keeps the earlier spot on a tie.
        if (best == nullptr || area < bestArea)
        {
            best = &spot;
            bestArea = area;
        }
    }
    if (best == nullptr)
        return false;
    // Written only on success, so a failed pick leaves the caller's value as it was.
    out = *best;
    return true;
}
} // namespace

bool PickLinkSource (const std::vector<ParameterSpot>& spots, const MouseState& mouse, ParameterSpot& out) noexcept
{
    return PickSmallest (spots, out, [&] (const ParameterSpot& spot) {
        return LinkPicking::StartsLink (spot.setting) && mouse.IsOver (spot.sprite);
    });
}

bool PickLinkTarget (const std::vector<ParameterSpot>& spots, const MouseState& mouse, ParameterSpot& out,
                     int sourceKind) noexcept
{
    return PickSmallest (spots, out, [&] (const ParameterSpot& spot) {
        return LinkPicking::MayLink (sourceKind, spot.setting) && mouse.IsOverDragged (spot.sprite);
    });
}
