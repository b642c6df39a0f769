#pragma once

// The spectral front end of the bass tracker. Blocks of at most 256 mono samples drive two
// resonator banks over 384 logarithmically spaced bands (42 per octave from 30.87 Hz, the B of
// MIDI note 23): a slow bank of narrow bands and a fast bank of bands twice as wide. On the two
// magnitude spectra it offers the pitch measures the tracker combines: harmonic salience with
// capped harmonics, harmonic sums, the peak-chain score of a block, tests that reject unsteady
// or octave-wrong candidates and the partials and loudness of a pitch.
//
// A plain value member of its tracker, used on the tracker's tracking thread only (no locks, no
// virtual operations). Configure allocates only the first time (the banks and their gain
// lists); a later Configure, as a change of the lowest note asks for, rebuilds both banks in
// place, silent, without allocating, so it may run on a device's audio thread.

#include "framework/DedoridFrame.h"
#include "framework/ResonatorBank.h"

#include <memory>

class Level1AnalysisCore
{
public:
    static constexpr int kBands = 384;
    static constexpr int kMaxBlock = 256;
    static constexpr int kHarmonics = 11;
    static constexpr double kBaseFrequency = 30.86770632850807; // band 0, the B of note 23
    static constexpr double kBandStep = 0.016503504299046314;   // ln 2 / 42
    static constexpr double kPositionScale = -60.593191717336474; // −42 / ln 2

    // The vertex of a parabola through three neighbouring values.
    struct Peak
    {
        float position = 0.0f;
        float height = 0.0f;
    };

    // [message or loader] Magnitudes cleared, banks made unconfigured (silent).
    Level1AnalysisCore();
    ~Level1AnalysisCore();
    Level1AnalysisCore (const Level1AnalysisCore&) = delete;
    Level1AnalysisCore& operator= (const Level1AnalysisCore&) = delete;

    // --- Band geometry [any] -----------------------------------------------------------------
    // f_k = base · e^(k · step), in double, rounded to single precision.
    static float BandCentre (int k) noexcept;
    // 42 · log2(f / base), rounded to single precision.
    static float BandPosition (double frequency) noexcept;
    // floor(position + 0.5) in single precision.
    static int RoundedBand (double frequency) noexcept;
    // The frequency of a fractional band position.
    static float PositionFrequency (float position) noexcept;
    // sqrt(m)/10 of the magnitude interpolated at a fractional position (band 0 below 0, 0 from
    // band 383 on); 0 for non-positive magnitudes.
    static float LevelAt (const float* magnitudes, float position) noexcept;
    // sqrt(m)/10 at the frequency's rounded band; 0 outside the table or for m ≤ 0.
    static float RoundedLevel (const float* magnitudes, double frequency) noexcept;
    // [any] The peak chain of a magnitude spectrum (bands 0..255): its level (the summed levels
    // of the chain's peaks) and score (their summed prominence over the valleys between them);
    // both 0 without a peak.
    static void PeakChain (const float* magnitudes, float& chainLevel, float& chainScore) noexcept;
    // [any] True when y[i] is a strict local maximum; then the parabola's vertex goes to out.
    static bool FitParabolicPeak (const float* y, int i, Peak& out) noexcept;

    // --- Operations [tracking thread] --------------------------------------------------------
    // Rebuilds the band tables and both banks for the lowest note (bands below the one 15
    // semitones above it take its width) and rate; the banks restart silent. `flag` selects
    // between two identical paths (callers pass true).
    void Configure (bool flag, int lowestNote, double rate);
    // Feeds up to 256 samples to both banks and reads both spectra; writes the peak chain's
    // level and score. A longer block leaves banks and spectra unchanged.
    void ProcessBlock (const float* samples, int count, float& chainLevel, float& chainScore) noexcept;

    float BandSalienceFast (int band) const noexcept { return BandSalience (fastMagnitude, band); }
    float BandSalienceSlow (int band) const noexcept { return BandSalience (slowMagnitude, band); }
    float SalienceFast (float f0) const noexcept { return Salience (fastMagnitude, f0); }
    float SalienceSlow (float f0) const noexcept { return Salience (slowMagnitude, f0); }
    float HarmonicSumFast (float f0) const noexcept { return HarmonicSum (fastMagnitude, f0); }
    float HarmonicSumSlow (float f0) const noexcept { return HarmonicSum (slowMagnitude, f0); }

    // A peak near f whose vertex lies on f's MIDI note (bands 1..382 only).
    static bool PeakAtNote (float f, const float* magnitudes) noexcept;
    // Both spectra peak on f's note (the fast peak at band 20 or above) with heights within a
    // ratio of 1.1.
    static bool StablePeakAt (float f, const float* fast, const float* slow) noexcept;
    // True when f0 is not a credible steady pitch.
    bool RejectPitch (float f0) const noexcept;
    // True when some lower pitch has a larger weighted harmonic sum.
    bool LowerPitchDominates (float f0, int lowestNote) const noexcept;
    // True when f0 may start a new note.
    bool ConfirmNewPitch (float f0, int lowestNote) const noexcept;
    // True when f0 explains the spectrum at least as well as f0 / 3.
    bool PrefersOverThirdSubharmonic (float f0) const noexcept;
    // Loudness 140 · sqrt(Σ fast / 100) over the 11 harmonics; the partials' brightness; the
    // partials themselves when `partials` is given (11 entries).
    double MeasurePartials (float f0, float& brightness, Harmonic* partials) const noexcept;

    double slowTimeConstant[kBands] {};  // decay time of each slow band, samples
    double fastTimeConstant[kBands] {};  // half of it
    double bandFrequency[kBands + 1] {}; // f_0 .. f_383 and a closing 0
    float fastMagnitude[kBands] {};
    float slowMagnitude[kBands] {};
    std::unique_ptr<ResonatorBank384> slowBank;
    std::unique_ptr<ResonatorBank384> fastBank;

private:
    static float BandSalience (const float* m, int band) noexcept;
    static float Salience (const float* m, float f0) noexcept;
    static float HarmonicSum (const float* m, float f0) noexcept;
    // Raw magnitude at a rounded band, 0 outside the table.
    static float RawAt (const float* m, int band) noexcept;
    // Σ_h sqrt(m[rb(h·p)] / h) / 10.
    static float WeightedSum (const float* m, double p) noexcept;
    void ReadSpectrum (const ResonatorBank384& bank, float* magnitudes) noexcept;
};
