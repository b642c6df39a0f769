#pragma once

// "Braskel": the deep splitter with its own panel, knob captions and capabilities. It asks for
// the hexaphonic input and deep audio and runs at the input stage; its frame and audio
// processing are the splitter's. It also carries a free-range pitch-period marker of 100,000
// samples that none of its operations feeds. GAIN, GLIDE, the plain knobs, the slider and the
// harmonic sliders are stored and drawn only.
//
// Threads: construction on the message or loader thread; Prepare and ProcessAudio on the
// audio thread; Render and DrawKnob on the GL thread.

#include "modules/synth/DeepPanel.h"
#include "modules/synth/DeepSplitterModule.h"
#include "modules/synth/MonoPitchStepper.h"

#include <string>

class DeepSawModule final : public DeepSplitterModule, public MonoPitchStepper
{
public:
    static constexpr int kStepperCapacity = 100000;

    // [message or loader] The splitter, then this panel's defaults, slot settings (0 → 7;
    // 2..5 → 6; 10 → 3), recorded defaults and the sixteen icon textures.
    DeepSawModule (ModuleAPI& api, const LoadData& data);
    ~DeepSawModule() override;

    // [audio] The splitter's, then the rate.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }
    bool WantsDeepAudio() override { return true; }
    // [any] Width 1.5, kind 255.
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] Captions of this panel; indexes above 10 are the splitter's sliders.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    // [gl] The base panel, the toggle square, rows for ATTACK, PRESSURE and FILTER.
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    bool Save (ByteBuffer&) override { return false; }
    bool Load (const LoadData&) override { return false; }
    bool LoadState (const void*, int) override { return false; }

    // [any] floor((v − 0.5) × 20 + 0.5) followed by "dB".
    static std::string GainText (float v) { return DeepPanel::GainText (v); }

    bool PanelToggle() const noexcept { return panelToggle; }
    const DeepPanel& Panel() const noexcept { return panel; }

private:
    double rate = 0.0;
    bool panelToggle = false;
    DeepPanel panel;
};
