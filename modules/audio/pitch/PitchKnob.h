#pragma once

// What the two pitch shifter modules ("Pitch Shifter" on a BungeeShifter, and its dormant
// twin on a MonoStretcher) share: the one knob, parameter 1 "PITCH" (0.5 new, semitones
// 24 v - 12), saved as "pitch"; its place on the panel and its face.

#include <string>

struct DedoridModule;
struct LoadData;
struct MouseState;
struct Sprite;
class ByteBuffer;
struct ModuleAPI;
class Texture;

namespace pitch_knob
{
constexpr int kParameter = 1;
constexpr const char* kLabel = "PITCH";
constexpr const char* kKey = "pitch";
constexpr int kSteps = 25;

// [any] 24 x clamp(v, 0, 1) - 12.
float SemitonesOf (float value) noexcept;
// [any] The knob's value text: 24 v - 12 rounded to the nearest whole number ("%d"; v is not
// clamped).
std::string ValueText (float value);

// [message or loader] Parameter 1 = 0.5 (not recorded as a slot default), slot setting 3.
void SetUp (ModuleAPI& api);
// [message] "pitch : 0.50" or its cable.
void Save (DedoridModule& module, ByteBuffer& out);
// [loader] The "pitch" child of the settings block, when present, as a value or a cable.
void Load (DedoridModule& module, const LoadData& data);

// [gl] The knob at (0, 0.25, 1, 0.28) of the panel: dragged, drawn with its texture (fitted
// square, the evaluated value as the sprite value) and its highlight registered.
void Render (DedoridModule& module, const Sprite& panel, const MouseState& mouse);
// [gl] The face of knob 1: "PITCH" alone when linked, else the knob with its value text.
// False for other knobs (the caller draws the base's face).
bool DrawKnob (DedoridModule& module, int index, Texture* texture, bool hovered);
} // namespace pitch_knob
