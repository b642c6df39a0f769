#pragma once

// Banks of narrow complex one-pole band filters (analysis) with a drifting oscillator pair per
// band (resynthesis). Bands are processed four at a time: every per-band array is laid out in
// groups of four adjacent floats, read as one 16-byte aligned four-lane vector (SSE2 on x86-64,
// plain loops elsewhere). Each band has three sub-resonators: the centre one on the band
// frequency and two a sixteenth of the bandwidth below and above; the band's value is the
// centre minus half of each side, which narrows the band and suppresses its skirts.
//
// A bank belongs to one owner and is used on that owner's thread only. Nothing here
// allocates after construction, except Configure (the band-gain list).

#include <atomic>
#include <complex>
#include <cstdint>
#include <vector>

// The process-wide oscillator counter that seeds the oscillators' noise: every oscillator step
// of every bank advances it by two. Relaxed: a lost update between threads only repeats a
// noise value, nothing is published through it.
inline std::atomic<std::uint32_t> ResonatorOscillatorCounter { 0 };

// [any] The fast single-precision e^x of the oscillators: range reduction by powers of two and a
// polynomial, within a few ulp of std::exp; +inf above 88.37626, 0 below -88.37626.
float FastExp (float x) noexcept;
// [any] The arctangent polynomial of the phase measurement: atan2(y, x) in -pi..pi.
float FastAtan2 (float y, float x) noexcept;
// [any] sin(2*pi*(f + 0.5)) for f in -0.5..0.5 by polynomial.
float SinePolynomial (float f) noexcept;

template <int Capacity>
class ResonatorBank
{
public:
    static_assert (Capacity % 4 == 0);
    static constexpr int kCapacity = Capacity;
    static constexpr int kGroups = Capacity / 4;
    static constexpr int kSlots = 3;          // sub-resonators per band (room for)
    static constexpr int kSignalLength = 256; // samples of the signal area per channel

    struct alignas (16) SlotLanes
    {
        float re[4];
        float im[4];
    };
    struct alignas (16) Group
    {
        SlotLanes slot[kSlots];
    };
    struct alignas (16) OscillatorGroup
    {
        float phaseL[4];
        float phaseR[4];
        float driftL[4];
        float driftR[4];
        float driftScale[4];
        float noiseAmplitude[4];
        float noiseDecay[4];
    };

    // [any] Zeroed states, unconfigured (one sub-resonator, silent), oscillator defaults.
    ResonatorBank();
    ResonatorBank (const ResonatorBank&) = delete;
    ResonatorBank& operator= (const ResonatorBank&) = delete;

    // [owner] Sets every band's poles and gain from the band frequencies (Hz). An even or
    // unsupported sub-resonator count is refused (debug assertion) and leaves the bank
    // unconfigured and silent. Allocates the band-gain list.
    void Configure (const double* frequencies, int bandCount, int subResonators, float sampleRate);
    // [owner] Runs every sub-resonator of every band over the samples.
    void Update (const float* samples, int count) noexcept;
    // [owner] The first min(count, capacity) band values; with offsets, also each band's
    // frequency-offset estimate (NaN where undefined).
    void ReadBands (std::complex<float>* output, int count, float* offsets = nullptr) const noexcept;
    // [owner] Analysis of the input and synthesis of a stereo signal into the signal area,
    // over the first K bands (K a multiple of four; below 4 the signal stays silent).
    void Resynthesise (const float* input, int count, const float* decay, const float* attack,
                       const float* lockedFrequency, const float* lockWeight, const float* target,
                       const std::int32_t* harmonicNumber, float pitchRatio, int bandCount, float driftDepth) noexcept;
    // [owner] One sample of a group's eight oscillators with per-lane phase increments.
    static void StepOscillators (OscillatorGroup& group, const float* increments, float* left, float* right) noexcept;

    bool IsConfigured() const noexcept { return subResonatorCount == kSlots; }
    const float* SignalLeft() const noexcept { return signal[0]; }
    const float* SignalRight() const noexcept { return signal[1]; }

    Group coefficients[kGroups] {};
    Group states[kGroups] {};
    alignas (16) float smoothedAmplitude[Capacity] {};
    alignas (16) float amplitudeFollower[Capacity] {};
    alignas (16) float lastPhase[Capacity] {};
    std::uint64_t halfWidth = 0;
    std::uint64_t subResonatorCount = 1;
    std::uint64_t bandCount = Capacity;
    std::uint64_t capacity = Capacity;
    OscillatorGroup oscillators[kGroups] {};
    const double* bandwidthTable = nullptr; // optional per-band v, read by Configure only
    alignas (16) float signal[2][kSignalLength] {};
    std::vector<float> bandGains;
};

using ResonatorBank384 = ResonatorBank<384>;
using ResonatorBank256 = ResonatorBank<256>;

extern template class ResonatorBank<384>;
extern template class ResonatorBank<256>;

// [audio] Fades four consecutive stereo buffers (count, 256 left, 256 right each): sample i of
// a buffer with a positive count gets 0.96^(i+1), the gain kept in double precision.
void FadeOutputBuffers (void* buffers) noexcept;
