/*
 * Draws a settings page for operating modes, plugin scanning and resource folders, and handles its
 * clicks in the same pass. _Draw lays the page out from top to bottom with a running y, and a
 * button is drawn by Button and then tested with Clicked on the same rectangle. The mode is not
 * stored in the view but read back from the settings, so a change made by a selector decides which
 * rows appear. Slow work goes to the controller as commands, while texts that need a folder
 * listing are kept in textures and rewritten only on certain events. When the controller turns
 * idle again, the plugin count is taken anew.
 */
#include "ui/DirectoriesView.h"

#include "app/MotherModuleAPI.h"
#include "app/SelectFolderCommand.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ResourceLocation.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/GraphicsSettingsView.h"
#include "ui/PluginBrowserView.h"
#include "ui/ViewLight.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace directories_view_detail
{
// A hand-made reset mark: an open ring with an arrow head at its upper end.
constexpr const char* kResetIcon =
    "M 0.50 0.12 A 0.38 0.38 0 1 1 0.14 0.38 L 0.26 0.42 A 0.26 0.26 0 1 0 0.50 0.24 L 0.50 0.36 "
    "L 0.30 0.18 L 0.50 0.00 Z";
constexpr float kLightSize = 0.5f;
constexpr float kStatusGrey = 0.1f;

// Only this exact word counts as on; an empty setting is off.
bool IsEnabled (const std::string& text) { return text == "enabled"; }
// The settings' keys, made once: a key built from a literal for every lookup would allocate.
const std::string& Key (int which)
{
    // GetMode and VelmoraSelector::Get address these by position, so the order must stay.
    static const std::string keys[] = { "show experimental", "only core modules", "show velmora" };
    return keys[which];
}
} // namespace directories_view_detail

// The position in this table also selects the entry of folderLabels and infos. _Draw names rows 0,
// 1 and 2 by number and loops over the rest, so a new row belongs at the end unless _Draw changes
// too.
const std::array<DirectoriesView::FolderRow, 8> DirectoriesView::kFolderRows = { {
    { "Data Folder", "datafolder" },
    { "Patches", "patches" },
    { "Sample Banks", "samplebanks" },
    { "Neural Amp Models", "neuralampmodels" },
    { "Cabinet IRs", "cabinets" },
    { "Reverb IRs", "reverbs" },
    { "Backing Tracks", "backingtracks" },
    { "Tunings", "tunings" },
} };

// Indexed by the mode value, like the selector's item texts, so both lists must keep the same
// order.
const std::array<const char*, 3> DirectoriesView::kModeTexts = {
    "In this mode, Tonvexa will only enable essential modules for audio-to-MIDI conversion.",
    "In this mode, Tonvexa will enable all stable modules and load external plugins.",
    "In this mode, Tonvexa will enable everything, including some experimental modules.",
};

// --- selectors ----------------------------------------------------------------------------------

std::string DirectoriesView::ExperimentalSelector::GetItemText (int index)
{
    static constexpr const char* items[] = { "Minimal", "Default", "Experimental" };
    return index >= 0 && index < 3 ? items[index] : "?";
}

// Three modes are held in two settings. Writing both each time clears the one left from the
// previous mode: choosing Default stores two empty strings, choosing Minimal empties the first and
// enables the second.
void DirectoriesView::ExperimentalSelector::Set (int value)
{
    owner.controller.SetSetting ("show experimental", value == experimental ? "enabled" : "");
    owner.controller.SetSetting ("only core modules", value == minimal ? "enabled" : "");
    // Uses the value just chosen and does not wait for the settings to be read back.
    owner.DrawModeText (value, owner.modeText);
}

int DirectoriesView::ExperimentalSelector::Get() { return owner.GetMode(); }

std::string DirectoriesView::VelmoraSelector::GetItemText (int index)
{
    static constexpr const char* items[] = { "Velmora Disabled", "Velmora Enabled" };
    return index >= 0 && index < 2 ? items[index] : "?";
}

