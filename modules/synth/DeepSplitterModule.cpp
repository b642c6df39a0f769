/*
 * Turns each 128-sample block into an eight-channel one, where every followed voice is taken apart
 * into harmonics and rebuilt on its string's channel. ProcessAudio runs the steps in a fixed
 * order: analytic input, voice matching, filter tuning, RenderVoice for each voice, residual, gain
 * update, removal. What must last from block to block (filter states, gains, held phases) lives in
 * the pooled renderers, while arrays such as harmRe, excitation and gains are scratch that the
 * next voice overwrites, so voices have to be rendered one at a time. Prepare must have supplied a
 * positive rate before a block is processed.
 */
#include "modules/synth/DeepSplitterModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RecordDefaultParameters.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace deep_splitter_detail
{
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// One entry feeds both the stored default and the host caption; an empty caption means that only
// the value is used.
struct Default
{
    int index;
    const char* caption;
    float value;
};
constexpr Default kDefaults[] = {
    { 0, "", 1.0f },
    { 2, "Guitar Transience", 0.5f },
    { 3, "Synth Pressure", 0.5f },
    { 4, "Synth Brightness", 0.7f },
    { 10, "", 0.5f },
    { 11, "First harmonic", 0.5f },
    { 12, "Second harmonic", 0.5f },
    { 13, "Third harmonic", 0.5f },
    { 14, "Fourth harmonic", 0.5f },
    { 15, "Fifth harmonic", 0.5f },
    { 16, "Sixth harmonic", 0.5f },
    { 17, "Seventh harmonic", 0.5f },
    { 18, "Highs", 0.5f },
};

// A voice's current pitch rounded to the nearest whole note, halves away from zero.
inline double RoundedPitch (float pitch) noexcept { return (double) std::lround ((double) pitch); }
} // namespace deep_splitter_detail

// Recomputes coefficients only. The integrator states ic1 and ic2 stay, so a band can be retuned
// every block while it rings.
void DeepSplitterModule::FourBandPass::Tune (const float* hz, const float* q, float rate) noexcept
{
    for (int i = 0; i < 4; ++i)
    {
        // The tangent grows without bound at half the rate, so the frequency is held to 0.49 of
        // the rate, where g is still about 31.8.
        const float g = std::tan ((float) deep_splitter_detail::kPi * std::min (hz[i], 0.49f * rate) / rate);
        // Damping is the inverse of the scaled quality: q = 12 gives 1 / 23.94, about 0.042.
        k[i] = 1.0f / (q[i] * 1.9952623f);
        a1[i] = 1.0f / (1.0f + g * (g + k[i]));
        a2[i] = g * a1[i];
        a3[i] = g * a2[i];
    }
}

