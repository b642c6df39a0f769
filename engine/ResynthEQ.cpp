/*
 * Turns one 128-sample block into a stereo resynthesis by giving each of 384 bands a target
 * amplitude, chosen from the harmonics of the followed notes. Process drives a block: it matches
 * voices to tracks, measures and shapes each track's harmonics, merges them into the band targets,
 * then runs the resonator bank and reads its band values back. The bank runs last, so targets are
 * built from the magnitudes and flux of the previous block. The helpers communicate through member
 * arrays that Process resets first, and through block pointers that are set only while it runs.
 */
#include "engine/ResynthEQ.h"

#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ModulationNode.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace resynth_eq_detail
{
// A released track is dropped once none of its measured harmonics is above this level.
constexpr float kReleaseFloorDb = -90.0f;

// Maps -110 dB to 0, -55 dB to 0.5 and 0 dB to 1; a gain above 1 gives a value above 1.
inline float NormalisedDecibel (float x) noexcept
{
    return (GainToDecibel (x, -110.0f) + 110.0f) / 110.0f;
}

// Per-block release factor of harmonic k: 0.0001 per second of the harmonic's period scale,
// at most a halving per block.
inline float ReleaseFactor (double rate, int k) noexcept
{
    // The factor divides by k, so callers start at harmonic 1. The limit of 0.5 makes even the
    // slowest harmonic fade by half or more in each block.
    return (float) std::min (FrameSmoothing (0.0001, rate / k / 100.0), 0.5);
}
} // namespace resynth_eq_detail

void ResynthDisplayCurves::Draw (std::int64_t handle, ResynthDrawSurface& surface) const
{
    surface.SetColour (0x80FFFFFFu);
    surface.DrawCurve (handle, targetLevel, kPoints, 0.02f, 1.0f, -1.0f);
    surface.DrawCurve (handle, magnitude, kPoints, 0.03f, 1.0f, -1.0f);
    surface.SetColour (0x80FFFF00u);
    surface.DrawCurve (handle, targetAmplitude, kPoints, 0.02f, 1.0f, -1.0f);
    surface.SetColour (0xFFA000A0u);
    surface.DrawCurve (handle, lockWeight, kPoints, 0.03f, 1.0f, -1.0f);
}

// Centres are spaced geometrically so that band 0 lies on LowHz and band 383 on HighHz; for 60 to
// 18000 Hz each centre is about 1.5% above the one before. One extra frequency past the top is
// computed because the last band's width needs an upper neighbour.
template <int LowHz, int HighHz>
ResynthEQ<LowHz, HighHz>::ResynthEQ (double rate) : sampleRate (rate)
{
    // Releasing tracks stay in the array beside the sounding ones, so the reserve has to cover
    // both.
    tracks.reserve (kReservedTracks);
    const double span = (double) HighHz / (double) LowHz;
    double frequencies[kBands + 1];
    for (int b = 0; b <= kBands; ++b)
        frequencies[b] = LowHz * std::pow (span, (double) b / (kBands - 1));
    for (int b = 0; b < kBands; ++b)
    {
        centres[b] = (float) frequencies[b];
        // The cap of rate / 44.1 applies while neighbours are less than 11.025 Hz apart, which for
        // 60 to 18000 Hz means centres below roughly 735 Hz, whatever the rate.
        bandwidths[b] = std::min (rate / (frequencies[b + 1] - frequencies[b]) * 0.25, rate / 44.1);
    }
    bank = std::make_unique<ResonatorBank384>();
    // The bank holds this pointer only during Configure; it is cleared right after.
    bank->bandwidthTable = bandwidths;
    bank->Configure (frequencies, kBands, 3, (float) rate);
    bank->bandwidthTable = nullptr;
    soloVoice.Clear();
}

template <int LowHz, int HighHz>
ResynthEQ<LowHz, HighHz>::~ResynthEQ() = default;

template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::DrawDebug (std::int64_t handle, ResynthDrawSurface* surface, std::int64_t)
{
    if (surface != nullptr)
        curves.Draw (handle, *surface);
}

