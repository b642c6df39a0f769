/*
 * Shows a processor as a title band above a set of knobs and sends knob drags back to it. The
 * constructor paints the title and background textures; each frame _Draw queues them and
 * DrawParameters asks the processor for its layout list. In that list a value of 0 or more is a
 * parameter index, -1 ends a column and -2 ends a band; an empty list selects a plain grid.
 * DrawCell handles one knob: the processor's value goes into the slot's stored node, the mouse may
 * drag that node, and a moved value is written back.
 */
#include "ui/GenericPluginView.h"

#include "framework/ModuleAPI.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/ScriptedProcessor.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "ui/Layout.h"

#include <algorithm>
#include <cmath>

namespace
{
// Whether a stored node differs from the view's copy as last drawn: another type, or for a
// controller its index and mode, for every other type any level or time.
bool NodeDiffers (const ModulationNode& node, const ModulationNode& copy) noexcept
{
    if (node.type != copy.type)
        return true;
    if (node.type == ModulationNode::Controller)
        return node.period != copy.period || node.mode != copy.mode;
    return node.levelA != copy.levelA || node.time1 != copy.time1 || node.levelB != copy.levelB
           || node.time2 != copy.time2 || node.levelC != copy.levelC || node.time3 != copy.time3
           || node.levelD != copy.levelD;
}

// The top fractions of the view that hold the title and the background, and the slice of the
// view the knobs are laid out in.
constexpr float kTitleHeight = 0.22f;
// With the title's 0.22 this makes 1.01, so the two parts overlap by a hundredth of the height and
// leave no gap.
constexpr float kBackgroundHeight = 0.79f;
constexpr float kTitleHoverHeight = 0.1f;
constexpr float kKnobAreaTop = 0.11f;
constexpr float kKnobAreaHeight = 0.88f;
constexpr float kKnobAreaScale = 0.96f;
constexpr int kBandCount = 4;
constexpr float kBandHeight = 1.0f / (float) kBandCount;
constexpr int kKnobSteps = 101;
} // namespace

GenericPluginView::GenericPluginView (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor> processorToShow,
                                      int slotToShow)
    : PluginView (hostApi, std::move (processorToShow), slotToShow)
{
    layout.reserve (4 * kKnobCount);
    title = api->CreateTexture (1);
    background = api->CreateTexture (1);
    DrawTitle();
    if (background != nullptr)
    {
        const auto* style = api->GetStyle();
        const float grey = style != nullptr ? style->backgroundGrey : ModuleStyle().backgroundGrey;
        background->GetLayer (0).FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (grey));
        background->InsetPanel (0.0f, 0.0f, 1.0f, 1.0f);
    }
}

GenericPluginView::~GenericPluginView() = default;

std::string GenericPluginView::TitleOf (const std::string& name)
{
    if (IsAbsoluteCaptionPath (name))
        return FileNameWithoutExtension (name);
    // A name of 31 characters keeps its last 26 behind the four of "... ", which gives 30. Paths
    // have returned above, so their file names are not shortened.
    if ((int) name.size() > kLongestTitle)
        return "... " + name.substr (name.size() - (size_t) kTitleTail);
    return name;
}

// Runs from the constructor only, so the name, the greys and the flat setting are those found at
// that moment. Layer 0 takes the colours and layer 2 the levels; the text comes last, over the
// fill.
void GenericPluginView::DrawTitle()
{
    if (title == nullptr)
        return;
    const ModuleStyle fallback;
    const auto* styleRecord = api->GetStyle();
    const ModuleStyle& style = styleRecord != nullptr ? *styleRecord : fallback;
    const float grey = style.backgroundGrey;
    auto& colour = title->GetLayer (0);
    auto& level = title->GetLayer (2);
    if (style.flat != 0)
    {
        colour.FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, GreyColour (grey));
        level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0075f);
        level.LevelRect (0.0f, 0.0f, 1.0f, 0.5f, 0.5f);
    }
    else
    {
        DrawGradient gradient;
        gradient.count = 3;
        gradient.x1 = 0.5f;
        gradient.y1 = 0.0f;
        gradient.x2 = 0.5f;
        gradient.y2 = 0.5f;
        gradient.colours[0] = GreyColour (2.0f * grey);
        gradient.colours[1] = GreyColour (1.33f * grey);
        gradient.colours[2] = GreyColour (grey - 0.05f);
        gradient.positions[0] = 0;
        gradient.positions[1] = 12;
        gradient.positions[2] = 50;
        colour.SetGradient (gradient);
        colour.FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.01f, 0.0f);
        level.LevelRect (0.0f, 0.0f, 1.0f, 0.5f, 0.6f);
    }
    const auto text = TitleOf (processor != nullptr ? processor->GetName() : std::string());
    colour.TextColoured (text.c_str(), 0.0f, 0.0f, 1.0f, 0.55f, GreyColour (style.captionGrey));
}

