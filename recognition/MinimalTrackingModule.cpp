#include "recognition/MinimalTrackingModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/NoteRules.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace minimal_tracking_detail
{
// Rounded half up, as floor(x + 0.5).
int RoundHalfUp (double x) noexcept
{
    return static_cast<int> (std::floor (x + 0.5));
}

} // namespace minimal_tracking_detail

MinimalTrackingModule::MinimalTrackingModule (ModuleAPI& api, int lowest, int limit)
    : DedoridModule (api, 6), lowestNote (lowest), voiceLimit (limit)
{
    outputFrame.Clear();
}

MinimalTrackingModule::~MinimalTrackingModule() = default;

void MinimalTrackingModule::Configure (int strictness, float value, bool check, float threshold, float weight,
                                       double floorDb) noexcept
{
    if (strictness >= 0 && strictness <= 2)
    {
        static constexpr float factors[3] = { 0.97f, 0.96f, 0.95f };
        tolerance = strictness + 3;
        windowFactor = factors[strictness];
        decay = 0.5f;
    }
    ownerValue = value;
    octaveCheck = check ? 1 : 0;
    widePairs = check ? 0 : 1;
    ownerThreshold = threshold;
    harmonicWeight = weight;
    levelFloor = static_cast<float> (floorDb);
}

const float* MinimalTrackingModule::ChannelSamples (const DedoridAudioBlock* block) noexcept
{
    if (block == nullptr)
        return nullptr;
    if (block->format == DedoridAudioBlock::Mono && block->mono != nullptr)
        return block->mono->samples;
    if (block->format == DedoridAudioBlock::Stereo && block->stereo != nullptr)
        return block->stereo->left;
    return nullptr;
}

// --- levels and spectral measures ----------------------------------------------------------------

float MinimalTrackingModule::Level (float x) const noexcept
{
    const double dB = x > 0.0f ? std::max (20.0 * std::log10 (static_cast<double> (x)), -100.0) : -100.0;
    return static_cast<float> ((dB - levelFloor) / -static_cast<double> (levelFloor));
}

float MinimalTrackingModule::ClampedLevel (float x) const noexcept
{
    return std::clamp (Level (x), 0.0f, 1.0f);
}

float MinimalTrackingModule::HarmonicEnergy (float f0, Harmonic* block) noexcept
{
    double sum = 0.0;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float f = static_cast<float> (k) * f0;
        const float v = harmonicWeight * SpectrumAt (f);
        sum += v;
        if (block != nullptr)
            block[k - 1] = { static_cast<double> (f), v, v };
    }
    return static_cast<float> (200.0 * std::sqrt (std::max (sum, 0.0)));
}

float MinimalTrackingModule::HarmonicSalience (float f, int count, float weight) noexcept
{
    float on = 0.0f, between = 0.0f;
    for (int k = 1; k <= count; ++k)
    {
        on += ClampedLevel (SpectrumAt (static_cast<float> (k) * f));
        between += ClampedLevel (SpectrumAt (static_cast<float> ((k - 0.5) * f)));
    }
    return on - weight * between;
}

float HarmonicScore (MinimalTrackingModule& tracker, float f0, int count, float weight) noexcept
{
    if (count <= 0)
        return 0.0f;
    return tracker.HarmonicSalience (f0, count, weight > 0.0f ? weight : 0.0f);
}

bool PeakWithinTolerance (MinimalTrackingModule& tracker, float f) noexcept
{
    const float t = tracker.ownerThreshold;
    if (t > 0.49f)
        return true;
    float loudest = 0.0f;
    for (int h = 1; h <= MinimalTrackingModule::kHarmonics; ++h)
        loudest = std::max (loudest, std::max (0.0f, tracker.SpectrumAt (static_cast<float> (h) * f)));
    const float a = tracker.ClampedLevel (loudest);
    const float b = tracker.ClampedLevel (tracker.firstPeak.amplitude);
    return a > b - t;
}

