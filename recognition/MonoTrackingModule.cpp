/*
 * Turns one string's audio blocks into the sorted peak list that the shared core follows.
 * ProcessAudio is the hub: it filters the samples into a scratch buffer, pushes them into a short
 * and a long STFT, and picks peaks from the short spectrum, while the long one only serves to
 * judge decay. The filter state, the STFT frames and both spectra live in the object, so blocks
 * must arrive in order. TrackPeaks comes last because the core reads back through SpectrumAt,
 * which needs this block's short spectrum in place.
 */
#include "recognition/MonoTrackingModule.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <cmath>

namespace mono_tracking_detail
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;

// floor(x + 0.5) in single precision, within 1 .. 4096.
std::uint32_t FrameLength (float x) noexcept
{
    // The negated test below also catches NaN, which fails every comparison, so the result lies in
    // 1..4096 whatever the input.
    const float rounded = std::floor (x + 0.5f);
    if (! (rounded >= 1.0f))
        return 1;
    return static_cast<std::uint32_t> (std::min (rounded, 4096.0f));
}
} // namespace mono_tracking_detail

MonoTrackingModule::MonoTrackingModule (ModuleAPI& api, int lowest, float windowSamples)
    : MinimalTrackingModule (api, lowest, 2),
      shortStft (mono_tracking_detail::FrameLength (windowSamples), kFftSize, 6, true),
      longStft (mono_tracking_detail::FrameLength (2.0f * windowSamples), kFftSize, 6, true),
      window (windowSamples)
{
}

MonoTrackingModule::~MonoTrackingModule() = default;

MonoTrackingModule::HighPass MonoTrackingModule::HighPassFor (int lowest, double rate) noexcept
{
    HighPass h;
    // Staying below half the rate keeps the argument of tan under pi/2, where g is finite and
    // positive.
    const float fc = std::min (0.49f * static_cast<float> (rate), static_cast<float> (MidiToHz (lowest)));
    h.g = std::tan (mono_tracking_detail::kPi * fc / rate);
    h.a1 = 1.0 / (1.0 + h.g * (h.g + kDamping));
    h.a2 = h.g * h.a1;
    h.a3 = h.g * h.a2;
    return h;
}

void MonoTrackingModule::Prepare (std::uint8_t, int rate, int)
{
    sampleRate = rate;
    // Coefficients are derived only here, so a changed lowestNote or rate has no effect on the
    // filter until the next Prepare.
    const HighPass h = HighPassFor (lowestNote, sampleRate);
    a1 = h.a1;
    a2 = h.a2;
    a3 = h.a3;
    k = kDamping;
}

float MonoTrackingModule::ReadSpectrum (const float* s, double rate, float hz) noexcept
{
    // At 44100 Hz, 110 Hz gives x = 10.22: bin 10 weighs 0.78 and bin 11 weighs 0.22.
    const double x = hz / rate * kFftSize;
    if (! (x > 0.0))
        return 0.0f;
    const int i = static_cast<int> (x);
    // The interpolation reads s[i + 1], so 510 is the last usable lower bin.
    if (i > kBins - 2)
        return 0.0f;
    const double w = (i - x) + 1.0;
    return static_cast<float> (s[i] * w + (1.0 - w) * s[i + 1]);
}

float MonoTrackingModule::SpectrumAt (float hz) noexcept
{
    return ReadSpectrum (spectrum, sampleRate, hz);
}

int MonoTrackingModule::KeepLoudest (SpectralPeak* list, int count, float lowLimitHz) noexcept
{
    int low = -1;
    for (int i = 0; i < std::min (count, kGuardSearch) && low < 0; ++i)
        if (list[i].frequency < lowLimitHz)
            low = i; // loudest first: the first one found is the loudest
    if (count <= kKeptPeaks)
        return count;
    // A low peak at index 27, say, replaces the one at index 19. It is no louder than those before
    // it, so the list stays sorted; an index below 20 survives the cut anyway.
    if (low >= kKeptPeaks)
        list[kKeptPeaks - 1] = list[low];
    return kKeptPeaks;
}

