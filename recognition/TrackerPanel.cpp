/*
 * Supplies the shared panel parts of the trackers: help texts, background layout, knobs, the noise
 * floor label, the top strip's click test and the opening of a selector view. Knob indices double
 * as parameter numbers, so the help texts for 2 and 6 belong to the gain and gate knobs. The
 * selector view comes from a maker function that has to be installed before OpenTrackerSelector
 * can show anything.
 */
#include "recognition/TrackerPanel.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "render/Colour.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include "render/RenderLoop.h"

#include <atomic>
#include <cmath>
#include <cstdio>

void StoreTrackerHelpTexts (ModuleAPI& api, int slot)
{
    api.SetParameterName (slot, 2,
                          "Before boosting the input gain, make sure your audio interface gain is set for a clean "
                          "and dynamic input.");
    api.SetParameterName (slot, 6,
                          "Notes will trigger when the indicator is above the gate. Set low for low latency and high "
                          "responsiveness");
}

PanelLayout& TrackerPanelLayout (PanelLayout& out, float greyLevel) noexcept
{
    // Starting from a default layout discards whatever the caller had in it, so the kind byte kept
    // below is the default one.
    out = PanelLayout {};
    out.width = 2.0f;
    // The panel colour: the grey level in the three colour bytes, the kind byte kept.
    const ColourRGBA grey = GreyColour (greyLevel);
    // With r, g and b all 0x33, the low three bytes become 0x333333 and the top byte is untouched.
    out.colourWord = (out.colourWord & 0xFF000000u) | (static_cast<std::uint32_t> (grey.r) << 16)
                     | (static_cast<std::uint32_t> (grey.g) << 8) | grey.b;
    return out;
}

bool TrackerKnobText (int index, float inputGainValue, std::string& caption, std::string& valueText, int& form)
{
    // Cleared first because only the gain knob fills it; an empty text reaches the texture as
    // null.
    valueText.clear();
    switch (index)
    {
        case 0:
            caption = "?";
            form = 0;
            return true;
        case 2:
        {
            caption = "INPUT GAIN";
            char text[32];
            // Adding 0.5 before floor rounds to the nearest whole dB, for negative values too: 0.5
            // gives 10dB, and -0.33 gives -6.6, shown as -7dB.
            std::snprintf (text, sizeof text, "%ddB", static_cast<int> (std::floor (20.0f * inputGainValue + 0.5f)));
            valueText = text;
            form = 21;
            return true;
        }
        case 6:
            caption = "GATE";
            form = 101;
            return true;
        default:
            return false;
    }
}

bool DrawTrackerKnob (DedoridModule& module, int index, Texture* texture, bool hovered)
{
    std::string caption, valueText;
    int form = 0;
    // False means the index is not one of these knobs. A known index returns true even when
    // something needed for drawing is null, so the result does not prove that a knob was drawn.
    if (! TrackerKnobText (index, module.GetParameterValue (2, false), caption, valueText, form))
        return false;
    if (texture == nullptr || module.storedParameters == nullptr || module.hostApi == nullptr)
        return true;
    const float value = (*module.storedParameters)[index].Evaluate (module.hostApi->GetTime());
    texture->Knob (value, hovered, module.GetStyle(), caption.c_str(), valueText.empty() ? nullptr : valueText.c_str(),
                   form);
    return true;
}

std::string NoiseFloorText (float value)
{
    char text[32];
    // Maps 0 to -90dB, 0.5 to -80dB and 1 to -70dB, rounded like the gain text.
    std::snprintf (text, sizeof text, "%ddB", static_cast<int> (std::floor (20.0f * value - 90.0f + 0.5f)));
    return text;
}

bool TrackerTopStripClicked (const Sprite& panel, const MouseState& mouse) noexcept
{
    // A click already consumed elsewhere does not count, so one click cannot also act on the
    // strip.
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (panel.TopPartOf (0.11f));
}

namespace tracker_panel_detail
{
// Relaxed: installed once at start-up, before any panel draws.
std::atomic<TrackerSelectorMaker> selectorMaker { nullptr };
} // namespace tracker_panel_detail

void SetTrackerSelectorMaker (TrackerSelectorMaker maker) noexcept
{
    tracker_panel_detail::selectorMaker.store (maker, std::memory_order_relaxed);
}

bool OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop)
{
    int count = 0;
    if (api.GetPluginScanStatus (nullptr, &count))
        return false;
    if (count == 0)
    {
        // With an empty catalogue the call only requests a refresh. It returns true without
        // opening a view, so a later call is needed to open the selector.
        api.RefreshPluginCatalogue();
        return true;
    }
    const TrackerSelectorMaker maker = tracker_panel_detail::selectorMaker.load (std::memory_order_relaxed);
    // A maker that was never installed and one that returns null end the same way: false, with the
    // loop untouched.
    View* view = maker != nullptr ? maker (api, loop) : nullptr;
    if (view == nullptr)
        return false;
    loop.OpenView (view);
    return true;
}
