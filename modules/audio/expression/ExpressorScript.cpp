/*
 * Reshapes the sustain, dynamics and harmonic balance of each note, and splits, gates and filters
 * the residual. Setters only store atomics and raise a pending flag; ProcessResidual picks the
 * flag up at the start of a sample and recomputes the derived coefficients that both processing
 * paths use. ProcessVoice folds eight bands into one sample and leaves band peaks behind, which
 * CountMeters gathers on the next residual sample and averages for GetValue. Prepare has to run
 * first, since filters, followers and release step depend on the sample rate.
 */
#include "modules/audio/expression/ExpressorScript.h"

#include "modules/audio/expression/FastPower.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace expressor_script_detail
{
constexpr double kPi = 3.141592653589793;
// Biquad outputs smaller than this, about 1e-8, are set to zero.
constexpr double kFlush = 9.99999993922529e-9;
constexpr double kReleaseScale = 0.0010000000474974513; // 0.001 as a float

constexpr const char* kNames[ExpressorScript::kParameterCount] = {
    "Sustain", "Attack", "Dynamics", "Edge", "Plucktone", "1", "2", "3", "4", "5", "6", "7", "8", "Subs", "Noisegate"
};
// The same values as the "Flat / dry" preset, in the order of kNames.
constexpr double kDefaults[ExpressorScript::kParameterCount] = { 0.5, 0.5, 0.5, 0.0, 1.0, 1.0, 1.0, 1.0,
                                                                 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5 };

struct Preset
{
    const char* name;
    double values[ExpressorScript::kParameterCount];
};
// Program 0 is only the "Select preset" line and has no values, so program i is found at i - 1.
// Values follow the parameter order.
constexpr Preset kPresets[ExpressorScript::kProgramCount - 1] = {
    { "Flat / dry", { 0.5, 0.5, 0.5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0.5 } },
    { "Odd dynamic short", { 0.2, 0.5, 0.3, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0.5, 0.5 } },
    { "Even compressed long", { 0.8, 0.5, 0.8, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0.5, 0.5 } },
    { "Thin compressed long", { 0.9, 0.8, 0.8, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 0.5, 0.5 } },
    { "Fat and edgy", { 0.5, 0.5, 0.5, 0.5, 0.5, 1, 1, 1, 0, 0, 0, 0, 0, 0.5, 0.5 } },
    { "Odd and edgy", { 0.5, 0.5, 0.5, 0.5, 0.5, 1, 0, 1, 0, 1, 0, 0.5, 0, 0.5, 0.5 } },
    { "Oboey", { 0.8, 1, 0.7, 0, 0.5, 0.5, 1, 1, 0, 0.5, 0.5, 0, 0, 0, 0 } },
    { "Clarinety", { 0.8, 1, 0.7, 0, 0.5, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0 } },
    { "fluty bass", { 0.8, 1, 0.7, 0, 0.5, 1, 0, 0, 0, 0, 0, 0, 0, 0.5, 0 } },
    { "fluty alt", { 0.8, 1, 0.7, 0, 0.5, 0, 1, 0, 0, 0, 0, 0, 0, 0.5, 0 } },
    { "fluty soprano", { 0.8, 1, 0.7, 0, 0.5, 0, 0, 0, 1, 0, 0, 0, 0, 0.5, 0 } },
    { "dark organ", { 0.95, 1, 0.8, 0, 0.5, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0 } },
    { "medium organ", { 0.95, 1, 0.8, 0, 0.5, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0 } },
    { "bright organ", { 0.95, 1, 0.8, 0, 0.5, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0 } },
    { "rock organ/guitar", { 0.75, 0.9, 0.8, 0.15, 0.5, 1, 0.5, 1, 0.5, 1, 1, 0.5, 0.5, 0, 0 } },
};

// The table passes the instance as void*; it must point to an ExpressorScript.
ExpressorScript& Of (void* state)
{
    return *static_cast<ExpressorScript*> (state);
}

// strncpy writes no terminator when the text fills the buffer, so the last byte is set by hand.
// The caller's buffer must hold kDisplayBuffer characters.
void CopySuffix (char* suffix, const char* text)
{
    std::strncpy (suffix, text, ScriptTable::kDisplayBuffer - 1);
    suffix[ScriptTable::kDisplayBuffer - 1] = 0;
}
} // namespace expressor_script_detail

