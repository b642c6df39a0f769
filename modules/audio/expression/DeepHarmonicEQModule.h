#pragma once

// "Zadi Voruredi RE": a scripted effect with a gain for each of the first ten harmonics, an
// attack time and four presets. Its script maps the sounding harmonics of all voices onto a
// 128-slot note grid (frequency and gain factor of the loudest harmonic per slot) for display;
// it shapes no voice and no residual, so its audio output is the engine's reconstruction of the
// left input. No factory row makes it; the module browser keeps it to the first slot of a chain.

#include "modules/audio/expression/ScriptedEffectModule.h"

#include <atomic>

// The script's state, one per module instance. Gains and the attack value are written from any
// thread; the display arrays are written by the frame hook on the audio thread and copied out
// by the display entry; all are atomics read and written relaxed (values, no ordering).
class HarmonicEQScript
{
public:
    static constexpr int kParameterCount = 13;
    static constexpr int kSlots = 128;
    static constexpr int kProgramCount = 4;
    static constexpr int kIntegerAnswer = 32; // the script's entry-16 answer

    HarmonicEQScript();

    static ScriptTable Table();

    void ResetParameters() noexcept;
    void Prepare (int rate, int bandCount, std::atomic<int>* voiceAttack) noexcept;
    void ProcessFrame (int count, const float* pitchesHz, const float* const* amplitudes) noexcept;
    void GetDisplayData (float* frequencies, float* gains) const noexcept;
    double GetValue (int index) const noexcept;
    void Display (int index, int* number, char* suffix) const noexcept;
    void SetValue (int index, double value) noexcept;
    void SetProgram (int index) noexcept;
    static const char* ProgramName (int index) noexcept;
    static const char* ParameterName (int index) noexcept;

    // [any] Gain in dB of harmonic 1..10.
    float GetGain (int harmonic) const noexcept { return gains[harmonic].load (std::memory_order_relaxed); }

private:
    void WriteAttack (double value) noexcept;

    std::atomic<std::atomic<int>*> attackCell { nullptr };
    int rate = 0;
    int bandCount = 0;
    std::atomic<float> gains[12];
    std::atomic<float> attack { 0.334f };
    std::atomic<float> frequencies[kSlots];
    std::atomic<float> gainFactors[kSlots];
};

class DeepHarmonicEQModule : public ScriptedEffectModule
{
public:
    DeepHarmonicEQModule (ModuleAPI& api, const LoadData& data);
    ~DeepHarmonicEQModule() override;

    // [audio] Notes the loudest voice (for the panel), then runs the engine's block.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio, under the slot's lock] Hands the loudest voice to the panel.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    void SetupPanel (const std::string& caption) override; // [gl]
    using DedoridModule::Render;
    // [gl] Faders for harmonics 1..8 at their values for the loudest voice.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    HarmonicEQScript& GetScript() noexcept { return script; }
    const DedoridFrame::Voice& GetShownVoice() const noexcept { return shownVoice; }

private:
    HarmonicEQScript script;
    DedoridFrame::Voice loudest;    // audio thread's copy
    DedoridFrame::Voice shownVoice; // the panel's copy, taken under the slot's lock
};
