/*
 * Turns the left input into two streams of damped pulses. A block is shaped by ShapeInput, written
 * to long histories and read back 600 samples late, so that the crests on both sides of a sample
 * are already known. AddPulse sums a 1200-point kernel into the buffer for the sample's sign, and
 * the output is read 1200 samples late, where that sum is finished. Histories and pulse buffers
 * share the index writePos and slide back together with the stepper. The exponential fit at the
 * end is separate from the audio path.
 */
#include "modules/synth/ImpulseTrainModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace impulse_detail
{
constexpr double kPi = 3.141592653589793;
// Half of kPulsePoints: a pulse centred here starts exactly kLatency samples back, at the point
// being output.
constexpr int kLookBack = 600;    // the input is read this many samples back
constexpr int kPulsesFrom = 3600; // first sample that may start a pulse
// Keeps the delayed read inside the buffer: 1801 - 1200 = 601.
constexpr int kOutputFrom = 1801; // first sample that outputs pulses
} // namespace impulse_detail

ImpulseTrainModule::ImpulseTrainModule (ModuleAPI& api, const LoadData&)
    : DedoridModule (api, 1),
      MonoPitchStepper (true, kCapacity),
      panel (api, { "", "", "STRIKE", "PRESSURE", "BRIGHTNESS", "GLIDE", "", "", "", "GAIN", "" }),
      historyA ((size_t) kCapacity, 0.0f),
      historyB ((size_t) kCapacity, 0.0f),
      pulsesLeft ((size_t) kCapacity, 0.0f),
      pulsesRight ((size_t) kCapacity, 0.0f),
      kernel ((size_t) kPulsePoints, 0.0f)
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    // The halves match what ProcessAudio falls back on without liveParameters: brightness 0.5 and
    // level 2 · 0.5 = 1.
    if (storedParameters != nullptr)
        for (const int i : { 0, 2, 3, 4, 5, 9, 10 })
            (*storedParameters)[i].StoreValue (i == 0 ? 1.0f : 0.5f);
    api.SetSlotSetting (slot, 0, 7);
    for (int i = 2; i <= 5; ++i)
        api.SetSlotSetting (slot, i, 6);
    api.SetSlotSetting (slot, 10, 3);
}

ImpulseTrainModule::~ImpulseTrainModule() = default;

void ImpulseTrainModule::Prepare (uint8_t, int rate, int)
{
    // A rate of zero or less keeps the previous setup; ShapeInput divides by the rate.
    if (rate <= 0)
        return;
    sampleRate = (double) rate;
    hilbert.Setup (sampleRate);
    ic1 = ic2 = 0.0;
}

PanelLayout& ImpulseTrainModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 4.0f;
    return out;
}

void ImpulseTrainModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Indices up to 10 belong to the panel's eleven labels, later ones to the base.
    if (index <= 10)
        panel.DrawKnob (*this, index, texture, hovered);
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

void ImpulseTrainModule::Render (const Sprite& sprite, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    DedoridModule::Render (sprite, mouse, keys, loop);
    panel.Render (*this, sprite, mouse, bypass);
}

void ImpulseTrainModule::ShapeInput (float* x, int n) noexcept
{
    // A Butterworth state-variable low-pass, then 4·re / (1.1296 − 0.72·cos φ): a pulse series
    // of ratio 0.36 locked to the phase φ of the analytic signal.
    const double fc = std::min (0.49 * sampleRate, 941.0);
    // The cap on fc keeps the tangent below its pole at half the rate. At 44100 Hz, fc is 941 and
    // g about 0.0671.
    const double g = std::tan (impulse_detail::kPi * fc / sampleRate);
    const double k = 1.4142271280288696;
    const double a1 = 1.0 / (1.0 + g * (g + k)), a2 = g * a1, a3 = g * a2;
    for (int i = 0; i < n; ++i)
    {
        const double w3 = x[i] - ic2;
        const double w1 = a1 * ic1 + a2 * w3;
        const double w2 = ic2 + a2 * ic1 + a3 * w3;
        // Trapezoidal integrator update: both outputs must be computed from the old states before
        // either state changes.
        ic1 = 2.0 * w1 - ic1;
        ic2 = 2.0 * w2 - ic2;
        const auto z = hilbert.Process (w2, 0);
        // The floor of 1e-5 avoids 0 / 0 on silence, and imag / |z| is the sine of arg z. With |c|
        // at most 0.99 the divisor below stays between 0.4168 and 1.8424, so the real part is
        // amplified by about 2.2 to 9.6 and never divided by zero.
        const double c = std::clamp (0.99 * z.imag() / std::max (std::abs (z), 1e-5), -1.0, 1.0);
        x[i] = (float) (4.0 * z.real() / (1.1296 - 0.72 * c));
    }
}

