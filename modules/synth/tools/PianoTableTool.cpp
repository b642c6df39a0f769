// Build-time generator of the two sampled pianos' stand-in recordings.
//
//   tonvexa_piano_tables <output folder>
//
// Writes EPianoSamples.bin and PianoSamples.bin (16-bit little-endian mono, laid out as
// PianoSampleTables.h says) and PianoSampleData.cpp, which pulls both into the image with the
// assembler's .incbin. Deterministic: the same build gives the same bytes.
//
// Each key group holds a tone at its root key: a short attack at the key's exact pitch that
// decays towards a steady level, then, from a little before the loop, a tail that repeats
// exactly every loop length (each partial is moved to a whole number of cycles in the loop over
// a short glide). The loop therefore plays seamlessly, and the loop-end cross-fade the electric
// piano applies at start blends equal samples. Electric piano: a bell-like attack partial over
// a fundamental and its octave, the three velocity layers differing in brightness and level.
// Piano: eight slightly stretched (inharmonic) partials.

#include "modules/synth/PianoSampleTables.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace piano_table_tool
{
constexpr double kTwoPi = 6.283185307179586;
constexpr int kGlide = 1024;       // samples over which the partials move onto the loop's grid
constexpr int kLoopMargin = 64;    // the repeating tail starts this far before the loop

struct Partial
{
    double ratio;      // of the root frequency
    double amplitude;  // relative
    bool attackOnly;   // fades out before the repeating tail
    double decay;      // seconds of the attack-only partial's decay
};

double RootHz (int key) { return 440.0 * std::pow (2.0, (key - 69) / 12.0); }

// Fills samples[first .. last] with one group's tone. `end` and `loop` are the group's loop
// end and length; the tail from end - loop - kLoopMargin on repeats every `loop` samples.
void MakeTone (std::vector<std::int16_t>& samples, int first, int last, int end, int loop, double rate, int rootKey,
               const std::vector<Partial>& partials, double level, double sustain, double attackSeconds)
{
    const double f0 = RootHz (rootKey);
    const int tail = std::max (first, end - loop - kLoopMargin);
    const int glideStart = std::max (first, tail - kGlide);

    struct State
    {
        double exact, looped, phase, amplitude;
        bool attackOnly;
        double decay;
    };
    std::vector<State> states;
    double norm = 0.0;
    for (const auto& p : partials)
    {
        const double exact = p.ratio * f0;
        const double cycles = std::max (1.0, std::round (exact * loop / rate));
        const double looped = cycles * rate / loop;
        if (exact >= 0.45 * rate || looped >= 0.45 * rate)
            continue;
        states.push_back ({ exact, looped, 0.0, p.amplitude, p.attackOnly, p.decay });
        norm += p.amplitude;
    }
    if (norm <= 0.0)
        norm = 1.0;

    auto toSample = [&] (double v) {
        const double scaled = std::round (v * level * 32767.0 / norm);
        return (std::int16_t) std::clamp (scaled, -32767.0, 32767.0);
    };

    // Attack and glide, with phases accumulated sample by sample.
    for (int n = first; n < tail; ++n)
    {
        const double t = (n - first) / rate;
        // 1 until the glide, then falling to 0 at the tail: the attack's excess is gone there.
        const double w = n < glideStart ? 1.0 : 1.0 - (double) (n - glideStart) / (double) (tail - glideStart);
        const double onset = std::min (1.0, (n - first) / 16.0);
        const double envelope = sustain + (1.0 - sustain) * std::exp (-t / attackSeconds) * w;
        double v = 0.0;
        for (auto& s : states)
        {
            const double g = n < glideStart ? 0.0 : (double) (n - glideStart) / (double) (tail - glideStart);
            const double hz = s.exact + (s.looped - s.exact) * g;
            const double a = s.attackOnly ? s.amplitude * std::exp (-t / s.decay) * w : s.amplitude * envelope;
            v += a * std::sin (s.phase);
            s.phase = std::fmod (s.phase + kTwoPi * hz / rate, kTwoPi);
        }
        samples[(size_t) n] = toSample (v * onset);
    }

    // The repeating tail: one loop's worth at the steady level, then copied onwards.
    for (int n = tail; n <= last; ++n)
    {
        const int k = (n - tail) % loop;
        if (n - tail >= loop)
        {
            samples[(size_t) n] = samples[(size_t) (n - loop)];
            continue;
        }
        double v = 0.0;
        for (const auto& s : states)
            if (! s.attackOnly)
                v += s.amplitude * sustain * std::sin (s.phase + kTwoPi * s.looped * k / rate);
        samples[(size_t) n] = toSample (v * std::min (1.0, (n - first) / 16.0));
    }
}

std::vector<std::int16_t> MakeEPiano()
{
    using namespace piano_layout;
    std::vector<std::int16_t> samples ((size_t) kEPianoSamples, 0);
    for (int g = 0; g < kEPianoGroups; ++g)
    {
        const auto& group = kEPianoKeyGroups[g];
        if (g > 0 && group.start == kEPianoKeyGroups[g - 1].start)
            continue; // shares the samples of the group before it
        const int layer = g % 3;
        const int next = g + 1 < kEPianoGroups ? kEPianoKeyGroups[g + 1].start : kEPianoSamples;
        const std::vector<Partial> partials = {
            { 1.0, 1.0, false, 0.0 },
            { 2.0, 0.12 + 0.12 * layer, false, 0.0 },
            { 5.43, 0.25 + 0.25 * layer, true, 0.025 + 0.01 * layer },
        };
        MakeTone (samples, group.start, next - 1, group.end, group.loop, kEPianoRate, kEPianoKeyGroups[g - layer].root,
                  partials, 0.2 + 0.1 * layer, 0.3, 0.35);
    }
    return samples;
}

std::vector<std::int16_t> MakePiano()
{
    using namespace piano_layout;
    std::vector<std::int16_t> samples ((size_t) kPianoSamples, 0);
    constexpr double inharmonicity = 0.0004;
    std::vector<Partial> partials;
    for (int h = 1; h <= 8; ++h)
        partials.push_back ({ h * std::sqrt (1.0 + inharmonicity * h * h), 1.0 / std::pow (h, 1.3), false, 0.0 });
    constexpr int lastRead = 586344; // the last index playback reads
    for (int g = 0; g < kPianoGroups; ++g)
    {
        const auto& group = kPianoKeyGroups[g];
        const int last = g + 1 < kPianoGroups ? kPianoKeyGroups[g + 1].start - 1 : lastRead;
        MakeTone (samples, group.start, last, group.end, group.loop, kPianoRate, group.root, partials, 0.7, 0.35, 0.5);
    }
    for (int n = lastRead + 1; n < kPianoSamples; ++n)
        samples[(size_t) n] = samples[(size_t) lastRead];
    return samples;
}

bool WriteSamples (const std::string& path, const std::vector<std::int16_t>& samples, std::uint64_t& hash)
{
    std::string bytes;
    bytes.reserve (samples.size() * 2);
    hash = 1469598103934665603ull;
    for (const auto s : samples)
    {
        const auto u = (std::uint16_t) s;
        for (const char c : { (char) (u & 0xff), (char) (u >> 8) })
        {
            bytes += c;
            hash = (hash ^ (std::uint8_t) c) * 1099511628211ull;
        }
    }
    std::ifstream existing (path, std::ios::binary);
    std::stringstream old;
    old << existing.rdbuf();
    if (existing && old.str() == bytes)
        return true; // unchanged: keep the file's time
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (bytes.data(), (std::streamsize) bytes.size());
    return (bool) out;
}

std::string AssemblerPath (const std::string& path)
{
    std::string s;
    for (const char c : path)
    {
        if (c == '"' || c == '\\')
            s += '\\';
        s += c;
    }
    return s;
}

// One table as a hidden global symbol in the given section.
std::string Incbin (const char* symbol, const char* section, const std::string& path)
{
    return std::string ("asm (\".section ") + section + "\\n.balign 16\\n.global " + symbol + "\\n.hidden " + symbol
           + "\\n" + symbol + ":\\n.incbin \\\"" + AssemblerPath (path) + "\\\"\\n.previous\\n\");\n";
}
} // namespace piano_table_tool

