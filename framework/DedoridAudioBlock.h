#pragma once

// The audio side of every processing call: one block per 128-sample engine step, carrying its
// audio in one of four channel formats (mono, stereo, eight channels, deep buffer). Buffers
// are fixed arrays of 256 samples with their count in front, made on demand and kept for the
// block's life, so format changes and mixes are bounded loops without reallocation.
//
// External module libraries receive blocks and buffers by pointer: field order and widths are
// binding and pinned by the static_asserts at the end of this file.

#include "framework/ModulationNode.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class DedoridModule;

struct MonoBuffer
{
    static constexpr int kCapacity = 256;
    std::int32_t sampleCount = 0; // the block's count, at most 256
    float samples[kCapacity] {};
};

struct StereoBuffer
{
    std::int32_t sampleCount = 0;
    float left[MonoBuffer::kCapacity] {};
    float right[MonoBuffer::kCapacity] {};
};

// Channel 2k is `first` of pair k and channel 2k + 1 its `second`.
struct ChannelPair
{
    std::int32_t sampleCount = 0; // the block's count when the pair was made
    float first[MonoBuffer::kCapacity] {};
    float second[MonoBuffer::kCapacity] {};
};

// Eight channels (one per string with a hexaphonic pickup, channel c = string c) plus the
// per-string requests that note modules write and the output stage carries out.
struct EightChannelBuffer
{
    ChannelPair pairs[4];
    std::int32_t mixLength = 0;   // samples mixed when summed to mono: min(block count, 256)
    float stringPitch[8] {};      // sounding pitch per string (guide for the shifters); 0 none
    float commonGain = 1.0f;      // gain on every string
    float transpose = 0.0f;       // semitones added to every string's shift
    float stringGain[8] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float stringShift[8] {};      // semitones per string
    std::uint8_t shiftActive = 0; // the per-string stage runs only when 1
    std::uint8_t synthesized = 0; // channels made from mono/stereo: the stage leaves them alone
};

// [any] The samples of channel c (0..7): `first` of pair c / 2 for even c, else its `second`.
inline float* EightChannelSamples (EightChannelBuffer& data, int channel) noexcept
{
    auto& pair = data.pairs[channel / 2];
    return channel % 2 == 0 ? pair.first : pair.second;
}

// Interface of the deep buffer: destructor, then one operation whose default does nothing.
class AbstractDeepBuffer
{
public:
    virtual ~AbstractDeepBuffer();
    // [audio] Does nothing.
    virtual void Reserved() noexcept;
};

// A block's mono mix plus the expression requests of the deep modules, which the output stage
// carries out (resynthesis when model modules are registered, else a pitch shift of the mix by
// `transpose` when `shiftActive` is set). One per block and step; fields start from the
// initial values below each time it is made.
class DeepBuffer : public AbstractDeepBuffer
{
public:
    // [audio] Initial values; reserves room in modelModules (the only allocation besides the
    // object itself).
    DeepBuffer();
    // [audio] Releases the modelModules list (not the modules).
    ~DeepBuffer() override;

    DeepBuffer (const DeepBuffer&) = delete;
    DeepBuffer& operator= (const DeepBuffer&) = delete;

    // [audio] Back to the initial values (audio count 128, samples 0); keeps the list storage.
    void Reset() noexcept;

    std::int32_t reserved = 13;
    MonoBuffer audio;                 // the block's mono mix, first 128 samples
    std::uint8_t shiftActive = 0;     // set by the transpose and whammy modules
    float transpose = 0.0f;           // semitones of pitch shift (added to)
    float stringShift[6] {};          // per-string shift for the per-string stage
    float stringGain[6] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float shapingParameter = 0.5f;    // read by the output stage's resynthesis
    float swell = 0.0f;               // written every block by the swell module
    float unusedParameter = 0.1f;     // not read
    float variantParameter = 0.1f;    // resynthesis variant: whether it is above 0
    std::vector<DedoridModule*> modelModules; // model modules active in this block (not owned)
    std::int32_t reserved2 = 0;
    float defaultDetune = 0.12f;      // unison detune while unisonDetune is not above 0
    float unisonDetune = 0.0f;
    float unisonMix = 0.5f;
    float harmonicGain[12] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    std::uint8_t deepMask = 255;
    ModulationNode nodes[2];          // kinds 1 and 2; the first drives the resynthesis
    std::uint64_t resynthesisState0 = 0;
    std::uint64_t resynthesisState1 = 0;
    double resynthesisLevel = 0.5;
    std::uint64_t resynthesisState2 = 0;
    std::uint64_t resynthesisState3 = 0;
    float resynthesisValue = 0.0f;
    std::uint8_t reservedFlags[3] {};
    std::uint8_t chromaticActive = 0; // set by the chromatic module while it is on
};

