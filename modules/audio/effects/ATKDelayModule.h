#pragma once

// "Delay": a stereo echo, one fixed delay line per channel with feedback, a feed-forward tap
// ("SLAPBACK") and a dry/wet control that sets the level of the echoes (the dry signal always
// passes at full level).
//
// Knobs (parameter nodes): 0 "DELAY TIME" seconds (at least 0.05), 1 "FEEDBACK" (at most 0.9),
// 2 "DRY / WET", 3 "SLAPBACK". Knob writes from the panel land in atomics that the audio thread
// applies to the lines at its next block.

#include "modules/audio/effects/ATKEffect.h"

#include <atomic>
#include <string>

struct LoadData;
class FixedDelayLine;

// One channel: a fixed delay line holding up to kMaxRate + 100 samples of delay.
class ATKMonoDelay : public ATKMonoUnit
{
public:
    ATKMonoDelay();
    ~ATKMonoDelay() override;
    void Prepare (int rate) noexcept override;
    void Run (const float* in, float* out, int n) noexcept override;
    FixedDelayLine& Line() noexcept { return *line; }

private:
    std::unique_ptr<FixedDelayLine> line;
};

class ATKDelayModule : public ATKEffect
{
public:
    // [message or loader] Defaults 0.5, 0.25, 1.0, 0.0, then the settings or the state block.
    ATKDelayModule (ModuleAPI& api, const LoadData& data);
    ~ATKDelayModule() override;

    // [any] Stores the knob's value in its node and in the value the audio thread applies.
    void SetParameterValue (int index, float value) override;
    // [audio] Applies pending knob values, then mixes dry 1 − wet and the lines' output.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [message] "drywet", "delaytime", "feedback", "slapback".
    bool Save (ByteBuffer& out) override;
    // [message] Unreadable numbers give 0; values clamped to 0..1; the lines are untouched.
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    int GetParameterCount() const noexcept override { return 4; }
    // [audio] Resets the lines for the rate and re-reads the nodes.
    void PrepareUnits (int rate) noexcept override;

    // [any] "250MS" / "1.0SEC" of a DELAY TIME knob value.
    static std::string DelayTimeText (float value);

    ATKMonoDelay* Left() noexcept { return static_cast<ATKMonoDelay*> (firstUnit.get()); }
    ATKMonoDelay* Right() noexcept { return static_cast<ATKMonoDelay*> (secondUnit.get()); }

private:
    // [audio] Copies the pending knob values into both lines.
    void ApplyToLines() noexcept;
    float Evaluate (int index) noexcept;

    std::atomic<float> delaySeconds { 0.5f };
    std::atomic<float> feedback { 0.25f };
    std::atomic<float> slapback { 0.0f };
};
