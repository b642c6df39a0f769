#pragma once

// Splits the instrument's sound into one synthesizer voice per tracked note (audio effect,
// kind 2). For every voice of the frame it follows the first eight harmonics of the note in
// the analytic input (per string with eight-channel input, else the mono input), removes them
// from the input, drives up to 124 harmonic band-passes with an excitation built from those
// harmonics, and writes the voice into its string's channel of an eight-channel output block.
// What remains of the input (transients and noise), negated and scaled by twice the
// transience, goes to channel 7. A voice whose input pitch vanishes runs on from its last
// measured harmonics and fades with its pressure. The frame passes unchanged.
//
// Renderers come from a fixed pool (16 sounding plus 16 releasing) reconciled in place each
// block; a voice that finds the pool full is not rendered. Only 128-sample blocks are
// processed; others pass untouched.
//
// Threads: construction on the message or loader thread; Prepare and ProcessAudio on the
// audio thread (no allocation, no lock); DrawKnob and Render on the GL thread.

#include "framework/DedoridModule.h"
#include "modules/synth/HilbertFilter.h"
#include "modules/synth/SvfState.h"
#include "modules/synth/VoiceRenderer.h"

#include <array>
#include <cstdint>

struct LoadData;
class DedoridAudioBlock;
class DeepBuffer;
struct EightChannelBuffer;

class DeepSplitterModule : public DedoridModule
{
public:
    static constexpr int kBlock = 128;
    static constexpr int kTracked = 8;     // harmonics followed per voice
    static constexpr int kBankBlocks = 32; // four-wide band-pass blocks of the resynthesis
    static constexpr int kMaxBands = 124;
    static constexpr int kPoolSize = 32;
    static constexpr int kStrings = 6;

    enum Parameter
    {
        kSwitch = 0,
        kTransience = 2,
        kPressure = 3,
        kBrightness = 4,
        kGainKnob = 9,
        kSlider = 10,
        kFirstHarmonic = 11,
        kHighs = 18
    };

    // Four band-passes side by side in single precision (one per lane).
    struct FourBandPass
    {
        float ic1[4] {}, ic2[4] {}, k[4] {}, a1[4] {}, a2[4] {}, a3[4] {};

        // [audio] Lane i to frequency hz[i] with quality q[i] at the rate: k = 1/(Q × 1.9952623),
        // g = tan(π·min(f, 0.49·rate)/rate) in single precision.
        void Tune (const float* hz, const float* q, float rate) noexcept;
        // [audio] n samples of x through the four lanes; out[j] += Σ gains[i] · k[i]·w1[i].
        void Process (const float* x, float* out, int n, const float* gains) noexcept;
    };

    // One followed voice.
    class VoiceRenderer final : public ::VoiceRenderer
    {
    public:
        VoiceRenderer() noexcept { Fresh(); }
        // [audio] As newly made: record defaults, every filter at its initial tuning.
        void Fresh() noexcept;
        // [audio] The voice's age at the release, unless already released.
        void Release() noexcept override;
        bool IsFinished() const noexcept override { return finished; }
        int ReleasedAt() const noexcept override { return releaseAge; }

        bool seen = false;
        bool finished = false;
        int releaseAge = 0;
        double gain = 1.0;
        double residualGain = 1.0;
        double decay = 0.99;
        // [0] and [1]: real and imaginary parts at harmonic n of the frame pitch; [2] and [3]
        // the same at harmonic n of the input pitch.
        SvfState track[4][kTracked] {};
        int harmonics = kTracked;
        FourBandPass bank[kBankBlocks] {};
        double pressureStep = 1.0;
        double envelope = 1.0;
        int silentBlocks = 0;
        float heldMag[kTracked] {};
        double heldPhase[kTracked] {};
    };

    // [message or loader] Kind 2; defaults, recorded defaults and host captions.
    DeepSplitterModule (ModuleAPI& api, const LoadData& data);
    ~DeepSplitterModule() override;

    // [audio] Stores the rate and sets the mono analysis filter up anew for it.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override { return incoming; }
    // [audio] The block as above; answers the frame it was given.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [any] Width 4.0, kind 255.
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    // [gl] The harmonic sliders 11..18 at value 0 labelled "1".."7" and "H"; others as the base.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [audio, tests] The renderers in use, in their order.
    int RendererCount() const noexcept { return pool.Count(); }
    const VoiceRenderer& Renderer (int i) const noexcept { return pool.Active (i); }

    // [any] The host caption of parameter i ("" for none).
    static const char* HostCaption (int index) noexcept;

protected:
    int sampleRate = 0;

private:
    void EvaluateSamples (int index, const DedoridFrame::Voice* voice, float* out, int offset) noexcept;
    void MatchVoices (const DedoridFrame& frame) noexcept;
    void RenderVoice (VoiceRenderer& r, EightChannelBuffer& out, bool& perString) noexcept;
    std::uint32_t NextRandom() noexcept;

    HilbertFilter mainFilter { 44100.0, 1, 2.0 };
    std::array<HilbertFilter, kStrings> stringFilters { HilbertFilter { 44100.0, 1, 2.0 }, HilbertFilter { 44100.0, 1, 2.0 },
                                                        HilbertFilter { 44100.0, 1, 2.0 }, HilbertFilter { 44100.0, 1, 2.0 },
                                                        HilbertFilter { 44100.0, 1, 2.0 }, HilbertFilter { 44100.0, 1, 2.0 } };
    bool stringFiltersReady = false;
    double stringLowpass[kStrings][2] {}; // one-pole states at 300 and 800 Hz
    double inputRe[kBlock] {}, inputIm[kBlock] {};
    double analyticRe[kBlock] {}, analyticIm[kBlock] {};
    double harmRe[kTracked][kBlock] {}, harmIm[kTracked][kBlock] {};
    double stringRe[kStrings][kBlock] {}, stringIm[kStrings][kBlock] {};
    double sourceRe[kBlock] {}, sourceIm[kBlock] {};
    float transience[kBlock] {}, pressure[kBlock] {}, brightness[kBlock] {};
    float excitation[kBlock] {}, voiceOut[kBlock] {};
    float gains[128] {}, gainCopy[128] {}, shapeScratch[128] {};
    float time = 0.0f;
    const DeepBuffer* deepSource = nullptr; // this block's deep buffer (its model modules), or none
    std::uint32_t randomState = 0x2545F491u; // this module's own noise generator
    RendererPool<VoiceRenderer, kPoolSize> pool;
};
