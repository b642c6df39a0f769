/*
 * Turns parameters and MIDI into mono FM sound. RecomputeParameters converts the parameter values
 * into per-sample coefficients; a note-on copies some of them into a voice, so a sounding note
 * keeps the attack, decay and ratio it began with, while wave shape, modulator mix and LFO
 * settings are read live. RenderBlock applies the block's MIDI first, then runs the voices sample
 * by sample, and last retires the silent ones. That last step sets activeVoices, on which the next
 * block's early exit depends.
 */
#include "modules/synth/DX10.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace dx10_detail
{
// The position in this table is the parameter index used by P(i), by FormatDisplay and by the
// columns of the program table, so an entry can't be moved here alone.
constexpr SynthParameterInfo kParameterInfo[DX10::kParameters] = {
    { "attack", "%" },  { "decay", "%" },   { "release", "%" },  { "coarse", "ratio" },
    { "fine", "ratio" }, { "mod init", "%" }, { "mod dec", "%" }, { "mod sus", "%" },
    { "mod rel", "%" }, { "mod vel", "%" }, { "vibrato", "%" },  { "octave", "" },
    { "finetune", "cents" }, { "waveform", "%" }, { "mod thru", "%" }, { "lfo rate", "Hz" },
};

struct Program
{
    const char* name;
    // In parameter order. A list that is too short still compiles, and its missing values become
    // 0.
    float values[DX10::kParameters];
};

// The factory programs: attack, decay, release, coarse, fine, mod init, mod dec, mod sus,
// mod rel, mod vel, vibrato, octave, finetune, waveform, mod thru, lfo rate.
constexpr Program kPrograms[DX10::kPrograms] = {
    { "E.Piano Pad", { 0, 0.7f, 0.4f, 0.23f, 0.184f, 0.27f, 0.474f, 0.224f, 0.8f, 0.974f, 0.25f, 0.5f, 0.5f, 0.428f, 0.836f, 0.5f } },
    { "Bright E.Piano", { 0, 0.65f, 0.441f, 0.842f, 0.329f, 0.23f, 0.8f, 0.05f, 0.8f, 0.9f, 0, 0.5f, 0.5f, 0.447f, 0, 0.414f } },
    { "Jazz E.Piano", { 0, 0.5f, 0.1f, 0.671f, 0, 0.441f, 0.336f, 0.243f, 0.8f, 0.5f, 0, 0.5f, 0.5f, 0.178f, 0, 0.5f } },
    { "Soft Chimes", { 0.4f, 0.6f, 0.65f, 0.76f, 0, 0.39f, 0.25f, 0.16f, 0.9f, 0.5f, 0.362f, 0.5f, 0.5f, 0.401f, 0.296f, 0.493f } },
    { "Chiff Organ", { 0.6f, 0.99f, 0.4f, 0.32f, 0.283f, 0.57f, 0.3f, 0.05f, 0.24f, 0.5f, 0.138f, 0.5f, 0.5f, 0.283f, 0.822f, 0.5f } },
    { "Tinkle", { 0, 0.5f, 0.65f, 0.368f, 0.651f, 0.395f, 0.55f, 0.257f, 0.9f, 0.5f, 0.3f, 0.8f, 0.5f, 0, 0.414f, 0.5f } },
    { "Space Pad", { 0, 0.7f, 0.52f, 0.23f, 0.197f, 0.52f, 0.72f, 0.28f, 0.73f, 0.5f, 0.25f, 0.5f, 0.5f, 0.336f, 0.428f, 0.5f } },
    { "Harp", { 0, 0.5f, 0.7f, 0.16f, 0, 0.158f, 0.349f, 0, 0.28f, 0.9f, 0, 0.618f, 0.5f, 0.401f, 0, 0.5f } },
    { "FM Guitar", { 0, 0.5f, 0.1f, 0.39f, 0, 0.49f, 0.25f, 0.25f, 0.8f, 0.5f, 0, 0.5f, 0.5f, 0.263f, 0.145f, 0.5f } },
    { "FM Trumpet", { 0, 0.99f, 0.1f, 0.23f, 0, 0, 0.2f, 0.45f, 0.8f, 0, 0.112f, 0.6f, 0.5f, 0.711f, 0, 0.401f } },
    { "Horn", { 0.28f, 0.99f, 0.28f, 0.23f, 0, 0.18f, 0.4f, 0.3f, 0.8f, 0.5f, 0, 0.4f, 0.5f, 0.217f, 0.48f, 0.5f } },
    { "Reed 1", { 0.22f, 0.99f, 0.25f, 0.17f, 0, 0.24f, 0.31f, 0.257f, 0.9f, 0.757f, 0, 0.5f, 0.5f, 0.697f, 0.803f, 0.5f } },
    { "Reed 2", { 0.22f, 0.99f, 0.25f, 0.45f, 0.07f, 0.24f, 0.31f, 0.36f, 0.9f, 0.5f, 0.211f, 0.5f, 0.5f, 0.184f, 0, 0.414f } },
    { "Violin", { 0.697f, 0.99f, 0.421f, 0.23f, 0.138f, 0.75f, 0.39f, 0.513f, 0.8f, 0.316f, 0.467f, 0.678f, 0.5f, 0.743f, 0.757f, 0.487f } },
    { "Chunky Bass", { 0, 0.4f, 0, 0.28f, 0.125f, 0.474f, 0.25f, 0.1f, 0.5f, 0.5f, 0, 0.4f, 0.5f, 0.579f, 0.592f, 0.5f } },
    { "E.Bass", { 0.23f, 0.5f, 0.1f, 0.395f, 0, 0.388f, 0.092f, 0.25f, 0.15f, 0.5f, 0.2f, 0.2f, 0.5f, 0.178f, 0.822f, 0.5f } },
    { "Thick Bass", { 0, 0.6f, 0.4f, 0.17f, 0.145f, 0.29f, 0.35f, 0.1f, 0.9f, 0.5f, 0, 0.4f, 0.5f, 0.441f, 0.309f, 0.5f } },
    { "Sine Bass", { 0, 0.6f, 0.49f, 0.17f, 0.151f, 0.099f, 0.4f, 0, 0.9f, 0.5f, 0, 0.4f, 0.5f, 0.118f, 0.013f, 0.5f } },
    { "Upright Bass 1", { 0.3f, 0.5f, 0.4f, 0.28f, 0, 0.18f, 0.54f, 0, 0.7f, 0.5f, 0, 0.4f, 0.5f, 0.296f, 0.033f, 0.5f } },
    { "Upright Bass 2", { 0.3f, 0.5f, 0.4f, 0.36f, 0, 0.461f, 0.07f, 0.07f, 0.7f, 0.5f, 0, 0.4f, 0.5f, 0.546f, 0.467f, 0.5f } },
    { "Harmonics", { 0, 0.5f, 0.5f, 0.28f, 0, 0.33f, 0.2f, 0, 0.7f, 0.5f, 0, 0.5f, 0.5f, 0.151f, 0.079f, 0.5f } },
    { "Scratch", { 0, 0.5f, 0, 0, 0.24f, 0.58f, 0.63f, 0, 0, 0.5f, 0, 0.6f, 0.5f, 0.816f, 0.243f, 0.5f } },
};

// The carrier-to-modulator ratio parts: coarse floor(40.1 p^2); fine 0.2 p^2 below 0.5, else
// one of the fractions 1/4, 1/3, 1/2, 2/3, 3/4 by trunc(8.9 p).
float CoarseRatio (float p) noexcept { return std::floor (40.1f * p * p); }
// The two branches don't meet: just below 0.5 the result is near 0.05, and at 0.5 it jumps to 1/4,
// since 8.9 x 0.5 = 4.45 truncates to 4. From about 0.9 upwards the default gives 3/4.
float FineRatio (float p) noexcept
{
    if (p < 0.5f)
        return 0.2f * p * p;
    switch (SynthTruncate (8.9f * p))
    {
        case 4: return 0.25f;
        case 5: return 1.0f / 3.0f;
        case 6: return 0.5f;
        case 7: return 2.0f / 3.0f;
        default: return 0.75f;
    }
}

// 1 - e^(-ifs e^x) and e^(-ifs e^x), in double precision, as floats.
float OneMinusDecay (float ifs, double x) noexcept { return (float) (1.0 - std::exp (-(double) ifs * std::exp (x))); }
// Here e^x is a rate per second and ifs the length of one sample, so the envelope times don't
// change with the sample rate. With x = 1 a level falls to 1/e in 1 / 2.718 = 0.37 s.
float Decay (float ifs, double x) noexcept { return (float) std::exp (-(double) ifs * std::exp (x)); }
} // namespace dx10_detail

