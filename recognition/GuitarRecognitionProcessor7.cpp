/*
 * Collects sample blocks until a hop is full, then turns that hop's amplitude spectrum into a
 * filtered set of sounding notes. Process drives each hop: candidate search, per-note sums pushed
 * into histories, attack weights, the hypothesis filter, then the hold-off, ghost and confidence
 * stages that thin the filter's set to the reported one. The filter's set (previousSet) and the
 * reported set (outputHistory) are remembered separately and advance only at the end of the hop,
 * so the stages before that compare with the previous hop. The histories must be pushed before
 * DetectAttacks and HarmonicGhosts read them.
 */
#include "recognition/GuitarRecognitionProcessor7.h"

#include "framework/DedoridFrame.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/HarmonicTests.h"
#include "recognition/NoteRules.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"
#include "recognition/SpectralHelpers.h"

#include <algorithm>
#include <cmath>

// The filter member is declared before tuning and so is built first; it has to take the
// constructor's argument rather than the tuning member.
GuitarRecognitionProcessor7::GuitarRecognitionProcessor7(const StringTuning& stringTuning, int rate)
    : filter(*this, stringTuning), tuning(stringTuning), search(std::make_unique<PitchCandidateSearch>())
{
    SetSampleRate(rate);
}

// Defaulted here, where PitchCandidateSearch is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
GuitarRecognitionProcessor7::~GuitarRecognitionProcessor7() = default;

void GuitarRecognitionProcessor7::SetSampleRate(int rate)
{
    sampleRate = rate;
    for (int n = 0; n < 92; ++n)
    {
        risingCounter[n] = 0;
        peakCounter[n] = 0;
        holdOff[n] = 0;
    }
    compressedHistory.PushZeros();
    rootHistory.PushZeros();
    amplitudeHistory.PushZeros();
    salienceHistory.PushZeros();

    int base = 0, f = 0;
    if (!GuitarSpectrumProcessor::FindRateFamily(rate, base, f))
    {
        spectrumProcessor.reset();
        return;
    }
    baseRate = base;
    spectrumProcessor = std::make_shared<GuitarSpectrumProcessor>(
        GuitarSpectrumProcessor::FrameLengthFor(base, f, 2048), 256 * f, 8192 * f);
}

void GuitarRecognitionProcessor7::DetectAttacks(const PitchCandidateSearch& s, float* weights) noexcept
{
    // Counting down before any flag is set lets a flag set in this hop keep its full value of 10,
    // so 10 minus the counter is its age in hops.
    for (int n = 28; n <= 91; ++n)
    {
        if (risingCounter[n] > 0)
            --risingCounter[n];
        if (peakCounter[n] > 0)
            --peakCounter[n];
    }
    for (int n = 0; n < 92; ++n)
        weights[n] = 0.0f;

    // Rise of the salience sum over three hops, for notes whose root sum rose too.
    float rise[128] = {};
    attackCount = 0;
    for (int n = 28; n <= 91; ++n)
    {
        if (s.harmonicBin[n][1] == 0)
            continue;
        float r = salienceHistory.Back(n, 0) - salienceHistory.Back(n, 3);
        if (r < 0.0f || rootHistory.Back(n, 0) - rootHistory.Back(n, 3) < 0.0f)
            r = 0.0f;
        if (r > 0.0f)
        {
            rise[n] = r;
            attackList[attackCount++] = {r, n};
        }
    }
    std::sort(attackList, attackList + attackCount, [](const Attack& a, const Attack& b) { return a.rise > b.rise; });

    int highest = 0, second = 0;
    // Walks from the strongest rise down. highest and second are the two highest notes among the
    // stronger rises, so a note gets the peak test only if at most one stronger riser lies above
    // it.
    for (int i = 0; i < attackCount; ++i)
    {
        const int n = attackList[i].note;
        if (RisesInTwoOfFour(n))
            risingCounter[n] = kAttackFlagHops;
        if (n > second)
        {
            // A real attack rises more than its octave and twelfth ghosts above and below.
            const float x = rise[n];
            const float below12 = n >= 12 ? rise[n - 12] : 0.0f;
            const float below19 = n >= 19 ? rise[n - 19] : 0.0f;
            // The lower notes may rise somewhat more than x: with x = 3, a rise of 3.9 at 12
            // semitones below and 5 at 19 below stays within the limits, as 4.002 exceeds both 3.9
            // and 5/3 + 1.95 = 3.62, and 6 exceeds 5.
            if (x > rise[n + 12] && x > rise[n + 19] && 1.334f * x > below12 && 2.0f * x > below19
                && 1.334f * x > below19 / 3.0f + 0.5f * below12 && x > rise[n - 1] && x > rise[n + 1])
                peakCounter[n] = kAttackFlagHops;
        }
        if (n > highest)
        {
            second = highest;
            highest = n;
        }
        else if (n > second)
            second = n;
    }

    highest = 0;
    second = 0;
    // The two highest notes are now tracked over the ranking, attacked or not. An attacked
    // candidate above all notes ranked before it weighs 0.75, with just one of them above it 0.5,
    // otherwise 0.25.
    for (const auto& entry : s.ranking)
    {
        const int n = entry.note;
        if (n >= 28 && n <= 91 && risingCounter[n] > 0 && peakCounter[n] > 0)
        {
            bool candidate = false;
            for (const auto& c : s.candidates)
                candidate = candidate || c.note == n;
            if (candidate)
                weights[n] = n > highest ? 0.75f : (n > second ? 0.5f : 0.25f);
        }
        if (n > highest)
        {
            second = highest;
            highest = n;
        }
        else if (n > second)
            second = n;
    }
}

