/*
 * Plays looped recordings through a low-pass per voice and widens the sum with a short comb.
 * RecomputeParameters derives the coefficients, NoteOn freezes most of them into a voice, and
 * NoteOff and the controllers change decays or the values the next note will read. RenderBlock
 * applies the MIDI before its first frame, whatever an event's position in the block, then runs
 * the voices, the comb and finally Retire. Only the comb depth acts on notes already sounding;
 * volume, muffling and tuning wait for the next strike.
 */
#include "modules/synth/mdaPiano.h"

#include "modules/synth/PianoSampleTables.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace piano_detail
{
// The order defines the indices used by P(), the FormatDisplay cases and the columns of kPrograms.
constexpr SynthParameterInfo kParameterInfo[mdaPiano::kParameters] = {
    { "Envelope Decay", "%" },       { "Envelope Release", "%" },     { "Hardness Offset", "%" },
    { "Velocity to Hardness", "%" }, { "Muffling Filter", "%" },      { "Velocity to Muffling", "%" },
    { "Velocity Sensitivity", "%" }, { "Stereo Width", "%" },         { "Polyphony", "voices" },
    { "Fine Tuning", "cents" },      { "Random Detuning", "cents" },  { "Stretch Tuning", "cents" },
};

struct Program
{
    const char* name;
    float values[mdaPiano::kParameters];
};

// Plain has Stereo Width 0, which zeroes both the key spread and the comb depth, so its two
// outputs are identical.
constexpr Program kPrograms[mdaPiano::kPrograms] = {
    { "Bright", { 0.5f, 0.5f, 0.5f, 0.5f, 0.803f, 0.251f, 0.333f, 0.5f, 0.33f, 0.5f, 0.246f, 0.5f } },
    { "Plain", { 0.5f, 0.5f, 0.5f, 0.5f, 0.751f, 0.0f, 0.452f, 0.0f, 0.33f, 0.5f, 0.0f, 0.5f } },
    { "Compressed", { 0.902f, 0.399f, 0.623f, 0.5f, 1.0f, 0.331f, 0.299f, 0.499f, 0.33f, 0.5f, 0.0f, 0.5f } },
    { "Dance", { 0.399f, 0.251f, 1.0f, 0.5f, 0.672f, 0.124f, 0.127f, 0.249f, 0.33f, 0.5f, 0.283f, 0.667f } },
    { "Concert", { 0.648f, 0.5f, 0.5f, 0.5f, 0.298f, 0.602f, 0.55f, 0.85f, 0.356f, 0.5f, 0.339f, 0.66f } },
    { "Dark", { 0.5f, 0.602f, 0.0f, 0.5f, 0.304f, 0.2f, 0.336f, 0.651f, 0.33f, 0.5f, 0.317f, 0.5f } },
    { "School", { 0.45f, 0.598f, 0.626f, 0.5f, 0.603f, 0.5f, 0.174f, 0.331f, 0.33f, 0.5f, 0.421f, 0.801f } },
    { "Broken", { 0.05f, 0.957f, 0.5f, 0.5f, 0.299f, 1.0f, 0.0f, 0.5f, 0.33f, 0.45f, 0.718f, 0.0f } },
};
} // namespace piano_detail

mdaPiano::mdaPiano() : SynthCore (kPrograms, kParameters, piano_detail::kParameterInfo)
{
    combMask = 127;
    for (int i = 0; i < kPrograms; ++i)
        FillProgram (i, piano_detail::kPrograms[i].name, piano_detail::kPrograms[i].values);
    RecomputeParameters();
    samples = PianoSampleTable();
    for (auto& v : voices)
    {
        v.level = 0.0f;
        v.decay = 0.99f;
    }
    volume = 0.2f;
    // Close to what controllers 1 and 67 give at value 0, 0.01 * 127 * 127 = 161.29.
    muff = 160.0f;
    activeVoices = 0;
    combWrite = 0;
    std::fill (std::begin (comb), std::end (comb), 0.0f);
    RecomputeParameters();
}

