#pragma once

// Saw generators. PolySawMOD is a BaseMOD in input-EQ mode whose voices are SAWVoice: seven
// saws on one phase, six of them offset and drifting against the others by the amplitude
// argument, through a state-variable high-pass. SawMOD is the older standalone form: its own
// voices per incoming note id, shaped by 25 Bark-band filters whose gains glide toward a
// spectrum that nothing fills, so it is practically silent. No catalogue name makes either;
// they are reached by tests only.

#include "modules/synth/BaseMOD.h"

#include <array>

class SAWVoice final : public BaseMOD::GeneratorVoice
{
public:
    // [audio] The filter for the cutoff (fraction of the rate, at most 0.49), damping 1/√2.
    // BaseMOD passes 0, which makes the filter pass the saw mix unchanged.
    void SetParameters (const DedoridFrame::Voice* voice, double cutoff, int, int, float, float, float,
                        float) noexcept override;
    // [audio] One sample at frequency f (fraction of the rate); a spreads the detuned saws.
    void RenderSample (float* out, double f, double a) noexcept override;
    // [audio] The level and cutoff ramps do not reach the sound.
    void RenderBlock (const DedoridFrame::Voice*, StereoBuffer&, const float*, const float*, int) noexcept override {}
    void Restart (const DedoridFrame::Voice&) noexcept override;

    // [any] The seven-saw mix for phase p (0..1) at spread a, as RenderSample computes it
    // before the filter: 2 mix − 1.
    static float SawMix (double phase, double a) noexcept;

private:
    double phase = 0.0;
    double phaseScale = 4294967296.0;
    double ic1 = 0.0, ic2 = 0.0;
    double a1 = 0.9890819024595734, a2 = 0.07057957982888777, a3 = 0.005036465712732974;
    double k = 0.0833333358168602;
};

class PolySawMOD final : public BaseMOD
{
public:
    // [message or loader] BaseMOD in input-EQ mode with a pool of SAWVoice.
    explicit PolySawMOD (ModuleAPI& api);
    std::unique_ptr<GeneratorVoice> CreateVoice (const DedoridFrame::Voice& voice) override;
};

class SawMOD final : public DedoridModule
{
public:
    static constexpr int kPoolSize = 32; // 16 sounding plus 16 releasing
    static constexpr int kBands = 25;

    // One voice: the saw mix of the note's averaged pitch through a two-pole low-pass and the
    // Bark-band filter bank.
    struct Voice
    {
        int noteId = 0;
        int note = 0;
        bool released = false;
        double level = 1.0;
        double phase = 0.0;
        double lowpass[2] {};
        SvfState bands[kBands] {};
        double bandGain[kBands] {};
    };

    // [message or loader] Kind 1; defaults 0 → 0.5, 3 → 0.5, 4 → 0.5, 5 → 1.0, 6 → 0,
    // 9 → 0.1; slot settings 0..9 to 6; every voice is made here.
    explicit SawMOD (ModuleAPI& api);
    ~SawMOD() override;

    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [audio] Releases voices whose note id left the frame, starts voices for new ids, adds
    // every voice to both channels, drops released voices below 0.001.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [gl] Every knob is captioned "...".
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    int VoiceCount() const noexcept { return voiceCount; }
    const Voice& VoiceAt (int i) const noexcept { return *voices[(size_t) i]; }

private:
    void StartVoice (const DedoridFrame::Voice& v) noexcept;
    void RenderVoice (Voice& voice, const DedoridFrame::Voice* note, float* out, int n) noexcept;

    double sampleRate = 44100.0;
    DedoridFrame previousFrame;
    std::array<Voice, kPoolSize> pool {};
    std::array<Voice*, kPoolSize> voices {}; // in use, in order of their start
    int voiceCount = 0;
    float mono[MonoBuffer::kCapacity] {};
    float spectrum[128] {};
};
