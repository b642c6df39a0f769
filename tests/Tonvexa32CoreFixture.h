#pragma once

// A 3.2 core in a test: built as the wind tracker builds it, with helpers that write spectra
// into its four arrays (hand-made, or those of steady tones) and run its block analysis on them.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "recognition/STFT.h"
#include "recognition/Tonvexa32Core.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>

namespace tonvexa::test
{
struct Tonvexa32CoreFixture : testing::Test
{
    static constexpr double kPi = 3.14159265358979323846;

    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<Tonvexa32Core> core;

    int builtNote = 40, builtRate = 44100;

    // A wind-tracker core sized for a lowest note.
    void Build (int lowestNote = 40, int rate = 44100)
    {
        builtNote = lowestNote;
        builtRate = rate;
        core = std::make_unique<Tonvexa32Core> (*api, 77.78174591064453f);
        core->SetSampleRate (rate);
        core->SetLowestNote (lowestNote, 0.0f);
    }

    struct Tone
    {
        float hz, level;
    };

    // Writes into the core's four arrays the spectra of steady harmonic tones (harmonic h at
    // level / h, 20 harmonics below 10 kHz) as a core of the same size measures them once its
    // longest frame is full. A scratch core makes them, so the tracks of this one stay as they are.
    void ToneSpectra (std::initializer_list<Tone> tones)
    {
        auto scratch = std::make_unique<Tonvexa32Core> (*api, 77.78174591064453f);
        scratch->SetSampleRate (builtRate);
        scratch->SetLowestNote (builtNote, 0.0f);
        MonoBuffer block;
        block.sampleCount = 128;
        const int blocks = int (scratch->stft[3]->GetFrameLength()) / 128 + 2;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 128; ++i)
            {
                const double t = double (b * 128 + i) / builtRate;
                double v = 0.0;
                for (const Tone& tone : tones)
                    for (int h = 1; h <= 20 && h * tone.hz < 10000.0f; ++h)
                        v += tone.level / h * std::sin (2.0 * kPi * h * tone.hz * t);
                block.samples[i] = float (v);
            }
            scratch->Process (block);
        }
        std::copy (&scratch->spectrum[0][0], &scratch->spectrum[0][0] + 4 * Tonvexa32Core::kBins, &core->spectrum[0][0]);
    }

    void ClearSpectra()
    {
        for (auto& s : core->spectrum)
            std::fill (std::begin (s), std::end (s), 0.0f);
    }

    // Harmonics 1..count of hz below the spectra's top, harmonic h at level / h, each drawn as
    // a main lobe as wide as the resolution's Welch window makes it (first zero 1.43 · N / L
    // bins from the centre).
    void AddTone (float hz, float level, std::initializer_list<int> resolutions = { 0, 1, 2 }, int count = 20)
    {
        for (int r : resolutions)
        {
            const double halfWidth = 1.43 * core->fftSize / double (core->stft[r]->GetFrameLength());
            for (int h = 1; h <= count; ++h)
            {
                const double x = core->BinOf (double (h) * hz);
                for (int k = int (std::ceil (x - halfWidth)); k <= int (std::floor (x + halfWidth)); ++k)
                {
                    const double d = (k - x) / halfWidth;
                    if (k >= 0 && k < Tonvexa32Core::kBins && std::abs (d) < 1.0)
                        core->spectrum[r][k] += float (level / h * (1.0 - d * d));
                }
            }
        }
    }

    const DedoridFrame& Block() { return *core->AnalyseSpectra (128); }

    // The block's hand-made spectra analysed n times; returns the last frame.
    const DedoridFrame& Blocks (int n)
    {
        const DedoridFrame* f = nullptr;
        for (int i = 0; i < n; ++i)
            f = core->AnalyseSpectra (128);
        return *f;
    }

    int TrackOf (const DedoridFrame::Voice& v) const
    {
        for (int k = 0; k < Tonvexa32Core::kTrackCount; ++k)
            if (core->voiceIdOfTrack[k] == v.nid)
                return k;
        return -1;
    }
};
} // namespace tonvexa::test
