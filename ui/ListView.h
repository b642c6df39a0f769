#pragma once

#include "render/SmoothValue.h"
#include "ui/View.h"

#include <cstdint>
#include <string>

// The base of every popup list: an overlay with one to three side-by-side panes of rows in a
// column at the left or right edge of the view, over a backdrop that darkens what lies below.
// Only visible rows are visited, and each row drawn is cached in a texture of its pane, so a
// row is drawn again only when it scrolls into a free cache slot (the slot farthest from the
// middle of the pane is taken when none is free). Each pane scrolls with the wheel or a drag
// with momentum; the keyboard moves the selection and a typed text searches the current pane.
// Subclasses say how many items there are, how one is drawn and what a click does.
//
// A list closes (its frame answers false) on a click outside the column, a click on empty
// space in a pane, a false answer of ItemClicked, or Escape (View::Frame).
//
// GL thread; textures come from the view's own host API (4 of the view plus, per pane drawn,
// rowsPerScreen + 2 rows and 3 spares: 169 for three panes of 50 rows). [gl]
class ListView : public View
{
public:
    static constexpr int kMaxPanes = 3;
    static constexpr int kMaxRowSlots = 100;
    static constexpr int kSpareTextures = 3;
    static constexpr int kExtraRowSlots = 2;
    static constexpr int kMinRowsPerScreen = 3;
    static constexpr int kMaxRowsPerScreen = 50;
    // A pane is this many line heights wide.
    static constexpr float kPaneLineHeights = 8.0f;
    static constexpr std::uint32_t kItemColour = 0xf00fff00u; // handed to DrawItem
    static constexpr std::uint32_t kHighlightColour = 0x90ffffffu;
    static constexpr float kSpriteGrey = 0.25f;

    struct PaneState
    {
        bool prepared = false;
        // Entry j: the item whose row is cached in row texture j, or -1.
        std::int32_t rowSlots[kMaxRowSlots];
        Texture* spareTextures[kSpareTextures] {};
        Texture* rowTextures[kMaxRowSlots] {};
        // In rows: item i is drawn in screen row i + position (0: item 0 at the top).
        SmoothValue scroll;
        std::int32_t slotCount = 0;

        PaneState() noexcept;
    };

    // [gl] An overlay (layer 1) of `paneCount` panes (1 to 3) at the left edge, or at the right
    // one when `rightAligned`; rowsPerScreen from the view's height, the display's density and
    // the style's line height.
    ListView (ModuleAPI& hostApi, int paneCount, bool rightAligned);
    ~ListView() override;

    // Column, backdrop, keys, panes and the type-ahead box (see the class note).
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // --- the list's slots, after View's -----------------------------------------------------
    // True with a colour: the item's row sprites take it (0xAARRGGBB).
    virtual bool GetItemColour (int index, std::uint32_t& colour);
    // Draws item `index` of `pane` into its row texture, which is empty; the colour argument is
    // kItemColour.
    virtual bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) = 0;
    // A click on a row (x: the pointer across the row, 0 to 1) or Return on the selection
    // (x 0); false closes the list.
    virtual bool ItemClicked (int index, int pane, float x) = 0;
    // Every frame the button is held over a row; `seconds` of holding. The answer is not used.
    virtual bool ItemHeld (int index, int pane, float x, float seconds);
    // The keyboard or the type-ahead search moved the selection. The answer is not used.
    virtual bool SelectionMoved (int index, int pane);
    // Draws one pane and handles its pointer input; false closes the list.
    virtual bool HandleInput (const Sprite& sprite, const MouseState& mouse, PaneState& state, int pane);
    virtual int ItemCount (int pane) = 0;
    // The type-ahead search: an item of `pane` matching `text` (from `start`, the selection),
    // or -1.
    virtual int FindItem (int pane, int start, const std::string& text);

    // Every cached row of the three panes is drawn again when it is next visible.
    void InvalidateRows() noexcept;
    // Selects the item (limited to the current pane's items), centres the pane on it and
    // reports SelectionMoved.
    void SelectItem (int index);

    int GetRowsPerScreen() const noexcept { return rowsPerScreen; }
    int GetSelection() const noexcept { return selection; }
    int GetCurrentPane() const noexcept { return currentPane; }
    const std::string& GetTypeAhead() const noexcept { return typeAhead; }
    const PaneState& GetPane (int pane) const noexcept { return panes[pane]; }
    // The list column for a frame sprite (see _Draw).
    Sprite ColumnOf (const Sprite& sprite) const noexcept;

    // [any] Rows that fit a view `heightPixels` high at `dotsPerInch` with rows `lineHeight`
    // centimetres high: rounded, 3 to 50.
    static int RowsPerScreen (int heightPixels, float dotsPerInch, float lineHeight) noexcept;

protected:
    // First frame of a pane: its scroll and row cache.
    void PreparePane (PaneState& state, int pane);
    // The pane's scroll limits for its item count; the position is kept within them.
    void LimitPane (PaneState& state, int count) noexcept;
    // Puts the pane's scroll at rest with the selection in the middle (within the limits).
    void CentrePane (PaneState& state) noexcept;
    // Moves the keyboard to the neighbouring pane, keeping the screen row.
    void MoveToPane (int pane);
    // The cache slot of item `index` in the pane, drawing the item into it when it was not
    // cached; -1 when the pane has no slot.
    int RowSlotFor (PaneState& state, int index, int pane);

    Texture* hoverTexture = nullptr;
    Texture* backdropTexture = nullptr;
    Texture* selectionTexture = nullptr;
    Texture* typeAheadTexture = nullptr;
    PaneState panes[kMaxPanes];
    std::int32_t paneCount = 1;
    std::uint8_t rightAligned = 0;
    std::int32_t rowsPerScreen = kMinRowsPerScreen;
    std::int32_t selection = -1;
    std::int32_t currentPane = 0;
    std::string typeAhead;
    std::string shownTypeAhead;

private:
    // Keys of the frame; true with `result` set when Return ends the frame.
    bool HandleKeys (const KeyState& keys, bool& result);
    void DrawBackdrop (const Sprite& sprite, const Sprite& column);
    void DrawTypeAhead (const Sprite& column);
};
