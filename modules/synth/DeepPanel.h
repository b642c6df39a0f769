#pragma once

// The small panel that the deep saw and the impulse-train synth share: sixteen icon textures
// drawn by code, a toggle square, three value rows for parameters 2, 3 and 4, and the knob
// scheme (0 a blank button, 1 the "I" button, 2..5 captioned knobs, 6..8 plain knobs, 9 GAIN
// with its dB text, 10 a slider). Threads: construction on the message or loader thread,
// drawing on the GL thread.

#include <array>
#include <cstdint>
#include <string>

struct DedoridModule;
struct ModuleAPI;
struct MouseState;
struct Sprite;
class Texture;

class DeepPanel
{
public:
    static constexpr int kIcons = 16;
    static constexpr std::uint32_t kToggledColour = 0xff303030u;
    static constexpr std::uint32_t kEndColour = 0xff80ff99u;
    static constexpr float kBarX = 0.42f;     // where a row's value bar starts (panel fraction)
    static constexpr float kBarWidth = 0.53f; // the bar's width at value 1

    // [message or loader] The captions of knobs 0..10 ("" for none).
    DeepPanel (ModuleAPI& api, const std::array<const char*, 11>& captions);

    // [gl] Knob 0..10 of the module into the texture by the scheme above.
    void DrawKnob (DedoridModule& module, int index, Texture* texture, bool hovered) const;
    // [gl] After the module base's panel: the toggle square (a click flips `toggle`; while set
    // the drawing colour is kToggledColour), the three rows and finally kEndColour.
    void Render (DedoridModule& module, const Sprite& panel, const MouseState& mouse, bool& toggle) const;

    const char* Caption (int index) const noexcept;
    Texture* Icon (int i) const noexcept { return icons[(size_t) i]; }

    // [any] floor((v − 0.5) × 20 + 0.5) followed by "dB".
    static std::string GainText (float v);

private:
    std::array<const char*, 11> captions;
    std::array<Texture*, kIcons> icons {};
};
