/*
 * Explains a block's spectra as a set of sounding voices and scores how well they fit.
 * FitVoicesOnSpectrum does the core work on one spectrum: it re-estimates each voice's fundamental
 * from the peaks, compares the result with the voice's recorded harmonics and returns a score,
 * where 0 means the fit failed. ScoreHypothesis runs it on the short, medium or long spectrum as
 * voice count, age and preferred resolution suggest, then writes the winning fit back into the
 * frame's voices. TryCandidateNotes adds one new note at a time to a copy of the base frame and
 * keeps the best-scoring copy. Match records are shared between fits through a cache keyed by note
 * id, so ids must stay unique within a block.
 */
#include "recognition/HighwayHypothesisFitting.h"

#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/SpectralHelpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace highway_fitting_detail
{
// Sizes the per-voice arrays of a fit; frames with more voices are turned away before anything is
// indexed.
constexpr int kMaxVoices = 8;
// Stands for "nothing found yet". It is far above the 5 Hz a match may be off, and it is also the
// isolation of a voice that sounds alone.
constexpr float kUnsetDistance = 99999.0f;

// Symmetric, so the result is at least 1 for positive inputs and 1.02 means 2 % apart in either
// direction. One zero argument gives infinity, which fails every "close enough" test.
inline float ratio (float a, float b) noexcept
{
    return std::max (a, b) / std::min (a, b);
}

inline float pitchOf (const DedoridFrame::Voice& v) noexcept
{
    return v.pitch.Current();
}

// Halves go up, also below zero: 2.5 gives 3 and -0.5 gives 0.
inline int roundHalfUp (float x) noexcept
{
    return static_cast<int> (std::floor (x + 0.5f));
}

// Only the total strength is wanted here, so no harmonic array is passed. binRate is in bins per
// hertz.
inline float strengthAt (float frequency, const float* spectrum, double binRate) noexcept
{
    return MeasureHarmonics (frequency, spectrum, binRate, 1.0, nullptr);
}

// The best peak seen for one harmonic number. A frequency of 0 marks an empty slot, and the
// starting cost of 100 also keeps out peaks that fit worse than that.
struct CandidateSlot
{
    float cost = 100.0f;
    float frequency = 0.0f;
    float amplitude = 0.0f;
};
} // namespace highway_fitting_detail

// Returns a pointer into the cache's own array, or null when the id has no record yet.
const VoicePeakMatch* VoicePeakMatchCache::Find (int noteId) const noexcept
{
    // The last record of an id wins; ids are appended once per block, so it is the only one.
    for (int i = count - 1; i >= 0; --i)
        if (records[i].noteId == noteId)
            return &records[i];
    return nullptr;
}

// Copies every voice slot, not just the first voiceCount, so nothing of the destination's earlier
// voices survives.
void CopyVoices (DedoridFrame& destination, const DedoridFrame& source) noexcept
{
    if (&destination == &source)
        return;
    destination.voiceCount = source.voiceCount;
    for (int i = 0; i < DedoridFrame::kMaxVoices; ++i)
        destination.voices[i] = source.voices[i];
}

// Checks whether the low notes can each have a string of their own on the guitar's E, A and D
// strings. Notes are placed from the lowest up, and a taken string is freed by moving its note one
// string down. Pitches 46 and 48 pass, since 46 moves to E and 48 takes A; 41 and 43 fail, since
// both need E. Notes from 54.67 up are not limited.
bool HypothesisIsPlayable (const DedoridFrame& frame) noexcept
{
    float pitches[DedoridFrame::kMaxVoices];
    const int n = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < n; ++i)
        pitches[i] = frame.voices[i].pitch.Current();
    // The placement relies on ascending order: a later note is never lower, so only earlier notes
    // have to move down.
    std::sort (pitches, pitches + n);
    bool hasE = false, hasA = false, hasD = false;
    for (int i = 0; i < n; ++i)
    {
        const float x = pitches[i];
        if (x < 44.67f)
        {
            if (hasE)
                return false;
            hasE = true;
        }
        else if (x < 49.67f)
        {
            if (! hasA)
                hasA = true;
            else if (hasE)
                return false;
            else
                hasE = true; // A moves to E, x takes A
        }
        else if (x < 54.67f)
        {
            if (! hasD)
                hasD = true;
            else if (! hasA)
                hasA = true; // D moves to A, x takes D
            else if (hasE)
                return false;
            else
                hasE = true; // A to E, D to A, x to D
        }
    }
    return true;
}

