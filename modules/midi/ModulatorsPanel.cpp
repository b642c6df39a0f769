// The Modulators panel: four rows, each with its kind label (opening the kind selector), a plot
// of the modulator's curve with draggable level handles, and the output knob that cables start
// from. GL thread, under the processor lock.

#include "modules/midi/ModulatorsModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/SelectorPopup.h"
#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <cstring>

namespace modulators_panel_detail
{
constexpr std::uint32_t kCurveColour = 0xFFD0D0D0u;
// The position of a text is also its slot in badgeTextures: SetupPanel draws text i into texture
// i, and BadgeIndex finds i again. A new text changes the size 11 and both loops too.
constexpr const char* kBadgeTexts[11] { "FREQ", "MAX", "MIN", "DEPTH", "MID", "0", "A", "D", "S", "INV", "B" };

int BadgeIndex (const char* text) noexcept
{
    for (int i = 0; i < 11; ++i)
        if (std::strcmp (kBadgeTexts[i], text) == 0)
            return i;
    return -1;
}

float LevelField (const ModulationNode& node, int k) noexcept
{
    switch (k)
    {
        case 0: return node.levelA;
        case 1: return node.levelB;
        case 2: return node.levelC;
        default: return node.levelD;
    }
}

float Clamp (float v, float lo, float hi) noexcept
{
    // std::clamp would hand a NaN straight back, because its comparisons are false; the v != v
    // test turns it into the lower limit instead.
    return v != v ? lo : std::clamp (v, lo, hi);
}

// What the kind label shows: changes of kind, levels, times (and a controller's number and mode).
bool SameLabel (const ModulationNode& a, const ModulationNode& b) noexcept
{
    return a.type == b.type && a.levelA == b.levelA && a.levelB == b.levelB && a.levelC == b.levelC
        && a.levelD == b.levelD && a.time1 == b.time1 && a.time2 == b.time2 && a.time3 == b.time3
        && (a.type != ModulationNode::Controller || (a.period == b.period && a.mode == b.mode));
}

// Limits of a level set by a handle drag.
void Limits (std::uint32_t type, int level, float& lo, float& hi) noexcept
{
    using N = ModulationNode;
    // Starts from the full range and lets the switch raise only the bottom. Dragging level 2 of an
    // ADSR to the plot's lower edge thus stores 0.01, while level 0 can reach 0.
    lo = 0.0f, hi = 1.0f;
    switch (type)
    {
        case N::ADSR:
        case N::Mux:
        case N::Sine:
        case N::Saw:
        case N::Square:
        case N::Invert:
            if (level > 0)
                lo = 0.01f;
            break;
        case N::Wobble:
            if (level == 2)
                lo = 0.01f;
            break;
        default: break;
    }
}
} // namespace modulators_panel_detail

Sprite ModulatorsModule::PlotOf (const Sprite& panel, int row) const noexcept
{
    // Rows lie 0.22 of the panel height apart: row 0's plot starts at 0.14, row 3's at 0.14 + 0.66
    // = 0.80, ending at 0.96.
    return panel.Sub (0.04f, 0.14f + 0.22f * (float) row, 0.66f, 0.16f);
}

float ModulatorsModule::LevelFor (int modulator, int level, int offset) const noexcept
{
    using namespace modulators_panel_detail;
    const auto& node = Modulator (modulator);
    const auto& input = (*storedParameters)[LevelParameter (modulator, level)];
    const float rate = sampleRate > 0.0 ? (float) sampleRate : 44100.0f;
    if (input.type != ModulationNode::None)
        return input.EvaluateForNote (&displayedVoice, offset, rate, hostApi->GetTime());
    const float v = LevelField (node, level);
    if (level == 1 || level == 2 || (level == 3 && node.type == ModulationNode::ADSR))
        return Clamp (v, 0.0f, 1.0f);
    return Clamp (v, 1.0f, -1.0f);
}

float ModulatorsModule::ValueAt (int modulator, int offset) const noexcept
{
    const float rate = sampleRate > 0.0 ? (float) sampleRate : 44100.0f;
    return Modulator (modulator).EvaluateForNote (&displayedVoice, offset, rate, hostApi->GetTime());
}

