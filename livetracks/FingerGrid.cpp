#include "livetracks/FingerGrid.h"

#include <type_traits>

static_assert(sizeof(FingerGrid) == 33, "a finger grid is 30 cells and three bytes");
static_assert(std::is_trivially_copyable_v<FingerGrid>, "finger grids are copied by value");

namespace finger_grid_detail
{
constexpr int kFingers = 4;
constexpr int kWindow = 4;      // fretted columns
constexpr int kMaxShift = 3;
constexpr int kHighestFret = 124; // the window's last fret must still fit the signed base byte

// Where the assignment's finished grids go: a list, or (for the placement check) only a count,
// so that checking a placement never allocates.
struct Sink
{
    std::vector<FingerGrid>* list = nullptr;
    int found = 0;

    void Add(const FingerGrid& g)
    {
        if (list != nullptr)
            list->push_back(g);
        ++found;
    }
};

// Placed notes lose their fingers; open strings settle to "no finger".
void Normalise(FingerGrid& g) noexcept
{
    for (auto& string : g.cells)
    {
        for (auto& cell : string)
            if (cell != FingerGrid::kEmpty)
                cell = FingerGrid::kUnfingered;
        if (string[0] == FingerGrid::kUnfingered)
            string[0] = FingerGrid::kOpen;
    }
}

// Walks columns 1..4 of its own copy giving fingers from f up. Alternatives run before the
// branch that spawns them goes on, so results come in the order the depth-first walk ends them.
void Walk(FingerGrid g, int f, bool barreAllowed, bool greedyOnly, Sink& out)
{
    bool seen = false;
    for (int c = 1; c <= kWindow; ++c)
    {
        int first = 0;
        int last = 0;
        int count = 0;
        if (barreAllowed && g.barreColumn == 0 && g.FindBarre(c, first, last, count))
        {
            // A two-string barre may as well be two fingers: try that first.
            if (!greedyOnly && count == 2)
                Walk(g, f, false, false, out);
            g.barreColumn = static_cast<std::uint8_t>(c);
            g.barreFinger = static_cast<std::uint8_t>(f);
            for (int s = first; s <= last; ++s)
                if (g.cells[s][c] == FingerGrid::kUnfingered)
                    g.cells[s][c] = static_cast<std::uint8_t>(f);
            if (f > kFingers)
                return;
            ++f;
            seen = true;
            continue;
        }

        bool held = false;
        for (auto& string : g.cells)
        {
            if (string[c] == FingerGrid::kEmpty)
                continue;
            held = true;
            if (string[c] != FingerGrid::kUnfingered)
                continue;
            if (f > kFingers)
                return;
            string[c] = static_cast<std::uint8_t>(f++);
        }
        if (held)
            seen = true;
        else if (seen && !greedyOnly && f <= kFingers - 1)
            Walk(g, f + 1, barreAllowed, false, out); // leave a finger free over the empty fret
    }
    out.Add(g);
}

// Normalises g and runs the assignment for start fingers 1..4; returns how many grids it found.
int FingerAll(FingerGrid& g, Sink& out, bool firstOnly)
{
    for (int start = 1; start <= kFingers; ++start)
    {
        Normalise(g);
        Walk(g, start, true, firstOnly, out);
        if (firstOnly && out.found > 0)
            break;
    }
    return out.found;
}
} // namespace finger_grid_detail

FingerGrid::FingerGrid() noexcept
{
    for (auto& string : cells)
        for (auto& cell : string)
            cell = kEmpty;
}

bool FingerGrid::Place(int string, int fret) noexcept
{
    if (string < 0 || string >= kStrings || fret < 0 || fret > finger_grid_detail::kHighestFret)
        return false;
    if (fret == 0)
    {
        cells[string][0] = kUnfingered;
        return true;
    }
    for (;;)
    {
        if (baseFret == 0)
        {
            baseFret = static_cast<std::int8_t>(fret);
            cells[string][1] = kUnfingered;
            return true;
        }
        if (fret >= baseFret && fret <= baseFret + finger_grid_detail::kWindow - 1)
        {
            cells[string][fret - baseFret + 1] = kUnfingered;
            return true;
        }
        // Outside the window: only a note a few frets below it fits, by moving the window.
        const int lowColumn = LowestColumn(false);
        const int highColumn = HighestColumn(false);
        const int low = lowColumn < 0 ? fret : lowColumn + baseFret - 1;
        const int high = highColumn < 0 ? fret : highColumn + baseFret - 1;
        if ((high > fret ? high : fret) - (low < fret ? low : fret) > finger_grid_detail::kWindow - 1)
            return false;
        const int d = baseFret - fret;
        if (d < -finger_grid_detail::kMaxShift || d > finger_grid_detail::kMaxShift)
            return false;
        if (!ShiftWindow(d))
            return false;
    }
}

