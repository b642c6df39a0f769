#include "modules/audio/pitch/GrainStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace grain_stretcher_detail
{
constexpr double kPi = 3.14159265358979323846;
}

GrainStretcher::GrainStretcher (int sampleRate, int, int log2SynthesisHopAdjust)
    : window (new float[kGrainLength]), grain (new float[kGrainLength]), overlap (new float[kGrainLength]),
      output (new float[kGrainLength])
{
    const int adjust = std::clamp (log2SynthesisHopAdjust, -2, 0);
    hop = kBaseHop >> -adjust;
    // Periodic Hann windows laid out `hop` apart sum to kGrainLength / (2 hop): scaled so that
    // the overlapping grains of a steady input add up to the input.
    const double scale = 2.0 * hop / kGrainLength;
    for (int n = 0; n < kGrainLength; ++n)
        window[n] = (float) (scale * (0.5 - 0.5 * std::cos (2.0 * grain_stretcher_detail::kPi * n / kGrainLength)));
    Reset (sampleRate);
}

GrainStretcher::~GrainStretcher() = default;

void GrainStretcher::Reset (int sampleRate) noexcept
{
    rate = sampleRate;
    std::fill_n (grain.get(), kGrainLength, 0.0f);
    std::fill_n (overlap.get(), kGrainLength, 0.0f);
    std::fill_n (output.get(), kGrainLength, 0.0f);
    requestCentre = 0.0;
    requestPitch = 1.0;
    requestReset = false;
    chunk = {};
    havePrevious = false;
    grainCentre = 0.0;
    grainPitch = 1.0;
}

GrainStretcher::InputChunk GrainStretcher::SpecifyGrain (const Request& request, double bufferStartPosition) noexcept
{
    requestCentre = std::round (request.position + bufferStartPosition);
    requestPitch = std::isfinite (request.pitch) ? std::clamp (request.pitch, kMinPitch, kMaxPitch) : 1.0;
    // The previous grain continues, one hop later, at its own position plus hop x its pitch. A
    // continuation far from the request (a jump of the position) starts afresh.
    const double continuation = grainCentre + hop * grainPitch;
    requestReset = request.reset || ! havePrevious
                   || std::abs (continuation - requestCentre) > kSearchRadius + kGrainLength / 2;

    const double half = kGrainLength * requestPitch / 2.0 + 2.0;
    double low = requestCentre - half;
    double high = requestCentre + half;
    if (! requestReset)
    {
        low = std::min (low - kSearchRadius, continuation - kMatchLength / 2 - 2.0);
        high = std::max (high + kSearchRadius, continuation + kMatchLength / 2 + 2.0);
    }
    chunk.begin = (int) std::floor (low) - 1;
    chunk.end = (int) std::ceil (high) + 2;
    return chunk;
}

float GrainStretcher::ReadAt (const float* data, int count, double index) const noexcept
{
    // Four-point cubic (Catmull-Rom) over the chunk; frames outside it read as zero.
    const int n = (int) std::floor (index);
    const float f = (float) (index - n);
    auto at = [data, count] (int i) { return i >= 0 && i < count ? data[i] : 0.0f; };
    const float y0 = at (n - 1), y1 = at (n), y2 = at (n + 1), y3 = at (n + 2);
    const float c1 = 0.5f * (y2 - y0);
    const float c3 = 0.5f * (y3 - y1) + 2.0f * (y1 - y2) + c1;
    const float c2 = -(y1 - y2 + c1 + c3);
    return ((c3 * f + c2) * f + c1) * f + y1;
}

void GrainStretcher::AnalyseGrain (const float* data, std::intptr_t, int muteHead, int muteTail) noexcept
{
    const int count = std::max (0, chunk.end - chunk.begin);
    const int head = std::clamp (muteHead, 0, count);
    const int tail = std::clamp (muteTail, 0, count - head);
    const float* usable = data + head;
    const int usableCount = count - head - tail;
    const int origin = chunk.begin + head; // input frame of usable[0]

    // Align: the grain position within +-kSearchRadius whose neighbourhood best matches (by
    // normalised cross-correlation) the input where the previous grain would continue.
    double centre = requestCentre;
    if (! requestReset && usableCount > 0)
    {
        constexpr int m = kMatchLength / 2;
        const int reference = (int) std::lround (grainCentre + hop * grainPitch) - origin;
        const int base = (int) requestCentre - origin;
        auto at = [usable, usableCount] (int i) { return i >= 0 && i < usableCount ? usable[i] : 0.0f; };
        double energy = 0.0;
        for (int k = -m; k < m; ++k)
        {
            const float v = at (base - kSearchRadius + k);
            energy += (double) v * v;
        }
        double bestScore = -1.0e300;
        int bestShift = 0;
        // Inside the chunk (as SpecifyGrain lays it out) the products run over plain pointers
        // in eight partial sums; anything reaching outside reads zeros through `at`.
        const bool inside = base - kSearchRadius - m >= 0 && base + kSearchRadius + m <= usableCount
                            && reference - m >= 0 && reference + m <= usableCount;
        for (int shift = -kSearchRadius; shift <= kSearchRadius; ++shift)
        {
            const int start = base + shift;
            double product = 0.0;
            if (inside)
            {
                const float* a = usable + start - m;
                const float* b = usable + reference - m;
                float partial[8] {};
                for (int k = 0; k < kMatchLength; k += 8)
                    for (int q = 0; q < 8; ++q)
                        partial[q] += a[k + q] * b[k + q];
                for (float v : partial)
                    product += (double) v;
            }
            else
                for (int k = -m; k < m; ++k)
                    product += (double) at (start + k) * at (reference + k);
            const double score = product / std::sqrt (std::max (energy, 1.0e-12));
            // Nearer shifts win ties, so silence keeps the requested position.
            if (score > bestScore + 1.0e-12 || (score >= bestScore - 1.0e-12 && std::abs (shift) < std::abs (bestShift)))
            {
                bestScore = score;
                bestShift = shift;
            }
            const float leaving = at (start - m);
            const float entering = at (start + m);
            energy += (double) entering * entering - (double) leaving * leaving;
        }
        centre = requestCentre + bestShift;
    }

    const double first = centre - origin - (kGrainLength / 2) * requestPitch;
    for (int n = 0; n < kGrainLength; ++n)
        grain[n] = window[n] * ReadAt (usable, usableCount, first + n * requestPitch);

    havePrevious = true;
    grainCentre = centre;
    grainPitch = requestPitch;
}

void GrainStretcher::SynthesiseGrain (OutputChunk& out) noexcept
{
    for (int n = 0; n < kGrainLength; ++n)
        overlap[n] += grain[n];
    std::copy_n (overlap.get(), hop, output.get());
    std::memmove (overlap.get(), overlap.get() + hop, sizeof (float) * (size_t) (kGrainLength - hop));
    std::fill_n (overlap.get() + kGrainLength - hop, hop, 0.0f);
    out.data = output.get();
    out.frameCount = hop;
}

void GrainStretcher::Next (Request& request) const noexcept
{
    request.position += request.speed * hop;
    request.reset = false;
}
