#include "modules/synth/JX10.h"

#include "framework/MusicHelpers.h"
#include "modules/synth/JX10Programs.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace jx10_detail
{
constexpr SynthParameterInfo kParameterInfo[JX10::kParameters] = {
    { "osc mix", "% " },   { "osc tune", "semi " }, { "osc fine", "cent " }, { "glide", " " },
    { "glide rate", "% " }, { "glide bend", "semi " }, { "vcf freq", "% " }, { "vcf reso", "% " },
    { "vcf env", "% " },   { "vcf lfo", "% " },     { "vcf vel", "% " },    { "vcf att", "% " },
    { "vcf dec", "% " },   { "vcf sus", "% " },     { "vcf rel", "% " },    { "env att", "% " },
    { "env dec", "% " },   { "env sus", "% " },     { "env rel", "% " },    { "lfo rate", "Hz " },
    { "vibrato", "% " },   { "noise", "% " },       { "octave", " " },      { "tuning", "cent " },
};

// Display texts of the eight glide modes.
constexpr const char* kModeTexts[8] = { "POLY    ", "POLY    ", "P-LEGATO", "P-GLIDE ",
                                        "MONO    ", "MONO    ", "M-LEGATO", "M-GLIDE " };

constexpr double kPi = 3.141592653589793;
constexpr float kTwoPi = 6.2831855f;

// The derived values a display shows, each from its parameter alone.
int ModeOf (float p) noexcept { return SynthTruncate (7.9 * p); }
float SemitonesOf (float p) noexcept { return std::floor (48.0f * p) - 24.0f; }
float CentsOf (float p) noexcept
{
    const double c = 15.876 * p - 7.938;
    return (float) (0.1 * std::floor (c * c * c));
}
float GlideBendOf (float p) noexcept
{
    const float g = 6.604f * p - 3.302f;
    return g * g * g;
}
float LfoHzOf (float p) noexcept { return (float) std::exp (7.0 * p - 4.0); }

// 1 - e^(-ifs e^x) in double precision, as a float.
float OneMinusDecay (double ifs, double x) noexcept { return (float) (1.0 - std::exp (-ifs * std::exp (x))); }
} // namespace jx10_detail

JX10::JX10() : SynthCore (kPrograms, kParameters, jx10_detail::kParameterInfo)
{
    std::fill (std::begin (bend), std::end (bend), 1.0f);
    FillJX10Programs (*this);
    for (auto& v : voices)
        v = Voice {};
    RecomputeParameters();
    ResetVoices();
}

void JX10::RecomputeParameters() noexcept
{
    using namespace jx10_detail;
    const double ifs = 1.0 / (double) sampleRate;

    mode = ModeOf (P (3));

    noiseMix = P (21) * P (21);
    volTrim = (3.2f - P (0) - 1.5f * noiseMix) * (1.5f - 0.5f * P (7));
    noiseMix *= 0.06f;
    oscMix = P (0);

    semi = SemitonesOf (P (1));
    cent = CentsOf (P (2));
    detuneRatio = (float) std::pow (1.0594631, -(double) semi - 0.01 * cent);

    tuneBase = (float) ((double) sampleRate
                        * std::pow (1.0594631, -23.376 - 2.0 * P (23) - 12.0 * std::floor (4.9 * P (22))));

    pwmDepth = 0.2f * (P (20) - 0.5f) * (P (20) - 0.5f);
    vibratoDepth = P (20) < 0.5f ? 0.0f : pwmDepth;

    lfoHz = LfoHzOf (P (19));
    lfoStep = (float) ((double) lfoHz * 2.0 * kPi * ifs * 32.0);

    filterFreq = 8.0f * P (6) - 1.5f;
    filterQ = (1.0f - P (7)) * (1.0f - P (7));
    filterLfo = 2.5f * P (9) * P (9);
    filterEnvAmt = 12.0f * P (8) - 6.0f;
    filterVel = 0.1f * P (10) - 0.05f;
    velOff = 0;
    if (P (10) < 0.05f)
    {
        filterVel = 0.0f;
        velOff = 1;
    }

    ampAttack = OneMinusDecay (ifs, 5.5 - 7.5 * P (15));
    ampDecay = OneMinusDecay (ifs, 5.5 - 7.5 * P (16));
    ampSustain = P (17);
    ampRelease = P (18) < 0.01f ? 0.1f : OneMinusDecay (ifs, 5.5 - 7.5 * P (18));

    // The filter envelope and the glide step once per 32 samples.
    const double ifs32 = 32.0 * ifs;
    fltAttack = OneMinusDecay (ifs32, 5.5 - 7.5 * P (11));
    fltDecay = OneMinusDecay (ifs32, 5.5 - 7.5 * P (12));
    fltSustain = P (13) * P (13);
    fltRelease = OneMinusDecay (ifs32, 5.5 - 7.5 * P (14));

    glide = P (4) < 0.02f ? 1.0f : OneMinusDecay (ifs32, 6.0 - 7.0 * P (4));
    glideBend = GlideBendOf (P (5));
}