// Only the disabled state is stored by name; an empty setting therefore means enabled, which is
// also what Get answers when nothing was ever set.
void DirectoriesView::VelmoraSelector::Set (int value)
{
    owner.controller.SetSetting ("show velmora", value == 0 ? "disabled" : "");
}

int DirectoriesView::VelmoraSelector::Get()
{
    return owner.api->LookupString (directories_view_detail::Key (2)) == "disabled" ? 0 : 1;
}

// --- the view -------------------------------------------------------------------------------------

DirectoriesView::DirectoriesView (RenderLoop& rootToUse, TonvexaInterface& controllerToUse)
    : View (controllerToUse.GetModuleAPI(), 1), root (rootToUse), controller (controllerToUse)
{
    using namespace directories_view_detail;
    // Held as a function that _Draw calls on every frame; an empty one counts as shift not held.
    shiftHeld = [] { return juce::ModifierKeys::currentModifiers.isShiftDown(); };
    const auto* style = api->GetStyle();
    scanDefault = api->NewButtonTexture ("Scan Default Locations", style);
    vstButton = api->NewButtonTexture ("VST Plugins", style);
    for (size_t i = 0; i < kFolderRows.size(); ++i)
        folderLabels[i] = api->NewButtonTexture (kFolderRows[i].label, style);
    applyButton = api->NewButtonTexture ("Apply", style);
    resetIcon = api->NewIconTexture (kResetIcon, 0.0f, 0.1f, 1.0f, 0.8f);
    pluginCount = api->NewTexture (1);
    drums[0] = api->NewTexture (1);
    drums[1] = api->NewTexture (1);
    helpButton = api->NewButtonTexture ("?", style);

    PluginListEntry found;
    // Looked up once here, so the status does not follow a plugin installed while the view is
    // open.
    velmoraInstalled = api->FindPlugin ("Velmora", found);
    if (velmoraInstalled)
    {
        velmoraStatus = api->NewTexture (1);
        if (velmoraStatus != nullptr)
            velmoraStatus->Text (kVelmoraInstalled, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 1);
    }
    else
    {
        velmoraStatus = api->NewButtonTexture (kVelmoraMissing, style);
    }

    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
    modeText = api->CreateTexture (1);
    scanStatus = api->CreateTexture (1);
    for (auto& info : infos)
        info = api->CreateTexture (1);
    // The folder infos are not written here: DrawFolderRow fills one when it first finds it empty,
    // so folders of hidden rows are not listed.
    WriteCount();
    DrawModeText (GetMode(), modeText);
}

// Experimental is tested first and wins if both settings are enabled; with neither enabled the
// mode is standard.
int DirectoriesView::GetMode()
{
    using namespace directories_view_detail;
    if (IsEnabled (api->LookupString (Key (0))))
        return experimental;
    return IsEnabled (api->LookupString (Key (1))) ? minimal : standard;
}

int DirectoriesView::CountCachedPlugins()
{
    const auto cache = getPluginCacheFolder();
    const int files = (int) ListFolder (cache, FolderListing::files, false, "*.txt").size();
    // One of the text files is not counted: 13 files give 12 plugins, and an empty folder gives 0,
    // not -1.
    return std::max (0, files - 1);
}

int DirectoriesView::LinePixels()
{
    const auto* style = api->GetStyle();
    return GraphicsSettingsView::RowPixels (api->GetPixelsPerInch(), style != nullptr ? style->lineHeight : 1.0f);
}

// A sprite wider than the panel's aspect is narrowed; a narrower one keeps its width. The height
// is capped at kPanelRows lines, and as _Draw divides the panel into kPanelRows rows, a lower
// sprite gets lower rows but no fewer of them.
Sprite DirectoriesView::PanelOf (const Sprite& sprite, int linePixels) noexcept
{
    Sprite panel = sprite.Aspect() > kPanelAspect ? sprite.FitAspect (kPanelAspect) : sprite;
    // The top edge stays where it is.
    panel.h = std::min (panel.h, (float) (kPanelRows * linePixels));
    return panel;
}

// Null for an unknown key, and also for a known one whose texture could not be made.
Texture* DirectoriesView::GetInfoTexture (const std::string& key) const noexcept
{
    for (size_t i = 0; i < kFolderRows.size(); ++i)
        if (key == kFolderRows[i].key)
            return infos[i];
    return nullptr;
}

