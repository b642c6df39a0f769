#include "recognition/Tonvexa32Core.h"

#include "framework/ModuleAPI.h"
#include "recognition/STFT.h"
#include "recognition/SpectralHelpers.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>

namespace tonvexa32_core_detail
{
constexpr std::uint32_t kWelchWindow = 8;
constexpr int kLongestFrameLimit = 8192; // six periods must stay below this many samples
constexpr float kChainTolerance = 0.97f;

// Frame length in samples of `periods` periods of a frequency; the multiple of the base
// frequency is formed in single precision by the caller, the division here in double.
int FrameLength (double rate, float hz, double periods) noexcept
{
    return static_cast<int> (std::floor (rate / static_cast<double> (hz) * periods + 0.5));
}
} // namespace tonvexa32_core_detail

Tonvexa32Core::NoteSetup::NoteSetup() = default;
Tonvexa32Core::NoteSetup::~NoteSetup() = default;

Tonvexa32Core::Tonvexa32Core (ModuleAPI& api, float lowestFrequency)
    : lowestHz (static_cast<double> (lowestFrequency))
{
    frame.Clear();
    gate.store (api.GetInputGate(), std::memory_order_relaxed);
}

Tonvexa32Core::~Tonvexa32Core()
{
    for (int r = kResolutions - 1; r >= 0; --r)
        stft[r].reset();
}

void Tonvexa32Core::SetSampleRate (int rate) noexcept
{
    sampleRate = static_cast<double> (rate);
}

std::unique_ptr<Tonvexa32Core::NoteSetup> Tonvexa32Core::BuildNoteSetup (int note, float shift) const
{
    using namespace tonvexa32_core_detail;
    // Without a rate the frame lengths and bin positions mean nothing: keep what exists.
    if (!(sampleRate > 0.0))
        return nullptr;
    const double currentNote = std::floor (static_cast<double> (HzToMidi (static_cast<float> (lowestHz))) + 0.5 + 0.5);
    if (stft[1] != nullptr && currentNote == static_cast<double> (note) && shift == baseShift)
        return nullptr;

    auto setup = std::make_unique<NoteSetup>();
    setup->baseShift = shift;
    setup->lowestHz = MidiToHz (static_cast<double> (note) - 0.5);
    auto baseOf = [&setup] {
        return static_cast<float> ((1.0f - 0.5f * setup->baseShift) * setup->lowestHz);
    };
    setup->baseHz = baseOf();
    int longest = FrameLength (sampleRate, 0.5f * setup->baseHz, 3.0);
    // Six periods of a very low note do not fit the largest transform: raise the base in
    // steps of 5 % of the note's frequency until they do.
    while (longest >= kLongestFrameLimit)
    {
        setup->baseShift -= 0.1f;
        setup->baseHz = baseOf();
        longest = FrameLength (sampleRate, 0.5f * setup->baseHz, 3.0);
    }
    setup->fftSize = longest >= 4097 ? 8192 : 4096;
    setup->upperNoteHz = static_cast<float> (MidiToHz (static_cast<double> (note) + 48.0 - 0.5));
    setup->upperHz = std::min (60.0 * setup->lowestHz, 20000.0);
    const float upperBin = static_cast<float> (static_cast<double> (setup->fftSize) / sampleRate * setup->upperHz);
    setup->analysisBins = std::min (static_cast<int> (upperBin), kBins - 1);

    const int lengths[kResolutions] = {
        FrameLength (sampleRate, 4.0f * setup->baseHz, 6.0),
        FrameLength (sampleRate, 2.0f * setup->baseHz, 4.0),
        FrameLength (sampleRate, setup->baseHz, 3.0),
        longest,
    };
    const auto size = static_cast<std::uint32_t> (setup->fftSize);
    for (int r : { 1, 0, 2, 3 })
        setup->stft[r] = std::make_unique<STFT> (static_cast<std::uint32_t> (lengths[r]), size, kWelchWindow, true);
    return setup;
}

void Tonvexa32Core::AdoptNoteSetup (std::unique_ptr<NoteSetup>& setup) noexcept
{
#ifndef NDEBUG
    // The owners size the core on the thread that runs Process, never during it.
    assert (!processing.load (std::memory_order_relaxed));
#endif
    if (setup == nullptr)
        return;
    baseShift = setup->baseShift;
    lowestHz = setup->lowestHz;
    baseHz = setup->baseHz;
    fftSize = setup->fftSize;
    upperNoteHz = setup->upperNoteHz;
    upperHz = setup->upperHz;
    analysisBins = setup->analysisBins;
    explainBins = setup->analysisBins;
    for (int r = 0; r < kResolutions; ++r)
        stft[r].swap (setup->stft[r]);
}

void Tonvexa32Core::SetLowestNote (int note, float shift)
{
    auto setup = BuildNoteSetup (note, shift);
    AdoptNoteSetup (setup);
}