void JX10::SetSampleRate (float rate) noexcept
{
    if (! (rate > 0.0f))
        return;
    sampleRate = rate;
    lfoStep = lfoHz * 201.06194f / rate;
    RecomputeParameters();
}

void JX10::FormatDisplay (int index, float p, char* scratch, int size) const noexcept
{
    using namespace jx10_detail;
    const auto s = (size_t) size;
    switch (index)
    {
        case 0: std::snprintf (scratch, s, "%4.0f:%2.0f", (double) (100.0f - 50.0f * p), (double) (50.0f * p)); break;
        case 1: std::snprintf (scratch, s, "%.0f", (double) SemitonesOf (p)); break;
        case 2: std::snprintf (scratch, s, "%.1f", (double) CentsOf (p)); break;
        case 3: std::snprintf (scratch, s, "%s", kModeTexts[std::clamp (ModeOf (p), 0, 7)]); break;
        case 5: std::snprintf (scratch, s, "%.2f", (double) GlideBendOf (p)); break;
        case 6: std::snprintf (scratch, s, "%.1f", (double) (100.0f * p)); break;
        case 8:
        case 23: std::snprintf (scratch, s, "%.1f", (double) (200.0f * p - 100.0f)); break;
        case 10:
            if (p < 0.05f)
                std::snprintf (scratch, s, "%s", "   OFF  ");
            else
                std::snprintf (scratch, s, "%.0f", (double) (200.0f * p - 100.0f));
            break;
        case 19: std::snprintf (scratch, s, "%.3f", (double) LfoHzOf (p)); break;
        case 20:
            if (p < 0.5f)
                std::snprintf (scratch, s, "PWM %3.0f", (double) (100.0f - 200.0f * p));
            else
                std::snprintf (scratch, s, "%7.0f", (double) (200.0f * p - 100.0f));
            break;
        case 22: std::snprintf (scratch, s, "%d", SynthTruncate (4.9f * p) - 2); break;
        default: std::snprintf (scratch, s, "%.0f", (double) (100.0f * p)); break;
    }
}

void JX10::ResetVoices() noexcept
{
    for (auto& v : voices)
    {
        v.env = 0.0f;
        v.envTarget = 0.0f;
        v.envRate = 0.99f;
        v.note = 0;
        v.cutoff = 0.0f;
        v.svfLow = 0.0f;
        v.svfBand = 0.0f;
        v.svfIn = 0.0f;
    }
}

float JX10::PeriodFor (double x, float voiceDetune) const noexcept
{
    float p = (float) ((double) tuneBase * std::exp (-0.05776226505 * x));
    // Both oscillators get 3 samples or more: oscillator 2 at the current tuning, and at the
    // tuning a retuned voice keeps from its start. Bounded, so a broken tuning can never hold
    // the audio thread.
    const float detune = std::min (detuneRatio, voiceDetune);
    for (int i = 0; i < 64 && (p < 3.0f || p * detune < 3.0f); ++i)
        p *= 2.0f;
    return p;
}

