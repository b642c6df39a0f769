#pragma once

// Hand-made candidate-search records for the hypothesis and tracking tests: chosen notes with
// their harmonic bins and amplitudes, one peak region per harmonic, and a chosen ranking.

#include "framework/DedoridFrame.h"
#include "livetracks/NoteSet.h"
#include "recognition/PitchCandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace tonvexa::test
{
class SearchFixture
{
public:
    static constexpr float kBinHz = 5.38330078125f;

    SearchFixture() : record(std::make_unique<PitchCandidateSearch>())
    {
        PitchCandidateSearch& s = *record;
        s.Reset();
        std::fill(std::begin(s.slotSum), std::end(s.slotSum), -10000.0f);
        std::fill(std::begin(s.slotF0), std::end(s.slotF0), 0.0f);
        std::memset(s.harmonicBin, 0, sizeof(s.harmonicBin));
        std::memset(s.harmonicAmp, 0, sizeof(s.harmonicAmp));
        std::memset(s.limitedAmp, 0, sizeof(s.limitedAmp));
        std::memset(s.peakAmp, 0, sizeof(s.peakAmp));
        std::memset(s.noteScore, 0, sizeof(s.noteScore));
        std::memset(s.workSpectrum, 0, sizeof(s.workSpectrum));
        std::memset(s.rootSpectrum, 0, sizeof(s.rootSpectrum));
        std::memset(s.peakOfBin, 0, sizeof(s.peakOfBin));
        std::memset(s.maskedBin, 0, sizeof(s.maskedBin));
        std::fill(std::begin(s.noiseFloor), std::end(s.noiseFloor), 0.01f);
        s.binHz = kBinHz;
    }

    PitchCandidateSearch& operator*() { return *record; }
    PitchCandidateSearch* operator->() { return record.get(); }

    // Fundamental of a MIDI note in bins.
    static float F0Bins(float note) { return static_cast<float>(MidiToHz(note)) / kBinHz; }

    // A note whose harmonics 1..amps.size() sit at round(k × f0) with the given amplitudes in
    // the root and work spectra (a later note adds to a shared bin). The note's grid slot gets
    // f0 (default: its exact frequency) and the sum of its amplitudes.
    SearchFixture& Note(int note, std::initializer_list<float> amps, float f0 = 0.0f)
    {
        PitchCandidateSearch& s = *record;
        if (f0 <= 0.0f)
            f0 = F0Bins(static_cast<float>(note));
        int k = 1;
        float sum = 0.0f;
        for (float a : amps)
        {
            const int b = static_cast<int>(std::floor(k * f0 + 0.5f));
            if (b > 1023)
                break;
            s.harmonicBin[note][k] = b;
            s.rootSpectrum[b] = std::max(s.rootSpectrum[b], a);
            s.workSpectrum[b] = std::max(s.workSpectrum[b], a);
            sum += a;
            ++k;
        }
        s.slotF0[note] = f0;
        s.slotSum[note] = sum;
        notes.push_back(note);
        return *this;
    }

    // Sets a note's grid slot directly (for pitch refinement).
    SearchFixture& Slot(int note, float f0, float sum)
    {
        record->slotF0[note] = f0;
        record->slotSum[note] = sum;
        return *this;
    }

    // Appends a ranking entry (and a candidate entry when asked); the ranking must be given
    // best first.
    SearchFixture& Rank(int note, float score, bool candidate = true)
    {
        record->ranking.push_back({score, note});
        record->noteScore[note] = score;
        if (candidate)
            record->candidates.push_back({score, note});
        return *this;
    }

    SearchFixture& LeadingNote(int note)
    {
        record->leadingNote = note;
        return *this;
    }

    // Builds the peak regions (one per non-zero bin, tiling the spectrum), the per-harmonic
    // amplitudes of every note from the spectrum, harmonic totals and the unmasked peak total.
    SearchFixture& Finish()
    {
        PitchCandidateSearch& s = *record;
        s.peaks.clear();
        s.peakStart.clear();
        s.peakEnd.clear();
        for (int b = 1; b < 1024; ++b)
            if (s.rootSpectrum[b] > 0.0f)
                s.peaks.push_back(b);
        for (std::size_t i = 0; i < s.peaks.size(); ++i)
            s.peakStart.push_back(i == 0 ? 0 : (s.peaks[i - 1] + s.peaks[i]) / 2 + 1);
        for (std::size_t i = 0; i < s.peaks.size(); ++i)
            s.peakEnd.push_back(i + 1 < s.peaks.size() ? s.peakStart[i + 1] : 1024);
        for (std::size_t r = 0; r < s.peaks.size(); ++r)
            for (int b = s.peakStart[r]; b < s.peakEnd[r]; ++b)
                s.peakOfBin[b] = static_cast<int>(r);
        float total = 0.0f;
        for (int p : s.peaks)
            total += s.workSpectrum[p];
        s.unmaskedPeakTotal = total;
        for (int n : notes)
        {
            s.harmonicTotal[n] = 0.0f;
            for (int k = 1; k <= 11; ++k)
            {
                const int b = s.harmonicBin[n][k];
                if (b == 0)
                    continue;
                s.harmonicAmp[n][k] = s.workSpectrum[b];
                s.limitedAmp[n][k] = s.workSpectrum[b];
                s.peakAmp[n][k] = s.workSpectrum[b];
                s.harmonicTotal[n] += s.workSpectrum[b];
            }
        }
        return *this;
    }

    static NoteSet Set(std::initializer_list<int> members)
    {
        NoteSet set = 0;
        for (int n : members)
            set |= NoteSetBit(n);
        return set;
    }

private:
    std::unique_ptr<PitchCandidateSearch> record;
    std::vector<int> notes;
};
} // namespace tonvexa::test
