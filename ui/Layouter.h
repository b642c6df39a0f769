#pragma once

#include "ui/View.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class RenderLoop;
struct ChainLayout;
struct SlotRecord;

// The occupied slot records of the player by module id: what the layouters look modules up in.
// A fixed table sorted by id, so that filling it every frame allocates nothing. [gl]
class LayoutSlots
{
public:
    static constexpr int kCapacity = 100;

    void Clear() noexcept { size = 0; }
    // Adds a record under its module id (a record without one, a full table or an id already
    // present is ignored).
    void Add (SlotRecord& record) noexcept;
    // Clears the table and adds every occupied record of the host API's slots.
    void Fill (ModuleAPI& api) noexcept;
    // The record of the module, or null.
    SlotRecord* Find (int moduleId) const noexcept;
    // Of the records hosted in the processor slot, the one with the largest module id, or null.
    SlotRecord* FindBySlot (int slot) const noexcept;
    int Size() const noexcept { return size; }

private:
    struct Entry
    {
        int moduleId = 0;
        SlotRecord* record = nullptr;
    };
    std::array<Entry, kCapacity> entries {};
    int size = 0;
};

// What one frame of a layouter works with: the view rectangle, the patch's chain layout, the
// first-row rectangle R (the full view width, one row high), the slot table, the root with its
// view factory, the frame's input, the zoom (rows), whether the MIDI control module stands
// beside the tracker (wide), the panel scale s, the panel aspect, whether chains get a gap
// before them, and the shrink G of each panel's rectangle about its centre.
struct LayoutFrame
{
    Sprite view;
    const ChainLayout* root = nullptr;
    Sprite firstRow;
    const LayoutSlots* slots = nullptr;
    RenderLoop* loop = nullptr;
    const MouseState* mouse = nullptr;
    const KeyState* keys = nullptr;
    float zoom = 1.0f;
    bool wide = false;
    float scale = 0.85f;
    float aspect = 1.167f;
    bool gap = true;
    float shrink = 0.98f;
};

// The accumulators of one walk: the x of the next panel in rows 0, 1 and 2 (rows from the third
// on share the third position), the current row and the mixer flag (1 once a node's first
// module was a "Mixer"). Positions are panel units while measuring and fractions of R's width
// while drawing.
struct RowPositions
{
    std::array<float, 3> position {};
    int row = 0;
    std::uint8_t mixer = 0;

    float& Current() noexcept { return position[(size_t) (row < 2 ? row : 2)]; }
};

// A layout engine of the modules view: each frame it walks the player's chain layout, gives
// every module a rectangle and has the module's panel view draw there. A layouter is a view of
// its own (never opened by the root): everything it draws, its lights and the sprites and
// parameter spots of the panel views, ends up in its own host API, from where the modules view
// takes them. It runs inside the modules view's frame, under the modules view's try-lock of the
// player lock.
//
// The panel views are kept by module id and the generation of the module's slot: at the start
// of each Draw the views of modules that left the patch, or whose slot has since been given
// another processor, are dropped, so a removed processor does not stay alive and a reused slot
// never shows the module it held before. [gl]
class Layouter : public View
{
public:
    static constexpr std::uint32_t kTopBandColour = 0xff779922u;
    static constexpr float kChainOffGrey = 0.1f;
    static constexpr int kTopLevelEntries = 5; // entries 0..4 are panels and chains
    static constexpr int kTopBandEntry = 5;    // entry 5 is drawn as bands at the top
    static constexpr int kMidiControlSlot = 32;
    static constexpr float kNarrowestRow = 100.0f;

    explicit Layouter (ModuleAPI& hostApi);
    ~Layouter() override;

    bool CapturesMouse() override { return true; }
    void OnClose() override {}
    bool _Draw (const Sprite&, const MouseState&, const KeyState&) override { return true; }

    // The rows at which every panel fits (1.0 to 4.0); 0 when the layouter does not search.
    virtual float FindZoom (const LayoutFrame& frame) = 0;
    // Adds the node's panels to the row positions (panel units).
    virtual void Measure (const ChainLayout& node, RowPositions& rows, const LayoutSlots& slots, int rowCount,
                          float scale, bool gap, int depth) = 0;
    // The widest row in panel units.
    virtual float TotalWidth (const ChainLayout& root, const LayoutSlots& slots, int rowCount, float scale, bool gap) = 0;
    // Draws the node's panels; true.
    virtual bool DrawNode (const LayoutFrame& frame, const ChainLayout& node, RowPositions& rows, int depth) = 0;
    // Drops the views of modules gone, then draws the whole tree; true.
    virtual bool Draw (const LayoutFrame& frame) = 0;

    // The layouter kind of a patch's rows mode: 0 zoom, 2 two rows, every other mode one row
    // after another (ChainLayouter) with ChainRowCount rows.
    enum class Kind
    {
        adaptive,
        twoRows,
        chain
    };
    static Kind KindForRowsMode (int rowsMode) noexcept;
    // The rows of ChainLayouter for a rows mode: the mode, at least 1.
    static int ChainRowCount (int rowsMode) noexcept;

    // Panel geometry against a rectangle: the panel units of a module, its width as a fraction
    // of the rectangle's width (at least kNarrowestRow pixels are assumed) and the advance of
    // the row position after it (without that floor).
    static float PanelUnits (const SlotRecord& record, float scale) noexcept;
    static float PanelWidth (float units, const Sprite& row, float aspect) noexcept;
    static float PanelAdvance (float units, const Sprite& row, float aspect) noexcept;