// Novelty is one minus the cosine similarity of this hop's envelope and the last one's, so scaling
// the envelope alone gives 0 and a change of its shape gives up to 1.
void GuitarRecognitionProcessor7::UpdateNovelty(const float* rootSpectrum) noexcept
{
    float env[1024];
    PeakEnvelope(rootSpectrum, env, 1024, 0.95f);
    float ee = 0.0f, pp = 0.0f, ep = 0.0f;
    for (int k = 0; k < 1024; ++k)
    {
        ee += env[k] * env[k];
        pp += previousEnvelope[k] * previousEnvelope[k];
        ep += env[k] * previousEnvelope[k];
    }
    float h = 0.0f;
    if (ee != 0.0f && pp != 0.0f)
    {
        const float c = ep / (std::sqrt(ee) * std::sqrt(pp));
        h = std::max(0.0f, std::min(1.0f - c, 1.0f));
    }
    const float previous = novelty[noveltyIndex];
    noveltyIndex = (noveltyIndex + 1) % 50;
    // A peak hold that decays by 8 % per hop: after 0.5, a hop with h = 0.1 still stores 0.46.
    novelty[noveltyIndex] = std::max(0.92f * previous, h);
    std::copy(env, env + 1024, previousEnvelope);
}

bool GuitarRecognitionProcessor7::Process(const float* samples, int count, int unused, DedoridFrame& frame,
                                          RecognitionInfo& info) noexcept
{
    if (sampleRate == 0 || !spectrumProcessor)
        return false;
    const std::shared_ptr<GuitarSpectrumProcessor> sp = spectrumProcessor;

    sp->elapsedSamples += count;
    sp->stft->Push(samples, static_cast<std::uint32_t>(count), 0.33f);
    sp->samplesSinceTransform += count;
    if (sp->samplesSinceTransform < sp->hop)
        return false;

    float amplitude[1024];
    sp->stft->TransformWindowed(amplitude, 1024);
    for (int k = 0; k < 1024; ++k)
        sp->rootSpectrum[k] = std::sqrt(amplitude[k]);
    // Samples beyond the hop are not carried over to the next one, so a call yields at most one
    // hop however long its block is.
    sp->samplesSinceTransform = 0;
    const int elapsed = sp->elapsedSamples;
    sp->elapsedSamples = 0;
    if (elapsed == 0)
        return false;

    level = sp->stft->FrameRms();
    hopDuration = static_cast<float>(elapsed / (sampleRate / 1000.0));
    const double binWidth = static_cast<double>(sampleRate) / static_cast<double>(sp->fftSize);

    float root[1024];
    float compressed[1024];
    for (int k = 0; k < 1024; ++k)
    {
        root[k] = std::sqrt(amplitude[k]);
        // The offset is 1/e, so amplitude 0 maps to 0 and amplitude 3 to about 0.88; the maximum
        // removes a tiny negative left by rounding.
        const double c = (std::log(amplitude[k] / 3.0 + 0.3678794411713131) + 1.0) / 1.5;
        compressed[k] = static_cast<float>(std::max(0.0, c));
    }
    compressed[0] = root[0] = amplitude[0] = 0.0f;

    PitchCandidateSearch& s = *search;
    s.Reset();
    const float* work = FindPitchCandidates(s, amplitude, baseRate, 8, 10.0f * GetSensitivity());

    if (!s.ranking.empty())
    {
        const int n = s.ranking[0].note;
        const float sc = s.ranking[0].score;
        // D counts the harmonics up to 5000 Hz. A note with fewer than 11 is scaled up to make up
        // for it: note 91, near 1568 Hz, has 3 and gets the factor 11/3. The weight w grows from
        // 0.7 at note 40 to 1 at note 87.
        const int D = static_cast<int>(5000.0 / MidiToHz(n));
        const float w = 0.7f + 0.3f * static_cast<float>(n - 40) / 47.0f;
        detectionLevel.store((11.0f / static_cast<float>(std::min(D, 11))) * w * sc / 10.0f,
                             std::memory_order_relaxed);
    }

    // Per-note sums over the harmonic bins.
    float sumC[64] = {}, sumR[64] = {}, sumA[64] = {}, sumW[64] = {};
    for (int n = 28; n <= 91; ++n)
        for (int k = 1; k <= 11; ++k)
        {
            // Bin 0 marks a harmonic without a bin. The sum arrays start at note 28, while the
            // histories are read by MIDI note.
            const int b = s.harmonicBin[n][k];
            if (b == 0)
                continue;
            sumC[n - 28] += compressed[b];
            sumR[n - 28] += root[b];
            sumA[n - 28] += amplitude[b];
            sumW[n - 28] += work[b];
        }
    compressedHistory.Push(sumC);
    rootHistory.Push(sumR);
    amplitudeHistory.Push(sumA);
    salienceHistory.Push(sumW);

    float ratio[92] = {};
    for (int n = 28; n <= 91; ++n)
        ratio[n] = amplitudeHistory.Back(n, 0) / amplitudeHistory.Back(n, 11);

    float weights[92];
    DetectAttacks(s, weights);
    std::copy(weights, weights + 92, s.noteEvidence);

    // This hop's novelty is not stored yet, so P covers the ten hops before it.
    float P = 0.0f;
    for (int k = 0; k < 10; ++k)
        P = std::max(P, NoveltyBack(k));

    filter.Step(s, ratio, s.candidates.data(), std::min<int>(8, static_cast<int>(s.candidates.size())), maximumNotes, P);
    std::uint8_t ages[92] = {};
    NoteSet O = filter.TakeBest(ages);

    const int lowest = tuning.LowestNote();
    while (O != 0 && NoteSetLowestNote(O) < lowest)
        O &= O - 1;

    // When the set explains the spectrum poorly, only notes reported in each of the last six hops
    // stay, and the filter is given the same restriction so that the two do not drift apart.
    if (NoteSetConfidence(s, O) <= 0.55f)
    {
        for (int k = 1; k <= 6; ++k)
            O &= OutputBack(k - 1);
        filter.RestrictTo(O);
    }

    // One bit is one semitone, so a single note that stays or moves by a semitone counts as
    // continuing.
    const bool single = NoteSetCount(O) == 1 && (O == previousSet || O == (previousSet << 1) || O == (previousSet >> 1));
    filter.MarkDoubtfulNotes(O, previousSet, holdOff, single);

    int fresh[6];
    const int freshCount = NoteSetList(O & ~previousSet, fresh, 6);
    for (int i = 0; i < freshCount; ++i)
    {
        const float w = weights[fresh[i]];
        // A weight of 0.5 adds one hop of hold-off and 0.75 adds none (1.33 rounds to 1); smaller
        // weights, 0 included, never reach the division.
        if (w >= 0.5f)
            holdOff[fresh[i]] += static_cast<int>(std::floor(1.0f / w + 0.5f)) - 1;
    }

    NoteSet F = O;
    const NoteSet lastOut = OutputBack(0);
    // Compared with the last reported set, not previousSet. A single note continuing within a
    // semitone skips both the hold-offs and the start gate further down.
    const bool singleContinuing = NoteSetCount(F) == 1 && (lastOut == F || lastOut == (F >> 1) || lastOut == (F << 1));
    if (!singleContinuing)
        for (int n = 28; n <= 91; ++n)
            if (holdOff[n] > 0)
                F &= ~NoteSetBit(n);

    NoteSet sounding = O;
    for (const auto& c : s.candidates)
        sounding |= NoteSetBit(c.note);
    const NoteSet ghosts = HarmonicGhosts(F, lastOut, sounding, s, amplitude);
    F &= ~ghosts;

    UpdateNovelty(s.rootSpectrum);

    if (!singleContinuing)
    {
        const float g = NoteSetConfidence(s, F);
        float m = 0.0f;
        for (int k = 3; k <= 9; ++k)
            m = std::max(m, NoveltyBack(k));
        bool recentNotes = false;
        for (int k = 0; k < 10; ++k)
            recentNotes = recentNotes || OutputBack(k) != 0;
        const float t = recentNotes ? 0.0204f : 0.0272f;
        // With g = 0.5 and m = 0.01 the product is 0.025: enough for a new note when one of the
        // last ten outputs held notes, too little after a longer silence.
        if (g * g * std::sqrt(m) <= t)
            F &= lastOut; // no note may start in this hop
    }

    int bins[92][12];
    float amps[92][12];
    EstimateSetAmplitudes(s, O, bins, amps);

    info.notes = F;
    info.reserved0 = 0;
    info.level = level;
    info.reserved1 = 0;
    info.hopMs = hopDuration;
    info.changed = F != lastOut;
    std::fill(std::begin(info.candidateScore), std::end(info.candidateScore), 0.0f);
    for (const auto& c : s.candidates)
        if (c.note >= 0 && c.note < 128)
            info.candidateScore[c.note] = c.score;
    info.novelty = NoveltyBack(0);
    info.confidence = NoteSetConfidence(s, F);
    info.harmonics = ghosts;

    Update(frame, F, ages, amplitude, binWidth, nullptr, singleVoiceMode, pitchFollowingReattack, s, amps, 0,
           sampleRate, sp->stft.get());

    outputIndex = (outputIndex + 1) % kOutputHistoryHops;
    outputHistory[outputIndex] = F;
    previousSet = O;
    // A hold-off of 2 blocks this hop and the next; a hold-off of 1 ends with this hop.
    for (int n = 28; n <= 91; ++n)
        holdOff[n] = holdOff[n] > 1 ? holdOff[n] - 1 : 0;
    return true;
}

