/*
 * Holds the common part of step-grid modules: cells by page, row and sixteenth step, the clock
 * that walks them, their saved text and the panel that edits them. Clicks in Render and values
 * from Load go into editedGrid as relaxed atomic bytes. For a block, BeginBlock settles root and
 * mode, RunStepClock finds the step and latches the requested page at step 0, and EndStepClock
 * stores the position for the next comparison. ObserveFrame takes the beat snapshot from which the
 * panel places its playhead.
 */
#include "modules/midi/AbstractGridModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace grid_detail
{
constexpr const char* kNoteNames[12] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
constexpr const char* kModeNames[4] { "MAJOR", "MINOR", "CHROMATIC", "DRUM MAP" };
constexpr const char* kPageNames[4] { "0", "1", "2", "3" };

// The step and its fraction of a transport position in quarter notes (non-negative steps).
void StepOf (double beat, int steps, int& step, float& fraction) noexcept
{
    // Four steps make a quarter note. Beat 5.3 gives s = 21.2, so step 5 of 16 with fraction 0.2;
    // beat -0.1 gives -0.4, which floors to -1 and wraps to step 15 with fraction 0.6. The clamp
    // keeps the cast to long long in range, and a non-finite beat counts as 0.
    const double s = std::isfinite (beat) ? std::clamp (4.0 * beat, -1.0e9, 1.0e9) : 0.0;
    const double whole = std::floor (s);
    step = (int) (((long long) whole % steps + steps) % steps);
    fraction = (float) (s - whole);
}
} // namespace grid_detail

void ScaleChoice::Choose (int i) noexcept
{
    index = std::clamp (i, 0, 2);
    for (int k = 0; k < 7; ++k)
        scale[k] = kScales[index][k];
}

template <int P, int R, int S>
AbstractGridModule<P, R, S>::AbstractGridModule (ModuleAPI& api, int maximum)
    : DedoridModule (api, 3), maximumCellValue (maximum)
{
    output.Clear();
    selectorTextures[0] = api.NewTexture (1);
    selectorTextures[1] = api.NewTexture (1);
    playheadTexture = api.CreateTexture (1);
    markerTexture = api.CreateTexture (1);
    for (int i = 0; i < 4; ++i)
        pageLabels[i] = api.NewCaptionTexture (grid_detail::kPageNames[i], nullptr);
    gridPicture = api.NewTexture (1);
    for (auto*& t : cellTextures)
        t = api.NewTexture (1);
    // Different modules draw different sequences: the seed comes from the note-id counter.
    SeedRandom ((std::uint32_t) TakeNoteId() * 2654435761u);
    api.SetParameterValue (0, 1, 0.0f);
    api.SetSlotSetting (0, 0, 3);
    api.SetSlotSetting (0, 1, 3);
}

template <int P, int R, int S>
AbstractGridModule<P, R, S>::~AbstractGridModule() = default;