// Adds the kernel with its point 600 on centre. Only the lower end is checked here; the caller
// must keep centre + 599 inside the buffer.
void ImpulseTrainModule::AddPulse (int channel, int centre, float level) noexcept
{
    float* target = (channel == 0 ? pulsesLeft : pulsesRight).data();
    const int start = centre - kPulsePoints / 2;
    for (int k = 0; k < kPulsePoints; ++k)
        if (start + k >= 0)
            target[start + k] += level * kernel[(size_t) k];
}

// Clears what feeds back or accumulates, but keeps the histories and writePos, so time runs on.
// Setup is what zeroes the Hilbert states.
void ImpulseTrainModule::ResetStates() noexcept
{
    ic1 = ic2 = 0.0;
    hilbert.Setup (sampleRate);
    std::fill (pulsesLeft.begin(), pulsesLeft.end(), 0.0f);
    std::fill (pulsesRight.begin(), pulsesRight.end(), 0.0f);
    std::fill (std::begin (lastE), std::end (lastE), 0.0f);
}

// Moves the time origin forward by h samples. The stepper, the four buffers and writePos must
// shift by the same amount, or the indices would point at different samples.
void ImpulseTrainModule::SlideEverything (int h) noexcept
{
    SlideBack (h);
    for (auto* v : { &historyA, &historyB, &pulsesLeft, &pulsesRight })
    {
        std::memmove (v->data(), v->data() + h, (size_t) (kCapacity - h) * sizeof (float));
        // The move leaves stale copies in the tail. Pulses are added to what is there, so it must
        // be zero.
        std::fill (v->begin() + (kCapacity - h), v->end(), 0.0f);
    }
    writePos -= h;
}