class DedoridAudioBlock
{
public:
    enum Format : std::uint32_t
    {
        None = 0,
        Mono = 1,
        Stereo = 2,
        EightChannel = 3,
        Deep = 4
    };

    // [any] An empty block (format none) of the given sample count; no buffer yet.
    explicit DedoridAudioBlock (int sampleCount = 128) noexcept;
    // [any] Sets the format to none and deletes the buffers (the deep buffer through its
    // virtual destructor).
    ~DedoridAudioBlock();

    DedoridAudioBlock (const DedoridAudioBlock&) = delete;
    DedoridAudioBlock& operator= (const DedoridAudioBlock&) = delete;

    // [audio] The block's deep buffer, made on first use in a block (mono mix of the block,
    // initial request values; format becomes 4) and shared with every later caller. Null, with
    // the block unchanged, when context is null, the format is 0 or 3, or the count is not 128
    // (and when memory runs out). A deep buffer held from an earlier use is re-initialised.
    DeepBuffer* GetDeepBuffer (const void* context) noexcept;

    // [audio] Asks the output processing to shift the whole block by `semitones`: added to the
    // eight-channel record's transpose, or else to the deep buffer's (made when the context
    // allows), with the shift flag set. Shifts of several modules add up.
    void RequestWholeBlockShift (float semitones, const void* context) noexcept;

    // [audio] Writes sampleCount samples of the mono mix: mono copied, stereo left + right,
    // eight channels the sum of all eight over the block's count; zeros for formats 0 and 4.
    void SumToMono (float* output) const noexcept;

    // Conversions between formats, clearing, fading and copying (declared below by their
    // owners as they are added).

    // [audio] Turns the block into mono and returns its mono buffer, made on first use (count
    // min(sampleCount, 256), samples zero; null when memory runs out): eight channels are summed
    // as the output stage sums them (mixLength samples cleared, then each pair added over its
    // own count), stereo becomes left + right over the stereo count, a mono block
    // keeps its samples, other formats leave the buffer as it was.
    MonoBuffer* MakeMono() noexcept;
    // [audio] Turns the block into stereo and returns its stereo buffer, made on first use
    // (count = the block's sampleCount, samples zero; null when memory runs out). Mono is
    // copied to both sides; eight channels are summed over all pairs into left and the sum
    // copied to right; a deep buffer gives silence; stereo and no-audio keep the samples.
    StereoBuffer* MakeStereo() noexcept;
    // [audio] Turns the block into eight channels and returns the data, made on first use
    // (pair counts = sampleCount, mixLength = min(sampleCount, 256), switches off). From any
    // other format the eight channels start cleared; an eight-channel block is unchanged.
    EightChannelBuffer* MakeEightChannel() noexcept;
    // [audio] Zeroes all eight channels and resets the per-string requests to their
    // defaults, keeping mixLength, shiftActive and synthesized.
    static void ClearEightChannel (EightChannelBuffer& data) noexcept;

    // [audio] Zeroes the samples of the current format (mono 256, stereo 2 x 256, eight
    // channels 8 x 256 plus the per-string requests as ClearEightChannel); no audio and deep
    // buffers are left alone.
    void Clear() noexcept;
    // [audio] Multiplies the audio by a ramp from 0.0001 rising by 10000^(1/count) per sample
    // (count = the buffer's own sample count; each eight-channel pair its own ramp), so the
    // last sample of 128 gets about 0.93. No audio and deep buffers are left alone.
    void FadeIn() noexcept;
    // [audio] Copies this block's audio into the destination in this block's format: eight
    // channels (samples and played notes; the destination keeps its counts, gains, shifts and
    // switches), stereo (the destination's count of samples), else the mono mix (zeros past
    // this block's count). A deep buffer copies nothing. Makes missing destination buffers.
    void CopyTo (DedoridAudioBlock& destination) const noexcept;