float MinimalTrackingModule::PairScore (float a, float b, int steps, float weight) noexcept
{
    if (a == 0.0f || b == 0.0f)
        return 0.0f;
    double lo = a, hi = b;
    if (widePairs != 0)
    {
        lo = std::min (a, b);
        hi = std::max (a, b);
        if (hi / lo < 1.05)
            return 0.0f;
    }
    else
    {
        const int interval = minimal_tracking_detail::RoundHalfUp (std::fabs (HzToMidi (a) - HzToMidi (b)));
        if (interval == 0 || interval == 7 || interval == 12 || interval == 19 || interval == 24)
            return 0.0f;
    }

    // The merged harmonic series: the lower next multiple first, hi's on a tie.
    int nLo = 1, nHi = 1;
    double lastLo = 0.0, lastHi = 0.0;
    float score = 0.0f;
    for (int step = 0; step < steps; ++step)
    {
        double x;
        if (lo * nLo < hi * nHi)
            lastLo = x = lo * nLo++;
        else
            lastHi = x = hi * nHi++;
        score += ClampedLevel (SpectrumAt (static_cast<float> (x)));
        score -= weight * ClampedLevel (SpectrumAt (static_cast<float> ((lastLo + lastHi) / 2.0)));
    }
    return score;
}

// --- one block ---------------------------------------------------------------------------------

void MinimalTrackingModule::MatchPartials (const SpectralPeak* peaks, int count) noexcept
{
    std::fill (std::begin (used), std::end (used), false);
    int newCount = 0;
    for (int p = 0; p < count; ++p)
    {
        const float f = peaks[p].frequency;
        int best = -1;
        float bestDistance = 0.0f;
        for (int s = 0; s < kPartialSlots; ++s)
        {
            const PartialSlot& slot = partials[s];
            if (used[s] || ! (slot.amplitude > 0.0f) || ! (slot.frequency > 0.0f))
                continue;
            const float F = slot.frequency;
            const float distance = std::fabs (f - F);
            if (! (std::max (f / F, F / f) < 1.02f || distance < 20.0f))
                continue;
            if (best < 0 || distance < bestDistance)
            {
                best = s;
                bestDistance = distance;
            }
        }
        if (best >= 0)
        {
            partials[best] = { f, peaks[p].amplitude };
            used[best] = true;
        }
        else if (f < kNewPartialLimit)
            newPeaks[newCount++] = peaks[p];
    }

    // New partials take the silent slot whose old frequency is closest.
    for (int p = 0; p < newCount; ++p)
    {
        const float f = newPeaks[p].frequency;
        int best = -1;
        float bestDistance = 0.0f;
        for (int s = 0; s < kPartialSlots; ++s)
        {
            if (used[s] || partials[s].amplitude != 0.0f)
                continue;
            const float distance = std::fabs (partials[s].frequency - f);
            if (best < 0 || distance < bestDistance)
            {
                best = s;
                bestDistance = distance;
            }
        }
        if (best < 0)
            continue; // no free slot: dropped
        partials[best] = { f, newPeaks[p].amplitude };
        used[best] = true;
    }

    for (int s = 0; s < kPartialSlots; ++s)
    {
        if (! used[s])
            partials[s].amplitude = 0.0f;
        snapshotFrequency[s].store (partials[s].frequency, std::memory_order_relaxed);
        snapshotAmplitude[s].store (partials[s].amplitude, std::memory_order_relaxed);
    }
}