// Builds the square on which a level's badge is drawn, its parameter spot registered and its
// pick-up tested, so the three coincide. A handle number outside the kind's levels gives a default
// sprite.
Sprite ModulatorsModule::HandleOf (const Sprite& panel, int row, int handle) const noexcept
{
    const Sprite plot = PlotOf (panel, row);
    const auto& node = Modulator (row);
    const auto& kind = Kind (ItemOfType (node.type));
    if (handle < 0 || handle >= kind.levelCount)
        return {};
    const int level = kind.levels[handle];
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    float hx = kind.handleX[handle];
    // The offset in samples counts 128 per step of the voice's age, starting at age 1: age 3 gives
    // 256, and ages 0 and 1 both give 0.
    int offset = std::max (0, (displayedVoice.age - 1) * 128);
    if (node.type == ModulationNode::ADSR)
    {
        const float times[4] { 0.0f, node.time1, node.time2, node.time3 };
        // An ADSR handle also moves sideways. The plot is one second wide, so time2 = 0.5 puts
        // level 2 at mid-width, and at 44100 its input is evaluated at sample 22050. A longer time
        // than one second pins the handle to the right edge.
        hx = modulators_panel_detail::Clamp (times[level], 0.0f, 1.0f);
        offset = (int) std::lround (times[level] * rate);
    }
    const float value = LevelFor (row, level, offset);
    const float side = 0.65f * plot.h;
    const float cx = plot.x + hx * plot.w;
    // Turns the value upside down, since y grows downwards: in a plot 100 high, value 0.75 puts
    // the centre 25 below the top, and the square, 65 high, starts 7.5 above the plot.
    const float cy = plot.y + (1.0f - value) * plot.h;
    Sprite square;
    square.x = cx - side / 2.0f;
    square.y = cy - side / 2.0f;
    square.w = side;
    square.h = side;
    return square;
}

void ModulatorsModule::SetupPanel (const std::string& caption)
{
    DedoridModule::SetupPanel (caption);
    const ModuleStyle& style = GetStyle();
    for (int i = 0; i < 11; ++i)
        if (badgeTextures[i] != nullptr)
        {
            badgeTextures[i]->Clear();
            badgeTextures[i]->LabelDisc (modulators_panel_detail::kBadgeTexts[i], style);
        }
    if (rowBackground != nullptr)
    {
        rowBackground->Clear();
        rowBackground->InsetPanel (0.0f, 0.0f, 1.0f, 1.0f);
    }
}

bool ModulatorsModule::IsParameterModified (int index)
{
    if (index < 0 || index >= kKnobCount || knobTextures[index] == nullptr)
        return false;
    return knobTextures[index]->IsEmpty();
}

void ModulatorsModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr)
        return;
    texture->Clear();
    texture->Knob (0.0f, hovered, GetStyle(), "", "", 0);
}

void ModulatorsModule::Selector::DrawBackground (Texture* texture, const ModuleStyle&)
{
    if (texture == nullptr || module == nullptr)
        return;
    texture->Clear();
    auto& colour = texture->GetLayer (0);
    colour.SetColour (GreyColour (module->selectorGrey));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    texture->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.05f, 0.05f, 0.6f, 0.2f);
}

void ModulatorsModule::Selector::DrawItem (int row, float offset, Texture* texture, const ModuleStyle& style)
{
    if (texture == nullptr || rows <= 0)
        return;
    const float height = 1.0f / (float) rows;
    // Brightens the row nearest the middle while the list scrolls. With rows = 5 the middle is 2:
    // at offset 0 row 2 qualifies, at offset 0.6 the rounding adds 1 and row 1 takes over.
    const bool middle = (int) std::lround (offset) + row == rows / 2;
    const auto text = GetItemText (row);
    texture->Text (text.c_str(), { 0.05f, ((float) row + offset) * height, 0.9f, height }, middle ? 0.9f : 0.65f, 3,
                   style.knobFont);
}

// Turns the pointer's place in the plot into a stored level, and for an ADSR also into a time.
// RenderRow calls it only once a handle is picked up, so `handle` is not negative here.
void ModulatorsModule::DragHandle (int row, int handle, const Sprite& plot, const MouseState& mouse)
{
    const auto& kind = Kind (ItemOfType (Modulator (row).type));
    if (handle >= kind.levelCount)
        return;
    const int level = kind.levels[handle];
    const int parameter = LevelParameter (row, level);
    // Only the dragged level loses its cable; the other inputs keep theirs.
    if ((*storedParameters)[parameter].type == ModulationNode::Link)
        hostApi->RemoveLink (OwnSlot(), parameter);
    const PointF p = mouse.RelativePosition (plot, true);
    float lo = 0.0f, hi = 1.0f;
    modulators_panel_detail::Limits (kind.type, level, lo, hi);
    if (level == 0)
        lo = 0.0f;
    auto& node = (*storedParameters)[row];
    // Single-float stores: the audio thread evaluates copies, but a reader of the stored node
    // on another thread must see whole floats.
    const float value = std::clamp (1.0f - p.y, lo, hi);
    float* fields[4] { &node.levelA, &node.levelB, &node.levelC, &node.levelD };
    std::atomic_ref<float> (*fields[level]).store (value, std::memory_order_relaxed);
    if (kind.type == ModulationNode::ADSR && level > 0)
    {
        // Levels 1 to 3 own time1 to time3. Level 0 has no time, and the level > 0 test keeps its
        // null entry from being used. The limit 0.01 keeps a dragged time above zero.
        float* times[4] { nullptr, &node.time1, &node.time2, &node.time3 };
        std::atomic_ref<float> (*times[level]).store (std::clamp (p.x, 0.01f, 1.0f), std::memory_order_relaxed);
    }
}