void JX10::NoteOn (int channel, int note, int velocity) noexcept
{
    if (velocity <= 0)
    {
        NoteOff (note);
        return;
    }
    // With "vcf vel" off, filter and level take velocity 80; the output still follows the
    // played velocity through velGain.
    const int v = velOff != 0 ? 80 : velocity;

    // 1. Monophonic legato: the new note takes voice 0 over without restarting it.
    if ((mode & 4) != 0 && voices[0].note > 0)
    {
        for (int k = kVoices - 1; k > 0; --k)
            voices[k].note = voices[k - 1].note;
        Voice& v0 = voices[0];
        const float p = PeriodFor (note, v0.detune);
        v0.target = p;
        if ((mode & 2) == 0)
            v0.period = p;
        v0.cutoffRoot = (float) std::exp ((double) filterVel * (v - 64)) / p;
        v0.env += 0.002f;
        v0.note = note;
        v0.velGain = (float) velocity / 127.0f;
        v0.channel = channel;
        return;
    }

    // 2. The voice: voice 0 in monophonic play, else the quietest voice not in its attack.
    int chosen = 0;
    if ((mode & 4) == 0)
    {
        float lowest = 100.0f;
        for (int k = 0; k < kVoices; ++k)
            if (voices[k].env < lowest && voices[k].envTarget < 2.0f)
            {
                lowest = voices[k].env;
                chosen = k;
            }
    }
    int held = 0;
    for (const auto& voice : voices)
        if (voice.note > 0)
            ++held;
    Voice& voice = voices[chosen];

    // 3. Pitch; a hair of detune per voice index keeps unison voices apart.
    const float p = PeriodFor (note + 0.002 * chosen);
    voice.target = p;
    voice.detune = detuneRatio;

    // 4. Glide from the last note when the mode asks for it. The start is kept at 3 samples or
    //    more for both oscillators, as the target is: a glide bend starting up to three octaves
    //    above a high or upward-detuned note would otherwise give oscillator 2 a half-cycle of
    //    about one sample, whose impulse train no longer cancels its DC correction, and the
    //    saw would run away (to a hundred times full scale, then infinity in the filter).
    const int g = (mode & 2) != 0 && ((mode & 1) != 0 || held > 0) ? note - lastNote : 0;
    const float lowest = std::max (3.0f, 3.0f / detuneRatio);
    voice.period = std::max (lowest, (float) ((double) p * std::pow (1.059463094359, (double) g - glideBend)));
    lastNote = note;
    voice.note = note;
    voice.velGain = (float) velocity / 127.0f;
    voice.channel = channel;

    // 5. Filter tracking and levels.
    voice.cutoffRoot = (float) std::exp ((double) filterVel * (v - 64)) / p;
    voice.level1 = volTrim * volume * (0.004f * (float) ((v + 64) * (v + 64)) - 8.0f);
    voice.level2 = voice.level1 * oscMix;

    // 6. Pulse-width mode: oscillator 2 half a period behind oscillator 1.
    if (P (20) < 0.5f)
    {
        float start;
        if (voice.step1 > 0.0f)
        {
            start = 2.0f * voice.max1 - voice.pos1;
            voice.step2 = -voice.step1;
        }
        else
        {
            start = voice.pos1;
            voice.step2 = voice.step1;
        }
        voice.pos2 = voice.max2 = start + (float) jx10_detail::kPi * voice.period;
        voice.sinA2 = voice.sinB2 = voice.sinK2 = voice.dc2 = 0.0f;
    }

    // 7. Envelopes into their attack.
    voice.env += 0.002f;
    voice.envTarget = 2.0f;
    voice.envRate = ampAttack;
    voice.fenvTarget = 2.0f;
    voice.fenvRate = fltAttack;
}