// Fits all voices to one spectrum and fills fit with the new fundamentals and peaks. A single
// voice without support makes the whole fit return 0, and fit may then be partly filled, so
// callers must look at the score first. Kind 1, used for the long spectrum, only raises the age
// limit in step 7.
float FitVoicesOnSpectrum (const DedoridFrame& frame, const HighwaySpectrumView& view, double binRate,
                           SpectrumFit& fit, int kind) noexcept
{
    using namespace highway_fitting_detail;
    fit = SpectrumFit {};
    const int n = frame.voiceCount;
    if (n < 0 || n > kMaxVoices)
        return 0.0f;
    const SpectralPeak* P = view.peaks;
    const int peakCount = view.peakCount;
    const float* X = view.spectrum;

    float f[kMaxVoices] {};
    for (int l = 0; l < n; ++l)
        f[l] = static_cast<float> (MidiToHz (pitchOf (frame.voices[l])));

    // 1. Harmonics that another voice at or above this one also covers.
    int shared[kMaxVoices][12] {};
    for (int l = 0; l < n; ++l)
        for (int h = 1; h <= 11; ++h)
            for (int m = 0; m < n; ++m)
            {
                // Only voices at or above this one count, so the lower voice gives up the common
                // harmonic and the higher one keeps it. With voices at 100 and 150 Hz, harmonic 3
                // of the first meets harmonic 2 of the second at 300 Hz and is marked for the
                // first.
                if (m == l || f[m] < f[l])
                    continue;
                for (int g = 1; g <= 11; ++g)
                {
                    const float a = static_cast<float> (h) * f[l];
                    const float b = static_cast<float> (g) * f[m];
                    if (ratio (a, b) < 1.02f || std::fabs (a - b) < 20.0f)
                        ++shared[l][h];
                }
            }

    // 2. Match records, cached per note id for the whole block.
    VoicePeakMatch match[kMaxVoices];
    for (int l = 0; l < n; ++l)
    {
        const auto& voice = frame.voices[l];
        // The lookup uses the note id alone, so a voice with different harmonics needs a different
        // id to get a match of its own.
        if (const auto* cached = view.cache != nullptr ? view.cache->Find (voice.nid) : nullptr)
        {
            match[l] = *cached;
            continue;
        }
        VoicePeakMatch record;
        record.noteId = voice.nid;
        for (int m = 1; m <= 5; ++m)
        {
            const double E = voice.harmonics[m - 1].frequency;
            if (E == 0.0 || peakCount == 0)
                continue;
            float best = kUnsetDistance;
            int chosen = -1;
            for (int j = 0; j < peakCount; ++j)
            {
                // A voice of age 0 or 1 may only match peaks whose fit ratio for this harmonic is
                // within 1 %; older voices may match any peak.
                if (! (voice.age > 1 || view.fits[j].ratio[m] <= 1.01f))
                    continue;
                const float d = static_cast<float> (std::fabs (P[j].frequency - E));
                if (d <= 5.0f && d < best)
                {
                    best = d;
                    chosen = j;
                }
            }
            if (chosen >= 0)
            {
                record.distance[m] = best;
                record.peak[m] = P[chosen];
            }
        }
        match[l] = record;
        // A full cache only costs time: the record is still used here and is computed again at the
        // next fit.
        if (view.cache != nullptr && view.cache->count < VoicePeakMatchCache::kCapacity)
            view.cache->records[view.cache->count++] = record;
    }

    // 3. Voices in order of how isolated their best-matched harmonic is. The isolation of
    // harmonic m of voice l (its closest ratio to harmonics 1..3 of another voice) depends on
    // the pitches only, so it is measured once for all rounds.
    float isolation[kMaxVoices][6];
    for (int l = 0; l < n; ++l)
        for (int m = 1; m <= 5; ++m)
        {
            // 1 means another voice's harmonic lies exactly on this one. For voices at 100 and 150
            // Hz, harmonic 1 of the first gets 1.5 and its harmonic 3 gets 1.
            float G = kUnsetDistance;
            bool other = false;
            for (int v = 0; v < n; ++v)
            {
                if (v == l)
                    continue;
                for (int i = 1; i <= 3; ++i)
                {
                    const float r = ratio (static_cast<float> (m) * f[l], static_cast<float> (i) * f[v]);
                    G = other ? std::min (G, r) : r;
                    other = true;
                }
            }
            isolation[l][m] = G;
        }
    bool processed[kMaxVoices] {};
    // A round reads only its own voice's data, so the order decides which unsupported voice ends
    // the fit first, not the fundamentals found.
    for (int round = 0; round < n; ++round)
    {
        int chosen = -1;
        float bestQ = 0.0f;
        for (int l = 0; l < n; ++l)
        {
            if (processed[l])
                continue;
            for (int m = 1; m <= 5; ++m)
            {
                const float q = isolation[l][m] / match[l].distance[m];
                // The test for no choice yet guarantees that a voice is picked each round,
                // whatever its q, so chosen is a valid index below.
                if (chosen < 0 || q > bestQ)
                {
                    chosen = l;
                    bestQ = q;
                }
            }
        }
        processed[chosen] = true;
        const int l = chosen;
        const auto& voice = frame.voices[l];
        const float f0 = f[l];
        // Kept at 1 or more because it is used as a divisor in the ratios below.
        const float Q = std::max (voice.pressure.Current(), 1.0f);
        CandidateSlot slots[12];

        int accepted = 0;
        // Stops after two accepted peaks, taken in the order of the peak list. An accepted peak
        // counts even when its slot already holds a cheaper one.
        for (int j = 0; j < peakCount && accepted < 2; ++j)
        {
            const float phi = P[j].frequency;
            const float alpha = P[j].amplitude;
            // The harmonic number this peak would have. With f0 at 110 Hz, a peak at 221 Hz gives
            // H = 2 and an implied fundamental of 110.5 Hz, well within the 2 % allowed.
            const int H = roundHalfUp (phi / f0);
            if (H < 1 || H > 7 || shared[l][H] != 0)
                continue;
            const float I = phi / static_cast<float> (H);
            if (ratio (f0, I) > 1.02f)
                continue;
            const auto u = static_cast<float> (voice.harmonics[H - 1].frequency);
            const float a = voice.harmonics[H - 1].heldAmplitude;
            if (u == 0.0f || a == 0.0f)
                continue;
            if (! (std::fabs (u - phi) <= 2.0f || ratio (u, phi) <= 1.02f))
                continue;
            // An established voice must keep its level: the held amplitude may be at most 15 %
            // above the peak and, with four voices, at most a factor of 1.06 squared, about 1.12,
            // below it. A younger voice may differ by a factor of 2 either way.
            if (voice.age >= 11)
            {
                if (! (a <= 1.15f * alpha && alpha / std::pow (1.06f, std::sqrt (static_cast<float> (n))) <= a))
                    continue;
            }
            else if (! (alpha / 2.0f <= a && a <= 2.0f * alpha))
                continue;
            const float rf = ratio (f0, I);
            // 1 is a perfect fit. Pitch deviation counts squared, and the strength at the implied
            // fundamental is compared with the voice's pressure.
            const float cost = rf * rf * ratio (strengthAt (I, X, binRate), Q);
            if (cost < slots[H].cost)
                slots[H] = { cost, phi, alpha };
            ++accepted;
        }

        // New fundamental from the best supported slot.
        float bestV = 0.0f, bestValue = -1.0f;
        bool found = false;
        for (int F = 1; F <= 5; ++F)
        {
            if (voice.harmonics[F - 1].frequency == 0.0 || slots[F].frequency == 0.0f)
                continue;
            const float V = slots[F].frequency / static_cast<float> (F);
            const float s = strengthAt (V, X, binRate);
            const float rv = ratio (V, f0);
            // Strength beyond the voice's pressure earns nothing, while too little is punished
            // twice. With Q = 100 and no pitch deviation, s = 200 gives 100 but s = 50 gives only
            // 25.
            const float value = s / (rv * rv) / ratio (s, Q);
            if (! found || value > bestValue)
            {
                bestValue = value;
                bestV = V;
                found = true;
            }
        }
        if (! found)
            return 0.0f;
        fit.newFundamental[l] = bestV;
    }

    // 4. Two voices on one semitone make the fit fail.
    for (int c = 0; c < n; ++c)
    {
        if (fit.newFundamental[c] <= 0.0f)
            return 0.0f;
        for (int d = c + 1; d < n; ++d)
            if (roundHalfUp (HzToMidi (fit.newFundamental[c])) == roundHalfUp (HzToMidi (fit.newFundamental[d])))
                return 0.0f;
    }
    const float* F = fit.newFundamental;

    // 5. Shared harmonics of the new fundamentals.
    int shared2[kMaxVoices][12] {};
    for (int c = 0; c < n; ++c)
        for (int d = 1; d <= 11; ++d)
            for (int r = 0; r < n; ++r)
            {
                // As in step 1 the lower voice yields, but now with the new fundamentals and only
                // the 20 Hz test.
                if (r == c || F[r] < F[c])
                    continue;
                for (int g = 1; g <= 11; ++g)
                    if (std::fabs (static_cast<float> (d) * F[c] - static_cast<float> (g) * F[r]) < 20.0f)
                        ++shared2[c][d];
            }

    // 6. Each voice's peak table.
    for (int c = 0; c < n; ++c)
    {
        int kept[12];
        float keptDistance[12];
        for (int h = 0; h < 12; ++h)
        {
            kept[h] = -1;
            keptDistance[h] = 9999.0f;
        }
        for (int j = 0; j < peakCount; ++j)
        {
            const int idx = roundHalfUp (P[j].frequency / F[c]);
            if (idx < 1 || idx > 11)
                continue;
            // Peaks compete by the fundamental they imply. With F at 100 Hz, peaks at 298 and 305
            // Hz both round to harmonic 3; 298 wins, being 0.67 Hz off instead of 1.67.
            const float d = std::fabs (P[j].frequency / static_cast<float> (idx) - F[c]);
            if (d < keptDistance[idx])
            {
                keptDistance[idx] = d;
                kept[idx] = j;
            }
        }
        bool any = false;
        for (int h = 1; h <= 11; ++h)
        {
            // A shared harmonic is left out because its peak mixes the energy of several voices
            // and says little about this one.
            if (kept[h] < 0 || shared2[c][h] != 0)
                continue;
            const SpectralPeak& p = P[kept[h]];
            const float hf = static_cast<float> (h) * F[c];
            if (std::fabs (p.frequency / static_cast<float> (h) - F[c]) < 2.0f || ratio (p.frequency, hf) < 1.02f)
            {
                fit.voicePeaks[c][h] = p;
                any = true;
            }
        }
        if (! any)
            return 0.0f;
    }

    // 7. The new peaks must resemble the voice's old harmonics.
    const int ageLimit = kind == 1 ? 12 : 6;
    // Grows with the number of voices: 1.18 for one voice, about 1.39 for four.
    const float tolerance = std::pow (1.18f, std::sqrt (static_cast<float> (n)));
    for (int c = 0; c < n; ++c)
    {
        const auto& voice = frame.voices[c];
        int checked = 0, consistent = 0;
        for (int m = 1; m <= 11; ++m)
        {
            const SpectralPeak& pair = fit.voicePeaks[c][m];
            const float E = pair.amplitude;
            const float A = voice.harmonics[m - 1].heldAmplitude;
            if (E == 0.0f || A == 0.0f)
                continue;
            bool overlapped = false;
            for (int v = 0; v < n && ! overlapped; ++v)
            {
                if (v == c || F[v] < F[c])
                    continue;
                for (int k = 1; k <= 3; ++k)
                    if (std::fabs (static_cast<float> (m) * F[c] - static_cast<float> (k) * F[v]) < 20.0f)
                        overlapped = true;
            }
            if (overlapped)
                continue;
            const auto oldFrequency = static_cast<float> (voice.harmonics[m - 1].frequency);
            const float fr = (pair.frequency == 0.0f || oldFrequency == 0.0f) ? FLT_MAX : ratio (pair.frequency, oldFrequency);
            // A young voice may still be getting louder, so a rise in amplitude is not held
            // against it and only the frequency ratio counts. A fall is always measured.
            const float A2 = (A < E && voice.age < ageLimit) ? E : A;
            const float ar = A2 == 0.0f ? FLT_MAX : ratio (A2, E);
            ++checked;
            if (fr * ar < tolerance)
                ++consistent;
        }
        // At most 11 harmonics are checked, so the rounded tenth never exceeds 1 and one
        // consistent harmonic is enough. A voice with nothing to compare fails.
        const int needed = std::max (1, static_cast<int> (std::floor (0.1 * checked + 0.5)));
        if (consistent < needed)
            return 0.0f;
    }

    // 8. Score: each peak region counts once, with the strongest harmonic that falls in it.
    float energy[256] {};
    for (int c = 0; c < n; ++c)
    {
        const float pitch = HzToMidi (F[c]);
        Harmonic block[DedoridFrame::kHarmonicCount];
        MeasureHarmonics (static_cast<float> (MidiToHz (pitch)), X, binRate, 1.0, block);
        for (const auto& h : block)
        {
            const auto b = static_cast<long> (std::floor (h.frequency * binRate + 0.5));
            // The region map is read for bins 0 to 2047, so it must cover them all; harmonics
            // beyond are not scored.
            if (b < 0 || b > 2047)
                continue;
            const int region = view.regionMap[b];
            // Taking the maximum stops two voices from both earning the same peak. Amplitudes 9
            // and 4 in one region add 3 to the score, in two regions 3 + 2 = 5.
            if (region <= 255)
                energy[region] = std::max (energy[region], h.amplitude);
        }
    }
    double score = 0.0;
    for (float e : energy)
        score += std::sqrt (static_cast<double> (e));
    return static_cast<float> (score);
}

