#pragma once

// The deep expression controls: "Harmonics", "Swell", "Whammy" and "Unison". They leave the
// audio samples alone and write the block's DeepBuffer (per-harmonic gains, swell, pitch
// offset with its flag, unison and stereo depth), which the output stage's resynthesis reads.
// Whammy also bends the frame's voices (and an eight-channel block's global shift); Harmonics
// also puts its gains into the frame for later modules.

#include "framework/DedoridModule.h"

#include <string>

struct LoadData;

// [any] The index of the loudest voice of a frame: the greatest newest pressure, raised to at
// least 1 (the first of equals wins); -1 for a frame without voices.
int LoudestVoiceIndex (const DedoridFrame& frame) noexcept;

// [any] 10^((v · 20 − 10) / 20): −10 dB .. +10 dB, 1.0 at 0.5.
float HarmonicKnobGain (float value) noexcept;

// Shared by the four: the rate stored by Prepare and the transport-position time.
class DeepExpressionModule : public DedoridModule
{
public:
    DeepExpressionModule (ModuleAPI& api) : DedoridModule (api, 3) {}
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    bool WantsDeepAudio() override { return true; }

protected:
    // [any] The running beat position of the transport record (GetTime without one).
    float TransportTime() noexcept;
    // [any] Live node `index` at the transport position (0 without a block).
    float LiveAt (int index, float time) noexcept;

    double sampleRate = 0.0;
};

class DeepHarmonicsModule : public DeepExpressionModule
{
public:
    static constexpr int kGainCount = 11;

    DeepHarmonicsModule (ModuleAPI& api, const LoadData& data);
    ~DeepHarmonicsModule() override;

    // [audio] Copies the frame, writes its harmonic gains when on, notes the loudest voice.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio, under the slot's lock] Hands the loudest voice to the panel.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [audio] Writes the deep buffer's harmonic gains 1..11 when on.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    bool Save (ByteBuffer&) override { return true; }
    bool Load (const LoadData&) override { return true; }
    void SetupPanel (const std::string& caption) override; // [gl]
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [gl, under the slot's lock] The loudest voice as the panel shows it.
    const DedoridFrame::Voice& GetShownVoice() const noexcept { return shownVoice; }
    Texture* GetOutlineTexture() const noexcept { return outline; }

private:
    DedoridFrame output;
    DedoridFrame::Voice loudest;   // audio thread's copy
    DedoridFrame::Voice shownVoice; // the panel's copy, taken under the slot's lock
    Texture* outline = nullptr;
};

class DeepSwellModule : public DeepExpressionModule
{
public:
    DeepSwellModule (ModuleAPI& api, const LoadData& data);
    // [audio] Swell amount = knob 1 while on (parameter 0 above 0.5), else 0.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    bool Save (ByteBuffer&) override { return true; }
    bool Load (const LoadData&) override { return true; }
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
};

class DeepWhammyModule : public DeepExpressionModule
{
public:
    static constexpr int kItems = 13;

    struct FromSelector : DedoridModule::SlotMachineSelector
    {
        explicit FromSelector (DeepWhammyModule& m) : module (m) {}
        int GetCount() override { return kItems; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module.from = -value; }
        int Get() override { return -module.from; }
        DeepWhammyModule& module;
    };
    struct ToSelector : DedoridModule::SlotMachineSelector
    {
        explicit ToSelector (DeepWhammyModule& m) : module (m) {}
        int GetCount() override { return kItems; }
        std::string GetItemText (int index) override;
        void Set (int value) override { module.to = value; }
        int Get() override { return module.to; }
        DeepWhammyModule& module;
    };

    DeepWhammyModule (ModuleAPI& api, const LoadData& data);
    ~DeepWhammyModule() override;

    // [any] From + (To − From) · w, in floating point: a loaded From and To may lie anywhere
    // in the integer range, where their difference would overflow.
    float Shift (float w) const noexcept { return (float) ((double) from + ((double) to - (double) from) * w); }
    // [audio] Bends every voice by the shift; onset voices also move their note number.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Adds the shift to the eight-channel or deep buffer's offset and raises the flag.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    bool AcceptsHex() override { return true; }
    // [message] "from", "to" and "whammy".
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]

    // Semitones; written by the selectors (GL thread) and Load, read per block.
    int from = -12;
    int to = 12;
    FromSelector fromSelector { *this };
    ToSelector toSelector { *this };

    Texture* GetFromTexture() const noexcept { return fromTexture; }
    Texture* GetToTexture() const noexcept { return toTexture; }

private:
    DedoridFrame output;
    Texture* fromTexture = nullptr;
    Texture* toTexture = nullptr;
};

class DeepUnisonModule : public DeepExpressionModule
{
public:
    DeepUnisonModule (ModuleAPI& api, const LoadData& data);
    // [audio] Unison depth max(knob 1, 0.001) and stereo depth knob 2 while on; 0 and 0 off.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    // [message] "diffusion".
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
};
