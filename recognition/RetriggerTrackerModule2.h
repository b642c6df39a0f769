#pragma once

// Re-attack follower embedded in the highway tracker: mirrors the notes of an incoming frame
// into a frame of its own and decides when a still-sounding note was struck again, reading the
// spectra of a DFTModule. Its owner constructs it, prepares it with the sample rate, forwards
// its panel set-up and writes retriggerEnabled before each block. The block analysis itself
// joins the other spectral trackers of the same family.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"

class DFTModule;

class RetriggerTrackerModule2 : public DedoridModule
{
public:
    // [message] Host API and the owner's DFTModule (not owned); makes the panel texture.
    RetriggerTrackerModule2 (ModuleAPI& api, DFTModule* spectrumSource);
    ~RetriggerTrackerModule2() override;

    // [any] The frame unchanged.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [worker, before tracking] Stores the rate; nothing else changes.
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    // [gl] Grey 0.5 over the whole panel texture, a level rectangle of 0.01 over its level layer.
    void SetupPanel (const std::string& caption) override;
    // [gl] Draws nothing.
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    // [gl] Knob 0 a push button, others a knob with "..." and their value.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    double sampleRate = 0.0;
    DedoridFrame ownFrame;
    DFTModule* spectrumSource = nullptr;
    Texture* panelTexture = nullptr;
    bool resetPending = true;
    // Re-attack permission, written by the owner on its analysis thread before every block
    // (the highway sets it while its spectrum is unsettled).
    bool retriggerEnabled = false;
    float onsetReference[128] {};
};