bool GenericPluginView::_Draw (const Sprite& spriteToUse, const MouseState& mouse, const KeyState& keys)
{
    // The base _Draw may change firstFrame. Restoring it keeps the value the frame began with in
    // force until the knobs are done.
    const std::uint8_t wasFirst = firstFrame;
    PluginView::_Draw (spriteToUse, mouse, keys);
    firstFrame = wasFirst;

    const float shade = spriteToUse.TopPartOf (kTitleHoverHeight).Contains (mouse.x, mouse.y) ? 1.0f : 0.0f;
    if (title != nullptr)
    {
        api->DrawTexture (spriteToUse.TopPartOf (kTitleHeight), title, 0.0f, shade);
        if (! title->IsEmpty() && background != nullptr)
            api->DrawTexture (spriteToUse.BottomPart (kBackgroundHeight), background, 0.0f, shade);
    }
    DrawParameters (spriteToUse.SliceY (kKnobAreaTop, kKnobAreaHeight), mouse);
    firstFrame = 0;
    return true;
}

void GenericPluginView::DrawParameters (const Sprite& area, const MouseState& mouse)
{
    if (processor == nullptr)
        return;
    count = std::clamp (processor->GetNumParameters(), 0, kKnobCount);
    // Cleared before the call, because an empty list afterwards selects the plain grid; entries
    // left from the last frame would hide that case.
    layout.clear();
    processor->GetParameterLayout (kColumns, layout);

    const int rows = std::max (1, (count + kColumns - 1) / kColumns);
    const float aspect = area.Aspect();
    float inset = 0.0f;
    // Narrows the content when the area is wide for its rows. With 8 parameters there are 2 rows;
    // at an aspect of 1.0 the test is 1.0 > 0.5 and the inset is (1 - 2 / 4) * 0.25 = 0.125 on
    // each side, which leaves 0.75 of the width.
    if (aspect > 0.25f * (float) rows)
        inset = (1.0f - (float) rows / std::max (4.0f * aspect, (float) rows)) * 0.25f;
    const Sprite content = Sprite::At (area, inset, 0.0f, 1.0f - 2.0f * inset, 1.0f);

    if (layout.empty())
    {
        UI::GridLayout grid (content, kColumns, rows, 0.0f, 0.0f, true);
        for (int i = 0; i < count; ++i)
            DrawCell (grid.NextSprite(), i, i, mouse);
        return;
    }

    // For the list 0, 1, -1, 2, -2, 3 the break is at index 4: entries 0 to 3 form the top band,
    // bandStart becomes 5, and the last entry is left for the bottom band.
    int band = 0;
    int bandStart = 0;
    for (int i = 0; i < (int) layout.size(); ++i)
    {
        if (layout[(size_t) i] != -2)
            continue;
        DrawBand (content.SliceY ((float) band * kBandHeight, kBandHeight), bandStart, i, mouse);
        ++band;
        bandStart = i + 1;
    }
    // What follows the last band break always fills the bottom band.
    DrawBand (content.SliceY ((float) (kBandCount - 1) * kBandHeight, kBandHeight), bandStart, (int) layout.size(),
              mouse);
}