DX10::DX10() : SynthCore (kPrograms, kParameters, dx10_detail::kParameterInfo)
{
    // Unqualified, kPrograms is the class's count; the table of the same name needs its namespace.
    for (int i = 0; i < kPrograms; ++i)
        FillProgram (i, dx10_detail::kPrograms[i].name, dx10_detail::kPrograms[i].values);
    RecomputeParameters();
    for (auto& v : voices)
        v = Voice {};
    RecomputeParameters();
}

// Must run again whenever a parameter or the sample rate changes, because the audio code reads
// only the results. The sample rate must not be zero.
void DX10::RecomputeParameters() noexcept
{
    using namespace dx10_detail;
    const float ifs = 1.0f / sampleRate;

    // 8.1758 Hz is the pitch of MIDI note 0. A carrier cycle spans 2 phase units (-1..1), so the
    // step is twice the frequency over the sample rate: octave 0.5 gives floor(3.45) - 2 = 1, a
    // factor of 2, which is the untransposed setting shown as 0.
    tuning = ifs * 8.175798915644f * std::pow (2.0f, std::floor (6.9f * P (11)) - 2.0f);

    coarseRatio = dx10_detail::CoarseRatio (P (3));
    fineRatio = dx10_detail::FineRatio (P (4));
    // Turns a carrier step in half-cycles into a modulator step in radians. Over one carrier
    // cycle, 2 units, a ratio of 2 advances the modulator by 2 x 1.5708 x 2 = 2 pi, one full
    // cycle.
    modRatio = 1.5707964f * (coarseRatio + fineRatio);

    modDepth = 0.0002f * P (5) * P (5);
    modSustain = 0.0002f * P (7) * P (7);
    velSense = P (9);
    vibratoDepth = 0.001f * P (10) * P (10);

    attackCoef = OneMinusDecay (ifs, 8.0 - 8.0 * P (0));
    // Above 0.98 the factor is exactly 1, so the level holds until the note is released.
    decayCoef = P (1) > 0.98f ? 1.0f : Decay (ifs, 5.0 - 8.0 * P (1));
    releaseCoef = Decay (ifs, 5.0 - 5.0 * P (2));
    modDecayCoef = OneMinusDecay (ifs, 6.0 - 7.0 * P (6));
    modReleaseCoef = OneMinusDecay (ifs, 5.0 - 8.0 * P (8));

    // Coefficient of the carrier polynomial in RenderBlock: 0.5 at waveform 0, down to -2.5 at
    // waveform 1.
    waveShape = 0.5f - 3.0f * P (13) * P (13);
    modThru = 0.25f * P (14) * P (14);
    // The angle of one LFO step in radians: 628.3 is 2 pi times 100 samples, and 25 p^2 is the
    // rate in Hz. At p = 0.5 that is 6.25 Hz, or about 0.089 per step at 44100 Hz.
    lfoStep = ifs * 628.3f * 25.0f * P (15) * P (15);
}

