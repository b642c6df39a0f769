/*
 * Compares each voice's strike with a threshold worked out once per block from parameter 2, and
 * lets the inherited frames object hold back the softer ones. Process also leaves the block's peak
 * strike in an atomic, which Render reads for the knob's brightness. Patches store the threshold
 * in whole strike units, while the parameter itself runs from 0 to 1.
 */
#include "modules/midi/StrikeFilterModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

StrikeFilterModule::StrikeFilterModule (ModuleAPI& api, const LoadData& data) : NoteFilterModule (api, true)
{
    // The default goes in before Restore so that a loaded threshold replaces it.
    api.SetParameterValue (0, 2, 0.5f);
    Restore (data);
}

DedoridFrame* StrikeFilterModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;
    // In double, then rounded to float, so that a stored 0.5 gives exactly 64.
    const float threshold = (float) ((double) GetParameterValue (2, true) * 128.0);
    // Taken over the whole input, whatever the switch says, so held-back notes light the knob too.
    // Starting at 0 covers a block without voices.
    float strongest = 0.0f;
    const int count = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < count; ++i)
        strongest = std::max (strongest, input.voices[i].strike);
    strikeLevel.store (strongest / 128.0f, std::memory_order_relaxed);

    // A strike equal to the threshold passes: at 0.5, 64 gets through and 63.9 does not. Written
    // as a negation, the test also passes a strike that is not a number.
    return frames.Process (input, IsOn (true),
                           [threshold] (const DedoridFrame::Voice& v) { return ! (v.strike < threshold); });
}

bool StrikeFilterModule::Save (ByteBuffer& out)
{
    SaveEnabled (out);
    const double stored = GetParameterValue (2, false);
    // Rounds to the nearest unit, so a finer setting does not survive saving: 0.3 is 38.4 units,
    // is written as 38 and comes back as 0.296875.
    out.AppendKeyInt ("from : ", (int) std::floor (stored * 128.0 + 0.5), true);
    return true;
}

bool StrikeFilterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        // Out-of-range units are limited, not rejected: 200 becomes 1.0 and -5 becomes 0.
        if (child->name == "from")
            hostApi->SetParameterValue (0, 2, std::clamp ((float) ReadSettingInt (*child) / 128.0f, 0.0f, 1.0f));
        else if (child->name == "enabled")
            LoadSwitch (*child, 0);
    }
    return true;
}

void StrikeFilterModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    // Without stored parameters there is nothing for the knob to edit, and the switch button is
    // left out as well.
    if (storedParameters == nullptr)
        return;
    // The knob in the largest centred square of the panel area above the button.
    Sprite knob;
    Rect area { 0.1f, 0.15f, 0.8f, 0.55f };
    hostApi->PlaceSprite (&knob, panel, area, 1.0f);
    // Dragging is handled before the texture check, so the knob can be turned even while it has no
    // texture.
    DragParameter (*hostApi, knob, 2, (*storedParameters)[2], mouse);
    if (knobTextures[2] != nullptr)
        hostApi->DrawSprite (knob, knobTextures[2], 0.0f, StrikeLevel());
    hostApi->AddParameterSpot (0, 2, knob);

    DrawSwitchButton (panel, mouse, PassedCount() > 0);
}

void StrikeFilterModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 2)
        DrawKnobValue (2, texture, hovered, "THRESHOLD", 0);
    else
        NoteFilterModule::DrawKnob (index, texture, hovered);
}

PanelLayout& StrikeFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}