NoteSet GuitarRecognitionProcessor7::HarmonicGhosts(NoteSet F, NoteSet lastOut, NoteSet sounding,
                                                    const PitchCandidateSearch& s,
                                                    const float* amplitude) const noexcept
{
    // The spectrum's level at a position in bins: the largest of the three nearest bins (a
    // harmonic of a real string lies a little off the exact multiple).
    const auto spectrumAt = [amplitude](float bin) noexcept {
        const int b = static_cast<int>(std::lround(bin));
        if (b < 1 || b + 1 >= kSpectrumBins)
            return 0.0f;
        return std::max({ amplitude[b - 1], amplitude[b], amplitude[b + 1] });
    };
    int notes[kNoteSetHighest - kNoteSetLowest + 1];
    const int count = NoteSetList(sounding, notes, kNoteSetHighest - kNoteSetLowest + 1);
    NoteSet ghosts = 0;
    NoteSet fresh = (F | sounding) & ~lastOut;
    while (fresh != 0)
    {
        const int n = NoteSetLowestNote(fresh);
        fresh &= fresh - 1;
        for (int k = 2; k <= note_rules::kHighestHarmonic; ++k)
        {
            const int m = n - note_rules::kUpperHarmonicIntervals[k];
            if (m < kNoteSetLowest)
                continue;
            // Only one tooth of m's harmonic comb, at any age of m.
            if (s.slotF0[m] > 0.0f && note_rules::UpperHarmonicOf(spectrumAt, m, s.slotF0[m], n, notes, count))
            {
                ghosts |= NoteSetBit(n);
                break;
            }
            // The second test needs a parent that was reported in the last hop and is still in F,
            // because it measures how long m has been in the output.
            if (!NoteSetHas(lastOut, m) || !NoteSetHas(F, m))
                continue;
            // What m's harmonics gave at n's partials: their least level over the hops m has
            // sounded past its own onset (as far back as the amplitude history reaches).
            int sounded = 1;
            while (sounded < kOutputHistoryHops && NoteSetHas(OutputBack(sounded), m))
                ++sounded;
            if (sounded < note_rules::kSoundingHops)
                continue; // m too young to tell its harmonics from a string struck with it
            // The hops 1 .. pastOnset back came after the frames that held m's onset.
            const int pastOnset = sounded - note_rules::kSoundingHops + 1;
            // The difference is how many hops ago the flag was last set. A counter of 7 gives 3,
            // which counts as n's own attack only when pastOnset is 4 or more.
            if (risingCounter[n] > 0 && kAttackFlagHops - risingCounter[n] < pastOnset)
                continue; // n's partials rose since, on their own: a string struck
            // pastOnset is at least 1 here, so one hop back is a valid start. The current hop
            // stays out of the minimum because its level is the one being tested.
            float least = amplitudeHistory.Back(n, 1);
            for (int back = 2; back <= std::min(NoteHistory::kLength - 1, pastOnset); ++back)
                least = std::min(least, amplitudeHistory.Back(n, back));
            if (!note_rules::RoseAboveHarmonic(amplitudeHistory.Back(n, 0), least))
            {
                ghosts |= NoteSetBit(n);
                break;
            }
        }
    }
    return ghosts;
}