// Returns the score and the index of the spectrum that gave it, or an empty score when the
// hypothesis is rejected. The voices are rewritten only once a fit has been accepted.
HypothesisScore ScoreHypothesis (const HighwayBlockInputs& in, DedoridFrame& F) noexcept
{
    using namespace highway_fitting_detail;
    const int n = F.voiceCount;
    if (n > kMaxVoices)
        return {};
    const int t = in.preferredResolution;
    int e = 0;
    if (n > 0)
    {
        e = F.FindNewestVoice()->age;
        // Playability is only asked when a note has just been added; voices already being followed
        // are not dropped for it.
        if (e == 0 && ! HypothesisIsPlayable (F))
            return {};
    }

    SpectrumFit fits[3];
    float best = 0.0f;
    int resolution = 0;
    bool haveBest = false;

    float s3 = 0.0f;
    // The short spectrum is tried only for a single voice of age 9 or less that lies above 112 Hz.
    const bool shortMade = n == 1 && e <= 9 && MidiToHz (std::max (pitchOf (F.voices[0]), 0.0f)) > 112.0;
    if (shortMade)
    {
        s3 = FitVoicesOnSpectrum (F, in.spectra[0], in.binRate, fits[0], 3);
        if (s3 > 0.0f)
        {
            best = s3;
            resolution = 0;
            haveBest = true;
        }
    }
    float s2 = 0.0f;
    // Three or more voices use the medium spectrum only when it is the preferred one. A single
    // voice skips it only if the short spectrum was tried and is also the preferred one.
    if (t == 1 || (n == 1 && ! shortMade) || (n == 1 && t > 0) || n == 2)
    {
        s2 = FitVoicesOnSpectrum (F, in.spectra[1], in.binRate, fits[1], 2);
        if (s2 > s3)
        {
            best = s2;
            resolution = 1;
            haveBest = true;
        }
    }
    if (t == 2)
    {
        // With the long spectrum preferred, its result replaces any earlier one, even with 0,
        // which the check below then rejects.
        best = FitVoicesOnSpectrum (F, in.spectra[2], in.binRate, fits[2], 1);
        resolution = 2;
        haveBest = true;
    }
    else if (best == 0.0f && n >= 2)
    {
        // Reached only when no shorter spectrum gave a fit for two or more voices.
        const float s1 = FitVoicesOnSpectrum (F, in.spectra[2], in.binRate, fits[2], 1);
        if (s1 > std::max (s2, s3))
        {
            best = s1;
            resolution = 2;
            haveBest = true;
        }
    }
    if (! haveBest || ! (best > 0.0f))
        return {};

    const SpectrumFit& fit = fits[resolution];
    const float* X = in.spectra[resolution].spectrum;
    const float* S = in.spectra[0].spectrum;
    const float* M = in.spectra[1].spectrum;
    const float* L = in.spectra[2].spectrum;
    for (int i = 0; i < n; ++i)
    {
        auto& voice = F.voices[i];
        const float f0 = fit.newFundamental[i];
        // While the input is unstable, a lone voice may not slide to another semitone. This can
        // only return in the first pass, before any voice has been changed.
        if (roundHalfUp (HzToMidi (f0)) != static_cast<int> (std::lround (pitchOf (voice))) && in.stability < 0.8f
            && n == 1)
            return {};
        // Must come before the loop, which replaces the frequencies and amplitudes of harmonics 1
        // to 11 with those of the fit.
        AnalyseVoiceHarmonics (voice, HzToMidi (f0), X, static_cast<float> (in.binRate), 1.0f, 1.03f);
        for (int h = 1; h <= 11; ++h)
        {
            auto& record = voice.harmonics[h - 1];
            // Harmonics without a peak of their own get 0 here, which later fits read as "no
            // record" and skip.
            record.frequency = fit.voicePeaks[i][h].frequency;
            record.heldAmplitude = fit.voicePeaks[i][h].amplitude;
            const float hf = static_cast<float> (h) * f0;
            if (hf > 20000.0f)
                record.amplitude = 0.0f;
            else
            {
                const double position = static_cast<double> (hf) * in.binRate;
                // The loudest of the three spectra counts, whichever one won the fit.
                record.amplitude = std::max ({ InterpolateSpectrum (S, position), InterpolateSpectrum (M, position), InterpolateSpectrum (L, position) });
            }
        }
        voice.SetBrightness (voice.Brightness());
    }
    return { best, static_cast<float> (resolution) };
}

