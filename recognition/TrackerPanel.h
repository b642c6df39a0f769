#pragma once

// Panel pieces the trackers share: the tracker panel layout, the knobs every tracker panel
// carries ("?" 0, "INPUT GAIN" 2, "GATE" 6) with their help texts, the noise-floor knob's text
// and the top strip that opens the tracker list.

#include <string>

struct DedoridModule;
struct ModuleAPI;
struct PanelLayout;
struct MouseState;
struct Sprite;
class Texture;

// [message] Stores the help texts of the input gain (2) and gate (6) knobs for the slot.
void StoreTrackerHelpTexts (ModuleAPI& api, int slot);

// [any] The default module panel layout (width 2.0, kind 255, flags 0) with the panel colour
// grey (0.5 for the guitar trackers).
PanelLayout& TrackerPanelLayout (PanelLayout& out, float grey = 0.5f) noexcept;

// [any] Caption, value text and knob form of the shared tracker knob at index, the input gain
// knob's text from its value (0..1 for 0..20 dB, whole decibels); false for other indexes.
bool TrackerKnobText (int index, float inputGainValue, std::string& caption, std::string& valueText, int& form);

// [gl] Draws the shared tracker knob at index into the texture: its caption under a knob of
// the parameter's stored value at the host time. False (nothing drawn) for other indexes.
bool DrawTrackerKnob (DedoridModule& module, int index, Texture* texture, bool hovered);

// [any] The noise-floor knob's value text for a parameter value (0..1 for -90..-70 dB): the
// whole decibels floor(20·v − 90 + 0.5) followed by "dB".
std::string NoiseFloorText (float value);

// [gl] Whether this frame's click falls on the panel's top strip (its top 0.11): an unconsumed
// click over it.
bool TrackerTopStripClicked (const Sprite& panel, const MouseState& mouse) noexcept;

class RenderLoop;
class View;

// The maker of the tracker list view, which lives on a higher floor: the program installs it
// at start-up ([message], before any panel is drawn); without one the list does not open.
using TrackerSelectorMaker = View* (*) (ModuleAPI& api, RenderLoop& loop);
void SetTrackerSelectorMaker (TrackerSelectorMaker maker) noexcept;

// [gl] What a click on a tracker panel's top strip does: while a plug-in scan runs, nothing;
// with no scan running and no catalogue entry counted yet, it starts a scan (true); otherwise
// the tracker list opens over the current view (true when it did).
bool OpenTrackerSelector (ModuleAPI& api, RenderLoop& loop);