// Passes the harmonics through the modules in list order, each working on the result of the one
// before. The scratch array and the two rounding values are shared by all modules of one call and
// start fresh at the next. Without a current deep buffer the harmonics stay as they were.
template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::Shape (float note, float modulation, int updateCount, const DedoridFrame::Voice* voice,
                                      float* harmonics) noexcept
{
    if (currentDeep == nullptr)
        return;
    std::fill (std::begin (scratch), std::end (scratch), 0.0f);
    std::int64_t roundValue = 0;
    int roundIndex = -1;
    for (DedoridModule* module : currentDeep->modelModules)
    {
        if (module == nullptr)
            continue;
        // Kept because the module works in the same array; the blend below needs the values from
        // before it. A weight of 0.25 gives a quarter of the shaped value and three quarters of
        // the old one.
        std::copy (harmonics, harmonics + 128, shapeCopy);
        float weight = 0.0f;
        if (module->ShapeHarmonics (note, currentDeep->shapingParameter, 1.0f, modulation, updateCount, voice,
                                    harmonics, scratch, roundValue, roundIndex, weight))
        {
            for (int k = 0; k < 128; ++k)
                harmonics[k] = weight * harmonics[k] + (1.0f - weight) * shapeCopy[k];
        }
    }
}

// Reads harmonics 1 to 127 from the spectrum record, clamps them and has them shaped. During
// release, measured and shaped values are both replaced by last block's values times the release
// factor, so the fade starts from what last sounded and ignores new input.
template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::UpdateTrackHarmonics (VoiceTrack& track, float modulation) noexcept
{
    using namespace resynth_eq_detail;
    track.updateCount += 1;
    const float pitch = track.voice.pitch.Current();
    const float f0 = (float) MidiToHz (pitch);
    float refined[2] {};
    spectrum.RefinePitch (f0, refined);

    for (int k = 1; k < 128; ++k)
    {
        float value = 0.0f;
        // Frequencies under 1 Hz and positions at or below band 0 count as silence.
        if ((float) k * f0 >= 1.0f)
        {
            const float position = BandPosition ((double) k * f0 / spectrum.scale);
            value = position > 0.0f ? 2.0f * InterpolateBands (spectrum.levels, position) : 0.0f;
        }
        // A filled harmonic slot takes precedence over the value interpolated between bands.
        if (spectrum.harmonicSlots[k].first > 0.0f)
            value = 2.0f * spectrum.harmonicSlots[k].second;
        if (track.releaseCount > 0)
            value = track.releaseA[k - 1] * ReleaseFactor (sampleRate, k);
        track.harmonics[k] = value;
        // Stored before the clamp, so a release may start from a value above 1. Harmonic k sits at
        // index k - 1.
        track.releaseA[k - 1] = value;
    }
    track.harmonics[0] = 0.0f;
    for (auto& h : track.harmonics)
        h = std::clamp (h, 0.0f, 1.0f);

    const int rounded = (int) std::lround (pitch);
    // The note follows the pitch freely for 19 updates, then moves only when the rounded pitch is
    // at least 2 semitones away. With note 60, a pitch of 61.4 keeps 60 while 61.6 rounds to 62
    // and moves it, so vibrato does not switch the note used for shaping.
    if (track.updateCount <= 19 || std::abs (rounded - track.note) > 1)
        track.note = rounded;

    Shape ((float) track.note + shift, modulation, track.updateCount, &track.voice, track.harmonics);

    for (int k = 1; k < 128; ++k)
    {
        if (track.releaseCount > 0)
            track.harmonics[k] = track.releaseB[k - 1] * ReleaseFactor (sampleRate, k);
        track.releaseB[k - 1] = track.harmonics[k];
    }
}

