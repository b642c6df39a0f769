#pragma once

// The mouse controls with which panels change their parameters: the relative knob drag, the
// absolute vertical slider, the toggle button and a stepped control. Each turns the frame's
// pointer record into writes of a stored parameter node (ModulationNode::SetValue), reports the
// hovered parameter to the host and removes a parameter's modulation link when the button is
// held still over it for about a second.
//
// Free functions over the host API: the API's table of operations is a fixed binary interface.
// They keep one record of drag state per thread (thread-local), shared by every control drawn
// on that thread; only the control under the pointer uses it in a frame. Everything runs on the
// GL thread inside a panel's or view's drawing and allocates nothing. [gl]

struct ModuleAPI;
struct ModulationNode;
struct MouseState;
struct Sprite;

// [any] The display's smoothed frame rate as the sprite server keeps it in the display record
// (the host API calls it the UI step), at least 1.
int DisplayFrameRate (ModuleAPI& api) noexcept;

// [any] Frames of holding the button still that make a hold: the frame rate, at least 2.
int HoldFrameLimit (ModuleAPI& api) noexcept;

// A relative knob or slider over `rectangle`: hover report; a 30-frame hold pulse while the
// button is held without a left drag (true on every 30th frame); the link of parameter `id` of
// the API's own slot removed once the button has been held still for HoldFrameLimit frames;
// otherwise a left drag sets the value at the press plus the drag's travel (right and up raise
// it) over the style's drag span in centimetres at the display's density. True when the value changed or a hold pulse fired. [gl]
bool DragParameter (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node, const MouseState& mouse);

// An absolute vertical slider: its rectangle enlarged 1.35 times in height takes the pointer;
// a click or a left drag sets the value of the pointer's height (top edge 1, bottom edge 0),
// written with links into the own slot inverted. True when the value was set. [gl]
bool DragParameterVertical (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node,
                            const MouseState& mouse);

// A toggle button: a click (or the end of a drag) over it writes 0 when the node evaluates
// above 0.5 at the engine's time and 1 otherwise; hold pulse and link removal as DragParameter.
// True in the frame the button went down over it. [gl]
bool ToggleParameter (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node, const MouseState& mouse);

// A control of `steps` steps kept in a float 0..1: a click steps up and wraps, the wheel adds
// its movement, a left drag moves by whole steps. Fewer than two steps do nothing. True when the
// value was changed. [gl]
bool DragStepped (ModuleAPI& api, const Sprite& rectangle, int steps, float& value, const MouseState& mouse);