float MinimalTrackingModule::ChainPitch (double f0, int& chainLength) noexcept
{
    chainLength = 0;
    const double c = windowFactor, tol = tolerance;
    // The gap windows of one, two and three harmonic steps.
    const double lo1 = c * f0 - tol, hi1 = (2.0 - c) * f0 + tol;
    const double lo2 = (1.0 + c) * f0 - tol, hi2 = (3.0 - c) * f0 + tol;
    const double lo3 = (2.0 + c) * f0 - tol, hi3 = (4.0 - c) * f0 + tol;
    auto inWindow = [=] (double gap) {
        return (lo1 < gap && gap < hi1) || (lo2 < gap && gap < hi2) || (lo3 < gap && gap < hi3);
    };

    chain[0] = { -1, 100.0f };
    for (int m = 1; m < partialCount; ++m)
        chain[m] = { -1, 0.0f };
    for (int m = 1; m < partialCount; ++m)
    {
        const double fm = partialList[m].frequency;
        int predecessor = -1;
        float best = 0.0f;
        for (int j = 0; j < m; ++j)
            if (chain[j].score > best && inWindow (fm - partialList[j].frequency))
            {
                predecessor = j;
                best = chain[j].score;
            }
        if (predecessor < 0)
            continue;
        const double fj = partialList[predecessor].frequency;
        const float probe = SpectrumAt (static_cast<float> (fj - (fm - fj) / 2.0));
        chain[m] = { predecessor, partialLevels[m] + best - ClampedLevel (probe) };
    }

    int end = -1;
    for (int m = 1; m < partialCount; ++m)
        if (chain[m].score > 100.0f && (end < 0 || chain[m].score > chain[end].score))
            end = m;
    for (int m = end; m > 0; m = chain[m].predecessor)
        chainPath[chainLength++] = m;
    if (chainLength == 0)
        return 0.0f;

    // Weighted mean pitch of the chain's partials, each taken as a harmonic of f0.
    double sum = 0.0, weights = 0.0;
    for (int i = 0; i < chainLength; ++i)
    {
        const SpectralPeak& p = partialList[chainPath[i]];
        const int h = minimal_tracking_detail::RoundHalfUp (p.frequency / f0);
        if (h <= 0)
            continue;
        const double w = partialLevels[chainPath[i]];
        sum += HzToMidi (static_cast<float> (p.frequency / h)) * w;
        weights += w;
    }
    if (! (weights > 0.0))
        return 0.0f;
    double M = MidiToHz (sum / weights);
    if (M > 20.0)
    {
        // Once more around M, with only the partials within 2 % of a harmonic of it.
        sum = weights = 0.0;
        for (int i = 0; i < chainLength; ++i)
        {
            const SpectralPeak& p = partialList[chainPath[i]];
            const int h = minimal_tracking_detail::RoundHalfUp (p.frequency / M);
            if (h <= 0)
                continue;
            const double sub = p.frequency / h;
            if (! (std::max (sub / M, M / sub) < 1.02))
                continue;
            const double w = partialLevels[chainPath[i]];
            sum += HzToMidi (static_cast<float> (sub)) * w;
            weights += w;
        }
        if (weights > 0.0)
            M = MidiToHz (sum / weights);
    }
    return static_cast<float> (M);
}

void MinimalTrackingModule::CheckOctaves() noexcept
{
    for (int n = kNotes - 1; n >= 28; --n)
    {
        const float f = bestFrequency[n];
        if (! (f > 0.0f) || n > 115)
            continue;
        auto S = [this, f] (int k) { return SpectrumAt (static_cast<float> (k) * f); };
        const float A = S (1) + S (5) + S (7);
        const float B = S (2) + S (4) + S (6) + S (8) + S (9) + S (10) + S (11);
        if (! (B > 34.0f * A))
            continue;
        if (bestFrequency[n + 12] != 0.0f || (n <= 108 && bestFrequency[n + 19] != 0.0f))
        {
            bestSalience[n] = 0.0f;
            bestFrequency[n] = 0.0f;
            chainSizes[n] = 0;
        }
    }

    // Harmonics of a sounding note. The walk above removes a lower note that is only the even
    // series of an upper one, never the upper one that is only a harmonic of a lower note: on a
    // plucked low string the faint upper partials count almost as much as the loud low ones, so
    // the note on the second or third harmonic can outscore the fundamental and, once remembered
    // ahead of it, keep winning (an open D3 sounding as A4). Upwards, a note whose fundamental
    // stands as a peak clears the notes on its 2nd, 3rd and 4th harmonics: their partials are
    // its own, as long as the fundamental is heard beside the harmonic it claims
    // (note_rules::FundamentalHeard). A fundamental that is only the floor under an upper note
    // (E4 at the 24th fret of the low E string, nearly a sine, over the pickup's hum) stood by
    // chance in one block of two and cleared the played note for its twelfth below.
    for (int n = 28; n < kNotes; ++n)
    {
        const float f = bestFrequency[n];
        if (! (f > 0.0f) || ! note_rules::FundamentalStands ([this] (float hz) { return SpectrumAt (hz); }, f))
            continue;
        const float fundamental = ClampedLevel (SpectrumAt (f));
        for (int h = 0; h < std::ssize (note_rules::kHarmonicIntervals); ++h)
        {
            const int above = n + note_rules::kHarmonicIntervals[h];
            if (above >= kNotes || bestFrequency[above] == 0.0f)
                continue;
            const float harmonic = ClampedLevel (SpectrumAt (static_cast<float> (h + 2) * f)); // the 2nd, 3rd, 4th
            if (! note_rules::FundamentalHeard (fundamental, harmonic))
                continue;
            bestSalience[above] = 0.0f;
            bestFrequency[above] = 0.0f;
            chainSizes[above] = 0;
        }
    }
}

