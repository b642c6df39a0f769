#pragma once

// Panel pieces the guitar trackers share: the tracker panel layout, and the knobs every tracker
// panel carries ("?" 0, "INPUT GAIN" 2, "GATE" 6) with their help texts.

#include <string>

struct DedoridModule;
struct ModuleAPI;
struct PanelLayout;
class Texture;

// [message] Stores the help texts of the input gain (2) and gate (6) knobs for the slot.
void StoreTrackerHelpTexts (ModuleAPI& api, int slot);

// [any] The default module panel layout (width 2.0, kind 255, flags 0) with the panel colour
// grey 0.5.
PanelLayout& TrackerPanelLayout (PanelLayout& out) noexcept;

// [any] Caption, value text and knob form of the shared tracker knob at index, the input gain
// knob's text from its value (0..1 for 0..20 dB, whole decibels); false for other indexes.
bool TrackerKnobText (int index, float inputGainValue, std::string& caption, std::string& valueText, int& form);

// [gl] Draws the shared tracker knob at index into the texture: its caption under a knob of
// the parameter's stored value at the host time. False (nothing drawn) for other indexes.
bool DrawTrackerKnob (DedoridModule& module, int index, Texture* texture, bool hovered);