    std::uint32_t format = None;
    std::int32_t sampleCount = 0;                   // samples per channel, at most 256
    EightChannelBuffer* eightChannel = nullptr;     // owned, made on demand
    StereoBuffer* stereo = nullptr;                 // owned, made on demand
    MonoBuffer* mono = nullptr;                     // owned, made on demand
    DeepBuffer* deep = nullptr;                     // owned, made by GetDeepBuffer
};

// [audio] Multiplies, per pair, the first sampleCount samples of both channels by gain (each
// pair over its own count).
void ScaleEightChannelAudio (EightChannelBuffer& buffer, float gain) noexcept;

// --- Binding layout ---------------------------------------------------------------------------
static_assert (sizeof (MonoBuffer) == 1028);
static_assert (offsetof (MonoBuffer, samples) == 4);
static_assert (sizeof (StereoBuffer) == 2052);
static_assert (offsetof (StereoBuffer, left) == 4);
static_assert (offsetof (StereoBuffer, right) == 1028);
static_assert (sizeof (ChannelPair) == 2052);
static_assert (offsetof (ChannelPair, first) == 4);
static_assert (offsetof (ChannelPair, second) == 1028);

static_assert (offsetof (EightChannelBuffer, pairs) == 0);
static_assert (offsetof (EightChannelBuffer, mixLength) == 8208);
static_assert (offsetof (EightChannelBuffer, stringPitch) == 8212);
static_assert (offsetof (EightChannelBuffer, commonGain) == 8244);
static_assert (offsetof (EightChannelBuffer, transpose) == 8248);
static_assert (offsetof (EightChannelBuffer, stringGain) == 8252);
static_assert (offsetof (EightChannelBuffer, stringShift) == 8284);
static_assert (offsetof (EightChannelBuffer, shiftActive) == 8316);
static_assert (offsetof (EightChannelBuffer, synthesized) == 8317);
static_assert (sizeof (EightChannelBuffer) == 8320);

static_assert (offsetof (DedoridAudioBlock, format) == 0);
static_assert (offsetof (DedoridAudioBlock, sampleCount) == 4);
static_assert (offsetof (DedoridAudioBlock, eightChannel) == 8);
static_assert (offsetof (DedoridAudioBlock, stereo) == 16);
static_assert (offsetof (DedoridAudioBlock, mono) == 24);
static_assert (offsetof (DedoridAudioBlock, deep) == 32);
static_assert (sizeof (DedoridAudioBlock) == 40);

// DeepBuffer is polymorphic (its vtable pointer comes first), for which offsetof is only
// conditionally supported; GCC and Clang compute it as the layout is, so it is pinned here too.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
static_assert (sizeof (ModulationNode) == 112);
static_assert (offsetof (DeepBuffer, reserved) == 8);
static_assert (offsetof (DeepBuffer, audio) == 12);
static_assert (offsetof (DeepBuffer, shiftActive) == 1040);
static_assert (offsetof (DeepBuffer, transpose) == 1044);
static_assert (offsetof (DeepBuffer, stringShift) == 1048);
static_assert (offsetof (DeepBuffer, stringGain) == 1072);
static_assert (offsetof (DeepBuffer, shapingParameter) == 1096);
static_assert (offsetof (DeepBuffer, swell) == 1100);
static_assert (offsetof (DeepBuffer, unusedParameter) == 1104);
static_assert (offsetof (DeepBuffer, variantParameter) == 1108);
static_assert (offsetof (DeepBuffer, modelModules) == 1112);
static_assert (offsetof (DeepBuffer, reserved2) == 1136);
static_assert (offsetof (DeepBuffer, defaultDetune) == 1140);
static_assert (offsetof (DeepBuffer, unisonDetune) == 1144);
static_assert (offsetof (DeepBuffer, unisonMix) == 1148);
static_assert (offsetof (DeepBuffer, harmonicGain) == 1152);
static_assert (offsetof (DeepBuffer, deepMask) == 1200);
static_assert (offsetof (DeepBuffer, nodes) == 1208);
static_assert (offsetof (DeepBuffer, resynthesisState0) == 1432);
static_assert (offsetof (DeepBuffer, resynthesisLevel) == 1448);
static_assert (offsetof (DeepBuffer, resynthesisValue) == 1472);
static_assert (offsetof (DeepBuffer, reservedFlags) == 1476);
static_assert (offsetof (DeepBuffer, chromaticActive) == 1479);
static_assert (sizeof (DeepBuffer) == 1480);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
