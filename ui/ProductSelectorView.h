#pragma once

#include "ui/View.h"

#include <array>
#include <cstdint>
#include <string>

class RenderLoop;
class Texture;

// The instrument selector: which instrument the user plays, shown as a row of icons; "Select"
// puts the matching tracker module at the head of the patch's chain. It stores nothing itself:
// the kind shown as chosen when it opens is the one the loaded tracker reported to the host
// API. Also the base of the terms page, which shows the same row. [gl]
class ProductSelectorView : public View
{
public:
    struct Entry
    {
        int kind;
        const char* title;
        int titleFlags;
        std::uint32_t highlight;
        int icon; // 0 guitar, 1 bass, 2 bowed string, 3 wind
        const char* tracker;
    };
    static constexpr int kEntryCount = 7;
    static const std::array<Entry, kEntryCount> kEntries;
    // The kind of a load into a chain place, and the grey levels of the view.
    static constexpr int kLoadKind = 6;
    static constexpr float kTextGrey = 0.7f;
    static constexpr float kFrameGrey = 0.2f;
    static constexpr float kIconGrey = 0.5f;
    static constexpr std::uint32_t kBackgroundColour = 0xd0000000;
    static constexpr const char* kQuestion = "Which instrument do you play?";
    static constexpr const char* kIntroduction =
        "Tonvexa listens to the instrument you play and turns it into MIDI as you play: it recognises "
        "notes, chords and expressions in real time. Trackers are offered for guitar, hex-pickup guitar, "
        "bass, bowed strings, wind instruments, external MIDI instruments and a player on the network, "
        "from a standard jack or a hex-pickup system.";

    // [gl] Builds the textures and preselects the kind the host API reports.
    ProductSelectorView (ModuleAPI& hostApi, RenderLoop& owner, int layer);

    // [gl] Makes `kind` the chosen entry and redraws the entry title (nothing for the same kind).
    void SetSelection (int kind);
    // [gl] The question, the icons and the entry title in `area`; a click (not a drag's end)
    // on an icon chooses it.
    void DrawInstrumentRow (const Sprite& area, const MouseState& mouse, const KeyState& keys);
    // [gl] The tracker module of the chosen entry; "Tonvexa 3" for a kind not in the table.
    std::string TrackerName() const;
    // [gl] Posts the load of the chosen tracker into the first place of the top-level chain.
    void LoadChosenTracker();

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    int GetSelection() const noexcept { return selected; }
    // [gl] Entries shown: 7 while the "networking" setting is not empty, else 6.
    int EntryCount();
    // The entry of a kind; the first for a kind not in the table.
    static const Entry& EntryOf (int kind) noexcept;
    // The icon strip of a row area with n entries, and cell i of it.
    static Sprite StripOf (const Sprite& area, int n) noexcept;
    static Sprite CellOf (const Sprite& strip, int i, int n) noexcept;
    // The "Select" button in the view sprite.
    static Sprite SelectRectOf (const Sprite& sprite) noexcept;
    // The SVG path of an icon shape (0 guitar, 1 bass, 2 bowed string, 3 wind).
    static const char* IconPath (int icon) noexcept;

protected:
    RenderLoop& owner;
    std::int32_t selected = 0;
    Texture* background = nullptr;
    Texture* introduction = nullptr;
    Texture* entryTitle = nullptr;
    Texture* question = nullptr;
    std::array<Texture*, kEntryCount> icons {};
    Texture* selectButton = nullptr;
};
