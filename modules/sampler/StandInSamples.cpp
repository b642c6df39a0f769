#include "modules/sampler/StandInSamples.h"

#include "framework/DedoridFrame.h"
#include "modules/sampler/SampleGroupLoader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace stand_in_samples_detail
{
constexpr double kTwoPi = 6.283185307179586;
constexpr int kMaxHarmonics = 40;
constexpr double kTopHz = 12000.0;       // no partial above this (nor above 0.45 of the rate)
constexpr double kLoopSeconds = 0.5;     // a sustained sound's loop, about
constexpr double kLoopStartSeconds = 0.3; // where it starts, after the attack
constexpr float kPeak = 0.8f;

enum class Play
{
    sustained,  // attack, then a seamless loop
    once,       // attack, hold, short release
    plucked     // struck, then decays (upper partials faster)
};

// How one stand-in sounds.
struct Voice
{
    // Relative level of harmonic h (1-based) at full brightness.
    double (*harmonic) (int h, double hz) = nullptr;
    double brightness = 1.0;     // 1: as the timbre is; lower: upper partials softer
    double attackSeconds = 0.05;
    Play play = Play::sustained;
    double seconds = 0.0;        // length of a sound that plays once
    double vibratoCents = 0.0;
    double vibratoHz = 5.0;
    double tremoloDepth = 0.0;   // 0..1 of the level
    double tremoloHz = 12.0;
    double trillSemitones = 0.0; // > 0: alternates with the note this far above
    double trillHz = 7.0;
    double noise = 0.0;          // breath or bow noise, of the harmonics' level
};

double Gauss (double x, double width) { return std::exp (-0.5 * (x / width) * (x / width)); }

// Timbres: a rough spectral envelope of each instrument.
double Sax (int h, double hz) { return std::pow (h, -0.8) * (0.6 + 1.4 * Gauss (std::log2 (hz / 1500.0), 0.8)); }
double Clarinet (int h, double hz)
{
    // The cylindrical bore: odd harmonics strong, even ones weak below about 2 kHz.
    const double odd = h % 2 == 1 ? 1.0 : (hz < 2000.0 ? 0.08 : 0.4);
    return odd / h;
}
double Flute (int h, double) { return std::pow (0.38, h - 1); }
double Brass (int h, double hz) { return std::pow (h, -0.55) * (0.7 + 0.6 * Gauss (std::log2 (hz / 1000.0), 1.0)); }
double Bassoon (int h, double hz)
{
    // A weak fundamental under a formant near 500 Hz.
    return (h == 1 ? 0.45 : 1.0) * std::pow (h, -0.9) * (0.5 + 2.0 * Gauss (std::log2 (hz / 500.0), 0.7));
}
double Cello (int h, double hz)
{
    // A bowed string's sawtooth through a body with resonances near 250 and 600 Hz.
    return (1.0 / h) * (0.7 + 0.5 * Gauss (std::log2 (hz / 250.0), 0.4) + 0.4 * Gauss (std::log2 (hz / 600.0), 0.5));
}

// Deterministic noise: a 32-bit linear congruential generator.
struct Noise
{
    explicit Noise (std::uint32_t seed) : state (seed) {}
    double Next()
    {
        state = state * 1664525u + 1013904223u;
        return (double) (state >> 8) / (double) (1u << 24) * 2.0 - 1.0;
    }
    std::uint32_t state;
};

// The voice a sample name asks for; false for a name of no known instrument.
bool VoiceFor (const juce::String& stem, Voice& voice)
{
    const auto word = [&stem] (const char* text) { return stem.contains (text); };
    const bool loud = word ("_v2_");
    if (stem.startsWith ("sax_"))
        voice = { .harmonic = Sax, .brightness = loud ? 1.0 : 0.7, .attackSeconds = 0.05, .vibratoCents = 14,
                  .noise = 0.025 };
    else if (stem.startsWith ("clarinet_"))
        voice = { .harmonic = Clarinet, .brightness = loud ? 1.0 : 0.7, .attackSeconds = 0.04, .noise = 0.01 };
    else if (stem.startsWith ("flute_"))
        voice = { .harmonic = Flute, .brightness = loud ? 1.0 : 0.75, .attackSeconds = 0.08, .vibratoCents = 18,
                  .noise = 0.05 };
    else if (stem.startsWith ("brass_"))
        voice = { .harmonic = Brass, .brightness = loud ? 1.0 : 0.6, .attackSeconds = 0.07, .noise = 0.006 };
    else if (stem.startsWith ("bassoon_"))
    {
        voice = { .harmonic = Bassoon, .brightness = 0.9, .attackSeconds = 0.05, .vibratoCents = 8, .noise = 0.015 };
        if (word ("_stacc"))
        {
            voice.play = Play::once;
            voice.seconds = 0.3;
            voice.attackSeconds = 0.02;
        }
    }
    else if (stem.startsWith ("cello_"))
    {
        voice = { .harmonic = Cello, .attackSeconds = 0.08, .vibratoCents = 20, .vibratoHz = 5.5, .noise = 0.012 };
        voice.brightness = word ("_piano") ? 0.6 : word ("_mezzo_forte") ? 0.8 : 1.0;
        if (word ("_tremolo"))
        {
            voice.vibratoCents = 0;
            voice.tremoloDepth = 0.6;
            voice.attackSeconds = 0.03;
        }
        else if (word ("_trills_"))
        {
            voice.play = Play::once;
            voice.seconds = 2.0;
            voice.vibratoCents = 0;
            voice.trillSemitones = word ("_whole_tone") ? 2.0 : 1.0;
        }
        else if (word ("_pizzicato"))
        {
            voice.play = Play::plucked;
            voice.seconds = 1.5;
            voice.attackSeconds = 0.002;
            voice.vibratoCents = 0;
            voice.noise = 0.0;
        }
        else if (word ("_staccato"))
        {
            voice.play = Play::once;
            voice.seconds = 0.35;
            voice.attackSeconds = word ("_up") ? 0.015 : 0.025;
            voice.vibratoCents = 0;
        }
    }
    else
        return false;
    return true;
}

// The key: the region's key centre, else the number that ends the name.
int KeyOf (const SampleRegion& region, const juce::String& stem)
{
    if (region.pitch_keycenter >= 1 && region.pitch_keycenter <= 127)
        return region.pitch_keycenter;
    const auto digits = stem.fromLastOccurrenceOf ("_", false, false);
    return digits.containsOnly ("0123456789") && digits.isNotEmpty() ? digits.getIntValue() : 0;
}

void Synthesise (const Voice& voice, int key, std::uint32_t seed, SampleRegion& region)
{
    const double rate = kStandInRate;
    const double hz = MidiToHz ((double) key);

    // Lengths. A sustained sound repeats exactly every `period` samples from `loopStart` on: the
    // fundamental runs a whole number of cycles in it (so every harmonic does), and so do the
    // vibrato and the tremolo; the frequency moves by less than a tenth of a cent for it.
    int period = 0, loopStart = 0, total = 0;
    double f0 = hz, vibratoHz = voice.vibratoHz, tremoloHz = voice.tremoloHz;
    if (voice.play == Play::sustained)
    {
        const double cycles = std::max (1.0, std::round (kLoopSeconds * hz));
        period = (int) std::lround (cycles * rate / hz);
        f0 = cycles * rate / period;
        const double seconds = period / rate;
        vibratoHz = std::max (1.0, std::round (voice.vibratoHz * seconds)) / seconds;
        tremoloHz = std::max (1.0, std::round (voice.tremoloHz * seconds)) / seconds;
        loopStart = (int) std::lround (std::max (kLoopStartSeconds, 2.0 * voice.attackSeconds) * rate);
        total = loopStart + period + 1; // one frame past the loop end, equal to its start
    }
    else
        total = (int) std::lround (voice.seconds * rate);

    // Partials.
    std::vector<double> level;
    for (int h = 1; h <= kMaxHarmonics; ++h)
    {
        const double partialHz = h * f0 * (voice.trillSemitones > 0 ? std::pow (2.0, voice.trillSemitones / 12.0) : 1.0);
        if (partialHz > std::min (kTopHz, 0.45 * rate))
            break;
        level.push_back (voice.harmonic (h, h * f0) * std::pow (h, -(1.0 - voice.brightness) * 1.5));
    }
    Noise random (seed);
    std::vector<double> phases (level.size());
    for (auto& p : phases)
        p = (random.Next() + 1.0) * 0.5 * kTwoPi;

    // Breath or bow noise: a smoothed noise table, repeating with the loop when there is one.
    const int noiseLength = period > 0 ? period : total;
    std::vector<double> noise ((size_t) std::max (1, noiseLength));
    double smooth = 0.0;
    for (int pass = 0; pass < 2; ++pass) // the second pass starts from the first's end: no seam
        for (auto& v : noise)
            v = smooth = 0.7 * smooth + 0.3 * random.Next();

    // A plucked string's partials decay, the upper ones faster; low notes ring longer.
    std::vector<double> amplitude (level), decay (level.size(), 1.0);
    if (voice.play == Play::plucked)
    {
        const double seconds = 0.25 + 0.4 * std::clamp ((60.0 - key) / 24.0, 0.0, 1.0);
        for (size_t i = 0; i < decay.size(); ++i)
            decay[i] = std::exp (-(1.0 + 0.35 * (double) i) / (seconds * rate));
    }

    const double vibratoDepth = (std::pow (2.0, voice.vibratoCents / 1200.0) - 1.0) * f0 / vibratoHz;
    const double trillRatio = std::pow (2.0, voice.trillSemitones / 12.0);
    double accumulated = 0.0; // the fundamental's phase, for trills
    region.left.assign ((size_t) total + (size_t) kRegionTailFrames, 0.0f);
    double peak = 0.0;
    std::vector<double> raw ((size_t) total);
    for (int n = 0; n < total; ++n)
    {
        const double t = n / rate;
        double phase = kTwoPi * f0 * t + vibratoDepth * std::sin (kTwoPi * vibratoHz * t);
        if (voice.trillSemitones > 0.0)
        {
            // Alternates between the note and the one above, gliding over a few milliseconds.
            const double upper = std::clamp (0.5 + 3.0 * std::sin (kTwoPi * voice.trillHz * t), 0.0, 1.0);
            accumulated += kTwoPi * f0 * (1.0 + (trillRatio - 1.0) * upper) / rate;
            phase = accumulated;
        }
        double v = 0.0;
        for (size_t i = 0; i < level.size(); ++i)
        {
            v += amplitude[i] * std::sin ((double) (i + 1) * phase + phases[i]);
            amplitude[i] *= decay[i];
        }
        v += voice.noise * 4.0 * noise[(size_t) (n % noiseLength)];
        if (voice.tremoloDepth > 0.0)
            v *= 1.0 - voice.tremoloDepth * 0.5 * (1.0 + std::sin (kTwoPi * tremoloHz * t));

        // Envelope: a raised-cosine attack; sounds that play once fade over their last 60 ms.
        double envelope = 1.0;
        if (t < voice.attackSeconds)
            envelope = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * t / voice.attackSeconds);
        if (voice.play != Play::sustained)
        {
            const double left = (total - n) / rate;
            if (left < 0.06)
                envelope *= left / 0.06;
        }
        raw[(size_t) n] = v * envelope;
        peak = std::max (peak, std::abs (raw[(size_t) n]));
    }
    const double scale = peak > 0.0 ? kPeak / peak : 0.0;
    for (int n = 0; n < total; ++n)
        region.left[(size_t) n] = (float) (raw[(size_t) n] * scale);
    if (period > 0)
        region.left[(size_t) (loopStart + period)] = region.left[(size_t) loopStart];

    region.right.clear();
    region.sampleRate = (float) rate;
    region.offset = 0;
    region.end = total;
    region.loop_start = period > 0 ? loopStart : 0;
    region.loop_end = period > 0 ? loopStart + period : 0;
}
} // namespace stand_in_samples_detail

bool MakeStandInSample (SampleRegion& region, const juce::String& fileName)
{
    using namespace stand_in_samples_detail;
    const auto stem = fileName.toLowerCase().upToLastOccurrenceOf (".", false, false);
    Voice voice;
    if (! VoiceFor (stem, voice))
        return false;
    const int key = KeyOf (region, stem);
    if (key < 1 || key > 127)
        return false;
    // The seed follows the name, so each sample has its own noise and phases.
    std::uint32_t seed = 2166136261u;
    for (const auto c : stem.toStdString())
        seed = (seed ^ (std::uint8_t) c) * 16777619u;
    Synthesise (voice, key, seed, region);
    if (region.pitch_keycenter < 1 || region.pitch_keycenter > 127)
        region.pitch_keycenter = key;
    return true;
}
