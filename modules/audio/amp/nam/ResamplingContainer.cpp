#include "modules/audio/amp/nam/ResamplingContainer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace resampling_container_detail
{
constexpr double kPi = 3.14159265358979323846;

double Sinc (double x) noexcept
{
    if (std::abs (x) < 1e-12)
        return 1.0;
    return std::sin (kPi * x) / (kPi * x);
}
} // namespace resampling_container_detail

namespace dsp
{
// --- Lanczos resampler -----------------------------------------------------------------------

void LanczosResampler::Reset (double inRate, double outRate, int maxInput)
{
    using namespace resampling_container_detail;
    step = inRate / outRate;
    scale = std::min (1.0, outRate / inRate);
    halfWidth = (int) std::ceil (kLobes / scale);

    const int points = halfWidth * kTableResolution + 2;
    table.assign ((size_t) points, 0.0f);
    for (int i = 0; i < points; ++i)
    {
        const double x = scale * (double) i / kTableResolution; // in kernel units
        table[(size_t) i] = x < kLobes ? (float) (Sinc (x) * Sinc (x / kLobes)) : 0.0f;
    }

    // The stream starts with halfWidth samples of silence before input sample 0, which sits at
    // history index halfWidth: the first output (time 0) finds the silence it needs behind it.
    history.assign ((size_t) (2 * halfWidth + std::max (maxInput, 1) + 2), 0.0f);
    historyCount = halfWidth;
    position = halfWidth;
}

int LanczosResampler::MaxOutputFor (int count) const noexcept
{
    return (int) std::ceil ((double) count / step) + 2;
}

float LanczosResampler::Kernel (double distance) const noexcept
{
    const double at = std::abs (distance) * kTableResolution;
    const int i = (int) at;
    if (i + 1 >= (int) table.size())
        return 0.0f;
    const float f = (float) (at - i);
    return table[(size_t) i] + f * (table[(size_t) i + 1] - table[(size_t) i]);
}

int LanczosResampler::Process (const float* input, int count, float* output, int capacity) noexcept
{
    const int room = (int) history.size() - historyCount;
    count = std::clamp (count, 0, room);
    std::memcpy (history.data() + historyCount, input, sizeof (float) * (size_t) count);
    historyCount += count;

    int written = 0;
    const float* x = history.data();
    while (written < capacity)
    {
        const int centre = (int) position;
        if (centre + halfWidth >= historyCount)
            break;
        double sum = 0.0, weights = 0.0;
        for (int k = centre - halfWidth + 1; k <= centre + halfWidth; ++k)
        {
            const double w = Kernel (position - k);
            sum += w * x[k];
            weights += w;
        }
        output[written++] = (float) (weights != 0.0 ? sum / weights : 0.0);
        position += step;
    }

    // Drop the samples no later output reaches.
    const int drop = std::min ((int) position - halfWidth + 1, historyCount);
    if (drop > 0)
    {
        std::memmove (history.data(), history.data() + drop, sizeof (float) * (size_t) (historyCount - drop));
        historyCount -= drop;
        position -= drop;
    }
    return written;
}

// --- container -----------------------------------------------------------------------------------

ResamplingContainer::ResamplingContainer (double rate) : modelRate (rate) {}

void ResamplingContainer::Reset (double rate, int block)
{
    hostRate = rate;
    maxBlock = std::max (block, 1);
    up.Reset (hostRate, modelRate, maxBlock);
    const int modelCapacity = up.MaxOutputFor (maxBlock);
    down.Reset (modelRate, hostRate, modelCapacity);
    modelMaxBlock = (int) std::ceil ((double) maxBlock * modelRate / hostRate);

    // Host samples the output can trail the input by: the look-ahead of the first conversion,
    // that of the second in host samples, and one sample of rounding in each.
    latency = (int) std::ceil (up.GetHalfWidth() + 1 + (down.GetHalfWidth() + 1) * hostRate / modelRate) + 1;

    modelInput.assign ((size_t) modelCapacity, 0.0f);
    modelOutput.assign ((size_t) modelCapacity, 0.0f);
    queue.assign ((size_t) (latency + maxBlock + down.MaxOutputFor (modelCapacity) + 2), 0.0f);
    queued = latency; // the zeros that give the constant delay
}

void ResamplingContainer::Process (float** input, float** output, int frames, BlockFunction function,
                                   void* context) noexcept
{
    frames = std::clamp (frames, 0, maxBlock);
    const int produced = up.Process (input[0], frames, modelInput.data(), (int) modelInput.size());
    for (int done = 0; done < produced;)
    {
        const int n = std::min (modelMaxBlock, produced - done);
        float* in = modelInput.data() + done;
        float* out = modelOutput.data() + done;
        function (context, &in, &out, n);
        done += n;
    }
    queued += down.Process (modelOutput.data(), produced, queue.data() + queued, (int) queue.size() - queued);

    const int available = std::min (queued, frames);
    std::memcpy (output[0], queue.data(), sizeof (float) * (size_t) available);
    // The delay is chosen so that this never happens; should it, the gap is silence.
    std::fill (output[0] + available, output[0] + frames, 0.0f);
    std::memmove (queue.data(), queue.data() + available, sizeof (float) * (size_t) (queued - available));
    queued -= available;
}
} // namespace dsp