// Adds to out instead of replacing it, so successive four-harmonic groups build up one sum and the
// caller has to clear the buffer first.
void DeepSplitterModule::FourBandPass::Process (const float* x, float* out, int n, const float* gain) noexcept
{
    // Four independent lanes per sample: laid out for four-wide vector arithmetic.
    float s1[4], s2[4], kg[4];
    for (int i = 0; i < 4; ++i)
    {
        s1[i] = ic1[i];
        s2[i] = ic2[i];
        // The band-pass state w1 peaks at 1/k, so multiplying by k brings the centre to unity and
        // leaves the level to gain alone.
        kg[i] = k[i] * gain[i];
    }
    for (int j = 0; j < n; ++j)
    {
        float sum[4];
        for (int i = 0; i < 4; ++i)
        {
            const float w3 = x[j] - s2[i];
            const float w1 = a1[i] * s1[i] + a2[i] * w3;
            const float w2 = s2[i] + a2[i] * s1[i] + a3[i] * w3;
            s1[i] = 2.0f * w1 - s1[i];
            s2[i] = 2.0f * w2 - s2[i];
            sum[i] = kg[i] * w1;
        }
        out[j] += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
    for (int i = 0; i < 4; ++i)
    {
        ic1[i] = s1[i];
        ic2[i] = s2[i];
    }
}

// Pool slots are reused, so everything the last voice left behind must be reset here, filter
// memories included; a field added to the renderer needs its reset here too.
void DeepSplitterModule::VoiceRenderer::Fresh() noexcept
{
    voice.Clear();
    seen = false;
    finished = false;
    releaseAge = 0;
    gain = 1.0;
    residualGain = 1.0;
    decay = 0.99;
    for (auto& set : track)
        for (auto& f : set)
            f = SvfState {};
    harmonics = kTracked;
    const float hz[4] = { 1000.0f, 1000.0f, 1000.0f, 1000.0f };
    const float q[4] = { 12.0f, 12.0f, 12.0f, 12.0f };
    for (auto& b : bank)
    {
        b = FourBandPass {};
        b.Tune (hz, q, 44100.0f);
    }
    pressureStep = 1.0;
    envelope = 1.0;
    silentBlocks = 0;
    std::fill (std::begin (heldMag), std::end (heldMag), 0.0f);
    std::fill (std::begin (heldPhase), std::end (heldPhase), 0.0);
}

void DeepSplitterModule::VoiceRenderer::Release() noexcept
{
    // Only the first release counts; a later call must not restart a count that MatchVoices is
    // already advancing.
    if (releaseAge == 0)
        releaseAge = voice.age;
}

// An index without an entry and an entry with an empty caption both give the empty string.
const char* DeepSplitterModule::HostCaption (int index) noexcept
{
    for (const auto& d : deep_splitter_detail::kDefaults)
        if (d.index == index)
            return d.caption;
    return "";
}

DeepSplitterModule::DeepSplitterModule (ModuleAPI& api, const LoadData&) : DedoridModule (api, 2)
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    if (storedParameters != nullptr)
        for (const auto& d : deep_splitter_detail::kDefaults)
            (*storedParameters)[d.index].StoreValue (d.value);
    RecordDefaultParameters (api, 0);
    // Parameters 0 and 10 have empty captions and are skipped, so no blank name is sent to the
    // host.
    for (const auto& d : deep_splitter_detail::kDefaults)
        if (d.caption[0] != '\0')
            api.SetParameterName (slot, d.index, d.caption);
}

DeepSplitterModule::~DeepSplitterModule() = default;

void DeepSplitterModule::Prepare (uint8_t, int rate, int)
{
    // A rate of zero or less keeps the previous one; until a positive rate arrives, ProcessAudio
    // hands blocks back untouched.
    if (rate <= 0)
        return;
    sampleRate = rate;
    // Setup also clears the filter's memory, so the analytic signal starts again from silence.
    mainFilter.Setup ((double) rate);
}

PanelLayout& DeepSplitterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 4.0f;
    return out;
}

void DeepSplitterModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr)
        return;
    if (index >= kFirstHarmonic && index <= kHighs)
    {
        static constexpr const char* kLabels[] = { "1", "2", "3", "4", "5", "6", "7", "H" };
        texture->LevelStrip (0.0f, false, GetStyle(), kLabels[index - kFirstHarmonic], "", false);
        return;
    }
    DedoridModule::DrawKnob (index, texture, hovered);
}

std::uint32_t DeepSplitterModule::NextRandom() noexcept
{
    // A 0..32767 generator of the module's own, so no state is shared between threads.
    randomState = randomState * 1103515245u + 12345u;
    // The upper bits are taken because the low bits of a power-of-two congruential generator
    // repeat after short cycles.
    return (randomState >> 16) & 0x7fffu;
}

// Fills all kBlock samples of out on every path: zeros without live parameters, per-sample values
// where the node delivers them, else one value held for the block.
void DeepSplitterModule::EvaluateSamples (int index, const DedoridFrame::Voice* voice, float* out, int offset) noexcept
{
    if (liveParameters == nullptr)
    {
        std::fill (out, out + kBlock, 0.0f);
        return;
    }
    const auto& node = (*liveParameters)[index];
    if (! node.EvaluateWithNote (voice, out, kBlock, offset, (float) sampleRate, time))
        std::fill (out, out + kBlock, node.EvaluateAt (time));
}

