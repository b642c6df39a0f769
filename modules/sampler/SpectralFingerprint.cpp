/*
 * Reduces the start of a sound to 64 coarse band levels and turns that summary into text and back.
 * Both compute functions run Transform and then BandsFrom; the region version goes on to derive
 * the harmonic weight from the same magnitudes. These magnitudes sit in a buffer owned by the
 * thread, so a result must be used before the same thread calls Transform again.
 */
#include "modules/sampler/SpectralFingerprint.h"

#include "framework/DedoridFrame.h"
#include "framework/FFT.h"
#include "modules/sampler/SampleBank.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace spectral_fingerprint_detail
{
constexpr int kHalf = SpectralFingerprint::kFrames / 2;

int LevelOf (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    // Only capitals count, as ToText writes them; 'a' gives -1 and leaves its band at 0.
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int DigitAt (std::string_view text, size_t at) noexcept
{
    return at < text.size() && text[at] >= '0' && text[at] <= '9' ? text[at] - '0' : 0;
}

// The thread's 2048-point transform and buffers, made on first use.
struct Analysis
{
    std::unique_ptr<FFT> fft = PFFFT::Create (SpectralFingerprint::kFrames);
    AlignedFloatArray input { SpectralFingerprint::kFrames };
    float magnitudes[kHalf] {};
};

Analysis& ThreadAnalysis()
{
    // One set per thread lets several threads compute at once without a lock.
    thread_local Analysis analysis;
    return analysis;
}

// Windows the samples and fills the thread's magnitudes M[0 .. 1023]; `count` samples are
// given, the rest are silence.
Analysis& Transform (const float* samples, size_t count)
{
    auto& a = ThreadAnalysis();
    for (int m = 0; m < SpectralFingerprint::kFrames; ++m)
    {
        // The window rises from 4/46, about 0.087, at m = 0 to 1 at m = 1024.
        const double window = 25.0 / 46.0 - 21.0 / 46.0 * std::cos (2.0 * M_PI * m / SpectralFingerprint::kFrames);
        // The index is checked before the sample is read, so a short or empty region is never read
        // past its end.
        a.input[(size_t) m] = (size_t) m < count ? (float) (samples[m] * window) : 0.0f;
    }
    a.fft->MagnitudeSpectrum (a.input.data, a.magnitudes, kHalf);
    return a;
}

void BandsFrom (const float* magnitudes, SpectralFingerprint& out)
{
    float w[128];
    for (int k = 0; k < 128; ++k)
        w[k] = std::sqrt ((float) (k + 1) * std::max (magnitudes[k], 0.0f));
    float max = 0.0f;
    // Only even bins are looked at because only they become bands; the strongest band thus gets
    // exactly 15.
    for (int k = 0; k < 128; k += 2)
        max = std::max (max, w[k]);
    for (int j = 0; j < SpectralFingerprint::kBands; ++j)
        out.bands[(size_t) j] = max > 0.0f ? (uint8_t) std::floor (15.0f * w[2 * j] / max + 0.5f) : 0;
}
} // namespace spectral_fingerprint_detail

std::string SpectralFingerprint::ToText() const
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve (kTextLength);
    for (const uint8_t level : bands)
        text += digits[level & 15];
    const int weight = std::min<int> (harmonicWeight, kMaxWeight);
    text += '_';
    // Note 127 is written as "27", so notes above 99 do not survive the way through text.
    text += (char) ('0' + (note / 10) % 10);
    text += (char) ('0' + note % 10);
    text += '_';
    text += (char) ('0' + weight / 10);
    text += (char) ('0' + weight % 10);
    return text;
}

SpectralFingerprint SpectralFingerprint::FromText (std::string_view text) noexcept
{
    using namespace spectral_fingerprint_detail;
    SpectralFingerprint out;
    for (size_t i = 0; i < (size_t) kBands && i < text.size(); ++i)
    {
        const int level = LevelOf (text[i]);
        if (level >= 0)
            out.bands[i] = (uint8_t) level;
    }
    // Positions 64 and 67 hold the separators, which are skipped without a check.
    out.note = (uint8_t) (DigitAt (text, 65) * 10 + DigitAt (text, 66));
    out.harmonicWeight = (uint8_t) (DigitAt (text, 68) * 10 + DigitAt (text, 69));
    return out;
}

int SpectralFingerprint::Distance (const SpectralFingerprint& a, const SpectralFingerprint& b) noexcept
{
    int sum = 0;
    // Note and weight do not count towards the distance.
    for (size_t j = 0; j < (size_t) kBands; ++j)
        sum += std::abs ((int) a.bands[j] - (int) b.bands[j]);
    return sum;
}

SpectralFingerprint ComputeBufferFingerprint (const float* samples)
{
    using namespace spectral_fingerprint_detail;
    SpectralFingerprint out;
    const auto& a = Transform (samples, SpectralFingerprint::kFrames);
    BandsFrom (a.magnitudes, out);
    return out;
}

SpectralFingerprint ComputeRegionFingerprint (const SampleRegion& region)
{
    using namespace spectral_fingerprint_detail;
    SpectralFingerprint out;
    const auto& a = Transform (region.left.data(), region.left.size());
    BandsFrom (a.magnitudes, out);
    out.note = (uint8_t) (region.pitch_keycenter & 0xff);

    double weighted = 0.0, total = 0.0;
    const double f = MidiToHz (region.pitch_keycenter);
    if (region.sampleRate > 0.0f)
        for (int h = 1; h <= 11; ++h)
        {
            // For f = 440 at 44100 Hz, harmonic 1 lies at 20.43 and uses bin 20, harmonic 11 at
            // 224.77 and uses bin 225.
            const double bin = std::floor (h * f * SpectralFingerprint::kFrames / region.sampleRate + 0.5);
            // Written as a negation so that a bin that is not a number is skipped too.
            if (! (bin >= 0.0) || bin > kHalf - 1)
                continue;
            const double weight = std::pow (std::max (a.magnitudes[(size_t) bin], 0.0f), 0.25);
            weighted += h * weight;
            total += weight;
        }
    const double mean = total > 0.0 ? weighted / total : 0.0;
    // A sound with only harmonic 1 gives 10, eleven equally strong harmonics have mean 6 and give
    // 60. The mean can reach 11, so the clamp is needed to keep two digits.
    out.harmonicWeight = (uint8_t) std::min<double> (std::floor (10.0 * mean + 0.5), SpectralFingerprint::kMaxWeight);
    return out;
}
