/*
 * Turns MIDI into looped sample voices and mixes them through a treble shelf and an LFO.
 * RecomputeParameters converts the normalised parameters into coefficients; NoteOn copies what it
 * needs from them into a voice, and NoteOff and the controllers mostly act by replacing a voice's
 * decay. RenderBlock applies the MIDI, advances the first activeVoices voices frame by frame and
 * retires voices at the end. Tuning, hardness, width and volume therefore reach later notes only,
 * while overdrive, treble and modulation also change notes already sounding.
 */
#include "modules/synth/mdaEPiano.h"

#include "modules/synth/PianoSampleTables.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace epiano_detail
{
// The order fixes the parameter indices used by P(), the FormatDisplay cases and the columns of
// kPrograms, so all of them must change together.
constexpr SynthParameterInfo kParameterInfo[mdaEPiano::kParameters] = {
    { "Envelope Decay", "%" }, { "Envelope Release", "%" }, { "Hardness", "%" },      { "Treble Boost", "%" },
    { "Modulation", "%" },     { "LFO Rate", "Hz" },        { "Velocity Sense", "%" }, { "Stereo Width", "%" },
    { "Polyphony", "voices" }, { "Fine Tuning", "cents" },  { "Random Detuning", "cents" }, { "Overdrive", "%" },
};

struct Program
{
    const char* name;
    float values[mdaEPiano::kParameters];
};

// Autopan and Tremolo differ only in Modulation: 0.25 gives depths of -0.5 left and 0.5 right,
// 0.75 gives 0.5 on both sides.
constexpr Program kPrograms[mdaEPiano::kPrograms] = {
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.0f } },
    { "Bright", { 0.5f, 0.5f, 1.0f, 0.8f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.146f, 0.5f } },
    { "Mellow", { 0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
    { "Autopan", { 0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
    { "Tremolo", { 0.5f, 0.5f, 0.5f, 0.5f, 0.75f, 0.65f, 0.25f, 0.5f, 0.5f, 0.5f, 0.246f, 0.0f } },
};
} // namespace epiano_detail

mdaEPiano::mdaEPiano() : SynthCore (kPrograms, kParameters, epiano_detail::kParameterInfo)
{
    for (int i = 0; i < kPrograms; ++i)
        FillProgram (i, epiano_detail::kPrograms[i].name, epiano_detail::kPrograms[i].values);
    RecomputeParameters();
    // The shared table, its loop ends faded by the first core of the process only.
    samples = EPianoSampleTable();
    for (auto& v : voices)
    {
        v.level = 0.0f;
        v.decay = 0.99f;
    }
    // The same level that controller 7 sets at value 100: 100 * 100 * 2e-5 = 0.2.
    volume = 0.2f;
    activeVoices = 0;
    trebleLeft = trebleRight = 0.0f;
    lfoSin = 0.0f;
    // The oscillator needs a non-zero start, because from 0 and 0 it would never move.
    lfoCos = 1.0f;
    RecomputeParameters();
}

void mdaEPiano::RecomputeParameters() noexcept
{
    inverseRate = 1.0f / sampleRate;
    const float ifs = inverseRate;
    // Shifts the upper key limits by -6 to 6 keys in NoteOn. A positive shift lets a lower
    // recording serve higher notes, played faster and so brighter.
    size = SynthTruncate (12.0f * P (2) - 6.0f);
    // Gain on the part above the low-pass: -1 at 0 leaves only the low-pass, 0 at 0.5 is flat, 3
    // at 1 raises the highs fourfold. The corner in the next step switches at 0.5, where this gain
    // is zero, so the switch causes no jump.
    trebleGain = 4.0f * P (3) * P (3) - 1.0f;
    trebleCoef = 1.0f - std::exp (-ifs * (P (3) > 0.5f ? 14000.0f : 5000.0f));
    modLeft = modRight = 2.0f * P (4) - 1.0f;
    if (P (4) < 0.5f)
        modRight = -(2.0f * P (4) - 1.0f);
    // Radians per frame; a parameter of 0.65 gives about 4.2 Hz, the same formula FormatDisplay
    // prints.
    lfoStep = 6.283f * ifs * std::exp (6.22f * P (5) - 2.61f);
    velSense = 1.0f + 2.0f * P (6);
    // Bends the lower quarter down to an exponent of 0.25 at 0; at 0.25 the correction is zero, so
    // the curve stays continuous at 1.5.
    if (P (6) < 0.25f)
        velSense -= 0.75f - 3.0f * P (6);
    width = 0.03f * P (7);
    fine = P (9) - 0.5f;
    random = 0.077f * P (10) * P (10);
    overdrive = 1.8f * P (11);
}

void mdaEPiano::FormatDisplay (int index, float p, char* scratch, int n) const noexcept
{
    const auto size_ = (size_t) n;
    switch (index)
    {
        case 2:
        case 3:
        case 9: std::snprintf (scratch, size_, "%.0f", (double) (100.0f * p - 50.0f)); break;
        case 4:
            if (p > 0.5f)
                std::snprintf (scratch, size_, "Trem %.0f", (double) (200.0f * p - 100.0f));
            else
                std::snprintf (scratch, size_, "Pan %.0f", (double) (100.0f - 200.0f * p));
            break;
        case 5: std::snprintf (scratch, size_, "%.2f", (double) std::exp (6.22f * p - 2.61f)); break;
        case 7: std::snprintf (scratch, size_, "%.0f", (double) (200.0f * p)); break;
        case 8: std::snprintf (scratch, size_, "%d", kPolyphony); break;
        case 10: std::snprintf (scratch, size_, "%.1f", (double) (50.0f * p * p)); break;
        case 11: std::snprintf (scratch, size_, "%.1f", (double) (100.0f * p)); break;
        default: std::snprintf (scratch, size_, "%.0f", (double) (100.0f * p)); break;
    }
}

void mdaEPiano::NoteOn (int note, int velocity) noexcept
{
    using namespace piano_layout;
    if (velocity <= 0)
        return;
    const float ifs = inverseRate;
    SampledVoice& v = voices[sampled_voice::Pick (voices, activeVoices, kPolyphony)];

    // 2. Pitch spread: the same few cents for a key every time.
    const int k = (note - 60) * (note - 60);
    // The remainder lies in 0 to 12, so the spread is at most 6.5 * 0.077 = 0.5 semitone, the 50
    // cents FormatDisplay shows at full. Keys equally far from 60 get the same offset.
    const float detune = fine + random * ((float) (k % 13) - 6.5f);

    // 3. Key range: the lowest layer's record of the first range reaching the note.
    int g = 0;
    // Records come in threes, one per velocity layer, hence the step of 3. The bound makes the
    // last range take every note above it.
    while (kEPianoKeyGroups[g].high + size < note && g + 3 < kEPianoGroups)
        g += 3;
    const float semitones = (float) (note - kEPianoKeyGroups[g].root) + detune;
    // Source samples per output frame times 65536; 0.05776 is ln 2 / 12. At 44100 Hz an
    // untransposed note steps about 47554. It is computed before g moves to a velocity layer, so
    // all layers use the root of the first record.
    v.step = SynthTruncate ((float) std::exp (0.05776226505 * (double) semitones) * 32000.0f * ifs * 65536.0f);
    v.fraction = 0;

    // 4. Velocity layer.
    if (velocity > 48)
        ++g;
    if (velocity > 80)
        ++g;
    v.position = kEPianoKeyGroups[g].start;
    v.end = kEPianoKeyGroups[g].end - 1;
    v.loopLength = kEPianoKeyGroups[g].loop;

    // 5. Level from velocity, softer up the keyboard.
    v.level = (3.0f + 2.0f * velSense) * std::pow (0.0078f * (float) velocity, velSense);
    if (note > 60)
        v.level *= std::exp (0.01f * (float) (60 - note));

    // 6. Stereo spread by key.
    v.note = note;
    const int n = std::clamp (note, 12, 108);
    // The two gains always add up to twice the volume. At width 0.015, key 108 gets 1.72 times the
    // volume right and 0.28 left.
    v.gainRight = volume + volume * width * (float) (n - 60);
    v.gainLeft = 2.0f * volume - v.gainRight;

    // 7. Decay.
    v.decay = (float) std::exp (-(double) ifs * std::exp (0.03 * (double) std::max (n, 44) - 1.0 - 2.0 * (double) P (0)));
}

void mdaEPiano::NoteOff (int note) noexcept
{
    // Key 60 at the middle setting gives about 60 per second, a time constant near 17 ms. Every
    // voice holding the note is released, including repeated strikes.
    const double rate = std::exp (6.0 + 0.01 * (double) note - 5.0 * (double) P (1));
    const auto releaseDecay = (float) std::exp (-(double) inverseRate * rate);
    for (auto& v : voices)
        if (v.note == note)
            v.decay = releaseDecay;
}

void mdaEPiano::Controller (int number, int value) noexcept
{
    switch (number)
    {
        case 7: volume = (float) (value * value) * 2e-5f; break;
        case 1:
            // The wheel takes over the depth from value 7 (0.0546) up; lower values leave it as it
            // is. The next RecomputeParameters sets it from P(4) again.
            modWheel = 0.0078f * (float) value;
            if (modWheel > 0.05f)
            {
                modLeft = modRight = modWheel;
                if (P (4) < 0.5f)
                    modRight = -modWheel;
            }
            break;
        default:
            if (number >= 123)
                for (auto& v : voices)
                    v.decay = 0.99f;
            break;
    }
}

void mdaEPiano::RenderBlock (float* outLeft, float* outRight, int frames, const juce::MidiBuffer& midi) noexcept
{
    sampled_voice::ApplyMidi (*this, midi);

    for (int n = 0; n < frames; ++n)
    {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < activeVoices; ++i)
        {
            SampledVoice& v = voices[i];
            const int sample = sampled_voice::Next (v, samples);
            float x = (float) sample * v.level * (1.0f / 32768.0f);
            v.level *= v.decay;
            if (x > 0.0f)
            {
                // Soft overdrive of the positive half-wave, never below the voice's level.
                x -= overdrive * x * x;
                if (x < -v.level)
                    x = -v.level;
            }
            l += v.gainLeft * x;
            r += v.gainRight * x;
        }
        trebleLeft += trebleCoef * (l - trebleLeft);
        trebleRight += trebleCoef * (r - trebleRight);
        l += trebleGain * (l - trebleLeft);
        r += trebleGain * (r - trebleRight);
        // The cosine step uses the sine just updated. That order keeps the amplitude bounded;
        // using the old sine would make it grow slowly.
        lfoSin += lfoStep * lfoCos;
        lfoCos -= lfoStep * lfoSin;
        outLeft[n] = l + l * modLeft * lfoCos;
        outRight[n] = r + r * modRight * lfoCos;
    }

    // Clears tiny filter remainders so that silence does not decay into slow denormal numbers.
    if (std::fabs (trebleLeft) < 1.0e-10f)
        trebleLeft = 0.0f;
    if (std::fabs (trebleRight) < 1.0e-10f)
        trebleRight = 0.0f;
    sampled_voice::Retire (voices, activeVoices);
}
