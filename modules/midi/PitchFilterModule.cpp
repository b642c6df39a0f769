/*
 * Holds notes back unless their number lies between two limits. The panel's selectors store the
 * limits as atomics, Process hands the comparison to the carried-over frames, and Save and Load
 * move the limits through the settings together with the switch. A changed limit leaves sounding
 * notes where they are, because only onsets are tested.
 */
#include "modules/midi/PitchFilterModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

PitchFilterModule::PitchFilterModule (ModuleAPI& api, const LoadData& data) : NoteFilterModule (api, true)
{
    for (auto*& t : selectorTextures)
        t = api.NewTexture (1);
    for (auto*& t : labelTextures)
        t = api.NewTexture (1);
    // Called here and not by the base, whose constructor could not yet reach this class's Load.
    Restore (data);
}

PitchFilterModule::~PitchFilterModule() = default;

std::string PitchFilterModule::LimitSelector::GetItemText (int index)
{
    return NoteNameWithOctave (index, true);
}

DedoridFrame* PitchFilterModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    // Both limits are copied before any voice is tested, so one block works with one pair. With 40
    // and 64, note 64 passes and 65 is held back; a low limit above the high one lets no new note
    // through while the switch is on.
    const int low = from.load (std::memory_order_relaxed);
    const int high = to.load (std::memory_order_relaxed);
    return frames.Process (*incoming, IsOn (false),
                           [low, high] (const DedoridFrame::Voice& v) { return v.note >= low && v.note <= high; });
}

bool PitchFilterModule::Save (ByteBuffer& out)
{
    SaveEnabled (out);
    out.AppendKeyInt ("from : ", from.load(), true);
    out.AppendKeyInt ("to : ", to.load(), true);
    return true;
}

bool PitchFilterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "from")
            from = ReadSettingInt (*child);
        else if (child->name == "to")
            to = ReadSettingInt (*child);
        else if (child->name == "enabled")
            LoadSwitch (*child, 0);
    }
    // True even when no key was recognised, so Restore does not go on to the saved bytes. A
    // missing key leaves its limit as it was.
    return true;
}

void PitchFilterModule::SetupPanel (const std::string& text)
{
    DedoridModule::SetupPanel (text);
    const char* captions[2] { "FROM", "TO" };
    for (int i = 0; i < 2; ++i)
        if (labelTextures[i] != nullptr)
        {
            labelTextures[i]->Clear();
            labelTextures[i]->Text (captions[i], Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, 1, 0);
        }
}

void PitchFilterModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    const float rows[2] { 0.22f, 0.44f };
    LimitSelector* selectors[2] { &lowSelector, &highSelector };
    for (int i = 0; i < 2; ++i)
    {
        if (labelTextures[i] != nullptr)
            hostApi->DrawSprite (panel.Sub (0.05f, rows[i] - 0.07f, 0.9f, 0.06f), labelTextures[i], 0.0f, 0.0f);
        selectors[i]->Draw (*hostApi, panel.Sub (0.05f, rows[i], 0.9f, 0.11f), selectorTextures[i], mouse, style);
    }
    DrawSwitchButton (panel, mouse, PassedCount() > 0);
}

PanelLayout& PitchFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}