double ExpressorScript::Biquad::Run (double x) noexcept
{
    // Transposed direct form II: two state values carry the filter's memory. The output is flushed
    // before the states are updated, so with zero input and a flushed output s2 empties at once
    // and s1 one call later, and a decaying tail does not linger in tiny numbers.
    double y = b0 * x + s1;
    if (y > -expressor_script_detail::kFlush && y < expressor_script_detail::kFlush)
        y = 0.0;
    s1 = b1 * x - a1 * y + s2;
    s2 = b2 * x - a2 * y;
    return y;
}

void ExpressorScript::Biquad::SetLowPass (double fc, double sampleRate) noexcept
{
    // At or above half the rate the bilinear form turns unstable: the cut-off is held below.
    fc = std::min (fc, 0.49 * sampleRate);
    // Second-order Butterworth by the bilinear transform, with w the reciprocal of the prewarped
    // cut-off. The coefficients give a gain of 1 at 0 Hz, and a1 and a2 are stored with the sign
    // that Run subtracts.
    const double w = 1.0 / std::tan (3.1415926535 * fc / sampleRate);
    const double root2 = std::sqrt (2.0);
    b0 = 1.0 / (1.0 + root2 * w + w * w);
    b1 = 2.0 * b0;
    b2 = b0;
    a1 = 2.0 * b0 * (1.0 - w * w);
    a2 = b0 * (1.0 - root2 * w + w * w);
}

// Peak follower with a smoother behind it. A rise is taken at once and a fall covers the fraction
// release of the gap: from 1 towards 0 with release 0.1 the follower goes to 0.9. The smoothing
// then rounds off the jumps.
double ExpressorScript::FollowerPair::Run (double x) noexcept
{
    if (x > follower)
        follower = x;
    else
        follower -= (follower - x) * release;
    smoothed += (follower - smoothed) * smoothing;
    return smoothed;
}

ExpressorScript::ExpressorScript()
{
    for (auto& p : parameters)
        p.store (0.0);
    for (auto& m : meters)
        m.store (0.0);
}

// Per-sample coefficient of a one-pole filter at f Hz. For positive f it stays between 0 and 1
// however high f is, so a follower using it cannot overshoot. At 44100 Hz, 7.5 Hz gives about
// 0.00107.
double ExpressorScript::OnePole (double f, double sampleRate) noexcept
{
    const double w = 2.0 * expressor_script_detail::kPi * f;
    return w / (w + sampleRate);
}

ScriptTable ExpressorScript::Table()
{
    using namespace expressor_script_detail;
    ScriptTable t;
    t.resetParameters = [] (void* s) { Of (s).ResetParameters(); };
    // The argument order differs between the table entry and Prepare, and the two unnamed
    // arguments are not used.
    t.prepare = [] (void* s, std::uint8_t id, int rate, int, std::atomic<int>* attack, std::atomic<int>* release,
                    double*) { Of (s).Prepare (rate, attack, release, id); };
    t.processVoice = [] (void* s, std::uint8_t note, int stage, double* bands, const double* envelopes) {
        Of (s).ProcessVoice (note, stage, bands, envelopes);
    };
    t.processResidual = [] (void* s, double x, double) { return Of (s).ProcessResidual (x); };
    FillParameterEntries<ExpressorScript> (t);
    return t;
}

const char* ExpressorScript::ParameterName (int index) noexcept
{
    return index >= 0 && index < kParameterCount ? expressor_script_detail::kNames[index] : nullptr;
}

const char* ExpressorScript::ProgramName (int index) noexcept
{
    if (index == 0)
        return "-- Select preset --";
    return index >= 1 && index < kProgramCount ? expressor_script_detail::kPresets[index - 1].name : nullptr;
}

