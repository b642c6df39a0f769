// Tonvexa32Core::Process, first half: the four spectra, the candidate curves over fundamentals
// in thirds of a bin, their gated peaks, the resolution choice and the candidates for new notes.

#include "recognition/Tonvexa32Core.h"

#include "framework/VectorKernels.h"
#include "recognition/STFT.h"

#include <algorithm>
#include <cmath>

namespace tonvexa32_spectra_detail
{
// Magnitudes 2·|X| of a Welch-windowed frame of L samples, divided by L · 0.535, read about 1
// for a full-scale sine.
constexpr double kWindowGain = 0.535;
constexpr double kHarmonicLimitHz = 5000.0; // candidate sums stop below this
constexpr double kNearRepeatRatio = 1.07;
constexpr float kNewNoteHarmonicity = 0.1f;

// Where SpectrumAtBin reads harmonic k + 1 of candidate i (fundamental i / 3 bins): the
// position, its lower bin and that bin's weight, computed as SpectrumAtBin computes them. The
// resolution-3 candidate sums read the same few thousand positions every block, for every core.
struct HarmonicTap
{
    double weight = 0.0;
    double complement = 0.0; // 1 − weight
    float position = 0.0f;
    int bin = 0;
};
constexpr int kTapCandidates = 3 * Tonvexa32Core::kMaxCandidateBin; // candidates 0 .. 3·199 − 1

struct HarmonicTaps
{
    HarmonicTap tap[kTapCandidates][Tonvexa32Core::kHarmonics];

    HarmonicTaps() noexcept
    {
        for (int i = 1; i < kTapCandidates; ++i)
        {
            const float f0 = static_cast<float> (i) / 3.0f;
            for (int k = 1; k <= Tonvexa32Core::kHarmonics; ++k)
            {
                HarmonicTap& t = tap[i][k - 1];
                t.position = static_cast<float> (k) * f0;
                t.bin = static_cast<int> (t.position);
                t.weight = static_cast<double> (t.bin) - static_cast<double> (t.position) + 1.0;
                t.complement = 1.0 - t.weight;
            }
        }
    }
};
// Filled before main, so the tracking thread never waits on its initialisation.
const HarmonicTaps kTaps;

// out[k] = out[k] / norm for every bin, divided in double precision and rounded to float as
// on its own (four bins per vector, the same bits on every processor).
void DivideSpectrum (float* out, double norm) noexcept
{
    static_assert (Tonvexa32Core::kBins % 4 == 0);
    vector_kernels::DivideInDouble (out, Tonvexa32Core::kBins, norm);
}

// Stable insertion sort, largest value first: equal values keep their order, and nothing is
// allocated (the lists hold at most a few hundred entries, most of them a few dozen).
void SortByValueDescending (Tonvexa32Core::PeakList& list) noexcept
{
    auto* p = list.peaks;
    for (int i = 1; i < list.count; ++i)
    {
        const auto x = p[i];
        int j = i;
        for (; j > 0 && p[j - 1].value < x.value; --j)
            p[j] = p[j - 1];
        p[j] = x;
    }
}
} // namespace tonvexa32_spectra_detail

int Tonvexa32Core::UpperCandidateBin() const noexcept
{
    const float v = BinOf (static_cast<double> (upperNoteHz));
    return v >= static_cast<float> (kMaxCandidateBin) ? kMaxCandidateBin : static_cast<int> (std::max (v, 0.0f));
}

void Tonvexa32Core::RefreshSpectra (const float* samples, int count) noexcept
{
    using namespace tonvexa32_spectra_detail;
    for (int r = 0; r < kResolutions; ++r)
    {
        float* out = spectrum[r];
        if (stft[r] == nullptr)
        {
            std::fill (out, out + kBins, 0.0f);
            continue;
        }
        stft[r]->Push (samples, static_cast<std::uint32_t> (count), 1.0f);
        stft[r]->TransformWindowed (out, kBins);
        const double norm = static_cast<double> (stft[r]->GetFrameLength()) * kWindowGain;
        if (norm > 0.0)
            DivideSpectrum (out, norm);
    }
}

int Tonvexa32Core::CandidateHarmonics (int i, float limitBin) noexcept
{
    const float f0 = static_cast<float> (i) / 3.0f;
    return std::min (static_cast<int> (std::min (limitBin / f0, 1.0e6f)), kHarmonics);
}