void mdaPiano::RecomputeParameters() noexcept
{
    inverseRate = 1.0f / sampleRate;
    size = SynthTruncate (12.0f * P (2) - 6.0f);
    sizeVel = 0.12f * P (3);
    muffVel = 5.0f * P (5) * P (5);
    velSense = 1.0f + 2.0f * P (6);
    // Lowers the exponent to 0.25 at 0 and joins the straight line at P(6) = 0.25 without a step.
    if (P (6) < 0.25f)
        velSense -= 0.75f - 3.0f * P (6);
    fine = P (9) - 0.5f;
    random = 0.077f * P (10) * P (10);
    // Semitones per squared key distance from 60: at full setting key 108 rises by 0.000217 * 2304
    // = 0.5 semitone, and at 0.5 there is no stretch.
    stretch = 0.000434f * (P (11) - 0.5f);
    combDepth = P (7) * P (7);
    // Turns the voices down as the comb adds level: 1.5 without comb, 0.71 at full depth.
    trim = 1.5f - 0.79f * combDepth;
    width = std::min (0.04f * P (7), 0.03f);
}

void mdaPiano::SetSampleRate (float rate) noexcept
{
    // Written as a negation so that NaN is rejected along with zero and negative rates.
    if (! (rate > 0.0f))
        return;
    // The longer comb keeps the delay near 3 ms at high rates. combWrite needs no reset: an index
    // above 127 is still inside the array, and the next masking brings it into range.
    combMask = rate > 64000.0f ? 255 : 127;
    std::fill (std::begin (comb), std::end (comb), 0.0f);
    SynthCore::SetSampleRate (rate);
}

void mdaPiano::FormatDisplay (int index, float p, char* scratch, int n) const noexcept
{
    const auto size_ = (size_t) n;
    switch (index)
    {
        case 2:
        case 9:
        case 11: std::snprintf (scratch, size_, "%+.1f", (double) (100.0f * p - 50.0f)); break;
        case 4: std::snprintf (scratch, size_, "%.0f", (double) (100.0f - 100.0f * p)); break;
        case 7: std::snprintf (scratch, size_, "%.0f", (double) (200.0f * p)); break;
        case 8: std::snprintf (scratch, size_, "%d", kPolyphony); break;
        case 10: std::snprintf (scratch, size_, "%.1f", (double) (50.0f * p * p)); break;
        default: std::snprintf (scratch, size_, "%.0f", (double) (100.0f * p)); break;
    }
}

void mdaPiano::NoteOn (int note, int velocity) noexcept
{
    using namespace piano_layout;
    if (velocity <= 0)
        return;
    // The cap bounds the level, hardness and muffling terms below alike.
    const int vel = std::min (velocity, 100);
    const float ifs = inverseRate;
    Voice& v = voices[sampled_voice::Pick (voices, activeVoices, kPolyphony)];

    // 2. Pitch spread, stretched above middle C.
    const int k = (note - 60) * (note - 60);
    float detune = fine + random * ((float) (k % 13) - 6.5f);
    if (note > 60)
        detune += stretch * (float) k;

    // 3. Hardness: harder strikes reach for a higher recording.
    int s = size;
    // A larger s ends the search earlier, so the note plays an earlier group's recording
    // transposed further. With sizeVel 0.06, velocity 100 adds 3, and a group with a high of 60
    // then still takes note 63.
    if (vel > 40)
        s += SynthTruncate (sizeVel * (float) (vel - 40));
    int g = 0;
    while (kPianoKeyGroups[g].high + s < note && g + 1 < kPianoGroups)
        ++g;

    // 4. Playback.
    const float semitones = (float) (note - kPianoKeyGroups[g].root) + detune;
    // In 1/65536 of a source sample per frame: at 44100 Hz an untransposed note steps by 32768,
    // half a sample.
    v.step = SynthTruncate ((float) std::exp (0.05776226505 * (double) semitones) * 22050.0f * ifs * 65536.0f);
    v.fraction = 0;
    v.position = kPianoKeyGroups[g].start;
    v.end = kPianoKeyGroups[g].end;
    v.loopLength = kPianoKeyGroups[g].loop;

    // 5. Level.
    v.level = (0.5f + velSense) * std::pow (0.0078f * (float) vel, velSense);

    // 6. Muffling low-pass, opening with velocity.
    float m = 50.0f + P (4) * P (4) * muff + muffVel * (float) (vel - 64);
    m = std::max (m, 55.0f + 0.25f * (float) note);
    // The upper limit makes the coefficient exactly 1 at 44100 Hz, since 210 * 210 = 44100.
    m = std::min (m, 210.0f);
    v.muffleCoef = m * m * ifs;
    // A reused voice must not start with the filter history of its previous note.
    v.muffleOut = v.muffleIn = 0.0f;

    // 7. Stereo spread by key.
    v.note = note;
    const int n = std::clamp (note, 12, 108);
    const float t = volume * trim;
    // Left and right add up to 2t for each key, so the spread moves a note without changing its
    // summed level.
    v.gainRight = t + t * width * (float) (n - 60);
    v.gainLeft = 2.0f * t - v.gainRight;

    // 8. Decay.
    double l = 2.0 * (double) P (0);
    // Shortens the range of the lower half: l starts at 0.25 instead of 0, and the correction
    // reaches zero at P(0) = 0.5, where l is 1.
    if (l < 1.0)
        l += 0.25 - 0.5 * (double) P (0);
    v.decay = (float) std::exp (-(double) ifs * std::exp (-0.6 + 0.033 * (double) std::max (n, 44) - l));
}

