// The patch bar's drums: rows and tempo, and the tempo list. GL thread, inside the module's
// Render.

#include "framework/PatchSettingsModule.h"

#include "framework/ModuleAPI.h"
#include "framework/SelectorPopup.h"
#include "framework/TransportState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <algorithm>

namespace patch_settings_panel_detail
{
constexpr float kBarAspect = 10.0f;
constexpr float kDrumsX = 0.12f;
constexpr float kDrumsWidth = 0.12f;
constexpr float kDrumsAspect = 2.25f;
} // namespace patch_settings_panel_detail

Sprite PatchSettingsModule::BarOf (const Sprite& panel) noexcept
{
    namespace d = patch_settings_panel_detail;
    return panel.Aspect() < d::kBarAspect ? panel.FitAspect (d::kBarAspect) : panel;
}

Sprite PatchSettingsModule::RowsDrumOf (const Sprite& bar) noexcept
{
    namespace d = patch_settings_panel_detail;
    return bar.Sub (d::kDrumsX, 0.0f, d::kDrumsWidth, 1.0f).FitAspect (d::kDrumsAspect).FitAspectLeft (1.0f);
}

Sprite PatchSettingsModule::TempoDrumOf (const Sprite& bar) noexcept
{
    namespace d = patch_settings_panel_detail;
    return bar.Sub (d::kDrumsX, 0.0f, d::kDrumsWidth, 1.0f).FitAspect (d::kDrumsAspect).FitAspectRight (1.0f);
}

void PatchSettingsModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState&, RenderLoop& loop)
{
    const Sprite bar = BarOf (panel);
    const ModuleStyle& style = GetStyle();

    rowsSelector.Draw (*hostApi, RowsDrumOf (bar), rowsDrum, mouse, style, -1);

    // The drum shows the transport's tempo, whoever set it.
    const int tempo = std::clamp ((int) transport->tempo.load(), 0, kMaxBpm);
    if (tempo != bpmSelector.value.load())
    {
        bpmSelector.value.store (tempo);
        bpmSelector.Invalidate();
    }
    // The tempo drum draws into parameter 0's knob texture, which DrawKnob leaves empty.
    const Sprite tempoDrum = TempoDrumOf (bar);
    bpmSelector.Draw (*hostApi, tempoDrum, knobTextures[kBpm], mouse, style, -1);
    hostApi->AddParameterSpot (0, kBpm, tempoDrum);
    if (mouse.dragging != 0 && mouse.rightButtonDown == 0 && mouse.IsOver (tempoDrum))
        hostApi->RemoveLink (0, kBpm);

    if (listRequested.exchange (false))
        OpenSelectorPopup (loop, *hostApi, bpmSelector, false);
}