// Raises targets with a bell curve around the harmonic's band position. Overlapping harmonics are
// merged by taking the larger value, not by adding. It relies on the per-band arrays having been
// reset for this block, and k must be a valid index into the harmonics.
template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::AddHarmonicBump (float fundamental, int k, const float* harmonics) noexcept
{
    const float x = (float) k * fundamental;
    const float p = BandPosition (x);
    if (! std::isfinite (p))
        return;
    // A harmonic whose nearest band is the first or the last one is dropped.
    const int c = (int) std::lround (p);
    if (c < 1 || c > 382)
        return;

    // The bump spreads over the bands within 260 Hz of the harmonic, at most 35 each way, and
    // never below band 0 (a low harmonic's lower neighbours run out first).
    int lo = c;
    // For the 60 to 18000 Hz layout, a harmonic at 1000 Hz reaches about 20 bands down and 15 up;
    // below roughly 380 Hz the limit of 35 stops the upward walk first.
    for (int steps = 0; steps < 35 && lo > 0 && std::fabs (centres[lo - 1] - x) <= 260.0f; ++steps)
        --lo;
    int hi = c;
    for (int steps = 0; steps < 35 && hi < kBands - 1 && std::fabs (centres[hi + 1] - x) <= 260.0f; ++steps)
        ++hi;

    // Harmonics from the 8th upwards share gain entry 8; without gains the factor is 1.
    const float gain = currentGains != nullptr ? currentGains[std::min (k, 8)] : 1.0f;
    // The floor keeps a harmonic that was shaped down to zero slightly positive. With a positive
    // gain its band then still has a target, and Process uses that near-silence instead of the
    // measured magnitude.
    const float level = std::max (harmonics[k], 0.00001f) * gain;
    // Width in bands: 1 without drift, 4 at a drift depth of 1. One width away from the centre the
    // bump has fallen to about 0.37.
    const float width = 3.0f * driftDepth + 1.0f;
    for (int b = lo; b <= hi; ++b)
    {
        // The two outermost bands are raised only if they already had a target in the previous
        // block.
        if ((b == lo || b == hi) && ! (previousTargets[b] > 0.0f))
            continue;
        const float d = ((float) b - p) / width;
        const float g = std::exp (-(d * d));
        const float n = level * g;
        // The strongest bump decides which frequency the band locks to, in cycles per sample. It
        // needs its own maximum because a target may be lifted to the measured magnitude below.
        if (n > maxBump[b])
        {
            lockedFrequencies[b] = (float) (x / sampleRate);
            maxBump[b] = n;
        }
        if (n > targets[b])
        {
            // A steady band takes the bump as its target. A changing one keeps its measured
            // magnitude if that is higher, and gets a different decay.
            if (flux[b] < 1.2f)
            {
                targets[b] = n;
                decay[b] = (float) FrameSmoothing (0.9 / flux[b], sampleRate / x);
            }
            else
            {
                targets[b] = std::max (n, magnitudes[b]);
                decay[b] = (float) FrameSmoothing (0.01, sampleRate / x);
            }
            if (chromatic)
            {
                // Locks harder the further the wanted level exceeds the measured one, and less
                // away from the bump's centre. Level 0.8, magnitude 0.1 and a bell value of 0.5
                // give 0.4 * 0.25 / 0.1 * 0.5 = 0.5, squared 0.25. A zero magnitude gives
                // infinity, which the clamp turns into 1.
                if (level * 0.25f > magnitudes[b])
                {
                    const float w = n * 0.25f / magnitudes[b] * g;
                    rawLock[b] = w * w;
                }
                rawLock[b] = std::clamp (rawLock[b], 0.01f, 1.0f);
                if (n < 0.00005f)
                    rawLock[b] = 0.01f;
            }
            else
                rawLock[b] = 0.01f;
        }
    }
}