void ExpressorScript::ResetParameters() noexcept
{
    for (int i = 0; i < kParameterCount; ++i)
        parameters[i].store (expressor_script_detail::kDefaults[i], std::memory_order_relaxed);
    outputLevel.store (0.5, std::memory_order_relaxed);
    // Only the flag is raised here; the coefficients follow on the audio thread, in ApplyPending.
    pending.store (true, std::memory_order_release);
}

void ExpressorScript::SetValue (int index, double value) noexcept
{
    // A value that is not a number (from a damaged state block) counts as 0.
    if (index >= 0 && index < kParameterCount)
        parameters[index].store (std::isnan (value) ? 0.0 : std::clamp (value, 0.0, 1.0), std::memory_order_relaxed);
    // Release: the audio thread that sees the flag sees the values stored before it.
    pending.store (true, std::memory_order_release);
}

void ExpressorScript::SetProgram (int index) noexcept
{
    // Choosing program 0 changes nothing.
    if (index < 1 || index >= kProgramCount)
        return;
    const auto& preset = expressor_script_detail::kPresets[index - 1];
    for (int i = 0; i < kParameterCount; ++i)
        parameters[i].store (preset.values[i], std::memory_order_relaxed);
    outputLevel.store (0.5, std::memory_order_relaxed);
    pending.store (true, std::memory_order_release);
}

// One index range serves parameters and ten meters: meter 0 is the transient, 1 the total and 2 to
// 9 the bands. Meters are capped at 0.99, and an unknown index reads as 0.
double ExpressorScript::GetValue (int index) const noexcept
{
    if (index >= 0 && index < kParameterCount)
        return parameters[index].load (std::memory_order_relaxed);
    if (index >= kMeterBase && index < kMeterBase + 10)
        return std::min (meters[index - kMeterBase].load (std::memory_order_relaxed), 0.99);
    return 0.0;
}

void ExpressorScript::Display (int index, int* number, char* suffix) const noexcept
{
    using namespace expressor_script_detail;
    if (number == nullptr || suffix == nullptr || index < 0 || index >= kParameterCount)
        return;
    const double v = GetValue (index);
    const auto nearest = [] (double x) { return (int) std::lround (x); };
    switch (index)
    {
        // The centre means no change: 0.2 shows 60 "% shorter", 0.8 shows 60 "% longer".
        case Sustain:
            *number = nearest (std::abs (v * 200.0 - 100.0));
            CopySuffix (suffix, v < 0.5 ? "% shorter" : "% longer");
            break;
        case Attack:
            *number = nearest (v > 0.5 ? v * 100.0 : (1.0 - v) * 100.0);
            CopySuffix (suffix, v > 0.5 ? "% sustain" : "% pluck");
            break;
        case Dynamics:
            *number = nearest (std::abs (v * 200.0 - 100.0));
            CopySuffix (suffix, v < 0.5 ? "% expand" : "% compress");
            break;
        case Edge:
            *number = nearest (v * 100.0);
            CopySuffix (suffix, "%");
            break;
        // The same curve as the cut-off in UpdateCoefficients, from 50 Hz at 0 through 800 Hz at
        // 0.5 to 12800 Hz at 1. Change both together.
        case Plucktone:
            *number = nearest (50.0 * std::exp2 (8.0 * v));
            CopySuffix (suffix, "Hz");
            break;
        // This figure and the gate's come from UpdateCoefficients, so after a change they show the
        // old value until the audio thread has applied it.
        case Subs:
            *number = nearest (subDb.load (std::memory_order_relaxed));
            CopySuffix (suffix, " dB");
            break;
        case Noisegate:
            *number = nearest (gateDb.load (std::memory_order_relaxed));
            CopySuffix (suffix, "dB");
            break;
        default:
            *number = nearest (v * 100.0);
            CopySuffix (suffix, "%");
            break;
    }
}

