/*
 * Draws a module's panel by letting its host render into the processor's own API and then copying
 * the result into the view's API. Frame stores the second rectangle before the base frame runs,
 * because DrawFrame hands it to the module. Panel setup waits for the first frame that passes the
 * checks in DrawFrame, and the copying must follow the render that fills the lists.
 */
#include "ui/PluginView.h"

#include "framework/ModuleAPI.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterSpot.h"

#include <utility>

PluginView::PluginView (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor> processorToShow, int slotToShow)
    : View (hostApi, 1), slot (slotToShow), processor (std::move (processorToShow))
{
    for (auto& node : nodes)
    {
        node.Init (ModulationNode::Scalar);
        node.StoreValue (0.0f);
    }
}

PluginView::~PluginView()
{
    // The processor goes before the view's API (the base's member), as its owner lets go of it.
    processor.reset();
}

bool PluginView::_Draw (const Sprite& spriteToUse, const MouseState&, const KeyState&)
{
    sprite = spriteToUse;
    firstFrame = 0;
    return true;
}

MeridiaPluginView::MeridiaPluginView (ModuleAPI& hostApi, RenderLoop& rootToUse, TonvexaInterface*,
                                      std::shared_ptr<VSTHostProcessor> processorToShow, int slotToShow)
    : PluginView (hostApi, std::move (processorToShow), slotToShow), root (rootToUse)
{
    slideOffset = 0.0f;
}

bool MeridiaPluginView::Frame (const Sprite& spriteToUse, const Sprite& secondToUse, const MouseState& mouse,
                               const KeyState& keys)
{
    second = secondToUse;
    return View::Frame (spriteToUse, secondToUse, mouse, keys);
}

bool MeridiaPluginView::DrawFrame (const Sprite& spriteToUse, const MouseState& mouse, const KeyState& keys)
{
    auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get());
    if (host == nullptr)
        return true;
    // The acquire load pairs with a release store of the flag, so that what was written before
    // that store is visible here. Leaving early keeps setupPending set, so the setup is delayed
    // rather than lost.
    if (! host->prepared.load (std::memory_order_acquire) && host->GetName() != kPatchSettingsName)
        return true;

    if (setupPending != 0)
        host->SetupPanel();
    PluginView::_Draw (spriteToUse, mouse, keys);

    // Tints the driving view set reach the module's sprites.
    std::uint32_t colour = 0;
    api->GetColour (&colour);
    host->api.SetColour (colour);
    host->Render (spriteToUse, second, mouse, keys, root);
    // Cleared after the render, so IsSetupPending still answers true while the module draws its
    // first frame.
    setupPending = 0;

    for (const auto& drawn : host->api.GetSprites())
        api->AddSpriteAsIs (drawn);
    for (const auto& spot : host->api.GetParameterSpots())
        api->AddParameterSpotAsIs (spot);
    return true;
}