const Tonvexa32Core::CandidateLayout& Tonvexa32Core::LayoutFor (float limitBin, int first, int last) noexcept
{
    if (limitBin == layout.limitBin && first == layout.first && last == layout.last)
        return layout;
    layout.limitBin = limitBin;
    layout.first = first;
    layout.last = last;
    int entries = 0;
    for (int i = 0; i < kCandidateSlots; ++i)
    {
        const bool summed = i >= 1 && i <= last;
        const int harmonics = summed ? CandidateHarmonics (i, limitBin) : 0;
        layout.harmonics[i] = static_cast<std::int8_t> (harmonics);
        if (summed)
            entries = std::max (entries, harmonics * i + 1);
    }
    layout.upsampledBins = std::min ((entries + 2) / 3, kBins);
    layout.inside = entries <= kUpsampled;
    // Candidates outside the range are never written again: they read 0 from now on.
    std::fill (std::begin (contrastMax), std::end (contrastMax), 0.0f);
    std::fill (std::begin (plainMax), std::end (plainMax), 0.0f);
    for (auto& curve : plain)
        std::fill (std::begin (curve), std::end (curve), 0.0f);
    return layout;
}

void Tonvexa32Core::Upsample() noexcept
{
    // The candidate sums read no entry above the last harmonic of any candidate: only the bins
    // below it are interpolated.
    const int top = UpperCandidateBin();
    const int bins = LayoutFor (BinOf (tonvexa32_spectra_detail::kHarmonicLimitHz),
                                std::max (1, 3 * LowestCandidateBin() - 1), 3 * top - 1)
                         .upsampledBins;

    // Entry i interpolates bin i / 3; the bin above the last one reads 0.
    const float* m0 = spectrum[0];
    const float* m1 = spectrum[1];
    const float* m2 = spectrum[2];
    for (int k = 0; k < bins; ++k)
    {
        const Lanes here = { m0[k], m1[k], m2[k], 0.0f };
        const Lanes next = k + 1 < kBins ? Lanes { m0[k + 1], m1[k + 1], m2[k + 1], 0.0f } : Lanes {};
        up[3 * k] = here;
        up[3 * k + 1] = here * (1.0f - 1.0f / 3.0f) + next * (1.0f / 3.0f);
        up[3 * k + 2] = here * (1.0f - 2.0f / 3.0f) + next * (2.0f / 3.0f);
    }
}

void Tonvexa32Core::SumCandidates() noexcept
{
    const int top = UpperCandidateBin();
    // The peak search reads candidates from one below its first one on; those under it stay 0.
    const CandidateLayout& l = LayoutFor (BinOf (tonvexa32_spectra_detail::kHarmonicLimitHz),
                                          std::max (1, 3 * LowestCandidateBin() - 1), 3 * top - 1);
    if (top < 1)
        return;
    auto sumAt = [this, &l] (int i, auto read) {
        const int harmonics = l.harmonics[i];
        if (harmonics <= 0)
        {
            contrastMax[i] = plainMax[i] = 0.0f;
            for (auto& curve : plain)
                curve[i] = 0.0f;
            return;
        }
        const int half = i / 2; // half a fundamental below each harmonic, in entries
        // Resolutions 0, 1 and 2 side by side in the lanes, each summed over k in order.
        Lanes sums {}, contrasts {};
        for (int k = 1; k <= harmonics; ++k)
        {
            const Lanes v = read (k * i);
            sums += v;
            contrasts += v - read (k * i - half);
        }
        contrastMax[i] = std::max ({ contrasts[0], contrasts[1], contrasts[2] });
        plainMax[i] = std::max ({ sums[2], sums[1], sums[0] });
        for (int r = 0; r < 3; ++r)
            plain[r][i] = sums[r];
        plain[3][i] = PlainSumOfCandidate (i);
    };
    // At the supported rates every harmonic lies in the upsampled spectrum: read it unchecked.
    if (l.inside)
        for (int i = l.first; i <= l.last; ++i)
            sumAt (i, [this] (int index) { return up[index]; });
    else
        for (int i = l.first; i <= l.last; ++i)
            sumAt (i, [this] (int index) { return Upsampled (index); });
}

float Tonvexa32Core::PlainSumOfCandidate (int i) const noexcept
{
    // PlainHarmonicSum (3, i / 3) from the precomputed taps. The positions rise with k; below
    // the limit SpectrumAtBin interpolates, and from bin 1023 on it reads 0, which adds nothing.
    using tonvexa32_spectra_detail::kTaps;
    if (i < 1 || i >= tonvexa32_spectra_detail::kTapCandidates)
        return PlainHarmonicSum (3, static_cast<float> (i) / 3.0f);
    const float limit = std::min (static_cast<float> (analysisBins), static_cast<float> (kBins - 1));
    const float* m = spectrum[3];
    float p = 0.0f;
    for (const auto& t : kTaps.tap[i])
    {
        if (!(limit > t.position))
            break;
        p += static_cast<float> (m[t.bin] * t.weight + t.complement * m[t.bin + 1]);
    }
    return p;
}

int Tonvexa32Core::LowestCandidateBin() const noexcept
{
    const int bin = static_cast<int> (std::min (BinOf (lowestHz), static_cast<float> (kBins)));
    return bin < 2 ? 1 : bin;
}

