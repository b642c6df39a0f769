// The panel of the MIDI output modules: selector column, the five knobs, dividers, the knob
// drawing and the user widgets. GL thread, under the host processor's lock.

#include "modules/midi/AbstractMIDIOutputModule.h"

#include "framework/EngineServices.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/SelectorPopup.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace abstract_midi_output_panel_detail
{
// Indexed by parameter minus 2, so entry 0 belongs to parameter 2 and entry 4 to parameter 6. The
// order has to match the knob rectangles of PlanPanel and the first three entries the sources in
// KnobDragged.
constexpr const char* knobCaptions[5] { "STRIKE", "PRESSURE", "CC 74", "GLIDE", "RELEASE" };

Sprite PlaceIn (const Sprite& panel, const Rect& r) noexcept { return panel.Sub (r.x, r.y, r.w, r.h); }
} // namespace abstract_midi_output_panel_detail

// Works from its arguments alone, so Render can ask for a fresh plan in every frame. Selector rows
// are stacked from the top in the order of the addRow calls, and a row left out lets the ones
// below move up.
AbstractMIDIOutputModule::PanelPlan AbstractMIDIOutputModule::PlanPanel (int width, bool showFormatFlag,
                                                                         bool acceptsMidiFlag, bool legacy,
                                                                         bool showBendAndPressureFlag,
                                                                         bool hintShown) noexcept
{
    PanelPlan plan;
    switch (width)
    {
        case 4: plan.column = { 0.75f, 0.0f, 0.25f, 1.0f }; break;
        case 3: plan.column = { 0.66f, 0.0f, 0.33f, 1.0f }; break;
        case 2: plan.column = { 0.5f, 0.0f, 0.5f, 1.0f }; break;
        default: plan.column = { 0.5f, 0.0f, 0.25f, 1.0f }; break;
    }

    float y = 0.11f;
    // Each row is 0.1 high on a pitch of 0.11, which leaves a gap of 0.01. With all four rows the
    // tops are 0.11, 0.22, 0.33 and 0.44, and y ends at 0.55 for the hint. The array holds four
    // rows, so a fifth kind needs a larger one.
    auto addRow = [&] (PanelPlan::SelectorKind kind) {
        plan.rows[plan.rowCount++] = { kind, { plan.column.x, y, plan.column.w, 0.1f } };
        y += 0.11f;
    };
    if (showFormatFlag)
        addRow (PanelPlan::format);
    // Only the legacy format has a channel to choose: ConvertFrame reads parameter 1 in that
    // format alone.
    if (acceptsMidiFlag && legacy)
        addRow (PanelPlan::channel);
    if (showBendAndPressureFlag)
    {
        addRow (PanelPlan::pressure);
        addRow (PanelPlan::bendRange);
        if (hintShown && y + 0.18f < 1.0f)
        {
            plan.hint = true;
            plan.hintRect = { 0.75f, y, 0.25f, 0.13f };
            y += 0.13f;
        }
    }

    plan.knobs = showFormatFlag && acceptsMidiFlag;
    if (plan.knobs)
    {
        // Four heights for five knobs: GLIDE (i == 3) goes to the right at 0.75, beside RELEASE at
        // the lower left. Each is 0.22 high, so the last pair ends at 0.99.
        static constexpr float knobY[5] { 0.11f, 0.33f, 0.55f, 0.77f, 0.77f };
        for (int i = 0; i < 5; ++i)
            plan.knobRects[i] = { i == 3 ? 0.75f : 0.0f, knobY[i], plan.column.w, 0.22f };
    }

    plan.dividers = width == 4;
    if (plan.dividers)
    {
        // The first divider ends at 0.2425 + 0.0075 = 0.25, the right edge of the left knobs at
        // this width; the second starts at 0.75, where the selector column begins. Both run from
        // 0.11 to 0.99, like the knobs.
        plan.dividerRects[0] = { 0.2425f, 0.11f, 0.0075f, 0.88f };
        plan.dividerRects[1] = { 0.75f, 0.11f, 0.0075f, 0.88f };
    }
    return plan;
}

void AbstractMIDIOutputModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = abstract_midi_output_panel_detail;
    // The base draws even when the check below ends the method early.
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr || processor == nullptr)
        return;

    // Knob values for the loudest voice of the last observed block.
    const float beat = hostApi->GetTime();
    for (int i = 0; i < kKnobDisplayCount; ++i)
    {
        // Entry i belongs to parameter 2 + i. The age counts blocks from 1 and becomes a sample
        // position at 128 samples a block: age 1 gives 0, age 3 gives 256.
        const auto& node = (*storedParameters)[2 + i];
        knobDisplayValues[i] = node.type == ModulationNode::None
                                   ? 0.0f
                                   : node.EvaluateForNote (&displayVoice, displayVoice.age * 128 - 128,
                                                           (float) sampleRate, beat);
    }

    PanelLayout layout;
    GetPanelLayout (layout);
    const ModuleStyle& style = GetStyle();
    Texture* hint = HintTexture();
    const bool hintShown = hint != nullptr && ! hint->IsEmpty() && style.tooltips != 0;
    const auto plan = PlanPanel ((int) layout.width, showFormat != 0, acceptsMidi != 0, IsLegacyFormat(),
                                 showBendAndPressure != 0, hintShown);

    // Selectors, each a drum on its own texture showing its current item (the channel row the
    // channel of parameter 1); the channel row is the channel parameter's screen area. A left
    // click on a drum asks for its popup list (ModuleSelector::OnClick), opened below.
    for (int r = 0; r < plan.rowCount; ++r)
    {
        const Sprite row = detail::PlaceIn (panel, plan.rows[r].rect);
        // Indexed by the selector's kind, not by its row, because rows can be missing: in the MPE
        // format the second row may be pressure, which still has to use texture 2.
        static constexpr int drumOf[4] { 3, 4, 2, 1 }; // format, channel, pressure, bend range
        const auto kind = plan.rows[r].selector;
        SlotMachineSelector& selector = SelectorOf (kind);
        selector.Draw (*hostApi, row, textures[drumOf[kind]], mouse, style, ShownItem (kind));
        if (kind == PanelPlan::channel)
            hostApi->AddParameterSpot (0, 1, row);
    }
    // The exchange clears the request before the list opens, so one click opens one list. It comes
    // after the drums are drawn so that a request made in this frame is served in this frame.
    if (const int asked = std::exchange (listRequest, -1); asked >= 0 && asked <= PanelPlan::bendRange)
    {
        const auto kind = (PanelPlan::SelectorKind) asked;
        SlotMachineSelector& listed = kind == PanelPlan::channel ? channelList : SelectorOf (kind);
        OpenSelectorPopup (loop, *hostApi, listed, false);
    }
    // No null check is needed, since plan.hint can be true only when the hint texture exists and
    // has content.
    if (plan.hint)
        hostApi->DrawSprite (detail::PlaceIn (panel, plan.hintRect), hint, 0.0f, 0.0f);

    if (plan.knobs)
        for (int i = 0; i < 5; ++i)
        {
            Rect rect = plan.knobRects[i];
            Sprite square;
            // The same square serves the drag, the drawing and the parameter spot, so the area
            // that reacts is the one the user sees.
            hostApi->PlaceSprite (&square, panel, rect, 1.0f);
            const int p = 2 + i;
            // A drag that leaves a plain value on 'STRIKE', 'PRESSURE' or 'CC 74' turns it
            // back into a node that follows the note.
            if (DragParameter (*hostApi, square, p, (*storedParameters)[p], mouse))
                KnobDragged (p);
            // The display value was evaluated before the drag above, so a change made in this
            // frame reaches it in the next one.
            if (knobTextures[p] != nullptr)
                hostApi->DrawSprite (square, knobTextures[p], 1.0f, knobDisplayValues[p - 2]);
            hostApi->AddParameterSpot (0, p, square);
        }

    if (plan.dividers && DividerTexture() != nullptr)
        for (const auto& divider : plan.dividerRects)
            hostApi->DrawSprite (detail::PlaceIn (panel, divider), DividerTexture(), 0.0f, 0.0f);
}

bool AbstractMIDIOutputModule::ModuleSelector::OnClick (const Sprite&, const MouseState& mouse)
{
    // Selectors built without a row, such as editorSelector, keep -1 and never ask for a list.
    if (listRow < 0 || mouse.rightClick != 0)
        return false;
    module->listRequest = listRow;
    return true;
}