// Repeats the formulas of RecomputeParameters on a value passed in, so a change to one mapping
// must be made in both places.
void DX10::FormatDisplay (int index, float p, char* scratch, int size) const noexcept
{
    switch (index)
    {
        case 3: std::snprintf (scratch, (size_t) size, "%.0f", (double) dx10_detail::CoarseRatio (p)); break;
        case 4: std::snprintf (scratch, (size_t) size, "%.3f", (double) dx10_detail::FineRatio (p)); break;
        case 11: std::snprintf (scratch, (size_t) size, "%d", SynthTruncate (6.9f * p) - 3); break;
        // Agrees with the 2 P(12) - 1 semitones that NoteOn adds: 0.75 shows 50 cents and shifts
        // the pitch by half a semitone.
        case 12: std::snprintf (scratch, (size_t) size, "%.0f", (double) (200.0f * p - 100.0f)); break;
        case 15: std::snprintf (scratch, (size_t) size, "%.2f", (double) (25.0f * p * p)); break;
        default: std::snprintf (scratch, (size_t) size, "%.0f", (double) (100.0f * p)); break;
    }
}

void DX10::ResetLfoPhase() noexcept
{
    // vibratoNow and the countdown are left alone, so the old vibrato value holds until the next
    // LFO step.
    lfoSin = 0.0f;
    lfoCos = 1.0f;
}