// Renderers are paired with the frame's voices in three passes: clear the marks, match or create,
// then age whatever was released or not found.
void DeepSplitterModule::MatchVoices (const DedoridFrame& frame) noexcept
{
    for (int i = 0; i < pool.Count(); ++i)
        pool.Active (i).seen = false;
    for (int v = 0; v < frame.voiceCount; ++v)
    {
        const auto& voice = frame.voices[v];
        VoiceRenderer* match = nullptr;
        // A match needs the same nid and an age exactly one block on: a renderer at age 7 takes a
        // voice at age 8. A voice with the same nid that starts over at age 1 gets a new renderer,
        // and the old one fades out beside it.
        for (int i = 0; i < pool.Count() && match == nullptr; ++i)
            if (pool.Active (i).voice.nid == voice.nid && pool.Active (i).voice.age == voice.age - 1)
                match = &pool.Active (i);
        if (match != nullptr)
        {
            match->voice = voice;
            match->seen = true;
            continue;
        }
        VoiceRenderer* made = pool.Append();
        if (made == nullptr)
            continue; // the pool is full: this voice is not rendered
        // Fresh clears the voice, so it has to come before the assignment.
        made->Fresh();
        made->voice = voice;
        made->seen = true;
        const double f0 = MidiToHz (voice.pitch.Current());
        // Harmonics above 20 kHz are not followed: a note at 5000 Hz gets 4, and up to 2500 Hz all
        // 8. The count is fixed when the renderer is made and does not follow later bends.
        made->harmonics = std::min ((int) (20000.0 / f0), kTracked);
        // The span handed over is two periods of the note in samples, for example 960 for 100 Hz
        // at 48000.
        made->decay = FrameSmoothing (0.1, 2.0 * sampleRate / f0);
    }
    for (int i = 0; i < pool.Count(); ++i)
    {
        auto& r = pool.Active (i);
        // Release is final: once the count is above zero it keeps rising even if the voice is seen
        // again.
        if (r.releaseAge > 0 || ! r.seen)
            r.releaseAge += 1;
        // A vanished voice repeats its last values, so its filters and oscillators keep a pitch to
        // work with during the fade.
        if (! r.seen && ! r.finished)
            r.voice.PushValues (r.voice.inputPitch, r.voice.pitch.Current(), r.voice.pressure.Current(),
                                r.voice.brightness.Current());
    }
}

