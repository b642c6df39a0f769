#include "modules/midi/XYPadModule.h"

#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstring>

XYPadModule::XYPadModule (ModuleAPI& api) : DedoridModule (api, 3)
{
    for (auto& node : nodes)
        node = XYPadConstant();
    api.SetSlotSetting (0, 0, kRole);
    api.SetSlotSetting (0, 1, kRole);
    Publish();
}

XYPadModule::~XYPadModule() = default;

void XYPadModule::Prepare (uint8_t, int rate, int)
{
    sampleRate.store (rate, std::memory_order_relaxed);
}

DedoridFrame* XYPadModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const int count = std::clamp (incoming->voiceCount, 0, DedoridFrame::kMaxVoices);
    int age = 0;
    float loudest = 0.0f;
    for (int v = 0; v < count; ++v)
    {
        const float p = std::max (incoming->voices[v].pressure.Current(), 1.0f);
        if (v == 0 || p > loudest)
            loudest = p, age = incoming->voices[v].age;
    }
    displayedAge.store (age, std::memory_order_relaxed);
    return incoming;
}

void XYPadModule::Publish() noexcept
{
    if (storedParameters == nullptr)
        return;
    // Whole nodes, on the thread that also copies the stored block on (see the header).
    for (int i = 0; i < 4; ++i)
        if (std::memcmp (&(*storedParameters)[i], &nodes[(size_t) i], sizeof (ModulationNode)) != 0)
            (*storedParameters)[i] = nodes[(size_t) i];
}

Sprite XYPadModule::PadOf (const Sprite& panel) noexcept
{
    return panel.SliceX (0.05f, 0.9f).SliceY (0.1f, 0.9f).FitAspect (1.0f);
}

PanelLayout& XYPadModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = 3.0f;
    out.colourWord = 0xFF000000u; // kind 255
    return out;
}

void XYPadModule::DrawKnob (int index, Texture* texture, bool)
{
    if (texture == nullptr || index < 0 || index > 3)
        return;
    texture->Knob (0.0f, false, GetStyle(), "", "", 0);
}

void XYPadModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const Sprite pad = PadOf (panel);
    const bool over = mouse.IsOver (pad);
    auto& nodeX = nodes[0];
    auto& nodeY = nodes[1];

    if (over && mouse.pressed != 0)
    {
        // A new gesture: the nodes stop reading the old trail before a new one starts, in the
        // buffer they do not read.
        trail.StartTrail (nodeX.source != nullptr ? nodeX.source : nodeY.source);
        nodeX = XYPadConstant();
        nodeY = XYPadConstant();
        trail.currentX = trail.currentY = 0.5f;
        trail.active = false;
        gestureState = 0;
    }
    if (over && mouse.buttonDown != 0 && gestureState == 0)
    {
        UpdateXYPad (trail, pad, mouse, nodeX, nodeY);
    }
    else if (gestureState >= 0)
    {
        if (trail.active && trail.Count() >= 2)
        {
            for (auto* node : { &nodeX, &nodeY })
            {
                *node = XYPadConstant();
                node->type = node == &nodeX ? ModulationNode::TablePairFirst : ModulationNode::TablePairSecond;
                node->source = trail.Points();
                node->period = trail.Count();
            }
        }
        trail.active = false;
        gestureState = -1;
    }
    Publish();

    // The trail, then the part the displayed note has played.
    const int count = trail.Count();
    const int age = displayedAge.load (std::memory_order_relaxed);
    // (x, y) pairs with y up: scale -1 and offset 1 put y = 1 at the pad's top edge.
    if (count > 0)
    {
        std::uint32_t before = 0;
        hostApi->GetColour (&before);
        hostApi->SetColour (0xFFD0D0D0u); // lines add to the frame: a light colour
        hostApi->DrawLinesFlagged (pad, trail.Points(), count, 0.1f, 1.0f, -1.0f, 0);
        const int played = gestureState >= 0 ? count : std::min (count, std::max (age, 0) % (count + 1));
        if (played > 1)
            hostApi->DrawLinesFlagged (pad, trail.Points(), played, 0.1f, 1.0f, -1.0f, 0);
        hostApi->SetColour (before);
    }

    // The value knobs show X and Y for the displayed note.
    DedoridFrame::Voice voice;
    voice.age = age;
    const float rate = (float) sampleRate.load (std::memory_order_relaxed);
    const float beat = hostApi->GetTime();
    const int offset = std::max (0, (age - 1) * 128);
    const float x = nodeX.EvaluateForNote (&voice, offset, rate, beat);
    const float y = nodeY.EvaluateForNote (&voice, offset, rate, beat);
    // The band x 0.05, y 0.8, 0.6 x 0.18 of the panel; the knobs at 0.66 and 0.99 of its width.
    DrawParameterSprite (panel, mouse, 0, 0.05f + 0.66f * 0.6f, 0.8f, 0.33f * 0.6f, 0.18f, x);
    DrawParameterSprite (panel, mouse, 1, 0.05f + 0.99f * 0.6f, 0.8f, 0.33f * 0.6f, 0.18f, y);
}