bool MonoTrackingModule::FallingAway (const SpectralPeak* list, int count, const float* longSpectrum,
                                      double rate) noexcept
{
    if (count <= 0)
        return false;
    double longSum = 0.0, amplitudeSum = 0.0;
    for (int i = 0; i < count; ++i)
    {
        longSum += ReadSpectrum (longSpectrum, rate, list[i].frequency);
        amplitudeSum += list[i].amplitude;
    }
    // Peaks summing to 0.5 set the limit at 0.75: a long sum of 0.8 counts as falling away, 0.7
    // does not. The longer frame still holds the louder past of a decaying note.
    return longSum >= 1.5 * amplitudeSum;
}

DedoridFrame* MonoTrackingModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    using namespace mono_tracking_detail;
    const float* input = ChannelSamples (block);
    if (input == nullptr)
        return nullptr;
    const int n = std::clamp (static_cast<int> (block->sampleCount), 0, MonoBuffer::kCapacity);

    // State-variable high-pass at the open string.
    double s1 = filterState[0], s2 = filterState[1];
    for (int i = 0; i < n; ++i)
    {
        const double x = input[i];
        const double t = x - s2;
        // Band and low must both be computed from the old s1 and s2 before either state is
        // updated. The high-pass output is what remains of x after both are taken out.
        const double band = a1 * s1 + a2 * t;
        const double low = s2 + a2 * s1 + a3 * t;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;
        filtered[i] = static_cast<float> ((x - k * band - low) * kSqrt2);
    }
    filterState[0] = s1;
    filterState[1] = s2;

    // Both spectra, scaled by 1.5 over their frames' real lengths.
    float* S1 = spectrum;
    float* S2 = spectrum + kBins;
    shortStft.Push (filtered, static_cast<std::uint32_t> (n), 1.0f);
    longStft.Push (filtered, static_cast<std::uint32_t> (n), 1.0f);
    shortStft.TransformWindowed (S1, kBins);
    longStft.TransformWindowed (S2, kBins);
    // Each spectrum is divided by its own frame length so that FallingAway can compare S2 with
    // amplitudes taken from S1.
    const float scale1 = 1.5f / static_cast<float> (shortStft.GetFrameLength());
    const float scale2 = 1.5f / static_cast<float> (longStft.GetFrameLength());
    for (int b = 0; b < kBins; ++b)
    {
        S1[b] *= scale1;
        S2[b] *= scale2;
    }

    // The peaks of S1, loudest first (equal amplitudes by frequency, so the order is fixed).
    peakCount = 0;
    for (int b = kFirstPeakBin; b <= kLastPeakBin && peakCount < kMaxRawPeaks; ++b)
    {
        float position = 0.0f, amplitude = 0.0f;
        // The peak position is a fractional bin, and this conversion to Hz is the inverse of the
        // one in ReadSpectrum.
        if (S1[b] > 0.0f && IsSpectralPeak (S1, kBins, b, position, amplitude))
            peaks[peakCount++] = { static_cast<float> (position * sampleRate / kFftSize), amplitude };
    }
    std::sort (peaks, peaks + peakCount, [] (const SpectralPeak& a, const SpectralPeak& b) {
        return a.amplitude != b.amplitude ? a.amplitude > b.amplitude : a.frequency < b.frequency;
    });

    // Needs the sorted list. With an open string of 110 Hz the limit is 275 Hz, so its first two
    // harmonics count as low and the third, at 330 Hz, does not.
    peakCount = KeepLoudest (peaks, peakCount, static_cast<float> (2.5 * MidiToHz (lowestNote)));

    // With fewer than three peaks the quietest one stands in: two peaks give index 1, and none
    // gives −1 and a level of 0.
    const int third = std::min (peakCount, 3) - 1;
    thirdPeakLevel.exchange (third >= 0 ? ClampedLevel (peaks[third].amplitude) : 0.0f);

    // Stability: a sound whose long spectrum holds half as much again as its peaks is falling
    // away, and its peaks are not followed.
    const bool falling = FallingAway (peaks, peakCount, S2, sampleRate);
    // Both flags are set before the list is dropped, so a block that is falling away reports 1 in
    // each.
    hasPeaks.exchange (peakCount > 0 ? 1 : 0);
    steadyFlag.exchange (peakCount == 0 || falling ? 1 : 0);
    if (falling)
        peakCount = 0;

    // An emptied list is still handed on, since the core has to continue or end its voices on
    // every block.
    return TrackPeaks (peaks, peakCount, incoming);
}