// Used when the frame has no voices: picks the most salient fundamental above 80 Hz, falling back
// to 182 Hz when nothing scores above zero, and adds its shaped harmonics to the targets as a
// track would.
template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::GuessSoloVoice (const DedoridFrame& frame) noexcept
{
    float best = 182.0f, bestSalience = 0.0f;
    for (int b = 0; b < kBands; ++b)
    {
        if (! (centres[b] > 80.0f && centres[b] < 1400.0f))
            continue;
        // Seventeen steps of 1/17 band cover each band evenly without meeting the next band's
        // steps.
        for (int s = -8; s <= 8; ++s)
        {
            const float q = (float) b + (float) s / 17.0f;
            const float salience = HarmonicSalience (spectrum.levels, q);
            const float f = (float) BandFrequency (q);
            // Checked again because a fractional step can fall below 80 Hz although the band's
            // centre is above it.
            if (salience > bestSalience && f > 80.0f)
            {
                best = f;
                bestSalience = salience;
            }
        }
    }

    const int n = (int) std::lround (HzToMidi (best));
    // A guess within 2 semitones of the last pitch continues the voice and its age; a larger jump
    // starts a new one at age 1.
    if (std::abs (n - (int) std::lround (soloVoice.pitch.Current())) >= 3)
    {
        soloVoice.Clear();
        soloVoice.note = n;
        soloVoice.age = 1;
    }
    else
        soloVoice.age += 1;
    soloVoice.PushValues (0.0f, (float) n, 0.5f, 0.5f);

    soloTemplate[0] = 0.0f;
    for (int k = 1; k < 128; ++k)
    {
        const double f = (double) k * best;
        float value = 0.0f;
        if (f >= 1.0)
        {
            const float position = BandPosition (f / spectrum.scale);
            if (position > 0.0f)
                value = 2.0f * InterpolateBands (spectrum.levels, position);
        }
        soloTemplate[k] = value;
    }
    Shape ((float) std::lround (HzToMidi (best) + shift), 0.5f, soloVoice.age, &soloVoice, soloTemplate);
    const int harmonics = std::min ((int) (20000.0f / best), 99) - 1;
    for (int k = 1; k <= harmonics; ++k)
        AddHarmonicBump (best, k, soloTemplate);
    (void) frame;
}