void JX10::Release (Voice& voice) noexcept
{
    voice.envTarget = 0.0f;
    voice.envRate = ampRelease;
    voice.fenvTarget = 0.0f;
    voice.fenvRate = fltRelease;
    voice.note = 0;
}

void JX10::NoteOff (int note) noexcept
{
    if ((mode & 4) != 0 && voices[0].note == note)
    {
        // The lowest queued note takes voice 0 over, without a new attack.
        for (int k = 1; k < kVoices; ++k)
            if (voices[k].note > 0)
            {
                Voice& v0 = voices[0];
                v0.note = voices[k].note;
                voices[k].note = 0;
                const float p = PeriodFor (v0.note, v0.detune);
                v0.target = p;
                if ((mode & 2) == 0)
                    v0.period = p;
                v0.cutoffRoot = 1.0f / p;
                return;
            }
        Release (voices[0]);
        return;
    }
    for (auto& voice : voices)
        if (voice.note == note)
            Release (voice);
}

void JX10::Controller (int number, int value) noexcept
{
    switch (number)
    {
        case 1: modWheel = (float) (value * value) * 5e-6f; break;
        case 2:
        case 74: filterWheel = 0.02f * (float) value; break;
        case 3: filterWheel = -0.03f * (float) value; break;
        case 7: volume = (float) (value * value) * 5e-8f; break;
        case 16:
        case 71: resoWheel = 0.0065f * (float) (154 - value); break;
        case 64: break; // the sustain pedal is not used by this instrument
        default:
            if (number >= 123)
                for (auto& v : voices)
                {
                    v.envTarget = 0.0f;
                    v.env = 0.0f;
                    v.envRate = 0.99f;
                    v.note = 0;
                }
            break;
    }
}

int JX10::CollectMidi (const juce::MidiBuffer& midi) noexcept
{
    int notes = 0;
    for (const auto event : midi)
    {
        const auto m = ClassifySynthMidi (event.data, event.numBytes);
        switch (m.kind)
        {
            case SynthMidiMessage::noteOn:
            case SynthMidiMessage::noteOff: ++notes; break;
            case SynthMidiMessage::controller: Controller (m.data1, m.data2); break;
            case SynthMidiMessage::channelPressure: pressure = (float) (m.data1 * m.data1) * 1e-5f; break;
            case SynthMidiMessage::pitchWheel:
                // A period factor: bending up shortens the period.
                bend[m.channel - 1] = (float) (1.0 / std::pow (1.05946309436, PitchBendToSemitones (m.data1, 8)));
                break;
            default: break;
        }
    }
    return notes;
}

void JX10::UpdateModulation() noexcept
{
    vib = std::sin (lfoPhase);
    ff = filterFreq + filterWheel + (filterLfo + pressure) * vib;
    pwm = 1.0f + vib * (modWheel + pwmDepth);
    vibm = 1.0f + vib * (modWheel + vibratoDepth);
}

float JX10::Oscillator (float& pos, float& max, float& step, float& sinA, float& sinB, float& sinK, float& dc,
                        float level, float halfPeriod) noexcept
{
    float x = pos + step;
    if (x > 1.0f)
    {
        if (x > max)
        {
            x = 2.0f * max - x;
            step = -step;
        }
        pos = x;
        const float s = sinK * sinA - sinB;
        sinB = sinA;
        sinA = s;
        return s / pos;
    }
    // A new half-cycle: the sinc loop restarts for the current period.
    x = -x;
    pos = x;
    const float m = std::floor (0.5f + halfPeriod) - 0.5f;
    dc = -0.5f * level / m;
    max = m * (float) jx10_detail::kPi;
    step = max / halfPeriod;
    sinA = level * std::sin (x);
    sinB = level * std::sin (x - step);
    sinK = 2.0f * std::cos (step);
    return x * x > 0.1f ? sinA / x : level;
}