void mdaPiano::NoteOff (int note) noexcept
{
    if (note >= kUndampedNote)
        return; // the top notes have no dampers: they ring on with their own decay
    // Key 60 at the middle setting gives about 7.5 per second, a time constant near 130 ms.
    const auto releaseDecay
        = (float) std::exp (-(double) inverseRate * std::exp (2.0 + 0.017 * (double) note - 2.0 * (double) P (1)));
    for (auto& v : voices)
        if (v.note == note)
            v.decay = releaseDecay;
}

void mdaPiano::Controller (int number, int value) noexcept
{
    switch (number)
    {
        case 1:
        // A higher value muffles more, down to 0 at 127. Only NoteOn reads muff, so sounding notes
        // keep their filter.
        case 67: muff = 0.01f * (float) ((127 - value) * (127 - value)); break;
        case 7: volume = (float) (value * value) * 2e-5f; break;
        default:
            if (number >= 123)
            {
                for (auto& v : voices)
                    v.decay = 0.99f;
                muff = 160.0f;
            }
            break;
    }
}

void mdaPiano::RenderBlock (float* outLeft, float* outRight, int frames, const juce::MidiBuffer& midi) noexcept
{
    sampled_voice::ApplyMidi (*this, midi);

    for (int n = 0; n < frames; ++n)
    {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < activeVoices; ++i)
        {
            Voice& v = voices[i];
            const float x = (float) sampled_voice::Next (v, samples) * v.level * (1.0f / 32768.0f);
            v.level *= v.decay;
            // One pole fed by the sum of the current and previous input, which cancels at half the
            // sample rate; a steady input comes out doubled.
            v.muffleOut += v.muffleCoef * (x + v.muffleIn - v.muffleOut);
            v.muffleIn = x;
            l += v.gainLeft * v.muffleOut;
            r += v.gainRight * v.muffleOut;
            // A sum that runs away is dropped rather than carried into the comb.
            if (! (l > -2.0f && l < 2.0f))
                l = 0.0f;
            // The negated range also catches NaN, which fails both comparisons. Testing inside the
            // voice loop lets later voices still add to a bounded sum.
            if (! (r > -2.0f && r < 2.0f))
                r = 0.0f;
        }
        comb[combWrite] = l + r;
        // After the step the index points at the oldest slot, written combMask frames ago, which
        // is read before the next frame overwrites it.
        combWrite = (combWrite + 1) & combMask;
        const float c = combDepth * comb[combWrite];
        // The delayed sum enters with opposite signs, so it cancels when the outputs are added to
        // mono.
        outLeft[n] = l + c;
        outRight[n] = r - c;
    }
    // Runs after the loop so that the voice list stays fixed while frames index it.
    sampled_voice::Retire (voices, activeVoices);
}
