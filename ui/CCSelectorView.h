#pragma once

// The row editor of the MIDI control module: the list of a CC selector's choices and, for a
// row selector whose row is not a learn row, beside it the graph of the row's mapping (source
// value x to row value y, y up): the grid, the curve, the top, floor and curve handles to drag,
// the live trail of the source and the row's value, and the buttons "Reset", "Invert" and, for
// CC rows, "Latched"/"Expression". Learn rows and the two patch-step selectors show the list
// only. The geometry and the edits are CCRowEditor's; every change goes through
// MIDIControlModule::SetRow, so the player's copies only ever see whole rows.
//
// The module may go while the view is open (a patch change): the view then closes on its next
// frame without touching it (SlotMachineSelectorView's slot check). [gl]

#include "modules/midi/CCRowEditor.h"
#include "modules/midi/MIDIControlModule.h"
#include "ui/SlotMachineSelectorView.h"

#include <array>
#include <cstdint>

class MIDIControlModule::CCSelectorView : public SlotMachineSelectorView
{
public:
    static constexpr std::uint32_t kListColour = 0xFF00FFFFu;
    static constexpr float kCurveWidth = 0.01f;
    static constexpr float kTrailWidth = 0.05f;
    static constexpr float kMarkerSize = 0.04f;
    static constexpr float kJitter = 0.005f;

    // [gl] The editor of selector `selectorIndex` (0, 1: the patch-step CCs; 2..11 rows 0..9).
    CCSelectorView (MIDIControlModule& module, int selectorIndex);
    ~CCSelectorView() override;

    // The maker the user interface installs (MIDIControlModule::SetEditorViewMaker).
    static View* Make (MIDIControlModule& module, int selectorIndex);

    // The list, then the editor (see the class note). False when a press lands right of the
    // list's 8 units and outside the graph and its buttons, or when the list closes.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // Chooses the selector's item; a row selector's view stays open, so that the editor of a
    // row that was learning shows from the next frame on.
    bool ItemClicked (int index, int pane, float x) override;

    // What the last frame drew, for tests: whether the editor showed, its area in view pixels,
    // the curve's points (x, 1 − y: screen fractions of the graph), the trail and the handles.
    bool EditorShown() const noexcept { return editorShown; }
    const CCRowEditor::Area& GetArea() const noexcept { return area; }
    const std::array<float, 2 * CCRowEditor::kPoints>& GetCurveLine() const noexcept { return curveLine; }
    const CCRowEditor::Trail& GetTrail() const noexcept { return trail; }
    int GetGrabbedHandle() const noexcept { return grabbed; }
    int GetHoveredHandle() const noexcept { return hovered; }

private:
    // The graph's edits of one frame; the row is written back when it changed.
    void Edit (const Sprite& graph, const MouseState& mouse, int row);
    void DrawCurve (const Sprite& graph, const ModulationNode& node);
    void DrawMarker (const Sprite& graph, const ModulationNode& node);
    void DrawTrail (const Sprite& graph, const ModulationNode& node);
    // The strip: three equal parts; a press in one acts on the row.
    void Buttons (const Sprite& strip, const MouseState& mouse, int row);
    float Jitter() noexcept;

    MIDIControlModule* module;
    int selectorIndex;
    Texture* gridTexture = nullptr;
    Texture* fillTextures[3] {}; // grey 0.3, 0.2, 0.4
    Texture* markerTexture = nullptr;
    Texture* stripTexture = nullptr;
    Texture* labelTextures[4] {}; // "Reset", "Invert", "Latched", "Expression"
    std::array<float, 2 * CCRowEditor::kPoints> curveLine {};
    std::array<float, 2 * CCRowEditor::Trail::kLength> trailLine {};
    CCRowEditor::Trail trail;
    CCRowEditor::Area area;
    int grabbed = CCRowEditor::kNoHandle;
    int hovered = CCRowEditor::kNoHandle;
    bool editorShown = false;
    std::uint32_t randomState = 0x9e3779b9u;
};

// [message] Installs the device view and the row editor as what the MIDI input modules' panels
// open, and the patch stepper test of the arrow keys.
void InstallMidiControlViews() noexcept;