// --- Spectrum helpers ---------------------------------------------------------------------

float Tonvexa32Core::BinOf (double hz) const noexcept
{
    if (!(sampleRate > 0.0))
        return 0.0f;
    return static_cast<float> (static_cast<double> (fftSize) / sampleRate * hz);
}

float Tonvexa32Core::HzOfBin (double bin) const noexcept
{
    if (!(sampleRate > 0.0))
        return 0.0f;
    return static_cast<float> (bin / (static_cast<double> (fftSize) / sampleRate));
}

Tonvexa32Core::Salience Tonvexa32Core::HarmonicSalience (int r, float f0, float weight) const noexcept
{
    Salience s;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float between = static_cast<float> ((k - 0.5) * static_cast<double> (f0));
        const float harmonic = static_cast<float> (k) * f0;
        if (!(between > 0.0f) || !(static_cast<float> (analysisBins) > harmonic))
            continue;
        const float m = SpectrumAtBin (r, harmonic);
        const float valley = SpectrumAtBin (r, between);
        s.p += m - weight * valley;
        s.q += std::sqrt (m) - weight * std::sqrt (valley);
    }
    return s;
}

float Tonvexa32Core::PlainHarmonicSum (int r, float f0) const noexcept
{
    // HarmonicSalience (r, f0, 0).p without the valleys, which weight 0 leaves out exactly.
    float p = 0.0f;
    if (f0 >= std::numeric_limits<float>::min())
    {
        // A normal positive f0 puts every point between harmonics above 0, and the harmonics
        // rise with k: the sum stops at the first one at or above the limit.
        const float limit = static_cast<float> (analysisBins);
        for (int k = 1; k <= kHarmonics; ++k)
        {
            const float harmonic = static_cast<float> (k) * f0;
            if (!(limit > harmonic))
                break;
            p += SpectrumAtBin (r, harmonic);
        }
        return p;
    }
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float between = static_cast<float> ((k - 0.5) * static_cast<double> (f0));
        const float harmonic = static_cast<float> (k) * f0;
        if (!(between > 0.0f) || !(static_cast<float> (analysisBins) > harmonic))
            continue;
        p += SpectrumAtBin (r, harmonic);
    }
    return p;
}

float Tonvexa32Core::Harmonicity (int r, float f0, float* marks) const noexcept
{
    const int n = std::clamp (explainBins, 0, kBins);
    const float* m = spectrum[r];
    // Each harmonic marks one run of bins: its nearest bin with both neighbours, and the skirts
    // falling away from them (every mark lies below n). The sum over the marked bins in rising
    // order is the sum over all bins below n with the unmarked ones as 0, which add nothing.
    struct Run
    {
        int first = 0, last = -1;
    };
    Run runs[kHarmonics];
    int runCount = 0;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const double centre = std::floor (static_cast<double> (static_cast<float> (k) * f0) + 0.5);
        if (!(centre >= 0.0) || centre > static_cast<double> (kBins))
            continue; // beyond every limit below (or not a number): marks nothing
        const int c = static_cast<int> (centre);
        int first = c < n ? c : n, last = c < n ? c : -1;
        if (c > 0 && c <= n)
        {
            first = c - 1;
            last = std::max (last, c - 1);
        }
        if (c + 1 < n)
            last = c + 1;
        // The peak's skirts, as long as the magnitude keeps falling away from it.
        if (c >= 2 && c - 1 <= n)
            for (int j = c - 2; j >= 0 && m[j + 1] > 1.01f * m[j]; --j)
            {
                first = j;
                last = std::max (last, j);
            }
        for (int j = c + 2; j < n && m[j - 1] > 1.01f * m[j]; ++j)
            last = j;
        if (first <= last)
        {
            // Sorted by first bin (a lower skirt may reach below earlier runs).
            int i = runCount++;
            for (; i > 0 && runs[i - 1].first > first; --i)
                runs[i] = runs[i - 1];
            runs[i] = { first, last };
        }
    }
    float marked = 0.0f;
    int next = 0; // bins below this one are summed
    for (int i = 0; i < runCount; ++i)
        for (int j = std::max (runs[i].first, next); j <= runs[i].last; ++j)
        {
            marks[j] = std::sqrt (m[j]);
            marked += marks[j];
            next = j + 1;
        }
    // Within one block the spectrum stays as it is: its root sum is formed once per resolution.
    float all = 0.0f;
    if (rootSums.open && rootSums.bins[r] == n)
        all = rootSums.sum[r];
    else
    {
        for (int j = 0; j < n; ++j)
            all += std::sqrt (m[j]);
        if (rootSums.open)
        {
            rootSums.sum[r] = all;
            rootSums.bins[r] = n;
        }
    }
    return static_cast<float> (static_cast<double> (marked) / std::max (static_cast<double> (all), 0.00001));
}

