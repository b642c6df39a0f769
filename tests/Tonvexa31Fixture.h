#pragma once

// A 3.1 core over a real host API, with helpers that write its band levels and spectrum by
// hand: a harmonic tone of levels a / k at harmonics k = 1..11.

#include "framework/DedoridAudioBlock.h"
#include "recognition/Tonvexa31Core.h"
#include "tests/HostApiFixture.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tonvexa::test
{
struct Tonvexa31Fixture : HostApiFixture
{
    static constexpr float kLowest = 77.78174591064453f;
    std::unique_ptr<Tonvexa31Core> core;

    explicit Tonvexa31Fixture (int rate = 44100)
    {
        core = std::make_unique<Tonvexa31Core> (*api, kLowest);
        if (rate > 0)
            core->SetSampleRate (rate);
    }

    // Every band level, both envelopes and the spectrum back to zero.
    void ClearLevels()
    {
        auto& c = *core;
        std::fill (std::begin (c.shortBandLevels), std::end (c.shortBandLevels), 0.0f);
        std::fill (std::begin (c.longBandLevels), std::end (c.longBandLevels), 0.0f);
        std::fill (std::begin (c.spectrum), std::end (c.spectrum), 0.0f);
    }

    // Adds a harmonic tone at f (Hz): level a / k on the two bands around p(k f) of the short
    // (and, with longToo, the long) bank and on the two bins around k f of the spectrum.
    void PaintTone (float f, float a, bool spectrumToo = true, bool longToo = false)
    {
        auto& c = *core;
        for (int k = 1; k <= Tonvexa31Core::kHarmonics; ++k)
        {
            const float level = a / (float) k;
            const float x = Tonvexa31Core::BandPosition ((float) k * f);
            if (x >= 0.0f && x < 254.0f)
                for (int j : { (int) x, (int) x + 1 })
                {
                    c.shortBandLevels[j] = std::max (c.shortBandLevels[j], level);
                    if (longToo)
                        c.longBandLevels[j] = std::max (c.longBandLevels[j], level);
                }
            const float y = (float) k * f * (float) Tonvexa31Core::kFftSize / (float) c.sampleRate;
            if (spectrumToo && y >= 0.0f && y < 1022.0f)
                for (int j : { (int) y, (int) y + 1 })
                    c.spectrum[j] = std::max (c.spectrum[j], level);
        }
    }

    // One second half with scripted candidate lists (highest score first, as the first half
    // leaves them).
    DedoridFrame& Track (std::initializer_list<PeakCandidate> levels, std::initializer_list<PeakCandidate> roots)
    {
        auto& c = *core;
        c.levelCandidates.Clear();
        for (const auto& l : levels)
            c.levelCandidates.Append (l);
        c.rootCandidates.Clear();
        for (const auto& r : roots)
            c.rootCandidates.Append (r);
        c.blockMs = 2.9f;
        c.TrackNotes();
        return c.outputFrame;
    }

    // Index of the only active slot, -1 without one (or with more).
    int ActiveSlot() const
    {
        int found = -1;
        for (int j = 0; j < Tonvexa31Core::kSlots; ++j)
            if (core->slots[j].score > 0.0f)
            {
                if (found >= 0)
                    return -1;
                found = j;
            }
        return found;
    }
};

// f(i) of the band scale, in Hz.
inline float BandHz (int band)
{
    return Tonvexa31Core::BandFrequency (band);
}

// A steady harmonic tone at f0 (harmonics 1..6 at 0.1 / k) from sample `start` on, into count
// samples of a mono buffer.
inline void HarmonicTone (MonoBuffer& buffer, int count, double f0, double rate, long start)
{
    buffer.sampleCount = count;
    for (int i = 0; i < count; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= 6; ++h)
            x += 0.1 / h * std::sin (2.0 * 3.14159265358979323846 * h * f0 * (double) (start + i) / rate);
        buffer.samples[i] = (float) x;
    }
}
} // namespace tonvexa::test