void DX10::NoteOn (int note, int velocity) noexcept
{
    if (velocity <= 0)
    {
        NoteOff (note);
        return;
    }

    // 1. The first voice holding the lowest level below 1.0; voice 0 when none is below.
    float lowest = 1.0f;
    // The comparison is strict, so equal levels leave the earlier voice chosen. Free voices have
    // level 0 and are taken before sounding ones.
    int chosen = 0;
    for (int v = 0; v < kVoices; ++v)
        if (voices[v].carLevel < lowest)
        {
            lowest = voices[v].carLevel;
            chosen = v;
        }
    Voice& voice = voices[chosen];

    // 2. Pitch: the bend factor takes effect here, at the note-on, only.
    float l = (float) std::exp (0.057762265 * ((double) note + 2.0 * P (12) - 1.0));
    voice.note = note;
    voice.carPhase = 0.0f;
    voice.carStep = tuning * bend * l;

    // 3. Modulator envelope from pitch and velocity.
    l = std::min (l, 50.0f) * (64.0f + velSense * (float) (velocity - 64));
    voice.modEnv = modDepth * l;
    voice.modTarget = modSustain * l;
    voice.modRate = modDecayCoef;

    // 4. Modulator oscillator: a sine recursion at modRatio times the carrier step.
    voice.modCoef = modRatio * voice.carStep;
    voice.modNow = 0.0f;
    // The recursion needs the sine of one step as its previous value, so this must come before
    // modCoef is overwritten with twice the cosine. The first output is then -sin(step).
    voice.modPrev = std::sin (voice.modCoef);
    voice.modCoef = 2.0f * std::cos (voice.modCoef);

    // 5. Carrier envelope; the gain glides to the new velocity rather than jumping.
    voice.carLevel = (1.5f - P (13)) * volume * (float) (velocity + 10);
    voice.carSmooth = 0.0f;
    voice.carAttack = attackCoef;
    voice.carDecay = decayCoef;
    voice.gainTarget = (float) velocity / 127.0f;
}

void DX10::Release (Voice& voice) noexcept
{
    voice.carDecay = releaseCoef;
    // A note let go during its attack sounds below carLevel. Starting the release from the
    // smoothed level, with an attack coefficient of 1 to follow it exactly, prevents a jump
    // upwards.
    voice.carLevel = voice.carSmooth;
    voice.carAttack = 1.0f;
    voice.modTarget = 0.0f;
    voice.modRate = modReleaseCoef;
}

void DX10::NoteOff (int note) noexcept
{
    // Acts on every voice with this number, so a note struck twice is released as a whole. With
    // the pedal down the number is replaced by kSustained, which lies outside the MIDI notes, so a
    // later note-off can't match it.
    for (auto& voice : voices)
        if (voice.note == note)
        {
            if (sustain != 0)
                voice.note = kSustained;
            else
                Release (voice);
        }
}

void DX10::Controller (int number, int value) noexcept
{
    switch (number)
    {
        case 64:
        {
            const bool wasHeld = sustain != 0;
            sustain = value & 64;
            // Lifting the pedal releases every note it held; without this a note held with
            // decay above 0.98 would ring for ever.
            if (wasHeld && sustain == 0)
                for (auto& voice : voices)
                    if (voice.note == kSustained)
                    {
                        Release (voice);
                        voice.note = -1;
                    }
            break;
        }
        // A squared curve: value 100 gives 0.0035, the starting volume. Sounding notes keep their
        // level, as only NoteOn reads it.
        case 7: volume = (float) (value * value) * 3.5e-7f; break;
        case 1: modWheel = (float) (value * value) * 5e-8f; break;
        default:
            // Fades every voice quickly: at 0.99 per sample a level of 0.385 drops below kSilence
            // in about 710 samples, some 16 ms at 44100 Hz.
            if (number >= 123)
            {
                for (auto& voice : voices)
                    voice.carDecay = 0.99f;
                sustain = 0;
            }
            break;
    }
}