// The numbered steps depend on their order: bumps need the reset arrays and shaped harmonics,
// amplitudes need all bumps, and the spectrum record is updated only after the tracks and the solo
// guess have read last block's record.
template <int LowHz, int HighHz>
void ResynthEQ<LowHz, HighHz>::Process (const MonoBuffer& input, const DeepBuffer& deep, const ModulationNode& node,
                                        const float* harmonicGains, const DedoridFrame& frame, StereoBuffer& output,
                                        ChainContext* context) noexcept
{
    using namespace resynth_eq_detail;
    if (input.sampleCount != kBlock)
        return;

    // Borrowed for this block only and cleared at the end, so no pointer to the caller's data
    // outlives the call.
    currentDeep = &deep;
    currentGains = harmonicGains;
    driftDepth = deep.unisonDetune > 0.0f ? deep.unisonDetune : deep.defaultDetune;
    chromatic = deep.chromaticActive != 0;
    shift = deep.transpose;
    const double rate = sampleRate;

    // 3. Per-band arrays of this block.
    const double rho0 = std::max (std::pow (2.0, shift / 12.0), 1.0);
    const double swell2 = (double) deep.swell * deep.swell;
    for (int b = 0; b < kBands; ++b)
    {
        targets[b] = maxBump[b] = rawLock[b] = 0.0f;
        // Upward transposition lowers the frequency used for the decay: 1000 Hz an octave up
        // counts as 500 Hz. Downward transposition changes nothing, and 120 Hz is the lowest
        // frequency used.
        decay[b] = (float) FrameSmoothing (0.01, rate / std::max (centres[b] / rho0, 120.0));
        lockedFrequencies[b] = (float) (centres[b] / rate);
        attack[b] = (float) FrameSmoothing (0.9, std::sqrt ((double) centres[b]) / rate * 3000000.0 * swell2);
    }

    // 4. Follow the frame's voices by note id.
    for (auto& track : tracks)
        track.seen = false;
    newVoiceCount = 0;
    const int voices = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int v = 0; v < voices; ++v)
    {
        bool followed = false;
        for (auto& track : tracks)
            if (track.voice.nid == frame.voices[v].nid)
            {
                track.voice = frame.voices[v];
                track.seen = true;
                followed = true;
            }
        if (! followed)
            newVoices[newVoiceCount++] = v;
    }

    // 5. Keep, hand over or release the tracks.
    const float releaseFloor = DecibelToGain (kReleaseFloorDb, -100.0f);
    size_t kept = 0;
    for (size_t t = 0; t < tracks.size(); ++t)
    {
        auto& track = tracks[t];
        if (! track.alive)
            continue;
        if (! track.seen)
        {
            // A lost track may continue as a new legato voice at most 11 semitones away; if
            // several qualify, the last one wins.
            int successor = -1;
            for (int n = 0; n < newVoiceCount; ++n)
            {
                const auto& candidate = frame.voices[newVoices[n]];
                if (candidate.legato != 0 && std::abs (candidate.note - track.note) <= 11)
                    successor = n;
            }
            auto& voice = track.voice;
            if (successor >= 0)
            {
                voice = frame.voices[newVoices[successor]];
                voice.PushValues (voice.inputPitch, voice.pitch.Current(), std::max (voice.pressure.Current(), 1.0f),
                                  voice.brightness.Current());
                track.seen = true;
                track.alive = true;
                track.releaseCount = 0;
                // Closes the gap so that the voice taken over neither starts a track in step 6 nor
                // is taken by another one: entries 2, 5, 7 with successor 1 become 2, 7.
                std::copy (newVoices + successor + 1, newVoices + newVoiceCount, newVoices + successor);
                --newVoiceCount;
            }
            else
            {
                track.releaseCount += 1;
                const int back = std::clamp (voice.age, 1, DedoridFrame::kHistoryLength) - 1;
                // The first release block goes back through the pitch history by the voice's age,
                // limited to the history's length; later blocks repeat that pitch, so the fade
                // stays on it.
                const float pitch = track.releaseCount == 1 ? voice.pitch.Back (back) : voice.pitch.Current();
                voice.PushValues (voice.inputPitch, pitch, std::max (voice.pressure.Current(), 1.0f),
                                  voice.brightness.Current());
            }
        }
        if (track.releaseCount != 0
            && *std::max_element (std::begin (track.releaseA), std::end (track.releaseA)) <= releaseFloor)
            continue;
        // Survivors move down in place, keeping their order.
        if (kept != t)
            tracks[kept] = track;
        ++kept;
    }
    tracks.resize (kept);

    // 6. New voices start tracks.
    for (int n = 0; n < newVoiceCount; ++n)
    {
        const auto& voice = frame.voices[newVoices[n]];
        VoiceTrack& track = tracks.emplace_back();
        track.seen = true;
        track.voice = voice;
        // A note that starts within a semitone of the solo voice carries on its age, so shaping
        // sees a continued note instead of a fresh one.
        if (voice.age == 1 && std::abs (voice.note - soloVoice.note) <= 1)
            track.voice.age = soloVoice.age + 1;
    }

    // 7. Measure and shape every track's harmonics.
    for (auto& track : tracks)
        UpdateTrackHarmonics (track, node.EvaluateForVoice (&track.voice, (float) rate, 0.0f));

    // 8. Bumps of every track's harmonics.
    for (auto& track : tracks)
    {
        // A releasing track that adds no more than 0.00001 to the summed targets is hidden by the
        // tracks before it. It is marked here and removed in step 5 of the next block.
        float before = 0.0f;
        if (track.releaseCount > 0)
            before = std::accumulate (std::begin (targets), std::end (targets), 0.0f);
        float w;
        // Chromatic mode snaps to the nearest semitone; otherwise the pitch is averaged over up to
        // 18 history values, which smooths quick movement.
        if (chromatic)
            w = (float) std::lround (track.voice.pitch.Current());
        else
        {
            const int n = std::clamp (track.voice.age, 1, 18);
            float sum = 0.0f;
            for (int i = 0; i < n; ++i)
                sum += track.voice.pitch.Back (i);
            w = sum / (float) n;
        }
        const float f = (float) MidiToHz (w);
        const int count = std::min ((int) (20000.0f / f), 99);
        for (int k = 1; k <= count; ++k)
            AddHarmonicBump (f, k, track.harmonics);
        if (track.releaseCount > 0
            && ! (std::accumulate (std::begin (targets), std::end (targets), 0.0f) > before + 0.00001f))
            track.alive = false;
    }

    // 9. The solo voice: the lowest sounding note, or a note guessed from the spectrum.
    if (deep.modelModules.empty())
        soloVoice.Clear();
    else if (voices > 0)
    {
        int lowest = 0;
        for (int v = 1; v < voices; ++v)
            if (frame.voices[v].pitch.Current() < frame.voices[lowest].pitch.Current())
                lowest = v;
        soloVoice = frame.voices[lowest];
    }
    else
        GuessSoloVoice (frame);

    // 10-14. Spectrum record, amplitudes, harmonic numbers, band count, lock weights.
    spectrum.Update (frame, 1.0, magnitudes);
    for (int b = 0; b < kBands; ++b)
    {
        // Bands without a target keep their measured magnitude, so sound between the harmonics
        // passes on.
        amplitudes[b] = targets[b] > 0.0f ? std::clamp (targets[b], 0.0f, 1.0f) : magnitudes[b];
        harmonicNumbers[b] = std::min (spectrum.harmonicNumbers[b], (std::int32_t) 100);
        lockWeights[b] = std::max (rawLock[b], 0.02f);
    }
    const double rho = std::pow (2.0, shift / 12.0);
    const double top = std::round ((kBands - 1) * std::log (20000.0 / rho / LowHz) / std::log ((double) HighHz / LowHz));
    // Leaves out bands that transposition would push past about 20 kHz, in multiples of four. For
    // 60 to 18000 Hz, no shift gives 390, then 388, limited to 384; an octave up gives 344.
    const int bandCount = std::clamp ((int) top / 4 * 4, 0, kBands);

    // 15. Analysis and synthesis.
    bank->Resynthesise (input.samples, kBlock, decay, attack, lockedFrequencies, lockWeights, amplitudes,
                        harmonicNumbers, (float) rho, bandCount, driftDepth);

    // 16. Band magnitudes and flux.
    bank->ReadBands (bandValues, kBands);
    for (int b = 0; b < kBands; ++b)
    {
        const float m = std::abs (bandValues[b]);
        const float p = std::max (m, 0.00001f);
        const float q = std::max (magnitudes[b], 0.0001f);
        // Smoothed ratio of the louder to the quieter of two successive magnitudes. From a flux of
        // 1, a doubling gives 1.09 and still counts as steady, a fourfold rise gives 1.27 and does
        // not. The unequal floors make a silent band settle near 10. The old magnitude must be
        // read before it is overwritten.
        flux[b] = 0.91f * flux[b] + 0.09f * (std::max (p, q) / std::min (p, q));
        magnitudes[b] = m;
    }

    // 17. Previous targets and display curves.
    std::copy (std::begin (targets), std::end (targets), previousTargets);
    for (int b = 0; b < ResynthDisplayCurves::kPoints; ++b)
    {
        curves.targetAmplitude[b] = NormalisedDecibel (amplitudes[b]);
        curves.targetLevel[b] = NormalisedDecibel (targets[b]);
        curves.magnitude[b] = NormalisedDecibel (magnitudes[b]);
        curves.lockWeight[b] = rawLock[b];
    }

    // 18. Output level of the chain.
    const float* synthL = bank->SignalLeft();
    const float* synthR = bank->SignalRight();
    if (context != nullptr)
    {
        // The level is the RMS of the bank's left signal, before the stereo mix and the halving.
        float sum = 0.0f;
        for (int i = 0; i < kBlock; ++i)
            sum += synthL[i] * synthL[i];
        context->levels[0] = std::sqrt (sum / kBlock);
        context->levels[1] = context->levels[2] = 0.0f;
    }

    // 19. Stereo depth, then half level.
    const float s = 0.5f * deep.unisonMix + 0.5f;
    // A unisonMix of 0 gives both sides the same average; at 1 the left output is entirely the
    // bank's right signal and the right output its left.
    for (int i = 0; i < kBlock; ++i)
    {
        output.left[i] = synthL[i] * (1.0f - s) + synthR[i] * s;
        output.right[i] = synthR[i] * (1.0f - s) + synthL[i] * s;
    }
    const int count = std::clamp ((int) output.sampleCount, 0, 256);
    for (int i = 0; i < count; ++i)
    {
        output.left[i] *= 0.5f;
        output.right[i] *= 0.5f;
    }
    currentDeep = nullptr;
    currentGains = nullptr;
}

// The member bodies are visible only here and the header declares this instance extern, so another
// frequency range needs its own line in both places.
template class ResynthEQ<60, 18000>;