int Tonvexa32Core::StrengthResolution (float hz) const noexcept
{
    if (hz < 2.0f * baseHz)
        return 2;
    if (hz < 4.0f * baseHz)
        return 1;
    return 0;
}

float Tonvexa32Core::HarmonicityAt (float hz) noexcept
{
    return Harmonicity (StrengthResolution (hz), BinOf (hz), scratch);
}

float Tonvexa32Core::ProfileSimilarity (float hz) const noexcept
{
    if (!(hz > 0.0f) || !(upperHz / hz >= 1.0))
        return 0.0f;
    const int harmonics = static_cast<int> (std::min (upperHz / hz, 100000.0));
    float ab = 0.0f, aa = 0.0f, bb = 0.0f;
    for (int k = 1; k <= harmonics; ++k)
    {
        const float x = BinOf (static_cast<double> (static_cast<float> (k) * hz));
        if (x >= static_cast<float> (kBins - 1))
            break; // both spectra read 0 from here on
        const float a = SpectrumAtBin (1, x);
        const float b = SpectrumAtBin (2, x);
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    if (!(aa > 0.0f) || !(bb > 0.0f))
        return 0.0f;
    return static_cast<float> (static_cast<double> (ab) / (std::sqrt (static_cast<double> (bb)) * std::sqrt (static_cast<double> (aa))));
}

float Tonvexa32Core::NoteStrength (float hz) noexcept
{
    const int r = StrengthResolution (hz);
    const float x = BinOf (hz);
    const float explained = Harmonicity (r, x, scratch);
    const Salience s = HarmonicSalience (r, x, 1.0f);
    return strengthScale * explained * (3.0f * s.q);
}

int Tonvexa32Core::HarmonicChain (const float* s, int n, float f0, float t, int* chain) noexcept
{
    n = std::clamp (n, 0, kBins);
    if (n == 0)
        return 0;
    const float fundamental = std::clamp (f0, 0.0f, static_cast<float> (kBins)); // keeps the steps integral
    const int lo = static_cast<int> (std::floor (t * fundamental + 0.5f));
    const int hi = static_cast<int> (std::floor (2.0f * fundamental - t * fundamental + 0.5f));
    for (int k = 0; k < n; ++k)
        chainTable[k] = ChainEntry {};
    chainTable[0].score = 100.0f; // the root
    for (int k = 1; k < n; ++k)
    {
        const int first = std::max (0, k - hi - 1), last = std::min (k - 1, k - lo + 1);
        int best = -1;
        float bestScore = 0.0f;
        for (int j = first; j <= last; ++j)
            if (chainTable[j].score > bestScore)
            {
                best = j;
                bestScore = chainTable[j].score;
            }
        if (best >= 0)
            chainTable[k] = { best, s[k] + bestScore };
    }
    int end = -1;
    float endScore = 100.0f;
    for (int k = 0; k < n; ++k)
        if (chainTable[k].score > endScore)
        {
            end = k;
            endScore = chainTable[k].score;
        }
    int count = 0;
    for (int b = end; b > 0; b = chainTable[b].predecessor)
        chain[count++] = b;
    return count;
}

void Tonvexa32Core::UpdateProfile (Track& track, float hz) noexcept
{
    const float* s = resolution == 2 ? spectrum[2] : resolution == 3 ? spectrum[3] : spectrum[1];
    const float f0 = BinOf (hz);
    if (f0 > 0.0f && sampleRate > 0.0)
    {
        const int count = HarmonicChain (s, analysisBins, f0, tonvexa32_core_detail::kChainTolerance, chainBins);
        // Only a chain over more than half the harmonics below the analysis limit is trusted.
        const double needed = 0.5 * (analysisBins / (static_cast<double> (fftSize) / sampleRate)) / hz;
        if (count > needed)
            for (int i = 0; i < count; ++i)
            {
                const int c = chainBins[i];
                const int h = static_cast<int> (std::floor (static_cast<float> (c) / f0 + 0.5f));
                if (h >= 1 && h < kProfileLength)
                    track.profile[h] = std::sqrt (s[c]);
            }
    }
    track.pitchHz = hz;
}

float Tonvexa32Core::ProfileRatio (const float* a, const float* b, int n) noexcept
{
    float sa = 0.0f, sb = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        sa += a[i];
        sb += b[i];
    }
    if (sa == 0.0f || sb == 0.0f)
        return 0.0f;
    return static_cast<float> (static_cast<double> (sa) / std::max (static_cast<double> (sb), 0.00001));
}

bool Tonvexa32Core::WithinRatio (double a, double b, double limit) noexcept
{
    const double lo = std::min (a, b), hi = std::max (a, b);
    return lo > 0.0 && hi / lo < limit;
}