int MinimalTrackingModule::CandidatePitches (int lowest, float* out) noexcept
{
    int count = 0;
    for (double p = lowest - 0.33; count < kCandidates && static_cast<float> (p) <= lowest + 24.33f; p += 1.0 / 6.0)
        out[count++] = static_cast<float> (p);
    return count;
}

void MinimalTrackingModule::ScoreCandidates() noexcept
{
    // The best chain per note.
    float pitches[kCandidates];
    const int count = CandidatePitches (lowestNote, pitches);
    for (int k = 0; k < count; ++k)
    {
        int length = 0;
        const float M = ChainPitch (MidiToHz (pitches[k]), length);
        if (! (M > 0.0f))
            continue;
        const int n = minimal_tracking_detail::RoundHalfUp (HzToMidi (M));
        // Neighbouring candidates often settle on the very same pitch: its salience is known.
        if (n < 28 || n >= kNotes || M == bestFrequency[n])
            continue;
        const float s = HarmonicSalience (M, 11, 1.0f);
        if (s > bestSalience[n])
        {
            bestSalience[n] = s;
            bestFrequency[n] = M;
            chainSizes[n] = length;
        }
    }
    if (octaveCheck != 0)
        CheckOctaves();

    // The four most salient notes, an earlier one kept on equal salience.
    float topSalience[4] {}, topFrequency[4] {};
    for (int n = 0; n < kNotes; ++n)
    {
        int at = 0;
        while (at < 4 && ! (bestSalience[n] > topSalience[at]))
            ++at;
        if (at == 4)
            continue;
        for (int i = 3; i > at; --i)
        {
            topSalience[i] = topSalience[i - 1];
            topFrequency[i] = topFrequency[i - 1];
        }
        topSalience[at] = bestSalience[n];
        topFrequency[at] = bestFrequency[n];
    }

    // Singles of the first three, pairs of all four. The most salient note is kept for the next
    // block's onset test.
    previousTopNote = topNote;
    topNote = topSalience[0] > 0.0f ? HzToMidi (topFrequency[0]) : 0.0f;
    candidates.Clear();
    for (int i = 0; i < 3; ++i)
        if (topSalience[i] > 0.0f)
        {
            const float note = HzToMidi (topFrequency[i]);
            candidates.Insert (&note, 1, topSalience[i]);
        }
    if (voiceLimit >= 2)
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
            {
                const float score = PairScore (topFrequency[i], topFrequency[j], 11, 1.0f);
                if (score > 0.0f)
                {
                    const float notes[2] = { HzToMidi (topFrequency[i]), HzToMidi (topFrequency[j]) };
                    candidates.Insert (notes, 2, score);
                }
            }
}