void ModulatorsModule::RenderRow (const Sprite& panel, const MouseState& mouse, RenderLoop& loop, int row,
                                  int nowSamples, int recent, int elapsed)
{
    using namespace modulators_panel_detail;
    const ModuleStyle& style = GetStyle();
    const Sprite plot = PlotOf (panel, row);
    const auto& node = Modulator (row);
    const auto& kind = Kind (ItemOfType (node.type));
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    // Handles: picked up in the kind's level order, then dragged.
    const Sprite zone = plot.ScaleCentred (1.1f);
    const bool overZone = mouse.IsOverDragged (zone) || mouse.IsOver (zone);
    if (overZone && mouse.buttonDown != 0)
    {
        // The pick-up test runs on each frame while the button is held, so a press beside a handle
        // catches it once the pointer gets there. Where handles overlap, the first in level order
        // wins.
        if (draggedHandle < 0)
        {
            for (int h = 0; h < kind.levelCount; ++h)
                if (mouse.IsOver (HandleOf (panel, row, h)))
                {
                    draggedHandle = h;
                    break;
                }
        }
        else if (mouse.dragging != 0 && (mouse.dragStepX != 0 || mouse.dragStepY != 0))
        {
            // Reached only on a frame in which the pointer moved, so merely pressing a handle
            // changes no level and removes no cable.
            DragHandle (row, draggedHandle, plot, mouse);
        }
    }

    // Level badges and their parameter spots.
    const bool overPlot = mouse.IsOverDragged (plot);
    for (int h = 0; h < kind.levelCount; ++h)
    {
        const int parameter = LevelParameter (row, kind.levels[h]);
        const Sprite handle = HandleOf (panel, row, h);
        const bool cabled = (*storedParameters)[parameter].type != ModulationNode::None;
        const int badge = BadgeIndex (kind.badges[h]);
        // Badges appear while the pointer is on the plot, but a cabled level keeps its badge so
        // that the cable's end stays marked. The parameter spot below is added in either case.
        if ((overPlot || cabled) && badge >= 0 && badgeTextures[badge] != nullptr)
            hostApi->DrawSprite (handle, badgeTextures[badge], 0.0f, mouse.IsOver (handle) ? 1.0f : 0.0f);
        hostApi->AddParameterSpot (0, parameter, handle);
    }

    // The curve.
    auto& curve = curves[(size_t) row];
    auto& history = histories[(size_t) row];
    const float now = ValueAt (row, nowSamples);
    if (node.type == ModulationNode::ADSR)
    {
        // An ADSR is computed ahead in full rather than recorded: point s lies s/63 of a second
        // after the start, which at 44100 is 700 samples per point and 44100 at point 63.
        for (int s = 0; s < kHistoryLength; ++s)
            curve[(size_t) s] = ValueAt (row, (int) std::lround ((double) s * rate / 63.0));
    }
    else
    {
        // Other kinds scroll: the values move one place left and the newest goes last, one step
        // per drawn frame. The forward copy is right for these overlapping ranges because the
        // target starts before the source.
        std::copy (history.begin() + 1, history.end(), history.begin());
        history.back() = now;
        curve = history;
    }
    // Scale -1 and offset 1: value 1 at the plot's top edge, 0 at its bottom. Lines are added
    // to the frame (additive blending): they take a light colour, and the colour before is
    // restored afterwards.
    if (node.type != ModulationNode::Scalar)
    {
        std::uint32_t before = 0;
        hostApi->GetColour (&before);
        hostApi->SetColour (kCurveColour);
        hostApi->DrawLines (plot, curve.data(), kHistoryLength, 0.16f, 1.0f, -1.0f);
        if (node.type == ModulationNode::ADSR)
        {
            // The stretch already played is drawn a second time with 0.48 instead of 0.16, growing
            // from the left: recent = 32 covers 32 points on half the width. Before the first step
            // two points are used, since a line needs two.
            const int count = elapsed < 1 ? 2 : recent;
            const float width = elapsed < 1 ? 1.0f / 32.0f : (float) recent / 64.0f;
            if (count > 1)
                hostApi->DrawLines (plot.SliceX (0.0f, width), curve.data(), count, 0.48f, 1.0f, -1.0f);
        }
        else if (elapsed < 1)
        {
            hostApi->DrawLines (plot.SliceX (0.952f, 0.047f), curve.data() + kHistoryLength - 4, 3, 0.48f, 1.0f, -1.0f);
        }
        else if (recent > 1)
        {
            // Here the newest values lie at the right, so the second pass covers that end: recent
            // = 32 takes the last 32 points and starts at 32/63 of the width.
            hostApi->DrawLines (plot.SliceX ((float) (64 - recent) / 63.0f, (float) recent / 64.0f),
                                curve.data() + kHistoryLength - recent, recent, 0.48f, 1.0f, -1.0f);
        }
        hostApi->SetColour (before);
    }
    currentValues[(size_t) row] = node.type == ModulationNode::Scalar ? 0.0f : now;

    // The kind label, redrawn when the node changed, opening the kind selector on a click.
    const Sprite band = panel.Sub (0.0f, 0.11f + 0.22f * (float) row, 1.0f, 0.22f);
    const Sprite label = band.RightPart (0.3f).BottomPart (0.25f);
    if (Texture* texture = kindLabels[row]; texture != nullptr)
    {
        if (texture->IsEmpty() || ! SameLabel (node, labelCopies[(size_t) row]))
        {
            std::string name (SettingsName (node.type));
            for (auto& c : name)
                c = (char) std::toupper ((unsigned char) c);
            texture->Clear();
            auto& colour = texture->GetLayer (0);
            colour.SetColour (GreyColour (style.backgroundGrey));
            colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
            texture->BevelFrameXY ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.05f, 0.05f, 0.6f, 0.2f);
            texture->Text (name.c_str(), { 0.0f, 0.0f, 1.0f, 1.0f }, style.foregroundGrey, 1, style.knobFont);
            // Remembers what the label now shows; without this copy the comparison above would
            // fail again and redraw it on the next frame.
            labelCopies[(size_t) row] = node;
        }
        const bool over = mouse.IsOver (label);
        hostApi->DrawSprite (label, texture, 0.0f, over ? 1.0f : 0.0f);
        if (over && mouse.consumed == 0 && mouse.clicked > 0)
        {
            selectors[(size_t) row].Invalidate();
            OpenSelectorPopup (loop, *hostApi, selectors[(size_t) row], false);
        }
    }

    // The output knob, where cables to other modules start.
    const Sprite outputBand = panel.Sub (0.04f, 0.11f + 0.22f * (float) row, 0.96f, 0.2f);
    const Sprite knob = outputBand.Sub (0.7f, 0.23f, 0.3f, 0.65f).FitAspect (1.0f);
    if (mouse.IsOver (knob))
        hostApi->Hover (row);
    if (knobTextures[row] != nullptr)
    {
        if (knobTextures[row]->IsEmpty())
            DrawKnob (row, knobTextures[row], false);
        hostApi->DrawSprite (knob, knobTextures[row], 0.0f, currentValues[(size_t) row]);
    }
    // Parameter `row` is the modulator itself, whereas the spots above use LevelParameter for its
    // inputs.
    hostApi->AddParameterSpot (0, row, knob);
}

void ModulatorsModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    if (storedParameters == nullptr)
        return;
    for (int i = 0; i < kModulatorCount; ++i)
        LinkInputs (i);
    DedoridModule::Render (panel, mouse, loop);
    if (panel.w < 10.0f || panel.h < 10.0f)
        return;
    // Backgrounds go first so that curves and badges land on top; each reaches 0.02 of the panel
    // height above and below its plot.
    for (int i = 0; i < kModulatorCount; ++i)
        if (rowBackground != nullptr)
            hostApi->DrawSprite (panel.Sub (0.03f, 0.12f + 0.22f * (float) i, 0.67f, 0.2f), rowBackground, 0.0f, 0.0f);

    // Releasing the button ends the drag before the rows run, so the next press picks a handle
    // afresh.
    if (mouse.buttonDown == 0)
        draggedHandle = -1;
    // Time since the onset in steps of 1/64 second: 500 ms gives 32, 2000 ms gives 128. `recent`
    // is capped so that the second pass stays inside the curve array, while `elapsed` only tells
    // whether the first step has passed.
    const int elapsed = (int) std::lround (timeSinceOnsetMs / 1000.0f * 64.0f);
    const int recent = std::min (elapsed, kHistoryLength - 1);
    const int nowSamples = std::max (0, (displayedVoice.age - 1) * 128);
    for (int row = 0; row < kModulatorCount; ++row)
        RenderRow (panel, mouse, loop, row, nowSamples, recent, elapsed);
}
