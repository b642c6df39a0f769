#pragma once

#include "framework/DedoridModule.h"
#include "ui/View.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class RenderLoop;
class Texture;
class TonvexaInterface;
struct ModuleStyle;

// The page where the user sets the look: text size (row height), tooltips, what the arrow keys
// do, and the module and default fonts. "Apply Settings" writes "Preferences/style.txt", which
// the controller reads at the next start; "Restore Defaults" empties it. The tooltips drum acts
// at once on the shared style, and a change of the row height (text size or display density)
// reopens the page at the new size. An overlay (layer 1). [gl]
class GraphicsSettingsView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xd0000000;
    static constexpr std::uint32_t kSpriteColour = 0xff485d48;
    static constexpr const char* kRestartMessage = "The settings will be changed after restarting the application.";

    // The selectors, each owned by the view and holding it as owner.
    struct Selector : DedoridModule::SlotMachineSelector
    {
        explicit Selector (GraphicsSettingsView& ownerView) : owner (ownerView) {}
        GraphicsSettingsView& owner;
    };
    // A selector of fixed texts whose value lives in the selector.
    struct ValueSelector : Selector
    {
        ValueSelector (GraphicsSettingsView& ownerView, std::vector<const char*> itemTexts)
            : Selector (ownerView), items (std::move (itemTexts))
        {
        }
        int GetCount() override { return (int) items.size(); }
        std::string GetItemText (int index) override;
        void Set (int v) override { value = v; }
        int Get() override { return value; }
        std::vector<const char*> items;
        std::int32_t value = 0;
    };
    struct DepthSelector final : ValueSelector
    {
        explicit DepthSelector (GraphicsSettingsView& o) : ValueSelector (o, { "Flat Look", "Default Look" }) {}
    };
    struct ShaderSelector final : ValueSelector
    {
        explicit ShaderSelector (GraphicsSettingsView& o) : ValueSelector (o, { "Dark/Colored", "Grey/Flat" }) {}
    };
    struct BrightnessSelector final : ValueSelector
    {
        explicit BrightnessSelector (GraphicsSettingsView& o)
            : ValueSelector (o, { "Darker", "Default Grey", "Brighter" })
        {
        }
    };
    struct LineHeightSelector final : ValueSelector
    {
        explicit LineHeightSelector (GraphicsSettingsView& o)
            : ValueSelector (o, { "Small Text", "Medium Text", "Large Text" })
        {
        }
        // Line heights in centimetres of items 0, 1 and 2.
        std::array<float, 3> heights { 0.7f, 1.0f, 1.5f };
    };
    struct ArrowKeyControlSelector final : ValueSelector
    {
        explicit ArrowKeyControlSelector (GraphicsSettingsView& o)
            : ValueSelector (o, { "Arrow keys change patch", "Arrow keys do nothing" })
        {
        }
    };
    // Reads and writes the shared style's tooltips flag: off acts at once on parameter hints.
    struct TooltipsSelector final : Selector
    {
        using Selector::Selector;
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int v) override;
        int Get() override;
    };
    // Reads and writes the shared style's thumbnails flag.
    struct ThumbsSelector final : Selector
    {
        using Selector::Selector;
        int GetCount() override { return 2; }
        std::string GetItemText (int index) override;
        void Set (int v) override;
        int Get() override;
    };
    // A typeface: the bracketed default entry, then the installed typefaces that pass
    // FilterTypefaceNames, each drawn in its own typeface.
    struct FontSelector final : Selector
    {
        // Font index 0: the module font; 1: the default font.
        FontSelector (GraphicsSettingsView& ownerView, int fontIndex, const std::vector<std::string>& typefaces);
        void DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style) override;
        int GetCount() override { return (int) fontList.size(); }
        std::string GetItemText (int index) override;
        void Set (int v) override;
        int Get() override;

        std::int32_t fontIndex = 0;
        std::vector<std::string> fontList;
        std::string selectedName;
    };

    // The typeface list from the framework (read once per page).
    GraphicsSettingsView (RenderLoop& root, TonvexaInterface& controller);
    // Over a given host API and typeface list (tests, benchmarks).
    GraphicsSettingsView (ModuleAPI& hostApi, RenderLoop& root, TonvexaInterface& controller,
                          const std::vector<std::string>& typefaces);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // [any] The installed typeface names that the font drums offer: names naming scripts the
    // fonts are chosen for, and symbol fonts, are left out (see the .cpp for the lists).
    static std::vector<std::string> FilterTypefaceNames (const std::vector<std::string>& names);
    // [any] The style file's bytes for the drums' choices (the text and one zero byte).
    struct Choices
    {
        int depth = 1;
        int brightness = 1;
        int lineHeight = 1;
        int arrowKeys = 0;
        std::string moduleFont;
        std::string defaultFont;
        bool flat = false;
        bool thumbs = false;
        bool tooltips = true;
    };
    static std::string MakeStyleText (const Choices& choices);
    // [any] Writes the bytes to "style.txt" in the data folder's "Preferences" folder through a
    // temporary sibling that then replaces the file; on failure the old file stays and the
    // answer is the error (path and reason), else empty.
    static std::string WriteStyleFile (const std::string& bytes);
    // Row height in pixels for a line height in centimetres at the given density.
    static int RowPixels (float dpi, float centimetres) noexcept;

    Choices CurrentChoices();
    // The message the last Apply or Restore showed.
    const std::string& GetLastMessage() const noexcept { return lastMessage; }

    DepthSelector depth { *this };
    ShaderSelector shader { *this };
    BrightnessSelector brightness { *this };
    LineHeightSelector lineHeight { *this };
    ArrowKeyControlSelector arrowKeys { *this };
    FontSelector moduleFont;
    FontSelector defaultFont;
    TooltipsSelector tooltips { *this };
    ThumbsSelector thumbs { *this };

    ModuleStyle& Style();

private:
    // Writes the file and opens the restart warning, or a warning with the error.
    void Finish (const std::string& bytes);
    bool Button (const Sprite& rectangle, Texture* texture, const MouseState& mouse);

    RenderLoop& root;
    TonvexaInterface& controller;
    Texture* background = nullptr;
    Texture* veil = nullptr;
    std::array<Texture*, 5> drums {};
    Texture* moduleCaption = nullptr;
    Texture* defaultCaption = nullptr;
    Texture* applyButton = nullptr;
    Texture* restoreButton = nullptr;
    std::int32_t previousRowHeight = 0;
    std::string lastMessage;
};
