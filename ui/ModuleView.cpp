/*
 * Shows one slot's panel through a child view and adds a light of its own. Each frame takes the
 * player lock if it is free, compares the patch with the identity stored by the constructor, then
 * adds the light and runs the panel. The panel's sprites and parameter spots are copied into this
 * view's lists afterwards, so the light comes before them.
 */
#include "ui/ModuleView.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterSpot.h"
#include "framework/TransportState.h"
#include "render/ModuleStyle.h"
#include "ui/RenderComponent.h"

#include <juce_core/juce_core.h>

#include <cmath>

void ModuleView::ViewRelease::operator() (View* view) const noexcept
{
    if (view != nullptr)
        view->Release();
}

ModuleView::ModuleView (ModuleAPI& hostApi, RenderComponent& rootToUse, int slotToShow, float scaleToKeep)
    : View (hostApi, 1), root (rootToUse), slot (slotToShow), scale (scaleToKeep)
{
    if (const auto* patch = api->GetPatchInfo())
    {
        patchName = patch->name;
        patchGeneration = patch->serial;
    }
}

ModuleView::~ModuleView() = default;

int ModuleView::BeatIndex (bool playing, double beat) noexcept
{
    if (! playing)
        return 3;
    // The remainder keeps the sign of the beat, as the bar's count does before its start.
    return (int) std::fmod (std::floor (beat + 0.5), 4.0);
}

bool ModuleView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    auto* lock = api->GetPlayerLock();
    // Only a busy lock skips the frame; a null lock lets it go on unguarded. True keeps the view
    // open.
    if (lock != nullptr && ! lock->tryEnter())
        return true;
    // Releases the lock on every return below.
    struct Leave
    {
        juce::CriticalSection* lock;
        ~Leave()
        {
            if (lock != nullptr)
                lock->exit();
        }
    } leave { lock };

    // Missing patch info counts as unchanged here, so the view stays open.
    if (const auto* patch = api->GetPatchInfo(); patch != nullptr && (patch->name != patchName || patch->serial != patchGeneration))
        return false;

    Sprite whole;
    api->GetViewSprite (&whole);
    auto& chainScroll = root.GetChainScroll();
    for (const auto& key : keys)
        if (key.character == kSlideKey)
            chainScroll.Fling ((chainScroll.GetPosition() > 0.5 ? -kFlingShare : kFlingShare) * whole.h);

    const auto* transport = api->GetTransport();
    const bool playing = transport != nullptr && transport->playing.load (std::memory_order_relaxed) != 0;
    const double beat = transport != nullptr ? transport->ppqPosition.load (std::memory_order_relaxed) : 0.0;
    int viewWidth = 0, viewHeight = 0;
    api->GetViewSize (&viewWidth, &viewHeight);
    Sprite light;
    light.kind = Sprite::light;
    // A pointer at mid-width gives 0.95 * 0.5 + 0.0475 = 0.5225; a zero size falls back to the
    // offset instead of dividing by zero.
    light.x = viewWidth > 0 ? kLightScale * (float) (mouse.x + mouse.dragX) / (float) viewWidth + kLightOffset : kLightOffset;
    light.y = viewHeight > 0 ? kLightScale * (float) (mouse.y + mouse.dragY) / (float) viewHeight + kLightOffset : kLightOffset;
    light.w = 1.0f;
    light.h = BeatIndex (playing, beat) == 0 ? kLightBeatDistance : kLightDistance;
    api->AddSprite (light);

    if (panel == nullptr)
    {
        // Made once and kept; when the root answers null, the next drawn frame asks again.
        panel.reset (root.CreateView (3, slot));
        if (panel == nullptr)
            return true;
    }

    const Sprite panelRect = sprite.ScaleCentred (root.GetStyle().flat != 0 ? 0.98f : 0.985f);
    panel->Frame (panelRect, sprite, mouse, keys);
    auto& panelApi = panel->GetAPI();
    for (const auto& drawn : panelApi.GetSprites())
        api->AddSpriteAsIs (drawn);
    for (const auto& spot : panelApi.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
    return true;
}