DedoridFrame* ImpulseTrainModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace impulse_detail;
    if (block == nullptr)
        return frame;
    StereoBuffer* st = block->MakeStereo();
    if (st == nullptr)
        return frame;
    const int n = std::clamp ((int) st->sampleCount, 0, MonoBuffer::kCapacity);
    // The histories are written without a bounds check, so a block that does not fit is left
    // unprocessed.
    if (n == 0 || writePos + n > kCapacity)
        return frame;

    // 1. The shaped input on both sides. Input that is not a number would stay in the filters
    //    for good: such a block counts as a runaway and enters as silence.
    ShapeInput (st->left, n);
    // Stays set to the end of the method, so a block with bad input is zeroed and counted there as
    // well. While bypassed the method returns earlier and counts nothing.
    bool runaway = false;
    for (int i = 0; i < n; ++i)
        if (! std::isfinite (st->left[i]))
        {
            runaway = true;
            std::fill (st->left, st->left + n, 0.0f);
            ic1 = ic2 = 0.0;
            hilbert.Setup (sampleRate);
            break;
        }
    std::copy (st->left, st->left + n, st->right);

    // 2. Damping from BRIGHTNESS; the guide from the loudest voice.
    const float time = hostApi != nullptr ? hostApi->GetTime() : 0.0f;
    const float brightness = liveParameters != nullptr ? (*liveParameters)[4].EvaluateAt (time) : 0.5f;
    guideHz = 220.0;
    if (frame != nullptr)
    {
        const DedoridFrame::Voice* loudest = nullptr;
        for (int v = 0; v < frame->voiceCount; ++v)
        {
            const float p = frame->voices[v].pressure.Current();
            // Voices below pressure 1 are ignored, and on equal pressure the earlier voice wins.
            // Without such a voice, or with a pitch of 80 Hz or less, the guide stays at 220 Hz.
            if (p >= 1.0f && (loudest == nullptr || p > loudest->pressure.Current()))
                loudest = &frame->voices[v];
        }
        if (loudest != nullptr)
        {
            const double hz = MidiToHz (loudest->pitch.Current());
            if (hz > 80.0)
                guideHz = hz;
        }
    }

    // 3. Histories.
    for (int i = 0; i < n; ++i)
    {
        // historyB gets the same samples, but only in blocks that begin past position 200; before
        // that the stepper reads zeros.
        historyA[(size_t) (writePos + i)] = 5.0f * st->left[i];
        if (writePos > 200)
            historyB[(size_t) (writePos + i)] = historyA[(size_t) (writePos + i)];
    }

    // 4. Bypassed: the block keeps the shaped input.
    if (bypass)
        return frame;

    // 5. Period marks of the new samples.
    std::fill (st->left, st->left + MonoBuffer::kCapacity, 0.0f);
    std::fill (st->right, st->right + MonoBuffer::kCapacity, 0.0f);
    // The last argument is the expected period in samples: 44100 / 220 is about 200.
    PushAndSelect (historyB.data(), n, (float) (sampleRate / guideHz));

    // Brightness 1 gives 5, 0.5 gives 75 and 0 gives 145. As a whole number it lets the kernel be
    // rebuilt only when the step changes; the initial -1 forces the first build.
    const int damping = (int) (140.0f * (1.0f - brightness) + 5.0f);
    if (damping != kernelDamping)
    {
        kernelDamping = damping;
        const double d = (double) damping;
        const double fade = std::exp (-d / 2.0);
        for (int k = 0; k < kPulsePoints; ++k)
        {
            // A Hann window, zero at k = 0 and 1 at the centre, so the pulse fades out at its
            // ends.
            const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * k / kPulsePoints);
            const double omega = 2.0 * kPi * (k - kPulsePoints / 2);
            const double sign = k % 2 == 0 ? 1.0 : -1.0;
            const double denominator = omega * omega + d * d;
            // With m = k - 600, this is the integral of e^(-d·t)·sin(2π·m·t) over t from 0 to 1/2,
            // times the window; sign is cos(π·m). The result is odd around the centre and zero
            // there, and a larger d makes it lower and broader.
            kernel[(size_t) k] = denominator > 0.0 ? (float) (w * (omega - sign * omega * fade) / denominator) : 0.0f;
        }
    }

    // 6. A pulse per sample of the input 600 back, weighted by its closeness to its peak.
    const float level = liveParameters != nullptr ? 2.0f * (*liveParameters)[3].EvaluateAt (time) : 1.0f;
    const float* a = historyA.data();
    for (int i = 0; i < n; ++i)
    {
        const int last = writePos + i;
        const int c = last - kLookBack;
        if (c >= 0 && last > kPulsesFrom)
        {
            const float s = a[c];
            // Both indices walk uphill from c to the nearest crest, or downhill to the nearest
            // trough for a negative sample, at most 199 samples away. The 600-sample delay means
            // the samples ahead are already written.
            int back = c, ahead = c;
            float low, high;
            if (s > 0.0f)
            {
                while (back - 1 > last - 800 && a[back - 1] > a[back])
                    --back;
                while (ahead + 1 < last - 400 && a[ahead + 1] > a[ahead])
                    ++ahead;
                low = std::max (a[back], 1e-5f);
                high = std::max (a[ahead], 1e-5f);
            }
            else
            {
                while (back - 1 > last - 800 && a[back - 1] < a[back])
                    --back;
                while (ahead + 1 < last - 400 && a[ahead + 1] < a[ahead])
                    ++ahead;
                low = std::min (a[back], -1e-5f);
                high = std::min (a[ahead], -1e-5f);
            }
            // The smaller ratio measures s against the larger crest. Both signs agree, so it is
            // not negative. At the crest e = s; at s = 0.5 beside a crest of 1, m is 0.5 and e =
            // 0.5 · 0.125 = 0.0625.
            const float m = std::min (s / low, s / high);
            const float e = m < 1.0f ? s * m * m * m : s;
            // Also the upper bound that AddPulse relies on.
            if (c + 10000 < kCapacity)
            {
                // The maximum over the last four weights holds a peak for a few samples while e
                // keeps its sign, and tanh bounds the pulse level: 0.1 gives 0.76.
                if (e > 0.0f)
                    AddPulse (0, c, std::tanh (10.0f * std::max ({ e, lastE[0], lastE[1], lastE[2], lastE[3] })));
                else if (e < 0.0f)
                    AddPulse (1, c, std::tanh (10.0f * std::abs (std::min ({ e, lastE[0], lastE[1], lastE[2], lastE[3] }))));
            }
            // Oldest first, otherwise the newer weights would be overwritten before they are
            // moved.
            lastE[3] = lastE[2];
            lastE[2] = lastE[1];
            lastE[1] = lastE[0];
            lastE[0] = e;
        }
        // Must follow AddPulse: this sample's pulse begins at last - 1200 and later ones begin
        // later, so nothing more is added to the point read here.
        if (last >= kOutputFrom)
        {
            st->left[i] = pulsesLeft[(size_t) (last - kLatency)] * level;
            st->right[i] = pulsesRight[(size_t) (last - kLatency)] * level;
        }
    }

    // A runaway block never leaves: silence it and start the filters and pulses again.
    for (int i = 0; i < n && ! runaway; ++i)
        runaway = ! (std::abs (st->left[i]) < 100.0f);
    // The negated comparison above also catches NaN, which fails any less-than test.
    if (runaway)
    {
        std::fill (st->left, st->left + MonoBuffer::kCapacity, 0.0f);
        std::fill (st->right, st->right + MonoBuffer::kCapacity, 0.0f);
        ResetStates();
        // The counter rises for every runaway block, while the log is limited to the first.
        if (runaways++ == 0 && hostApi != nullptr)
            hostApi->Log ("Impulse train: runaway block silenced", true);
    }

    // 7. Onward; slide everything back by half once three quarters are used.
    writePos += n;
    // A position of 75100 becomes 25100, still past kPulsesFrom, so the start-up silence does not
    // return.
    if (Count() >= kCapacity / 4 * 3)
        SlideEverything (kCapacity / 2);
    return frame;
}

