// The MIDI control module's panel (GL thread): the device selector, the two patch-step
// selectors, the row selectors with their value knobs, in a wide or a tall layout.

#include "modules/midi/MIDIControlModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SelectorPopup.h"
#include "framework/SlotRecord.h"
#include "render/KeyState.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace midi_control_panel_detail
{
constexpr const char* kPreviousHint = "Step to previous patch using this CC.";
constexpr const char* kNextHint = "Step to next patch using this CC.";
constexpr const char* kRowHint = "Use a MIDI pedal to control everything.";
} // namespace midi_control_panel_detail

// An empty caption falls back to CONTROLLERS. The label texture may be null; where it exists it is
// cleared before the text goes in, so a repeated call does not draw over the earlier text.
void MIDIControlModule::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption.empty() ? "CONTROLLERS" : newCaption);
    if (patchChangeLabel != nullptr)
    {
        patchChangeLabel->Clear();
        patchChangeLabel->Text ("PATCH CHANGE", { 0.0f, 0.0f, 1.0f, 1.0f }, GetStyle().foregroundGrey, 1, 1);
    }
}

// Depends on nothing but the two sizes. Selector index and row differ by two, because indices 0
// and 1 are the patch-step CCs: row r uses selectors[r + 2] but knobs[r].
MIDIControlModule::Layout MIDIControlModule::LayOut (float width, float height) noexcept
{
    Layout layout;
    // The height test comes first to keep the division from a zero height; such a panel counts as
    // tall.
    layout.wide = height > 0.0f && width / height >= 1.0f;
    if (layout.wide)
    {
        layout.device = { 0.0f, 0.01f, 0.18f, 0.385f };
        // Eleven equal columns fill the width: the two patch-step selectors, then rows 0 to 8.
        for (int d = 0; d < kSelectorCount - 1; ++d)
            layout.selectors[(size_t) d] = { (float) d / 11.0f, 0.37f, 1.0f / 11.0f, 0.31f };
        layout.selectors[kSelectorCount - 1] = {}; // the tenth row has no place on the panel
        // The offset of two puts each knob in the column of its own selector: row 8 starts at
        // 10/11 and ends at the right edge.
        for (int row = 0; row < kRowCount; ++row)
            layout.knobs[(size_t) row] = row < 9 ? Rect { (float) (row + 2) / 11.0f, 0.0f, 1.0f / 11.0f, 0.42f } : Rect {};
        layout.label = { 0.0f, 0.65f, 2.0f / 11.0f, 0.22f };
        return layout;
    }
    layout.device = { 0.0f, 0.11f, 1.0f, 0.11f };
    // Seven lines share 0.77 of the height, one for the patch-step selectors and six for rows, so
    // each is 0.11 high and the last ends at 0.99.
    const float rowHeight = 0.77f / 7.0f;
    const float top = 0.22f;
    layout.selectors[0] = { 0.1f, top, 0.25f, rowHeight };
    layout.selectors[1] = { 0.35f, top, 0.25f, rowHeight };
    const float labelW = 0.4f * 0.8f, labelH = rowHeight * 0.8f;
    // Centred in the 0.4 left beside the two selectors: the label is 0.32 wide, so it starts at
    // 0.64.
    layout.label = { 0.6f + (0.4f - labelW) * 0.5f, top + (rowHeight - labelH) * 0.5f, labelW, labelH };
    for (int row = 0; row < kRowCount; ++row)
    {
        if (row >= 6)
        {
            layout.selectors[(size_t) row + 2] = {};
            layout.knobs[(size_t) row] = {};
            continue;
        }
        // The added one skips the line of the patch-step selectors; row 0 starts at 0.33.
        const float y = top + rowHeight * (float) (row + 1);
        // The selector at x 0.1, width 0.5, as tall as its 3:1 aspect allows within the row.
        float h = std::min (rowHeight, 0.5f * width / 3.0f / std::max (height, 1.0f));
        // Centres the selector when the aspect limit makes it lower than its line. At 300 by 900,
        // h is 50 / 900, about 0.056 of the height, leaving about 0.027 above and below.
        layout.selectors[(size_t) row + 2] = { 0.1f, y + (rowHeight - h) * 0.5f, 0.5f, h };
        layout.knobs[(size_t) row] = { 0.6f, y, 0.4f, rowHeight };
    }
    return layout;
}

void MIDIControlModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    using namespace midi_control_panel_detail;
    // Comes before any drawing, so the selectors and knobs of this frame already show the learned
    // rows.
    ApplyLearnedRows();

    const auto& style = GetStyle();
    const bool allowed = ArrowKeysPassOverlay (loop.GetView (1)) && style.arrowKeys == "patchchange";
    // Stays ahead of the size check below, so the keys are handled even when the panel is too
    // small to draw.
    HandleKeys (allowed, juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::upKey),
                juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::downKey), keys);

    // Leaves before the view requests are taken, so a pending one waits for a frame with a large
    // enough panel.
    if (panel.w < 10.0f || panel.h < 10.0f)
        return;
    const auto layout = LayOut (panel.w, panel.h);
    if (! layout.wide)
        DedoridModule::Render (panel, mouse, loop);

    // Without a record in slot 5, or with module id 0 there, the host's current colour stays as it
    // is.
    if (auto* record = hostApi->GetSlotRecord (5); record != nullptr && record->moduleId.load() != 0)
        hostApi->SetColour (record->panelLayout.colourWord);
    GetDeviceSelector().Draw (*hostApi, panel.Sub (layout.device.x, layout.device.y, layout.device.w, layout.device.h),
                              deviceTexture, mouse, style);

    for (int i = 0; i < kSelectorCount; ++i)
    {
        const auto& r = layout.selectors[(size_t) i];
        if (r.w <= 0.0f)
            continue;
        const auto sprite = panel.Sub (r.x, r.y, r.w, r.h);
        selectors[(size_t) i].Draw (*hostApi, sprite, selectorTextures[(size_t) i], mouse, style);
        if (mouse.IsOver (sprite))
            hostApi->SetHintText (i == 0 ? kPreviousHint : i == 1 ? kNextHint : kRowHint, 0);
    }
    if (patchChangeLabel != nullptr)
        hostApi->DrawSprite (panel.Sub (layout.label.x, layout.label.y, layout.label.w, layout.label.h), patchChangeLabel,
                             0.0f, 0.0f);
    for (int row = 0; row < kRowCount; ++row)
    {
        const auto& r = layout.knobs[(size_t) row];
        if (r.w <= 0.0f || GetRow (row).type == ModulationNode::Scalar)
            continue; // a learn row has no knob
        // A knob's texture is drawn again only when its value moved (drawing costs a raster).
        const float value = KnobValue (row);
        // The index test guards knobTextures. The value is compared with the one last drawn, not
        // with the previous frame's, so slow drift still adds up: at 0.00004 a frame, the third
        // frame passes the limit and redraws.
        if (row < kKnobCount && knobTextures[row] != nullptr
            && (knobTextures[row]->IsEmpty() || std::fabs (value - drawnKnobValues[(size_t) row]) > 1e-4f))
        {
            DrawKnob (row, knobTextures[row], false);
            drawnKnobValues[(size_t) row] = value;
        }
        if (mouse.IsOver (panel.Sub (r.x, r.y, r.w, r.h)))
            hostApi->Hover (row);
        DrawParameterSprite (panel, mouse, row, r.x, r.y, r.w, r.h, 0.0f);
    }

    // The views open after the panel is drawn. The row editor and the device view are views
    // of the user interface's floor, made by the makers it installs; without them the plain
    // lists of the selectors open instead.
    const int editor = editorRequest.exchange (-1);
    // The exchange above takes the request and clears it, so one click opens one view. A device
    // request is not touched in this branch and stays pending for a later frame.
    if (editor >= 0 && editor < kSelectorCount)
    {
        // Loaded once, so the null test and the call use the same pointer even if another thread
        // installs a maker in between.
        const EditorViewMaker maker = editorViewMaker.load();
        View* view = maker != nullptr ? maker (*this, editor) : nullptr;
        if (view != nullptr)
            loop.OpenView (view);
        else
            OpenSelectorPopup (loop, *hostApi, selectors[(size_t) editor], false);
    }
    else if (deviceViewRequest.exchange (0) != 0)
    {
        if (! OpenDeviceView (loop, *hostApi))
            OpenSelectorPopup (loop, *hostApi, GetDeviceSelector(), false);
    }
}
