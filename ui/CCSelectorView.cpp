/*
 * Draws a selector's list and, beside it, an editor for the mapping of one modulation row. In a
 * frame, _Draw lays out the areas, keeps editor presses from the list, draws the list, lets Edit
 * apply a drag, then reads the row again for the curve, marker and trail; Buttons comes last. An
 * edit copies the row with GetRow, changes the copy and hands it back whole through SetRow. The
 * grabbed handle and the trail live on from frame to frame.
 */
#include "ui/CCSelectorView.h"

#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "ui/DeviceSelectorView.h"
#include "ui/PatchStepperView.h"

#include <algorithm>
#include <cmath>

namespace cc_selector_view_detail
{
constexpr float kCentimetresPerInch = 2.54f;
constexpr int kGridBars = 11;
constexpr float kGridBar = 0.005f;
constexpr float kStrongGrid = 0.4f;
constexpr float kWeakGrid = 0.2f;
constexpr const char* kLabels[4] = { "Reset", "Invert", "Latched", "Expression" };
constexpr float kFillGreys[3] = { 0.3f, 0.2f, 0.4f };

// Plain (unlit) textures show their colours as they are.
Texture* Plain (ModuleAPI& api, float grey)
{
    Texture* texture = api.CreateTexture (SecretTexture::plain);
    // A null texture is passed on as it is; the drawing code tests for it and leaves that part
    // out.
    if (texture != nullptr)
    {
        auto& colour = texture->GetLayer (0);
        colour.SetColour (GreyColour (grey));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
    return texture;
}

Sprite At (const Sprite& view, const Rect& r) noexcept
{
    // Starts from a copy of the view's sprite so that the fields not set here carry over; the
    // texture is cleared so that the view's own does not come along.
    Sprite s = view;
    s.texture = nullptr;
    s.x = r.x;
    s.y = r.y;
    s.w = r.w;
    s.h = r.h;
    return s;
}

bool IsCCRow (const ModulationNode& node) noexcept { return node.type == ModulationNode::Controller; }

// The cast gives null for a null view or another type, so both answer false.
bool IsPatchStepperView (const View* view) noexcept { return dynamic_cast<const PatchStepperView*> (view) != nullptr; }
} // namespace cc_selector_view_detail

void InstallMidiControlViews() noexcept
{
    AbstractMIDIInputModule::SetDeviceViewMaker (&AbstractMIDIInputModule::DeviceSelectorView::Make);
    MIDIControlModule::SetEditorViewMaker (&MIDIControlModule::CCSelectorView::Make);
    MIDIControlModule::SetPatchStepperTest (&cc_selector_view_detail::IsPatchStepperView);
}

// The index is clamped twice because the base class is built before selectorIndex is set. An index
// of -1 becomes 0, and one past the end becomes the last selector.
MIDIControlModule::CCSelectorView::CCSelectorView (MIDIControlModule& owner, int index)
    : SlotMachineSelectorView (*owner.hostApi, owner.GetSelector (std::clamp (index, 0, kSelectorCount - 1)), false),
      module (&owner), selectorIndex (std::clamp (index, 0, kSelectorCount - 1))
{
    namespace d = cc_selector_view_detail;
    gridTexture = api->CreateTexture (SecretTexture::plain);
    if (gridTexture != nullptr)
    {
        auto& colour = gridTexture->GetLayer (0);
        // On the graph's own grey: bars a pixel or so wide over transparent texels would be
        // filtered towards black.
        colour.SetColour (GreyColour (d::kFillGreys[0]));
        colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        for (int i = 0; i < d::kGridBars; ++i)
        {
            // Centres bar i on i/10: bar 5 runs from 0.4975 to 0.5025. Bars 0 and 10 lie half
            // outside the texture, so they show at half width.
            const float at = (float) i / 10.0f - 0.5f * d::kGridBar;
            // The ground is grey 0.3, so the strong bars at 0, 0.5 and 1 stand out lighter (0.4)
            // and the others darker (0.2).
            colour.SetColour (GreyColour (i == 0 || i == 5 || i == 10 ? d::kStrongGrid : d::kWeakGrid));
            colour.FillRect (at, 0.0f, d::kGridBar, 1.0f, 0.0f);
            // The graph's y points up: bar i stands at height i/10.
            colour.FillRect (0.0f, 1.0f - at - d::kGridBar, 1.0f, d::kGridBar, 0.0f);
        }
        // Filled rectangles leave the list marked as uniform, which the atlas would store as a
        // single colour: the bars vary along both axes.
        colour.uniform = 0;
    }
    // Index 0 fills the graph, 1 the square around it and 2 the button under the mouse.
    for (int i = 0; i < 3; ++i)
        fillTextures[i] = d::Plain (*api, d::kFillGreys[i]);
    markerTexture = d::Plain (*api, 1.0f);
    stripTexture = d::Plain (*api, 0.0f);
    for (int i = 0; i < 4; ++i)
    {
        labelTextures[i] = api->CreateTexture (1);
        if (labelTextures[i] != nullptr)
        {
            auto& colour = labelTextures[i]->GetLayer (0);
            colour.SetColour (GreyColour (0.9f));
            colour.Text (d::kLabels[i], 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
        }
    }
}

MIDIControlModule::CCSelectorView::~CCSelectorView() = default;

View* MIDIControlModule::CCSelectorView::Make (MIDIControlModule& owner, int index)
{
    return new CCSelectorView (owner, index);
}

float MIDIControlModule::CCSelectorView::Jitter() noexcept
{
    // One step of a linear congruential generator; the unsigned product wraps at 32 bits by
    // design. The upper 24 bits, divided by 2^24, give 0 up to just under 1, which is then spread
    // over -kJitter to kJitter.
    randomState = randomState * 1664525u + 1013904223u;
    return ((float) (randomState >> 8) / 16777216.0f * 2.0f - 1.0f) * kJitter;
}

bool MIDIControlModule::CCSelectorView::_Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys)
{
    namespace d = cc_selector_view_detail;
    if (! SelectorAlive())
        return false;
    api->SetColour (kListColour);
    // Selectors 0 and 1 give -2 and -1, and the test for row >= 0 comes first so that GetRow is
    // not asked for a negative row.
    const int row = selectorIndex - 2;
    editorShown = row >= 0 && module->GetRow (row).type != ModulationNode::Scalar;
    if (! editorShown)
        return ListView::_Draw (sprite, mouse, keys);

    // Pixels per centimetre: at 254 pixels per inch a unit is 100 pixels, so the list's 8 units
    // take 800.
    const float unit = api->GetPixelsPerInch() / d::kCentimetresPerInch;
    const auto local = CCRowEditor::EditorArea (sprite.w, sprite.h, unit);
    // Two copies are kept: local stays relative to the sprite's corner for the press test, while
    // area is moved by the sprite's position for drawing and for the mouse tests on the graph and
    // strip.
    area = local;
    for (Rect* r : { &area.square, &area.graph, &area.strip })
    {
        r->x += sprite.x;
        r->y += sprite.y;
    }
    const bool pressing = mouse.clicked > 0 || mouse.pressed != 0;
    const bool onEditor = (float) mouse.x - sprite.x > 8.0f * unit
                          && CCRowEditor::PressKeepsOpen (local, unit, (float) mouse.x - sprite.x, (float) mouse.y - sprite.y);
    // A press on the graph or its buttons is the editor's, not the list's (which would close).
    MouseState listMouse = mouse;
    if (onEditor)
    {
        // Cleared in the list's copy alone; Edit and Buttons still get the real mouse state.
        listMouse.clicked = 0;
        listMouse.pressed = 0;
    }
    const bool listResult = ListView::_Draw (sprite, listMouse, keys);

    // The editor's textures show in their own colours, not in the list's tint.
    SetSpriteColour (0xffffffffu);
    const Sprite square = d::At (sprite, area.square);
    const Sprite graph = d::At (sprite, area.graph);
    Sprite added;
    if (fillTextures[1] != nullptr)
        DrawTextureSprite (added, square, fillTextures[1]);
    if (fillTextures[0] != nullptr)
        DrawTextureSprite (added, graph, fillTextures[0]);
    Edit (graph, mouse, row);
    // Read after Edit, so the curve and marker show this frame's drag. A button press is handled
    // after the drawing and shows from the next frame on.
    const ModulationNode node = module->GetRow (row);
    DrawCurve (graph, node);
    DrawMarker (graph, node);
    DrawTrail (graph, node);
    Buttons (d::At (sprite, area.strip), mouse, row);

    // Presses within the list's 8 units do not count as outside; for those the list's own result
    // decides.
    const bool outside = pressing && (float) mouse.x - sprite.x > 8.0f * unit && ! onEditor;
    return listResult && ! outside;
}

void MIDIControlModule::CCSelectorView::Edit (const Sprite& graph, const MouseState& mouse, int row)
{
    ModulationNode node = module->GetRow (row);
    const PointF at = mouse.RelativePosition (graph, true);
    // Screen y grows downwards and the mapping's y upwards: a pointer a quarter of the way down
    // the graph gives y = 0.75.
    const float x = at.x, y = 1.0f - at.y;
    const bool overGraph = mouse.IsOverDragged (graph);
    hovered = overGraph ? CCRowEditor::HitTest (x, y, node.levelB, node.levelC, node.levelD) : CCRowEditor::kNoHandle;
    // The handle is chosen at the press and then kept, so a drag goes on when the pointer passes
    // another handle or leaves the graph. A press on the graph away from the handles grabs
    // nothing.
    if (mouse.pressed != 0 && mouse.IsOver (graph))
        grabbed = hovered;
    if (mouse.buttonDown == 0)
    {
        grabbed = CCRowEditor::kNoHandle;
        return;
    }
    // The old levels are kept for the comparison below, so holding a handle still does not write
    // the row again.
    const float floorBefore = node.levelB, ceilBefore = node.levelC, curveBefore = node.levelD;
    if (grabbed == CCRowEditor::kTopHandle)
        node.levelC = CCRowEditor::DragTop (y, node.levelB);
    else if (grabbed == CCRowEditor::kFloorHandle)
        CCRowEditor::DragFloor (y, node.levelB, node.levelC);
    else if (grabbed >= 0 && grabbed < CCRowEditor::kPoints)
        node.levelD = CCRowEditor::SearchCurve (grabbed, y, node.levelB, node.levelC, node.levelD);
    if (node.levelB != floorBefore || node.levelC != ceilBefore || node.levelD != curveBefore)
        module->SetRow (row, node);
}

void MIDIControlModule::CCSelectorView::DrawCurve (const Sprite& graph, const ModulationNode& node)
{
    const auto ys = CCRowEditor::CurvePoints (node.levelB, node.levelC, node.levelD);
    for (int j = 0; j < CCRowEditor::kPoints; ++j)
    {
        // Dividing by kPoints, not kPoints - 1, leaves the last point one step short of x = 1.
        // DrawMarker uses the same division, so its marker sits on the drawn point; change both
        // together.
        curveLine[(size_t) (2 * j)] = (float) j / (float) CCRowEditor::kPoints;
        curveLine[(size_t) (2 * j + 1)] = 1.0f - ys[(size_t) j];
    }
    Sprite added;
    if (gridTexture != nullptr)
        DrawTextureSprite (added, graph, gridTexture);
    Sprite lines;
    DrawTextureAndLines (lines, graph, Sprite::lineStripXY, curveLine.data(), CCRowEditor::kPoints, kCurveWidth, 0.0f,
                         1.0f);
}

void MIDIControlModule::CCSelectorView::DrawMarker (const Sprite& graph, const ModulationNode& node)
{
    // A grabbed handle goes before the hovered one, so the marker stays with the drag wherever the
    // pointer is.
    const int handle = grabbed != CCRowEditor::kNoHandle ? grabbed : hovered;
    if (handle == CCRowEditor::kNoHandle || markerTexture == nullptr)
        return;
    // Starts at the floor handle's place, the left edge at height levelB; the branches below move
    // it for the top and curve handles.
    float x = 0.0f, y = node.levelB;
    if (handle == CCRowEditor::kTopHandle)
    {
        x = 1.0f;
        y = CCRowEditor::Top (node.levelB, node.levelC);
    }
    else if (handle >= 0)
    {
        x = (float) handle / (float) CCRowEditor::kPoints;
        y = CCRowEditor::CurveY (x, node.levelB, node.levelC, node.levelD);
    }
    Sprite marker = graph;
    marker.w = kMarkerSize * graph.w;
    marker.h = kMarkerSize * graph.h;
    // Centres the marker on the handle: in a graph 500 pixels wide it is 20 wide, and for the top
    // handle at x = 1 its left edge lies at 490, so half of it reaches past the graph.
    marker.x = graph.x + x * graph.w - 0.5f * marker.w;
    marker.y = graph.y + (1.0f - y) * graph.h - 0.5f * marker.h;
    Sprite added;
    DrawTextureSprite (added, marker, markerTexture);
}

void MIDIControlModule::CCSelectorView::DrawTrail (const Sprite& graph, const ModulationNode& node)
{
    DedoridFrame::Voice voice;
    // After a failed read a default voice is used, so nothing the attempt may have left in it
    // counts.
    if (! module->ReadLoudestVoice (voice))
        voice = DedoridFrame::Voice();
    float y = 0.0f;
    // A CC row is worked out from the time alone, while other rows need a voice with a positive
    // nid; without one y stays 0.
    if (cc_selector_view_detail::IsCCRow (node))
        y = node.Evaluate (module->hostApi->GetTime());
    else if (voice.nid > 0)
        y = node.EvaluateForVoice (&voice, module->GetSampleRate(), module->hostApi->GetTime());
    // The jitter goes into the trail's copy of the value, not into the row. Step comes before the
    // drawing since it decides whether there is a trail to show.
    if (! trail.Step (node, voice, y + Jitter()))
        return; // a note row while no note sounds
    for (int i = 0; i < CCRowEditor::Trail::kLength; ++i)
    {
        trailLine[(size_t) (2 * i)] = trail.points[(size_t) (2 * i)];
        // The trail keeps y upwards and the line needs it downwards, so the flip is made in a
        // separate array and the trail's own points stay as they are.
        trailLine[(size_t) (2 * i + 1)] = 1.0f - trail.points[(size_t) (2 * i + 1)];
    }
    Sprite lines;
    DrawTextureAndLines (lines, graph, Sprite::lineStripXY, trailLine.data(), CCRowEditor::Trail::kLength, kTrailWidth,
                         0.0f, 1.0f);
}

void MIDIControlModule::CCSelectorView::Buttons (const Sprite& strip, const MouseState& mouse, int row)
{
    Sprite added;
    if (stripTexture != nullptr)
        DrawTextureSprite (added, strip, stripTexture);
    const ModulationNode node = module->GetRow (row);
    const bool cc = cc_selector_view_detail::IsCCRow (node);
    const int parts = cc ? 3 : 2;
    for (int part = 0; part < parts; ++part)
    {
        // The width is a third even when two buttons show, so Reset and Invert keep their places
        // when the row's type changes.
        const Sprite place = strip.Sub ((float) part / 3.0f, 0.0f, 1.0f / 3.0f, 1.0f);
        const bool over = mouse.IsOver (place);
        if (over && fillTextures[2] != nullptr)
            DrawTextureSprite (added, place, fillTextures[2]);
        // The third button names the mode the row has now, not the one a press would switch to.
        const int label = part < 2 ? part : node.mode == kModeLatched ? 2 : 3;
        if (labelTextures[label] != nullptr)
            DrawTextureSprite (added, place, labelTextures[label]);
        // Hovering just lights the button; the row changes in a frame that reports a press.
        if (! over || mouse.pressed == 0)
            continue;
        if (part == 0)
            module->SetRow (row, CCRowEditor::Reset (*module, node));
        else if (part == 1)
        {
            // Invert works in place on the two levels it is given, so it gets a copy, and levelD
            // goes back unchanged.
            ModulationNode inverted = node;
            CCRowEditor::Invert (inverted.levelB, inverted.levelC);
            module->SetRow (row, inverted);
        }
        else
            module->SetRow (row, CCRowEditor::ToggleLatched (*module, node));
    }
}

bool MIDIControlModule::CCSelectorView::ItemClicked (int index, int pane, float x)
{
    if (pane != 0 || selector == nullptr)
        return false;
    // The base call makes the choice and its answer is dropped: row selectors return true, the two
    // patch-step selectors false.
    SlotMachineSelectorView::ItemClicked (index, pane, x);
    return selectorIndex >= 2;
}