DedoridFrame* DeepSplitterModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace deep_splitter_detail;
    if (block == nullptr || block->sampleCount != kBlock || sampleRate <= 0)
        return frame;
    const double rate = (double) sampleRate;
    time = hostApi != nullptr ? hostApi->GetTime() : 0.0f;

    // 1. Per-string analysis of eight-channel input: two one-pole low-passes, then the
    //    string's own analytic filter.
    bool perString = false;
    if (block->format == DedoridAudioBlock::EightChannel && block->eightChannel != nullptr)
    {
        if (! stringFiltersReady)
        {
            for (auto& f : stringFilters)
                f.Setup (rate);
            stringFiltersReady = true;
        }
        // One-pole coefficients: at 48000 the 300 Hz stage keeps about 0.96 of its state per
        // sample and the 800 Hz stage about 0.90.
        const double a300 = std::exp (-kTwoPi * 300.0 / rate);
        const double a800 = std::exp (-kTwoPi * 800.0 / rate);
        for (int s = 0; s < kStrings; ++s)
        {
            float* channel = EightChannelSamples (*block->eightChannel, s);
            for (int j = 0; j < kBlock; ++j)
            {
                double y = (1.0 - a300) * channel[j] + a300 * stringLowpass[s][0];
                stringLowpass[s][0] = y;
                y = (1.0 - a800) * y + a800 * stringLowpass[s][1];
                stringLowpass[s][1] = y;
                // The filtered sample replaces the input in the block itself, ahead of the
                // MakeMono call in step 2.
                channel[j] = (float) y;
                const auto z = stringFilters[(size_t) s].Process (y, 0);
                stringRe[s][j] = z.real();
                stringIm[s][j] = z.imag();
            }
        }
        perString = true;
    }

    // 2. The mono input: the deep buffer's own samples, else the block mixed to mono.
    const float* mono = nullptr;
    // RenderVoice reads this pointer, so it is reset for each block and cannot refer to the buffer
    // of an earlier one.
    deepSource = nullptr;
    if (block->format == DedoridAudioBlock::Deep && block->deep != nullptr)
    {
        deepSource = block->deep;
        mono = block->deep->audio.samples;
    }
    else if (MonoBuffer* m = block->MakeMono())
        mono = m->samples;
    if (mono == nullptr)
        return frame;

    // 3. The analytic mono input (inputRe/Im becomes the residual; analyticRe/Im stays).
    for (int j = 0; j < kBlock; ++j)
    {
        const auto z = mainFilter.Process ((double) mono[j], 0);
        inputRe[j] = analyticRe[j] = z.real();
        inputIm[j] = analyticIm[j] = z.imag();
    }

    // 4. Eight-channel output, cleared; its channels are made here, not played strings.
    EightChannelBuffer* out = block->MakeEightChannel();
    // By now the input has been copied into the analytic arrays; nothing after this point may read
    // the block's original samples.
    if (out == nullptr)
        return frame;
    out->synthesized = 1;

    // 5. Transience per sample.
    EvaluateSamples (kTransience, nullptr, transience, 0);

    // 6., 7. Voices matched to renderers; unseen ones released and advanced.
    if (frame != nullptr)
        MatchVoices (*frame);
    else
    {
        // Without a frame every renderer counts as released and fades.
        for (int i = 0; i < pool.Count(); ++i)
        {
            auto& r = pool.Active (i);
            r.seen = false;
            r.releaseAge += 1;
        }
    }

    // 8. Track filters narrow as the note ages.
    for (int i = 0; i < pool.Count(); ++i)
    {
        auto& r = pool.Active (i);
        const double f0 = MidiToHz (r.voice.pitch.Current());
        const double fi = r.voice.inputPitch > 0.0f ? MidiToHz (r.voice.inputPitch) : 0.0;
        for (int n = 1; n <= kTracked; ++n)
        {
            const int width = r.voice.age + 10 + n;
            // The width grows with age and harmonic number, so young notes get wide, fast-settling
            // filters. At age 1 the first harmonic has width 12 and k of about 0.042; from width
            // 100 on k stays at the constant, which equals the formula at 100.
            const double k = width < 100 ? 1.0 / (1.99526231497 * width) : 0.005011872336269908;
            // Frequency as a fraction of the rate, held below both 20 kHz and 0.49 of the rate.
            const double f = std::min (std::min (n * f0, 20000.0), 0.49 * rate) / rate;
            r.track[0][n - 1].Tune (f, k);
            r.track[1][n - 1].Tune (f, k);
            // Without an input pitch these two filters keep their last tuning, while step 10 fades
            // the removal out.
            if (fi > 0.0)
            {
                const double g = std::min (std::min (n * fi, 20000.0), 0.49 * rate) / rate;
                r.track[2][n - 1].Tune (g, k);
                r.track[3][n - 1].Tune (g, k);
            }
        }
    }

    // 9. Every voice on a string channel.
    for (int i = 0; i < pool.Count(); ++i)
        RenderVoice (pool.Active (i), *out, perString);

    // 10. The residual: each voice's harmonics removed at its input pitch.
    for (int i = 0; i < pool.Count(); ++i)
    {
        auto& r = pool.Active (i);
        // Strings 0 to 6 only; channel 7 is kept for the residual.
        if (r.voice.string < 0 || r.voice.string > 6)
            continue;
        // While the note is held at a known input pitch the removal stays at residualGain;
        // otherwise it decays sample by sample.
        const bool keep = r.releaseAge == 0 && r.voice.inputPitch > 0.0f;
        const int count = std::min (r.harmonics, kTracked);
        for (int n = 0; n < count; ++n)
        {
            double b = r.residualGain;
            auto& fr = r.track[2][n];
            auto& fi = r.track[3][n];
            for (int j = 0; j < kBlock; ++j)
            {
                // Each harmonic is taken from what the previous ones left, so no component is
                // subtracted twice at full strength.
                inputRe[j] -= b * fr.BandPass (inputRe[j]);
                inputIm[j] -= b * fi.BandPass (inputIm[j]);
                if (! keep)
                    b *= r.decay;
            }
        }
    }

    // 11. Block gains; 12. finished renderers leave the pool.
    for (int i = 0; i < pool.Count(); ++i)
    {
        auto& r = pool.Active (i);
        // The per-sample fades restart from the stored gains in each block, so those must advance
        // by decay to the power 128 to join up. With a decay of 0.99 the factor is about 0.276,
        // and a renderer finishes in its ninth release block.
        const double blockDecay = std::pow (r.decay, (double) kBlock);
        if (r.voice.inputPitch <= 0.0f || r.releaseAge > 0)
            r.residualGain *= blockDecay;
        if (r.releaseAge > 0)
        {
            r.gain *= blockDecay;
            if (r.gain < 1e-5)
                r.finished = true;
        }
        else if (r.gain < 1.0)
            r.gain = 1.0;
    }
    // Removal waits until the index loops are done, so no renderer moves while they run.
    pool.RemoveIf ([] (const VoiceRenderer& r) { return r.finished; });

    // 13. The residual, negated and scaled by twice the transience, into channel 7.
    float* seventh = EightChannelSamples (*out, 7);
    // At a transience of 0.5 the factor is 1 and the residual passes at its own level, inverted.
    for (int j = 0; j < kBlock; ++j)
        seventh[j] -= (float) (inputRe[j] * 2.0 * transience[j]);
    return frame;
}