void DX10::ApplyMidi (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        const auto m = ClassifySynthMidi (event.data, event.numBytes);
        switch (m.kind)
        {
            case SynthMidiMessage::noteOn: NoteOn (m.data1, m.data2); break;
            case SynthMidiMessage::noteOff: NoteOff (m.data1); break;
            case SynthMidiMessage::controller: Controller (m.data1, m.data2); break;
            case SynthMidiMessage::programChange:
                if (m.data1 < kPrograms)
                    SelectProgram (m.data1);
                break;
            case SynthMidiMessage::pitchWheel:
            {
                const int v = m.data1 - 8192;
                // The two slopes make both ends two semitones: 1 + 8191 x 1.4951e-5 = 1.1225 and 1
                // - 8192 x 1.3318e-5 = 0.8909.
                bend = 1.0f + (float) v * (v > 0 ? 1.4951e-5f : 1.3318e-5f);
                break;
            }
            default: break;
        }
    }
}

void DX10::RenderBlock (float* left, float* right, int frames, const juce::MidiBuffer& midi) noexcept
{
    frames = std::max (frames, 0);
    // 1. Nothing sounding and nothing to do: silence, and the LFO stays where it is.
    if (activeVoices == 0 && midi.isEmpty())
    {
        std::fill_n (left, frames, 0.0f);
        std::fill_n (right, frames, 0.0f);
        return;
    }

    // 2. Every event before the first sample.
    ApplyMidi (midi);

    // 3. Samples.
    for (int n = 0; n < frames; ++n)
    {
        if (lfoCountdown <= 0)
        {
            lfoSin += lfoStep * lfoCos;
            // Uses the sine just updated, not the old one. That order keeps the oscillation
            // bounded; with the old value the amplitude would grow at every step.
            lfoCos -= lfoStep * lfoSin;
            // Added to each voice's phase on every sample, so it acts as an equal change of step
            // for all notes and bends low notes by a larger interval.
            vibratoNow = lfoCos * (modWheel + vibratoDepth);
            lfoCountdown = kLfoGrid;
        }
        else
            --lfoCountdown;

        float sum = 0.0f;
        for (auto& v : voices)
        {
            // A voice that fades out mid-block stops here at once; its fields are cleared only
            // after the sample loop.
            if (! (v.carLevel > kSilence))
                continue;
            v.carSmooth += v.carAttack * (v.carLevel - v.carSmooth);
            v.carLevel *= v.carDecay;

            // sin(a + w) = 2 cos(w) sin(a) - sin(a - w): the next sine value from the last two,
            // without a call to sin.
            const float x = v.modCoef * v.modNow - v.modPrev;
            v.modPrev = v.modNow;
            v.modNow = x;
            v.modEnv += v.modRate * (v.modTarget - v.modEnv);

            // The modulation is stored back with the phase and so accumulates: the modulator
            // shifts the carrier's frequency, not just its momentary phase.
            float phase = v.carPhase + v.carStep + v.modEnv * x + vibratoNow;
            // Subtracting 2 from infinity changes nothing, so the loops below would not end; a NaN
            // would pass them and stay in the voice.
            if (! std::isfinite (phase)) // never loop on a broken phase
                phase = 0.0f;
            // Steps of 2 are whole cycles, so 1.03 becomes -0.97 with no break in the wave.
            while (phase > 1.0f)
                phase -= 2.0f;
            while (phase < -1.0f)
                phase += 2.0f;
            v.carPhase = phase;

            v.gain = (float) (0.97 * (double) v.gain + 0.03 * (double) v.gainTarget);
            const float p2 = phase * phase;
            // The polynomial is zero at phases -1, 0 and 1 for any waveShape, so wrapping from 1
            // to -1 causes no click. modPrev, one sample behind x, adds the plain modulator.
            sum += v.carSmooth * v.gain * (modThru * v.modPrev + phase + phase * p2 * (waveShape * p2 - 1.0f - waveShape));
        }
        left[n] = sum;
        right[n] = sum;
    }

    // 4. Voices that fell silent are retired.
    activeVoices = kVoices;
    for (auto& v : voices)
    {
        if (v.carLevel < kSilence)
        {
            v.carLevel = 0.0f;
            v.carSmooth = 0.0f;
            --activeVoices;
        }
        if (v.modEnv < kSilence)
        {
            v.modEnv = 0.0f;
            // Clearing the target too keeps the envelope from gliding up again.
            v.modTarget = 0.0f;
        }
    }
}