int main (int argc, char** argv)
{
    using namespace piano_table_tool;
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tonvexa_piano_tables <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const std::string ePath = folder + "/EPianoSamples.bin";
    const std::string pPath = folder + "/PianoSamples.bin";
    std::uint64_t eHash = 0, pHash = 0;
    if (! WriteSamples (ePath, MakeEPiano(), eHash) || ! WriteSamples (pPath, MakePiano(), pHash))
    {
        std::fprintf (stderr, "tonvexa_piano_tables: cannot write into %s\n", folder.c_str());
        return 1;
    }

    // The hashes make the source change whenever the tables do, so the object is rebuilt
    // (the build does not see into .incbin).
    char hashes[96];
    std::snprintf (hashes, sizeof hashes, "// tables %016llx %016llx\n", (unsigned long long) eHash,
                   (unsigned long long) pHash);
    std::string code = "// Generated by tonvexa_piano_tables: the pianos' stand-in recordings, pulled in with .incbin.\n";
    code += hashes;
    // The electric piano's table is written once at start (its loop cross-fade): writable data.
    code += Incbin ("tonvexa_epiano_table", ".data", ePath);
    code += Incbin ("tonvexa_piano_table", ".rodata", pPath);

    const std::string target = folder + "/PianoSampleData.cpp";
    std::ifstream existing (target);
    std::stringstream old;
    old << existing.rdbuf();
    if (! existing || old.str() != code)
    {
        std::ofstream out (target, std::ios::trunc);
        out << code;
        if (! out)
            return 1;
    }
    return 0;
}