// Builds one voice in stages: source, tracked harmonics, held oscillators if the input pitch is
// gone, excitation, harmonic gains, band-pass bank. Each stage reads the scratch arrays the one
// before it filled, so their order is fixed.
void DeepSplitterModule::RenderVoice (VoiceRenderer& r, EightChannelBuffer& out, bool& perString) noexcept
{
    using namespace deep_splitter_detail;
    auto& v = r.voice;
    if (v.string < 0 || v.string > 6)
        return;
    const double rate = (double) sampleRate;
    out.stringPitch[v.string] = v.pitch.Current();
    // Samples since the note began: age 1 gives 0 and age 3 gives 256; the maximum keeps age 0
    // from going negative.
    const int offset = std::max (v.age - 1, 0) * kBlock;
    EvaluateSamples (kPressure, &v, pressure, offset);
    EvaluateSamples (kBrightness, &v, brightness, offset);
    if (r.finished)
        return;

    // 9.1 The source with a little noise in proportion to its magnitude.
    if (perString && v.string == 6)
        perString = false;
    const bool own = perString && v.string < kStrings;
    const double* re = own ? stringRe[v.string] : analyticRe;
    const double* im = own ? stringIm[v.string] : analyticIm;
    for (int j = 0; j < kBlock; ++j)
    {
        const double magnitude = std::hypot (re[j], im[j]);
        // The random factor lies within ±0.125 of the magnitude, so silence stays silent.
        sourceRe[j] = re[j] + 0.25 * ((double) NextRandom() / 32768.0 - 0.5) * magnitude;
        sourceIm[j] = im[j] + 0.25 * ((double) NextRandom() / 32768.0 - 0.5) * magnitude;
    }

    // 9.2 The harmonics one after another.
    const int count = std::min (r.harmonics, kTracked);
    for (int n = 0; n < kTracked; ++n)
    {
        if (n >= count)
        {
            // The arrays still hold the previous voice, and later loops run over all eight
            // harmonics, so unused rows must be zeroed.
            std::fill (harmRe[n], harmRe[n] + kBlock, 0.0);
            std::fill (harmIm[n], harmIm[n] + kBlock, 0.0);
            continue;
        }
        auto& fr = r.track[0][n];
        auto& fi = r.track[1][n];
        double b = r.gain;
        for (int j = 0; j < kBlock; ++j)
        {
            double bpr = fr.BandPass (sourceRe[j]);
            double bpi = fi.BandPass (sourceIm[j]);
            if (r.releaseAge > 0)
            {
                bpr *= b;
                bpi *= b;
                b *= r.decay;
            }
            // Removing the harmonic from the source lets the next filter work without the lower
            // ones.
            sourceRe[j] -= bpr;
            sourceIm[j] -= bpi;
            harmRe[n][j] = bpr;
            harmIm[n][j] = bpi;
        }
    }

    const double f0 = MidiToHz (v.pitch.Current());
    // 9.3 Magnitude and phase of each harmonic, while the input pitch is present.
    if (v.inputPitch > 0.0f && r.silentBlocks == 0)
        for (int n = 0; n < kTracked; ++n)
        {
            // The block's last sample is the point where the oscillators take over. After the
            // first silent block these values are no longer measured, only carried on.
            r.heldMag[n] = (float) std::hypot (harmRe[n][kBlock - 1], harmIm[n][kBlock - 1]);
            r.heldPhase[n] = std::atan2 (harmIm[n][kBlock - 1], harmRe[n][kBlock - 1]);
        }
    // 9.4 Without input pitch the held harmonics run on as free oscillators.
    if (v.inputPitch <= 0.0f)
    {
        if (r.silentBlocks == 0)
        {
            // The floor of 1 avoids dividing by zero, and the limit of 1 means a rising pressure
            // never makes the note grow: 64 after 80 gives 0.8.
            const double now = std::max ((double) v.pressure.Current(), 1.0);
            const double before = std::max ((double) v.pressure.Back (1), 1.0);
            r.pressureStep = FrameSmoothing (std::min (1.0, now / before), 128.0);
        }
        r.silentBlocks += 1;
        for (int n = 0; n < kTracked; ++n)
        {
            const double step = kTwoPi * (n + 1) * f0 / rate;
            double k = r.gain;
            double phase = r.heldPhase[n];
            for (int j = 0; j < kBlock; ++j)
            {
                // The phase advances before it is used, so the first sample continues from the
                // last measured one instead of repeating it.
                phase += step;
                harmRe[n][j] = r.heldMag[n] * k * std::cos (phase);
                harmIm[n][j] = r.heldMag[n] * k * std::sin (phase);
                if (r.releaseAge > 0)
                    k *= r.decay;
            }
            // Wrapping to within ±π keeps the phase precise on long notes.
            r.heldPhase[n] = std::remainder (phase, kTwoPi);
        }
    }

    // 9.5 The excitation: a pulse per harmonic locked to its phase, sharper with brightness,
    //     higher harmonics dying away over the first periods.
    const double period = rate / MidiToHz ((double) v.note);
    // Fades the sharpness with the count of silent blocks: after 100 of them about 0.93 is left.
    const double silentFade = std::pow (0.9993, (double) r.silentBlocks);
    for (int j = 0; j < kBlock; ++j)
    {
        // After a pressure drop the envelope first falls quickly, from 1 to below 0.5 in 69
        // samples, then follows pressureStep. With a step of 1 it does not change.
        if (r.envelope > 0.5 && r.pressureStep < 1.0)
            r.envelope *= 0.99;
        else
            r.envelope *= r.pressureStep;
        double total = 0.0;
        for (int n = 0; n < kTracked; ++n)
            total += std::hypot (harmRe[n][j], harmIm[n][j]);
        // Time since the note began, in periods of its nominal note.
        const double t = (j + (v.age - 1) * (double) kBlock) / period;
        const double b = brightness[j];
        // Sharpness builds up over the first periods, to at most 0.5 after five, so the attack
        // starts round.
        double r0 = std::min (t / 10.0, silentFade * b * r.envelope);
        r0 = std::min (r0, 0.99);
        const double shape = 2.0 * pressure[j] * r.envelope / std::max (std::sqrt (std::max (b, 0.0)), 0.1);
        double e = 0.0;
        for (int n = 0; n < kTracked; ++n)
        {
            const double hr = harmRe[n][j], hi = harmIm[n][j];
            const double magnitude = std::max (std::hypot (hr, hi), 1e-5);
            // The first harmonic's pulse carries the summed magnitude of all eight; the others
            // keep their own.
            const double a8 = n == 0 ? total / magnitude : 1.0;
            // The factor 0.99 keeps c away from 1, so the denominator below stays at about 0.02 or
            // more.
            const double c = std::clamp (0.99 * hi / magnitude, -1.0, 1.0);
            // Equals (n + 1) to the power −t / 5: after five periods the second harmonic is at 1/2
            // and the third at 1/3.
            const double fall = n == 0 ? 1.0 : std::exp (-t / 10.0 * 2.0 * std::log ((double) (n + 1)));
            e += -a8 * hr / (r0 * r0 + 1.0 - 2.0 * r0 * c) * fall * shape;
        }
        excitation[j] = (float) e;
    }

    // 9.6 Harmonic gains, reshaped by the model modules of the deep buffer.
    for (int h = 0; h < 128; ++h)
        gains[h] = 0.1f / (float) (h + 1);
    if (deepSource != nullptr)
    {
        std::int64_t roundValue = 0;
        int roundIndex = -1;
        for (DedoridModule* model : deepSource->modelModules)
        {
            if (model == nullptr)
                continue;
            // The model works on a copy, so one that declines leaves the gains as they were. Each
            // later model starts from the blend so far; a weight of 0.25 keeps three quarters of
            // it.
            std::copy (gains, gains + 128, gainCopy);
            float weight = 0.0f;
            if (model->ShapeHarmonics (v.pitch.Current(), 0.5f, 0.5f, 0.5f, v.age, &v, gainCopy, shapeScratch, roundValue,
                                       roundIndex, weight))
                for (int h = 0; h < 128; ++h)
                    gains[h] = (1.0f - weight) * gains[h] + weight * gainCopy[h];
        }
    }

    // 9.7 The resynthesis bank, four harmonics at a time.
    const int top = std::min ((int) (rate / MidiToHz (RoundedPitch (v.pitch.Current()))), kMaxBands);
    std::fill (voiceOut, voiceOut + kBlock, 0.0f);
    for (int l = 1; l < top; l += 4)
    {
        float hz[4], q[4], g[4];
        for (int i = 0; i < 4; ++i)
        {
            const int h = l + i;
            // Bands beyond 0.45 of the rate are pinned there instead of folding over.
            hz[i] = (float) std::min (h * f0, 0.45 * rate);
            q[i] = (float) (2 * h + 10);
            // Without a model the first harmonic gets 10 × 0.05 = 0.5.
            g[i] = 10.0f * gains[std::min (h, 127)];
        }
        // A harmonic keeps the same group in every block, so its filter memory carries on.
        auto& band = r.bank[(l - 1) / 4];
        band.Tune (hz, q, (float) rate);
        band.Process (excitation, voiceOut, kBlock, g);
    }
    float* channel = EightChannelSamples (out, v.string);
    // Added, since several voices can share one string's channel.
    for (int j = 0; j < kBlock; ++j)
        channel[j] += voiceOut[j];
}