ExponentialFit ExponentialFit::Fit (const std::vector<double>& x, const std::vector<double>& y)
{
    if (x.empty() || x.size() != y.size())
        throw std::runtime_error ("Invalid input sizes");
    // Logarithms need positive values; the negated test rejects NaN too.
    for (const double v : y)
        if (! (v > 0.0))
            throw std::runtime_error ("All y values must be > 0");
    const double n = (double) x.size();
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double ly = std::log (y[i]);
        sx += x[i];
        sy += ly;
        sxx += x[i] * x[i];
        sxy += x[i] * ly;
    }
    const double d = n * sxx - sx * sx;
    // d vanishes for a single point or when all x are equal, where no slope exists.
    if (std::abs (d) < 1e-12)
        throw std::runtime_error ("Degenerate data");
    ExponentialFit fit;
    // Normal equations on ln y: the intercept is exponentiated, the slope is used as it is. The
    // points (0, 1) and (1, 0.5) give d = 1, a = 1 and b = -0.693.
    fit.a = std::exp ((sxx * sy - sx * sxy) / d);
    fit.b = (n * sxy - sx * sy) / d;
    return fit;
}

std::optional<ExponentialFit> ExponentialFit::HarmonicDecay (const std::vector<double>& levels, int count)
{
    std::vector<double> x, y;
    for (int t = 1; t < MonoPitchStepper::kFrameValues; ++t)
    {
        // The first harmonic out of range ends the scan; later table entries are not looked at.
        const int h = MonoPitchStepper::kHarmonicTable[t];
        if (h >= count || h >= (int) levels.size())
            break;
        x.push_back (HzToMidi (10.0f * (float) h));
        y.push_back (levels[(size_t) h]);
    }
    // A level of zero or less, or too few points, makes Fit throw; that becomes an empty result
    // here.
    try
    {
        const ExponentialFit fit = Fit (x, y);
        if (fit.b < 0.0)
            return fit;
    }
    catch (const std::runtime_error&)
    {
    }
    return std::nullopt;
}