// This cannot recurse: for the channel row ShownItem reads the parameter and calls no selector.
int AbstractMIDIOutputModule::ChannelListSelector::Get() { return module->ShownItem (PanelPlan::channel); }

DedoridModule::SlotMachineSelector& AbstractMIDIOutputModule::SelectorOf (PanelPlan::SelectorKind selector) noexcept
{
    switch (selector)
    {
        case PanelPlan::format: return formatSelector;
        case PanelPlan::channel: return channelSelector;
        case PanelPlan::pressure: return aftertouchSelector;
        case PanelPlan::bendRange: break;
    }
    // Bend range doubles as the fallback, so a reference is returned for any value.
    return bendRangeSelector;
}

int AbstractMIDIOutputModule::ShownItem (PanelPlan::SelectorKind selector)
{
    switch (selector)
    {
        case PanelPlan::format: return formatSelector.Get();
        case PanelPlan::pressure: return aftertouchSelector.Get();
        case PanelPlan::bendRange: return bendRangeSelector.Get();
        case PanelPlan::channel:
        {
            const float v = storedParameters != nullptr ? (*storedParameters)[1].Evaluate (hostApi->GetTime()) : 0.0f;
            // Rounds to the nearest of 16 items: 0.5 gives 7.5 + 0.5 = 8, shown as item 8.
            // ConvertFrame uses the same formula plus 1, hence channel 9; change both together or
            // the drum and the MIDI disagree.
            return std::clamp ((int) std::floor (15.0f * v + 0.5f), 0, 15);
        }
    }
    return 0;
}

void AbstractMIDIOutputModule::KnobDragged (int parameter)
{
    static constexpr std::uint32_t sources[3] { ModulationNode::Strike, ModulationNode::Pressure,
                                                ModulationNode::Brightness };
    // The range also guards the three-entry table: parameter 4 reads entry 2, while GLIDE and
    // RELEASE (5 and 6) leave here.
    if (storedParameters == nullptr || parameter < 2 || parameter > 4)
        return;
    auto& node = (*storedParameters)[parameter];
    // Only a plain value is replaced; a node of another type, such as a link, survives the drag.
    if (node.type == ModulationNode::Scalar)
        node.Init (sources[parameter - 2]);
}

void AbstractMIDIOutputModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    namespace detail = abstract_midi_output_panel_detail;
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= ParameterBlock::kNodeCount)
        return;
    const ModuleStyle& style = GetStyle();
    if (index >= kFirstWidgetParameter && index < kFirstWidgetParameter + kWidgetCount)
    {
        // A slot without a widget leaves its texture untouched.
        if (auto& widget = widgets[index - kFirstWidgetParameter])
            widget->Draw (*storedParameters, index, texture, style);
        return;
    }
    if (index == 0 || index == 9)
    {
        texture->SymbolButton (index == 0 ? ' ' : '#', false, hovered, style);
        return;
    }
    if (index == 7 || index == 8)
        return;
    const char* caption = index >= 2 && index <= 6 ? detail::knobCaptions[index - 2] : nullptr;
    const auto& node = (*storedParameters)[index];
    if (node.type == ModulationNode::Link)
        texture->LedButton (hovered, style, caption);
    else
        texture->Knob (node.levelA, hovered, style, caption, nullptr, 101);
}

void AbstractMIDIOutputModule::KnobWidget::Draw (const ParameterBlock& nodes, int p, Texture* texture,
                                                 const ModuleStyle& style)
{
    if (texture == nullptr || p < 0 || p >= ParameterBlock::kNodeCount)
        return;
    texture->Clear();
    const auto& node = nodes[p];
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (false, style, label.c_str());
        return;
    }
    // Evaluated at time 0, so a node that changes with time is drawn at its starting value.
    texture->Knob (node.Evaluate (0.0f), false, style, label.c_str(), nullptr, 0);
}

void AbstractMIDIOutputModule::LabelWidget::Draw (const ParameterBlock&, int, Texture* texture, const ModuleStyle&)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    // Draws the widget's own text, not the inherited label, and ignores the parameter.
    texture->Text (text.c_str(), { 0.0f, 0.0f, 1.0f, 1.0f }, 0.2f, 1, 1);
}
