/*
 * Tests each voice's pitch against a root and a scale mask, and leaves it to the inherited frames
 * object to keep or drop the voice. The root and mode atomics link the parts: the two selectors
 * and Load write them, Process copies them once per block, and Save writes them out. InScale holds
 * the whole musical rule and depends on nothing but its arguments.
 */
#include "modules/midi/ScaleFilterModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"

#include <cmath>

namespace scale_filter_detail
{
// Nearest whole note, halves away from zero; 0 for pitches that are no finite number.
int RoundedNote (float pitch) noexcept
{
    // The size limit keeps lround and the cast within int, so finite pitches of a million or more
    // also give 0.
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::lround (pitch) : 0;
}
} // namespace scale_filter_detail

ScaleFilterModule::ScaleFilterModule (ModuleAPI& api, const LoadData& data) : NoteFilterModule (api, true)
{
    for (auto*& t : selectorTextures)
        t = api.NewTexture (1);
    Restore (data);
}

ScaleFilterModule::~ScaleFilterModule() = default;

std::string ScaleFilterModule::RootSelector::GetItemText (int index)
{
    return index >= 0 && index < 12 ? NoteNameWithOctave (index, false) : std::string();
}

std::string ScaleFilterModule::KeySelector::GetItemText (int index)
{
    // The order must match the mode numbers InScale tests, since the list index is stored as the
    // mode.
    static const char* const names[3] { "CHROMATIC", "MAJOR", "MINOR" };
    return index >= 0 && index < 3 ? names[index] : "";
}

float ScaleFilterModule::ScaleSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    return module->PassedCount() > 0 ? 1.0f : DarkSlotMachineSelector::GetHighlight (sprite, mouse);
}

bool ScaleFilterModule::InScale (float pitch, int root, int mode) noexcept
{
    if (mode == 0)
        return true;
    if (mode != 1 && mode != 2)
        return false;
    // In C++ % keeps the sign, so 12 is added before the second %: note -1 gives class 11, not -1.
    const int pc = ((scale_filter_detail::RoundedNote (pitch) % 12) + 12) % 12;
    // A loaded root outside 0..11 is used as given, reduced to a degree 0..11.
    const int degree = (((pc - root) % 12) + 12) % 12;
    // Bit n of a mask stands for degree n. Pitch 61.4 with root 2 rounds to 61, class 1, degree
    // 11: bit 11 is set in the major mask and clear in the minor one.
    const int mask = mode == 1 ? kMajorMask : kMinorMask;
    return (mask >> degree) & 1;
}

DedoridFrame* ScaleFilterModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    if (! IsOn (true))
    {
        // Emptied in every block while off, so no voice from before the switch-off is still there
        // when the filter is turned on again.
        frames.Reset();
        return incoming;
    }
    // Copied before the loop over the voices, so a selector change in mid-block cannot judge two
    // voices of one frame differently.
    const int r = root.load (std::memory_order_relaxed);
    const int m = mode.load (std::memory_order_relaxed);
    return frames.Process (
        *incoming, true, [r, m] (const DedoridFrame::Voice& v) { return InScale (v.pitch.Current(), r, m); }, true);
}

bool ScaleFilterModule::Save (ByteBuffer& out)
{
    SaveEnabled (out);
    out.AppendKeyInt ("root : ", root.load(), true);
    out.AppendKeyInt ("mode : ", mode.load(), true);
    return true;
}

bool ScaleFilterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // A missing key leaves its field as it was, and a repeated one overwrites the earlier value.
    for (const auto& child : data.settings->children)
    {
        if (child->name == "root")
            root = ReadSettingInt (*child);
        else if (child->name == "mode")
            mode = ReadSettingInt (*child);
        else if (child->name == "enabled")
            LoadSwitch (*child, 0);
    }
    return true;
}

void ScaleFilterModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    rootSelector.Draw (*hostApi, panel.Sub (0.05f, 0.22f, 0.9f, 0.1f), selectorTextures[0], mouse, style);
    keySelector.Draw (*hostApi, panel.Sub (0.05f, 0.33f, 0.9f, 0.1f), selectorTextures[1], mouse, style);
    DrawSwitchButton (panel, mouse, false);
}

PanelLayout& ScaleFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}
