#pragma once

#include "framework/DedoridModule.h"
#include "ui/View.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class RenderLoop;
class Texture;
class TonvexaInterface;
class WindowsResourceLocation;

// The folders page: where plug-ins, the data folder, patches and resource files are, and which
// groups of modules the module browser offers. Each folder row shows the folder in use and how
// many files of its kind it holds (counted when the page opens, after a folder choice was
// saved and after a reset, never every frame); a click on its name queues the folder chooser,
// the icon resets it. The plug-in rows start scans, show the plug-in count (recounted when the
// controller turns idle) and open the plug-in browser. Apply starts a new resource discovery
// and closes the page. An overlay (layer 1). [gl]
class DirectoriesView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xd0000000;
    static constexpr std::uint32_t kSpriteColour = 0xff485d5d;
    static constexpr int kPanelRows = 22;
    static constexpr float kPanelAspect = 1.3f;
    // The module list page ("?") and the maker's download page of the effects add-on: settings,
    // with these addresses when unset.
    static constexpr const char* kModuleListSetting = "module list address";
    static constexpr const char* kModuleListAddress = "https://www.example.com/modules";
    static constexpr const char* kVelmoraSetting = "velmora download address";
    static constexpr const char* kVelmoraAddress = "https://www.example.com/downloads/velmora";
    static constexpr const char* kVelmoraInstalled = "Velmora plugin installed! (experimental add-on)";
    static constexpr const char* kVelmoraMissing = "Velmora plugin not installed, click to download";
    static constexpr const char* kNoPlugins = "Found no plugins";

    enum Mode
    {
        minimal = 0,
        standard = 1,
        experimental = 2
    };

    struct FolderRow
    {
        const char* label;
        const char* key;
    };
    // "Data Folder", "Patches", then the resource folders in drawing order.
    static const std::array<FolderRow, 8> kFolderRows;
    static const std::array<const char*, 3> kModeTexts;

    struct Selector : DedoridModule::SlotMachineSelector
    {
        explicit Selector (DirectoriesView& ownerView) : owner (ownerView) {}
        DirectoriesView& owner;
    };
    // Minimal / Default / Experimental: the settings "show experimental" and "only core modules".
    struct ExperimentalSelector final : Selector
    {
        using Selector::Selector;
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };
    // Whether the effects add-on's group is offered: the setting "show velmora".
    struct VelmoraSelector final : Selector
    {
        using Selector::Selector;
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int value) override;
        int Get() override;
    };

    DirectoriesView (RenderLoop& root, TonvexaInterface& controller);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // [gl] One folder row: label button (folder chooser), info texture (path and count), reset icon.
    void DrawFolderRow (ModuleAPI& hostApi, const Sprite& panel, const MouseState& mouse, float x, float labelColumn,
                        float y, float h, const std::string& key, Texture* label, Texture* info, bool refresh,
                        bool shift);
    // [gl] The mode's explanation into the texture.
    void DrawModeText (int mode, Texture* texture);

    // [any] The module mode from the settings.
    int GetMode();
    // [any] Plug-ins in the cache: its "*.txt" files, less its screening file, at least 0.
    static int CountCachedPlugins();
    // The panel of a view sprite for a line height in pixels.
    static Sprite PanelOf (const Sprite& sprite, int linePixels) noexcept;
    // The line height in pixels of the graphics settings.
    int LinePixels();

    // Whether Shift is held (the framework's modifier keys; tests give their own).
    std::function<bool()> shiftHeld;

    // For tests: the folder keys drawn in the last frame, a folder row's info texture, the
    // plug-in count's texture.
    const std::vector<std::string>& GetDrawnKeys() const noexcept { return drawnKeys; }
    Texture* GetInfoTexture (const std::string& key) const noexcept;
    Texture* GetCountTexture() const noexcept { return pluginCount; }
    Texture* GetVelmoraStatus() const noexcept { return velmoraStatus; }

private:
    void WriteStatus (Texture* texture, const std::string& text, float grey);
    void WriteCount();
    void WriteInfo (const std::string& key, Texture* info, WindowsResourceLocation* location);
    bool Clicked (const Sprite& rect, const MouseState& mouse) const noexcept;
    Texture* Button (const Sprite& rect, Texture* texture, const MouseState& mouse);

    RenderLoop& root;
    TonvexaInterface& controller;
    Texture* background = nullptr;
    Texture* scanDefault = nullptr;
    Texture* vstButton = nullptr;
    std::array<Texture*, 8> folderLabels {};
    std::array<Texture*, 8> infos {};
    Texture* applyButton = nullptr;
    Texture* modeText = nullptr;
    Texture* resetIcon = nullptr;
    Texture* pluginCount = nullptr;
    Texture* scanStatus = nullptr;
    std::array<Texture*, 2> drums {};
    Texture* helpButton = nullptr;
    Texture* velmoraStatus = nullptr;
    bool velmoraInstalled = false;
    bool wasIdle = true;
    std::string scanStatusText;
    int scanProgress = 0;
    ExperimentalSelector experimentalSelector { *this };
    VelmoraSelector velmoraSelector { *this };
    std::vector<std::string> drawnKeys;
};
