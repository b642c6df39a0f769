#pragma once

#include "render/Rect.h"
#include "render/Sprite.h"

// Layouts that hand out the rectangles of a panel one after another. A layout covers an area,
// knows which cell comes next, and a caller takes the next cell as a sprite or as a nested
// layout; taking a cell moves the layout on to its following cell. Plain value objects, made
// on the stack during a frame. Cells are fractions of the area. [gl]
namespace UI
{
class SplitLayout;
class GridLayout;
class ColumnLayout;
class RowLayout;

// The whole area is every cell.
class Layout
{
public:
    explicit Layout (const Sprite& area) noexcept : area (area) {}
    virtual ~Layout() = default;

    // Moves on to the next cell.
    virtual void Advance() noexcept {}
    // The current cell (x, y, width, height) in fractions of the area.
    virtual Rect CurrentCell() const noexcept { return { 0.0f, 0.0f, 1.0f, 1.0f }; }
    // Back to the first cell.
    virtual void Reset() noexcept {}

    // Each takes the current cell and then advances.
    // Two parts of the cell (placed with Sprite::At), side by side or above each other.
    SplitLayout SplitNext (float split, bool sideBySide) noexcept;
    // A grid in the cell (Sprite::Sub) with margins in fractions of a grid cell on each side.
    GridLayout GridNext (int columns, int rows, float marginX, float marginY, bool rowByRow) noexcept;
    // n columns in one row, left to right.
    ColumnLayout ColumnsNext (int n, float marginX, float marginY) noexcept;
    // n rows in one column, top to bottom.
    RowLayout RowsNext (int n, float marginX, float marginY) noexcept;
    // The largest centred part of the cell with the width-to-height ratio.
    Layout FittedNext (float aspect) noexcept;
    // The cell as a child sprite of the area, without texture.
    Sprite NextSprite() noexcept;
    // The cell as a sub-rectangle of the area.
    Sprite NextRect() noexcept;

    Sprite area;
};

// Two parts: the first `split` of the area, then the rest for every later cell.
class SplitLayout : public Layout
{
public:
    SplitLayout (const Sprite& area, float split, bool sideBySide) noexcept;

    void Advance() noexcept override;
    Rect CurrentCell() const noexcept override;
    void Reset() noexcept override;

    float split;
    bool sideBySide;
    int firstAxisIndex = 0;  // used side by side
    int secondAxisIndex = 0; // used above and below
};

// columns x rows cells, visited along a row first (rowByRow) or down a column first. A grid
// that has visited all its cells goes on with cells beyond it (outside the area).
class GridLayout : public Layout
{
public:
    GridLayout (const Sprite& area, int columns, int rows, float marginX, float marginY, bool rowByRow) noexcept;

    void Advance() noexcept override;
    Rect CurrentCell() const noexcept override;
    void Reset() noexcept override;

    int columns;
    int rows;
    int column = 0;
    int row = 0;
    float marginX;
    float marginY;
    bool rowByRow;
};

class ColumnLayout : public GridLayout
{
public:
    ColumnLayout (const Sprite& area, int n, float marginX, float marginY) noexcept;
    void Advance() noexcept override { ++column; }
};

class RowLayout : public GridLayout
{
public:
    RowLayout (const Sprite& area, int n, float marginX, float marginY) noexcept;
    void Advance() noexcept override { ++row; }
};
} // namespace UI
