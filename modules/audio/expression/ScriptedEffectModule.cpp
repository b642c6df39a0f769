/*
 * Ties a module's stored parameters to a script's parameters, index by index. Values travel both
 * ways: Load and a fader drag change the stored parameter, then SendToScript passes on its
 * evaluated value, while ShowScriptValues copies the script's values back. StartScript reads the
 * parameter names before anything is loaded, because Load finds its settings lines by those names.
 * The drawing methods share the outline texture, which DrawHarmonicLabels paints and
 * DrawHarmonicFaders places behind each handle.
 */
#include "modules/audio/expression/ScriptedEffectModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cctype>

namespace scripted_effect_module_detail
{
constexpr const char* kTopLabels[8] = { "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8" };
constexpr const char* kBottomLabels[8] = { "Root", "Oct", "Fifth", "Oct", "Third", "Fifth", "b7th", "Oct" };
} // namespace scripted_effect_module_detail

std::string ScriptedEffectModule::Capitals (std::string text)
{
    // std::toupper is defined only for unsigned char values and EOF, so a negative char has to be
    // cast first.
    for (auto& c : text)
        c = (char) std::toupper ((unsigned char) c);
    return text;
}

ScriptedEffectModule::ScriptedEffectModule (ModuleAPI& api) : DedoridModule (api, 2), ScriptedNHXEffect (0)
{
    outline = api.NewTexture (1);
}

ScriptedEffectModule::~ScriptedEffectModule() = default;

void ScriptedEffectModule::StartScript (const LoadData& data)
{
    ReadParameterNames();
    // Load answers true for any settings node, even one with no matching lines, so the state block
    // is read only when there is no node.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

void ScriptedEffectModule::Prepare (std::uint8_t, int rate, int)
{
    PrepareEffect (rate);
}

DedoridFrame* ScriptedEffectModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    return ProcessEffect (block, frame);
}

bool ScriptedEffectModule::Save (ByteBuffer& out)
{
    // The smaller of the script's count and the module's slots ends the loop; a script's
    // parameters past kParameterCount are not saved.
    for (int i = 0; i < GetScriptParameterCount() && i < kParameterCount; ++i)
        SaveParameterCable (out, GetScriptParameterName (i), i);
    return true;
}

bool ScriptedEffectModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return true;
    for (int i = 0; i < GetScriptParameterCount() && i < kParameterCount; ++i)
    {
        const PatchNode* line = data.settings->FindChild (GetScriptParameterName (i).c_str());
        // A parameter without a line keeps its present value, and nothing is sent to the script
        // for it.
        if (line == nullptr)
            continue;
        ModulationNode fresh;
        fresh.Init (ModulationNode::Scalar);
        if (LoadParameterCable (*this, *line, i, fresh))
            SendToScript (i);
    }
    return true;
}

void ScriptedEffectModule::SendToScript (int index)
{
    if (storedParameters != nullptr)
        SetScriptParameterValue (index, (*storedParameters)[index].Evaluate (hostApi->GetTime()));
}

void ScriptedEffectModule::ShowScriptValues()
{
    if (storedParameters == nullptr)
        return;
    for (int i = 0; i < kParameterCount; ++i)
    {
        auto& node = (*storedParameters)[i];
        // Links are skipped so that a script value cannot take their place; elsewhere a script
        // value of 1.7 is stored as 1.
        if (node.type != ModulationNode::Link)
            node.StoreValue ((float) std::clamp (GetScriptParameterValue (i), 0.0, 1.0));
    }
}

void ScriptedEffectModule::DrawHarmonicLabels (float x0, float width)
{
    using namespace scripted_effect_module_detail;
    if (lowerPanel == nullptr)
        return;
    const float grey = GetStyle().foregroundGrey;
    for (int i = 0; i < 8; ++i)
    {
        const float x = x0 + (float) i * width;
        lowerPanel->Text (kTopLabels[i], Rect { x, 0.5f, width, 0.27f }, grey, 1, 0);
        const bool seventh = i == 6;
        lowerPanel->Text (kBottomLabels[i], Rect { x, 0.7f, width, seventh ? 0.25f : 0.27f }, grey, 1, seventh ? 1 : 0);
    }
    if (outline != nullptr)
    {
        outline->Clear();
        outline->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 1.0f, 0.1f);
    }
}

void ScriptedEffectModule::DrawHarmonicFaders (const Sprite& area, int first, const MouseState& mouse,
                                               const DedoridFrame::Voice* voice)
{
    if (storedParameters == nullptr)
        return;
    const Sprite narrowed = area.ScaleWidthCentred (0.9f);
    const float time = hostApi->GetTime();
    const float rate = (float) std::max (GetSampleRate(), 1.0);
    for (int i = 0; i < 8; ++i)
    {
        // The caller must choose first so that first + 7 is still a valid parameter index.
        const int parameter = first + i;
        auto& node = (*storedParameters)[parameter];
        // Columns start 1/8 apart but are only 1/9 wide, which leaves a small gap between
        // neighbours.
        const Sprite column = narrowed.SliceX ((float) i / 8.0f, 1.0f / 9.0f);
        const Sprite slot = column.ScaleWidthCentred (0.33f);
        if (outline != nullptr)
            hostApi->DrawSprite (slot, outline, 0.0f, 0.0f);
        const float v = voice != nullptr ? node.EvaluateForNote (voice, 0, rate, time) : node.Evaluate (time);
        // The handle is 0.4 of the slot high and centred at 1 - v before the aspect fit: v = 0.25
        // spans 0.55 to 0.95, centre 0.75. At 0 and 1 half of it hangs over the slot's end.
        const Sprite handle = Sprite::At (slot, 0.0f, 0.8f - v, 1.0f, 0.4f).FitAspect (0.5f);
        // The handle was placed from the value read before this drag, so a change made here shows
        // at the next draw.
        if (DragParameterVertical (*hostApi, handle, parameter, node, mouse))
            SendToScript (parameter);
        if (knobTextures[parameter] != nullptr)
            hostApi->DrawSprite (handle, knobTextures[parameter], 0.0f, 0.0f);
        hostApi->AddParameterSpot (0, parameter, handle);
    }
}

void ScriptedEffectModule::DrawScriptKnob (int index, Texture* texture, bool hovered)
{
    using namespace scripted_effect_module_detail;
    if (texture == nullptr || storedParameters == nullptr || index < 0 || index >= kParameterCount)
        return;
    const auto& node = (*storedParameters)[index];
    // A linked parameter has no value of its own to show, so its face is a button without name or
    // text.
    if (node.type == ModulationNode::Link)
    {
        texture->LedButton (hovered, GetStyle(), nullptr);
        return;
    }
    const std::string label = Capitals (GetScriptParameterName (index));
    const std::string text = Capitals (GetScriptParameterText (index));
    texture->Knob (node.Evaluate (hostApi->GetTime()), hovered, GetStyle(), label.c_str(), text.c_str(), 0);
}