// Width is shared out by knob count, not by column: two knobs in the first column and one in the
// second give slices of 2/3 and 1/3. A band without parameters draws nothing, not even its
// separator.
void GenericPluginView::DrawBand (const Sprite& band, int first, int end, const MouseState& mouse)
{
    int inBand = 0;
    for (int k = first; k < end; ++k)
        inBand += layout[(size_t) k] >= 0 ? 1 : 0;
    if (inBand == 0)
        return;
    const float divisor = (float) std::max (1, inBand);
    // Separators go between the bands and between the columns of a band.
    if (first > 0)
        DrawSeparator (band.x, band.y, band.w, 0.0f);

    int before = 0;
    int columnStart = first;
    // Goes one step past the entries, since no -1 follows the last column: k == end closes it. The
    // test against end comes first, so that step does not read the list.
    for (int k = first; k <= end; ++k)
    {
        if (k < end && layout[(size_t) k] != -1)
            continue;
        int inColumn = 0;
        for (int j = columnStart; j < k; ++j)
            inColumn += layout[(size_t) j] >= 0 ? 1 : 0;
        if (inColumn > 0)
        {
            const Sprite column = band.SliceX ((float) before / divisor, (float) inColumn / divisor);
            if (before > 0)
                DrawSeparator (column.x, column.y, 0.0f, column.h);
            int index = 0;
            for (int j = columnStart; j < k; ++j)
            {
                const int parameter = layout[(size_t) j];
                if (parameter < 0)
                    continue;
                // The list position chooses the knob texture; positions past the last texture
                // are not drawn.
                if (j < kKnobCount)
                    DrawCell (column.Column (index, inColumn), parameter, j, mouse);
                ++index;
            }
            before += inColumn;
        }
        columnStart = k + 1;
    }
}

void GenericPluginView::DrawCell (const Sprite& cell, int parameter, int knob, const MouseState& mouse)
{
    if (parameter < 0 || parameter >= count || knob < 0 || knob >= kKnobCount)
        return;
    double v = processor->GetParameterValue (parameter);
    double minimum = 0.0, maximum = 1.0, step = 0.01;
    bool hidden = false;
    processor->GetParameterRange (parameter, minimum, maximum, step, hidden);
    if (hidden)
        return;

    const Sprite knobArea = cell.ScaleCentred (kKnobAreaScale).FitAspect (1.0f);
    int ownSlot = 0;
    api->GetSlotIndex (&ownSlot);
    auto* block = api->GetStoredParameters (ownSlot);
    if (block == nullptr)
        return;
    ModulationNode& node = (*block)[parameter];
    // The processor owns the value, so the node is overwritten before the drag; otherwise a drag
    // would start from what the slot last held.
    node.StoreValue ((float) std::clamp (v, 0.0, 1.0));

    // Kept unclamped and clamped only in the comparison below: a processor value of 1.2 is stored
    // as 1.0, so a node still at 1.0 after a drag counts as unmoved.
    const double before = v;
    const bool dragged = DragParameter (*api, knobArea, parameter, node, mouse);
    if (dragged)
        v = node.Evaluate (api->GetTime());

    auto& texture = knobs[(size_t) knob];
    api->DrawTexture (knobArea, &texture, 0.0f, (float) v);

    // Copies are kept by parameter index, textures by list position.
    auto& copy = nodes[(size_t) parameter];
    if (NodeDiffers (node, copy))
    {
        copy = node;
        texture.Clear();
        const ModuleStyle fallback;
        const auto* style = api->GetStyle();
        const auto name = processor->GetParameterName (parameter);
        texture.Knob (node.Evaluate (api->GetTime()), false, style != nullptr ? *style : fallback, name.c_str(),
                      nullptr, kKnobSteps);
    }

    // A hold pulse reports a change without moving the knob: only a new value reaches the
    // processor.
    if (dragged && v != std::clamp (before, 0.0, 1.0))
        processor->SetParameterValue (parameter, std::clamp (v, minimum, maximum));
}

// A width of 0 asks for a vertical line, a height of 0 for a horizontal one, centred on the given
// edge. The thickness follows the view's width in both cases: at 1000 it is 5, so a vertical line
// at x = 300 covers 297.5 to 302.5.
void GenericPluginView::DrawSeparator (float x, float y, float w, float h)
{
    const float thickness = kSeparatorWidth * sprite.w;
    Sprite line;
    line.x = w == 0.0f ? x - 0.5f * thickness : x;
    line.y = h == 0.0f ? y - 0.5f * thickness : y;
    line.w = w == 0.0f ? thickness : w;
    line.h = h == 0.0f ? thickness : h;
    line.colour = GreyColour (kSeparatorGrey);
    api->AddSpriteAsIs (line);
}