    // How many module views are kept (including a MIDI control view), for tests.
    virtual int GetViewCount() const noexcept { return (int) moduleViews.size(); }

protected:
    struct ViewRelease
    {
        void operator() (View* view) const noexcept;
    };
    using OwnedView = std::unique_ptr<View, ViewRelease>;
    // One kept panel view; a view the factory could not make is kept as none, so it is not
    // asked for again until the slot changes.
    struct KeptView
    {
        int moduleId = 0;
        std::uint32_t generation = 0;
        OwnedView view;
    };
    using ViewMap = std::vector<KeptView>;

    // The state of one node's walk: whether a chain switch turned the rest of it off, the
    // colour passed from sibling to sibling and the header area of its members' rows.
    struct NodeWalk
    {
        bool chainOff = false;
        std::uint32_t colour = 0xff000000u;
        Sprite header;
    };

    // Drops the views whose module is gone or whose slot holds another processor now.
    static void DropStaleViews (ViewMap& map, const LayoutSlots& slots) noexcept;
    // The kept view of the module, made through the root when there is none yet.
    static View* ViewFor (ViewMap& map, const SlotRecord& record, RenderLoop& loop);
    // Step 1 of every panel: the chain switch and, when `detectMixer`, the mixer flag.
    void DetectChainAndMixer (const SlotRecord& record, NodeWalk& walk, RowPositions& rows, bool detectMixer);
    // Steps 3 to 5: the colour, the header and member rectangles and the view's frame.
    void DrawPanel (const LayoutFrame& frame, ViewMap& map, const SlotRecord& record, int index,
                    const Sprite& panel, NodeWalk& walk, const RowPositions& rows);
    // The panel at (x, row) of the first-row rectangle through DrawPanel; answers its advance.
    float DrawPanelAt (const LayoutFrame& frame, ViewMap& map, const SlotRecord& record, int index, float x, float row,
                       NodeWalk& walk, const RowPositions& rows);
    // Frames the view and moves its sprites and parameter spots into this layouter's API.
    void DrawView (View& view, std::uint32_t colour, const Sprite& panel, const Sprite& member, const LayoutFrame& frame);
    void DrawTopBands (const LayoutFrame& frame);
    void AddLight (const LayoutFrame& frame, int row);

    static bool HasPanelColour (const SlotRecord& record) noexcept;
    static bool IsNamed (const SlotRecord& record, const char* name) noexcept;

    ViewMap moduleViews;
};

// Every panel one after another in one row, or in three rows: the tracker and the first chain
// in row 0, the second and third chains in rows 1 and 2 under the first, the fourth entry on in
// row 0. [gl]
class ChainLayouter : public Layouter
{
public:
    using Layouter::Layouter;

    float FindZoom (const LayoutFrame&) override { return 0.0f; }
    void Measure (const ChainLayout& node, RowPositions& rows, const LayoutSlots& slots, int rowCount, float scale,
                  bool gap, int depth) override;
    float TotalWidth (const ChainLayout& root, const LayoutSlots& slots, int rowCount, float scale, bool gap) override;
    bool DrawNode (const LayoutFrame& frame, const ChainLayout& node, RowPositions& rows, int depth) override;
    bool Draw (const LayoutFrame& frame) override;

protected:
    // Moves to the row of nested entry `index`; true when it moved on to the next row.
    static bool MoveRow (RowPositions& rows, int index, int rowCount) noexcept;
};

// Chain headers in the top row, their members in the row below; a node headed by a "Mixer"
// stays in the top row. [gl]
class TwoRowsLayouter : public ChainLayouter
{
public:
    using ChainLayouter::ChainLayouter;
    ~TwoRowsLayouter() override;

    void Measure (const ChainLayout& node, RowPositions& rows, const LayoutSlots& slots, int rowCount, float scale,
                  bool gap, int depth) override;
    bool DrawNode (const LayoutFrame& frame, const ChainLayout& node, RowPositions& rows, int depth) override;
    bool Draw (const LayoutFrame& frame) override;
    int GetViewCount() const noexcept override { return Layouter::GetViewCount() + (int) memberViews.size(); }

private:
    ViewMap memberViews;
};

// The panels flow left to right and wrap at the view's right edge; the zoom is the smallest
// row count (1.0 to 4.0 in steps of 0.1) at which every panel fits. [gl]
class AdaptiveLayouter : public Layouter
{
public:
    static constexpr float kMaxZoom = 4.0f;

    explicit AdaptiveLayouter (ModuleAPI& hostApi);
    ~AdaptiveLayouter() override;

    float FindZoom (const LayoutFrame& frame) override;
    void Measure (const ChainLayout&, RowPositions&, const LayoutSlots&, int, float, bool, int) override {}
    float TotalWidth (const ChainLayout&, const LayoutSlots&, int, float, bool) override { return 0.0f; }
    bool DrawNode (const LayoutFrame&, const ChainLayout&, RowPositions&, int) override { return true; }
    bool Draw (const LayoutFrame& frame) override;
    int GetViewCount() const noexcept override { return Layouter::GetViewCount() + (midiControl.empty() ? 0 : 1); }

    // Whether the tree fits into `area` in z rows, continuing the flow position.
    bool Fits (float z, const Sprite& area, const ChainLayout& node, const LayoutFrame& frame, int depth);
    // Places one panel into the flow over `area` in z rows; false when it does not fit.
    bool Place (const Sprite& area, const SlotRecord& record, float z, const LayoutFrame& frame);
    // Draws the node's panels along the flow.
    void DrawFlow (const LayoutFrame& frame, const ChainLayout& node, int depth);
    // The panel's rectangle in the drawn flow (rows R's height apart), advancing the flow.
    Sprite PlaceForDraw (const SlotRecord& record, const LayoutFrame& frame);

private:
    float position = 0.0f;
    int row = 0;
    std::uint8_t mixer = 0;
    ViewMap midiControl; // at most one: the MIDI control slot's view
};