bool FingerGrid::PlaceChecked(int string, int fret) noexcept
{
    if (string < 0 || string >= kStrings || fret < 0 || fret > finger_grid_detail::kHighestFret)
        return false;
    if (fret != 0 && cells[string][0] != kEmpty)
        return false;
    for (int k = 1; k < kColumns; ++k)
        if (cells[string][k] != kEmpty && baseFret + k - 1 != fret)
            return false;
    if (!Place(string, fret))
        return false;
    finger_grid_detail::Sink count;
    return finger_grid_detail::FingerAll(*this, count, true) > 0;
}

void FingerGrid::Fingerings(std::vector<FingerGrid>& out, bool firstOnly)
{
    finger_grid_detail::Sink sink{&out};
    finger_grid_detail::FingerAll(*this, sink, firstOnly);
}

int FingerGrid::LowestColumn(bool includeOpen) const noexcept
{
    for (int c = includeOpen ? 0 : 1; c < kColumns; ++c)
        for (const auto& string : cells)
            if (string[c] != kEmpty)
                return c;
    return -1;
}

int FingerGrid::HighestColumn(bool includeOpen) const noexcept
{
    for (int c = kColumns - 1; c >= (includeOpen ? 0 : 1); --c)
        for (const auto& string : cells)
            if (string[c] != kEmpty)
                return c;
    return -1;
}

bool FingerGrid::ShiftWindow(int d) noexcept
{
    if (d == 0)
        return true;
    if (d < -finger_grid_detail::kMaxShift || d > finger_grid_detail::kMaxShift)
        return false;
    const int m = d > 0 ? d : -d;
    // The columns that would leave the window must be empty on every string.
    const int firstLeaving = d > 0 ? kColumns - m : 1;
    for (const auto& string : cells)
        for (int k = firstLeaving; k < firstLeaving + m; ++k)
            if (string[k] != kEmpty)
                return false;
    for (auto& string : cells)
    {
        if (d > 0)
            for (int k = kColumns - 1; k >= 1; --k)
                string[k] = k - m >= 1 ? string[k - m] : kEmpty;
        else
            for (int k = 1; k < kColumns; ++k)
                string[k] = k + m < kColumns ? string[k + m] : kEmpty;
    }
    baseFret = static_cast<std::int8_t>(baseFret - d);
    return true;
}

bool FingerGrid::FindBarre(int column, int& first, int& last, int& count) const noexcept
{
    first = -1;
    last = -1;
    count = 0;
    if (column < 0 || column >= kColumns)
        return false;
    for (int s = 0; s < kStrings; ++s)
        if (cells[s][column] != kEmpty)
        {
            if (first < 0)
                first = s;
            last = s;
            ++count;
        }
    if (count < 2)
        return false;
    if (column == 0)
        return true;
    // The barre lies across every string from first up to the top one: a note on any of them
    // in a lower column (the open string included) would be stopped by it.
    for (int s = first; s < kStrings; ++s)
        for (int k = 0; k < column; ++k)
            if (cells[s][k] != kEmpty)
                return false;
    return true;
}

void FingerGrid::AssignFrom(int startFinger, std::vector<FingerGrid>& out, bool barreAllowed, bool greedyOnly) const
{
    finger_grid_detail::Sink sink{&out};
    finger_grid_detail::Walk(*this, startFinger, barreAllowed, greedyOnly, sink);
}

bool operator==(const FingerGrid& a, const FingerGrid& b) noexcept
{
    for (int s = 0; s < FingerGrid::kStrings; ++s)
        for (int c = 0; c < FingerGrid::kColumns; ++c)
            if (a.cells[s][c] != b.cells[s][c])
                return false;
    return a.baseFret == b.baseFret && a.barreColumn == b.barreColumn && a.barreFinger == b.barreFinger;
}
