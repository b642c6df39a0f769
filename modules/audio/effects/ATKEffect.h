#pragma once

// The common base of the delay, chorus and flanger: up to two per-channel units, the rate they
// were prepared with, dry/wet mixing of a block and the compact state block of floats (the
// effect id, then one value per knob).
//
// Units are built once at construction, sized for the largest rate and a 256-sample block;
// Prepare resets them in place, so nothing allocates on the audio thread.

#include "framework/DedoridModule.h"

#include <memory>

class DedoridAudioBlock;

// A knob of an effect panel: its label and rectangle (fractions of the panel).
struct ATKKnobPlace
{
    const char* label;
    float x, y, w, h;
};

// One channel's processing: reads n samples of a float array and writes n into another.
class ATKMonoUnit
{
public:
    virtual ~ATKMonoUnit() = default;
    // [audio] Resets the unit for the given rate (no allocation).
    virtual void Prepare (int rate) noexcept = 0;
    // [audio] n ≤ 256 samples of in into out.
    virtual void Run (const float* in, float* out, int n) noexcept = 0;
};

class ATKEffect : public DedoridModule
{
public:
    static constexpr int kMaxBlock = 256;
    static constexpr int kMaxRate = 192000;

    explicit ATKEffect (ModuleAPI& api);
    ~ATKEffect() override;

    virtual int GetEffectId() const noexcept { return 1; }
    // [audio] Stores the rate and prepares the units.
    virtual void PrepareUnits (int rate) noexcept;
    virtual int GetParameterCount() const noexcept = 0;
    // [audio] Runs the units over a mono or stereo block and mixes: x · dry + wet · unit(x).
    // Other formats are left unchanged.
    void MixWet (DedoridAudioBlock* block, float dry, float wet) noexcept;

    // [audio] The family's default: the units' output replaces the block (stereo with two
    // units, else the mono sum).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [message] The effect id and one float per knob; anything else is refused unchanged.
    bool LoadState (const void* data, int size) override;
    // [audio] Stores the rate and prepares the units.
    void Prepare (uint8_t flag, int rate, int blockSize) override;

    int GetSampleRate() const noexcept { return sampleRate; }
    bool IsPrepared() const noexcept { return sampleRate > 0; }

protected:
    // [gl] One knob sprite per place (parameter = place index), dragged on its node; a change
    // calls SetParameterValue with the node's value.
    void DrawEffectKnobs (const Sprite& panel, const MouseState& mouse, const ATKKnobPlace* places, int count);
    // [gl] The knob texture of parameter `index` with its node's value; DRY / WET (index 2) of a
    // linked parameter draws only its label.
    void DrawEffectKnob (Texture* texture, const char* label, int index, bool showValue, const char* valueText);

    int sampleRate = 0;
    std::unique_ptr<ATKMonoUnit> firstUnit;
    std::unique_ptr<ATKMonoUnit> secondUnit;
};

// [any] x inside ±t; beyond it t + (1 − t) · tanh((x − t) / (1 − t)), mirrored below −t.
double SoftClip (double x, double threshold) noexcept;
