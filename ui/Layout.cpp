/*
 * Turns the current cell of a layout into a sprite or a nested layout and steps the layout on. The
 * taking methods sit in the base class and reach the cell only through the virtual CurrentCell and
 * Advance, so split, grid, column and row layouts differ just in how they count. Cells are
 * computed from the counters when asked for. A nested layout has its own area and counters, so
 * stepping through it does not move its parent.
 */
#include "ui/Layout.h"

#include <algorithm>

namespace UI
{
namespace layout_detail
{
Sprite SubOf (const Sprite& area, const Rect& cell) noexcept { return area.Sub (cell.x, cell.y, cell.w, cell.h); }
} // namespace layout_detail

SplitLayout Layout::SplitNext (float split, bool sideBySide) noexcept
{
    // Read before Advance, which moves the counters CurrentCell computes from; the other way round
    // the first cell would be skipped.
    const Rect cell = CurrentCell();
    SplitLayout next (Sprite::At (area, cell.x, cell.y, cell.w, cell.h), split, sideBySide);
    Advance();
    return next;
}

GridLayout Layout::GridNext (int columns, int rows, float marginX, float marginY, bool rowByRow) noexcept
{
    GridLayout next (layout_detail::SubOf (area, CurrentCell()), columns, rows, marginX, marginY, rowByRow);
    Advance();
    return next;
}

ColumnLayout Layout::ColumnsNext (int n, float marginX, float marginY) noexcept
{
    ColumnLayout next (layout_detail::SubOf (area, CurrentCell()), n, marginX, marginY);
    Advance();
    return next;
}

RowLayout Layout::RowsNext (int n, float marginX, float marginY) noexcept
{
    RowLayout next (layout_detail::SubOf (area, CurrentCell()), n, marginX, marginY);
    Advance();
    return next;
}

Layout Layout::FittedNext (float aspect) noexcept
{
    const Rect cell = CurrentCell();
    Layout next (Sprite::At (area, cell.x, cell.y, cell.w, cell.h).FitAspect (aspect));
    Advance();
    return next;
}

Sprite Layout::NextSprite() noexcept
{
    const Rect cell = CurrentCell();
    const Sprite next = Sprite::Child (area, nullptr, cell.x, cell.y, cell.w, cell.h);
    Advance();
    return next;
}

Sprite Layout::NextRect() noexcept
{
    const Sprite next = layout_detail::SubOf (area, CurrentCell());
    Advance();
    return next;
}

SplitLayout::SplitLayout (const Sprite& areaToSplit, float splitAt, bool besides) noexcept
    : Layout (areaToSplit), split (splitAt), sideBySide (besides)
{
}

void SplitLayout::Advance() noexcept
{
    if (sideBySide)
        ++firstAxisIndex;
    else
        ++secondAxisIndex;
}

Rect SplitLayout::CurrentCell() const noexcept
{
    // With split 0.3 the cells span 0 to 0.3 and 0.3 to 1. An index of 1 or more gives the second
    // part.
    if (sideBySide)
        return firstAxisIndex == 0 ? Rect { 0.0f, 0.0f, split, 1.0f } : Rect { split, 0.0f, 1.0f - split, 1.0f };
    return secondAxisIndex == 0 ? Rect { 0.0f, 0.0f, 1.0f, split } : Rect { 0.0f, split, 1.0f, 1.0f - split };
}

void SplitLayout::Reset() noexcept
{
    firstAxisIndex = 0;
    secondAxisIndex = 0;
}

GridLayout::GridLayout (const Sprite& gridArea, int columnCount, int rowCount, float marginXToUse,
                        float marginYToUse, bool visitRows) noexcept
    : Layout (gridArea),
      // A grid has at least one cell each way: no division by zero.
      columns (std::max (columnCount, 1)),
      rows (std::max (rowCount, 1)),
      marginX (marginXToUse),
      marginY (marginYToUse),
      rowByRow (visitRows)
{
}

void GridLayout::Advance() noexcept
{
    if (rowByRow)
    {
        // With 3 columns the third step wraps column to 0 and moves to the next row; row itself
        // has no upper limit.
        if (++column == columns)
        {
            column = 0;
            ++row;
        }
    }
    else if (++row == rows)
    {
        row = 0;
        ++column;
    }
}

Rect GridLayout::CurrentCell() const noexcept
{
    const float cellWidth = 1.0f / (float) columns;
    const float cellHeight = 1.0f / (float) rows;
    // The margin comes off both sides: with 4 columns and marginX 0.1, column 2 starts at 0.025 +
    // 0.5 = 0.525 and is 0.8 * 0.25 = 0.2 wide.
    return { cellWidth * marginX + (float) column / (float) columns, cellHeight * marginY + (float) row / (float) rows,
             (1.0f - 2.0f * marginX) * cellWidth, (1.0f - 2.0f * marginY) * cellHeight };
}

void GridLayout::Reset() noexcept
{
    column = 0;
    row = 0;
}

// Its own Advance does not wrap, so further columns continue to the right instead of starting a
// second row.
ColumnLayout::ColumnLayout (const Sprite& columnsArea, int n, float mx, float my) noexcept
    : GridLayout (columnsArea, n, 1, mx, my, true)
{
}

RowLayout::RowLayout (const Sprite& rowsArea, int n, float mx, float my) noexcept
    : GridLayout (rowsArea, 1, n, mx, my, false)
{
}
} // namespace UI