void JX10::RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept
{
    frames = std::max (frames, 0);

    // 1. Controllers act at once; the LFO-driven values for the block's start.
    const int noteEvents = CollectMidi (midi);
    UpdateModulation();
    fq = filterQ * resoWheel;
    fx = 1.97f - 0.85f * fq;

    // 2. The notes, in buffer order: a second pass over the buffer keeps the order of a copied
    //    event list without storing one.
    if (noteEvents > 0)
        for (const auto event : midi)
        {
            const auto m = ClassifySynthMidi (event.data, event.numBytes);
            if (m.kind == SynthMidiMessage::noteOn)
                NoteOn (m.channel, m.data1, m.data2);
            else if (m.kind == SynthMidiMessage::noteOff)
                NoteOn (m.channel, m.data1, 0);
        }

    // 3. Nothing sounding and nothing started: silence; noise and LFO stand still.
    if (activeVoices == 0 && noteEvents == 0)
    {
        std::fill_n (left, frames, 0.0f);
        std::fill_n (right, frames, 0.0f);
        return;
    }

    // 4. Samples.
    for (int n = 0; n < frames; ++n)
    {
        noiseSeed = noiseSeed * 196314165u + 907633515u;
        const float w = noiseMix * ((float) (noiseSeed & 0x7fffffu) / 4194304.0f - 1.0f);

        bool update = false;
        if (lfoCountdown <= 0)
        {
            lfoPhase += lfoStep;
            if (lfoPhase > (float) jx10_detail::kPi)
                lfoPhase -= jx10_detail::kTwoPi;
            UpdateModulation();
            lfoCountdown = kControlGrid;
            update = true;
        }
        else
            --lfoCountdown;

        float sum = 0.0f;
        for (auto& v : voices)
        {
            if (! (v.env > kSilence))
                continue;
            const float b = bend[(v.channel - 1) & 15];

            const float o1 = Oscillator (v.pos1, v.max1, v.step1, v.sinA1, v.sinB1, v.sinK1, v.dc1, v.level1,
                                         v.period * vibm * b);
            const float o2 = Oscillator (v.pos2, v.max2, v.step2, v.sinA2, v.sinB2, v.sinK2, v.dc2, v.level2,
                                         v.period * v.detune * pwm * b);
            v.saw = 0.997f * v.saw + v.dc1 + o1 - v.dc2 - o2;
            const float x = v.saw + w;

            v.env += v.envRate * (v.envTarget - v.env);
            if (update)
            {
                if (v.env + v.envTarget > 3.0f)
                {
                    v.envRate = ampDecay;
                    v.envTarget = ampSustain;
                }
                v.fenv += v.fenvRate * (v.fenvTarget - v.fenv);
                if (v.fenv + v.fenvTarget > 3.0f)
                {
                    v.fenvRate = fltDecay;
                    v.fenvTarget = fltSustain;
                }
                // Once per voice, so the smoothing settles faster with more voices.
                cutoffSmooth += 0.005f * (ff - cutoffSmooth);
                v.cutoff = std::max (0.005f, v.cutoffRoot * std::exp (cutoffSmooth + filterEnvAmt * v.fenv) / b);
                v.period += glide * (v.target - v.period);
                if (v.target < v.period)
                    v.period += glide * (v.target - v.period);
            }
            if (v.cutoff > fx)
                v.cutoff = fx;

            v.svfLow += v.cutoff * v.svfBand;
            v.svfBand -= v.cutoff * (fq * v.svfBand + v.svfLow - x - v.svfIn);
            v.svfBand -= 0.2f * v.svfBand * v.svfBand * v.svfBand;
            v.svfIn = x;

            sum += v.velGain * v.env * v.svfLow;
        }
        left[n] = sum;
        right[n] = sum;
    }

    // 5. Voices that fell silent are retired.
    activeVoices = kVoices;
    for (auto& v : voices)
        if (v.env < kSilence)
        {
            v.env = 0.0f;
            v.envTarget = 0.0f;
            v.svfLow = 0.0f;
            v.svfBand = 0.0f;
            v.svfIn = 0.0f;
            --activeVoices;
        }
}