void ExpressorScript::Prepare (int sampleRate, std::atomic<int>* attack, std::atomic<int>* release,
                               std::uint8_t scriptId) noexcept
{
    prepared = true;
    rate = sampleRate > 0 ? sampleRate : 44100;
    voiceAttack = attack;
    voiceRelease = release;
    if (voiceAttack != nullptr)
        voiceAttack->store (30, std::memory_order_relaxed);
    // Must be stored before UpdateCoefficients runs below, which derives the release step from it.
    if (voiceRelease != nullptr)
        voiceRelease->store (50, std::memory_order_relaxed);

    notes[0] = NoteState {};
    for (int n = 1; n < 128; ++n)
    {
        NoteState& state = notes[n];
        // Equal temperament with note 69 at 440 Hz: 6.875 * 2^(72 / 12) = 6.875 * 64.
        const double f0 = 6.875 * std::exp2 ((n + 3) / 12.0);
        // For high notes twelve times the fundamental passes half the sample rate, and SetLowPass
        // then holds the cut-off at 0.49 of the rate.
        state.lowPass.SetLowPass (12.0 * f0, rate);
        state.note.release = OnePole (f0 / 2.0, rate);
        state.note.smoothing = OnePole (4.0 * f0, rate);
        // Follower speeds scale with the harmonic's frequency, so higher bands react faster.
        for (int h = 1; h <= 8; ++h)
        {
            state.bands[h - 1].release = OnePole (h * f0 / 2.0, rate);
            state.bands[h - 1].smoothing = OnePole (4.0 * h * f0, rate);
        }
    }
    // Speeds in Hz. In both gates smoothing is faster than release, so they open quickly and close
    // slowly.
    lowLevel.release = OnePole (7.5, rate);
    lowLevel.smoothing = OnePole (75.0, rate);
    lowGateLevel.release = OnePole (100.0, rate);
    lowGateLevel.smoothing = OnePole (100.0, rate);
    lowGate.release = OnePole (7.5, rate);
    lowGate.smoothing = OnePole (40.0, rate);
    highLevel.release = OnePole (100.0, rate);
    highLevel.smoothing = OnePole (100.0, rate);
    highGate.release = OnePole (10.0, rate);
    highGate.smoothing = OnePole (80.0, rate);

    split1 = split2 = 0.0;
    // Coefficients of a state-variable filter that divides the residual at 40 Hz for script 20 and
    // at 80 Hz otherwise. splitK sets its damping.
    splitG = std::tan (expressor_script_detail::kPi * (scriptId == 20 ? 40.0 : 80.0) / rate);
    splitK = 0.3901806513004682;
    splitA1 = 1.0 / (1.0 + splitG * (splitG + splitK));
    splitA2 = splitG * splitA1;
    splitA3 = splitG * splitA2;

    for (int i = 0; i < 8; ++i)
        bandPeak[i] = bandAccumulator[i] = 0.0;
    transientAccumulator = totalAccumulator = 0.0;
    meterCount = 0;
    for (auto& m : meters)
        m.store (0.0, std::memory_order_relaxed);
    // Cleared before the parameters are read, so a change that arrives meanwhile raises the flag
    // again and is not lost.
    pending.store (false, std::memory_order_relaxed);
    UpdateCoefficients();
}

void ExpressorScript::ApplyPending() noexcept
{
    // The plain load spares an atomic exchange on samples without a change. The acquire pairs with
    // the setters' release stores, so the new values are visible before they are used.
    if (prepared && pending.load (std::memory_order_relaxed) && pending.exchange (false, std::memory_order_acquire))
        UpdateCoefficients();
}