template <int P, int R, int S>
std::string AbstractGridModule<P, R, S>::PitchSelector::GetItemText (int index)
{
    return index >= 0 && index < 12 ? grid_detail::kNoteNames[index] : "";
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::PitchSelector::Set (int value)
{
    // Relaxed: one value, read once per block by Process.
    module->root.exchange (std::clamp (value, 0, 11), std::memory_order_relaxed);
}

template <int P, int R, int S>
std::string AbstractGridModule<P, R, S>::ModeSelector::GetItemText (int index)
{
    return index >= 0 && index < 4 ? grid_detail::kModeNames[index] : "";
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::ModeSelector::Set (int value)
{
    module->mode.exchange (std::clamp (value, 0, 3), std::memory_order_relaxed);
}

// Places outside the grid read as 0, the same as an empty cell, so callers need no bounds test.
// The const_cast is there because this atomic_ref takes a non-const byte; the byte is only loaded.
template <int P, int R, int S>
int AbstractGridModule<P, R, S>::EditedCell (int page, int row, int step) const noexcept
{
    if (page < 0 || page >= P || row < 0 || row >= R || step < 0 || step >= S)
        return 0;
    // Relaxed: a cell is one byte; the panel and Load write it, the audio thread reads it.
    auto& cell = const_cast<std::uint8_t&> (editedGrid[page][row][step]);
    return std::atomic_ref<std::uint8_t> (cell).load (std::memory_order_relaxed);
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::SetEditedCell (int page, int row, int step, int value) noexcept
{
    if (page < 0 || page >= P || row < 0 || row >= R || step < 0 || step >= S)
        return;
    std::atomic_ref<std::uint8_t> (editedGrid[page][row][step]).store ((std::uint8_t) value, std::memory_order_relaxed);
}

template <int P, int R, int S>
int AbstractGridModule<P, R, S>::DisplayCell (int page, int row, int step) const noexcept
{
    if (page < 0 || page >= P || row < 0 || row >= R || step < 0 || step >= S)
        return 0;
    return displayGrid[page][row][step];
}

template <int P, int R, int S>
float AbstractGridModule<P, R, S>::StepOffset (int step) const noexcept
{
    if (step < 0 || step >= S)
        return 0.0f;
    // Relaxed: one value each; the panel only shows which cell was drawn.
    auto& offset = const_cast<float&> (stepOffsets[step]);
    return std::atomic_ref<float> (offset).load (std::memory_order_relaxed);
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::ObserveFrame (const DedoridFrame*) noexcept
{
    // Without a transport the last beat stays in the snapshot and the playhead stands still.
    if (auto* t = hostApi->GetTransport())
        beatSnapshot.store (t->ppqPosition.load (std::memory_order_relaxed), std::memory_order_relaxed);
    for (int p = 0; p < P; ++p)
        for (int r = 0; r < R; ++r)
            for (int s = 0; s < S; ++s)
                displayGrid[p][r][s] = (std::uint8_t) EditedCell (p, r, s);
}

template <int P, int R, int S>
int AbstractGridModule<P, R, S>::RowPitch (int row, int rootNote, int modeIndex, const ScaleChoice& scale,
                                           const int* drumTable) noexcept
{
    // Row 7 is root + 48 here, as it is in the scale modes when their first degree is 0, so a
    // change of mode keeps that row in place.
    if (modeIndex == Chromatic)
        return rootNote + 41 + row;
    if (modeIndex == DrumMap)
        return drumTable != nullptr && row >= 0 && row < R ? drumTable[row] : 0;
    const int d = row - 7;
    // The division rounds down below row 7 as well, so degree stays in 0..6. Row 6 gives d = -1,
    // octave -(7 / 7) = -1 and degree 6; row 0 gives d = -7, octave -(13 / 7) = -1 and degree 0;
    // row 14 gives octave 1 and degree 0. Plain division would give octave 0 for row 6 and read
    // scale at -1.
    const int octave = d >= 0 ? d / 7 : -((-d + 6) / 7);
    const int degree = d - 7 * octave;
    return rootNote + 48 + 12 * octave + scale.scale[degree];
}

template <int P, int R, int S>
ScaleChoice AbstractGridModule<P, R, S>::BeginBlock (const DedoridFrame& in) noexcept
{
    output.blockMs = in.blockMs;
    DedoridFrame::CopyEvents (output, in);
    // Root and mode are read once, so a selector moved during the block takes effect from the next
    // one.
    const int r = GetRoot();
    const int m = GetMode();
    if (r != previousRoot || m != previousMode)
    {
        // Voices still held were pitched with the old root or mode, so they are dropped rather
        // than carried on.
        output.voiceCount = 0;
        previousRoot = r;
        previousMode = m;
    }
    ScaleChoice scale;
    scale.FillFromMode (m);
    return scale;
}

template <int P, int R, int S>
typename AbstractGridModule<P, R, S>::Step AbstractGridModule<P, R, S>::RunStepClock() noexcept
{
    int requested = 0;
    if (storedParameters != nullptr)
    {
        const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
        // Three times the parameter, rounded: 0.17 gives floor(1.01) = 1 and 0.5 gives floor(2.0)
        // = 2. NaN or infinity asks for page 0.
        requested = std::isfinite (v) ? std::clamp ((int) std::floor (3.0f * v + 0.5f), 0, 3) : 0;
    }
    double beat = 0.0;
    bool playing = false;
    if (auto* t = hostApi->GetTransport())
    {
        beat = t->ppqPosition.load (std::memory_order_relaxed);
        playing = t->playing.load (std::memory_order_relaxed) != 0;
    }
    // Single precision, as the clock has always counted; limited so that the whole part fits.
    const float s = std::isfinite (beat) ? (float) std::clamp (4.0 * beat, -1.0e9, 1.0e9) : 0.0f;
    currentPosition = s;
    currentPlaying = playing;
    Step step;
    const long long whole = (long long) std::trunc (s);
    // Negative positions (a pre-roll) wrap into 0..S-1 instead of indexing before the grid.
    step.index = (int) (((whole % S) + S) % S);
    // A step is new when the whole position has grown or when playing starts or stops. From 15.9
    // to 16.02 the whole part goes from 15 to 16 and the index wraps to 0, so the requested page
    // is latched; a request made at step 5 waits until then.
    step.isNew = whole > (long long) std::trunc (previousPosition) || playing != previousPlaying;
    if (step.isNew && step.index == 0)
    {
        latchedPage.store (requested, std::memory_order_relaxed);
        // The page knob shows the page that plays: one float store into the stored node.
        if (storedParameters != nullptr)
            (*storedParameters)[1].StoreValue (std::clamp ((float) requested / 3.0f, 0.0f, 1.0f));
        OnBarStart();
    }
    return step;
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::EndStepClock() noexcept
{
    // Has to follow RunStepClock in each block: if it is left out, the next block compares with an
    // old position and reports the same step as new again.
    previousPosition = currentPosition;
    previousPlaying = currentPlaying;
}

template <int P, int R, int S>
bool AbstractGridModule<P, R, S>::IsOn() noexcept
{
    return liveParameters != nullptr && (*liveParameters)[0].Evaluate (hostApi->GetTime()) != 0.0f;
}

template <int P, int R, int S>
int AbstractGridModule<P, R, S>::NextRandom() noexcept
{
    // A 32-bit xorshift: a state of 0 would stay 0 for good, so the seed must not be 0.
    std::uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    return (int) (x >> 17); // 15 bits: 0..32767
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::DrawStepOffsets (float none, int rowOffset) noexcept
{
    const int page = LatchedPage();
    for (int c = 0; c < S; ++c)
    {
        float offset = none;
        // Going up from row 0, each set cell is taken with a chance of 0.4; otherwise the search
        // moves on, and the last set cell stands when none was taken. Three set cells thus come
        // out at 0.4, 0.24 and 0.36, and a single one is always chosen. An empty column gets the
        // value of none.
        for (int r = 0; r < R; ++r)
        {
            if (EditedCell (page, r, c) == 0)
                continue;
            offset = (float) (r + rowOffset);
            const int draw = NextRandom();
            if (r == R - 1 || (float) draw / 32768.0f < 0.4f)
                break;
        }
        std::atomic_ref<float> (stepOffsets[c]).store (offset, std::memory_order_relaxed);
    }
}

template <int P, int R, int S>
bool AbstractGridModule<P, R, S>::Save (ByteBuffer& out)
{
    // The nesting is page, row, step, with a comma after each item but the last. Load counts the
    // children at each level, so a change to the brackets here must be matched there.
    out.AppendKeyString ("grid : [ ", "", true);
    for (int p = 0; p < P; ++p)
    {
        out.AppendKeyString ("[ ", "", true);
        for (int r = 0; r < R; ++r)
        {
            std::string line = "[";
            for (int s = 0; s < S; ++s)
            {
                if (s > 0)
                    line += ",";
                line += std::to_string (EditedCell (p, r, s));
            }
            line += r + 1 < R ? "]," : "]";
            out.AppendKeyString (line.c_str(), "", true);
        }
        out.AppendKeyString (p + 1 < P ? "]," : "]", "", true);
    }
    out.AppendKeyString ("]", "", true);
    return true;
}

template <int P, int R, int S>
bool AbstractGridModule<P, R, S>::Load (const LoadData& data)
{
    const PatchNode* node = data.settings;
    if (node == nullptr)
        return false;
    // Each setting must hold exactly one value, which is why Child (0) of the grid can be taken
    // below without a test.
    for (const auto& child : node->children)
        if (child->ChildCount() != 1)
            return false;
    const PatchNode* grid = node->FindChild ("grid");
    if (grid == nullptr)
        return true;
    const PatchNode* pages = grid->Child (0);
    if (pages->ChildCount() != P)
        return false;
    // Checked whole before any cell changes, so that a refused grid leaves the cells as they were.
    for (int p = 0; p < P; ++p)
    {
        const PatchNode* page = pages->Child (p);
        // An empty page is allowed, and so is a row with fewer than S values: the cells not named
        // keep their present value.
        if (page->ChildCount() == 0)
            continue;
        if (page->ChildCount() != R)
            return false;
        for (int r = 0; r < R; ++r)
            if (page->Child (r)->ChildCount() > S)
                return false;
    }
    for (int p = 0; p < P; ++p)
    {
        const PatchNode* page = pages->Child (p);
        for (int r = 0; r < page->ChildCount(); ++r)
        {
            const PatchNode* row = page->Child (r);
            // A text that is no number or out of range reads as 0; one byte is kept.
            for (int s = 0; s < row->ChildCount(); ++s)
                SetEditedCell (p, r, s, (std::uint8_t) PatchNode::IntValue (*row->Child (s)));
        }
    }
    return true;
}

template <int P, int R, int S>
PanelLayout& AbstractGridModule<P, R, S>::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 4.0f;
    out.colourWord = 0xFF000000u; // kind 255
    return out;
}

// Runs on each Render, but the IsEmpty tests mean a texture is drawn only while it has nothing in
// it. Cell texture 0 is for value 1 and 1 for higher values; 2 marks the hovered or played cell,
// and 3 a played cell of value 2 when the caller asks for it.
template <int P, int R, int S>
void AbstractGridModule<P, R, S>::PaintTextures()
{
    const ModuleStyle& style = GetStyle();
    if (cellTextures[0] != nullptr && cellTextures[0]->IsEmpty())
        cellTextures[0]->DrawRect ({ 0.1f, 0.1f, 0.8f, 0.8f }, 0.2f, 0.0f, 0.6f);
    if (cellTextures[1] != nullptr && cellTextures[1]->IsEmpty())
        cellTextures[1]->DrawRect ({ 0.1f, 0.1f, 0.8f, 0.8f }, 0.2f, 0.0f, 0.95f);
    if (cellTextures[2] != nullptr && cellTextures[2]->IsEmpty())
        cellTextures[2]->DrawRect ({ 0.05f, 0.05f, 0.9f, 0.9f }, 0.2f, 0.08f, 0.8f);
    if (cellTextures[3] != nullptr && cellTextures[3]->IsEmpty())
        cellTextures[3]->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.2f, 0.12f, 1.0f);
    if (playheadTexture != nullptr && playheadTexture->IsEmpty())
        playheadTexture->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.9f);
    if (markerTexture != nullptr && markerTexture->IsEmpty())
        markerTexture->DrawEllipse ({ 0.35f, 0.35f, 0.3f, 0.3f }, 0.0f, 0.9f, false);
    for (int i = 0; i < 4; ++i)
        if (pageLabels[i] != nullptr && pageLabels[i]->IsEmpty())
            pageLabels[i]->LabelButton (grid_detail::kPageNames[i], 0.3f, 1, style, false, 0);
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::SetupPanel (const std::string& newCaption)
{
    DedoridModule::SetupPanel (newCaption);
    if (gridPicture == nullptr)
        return;
    gridPicture->Clear();
    const float cw = 1.0f / (float) S;
    const float rh = 1.0f / (float) R;
    for (int r = 0; r < R; ++r)
    {
        const int fromTop = R - 1 - r;
        // These rows lie at d = 7, 0 and -7 in RowPitch, where the scale modes return to degree 0,
        // so the lighter rows mark octaves of the root.
        const bool markedRow = R == 15 && (r == 14 || r == 7 || r == 0);
        for (int s = 0; s < S; ++s)
        {
            const bool beat = s % 4 == 0;
            const float grey = beat || markedRow ? 0.23f : 0.2f;
            gridPicture->DrawRect ({ s * cw + 0.1f * cw, fromTop * rh + 0.1f * rh, 0.8f * cw, 0.8f * rh }, 0.3f, 0.0f, grey);
        }
    }
}

// Row 0 is drawn at the bottom. gridArea is set in Render, so the result is right only after
// Render has placed the grid.
template <int P, int R, int S>
Sprite AbstractGridModule<P, R, S>::CellSprite (int row, int step) const noexcept
{
    const int fromTop = R - 1 - row;
    return gridArea.Sub ((float) step / (float) S, (float) fromTop / (float) R, 1.0f / (float) S, 1.0f / (float) R);
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::HighlightPlayedCell (int row, bool brightForLoud)
{
    int step = 0;
    float fraction = 0.0f;
    grid_detail::StepOf (BeatSnapshot(), S, step, fraction);
    const int value = row >= 0 && row < R ? EditedCell (LatchedPage(), row, step) : 0;
    if (value == 0)
        return;
    Texture* t = cellTextures[brightForLoud && value == 2 ? 3 : 2];
    if (t != nullptr)
        hostApi->DrawTexture (CellSprite (row, step), t, 0.0f, 1.0f);
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::DrawSelectors (const Sprite& panel, const MouseState& mouse)
{
    pitchSelector.Draw (*hostApi, panel.Sub (0.7f, 0.8f, 0.25f, 0.07f), selectorTextures[0], mouse, GetStyle());
    modeSelector.Draw (*hostApi, panel.Sub (0.7f, 0.88f, 0.25f, 0.07f), selectorTextures[1], mouse, GetStyle());
}

template <int P, int R, int S>
void AbstractGridModule<P, R, S>::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    PaintTextures();
    const int page = LatchedPage();
    gridArea = panel.Sub (0.0f, 0.11f, 1.0f, R == 15 ? 0.66f : 0.33f);
    if (gridPicture != nullptr)
        hostApi->DrawTexture (gridArea, gridPicture, 0.0f, 1.0f);

    const bool click = mouse.clicked > 0 && mouse.consumed == 0 && mouse.rightClick == 0;
    if (mouse.IsOver (gridArea))
    {
        const PointF at = mouse.RelativePosition (gridArea, false);
        const int step = std::clamp ((int) (S * at.x), 0, S - 1);
        // A position of 1.0 on the edge would give index S or R, hence the clamps; the row is
        // flipped because y runs from the top.
        const int row = R - 1 - std::clamp ((int) (R * at.y), 0, R - 1);
        if (cellTextures[2] != nullptr)
            hostApi->DrawTexture (CellSprite (row, step), cellTextures[2], 0.0f, 0.5f);
        if (click)
        {
            const int value = EditedCell (page, row, step);
            // A click steps the value up and then back to 0: with a maximum of 2 it goes 0, 1, 2,
            // 0. The cells are drawn after this, so the change shows in the same pass.
            SetEditedCell (page, row, step, value < maximumCellValue ? value + 1 : 0);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
        {
            const int value = EditedCell (page, r, s);
            if (value == 0)
                continue;
            Texture* t = cellTextures[value == 1 ? 0 : 1];
            if (t != nullptr)
                hostApi->DrawTexture (CellSprite (r, s), t, 0.0f, 1.0f);
        }

    // Page buttons: a 2 × 2 block, pages 0 and 1 in the left half, 2 and 3 in the right half.
    const Sprite block = panel.Sub (0.02f, 0.8f, 0.2f, 0.18f);
    int requested = 0;
    if (storedParameters != nullptr)
    {
        const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
        requested = std::isfinite (v) ? std::clamp ((int) std::floor (3.0f * v + 0.5f), 0, 3) : 0;
    }
    const double beat = BeatSnapshot();
    // The marker is steady when the requested page is the one playing. While the request waits for
    // step 0, the marker switches on or off at each tenth of a quarter note, and it holds still if
    // the beat does.
    const bool blinkOn = ((long long) std::floor (10.0 * beat + 0.5)) % 2 == 0;
    for (int i = 0; i < 4; ++i)
    {
        const Sprite button = block.Sub (i < 2 ? 0.0f : 0.5f, i % 2 == 0 ? 0.0f : 0.5f, 0.5f, 0.5f);
        if (pageLabels[i] != nullptr)
            hostApi->DrawTexture (button, pageLabels[i], 0.0f, 1.0f);
        if (click && mouse.IsOver (button))
        {
            hostApi->RemoveLink (0, 1);
            // The fraction i / 3 survives the rounding above: page 2 is stored as 0.667 and read
            // as floor(2.5) = 2. Setting requested moves the marker at once, while the grid shown
            // changes only when the clock latches the page.
            hostApi->SetParameterValue (0, 1, std::clamp ((float) i / 3.0f, 0.0f, 1.0f));
            requested = i;
        }
    }
    if (markerTexture != nullptr && (requested == page || blinkOn))
    {
        const Sprite marked = block.Sub (requested < 2 ? 0.0f : 0.5f, requested % 2 == 0 ? 0.0f : 0.5f, 0.5f, 0.5f);
        hostApi->DrawTexture (marked, markerTexture, 0.0f, 1.0f);
    }
    hostApi->AddParameterSpot (0, 1, block);

    int step = 0;
    float fraction = 0.0f;
    grid_detail::StepOf (beat, S, step, fraction);
    // Adding the fraction lets the line glide between columns: step 5 with fraction 0.2 sits at
    // 5.2 / 16 = 0.325 of the width.
    if (playheadTexture != nullptr)
        hostApi->DrawTexture (gridArea.Sub (((float) step + fraction) / (float) S, 0.0f, 1.0f / 128.0f, 1.0f),
                              playheadTexture, 0.0f, 1.0f);

    if (storedParameters != nullptr)
    {
        const Sprite button = panel.Sub (0.25f, 0.77f, 0.5f, 0.22f);
        const bool lit = (*storedParameters)[0].Evaluate (hostApi->GetTime()) > 0.0f;
        DrawParameterButton (button, knobTextures[0], 0, lit ? 1.0f : 0.0f, '#', mouse);
        hostApi->AddParameterSpot (0, 0, button);
    }
}

// The member definitions live in this source, so a module with another grid size fails to link
// until that size is instantiated here too.
template class AbstractGridModule<4, 15, 16>;
template class AbstractGridModule<4, 5, 16>;
