#pragma once

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "render/Colour.h"

#include <atomic>
#include <cstdint>
#include <string>

struct ChainLayout;
struct LoadData;
struct MouseState;
struct SlotRecord;
struct Sprite;
class RenderLoop;
class Texture;
class View;

// The header of a chain in the rack (catalogue name "Chain"): switches its whole chain on and
// off (while off it hands on a frame without voices and silent audio), keeps the chain colour
// and lists the chain's member modules on its panel.
struct ChainModule : DedoridModule
{
    static constexpr int kMaxRows = 6;
    static constexpr int kInputParameter = 8;
    static constexpr int kReservedEvents = 1024;

    // [message or loader] Sets up the parameters and slot settings, takes the next chain hue,
    // switches the chain on and restores the settings of the load data.
    ChainModule (ModuleAPI& api, const LoadData& data);
    ~ChainModule() override;

    // [audio] Copies the incoming frame; below 0.5 on the switch, without its voices.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Takes the chain status byte; while off silences the block by its format.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    // [message] The switch cable, the input cable when linked, and the colour block.
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    // [gl] Finds the chain's layout node, names the chain and resets the member rows.
    void SetupPanel (const std::string& caption) override;
    void DrawKnob (int index, Texture* texture, bool highlighted) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] The panel; the CPU and colour status texts; the chain switch; the member rows: a
    // click on a row opens the module browser for that position, holding the button on a row
    // with a module starts dragging that module (SetDragState), which the modules view reads to
    // drop it elsewhere; the colour picker, opened by a click in the top-right corner and
    // closed when the pointer leaves the panel.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] The cell of member row `i` in the panel (its parameter spot and label).
    Sprite MemberCell (const Sprite& panel, int i) const noexcept;
    // [gl] The part of the cell that takes clicks and drags: 0.93 of its height, centred.
    Sprite MemberHitArea (const Sprite& panel, int i) const noexcept;
    // [gl] Where the colour wheel is drawn: the bottom 0.89 of the panel, a square at its top.
    static Sprite WheelArea (const Sprite& panel) noexcept;

    // [gl] Re-reads the member names and switch states from the current layout and redraws
    // the changed rows.
    void UpdateMemberLabels();
    // [gl, message] The node of the current layout whose children are this chain's members (the
    // parent of the node holding this module's id), or null. Valid only within the caller's
    // call: the layout is replaced on every edit, so the panel keeps its own slot and looks the
    // node up again each frame.
    const ChainLayout* FindOwnChain();

    // [any] The process-wide hue of the last chain made (starts at 0.15).
    static float GetNextChainHue() noexcept;
    static void SetNextChainHue (float hue) noexcept;

    DedoridFrame output;
    Texture* memberTextures[kMaxRows] = {};
    Texture* wheelTexture = nullptr;
    int32_t rows = 4;
    std::string labels[kMaxRows];
    bool dimmed[kMaxRows] = { true, true, true, true, true, true };
    bool noPanel[kMaxRows] = {};
    std::atomic<uint8_t> cpuHeavy { 0 };
    uint8_t cpuHeavyShown = 0;
    ColourRGBA colour;
    bool pickerOpen = false;
    int32_t firstMember = 1;
    float hue = 0.0f;
    float saturation = 0.75f;
    float value = 0.75f;

private:
    // The chain switch (node 0 of the live block) at the engine time.
    float SwitchValue() const noexcept;
    // 2 when the chain's second member is another chain (this is the master chain), else 1.
    int FirstMemberOf (const ChainLayout* chain);
    // UpdateMemberLabels over the node this frame looked up.
    void UpdateMemberLabels (const ChainLayout* chainNode);
};

// The parent of the first node below `node` (depth first) whose id equals `id`, or null. [any]
const ChainLayout* FindChainNode (const ChainLayout& node, int id) noexcept;

// The label of a chain member: "Cabinet", "Reverb", "Neural Amp", "Backing Track", "Lua" or
// "Tuning" for their resource prefixes (case ignored), else the shortened module name. [any]
std::string MemberKindLabel (const SlotRecord& record);

// The chain colour picked on the wheel sprite: while the mouse is pressed over the wheel, the
// outer ring sets the hue and the inner disc value and saturation (wheel redrawn into
// `wheelTexture` when given); answers ColourFromHSV (hue, saturation - 0.25, value, 1). [gl]
ColourRGBA PickColourFromWheel (const Sprite& wheel, Texture* wheelTexture, const MouseState& mouse, float& hue,
                                float& saturation, float& value);

// The maker of the module browser, which lives on a higher floor: the program installs it at
// start-up ([message], before any panel is drawn); without one the browser does not open.
using ModuleBrowserMaker = View* (*) (ModuleAPI& api, RenderLoop& loop, const ChainLayout* chain, int position);
void SetModuleBrowserMaker (ModuleBrowserMaker maker) noexcept;

// [gl] Opens the module browser over the loop for child `position` of `chain` (a node of the
// layout the caller just looked up; the browser keeps no pointer into it); false when no maker
// is installed or it made nothing.
bool OpenModuleBrowser (ModuleAPI& api, RenderLoop& loop, const ChainLayout* chain, int position);
