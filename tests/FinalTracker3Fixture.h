#pragma once

// The bowed-string tracker's final stage on hand-made spectra: a record of long, medium and
// short 4096-entry magnitude spectra (bins 2048 on zero) with chosen peaks, and the stage
// built on a real host API with its spectrum module, fed such records block by block.

#include "framework/MusicHelpers.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/DFTModule.h"
#include "recognition/FinalTracker3Module.h"
#include "recognition/SpectralHelpers.h"
#include "tests/HostApiFixture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace tonvexa::test
{
// Three spectra of one block, all zero until peaks are added.
struct SpectrumRecord
{
    double rate = 44100.0;
    std::vector<float> longSpectrum = std::vector<float> (4096, 0.0f);
    std::vector<float> medium = std::vector<float> (4096, 0.0f);
    std::vector<float> shortSpectrum = std::vector<float> (4096, 0.0f);

    // A peak whose parabola through three bins has its vertex at hz (within 0.4 bin of a bin
    // centre, else at the nearest such place) with about the amplitude given.
    static void AddPeak (std::vector<float>& s, double rate, double hz, float amplitude)
    {
        const double x = hz * 4096.0 / rate;
        const int j = static_cast<int> (std::lround (x));
        const float delta = static_cast<float> (std::clamp (x - j, -0.4, 0.4));
        if (j < 1 || j > 2046)
            return;
        s[(size_t) j] = std::max (s[(size_t) j], amplitude);
        s[(size_t) j - 1] = std::max (s[(size_t) j - 1], amplitude * (0.5f - delta));
        s[(size_t) j + 1] = std::max (s[(size_t) j + 1], amplitude * (0.5f + delta));
    }

    // Harmonics 1..count of the note (MIDI, fractions allowed), harmonic k at amplitude / k
    // (or all at amplitude when flat), skipping those listed in `omit`.
    static void AddNote (std::vector<float>& s, double rate, double note, int count, float amplitude, bool flat = false,
                         std::initializer_list<int> omit = {})
    {
        const double f0 = MidiToHz (note);
        for (int k = 1; k <= count; ++k)
        {
            if (std::find (omit.begin(), omit.end(), k) != omit.end())
                continue;
            AddPeak (s, rate, k * f0, flat ? amplitude : amplitude / static_cast<float> (k));
        }
    }

    // The same note in all three spectra.
    void AddEverywhere (double note, int count, float amplitude, bool flat = false)
    {
        for (auto* s : { &longSpectrum, &medium, &shortSpectrum })
            AddNote (*s, rate, note, count, amplitude, flat);
    }

    DFTSpectra Record() const
    {
        DFTSpectra r;
        r.longSpectrum = longSpectrum.data();
        r.middleSpectrum = medium.data();
        r.shortSpectrum = shortSpectrum.data();
        return r;
    }
};

// The stage for notes lowest..highest (36..91) at the rate, noise floor -80 dB, prepared.
struct FinalTracker3Fixture
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    DFTModule dft { api };
    std::atomic<std::int32_t> lowest { 36 };
    std::atomic<std::int32_t> highest { 91 };
    FinalTracker3Module stage { api, dft, &lowest, &highest };
    FinalTracker3Module::BlockSpectra block;

    explicit FinalTracker3Fixture (double rate = 44100.0)
    {
        dft.noiseFloor = -80.0;
        stage.Prepare (0, static_cast<int> (rate), 256);
    }

    // One whole block as the owner runs it: the record published by the spectrum module, then
    // the stage's ProcessAudio.
    DedoridFrame* Run (const SpectrumRecord& record)
    {
        *dft.spectra = record.Record();
        return stage.ProcessAudio (nullptr, nullptr);
    }

    // The block's spectra with their region tables, for the steps that take them.
    FinalTracker3Module::BlockSpectra& Spectra (const SpectrumRecord& record)
    {
        block.longSpectrum = record.longSpectrum.data();
        block.mediumSpectrum = record.medium.data();
        block.shortSpectrum = record.shortSpectrum.data();
        int starts[kMaxPeakRegions], peaks[kMaxPeakRegions];
        BuildPeakRegionTable (record.shortSpectrum.data(), starts, peaks, block.shortRegions);
        BuildPeakRegionTable (record.medium.data(), starts, peaks, block.mediumRegions);
        return block;
    }

    // L(x) of the spectrum module.
    float L (double x) const { return static_cast<float> (dft.LevelAboveFloor (x)); }
};

// A hypothesis map from a list of (notes, score).
struct ScriptedSet
{
    std::vector<float> notes;
    float score = 0.0f;
};

inline FinalTracker3Module::HypothesisMap MapOf (const std::vector<ScriptedSet>& sets)
{
    FinalTracker3Module::HypothesisMap map;
    for (const auto& s : sets)
        map.Insert (s.notes.data(), static_cast<int> (s.notes.size()), s.score);
    return map;
}
} // namespace tonvexa::test
