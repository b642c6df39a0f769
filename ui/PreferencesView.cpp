/*
 * Shows the preferences menu and opens the page behind the clicked button. The pages come from a
 * table of factories, so the menu can be built with other pages than the program's own. Three
 * orders meet here: the button textures, the rows on screen and the entries themselves; EntryOfRow
 * turns a row into an entry, and _Draw turns the entry into a texture index. Each draw works out
 * the rectangles anew and uses the same ones for drawing and for the pointer.
 */
#include "ui/PreferencesView.h"

#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "framework/ModuleAPI.h"
#include "framework/SystemShell.h"
#include "patch/AppDataFolder.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"
#include "ui/AudioDevicesView.h"
#include "ui/DirectoriesView.h"
#include "ui/FactoriesView.h"
#include "ui/GraphicsSettingsView.h"
#include "ui/MainComponent.h"
#include "ui/ProductSelectorView.h"
#include "ui/ViewLight.h"

// The table is built on the first call and shared afterwards; C++ makes that initialisation happen
// once even if threads race. The factories capture nothing, so they stay valid for any root or
// controller passed in later.
const PreferencesPages& PreferencesPages::Program()
{
    static const PreferencesPages pages = [] {
        PreferencesPages table;
        table.trackerSelector = [] (ModuleAPI& api, RenderLoop& root) -> View* {
            return new ProductSelectorView (api, root, 1);
        };
        table.folders = [] (RenderLoop& root, TonvexaInterface& controller) -> View* {
            return new DirectoriesView (root, controller);
        };
        table.repositories = [] (ModuleAPI& api, RenderLoop& root, TonvexaInterface& controller) -> View* {
            // The index fetches share the root's background job when the root has one.
            auto* main = dynamic_cast<MainComponent*> (&root);
            return new FactoriesView (api, controller, main != nullptr ? &main->GetBackgroundJob() : nullptr);
        };
        table.audioDevices = [] (RenderLoop& root, TonvexaInterface& controller, bool dedicated) -> View* {
            return new AudioDevicesView (root, controller, dedicated);
        };
        table.graphics = [] (RenderLoop& root, TonvexaInterface& controller) -> View* {
            return new GraphicsSettingsView (root, controller);
        };
        return table;
    }();
    return pages;
}

// Delegates with a copy of the program's table, so the view does not depend on the shared one.
PreferencesView::PreferencesView (ModuleAPI& hostApi, RenderLoop& rootToUse, TonvexaInterface& controllerToUse)
    : PreferencesView (hostApi, rootToUse, controllerToUse, PreferencesPages::Program())
{
}

PreferencesView::PreferencesView (ModuleAPI& hostApi, RenderLoop& rootToUse, TonvexaInterface& controllerToUse,
                                  PreferencesPages pagesToUse)
    : View (hostApi, 1), root (rootToUse), controller (controllerToUse), pages (std::move (pagesToUse))
{
    // This is the texture order, not the order on screen. The caption numbers in _Draw are
    // positions in this array, so a change here must be made there as well.
    static constexpr Entry order[] = { Entry::trackerSelector, Entry::audioDevices, Entry::dataFolder,
                                       Entry::repositories,    Entry::folders,      Entry::graphics };
    for (size_t i = 0; i < buttons.size(); ++i)
        buttons[i] = api->NewButtonTexture (CaptionOf (order[i]), api->GetStyle());
    const HostInfo* host = api->GetHostInfo();
    // Missing host information counts as not being this edition, which leaves the tracker row in
    // the menu.
    velmoraEdition = host != nullptr && host->productName == "Velmora";
    background = api->CreateTexture (1);
    if (background != nullptr)
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kVeilColour));
}

const char* PreferencesView::CaptionOf (Entry entry) noexcept
{
    switch (entry)
    {
        case Entry::trackerSelector: return "SELECT TRACKER";
        case Entry::audioDevices: return "AUDIO DEVICES";
        case Entry::folders: return "PLUGINS";
        case Entry::repositories: return "PATCHES";
        case Entry::graphics: return "GRAPHICS & UI";
        case Entry::dataFolder: return "DATA FOLDER";
        case Entry::none: break;
    }
    return "";
}