DedoridFrame* MinimalTrackingModule::TrackPeaks (const SpectralPeak* peaks, int count, const DedoridFrame* incoming) noexcept
{
    count = std::clamp (count, 0, kMaxPeaks);
    if (peaks == nullptr)
        count = 0;

    // Summaries of the input.
    totalAmplitude = 0.0f;
    for (int i = 0; i < count; ++i)
        totalAmplitude += peaks[i].amplitude;
    firstPeak = count > 0 ? peaks[0] : SpectralPeak {};

    // Follow the partials.
    MatchPartials (peaks, count);

    // Per-note arrays of this block; this block's chain sizes become the previous ones.
    std::fill (std::begin (bestSalience), std::end (bestSalience), 0.0f);
    std::fill (std::begin (bestFrequency), std::end (bestFrequency), 0.0f);
    std::copy (std::begin (chainSizes), std::end (chainSizes), previousChainSizes);
    std::fill (std::begin (chainSizes), std::end (chainSizes), 0);

    // The origin, then the active partials by frequency.
    partialList[0] = { 0.0f, 100.0f };
    partialCount = 1;
    for (const auto& slot : partials)
        if (slot.amplitude > 0.0f && partialCount <= kMaxPeaks)
            partialList[partialCount++] = { slot.frequency, slot.amplitude };
    std::sort (partialList + 1, partialList + partialCount,
               [] (const SpectralPeak& a, const SpectralPeak& b) { return a.frequency < b.frequency; });
    for (int m = 0; m < partialCount; ++m)
        partialLevels[m] = ClampedLevel (partialList[m].amplitude);

    // The best chain per note, octave pruning, the candidate lists.
    ScoreCandidates();

    // Continuity with the remembered candidates.
    for (int v = 0; v < candidates.Size(); ++v)
    {
        CandidateSet::Entry& V = candidates[v];
        float b = -1000.0f;
        for (int r = 0; r < candidateMemory.Size(); ++r)
        {
            const CandidateSet::Entry& P = candidateMemory[r];
            if (! (P.score > b))
                continue;
            int close = 0;
            for (int i = 0; i < V.count; ++i)
                for (int j = 0; j < P.count; ++j)
                    if (std::fabs (V.notes[i] - P.notes[j]) < 1.0f)
                        ++close;
            b = close == V.count && close == P.count ? P.score : 0.0f;
        }
        V.score += b;
    }

    // The winner: the highest score above 0, the first on a tie.
    int winner = -1;
    for (int v = 0; v < candidates.Size(); ++v)
        if (candidates[v].score > 0.0f && (winner < 0 || candidates[v].score > candidates[winner].score))
            winner = v;
    const float p1 = winner >= 0 && candidates[winner].count >= 1 ? candidates[winner].notes[0] : 0.0f;
    const float p2 = winner >= 0 && candidates[winner].count >= 2 ? candidates[winner].notes[1] : 0.0f;
    previousPitch1 = pitch1.load (std::memory_order_relaxed);
    pitch1.store (p1, std::memory_order_relaxed);
    pitch2.store (p2, std::memory_order_relaxed);

    // The memory for the next block.
    candidateMemory.Clear();
    candidateMemory.Insert (nullptr, 0, 0.0f);
    for (int v = 0; v < candidates.Size(); ++v)
    {
        CandidateSet::Entry& V = candidates[v];
        V.score *= decay;
        if (V.score > 0.0f)
            candidateMemory.Insert (V.notes, V.count, V.score);
    }

    if (incoming != nullptr)
        blockMs = incoming->blockMs;
    outputFrame.blockMs = blockMs;
    UpdateVoices (p1, p2);
    return &outputFrame;
}

void MinimalTrackingModule::ContinueVoice (DedoridFrame::Voice& voice, float inputPitch, float q) noexcept
{
    Harmonic block[kHarmonics];
    const float energy = HarmonicEnergy (static_cast<float> (MidiToHz (q)), block);
    voice.PushValues (inputPitch, q, energy, HarmonicBrightness (block));
    voice.SetHarmonics (block);
}

