#pragma once

// The resynthesis equaliser: analyses each 128-sample block of a chain's instrument audio with
// a 384-band resonator bank, follows every note of the chain's frame as a voice track, builds
// a target amplitude per band from the notes' harmonics (measured, reshaped by the registered
// shaping modules and the deep buffer's harmonic gains) and resynthesises a stereo signal
// with the bank's drifting oscillators. Runs on the audio thread only, once per chain and
// block, while a shaping module is registered in the block's deep buffer. Its per-band work
// arrays are members and the track array is reserved, so a steady block allocates nothing.

#include "engine/BandSpectrum.h"
#include "framework/ResonatorBank.h"
#include "framework/DedoridFrame.h"

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

class DeepBuffer;
struct ChainContext;
struct ModulationNode;
struct MonoBuffer;
struct StereoBuffer;

// What the debug drawing needs of a drawing surface: a colour (32-bit ARGB) and a curve
// through n values with a thickness and two bounds. `handle` is passed through unchanged.
class ResynthDrawSurface
{
public:
    virtual ~ResynthDrawSurface() = default;
    virtual void SetColour (std::uint32_t argb) = 0;
    virtual void DrawCurve (std::int64_t handle, const float* values, int count, float thickness, float top,
                            float bottom) = 0;
};

// The four display curves (bands 0..255): target amplitude, target level and band magnitude,
// each as (dB + 110) / 110 with a -110 dB floor, and the raw lock weight.
struct ResynthDisplayCurves
{
    static constexpr int kPoints = 256;
    float targetAmplitude[kPoints] {};
    float targetLevel[kPoints] {};
    float magnitude[kPoints] {};
    float lockWeight[kPoints] {};

    // [any] Draws the curves: white target level and magnitude, yellow target amplitude,
    // purple lock weight. Torn values from a concurrent writer only affect the picture.
    void Draw (std::int64_t handle, ResynthDrawSurface& surface) const;
};

class AbstractResynthEQ
{
public:
    virtual ~AbstractResynthEQ() = default;
    // [audio] One block: input (count + 256 samples), the deep buffer, its first modulation
    // node and its 12 harmonic gains, the chain's frame, the stereo output and the chain's
    // context. A block that is not 128 samples long is ignored.
    virtual void Process (const MonoBuffer& input, const DeepBuffer& deep, const ModulationNode& node,
                          const float* harmonicGains, const DedoridFrame& frame, StereoBuffer& output,
                          ChainContext* context) noexcept = 0;
    // [any] Draws the display curves (handle passed to every draw call; `unused` ignored).
    virtual void DrawDebug (std::int64_t handle, ResynthDrawSurface* surface, std::int64_t unused) = 0;
    // [any] The display curves the last block wrote.
    virtual const ResynthDisplayCurves& GetDisplayCurves() const noexcept = 0;
};

// One followed note.
struct alignas (32) VoiceTrack
{
    bool seen = false;
    DedoridFrame::Voice voice;
    std::int32_t updateCount = 0;
    std::int32_t releaseCount = 0;
    bool alive = true;
    float harmonics[128] {};
    float releaseA[127] {}; // harmonics 1..127 before shaping, previous block
    float releaseB[127] {}; // harmonics 1..127 after shaping, previous block
    std::int32_t note = 0;
};

template <int LowHz, int HighHz>
class ResynthEQ final : public AbstractResynthEQ
{
public:
    static constexpr int kBands = 384;
    static constexpr int kBlock = 128;
    static constexpr int kReservedTracks = 64;

    // [audio or message] Builds and configures the bank for the rate.
    explicit ResynthEQ (double sampleRate);
    ~ResynthEQ() override;
    ResynthEQ (const ResynthEQ&) = delete;
    ResynthEQ& operator= (const ResynthEQ&) = delete;

    void Process (const MonoBuffer& input, const DeepBuffer& deep, const ModulationNode& node,
                  const float* harmonicGains, const DedoridFrame& frame, StereoBuffer& output,
                  ChainContext* context) noexcept override;
    void DrawDebug (std::int64_t handle, ResynthDrawSurface* surface, std::int64_t unused) override;
    const ResynthDisplayCurves& GetDisplayCurves() const noexcept override { return curves; }

    // Read by tests and the drawing: state after the last block.
    const std::vector<VoiceTrack>& GetTracks() const noexcept { return tracks; }
    const DedoridFrame::Voice& GetSoloVoice() const noexcept { return soloVoice; }
    const float* GetBandMagnitudes() const noexcept { return magnitudes; }
    const float* GetBandCentres() const noexcept { return centres; }
    const float* GetTargets() const noexcept { return previousTargets; }
    const float* GetLockWeights() const noexcept { return lockWeights; }
    const float* GetDecay() const noexcept { return decay; }
    const float* GetAttack() const noexcept { return attack; }
    const float* GetFlux() const noexcept { return flux; }
    double GetSampleRate() const noexcept { return sampleRate; }

    // [audio] Harmonic k of fundamental F raises the targets of the bands around it.
    void AddHarmonicBump (float fundamental, int k, const float* harmonics) noexcept;

private:
    void UpdateTrackHarmonics (VoiceTrack& track, float modulation) noexcept;
    void Shape (float note, float modulation, int updateCount, const DedoridFrame::Voice* voice,
                float* harmonics) noexcept;
    void GuessSoloVoice (const DedoridFrame& frame) noexcept;

    std::vector<VoiceTrack> tracks;
    double sampleRate = 0.0;
    alignas (16) float magnitudes[kBands] {};
    alignas (16) float previousTargets[kBands] {};
    alignas (16) float lockWeights[kBands] {};
    alignas (16) float lockedFrequencies[kBands] {};
    alignas (16) float flux[kBands] {};
    std::unique_ptr<ResonatorBank384> bank;
    BandSpectrum spectrum;
    DedoridFrame::Voice soloVoice;
    ResynthDisplayCurves curves;

    // Per-block work arrays (members, not audio-thread stack).
    alignas (16) float centres[kBands] {};
    alignas (16) float targets[kBands] {};     // E
    alignas (16) float maxBump[kBands] {};     // M
    alignas (16) float rawLock[kBands] {};     // L
    alignas (16) float decay[kBands] {};       // D
    alignas (16) float attack[kBands] {};      // S
    alignas (16) float amplitudes[kBands] {};  // A
    std::int32_t harmonicNumbers[kBands] {};
    double bandwidths[kBands] {};
    std::complex<float> bandValues[kBands] {};
    float shapeCopy[128] {};
    float scratch[128] {};
    float soloTemplate[128] {};
    int newVoices[DedoridFrame::kMaxVoices] {};
    int newVoiceCount = 0;

    // Block parameters shared with AddHarmonicBump.
    const DeepBuffer* currentDeep = nullptr;
    const float* currentGains = nullptr;
    float driftDepth = 0.0f;
    bool chromatic = false;
    float shift = 0.0f;
};

extern template class ResynthEQ<60, 18000>;
