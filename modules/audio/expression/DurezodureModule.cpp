/*
 * Draws three pucks on a stage and turns a drag of puck 0 into a trail. Within one Render call a
 * press starts a new trail, UpdateXYPad is fed while the button stays down, and letting go hands
 * the points to two private nodes; after that the trails and pucks are drawn for the current
 * transport block. SetupPanel paints the stage and caption textures that Render later places. The
 * members pucks, nodes and selected carry a drag from one Render call to the next.
 */
#include "modules/audio/expression/DurezodureModule.h"

#include "framework/EngineServices.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "framework/TransportState.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>

namespace Durezodure
{
namespace detail
{
// Starting x of the pucks from left to right; their y starts at 0.5.
constexpr float kStart[DurezodureModule::kPucks] = { 0.3f, 0.5f, 0.7f };
constexpr std::uint32_t kCaptionColour = 0xFFB0B000u; // alpha 255, red 176, green 176, blue 0
} // namespace detail

DurezodureModule::DurezodureModule (ModuleAPI& api, EngineServices& engineToUse)
    : DedoridModule (api, 2), engine (engineToUse)
{
    output.Clear();
    stageTexture = api.NewTexture (1);
    captionTexture = api.NewTexture (1);
    spareTextures[0] = api.NewTexture (1);
    spareTextures[1] = api.NewTexture (1);
    // One stored point gives AnimatedPosition a period of 1, so a puck rests at its start in every
    // phase. One point is also too few for Render to pass on to the nodes.
    for (int k = 0; k < kPucks; ++k)
    {
        auto& trail = pucks[k].trail;
        trail.currentX = detail::kStart[k];
        trail.currentY = 0.5f;
        trail.Append (detail::kStart[k], 0.5f);
        trail.active = false;
    }
}

DurezodureModule::~DurezodureModule() = default;

PointF DurezodureModule::AnimatedPosition (const XYPadState& trail, int phase) noexcept
{
    const int n = trail.Count();
    if (n <= 0)
        return { 0.5f, 0.5f };
    // n points are walked forward and back in 2n - 1 steps. With n = 3 the phases 0 to 4 give
    // points 0, 1, 2, 1, 0; the next round begins at 0 again, so the first point is held for two
    // blocks.
    const int period = 2 * n - 1;
    int m = phase % period;
    // A C++ remainder takes the sign of the dividend. Phase -1 with period 5 gives -1, which
    // becomes 4 here, so the index cannot go below 0.
    if (m < 0)
        m += period;
    const int index = m < n ? m : 2 * n - 2 - m;
    // Points lie as flat x, y pairs: point 2 is read from elements 4 and 5.
    return { trail.Points()[2 * index], trail.Points()[2 * index + 1] };
}

Sprite DurezodureModule::StageOf (const Sprite& panel) noexcept
{
    return panel.SliceY (0.3f, 0.6f).ScaleCentred (0.9f);
}

// Render uses this square both to test the press and to draw the puck, so the two agree. Position
// (0.3, 0.7) gives a corner at (0.2, 0.2).
Sprite DurezodureModule::PuckSquare (const Sprite& stage, PointF p) noexcept
{
    // Positions are kept with y up (as the pad records them); the stage's fractions run down.
    return stage.Sub (p.x - 0.1f, (1.0f - p.y) - 0.1f, 0.2f, 0.2f);
}

// A slot without a record counts as empty. Relaxed is enough because the id is only compared with
// 0 and nothing else is read on its strength.
bool DurezodureModule::SlotHoldsModule (int n) noexcept
{
    const SlotRecord* record = hostApi->GetSlotRecord (n);
    return record != nullptr && record->moduleId.load (std::memory_order_relaxed) != 0;
}

int DurezodureModule::Phase() const noexcept
{
    // Relaxed: the position is one value read on its own.
    return engine.GetTransport().blockIndex.load (std::memory_order_relaxed);
}

void DurezodureModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    if (captionTexture != nullptr)
    {
        captionTexture->Clear();
        // On the level layer too: that is where the renderer applies the drawing colour.
        captionTexture->Text ("INCOMPLETE/PREVIEW", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.5f, 1, 0);
        captionTexture->LevelText ("INCOMPLETE/PREVIEW", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, 1, 0);
    }
    if (lowerPanel != nullptr)
    {
        const PointF triangle[3] = { { 0.1f, 0.4f }, { 0.5f, 0.7f }, { 0.9f, 0.4f } };
        lowerPanel->DrawPolygon (triangle, 3, 0.0f, 0.3f);
        lowerPanel->DrawEllipse (Rect { 0.1f, 0.2f, 0.8f, 0.3f }, 0.0f, 0.4f, false);
    }
    // A texture is painted only if it exists, and Render makes the same test before placing it.
    if (stageTexture != nullptr)
    {
        stageTexture->Clear();
        stageTexture->LevelRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.01f);
        stageTexture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.5f);
    }
}

void DurezodureModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const Sprite stage = StageOf (panel);
    const int phase = Phase();
    if (stageTexture != nullptr)
        hostApi->DrawSprite (stage, stageTexture, 0.0f, 0.0f);

    // Selection: only puck 0, only while some chain slot holds a module.
    const bool overPanel = mouse.IsOver (panel);
    if (overPanel && mouse.pressed != 0)
    {
        bool anyModule = false;
        for (int n = 1; n < 100 && ! anyModule; ++n)
            anyModule = SlotHoldsModule (n);
        // The test uses the position for this block's phase, so the press has to land on the puck
        // where the replay has carried it.
        if (anyModule && mouse.IsOver (PuckSquare (stage, AnimatedPosition (pucks[0].trail, phase))))
        {
            auto& trail = pucks[0].trail;
            trail.StartTrail (nodes[0].source != nullptr ? nodes[0].source : nodes[1].source);
            trail.currentX = trail.currentY = 0.5f;
            trail.active = false;
            selected = 0;
        }
    }

    for (int k = 0; k < kPucks; ++k)
    {
        if (! SlotHoldsModule (0))
            continue;
        auto& trail = pucks[k].trail;
        // Leaving the panel ends a drag just as letting go of the button does. The active flag is
        // cleared after the hand-over, so a recording is passed on once.
        if (! overPanel || mouse.buttonDown == 0)
        {
            // A finished recording of two or more points becomes the trail the nodes replay.
            if (trail.active && trail.Count() > 1)
            {
                for (int i = 0; i < 2; ++i)
                {
                    // Starting from a fresh constant node drops whatever the previous trail had
                    // set. The two nodes then differ in type alone and share points and period.
                    nodes[i] = XYPadConstant();
                    nodes[i].type = i == 0 ? ModulationNode::TablePairFirst : ModulationNode::TablePairSecond;
                    nodes[i].source = trail.Points();
                    nodes[i].period = trail.Count();
                }
            }
            trail.active = false;
            selected = -1;
        }
        else if (k == selected)
        {
            UpdateXYPad (trail, stage, mouse, nodes[0], nodes[1]);
        }
    }

    // Trails, pucks and the caption in the caption's colour (lines take it whole, textures on
    // their level layer); the module's own colour is restored after them.
    std::uint32_t before = 0;
    hostApi->GetColour (&before);
    hostApi->SetColour (detail::kCaptionColour);
    for (int k = 0; k < kPucks; ++k)
    {
        if (! SlotHoldsModule (0))
            continue;
        const auto& trail = pucks[k].trail;
        const int n = trail.Count();
        // A recording is shown whole. Otherwise the line grows by a point per block: with n = 4
        // the count runs from 0 to 4, and drawing starts at 2. Dividing by n + 1 also keeps the
        // remainder defined when there are no points.
        const int shown = trail.active ? n : std::min (phase % (n + 1), n);
        if (n > 0 && shown > 1)
            DrawSpriteAt (stage, trail.Points(), shown, 0.1f, 1.0f, -1.0f, 0);
    }
    for (int k = 0; k < kPucks; ++k)
    {
        if (! SlotHoldsModule (0))
            continue;
        // A puck is hidden while its trail is being recorded; the line alone then shows the drag.
        if (! pucks[k].trail.active && knobTextures[k] != nullptr)
            hostApi->DrawSprite (PuckSquare (stage, AnimatedPosition (pucks[k].trail, phase)), knobTextures[k], 0.0f, 0.0f);
    }

    if (captionTexture != nullptr)
        hostApi->DrawSprite (Sprite::At (panel, 0.25f, 0.14f, 0.5f, 0.15f), captionTexture, 0.0f, 0.0f);
    hostApi->SetColour (before);

    // Three controls, each 0.198 wide, run from x = 0.05 to 0.644 and so end just left of control
    // 9 at 0.66.
    DrawParameterSprite (panel, mouse, 4, 0.05f, 0.8f, 0.33f * 0.6f, 0.18f, 0.8f);
    DrawParameterSprite (panel, mouse, 5, 0.05f + 0.33f * 0.6f, 0.8f, 0.33f * 0.6f, 0.18f, 0.8f);
    DrawParameterSprite (panel, mouse, 6, 0.05f + 0.66f * 0.6f, 0.8f, 0.33f * 0.6f, 0.18f, 0.8f);
    DrawParameterSprite (panel, mouse, 9, 0.66f, 0.7f, 0.33f, 0.3f, 0.8f);
}

void DurezodureModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= 20)
        return;
    const ModuleStyle& style = GetStyle();
    const auto& node = (*storedParameters)[index];
    // Evaluated at the host's current time, so a modulated parameter is drawn at its value of the
    // moment.
    const float value = node.Evaluate (hostApi->GetTime());
    if (index <= 4)
    {
        if (node.type == ModulationNode::Link)
            texture->LedButton (hovered, style, nullptr);
        else
            texture->Knob (value, true, style, "...", nullptr, 0);
    }
    else if (index <= 8)
        texture->LedButton (hovered, style, nullptr);
    else if (index == 9)
        texture->RangeKnob (value, node.type == ModulationNode::KnobOnly ? 1.0f : value, false, false);
    else
    {
        // Indices 10 to 19 show no value, only an ellipse.
        texture->Clear();
        texture->DrawEllipse (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.5f, true);
    }
}

PanelLayout& DurezodureModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    // Set after the base call, which would otherwise be free to overwrite it.
    out.width = 4.0f;
    return out;
}
} // namespace Durezodure