// Starts from a cleared texture so that texts do not pile up. An empty text leaves the bare grey
// strip, which is how _Draw wipes the scan status.
void DirectoriesView::WriteStatus (Texture* texture, const std::string& text, float grey)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, directories_view_detail::kStatusGrey);
    if (! text.empty())
        texture->TextString (text, Rect { 0.0f, 0.1f, 1.0f, 0.8f }, grey, 2, 1);
}

void DirectoriesView::WriteCount()
{
    WriteStatus (pluginCount, "Found " + std::to_string (CountCachedPlugins()) + " VSTs", 1.0f);
}

void DirectoriesView::DrawModeText (int mode, Texture* texture)
{
    // ExperimentalSelector::Set passes modeText on unchecked, so null has to be handled here.
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, directories_view_detail::kStatusGrey);
    if (mode >= 0 && mode < (int) kModeTexts.size())
        texture->Text (kModeTexts[(size_t) mode], Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.9f, 1, 1);
}

// Lists the folder's files on each call, so callers limit how often they ask. A null location
// gives an empty path and a count of 0.
void DirectoriesView::WriteInfo (const std::string& key, Texture* info, WindowsResourceLocation* location)
{
    if (info == nullptr)
        return;
    info->Clear();
    info->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, directories_view_detail::kStatusGrey);
    info->GetLayer (0).uniform = 0;
    // The data folder has a path but no file pattern to count, so it gets one centred line where
    // the others get two.
    if (key == "datafolder")
    {
        info->TextLeft (("   " + getAppDataFolderFor ("")).c_str(), Rect { 0.0f, 0.2f, 1.0f, 0.6f }, 1.0f, 2, 1);
        return;
    }
    const auto pattern = resourcePatternFor (key);
    std::vector<std::string> files;
    std::string path;
    if (location != nullptr)
    {
        location->ListFiles (files, pattern, false);
        path = location->GetFolderPath();
    }
    info->TextLeft (("   " + path).c_str(), Rect { 0.0f, 0.0f, 1.0f, 0.5f }, 1.0f, 21, 1);
    const auto count = "   Found " + std::to_string (files.size()) + " " + key + ". (" + pattern + ")";
    info->TextLeft (count.c_str(), Rect { 0.0f, 0.5f, 1.0f, 0.5f }, 1.0f, 1, 1);
}

// The click is not marked as consumed here, so rectangles tested in the same frame must not
// overlap, or one click would trigger both.
bool DirectoriesView::Clicked (const Sprite& rect, const MouseState& mouse) const noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (rect);
}

// Only draws, with a raised depth under the pointer; the caller has to test the click itself.
Texture* DirectoriesView::Button (const Sprite& rect, Texture* texture, const MouseState& mouse)
{
    Sprite shown = rect;
    shown.depth = mouse.IsOver (rect) ? 1.0f : 0.0f;
    Sprite added;
    DrawTextureSprite (added, shown, texture);
    return texture;
}

void DirectoriesView::DrawFolderRow (ModuleAPI& hostApi, const Sprite& panel, const MouseState& mouse, float x,
                                     float labelColumn, float y, float h, const std::string& key, Texture* label,
                                     Texture* info, bool refresh, bool shift)
{
    // Cleared at the start of _Draw, so it ends up holding the keys of this frame's rows from top
    // to bottom.
    drawnKeys.push_back (key);
    const Sprite labelRect = panel.Sub (x, y, labelColumn - x, h).ScaleHeightCentred (0.95f);
    Button (labelRect, label, mouse);
    // The data folder can be changed only with shift held, which guards it against a stray click.
    if (Clicked (labelRect, mouse) && (key != "datafolder" || shift))
        controller.PushCommand (new TonvexaInterface::SelectFolderCommand (key));

    // Listing files on every frame would be slow, so it happens only for an empty texture or after
    // the folders have changed.
    if (info != nullptr && (refresh || info->IsEmpty()))
    {
        std::unique_ptr<WindowsResourceLocation> location (key == "datafolder" ? nullptr
                                                                                : hostApi.CreateResourceLocation (key, 0));
        WriteInfo (key, info, location.get());
    }
    Sprite added;
    DrawTextureSprite (added, panel.Sub (labelColumn, y, 1.0f - labelColumn, h).ScaleHeightCentred (0.95f), info);

    // The data folder has no reset button.
    if (key == "datafolder")
        return;
    const Sprite reset = panel.Sub (0.9f, y, 0.1f, h).ScaleHeightCentred (0.95f).FitAspectRight (1.0f);
    Button (reset, resetIcon, mouse);
    if (Clicked (reset, mouse))
    {
        std::unique_ptr<WindowsResourceLocation> location (hostApi.CreateResourceLocation (key, 0));
        if (location != nullptr)
        {
            location->Forget();
            // Written with the same location after Forget, so the row shows the folder that now
            // applies without waiting for a refresh.
            WriteInfo (key, info, location.get());
        }
    }
}

