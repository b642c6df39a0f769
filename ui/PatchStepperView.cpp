/*
 * Previews the file on which a pending patch step will land, without applying the step itself. The
 * constructor reads the file list once and finds the current patch in it; from then on HandleInput
 * polls the engine word every time it runs and moves the highlight when the number changes.
 * SetTarget depends on the file list and the current index, so both must be set before it is
 * called. DrawItem only compares its row with the target, which is why a new target needs the rows
 * invalidated.
 */
#include "ui/PatchStepperView.h"

#include "framework/ModuleAPI.h"
#include "patch/ResourceLocation.h"
#include "render/Colour.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>

PatchStepperView::PatchStepperView (ModuleAPI& hostApi) : ListView (hostApi, 1, true)
{
    // The highlight shows the target; the selected row gets no frame.
    if (selectionTexture != nullptr)
        selectionTexture->Clear();
    if (const PatchInfo* patch = api->GetPatchInfo())
        patchNameAtOpening = patch->name;
    std::unique_ptr<WindowsResourceLocation> location (api->CreateResourceLocation ("patches", 0));
    if (location != nullptr)
        location->ListFiles (files, "*.patch", false);
    // A patch known by a bare name rather than a path cannot be matched to a file, so the current
    // index stays -1. Step 1 then lands on index 0, the first file.
    if (juce::File::isAbsolutePath (patchNameAtOpening))
    {
        const auto found = std::find (files.begin(), files.end(), patchNameAtOpening);
        currentIndex = found != files.end() ? (std::int32_t) (found - files.begin()) : -1;
    }
    // The pending step lives in the engine word after the transport record.
    shownStep = api->GetEngineWord();
    SetTarget (shownStep);
    selection = currentIndex;
}

PatchStepperView::~PatchStepperView() = default;

// With 5 files and current index 3, step 4 gives 5007 % 5 = 2, and step -4 gives 4999 % 5 = 4, so
// the target wraps at both ends. The sum is made in 64 bits so that a large step or file count
// does not overflow it.
void PatchStepperView::SetTarget (std::int32_t step)
{
    const auto n = (std::int64_t) files.size();
    if (n == 0)
        return;
    // n * 1000 keeps the sum positive for steps down to -1000 n.
    auto t = (std::int32_t) (((std::int64_t) step + n * 1000 + currentIndex) % n);
    // The remainder takes the sign of the sum in C++, so a step below the range above could give a
    // negative index.
    if (t < 0)
        t = 0;
    targetIndex = t;
    targetFile = files[(size_t) t];
    auto& scroll = panes[0].scroll;
    // The offset falls as the target moves down the list: with 20 rows per screen, target 14 gives
    // 10 - 14 = -4. Near the ends the limits win and the row sits off the middle.
    const double middle = std::clamp ((double) (rowsPerScreen / 2 - t), scroll.lowerLimit, scroll.upperLimit);
    scroll.settled = middle;
    scroll.position = middle;
    scroll.velocity = 0.0;
}

bool PatchStepperView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    return ListView::_Draw (sprite, mouse, noKeys);
}

bool PatchStepperView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr || pane != 0 || index < 0 || index >= (int) files.size())
        return false;
    auto& layer = texture->GetLayer (0);
    if (index == targetIndex)
    {
        // Filled before the text is drawn, so that the name lies on top.
        layer.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kTargetFill));
        layer.SetColour (ColourFromARGB (kTargetText));
    }
    else
    {
        layer.SetColour (ColourFromARGB (kOtherText));
    }
    const auto name = juce::File (juce::String (files[(size_t) index])).getFileNameWithoutExtension().toStdString();
    layer.Text (name.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    return true;
}

bool PatchStepperView::ItemClicked (int index, int pane, float)
{
    if (pane == 0 && index >= 0 && index < (int) files.size()
        && juce::File (juce::String (files[(size_t) index])).getFileExtension().equalsIgnoreCase (".patch"))
        api->PostPatchCommand (0, kLoadPatchCommand, files[(size_t) index]);
    return false;
}

bool PatchStepperView::HandleInput (const Sprite& sprite, const MouseState& mouse, PaneState& state, int pane)
{
    const PatchInfo* patch = api->GetPatchInfo();
    if (patch != nullptr && patch->name != patchNameAtOpening)
        return false;
    // The pane's first frame sets its scroll limits and centres the selection; the target,
    // not the selection, belongs in the middle.
    if (! state.prepared)
    {
        PreparePane (state, pane);
        SetTarget (shownStep);
    }
    // The base handles the input before the step is read, so a click still counts in the frame in
    // which the step ends.
    const bool result = ListView::HandleInput (sprite, mouse, state, pane);
    const std::int32_t step = api->GetEngineWord();
    if (step == 0)
        return false;
    if (step != shownStep)
    {
        SetTarget (step);
        shownStep = step;
        InvalidateRows();
    }
    return result;
}

int PatchStepperView::ItemCount (int pane) { return pane == 0 ? (int) files.size() : 0; }

int PatchStepperView::FindItem (int, int, const std::string&) { return -1; }