void ExpressorScript::UpdateCoefficients() noexcept
{
    const auto p = [this] (int i) { return parameters[i].load (std::memory_order_relaxed); };
    // Both exponents run from 1 at setting 0 through 0 at the centre to -1 at setting 1. An
    // exponent of 0 leaves the level without influence.
    derived.sustainExponent = 1.0 - 2.0 * p (Sustain);
    derived.dynamicsExponent = 1.0 - 2.0 * p (Dynamics);
    const double b = FastPower (0.4, derived.dynamicsExponent);
    // Undoes the dynamics gain at a level of 0.4, so notes around that level keep their loudness.
    // With Dynamics at 1 the power is 2.5 and the make-up 0.4.
    derived.makeUp = b > 10.0 ? 0.1 : 1.0 / b;
    // Voice and transient gains add up to 2, so Attack moves weight from one to the other; at 0.5
    // both are 1.
    derived.voiceGain = 2.0 * p (Attack);
    derived.transientGain = 2.0 - 2.0 * p (Attack);
    const double gate = -100.0 * (1.0 - p (Noisegate));
    const double sub = p (Subs) * 100.0 - 90.0;
    // 10^(dB / 20) through exp: no pow on the audio thread.
    constexpr double kDbToLn = 0.11512925464970229; // ln 10 / 20
    derived.gateThreshold = std::exp (gate * kDbToLn);
    derived.subGain = std::exp (sub * kDbToLn);
    gateDb.store (gate, std::memory_order_relaxed);
    subDb.store (sub, std::memory_order_relaxed);
    const int release = voiceRelease != nullptr ? voiceRelease->load (std::memory_order_relaxed) : 50;
    // Amount taken from a note's level per call in stage 3. The release time is in milliseconds:
    // 50 at 44100 Hz gives 1 / 2205, so the level falls from 1 to 0 in 2205 calls.
    derived.releaseStep = 1.0 / (release * expressor_script_detail::kReleaseScale * rate);
    derived.residualLowPass.SetLowPass (50.0 * std::exp2 (8.0 * p (Plucktone)), rate);
    // Only the coefficients are copied. The filters' s1 and s2 stay as they are, so a parameter
    // change does not restart them in mid-sound.
    for (Biquad* f : { &subLowPass, &transientLowPass })
    {
        f->b0 = derived.residualLowPass.b0;
        f->b1 = derived.residualLowPass.b1;
        f->b2 = derived.residualLowPass.b2;
        f->a1 = derived.residualLowPass.a1;
        f->a2 = derived.residualLowPass.a2;
    }
    // Prepare ends with this call too, so 10 replaces the 30 it stored earlier.
    if (voiceAttack != nullptr)
        voiceAttack->store (10, std::memory_order_relaxed);
}

// Takes eight band samples in b and their envelopes in e, and returns the note's sample in b[0]
// with the other seven set to 0. Stage 1 starts a note and stage 3 fades it out.
void ExpressorScript::ProcessVoice (std::uint8_t n, int stage, double* b, const double* e) noexcept
{
    if (n >= 128 || b == nullptr || e == nullptr)
        return;
    NoteState& state = notes[n];
    double s[8];
    for (int i = 0; i < 8; ++i)
    {
        FollowerPair& f = state.bands[i];
        // At the start of a note the followers jump to the envelope, so nothing of the note's
        // previous use leaks into its levels.
        if (stage == 1)
            f.follower = f.smoothed = e[i];
        else
            f.Run (e[i]);
        s[i] = f.smoothed;
    }
    if (stage == 1)
        state.level = 1.0;
    if (stage == 3)
        state.level = std::max (0.0, state.level - derived.releaseStep);
    double sum = 0.0;
    for (double v : s)
        sum += v;
    const double level = state.note.Run (sum);
    // The peak only rises within a note. The reciprocal lets the level be measured against that
    // peak, with 1.1 as the ratio when the two are equal.
    if (stage == 1 || sum > state.peak)
    {
        state.peak = sum;
        state.reciprocal = 1.1 / sum;
    }
    // Gain from the note's peak. With exponent -1 a peak of 0.05 would give 20 and is held at 10,
    // which limits how far quiet notes are lifted.
    const double m = std::min (FastPower (state.peak, derived.dynamicsExponent), 10.0);
    // Gain from how far the note has decayed. At a ratio of 0.1, Sustain 0.8 (exponent -0.6) gives
    // about 4 and holds the note up, while Sustain 0.2 gives about 0.25 and shortens it.
    const double t = std::min (FastPower (state.level * level * state.reciprocal, derived.sustainExponent), 20.0);
    double out = 0.0;
    for (int i = 0; i < 8; ++i)
    {
        out += m * parameters[FirstHarmonic + i].load (std::memory_order_relaxed) * t * b[i];
        b[i] = 0.0;
        // The loudest value over all voices is kept until CountMeters takes it and clears it.
        bandPeak[i] = std::max (bandPeak[i], s[i]);
    }
    const double edge = parameters[Edge].load (std::memory_order_relaxed);
    const double gain = outputLevel.load (std::memory_order_relaxed);
    double result = 0.0;
    if (edge > 0.0)
    {
        // Edge drives the sum up to eight times and clips it at 1.1 times the note's peak, so
        // distortion follows the playing level. The low-pass then softens the overtones that
        // clipping adds.
        const double x = std::clamp ((1.0 + 7.0 * edge) * derived.makeUp * out, -1.1 * state.peak, 1.1 * state.peak);
        result = derived.voiceGain * state.level * gain * state.lowPass.Run (x);
    }
    else
    {
        result = derived.voiceGain * state.level * derived.makeUp * gain * out;
    }
    b[0] = result;
}