void Tonvexa32Core::PickPeaks() noexcept
{
    weightedContrast.count = 0;
    weightedPlain.count = 0;
    for (auto& list : plainPeaks)
        list.count = 0;

    struct Curve
    {
        const float* values;
        PeakList* list;
        float gate; // share of the running maximum a peak must exceed; 0 = no gate
        bool weighted;
        float runningMax;
    };
    Curve curves[] = {
        { contrastMax, &weightedContrast, 0.5f, true, 0.0f },
        { plainMax, &weightedPlain, 0.0f, true, 0.0f },
        { plain[2], &plainPeaks[2], 0.5f, false, 0.0f },
        { plain[3], &plainPeaks[3], 0.25f, false, 0.0f },
        { plain[1], &plainPeaks[1], 0.5f, false, 0.0f },
        { plain[0], &plainPeaks[0], 0.5f, false, 0.0f },
    };

    const float lowestBin = BinOf (lowestHz);
    const int lowBin = LowestCandidateBin();
    const int highBin = UpperCandidateBin();
    // Weighting by a power of the frequency lets the owner tilt the search towards higher or
    // lower candidates (a bright instrument's octave errors).
    const float exponent = (1.0f - tilt) * 0.5f;
    for (int i = 3 * lowBin; i <= 3 * highBin - 1; ++i)
        for (auto& curve : curves)
        {
            // Each candidate is compared with the strongest accepted peak below it.
            if (curve.gate > 0.0f && !(curve.values[i] > curve.gate * curve.runningMax))
                continue;
            float position = 0.0f, value = 0.0f;
            if (!PeakVertex (curve.values, i, position, value))
                continue;
            if (!(value > 0.0f) || !(position / 3.0f > lowestBin))
                continue;
            const float hz = HzOfBin (position / 3.0f);
            curve.list->Add ({ hz, curve.weighted ? value * std::pow (hz, exponent) : value });
            curve.runningMax = std::max (curve.runningMax, curve.values[i]);
        }
}

void Tonvexa32Core::SortAndCut() noexcept
{
    using tonvexa32_spectra_detail::SortByValueDescending;
    const int limit = std::clamp (maxCandidates, 0, kPeakCapacity);
    SortByValueDescending (weightedContrast);
    SortByValueDescending (weightedPlain);
    weightedContrast.count = std::min (weightedContrast.count, limit);
    for (auto& list : plainPeaks)
    {
        SortByValueDescending (list);
        list.count = std::min (list.count, limit);
    }
}

void Tonvexa32Core::ChooseResolution() noexcept
{
    // How much of each spectrum its own strongest candidate explains.
    float share[kResolutions];
    const int bins = std::clamp (analysisBins, 0, kBins);
    // The four sums side by side in the lanes, each over k in order.
    Lanes sums = { 0.00001f, 0.00001f, 0.00001f, 0.00001f };
    for (int k = 0; k < bins; ++k)
        sums += Lanes { spectrum[0][k], spectrum[1][k], spectrum[2][k], spectrum[3][k] };
    for (int r = 0; r < kResolutions; ++r)
    {
        const float sum = sums[r];
        const PeakList& list = plainPeaks[r];
        share[r] = list.count == 0
                       ? 0.0f
                       : static_cast<float> (PlainHarmonicSum (r, BinOf (list.peaks[0].frequency))
                                             / static_cast<double> (sum));
    }
    auto beatsOthers = [&share] (int r) {
        for (int o = 0; o < kResolutions; ++o)
            if (o != r && !(share[r] > share[o]))
                return false;
        return share[r] > 0.0f;
    };
    resolution = beatsOthers (0) ? 0 : beatsOthers (1) ? 1 : beatsOthers (2) ? 2 : 3;
}

void Tonvexa32Core::SelectNewCandidates() noexcept
{
    using namespace tonvexa32_spectra_detail;
    // Drop near repeats of a stronger entry; an entry dropped itself still hides the ones
    // near it further down.
    bool keep[kPeakCapacity];
    PeakList& list = weightedContrast;
    for (int i = 0; i < list.count; ++i)
    {
        keep[i] = true;
        for (int j = 0; j < i && keep[i]; ++j)
            if (WithinRatio (list.peaks[i].frequency, list.peaks[j].frequency, kNearRepeatRatio))
                keep[i] = false;
    }
    int kept = 0;
    for (int i = 0; i < list.count; ++i)
        if (keep[i])
            list.peaks[kept++] = list.peaks[i];
    list.count = kept;

    steadyList.count = 0;
    newCandidates.count = 0;
    for (int i = 0; i < list.count; ++i)
    {
        const Peak& c = list.peaks[i];
        if (ProfileSimilarity (c.frequency) > stableSimilarity)
            steadyList.Add (c);
        if (HarmonicityAt (c.frequency) > kNewNoteHarmonicity)
            newCandidates.Add (c);
    }
}