void MinimalTrackingModule::UpdateVoices (float p1, float p2) noexcept
{
    const int note1 = minimal_tracking_detail::RoundHalfUp (p1);
    const int note2 = minimal_tracking_detail::RoundHalfUp (p2);
    const bool weakChain = holdMode != 0 && note1 >= 0 && note1 < kNotes && chainSizes[note1] <= 1;

    int kept[DedoridFrame::kMaxVoices];
    int keptCount = 0;
    bool continuedOnPitch1 = false;
    for (int i = 0; i < outputFrame.voiceCount && i < DedoridFrame::kMaxVoices; ++i)
    {
        DedoridFrame::Voice& voice = outputFrame.voices[i];
        const float p = voice.pitch.Current();
        const float hz = static_cast<float> (MidiToHz (p));
        const bool peak = HarmonicEnergy (hz) > HarmonicEnergy (1.04f * hz);
        const bool young = peak || voice.age <= 9;
        const long rounded = std::lround (p);

        if (weakChain && (std::fabs (p - p1) < 0.2f || (peak && rounded == note1)))
        {
            ContinueVoice (voice, voice.inputPitch, p); // held at its own pitch
            continuedOnPitch1 = true;
        }
        else if (std::fabs (p - p1) < 0.2f || (young && rounded == note1))
        {
            ContinueVoice (voice, p1, p1);
            continuedOnPitch1 = true;
        }
        else if (std::fabs (p - p2) < 0.2f || (young && rounded == note2))
            ContinueVoice (voice, p2, p2);
        else
            continue; // ends
        kept[keptCount++] = voice.nid;
    }
    outputFrame.RemoveVoicesNotIn (kept, keptCount);
    ReattackPluckedAgain();

    if (continuedOnPitch1 || ! (p1 > 0.0f))
        return;
    // The id is taken even when no voice starts.
    const int id = TakeNoteId();
    Harmonic block[kHarmonics];
    const float energy = HarmonicEnergy (static_cast<float> (MidiToHz (p1)), block);
    if (! (energy > 0.0f && energy <= 10000.0f) || note1 < 2 || note1 > 127 || outputFrame.voiceCount > kMaxStartVoices)
        return;
    // A new voice also waits until pitch 1 has settled: the first blocks of a pluck are read by
    // a frame that holds mostly the time before it and lie up to a semitone off, and a voice
    // started there could not continue onto the settled note (another rounded note), so it
    // would sound a short wrong note first. The block before's estimate of the note counts
    // whether it won that block or was only its most salient note: on a slow attack the right
    // note is often the most salient a block before it wins (the candidate memory keeps the
    // earlier winner one block longer), and waiting for a second win then cost a block (the
    // onset came more than 50 ms late). The block's other candidates do not count: an octave
    // candidate that agreed with the next block's winner started a note of one block. Two
    // agreeing blocks may still glide away from their nearest note towards the settled one
    // (E2 at 44.1 kHz read 40.81, 40.75, 40.38, 40.19, and started a voice of one block on 41),
    // so a pitch moving away from its nearest note does not start one.
    if (! note_rules::PitchSettledOnKey (previousPitch1, p1) && ! note_rules::PitchSettledOnKey (previousTopNote, p1))
        return;
    DedoridFrame::Voice& voice = outputFrame.voices[outputFrame.voiceCount++];
    voice.Start (id, note1, static_cast<float> (note1), energy, 0.5f, 0, -1);
    voice.age -= 1;
    voice.PushValues (p1, p1, energy, HarmonicBrightness (block));
    voice.SetHarmonics (block);
}

void MinimalTrackingModule::ReattackPluckedAgain() noexcept
{
    // A voice continues on its note at any level, so a string plucked again at the note it
    // sounds carried the earlier note on. Its level (the harmonic magnitudes the voice's
    // pressure is taken from: pressure = 200·sqrt(sum)) falls as the string decays and rises at
    // the new pluck; a rise after a decay by the re-attack margin is a new note. Only the
    // re-attack is taken from the envelope: a voice still ends as the voice step decides.
    VoiceLevel kept[DedoridFrame::kMaxVoices] {};
    for (int v = 0; v < outputFrame.voiceCount && v < DedoridFrame::kMaxVoices; ++v)
    {
        DedoridFrame::Voice& voice = outputFrame.voices[v];
        const float pressure = voice.pressure.Current() / 200.0f;
        const float levelDb = note_rules::LevelDb (pressure * pressure);
        VoiceLevel* before = nullptr;
        for (VoiceLevel& l : voiceLevels)
            if (l.nid == voice.nid && l.nid != 0)
                before = &l;
        VoiceLevel& now = kept[v];
        if (before == nullptr || voice.age <= 1)
        {
            now.envelope.Start (levelDb);
        }
        else
        {
            now.envelope = before->envelope;
            if (now.envelope.Step (levelDb) == note_rules::LevelStep::Reattack)
            {
                const float pitch = voice.pitch.Current();
                const float brightness = voice.brightness.Current();
                Harmonic harmonics[kHarmonics];
                std::copy_n (voice.harmonics, kHarmonics, harmonics);
                voice.Start (TakeNoteId(), minimal_tracking_detail::RoundHalfUp (pitch), pitch, voice.pressure.Current(),
                             brightness, 0, voice.string);
                voice.age -= 1;
                voice.PushValues (pitch, pitch, voice.pressure.Current(), brightness);
                voice.SetHarmonics (harmonics);
            }
        }
        now.nid = voice.nid;
    }
    std::copy_n (kept, DedoridFrame::kMaxVoices, voiceLevels);
}