// In the Velmora edition the rows move up by one and "SELECT TRACKER" drops out: row 0 becomes
// "AUDIO DEVICES" and row 1 "PLUGINS". The last row then falls past the end and gives none.
PreferencesView::Entry PreferencesView::EntryOfRow (int row) const noexcept
{
    static constexpr Entry rows[] = { Entry::trackerSelector, Entry::audioDevices, Entry::folders,
                                      Entry::repositories,    Entry::graphics,     Entry::dataFolder };
    const int index = velmoraEdition ? row + 1 : row;
    return index >= 0 && index < kRows ? rows[index] : Entry::none;
}

Sprite PreferencesView::MenuOf (const Sprite& sprite) noexcept { return sprite.ScaleCentred (kMenuScale); }

// The row height always comes from kRows, so buttons keep their size and place when an edition
// shows fewer of them.
Sprite PreferencesView::ButtonOf (const Sprite& sprite, int row) noexcept
{
    return MenuOf (sprite).Row (row, (float) kRows).ScaleCentred (kButtonScale);
}

// A factory left empty in the table opens nothing, since page stays null. A page that is made goes
// straight to the root, and this view keeps no pointer to it.
void PreferencesView::Open (Entry entry)
{
    View* page = nullptr;
    switch (entry)
    {
        case Entry::trackerSelector:
            if (pages.trackerSelector)
                page = pages.trackerSelector (*api, root);
            break;
        case Entry::audioDevices:
            if (pages.audioDevices)
            {
                const auto* engine = controller.GetEngine();
                // True only if there is an engine and it names a dedicated input; without an
                // engine the page opens in its ordinary form.
                const bool dedicated = engine != nullptr && engine->GetDedicatedInputName().isNotEmpty();
                page = pages.audioDevices (root, controller, dedicated);
            }
            break;
        case Entry::folders:
            if (pages.folders)
                page = pages.folders (root, controller);
            break;
        case Entry::repositories:
            if (pages.repositories)
                page = pages.repositories (*api, root, controller);
            break;
        case Entry::graphics:
            if (pages.graphics)
                page = pages.graphics (root, controller);
            break;
        case Entry::dataFolder:
        {
            // Revealing "Patches" would open it rather than select it on this platform: open the
            // data folder itself, so that "Patches" shows among its folders.
            const juce::File folder = appDataFile ("");
            auto& shell = SystemShell::Get();
            // The reveal function may be unset, and the click then has no effect. No page is made
            // in either case.
            if (shell.revealFile)
                shell.revealFile (folder);
            break;
        }
        case Entry::none: break;
    }
    if (page != nullptr)
        root.OpenView (page);
}

bool PreferencesView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState&)
{
    AddPointerLight (*api, mouse, kLightIntensity, kLightDistance);

    Sprite added;
    DrawTextureSprite (added, sprite.Sub (0.0f, 0.0f, 1.0f, 1.0f), background);
    SetSpriteColour (kSpriteColour);

    const Sprite menu = MenuOf (sprite);
    for (int row = 0; row < kRows; ++row)
    {
        const Entry entry = EntryOfRow (row);
        // Leaves the unused row empty instead of closing the gap.
        if (entry == Entry::none)
            continue;
        Sprite button = ButtonOf (sprite, row);
        const bool over = mouse.IsOver (button);
        // Set after the pointer test, and the hovered button alone gets depth 1.
        button.depth = over ? 1.0f : 0.0f;
        // For example, "PLUGINS" is row 2 on screen, or row 1 in the Velmora edition, but its
        // texture is number 4 in both.
        const int caption = entry == Entry::trackerSelector ? 0
                            : entry == Entry::audioDevices  ? 1
                            : entry == Entry::dataFolder    ? 2
                            : entry == Entry::repositories  ? 3
                            : entry == Entry::folders       ? 4
                                                            : 5;
        DrawTextureSprite (added, button, buttons[(size_t) caption]);
        if (over && mouse.consumed == 0 && mouse.clicked > 0)
            Open (entry);
    }
    // False only for an unconsumed click outside the menu area. A click between two buttons is
    // still inside the menu and gives true, as does a frame without a click.
    return ! (mouse.consumed == 0 && mouse.clicked > 0 && ! mouse.IsOver (menu));
}
