// Bytes as a spectral-archive entry through DecodeSpectralEntry: the first two bytes choose
// the key and one of the rates a region can carry, the rest is the entry.
//
// The decoder makes every sample of a period from up to 255 harmonics, about 20 ns each under
// the sanitizers and the comparison tracing: an entry of a few kilobytes at a low key took a
// second. An entry the decoder accepts is therefore cut to the whole frames whose samples times
// harmonics stay within kWork (a few milliseconds); periods up to kWork / 257 samples still
// decode a frame, so both harmonic limits, references and cycles are reached. An entry the
// decoder refuses (no whole frame, no period, too long) goes in whole: the refusal costs nothing.
#include "modules/sampler/SampleGroupLoader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace
{
constexpr int64_t kWork = int64_t { 1 } << 18;
constexpr size_t kFrameBytes = 96;
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const float rates[] = { 44100.0f, 48000.0f, 8000.0f, 0.0f, 192000.0f, -1.0f, 1.0f, 96000.0f };
    SampleRegion region;
    region.pitch_keycenter = (int) data[0] - 64;
    region.sampleRate = rates[data[1] & 7];
    size_t entrySize = size - 2;
    if (const int64_t length = SpectralEntryLength (region, entrySize); length > 0)
    {
        const auto frames = (int64_t) (entrySize / kFrameBytes);
        const int64_t period = length / frames;
        const int64_t harmonics = std::min<int64_t> (period / 2, 257);
        const int64_t kept = std::min (frames, kWork / std::max<int64_t> (1, period * harmonics));
        if (kept == 0)
            return 0;
        entrySize = (size_t) kept * kFrameBytes + entrySize % kFrameBytes;
    }
    DecodeSpectralEntry (region, data + 2, entrySize);
    if (region.left.size() != (size_t) region.end && ! region.left.empty())
        __builtin_trap();
    return 0;
}