// Leaves base as it is and uses work as scratch, so the three frames must be distinct. out is
// written only when a candidate beats the best so far; with an empty result it keeps its old
// content.
HypothesisScore TryCandidateNotes (const HighwayBlockInputs& in, const DedoridFrame& base, const float* candidates,
                                   int candidateCount, DedoridFrame& out, DedoridFrame& work) noexcept
{
    using namespace highway_fitting_detail;
    HypothesisScore best;
    const float* S = in.spectra[0].spectrum;
    const float* M = in.spectra[1].spectrum;
    for (int c = 0; c < candidateCount; ++c)
    {
        const float f = candidates[c];
        if (f >= 1400.0f)
            continue;
        const float p = HzToMidi (f);
        const float s = strengthAt (f, S, in.binRate);
        if (s < 1.0f)
            continue;
        // The nearest sounding voice within 48 semitones (ties keep the earlier).
        const DedoridFrame::Voice* nearest = nullptr;
        float nearestDistance = 48.0f;
        for (int i = 0; i < base.voiceCount; ++i)
        {
            const float d = std::fabs (pitchOf (base.voices[i]) - p);
            if (d < nearestDistance)
            {
                nearestDistance = d;
                nearest = &base.voices[i];
            }
        }
        // Closer than 0.66 semitones to a sounding voice, the candidate is taken as that voice and
        // not as a new note.
        if (nearest != nullptr && nearestDistance < 0.66f)
            continue;

        CopyVoices (work, base);
        // A fresh id for each candidate keeps the match cache from returning the record of an
        // earlier one.
        const int id = TakeNoteId();
        const int r = roundHalfUp (p);
        // At most 7 voices may be present, so that the new one becomes the eighth, the most a fit
        // accepts.
        if (s > 0.0f && s <= 10000.0f && r >= 2 && r <= 127 && work.voiceCount <= 7)
        {
            auto& voice = work.voices[work.voiceCount];
            voice.Clear();
            voice.Start (id, r, static_cast<float> (r), s, 0.5f, 0, -1);
            ++work.voiceCount;
            voice.age = 0;
            AnalyseVoiceHarmonics (voice, p, M, static_cast<float> (in.binRate), 1.0f, 1.03f);
            // The voice must enter scoring at age 0, which brings on the playability check and the
            // strict peak matching for new notes.
            voice.age = 0;
        }
        const HypothesisScore scored = ScoreHypothesis (in, work);
        // On equal scores the earlier candidate stays.
        if (scored.score > 0.0f && scored.score > best.score)
        {
            CopyVoices (out, work);
            best = scored;
        }
    }
    return best;
}

// A candidate passes when at least one of its first three harmonics reaches the 0 dB gain and its
// strength is more than 10 % above the level remembered for its note; a memory of 50 needs more
// than 55. noteLevelMemory needs 128 entries.
bool CandidateIsAudible (double rate, float frequency, const float* S, const float* noteLevelMemory,
                         const DFTModule& dft) noexcept
{
    Harmonic block[DedoridFrame::kHarmonicCount];
    // 4096 / rate converts hertz to bins: at 44100 Hz, 440 Hz lies near bin 40.9.
    const float s = MeasureHarmonics (frequency, S, 4096.0 / rate, 1.0, block);
    const double g = dft.GainFromDecibels (0.0);
    if (g > block[0].amplitude && g > block[1].amplitude && g > block[2].amplitude)
        return false;
    const int n = std::clamp (static_cast<int> (std::floor (HzToMidi (frequency) + 0.5f)), 0, 127);
    return s > 1.1 * noteLevelMemory[n];
}