bool DirectoriesView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    using namespace directories_view_detail;
    drawnKeys.clear();
    // Asked once per frame and handed to every row, so that they all act on the same answer.
    const bool refresh = TonvexaInterface::SelectFolderCommand::TakeResourcesChanged();

    AddViewLight (*api, 0.5f, -0.1f, kLightSize, kLightSize);
    SetSpriteColour (kSpriteColour);
    Sprite added;
    DrawTextureSprite (added, sprite, background);

    const Sprite panel = PanelOf (sprite, LinePixels());
    const float r = 1.0f / (float) kPanelRows;
    // The label column is eight row heights wide, as a fraction of the panel's width: rows of 20
    // pixels on a panel of 800 give 160 / 800 = 0.2.
    const float D = 8.0f * r * panel.h / panel.w;
    const int mode = GetMode();
    const bool standalone = api->IsStandalone();
    const auto& style = *api->GetStyle();

    Sprite selectorRect = panel.Sub (0.2f, 0.94f * r, 0.6f, 2.0f * r);
    // Keeps the selector from becoming a very long strip on a wide panel.
    if (selectorRect.Aspect() > 12.0f)
        selectorRect = selectorRect.FitAspect (12.0f);
    experimentalSelector.Draw (*api, selectorRect, drums[0], mouse, style);

    Sprite help = panel.Sub (0.8f, 0.94f * r, 0.2f, 2.0f * r);
    if (help.Aspect() > 1.5f)
        help = help.FitAspectRight (1.5f);
    help = help.FitAspect (1.0f);
    Button (help, helpButton, mouse);
    if (Clicked (help, mouse))
    {
        // A non-empty setting takes the place of the built-in address.
        const auto address = api->LookupString (kModuleListSetting);
        api->OpenInBrowser (address.empty() ? kModuleListAddress : address);
    }

    DrawTextureSprite (added, panel.Sub (0.0f, 3.44f * r, 1.0f, r), modeText);
    // The selector ends at 2.94 rows and the mode text covers 3.44 to 4.44, so half a row stays
    // free on either side of the text.
    float y = 4.94f * r;

    // Minimal mode leaves this block out and y unchanged, so the folder rows move up by one: they
    // start at 6.94 rows, not at 7.94.
    if (mode != minimal)
    {
        if (standalone)
        {
            const Sprite scan = panel.Sub (0.0f, y, D, r);
            Button (scan, scanDefault, mouse);
            if (Clicked (scan, mouse))
                controller.PushCommand (new TonvexaInterface::ScanForPluginsCommand (false, true));
        }
        // One row below y, which moves on only after the scan status has been drawn beside the
        // first button.
        const Sprite vst = panel.Sub (0.0f, y + r, D, r);
        Button (vst, vstButton, mouse);
        // The button is also drawn when not standalone, but then a click does nothing.
        if (standalone && Clicked (vst, mouse))
            controller.PushCommand (new TonvexaInterface::ScanForPluginsCommand (false, true, "vsts"));

        std::string text;
        if (api->GetPluginScanStatus (&text, &scanProgress) && ! text.empty())
        {
            // The status is asked for on every frame, but the texture is redrawn only when the
            // text differs.
            if (text != scanStatusText)
            {
                scanStatusText = text;
                WriteStatus (scanStatus, text, 0.8f);
            }
        }
        else if (! scanStatusText.empty())
        {
            // Emptying the remembered text makes this branch run once after a scan, not on each
            // idle frame.
            scanStatusText.clear();
            WriteStatus (scanStatus, {}, 0.8f);
        }
        DrawTextureSprite (added, panel.Sub (D, y, 1.0f - D, r), scanStatus);

        y += r;
        // Ends at 0.85 of the panel, clear of the reset button that begins at 0.9 or later.
        const Sprite count = panel.Sub (D, y, 1.0f - D - 0.15f, r);
        DrawTextureSprite (added, count, pluginCount);
        if (Clicked (count, mouse))
            root.OpenView (new PluginBrowserView (root, controller));
        if (standalone)
        {
            const Sprite reset = panel.Sub (0.9f, y, 0.1f, r).ScaleHeightCentred (0.95f).FitAspectRight (1.0f);
            Button (reset, resetIcon, mouse);
            if (Clicked (reset, mouse))
            {
                controller.SetSetting ("vsts", "");
                controller.PushCommand (new TonvexaInterface::ScanForPluginsCommand (true, false));
                // Stands until the controller has been busy and turns idle again, when WriteCount
                // replaces it.
                WriteStatus (pluginCount, kNoPlugins, 1.0f);
            }
        }
    }

    y += 2.0f * r;
    const bool shift = shiftHeld != nullptr && shiftHeld();
    DrawFolderRow (*api, panel, mouse, 0.0f, D, y, r, kFolderRows[0].key, folderLabels[0], infos[0], refresh, shift);
    y += r;
    DrawFolderRow (*api, panel, mouse, 0.0f, D, y, r, kFolderRows[1].key, folderLabels[1], infos[1], refresh, shift);
    // Two rows on, which leaves an empty one after the pair shown in every mode.
    y += 2.0f * r;

    // Sample Banks, row 2 of the table, appears in this mode only, which is why the loop below
    // starts at 3.
    if (mode == experimental)
    {
        velmoraSelector.Draw (*api, panel.Sub (0.0f, y, D, r).ScaleCentred (0.95f), drums[1], mouse, style);
        const Sprite status = panel.Sub (D, y, 1.0f - D, r);
        DrawTextureSprite (added, status, velmoraStatus);
        // The status reacts to a click whether the plugin was found or not.
        if (Clicked (status, mouse))
        {
            const auto address = api->LookupString (kVelmoraSetting);
            api->OpenInBrowser (address.empty() ? kVelmoraAddress : address);
        }
        y += r;
        DrawFolderRow (*api, panel, mouse, 0.0f, D, y, r, kFolderRows[2].key, folderLabels[2], infos[2], refresh, false);
        y += r;
    }
    if (mode != minimal)
        for (size_t i = 3; i < kFolderRows.size(); ++i)
        {
            DrawFolderRow (*api, panel, mouse, 0.0f, D, y, r, kFolderRows[i].key, folderLabels[i], infos[i], refresh,
                           false);
            y += r;
        }

    // The button is offered only while the controller has no plugin scanner. It sits below
    // whatever rows the mode has shown; in experimental mode it covers 18.94 to 20.94 rows, so a
    // row added above needs room within kPanelRows.
    if (controller.GetPluginScanner() == nullptr)
    {
        y += r;
        const Sprite apply = panel.Sub (0.0f, y, 1.0f, 2.0f * r).FitAspect (3.0f);
        Button (apply, applyButton, mouse);
        if (Clicked (apply, mouse))
        {
            api->StartResourceDiscovery();
            // The one place where the view answers false; the idle check below is then skipped.
            return false;
        }
    }

    const bool idle = controller.IsIdle();
    // Acts on the change from busy to idle, not on the idle state itself, because counting lists
    // the cache folder.
    if (idle && ! wasIdle)
        WriteCount();
    wasIdle = idle;
    return true;
}