double ExpressorScript::ProcessResidual (double x) noexcept
{
    // Done before anything else so that the whole residual sample uses one set of coefficients.
    ApplyPending();
    // One step of the state-variable filter with trapezoidal integrators; split1 and split2 are
    // its memory. Half of the damped band signal goes to each side, so low + high equals x again
    // before shaping.
    const double u3 = x - split2;
    const double u1 = splitA1 * split1 + splitA2 * u3;
    const double u2 = split2 + splitA2 * split1 + splitA3 * u3;
    split1 = 2.0 * u1 - split1;
    split2 = 2.0 * u2 - split2;
    double low = u2 + splitK * u1 / 2.0;
    double high = x - u2 - splitK * u1 / 2.0;

    const double edge = parameters[Edge].load (std::memory_order_relaxed);
    const double threshold = derived.gateThreshold;

    // The low band's level is followed twice, so the gate decision rests on a steadier value than
    // the one used for gain and clipping.
    const double ll = lowLevel.Run (std::abs (low));
    const double lg = lowGateLevel.Run (ll);
    // The yes-or-no decision passes through a follower, which turns it into a fade between 0 and 1
    // and avoids clicks.
    const double gl = lowGate.Run (lg > threshold ? 1.0 : 0.0);
    // The clip limit follows the band's own level, so Edge adds distortion without letting peaks
    // grow far beyond it.
    if (edge != 0.0)
        low = std::clamp ((1.0 + 7.0 * edge) * low, -1.1 * ll, 1.1 * ll);
    const double ySub = subLowPass.Run (std::min (FastPower (ll, derived.dynamicsExponent), 10.0) * gl * low);

    const double hl = highLevel.Run (std::abs (high));
    const double gh = highGate.Run (hl > threshold ? 1.0 : 0.0);
    if (edge != 0.0)
        high = std::clamp ((1.0 + 7.0 * edge) * high, -1.1 * hl, 1.1 * hl);
    // Unlike the low band, this path also takes the make-up gain and the Attack balance.
    const double yT = transientLowPass.Run (std::min (FastPower (hl, derived.dynamicsExponent), 10.0) * derived.makeUp
                                            * 0.5 * gh * derived.transientGain * high);
    CountMeters (yT);
    return yT + 0.5 * derived.subGain * ySub;
}

void ExpressorScript::CountMeters (double transient) noexcept
{
    // A full window is published before the current sample is counted, so the averages cover
    // exactly kMeterWindow calls and the atomics are written once per window.
    if (meterCount >= kMeterWindow)
    {
        constexpr double scale = 1.0 / kMeterWindow;
        meters[0].store (transientAccumulator * scale, std::memory_order_relaxed);
        meters[1].store (totalAccumulator * scale, std::memory_order_relaxed);
        for (int i = 0; i < 8; ++i)
        {
            meters[2 + i].store (bandAccumulator[i] * scale, std::memory_order_relaxed);
            bandAccumulator[i] = 0.0;
        }
        transientAccumulator = totalAccumulator = 0.0;
        meterCount = 0;
    }
    for (int i = 0; i < 8; ++i)
    {
        // Band meters are scaled by four for display; the total adds the plain peaks and the
        // transient.
        bandAccumulator[i] += 4.0 * bandPeak[i];
        totalAccumulator += bandPeak[i];
        bandPeak[i] = 0.0;
    }
    transientAccumulator += std::abs (transient);
    totalAccumulator += std::abs (transient);
    ++meterCount;
}
