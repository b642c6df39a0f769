/*
 * Draws the shared panel and knob textures of two synth modules. The constructor paints the icons
 * once; Render later uses one as the toggle button and three as value bars, while DrawKnob fills
 * the knob textures that Render shows as row labels. The object holds no parameter values: both
 * drawing methods read them from the module passed in, and the toggle state belongs to the caller.
 */
#include "modules/synth/DeepPanel.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace deep_panel_detail
{
// Rows are 0.2 high and 0.22 apart, which leaves a gap of 0.02; the last ends at 0.75, above the
// toggle square at 0.8.
constexpr float kRows[3] = { 0.11f, 0.33f, 0.55f };
} // namespace deep_panel_detail

DeepPanel::DeepPanel (ModuleAPI& api, const std::array<const char*, 11>& names) : captions (names)
{
    // Filled discs, rings, grey ramps and radial steps of growing size.
    for (int i = 0; i < kIcons; ++i)
    {
        Texture* t = api.CreateTexture (1);
        icons[(size_t) i] = t;
        // A texture that could not be created stays null in its slot, so each use of an icon has
        // to test for it.
        if (t == nullptr)
            continue;
        t->SetPixelSize (64.0f, 64.0f);
        // Half the icon's width: 0.3, 0.34, 0.38 and 0.42 within each group of four. The ramps and
        // radial steps below don't use it.
        const float size = 0.3f + 0.04f * (float) (i % 4);
        const Rect centred { 0.5f - size, 0.5f - size, 2.0f * size, 2.0f * size };
        switch (i / 4)
        {
            case 0:
                t->DrawEllipse (centred, 0.0f, 0.85f, true);
                break;
            case 1:
                t->DrawEllipse (centred, 0.08f, 0.9f, true);
                break;
            case 2:
                for (int s = 0; s < 8; ++s) // a grey ramp, raised
                {
                    const Rect step { (float) s / 8.0f, 0.0f, 1.0f / 8.0f, 1.0f };
                    // Eight strips of equal width, with grey rising from 0.3 to 0.9 and level from
                    // 1/8 to 1.
                    t->DrawRect (step, 0.0f, 0.0f, 0.3f + 0.6f * (float) s / 7.0f);
                    t->LevelRect (step, (float) (s + 1) / 8.0f);
                }
                break;
            default:
                for (int s = 0; s < 8; ++s)
                {
                    // Radii run from 0.5 down to 0.0625. The largest comes first, so that each
                    // smaller disc is drawn over it and the centre ends up at the highest value.
                    const float r = 0.5f * (1.0f - (float) s / 8.0f);
                    t->DrawEllipse (Rect { 0.5f - r, 0.5f - r, 2.0f * r, 2.0f * r }, 0.0f, (float) (s + 1) / 8.0f, true);
                }
                break;
        }
    }
}

const char* DeepPanel::Caption (int index) const noexcept
{
    return index >= 0 && index < (int) captions.size() ? captions[(size_t) index] : "";
}

std::string DeepPanel::GainText (float v)
{
    // Adding 0.5 before floor rounds to the nearest whole number, also below zero, where a plain
    // cast would round towards zero. 0 gives -10dB, 0.5 gives 0dB and 0.7 gives 4dB.
    const int db = (int) std::floor ((v - 0.5f) * 20.0f + 0.5f);
    return std::to_string (db) + "dB";
}

void DeepPanel::DrawKnob (DedoridModule& module, int index, Texture* texture, bool hovered) const
{
    if (texture == nullptr || module.storedParameters == nullptr || index < 0 || index > 10)
        return;
    const ModuleStyle& style = module.GetStyle();
    const auto& node = (*module.storedParameters)[index];
    const bool link = node.type == ModulationNode::Link;
    switch (index)
    {
        case 0:
            // Only a linked node shows its value here; otherwise the button is blank.
            if (link)
                texture->Knob (node.StoredValue(), hovered, style, "", "", 101);
            else
                texture->SymbolButton (' ', false, hovered, style);
            return;
        case 1:
            texture->SymbolButton ('I', false, hovered, style);
            return;
        case 9:
        {
            // Gain shows the value evaluated for the current time, where the other knobs show the
            // stored one. A linked node gets no dB text.
            const float v = node.Evaluate (module.hostApi->GetTime());
            const std::string text = link ? std::string() : GainText (v);
            texture->Knob (v, hovered, style, Caption (index), text.c_str(), 101);
            return;
        }
        case 10:
            texture->LevelStrip (node.StoredValue(), false, style, "", "", false);
            return;
        default:
            texture->Knob (node.StoredValue(), hovered, style, Caption (index), "", 101);
            return;
    }
}

void DeepPanel::Render (DedoridModule& module, const Sprite& panel, const MouseState& mouse, bool& toggle) const
{
    if (module.storedParameters == nullptr)
        return;
    ModuleAPI& api = *module.hostApi;
    Rect square { 0.05f, 0.8f, 0.11f, 0.11f };
    Sprite button;
    api.PlaceSprite (&button, panel, square, 1.0f);
    // The toggle changes before anything is drawn, so the click already shows in this frame.
    if (mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (button))
        toggle = ! toggle;
    if (icons[4] != nullptr)
        api.DrawSprite (button, icons[4], 1.0f, toggle ? 1.0f : 0.5f);
    if (toggle)
        api.SetColour (kToggledColour);

    for (int k = 0; k < 3; ++k)
    {
        // The row: the parameter's knob texture as its label at the left, the value as a bar
        // across the rest; the whole row drags the parameter and is its spot.
        const int p = 2 + k;
        // Parameters 2, 3 and 4 from top to bottom.
        const float y = deep_panel_detail::kRows[k];
        Rect placement { 0.2f, y, 0.75f, 0.2f };
        Sprite row;
        api.PlaceSprite (&row, panel, placement, 0.0f);
        auto& node = (*module.storedParameters)[p];
        // Comes before the bar is measured, so the bar uses the value as it stands after the drag.
        DragParameter (api, row, p, node, mouse);
        Rect labelPlace { 0.2f, y, 0.2f, 0.2f };
        Sprite label;
        api.PlaceSprite (&label, panel, labelPlace, 1.0f);
        if (module.knobTextures[p] != nullptr)
            api.DrawSprite (label, module.knobTextures[p], 1.0f, 1.0f);
        // The 0.06 above and below centres the bar in its row, and 0.42 + 0.53 = 0.95 is the row's
        // right edge.
        Rect barPlace { kBarX, y + 0.06f, kBarWidth, 0.08f };
        Sprite bar;
        api.PlaceSprite (&bar, panel, barPlace, 0.0f);
        // Shortened after placing, so the left edge stays put: a value of 0.7 gives a width of
        // 0.371. The clamp keeps the bar inside the row.
        bar.w *= std::clamp (node.StoredValue(), 0.0f, 1.0f);
        if (icons[8 + (size_t) k] != nullptr)
            api.DrawSprite (bar, icons[8 + (size_t) k], 0.0f, 1.0f);
        api.AddParameterSpot (0, p, row);
    }
    // Set whatever the toggle is, so kToggledColour doesn't carry over into later drawing.
    api.SetColour (kEndColour);
}
