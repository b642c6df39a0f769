/*
 * Turns the note set chosen for a hop into the voices of a frame that persists between hops.
 * Update first sorts notes into continuing, new and struck again, by pitch tests for a lone note
 * or by set membership otherwise. It then ends voices, pushes pitch and confidence, starts new
 * voices, ages them, assigns strings and last updates harmonics and pressure. The order matters:
 * the restart tests need the ages from before the increment, the envelope those from after it. The
 * rise tests read only the per-note histories.
 */
#include "recognition/TemporalTracking.h"

#include "framework/DedoridFrame.h"
#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"
#include "recognition/StringAssignment.h"

#include <algorithm>
#include <cmath>

namespace temporal_tracking_detail
{
inline int RoundNote(float pitch) noexcept
{
    return static_cast<int>(std::floor(pitch + 0.5f));
}

inline bool ValidNote(int note) noexcept
{
    // The bound matches the 92-entry working arrays of Update, so a voice's note must pass here
    // before it is used as an index.
    return note >= 0 && note <= 91;
}

// Period-refined pitch of p at the given rate, through the analysis frame.
float PeriodRefinedPitch(const STFT* stft, float p, int sampleRate) noexcept
{
    // A pitch of 0 means that no slot matched; it is returned as it is, so the caller can still
    // tell.
    if (stft == nullptr || sampleRate <= 0 || p <= 0.0f)
        return p;
    const float period = static_cast<float>(sampleRate / MidiToHz(p));
    const float refined = RefinePeriod(*stft, period);
    return HzToMidi(static_cast<float>(sampleRate) / refined);
}

// Order-preserving removal of voice i.
void RemoveVoice(DedoridFrame& frame, int i) noexcept
{
    frame.RemoveVoiceAt(i);
}
} // namespace temporal_tracking_detail

RefinedPitch RefineNotePitch(const PitchCandidateSearch& search, float x, int offset, float tolerance) noexcept
{
    // The slots are numbered in the shifted scale, so the offset is added here and taken off the
    // result again.
    const double y = static_cast<double>(x) + offset;
    const double f = MidiToHz(y);
    const int i = static_cast<int>(std::floor(y + 0.5));
    bool chosen = false;
    float h = 0.0f;
    float strength = 0.0f;
    auto qualifies = [&](int slot, float& hz) {
        if (slot < 0 || slot >= PitchCandidateSearch::kNotes)
            return false;
        hz = search.slotF0[slot] * search.binHz;
        return std::fabs(1.0 - hz / f) < tolerance;
    };
    float hz = 0.0f;
    if (qualifies(i, hz))
    {
        chosen = true;
        h = hz;
        strength = search.slotSum[i];
    }
    // If the note's own slot failed, strength is still 0 and a neighbour needs a sum above 0. The
    // slot above is tried first, so on equal sums it wins over the one below.
    for (int slot : {i + 1, i - 1})
        if (qualifies(slot, hz) && search.slotSum[slot] > strength)
        {
            chosen = true;
            h = hz;
            strength = search.slotSum[slot];
        }
    // With a huge tolerance such as 5000 even a slot at 0 Hz qualifies, because |1 − 0| is below
    // it; that case is turned into "no match" here.
    if (!chosen || h == 0.0f)
        return {};
    return {HzToMidi(h) - static_cast<float>(offset), strength};
}

float NoteSetConfidence(const PitchCandidateSearch& search, NoteSet set) noexcept
{
    float explained[200] = {};
    ExplainedPeakMap(search, set, explained);
    bool used[200] = {};
    const int count = std::min<int>(static_cast<int>(search.peaks.size()), 200);
    const float* root = search.rootSpectrum;
    // Sums the root spectrum over one peak region. A cap limits each bin: with 0.3, a bin of 0.5
    // counts 0.3 and one of 0.2 counts fully. A negative cap means no limit.
    auto regionSum = [&](int p, float cap) {
        float sum = 0.0f;
        for (int b = search.peakStart[p]; b < search.peakEnd[p]; ++b)
            sum += cap < 0.0f ? root[b] : std::min(cap, root[b]);
        return sum;
    };
    float X = 0.0f;
    int nX = 0;
    for (int p = 0; p < count; ++p)
        if (explained[p] > 0.0f)
        {
            X += regionSum(p, explained[p]);
            nX += 1;
            // All explained regions are marked before the second pass, so none of them can be
            // counted as an unexplained neighbour. The same marks make a region near several
            // explained ones count once.
            used[p] = true;
        }
    float U = 0.0f;
    int nU = 0;
    for (int p = 0; p < count; ++p)
    {
        if (!(explained[p] > 0.0f))
            continue;
        auto visit = [&](int q) {
            if (!used[q])
            {
                U += regionSum(q, -1.0f);
                nU += 1;
                used[q] = true;
            }
        };
        for (int q = p - 1; q >= std::max(p - 6, 0); --q)
            visit(q);
        for (int q = p + 1; q <= std::min(p + 6, count - 1); ++q)
            visit(q);
    }
    if (X <= 0.0f)
        return 0.0f;
    // This test also keeps the division by nU below from running with no unexplained region.
    if (U <= 0.0f)
        return 1.0f;
    const float meanX = X / static_cast<float>(nX);
    // Compares means per region, not totals, so the number of regions carries no weight: means of
    // 0.6 explained and 0.2 unexplained give 0.75.
    return meanX / (U / static_cast<float>(nU) + meanX);
}

float RefinePeriod(const STFT& stft, float P) noexcept
{
    const int N = static_cast<int>(stft.GetFrameLength());
    const float* x = stft.GetFrame();
    // k whole periods plus a 2 % margin must fit in half the frame. For N = 2048 and P = 100, k =
    // 10 and the lags run from 980 to 1020; a best lag of 1003 then gives 100.3, a resolution of a
    // tenth of a sample.
    const int k = static_cast<int>((0.5f * static_cast<float>(N)) / (1.02f * P));
    if (k == 0)
        return P;
    const float span = static_cast<float>(k) * P;
    const int centre = static_cast<int>(std::floor(span + 0.5f));
    const int delta = static_cast<int>(std::floor(0.02f * span + 0.5f));
    // Also a ceiling: a lag whose squared difference is not below 100000 is never taken.
    double smallest = 100000.0;
    int best = 0;
    for (int lag = centre - delta; lag <= centre + delta; ++lag)
    {
        // Every sample of the last 512 needs its partner one lag earlier inside the frame.
        if (lag <= 0 || N - 512 - lag < 0)
            continue;
        double d = 0.0;
        for (int n = N - 1; n >= N - 512; --n)
        {
            const double diff = static_cast<double>(x[n]) - static_cast<double>(x[n - lag]);
            d += diff * diff;
        }
        if (d < smallest)
        {
            smallest = d;
            best = lag;
        }
    }
    // No qualifying lag would give a period of 0 (an infinite pitch): keep the estimate.
    if (best == 0)
        return P;
    return static_cast<float>(best) / static_cast<float>(k);
}

bool TemporalTracking::SteadyRiseAt(int n, int a) const noexcept
{
    const float r0 = rootHistory.Back(n, a), r1 = rootHistory.Back(n, a + 1);
    const float r2 = rootHistory.Back(n, a + 2), r3 = rootHistory.Back(n, a + 3);
    // Values 1.00, 1.02, 1.04, 1.12 from old to new pass; three steps of 2 % do not, as they reach
    // only about 6 %. The negated form also rejects the NaN that 0 / 0 gives on empty histories.
    if (!(r0 / r3 > 1.1f && r0 / r1 > 1.01f && r1 / r2 > 1.01f && r2 / r3 > 1.01f))
        return false;
    const float c0 = compressedHistory.Back(n, a), c1 = compressedHistory.Back(n, a + 1);
    const float c2 = compressedHistory.Back(n, a + 2), c3 = compressedHistory.Back(n, a + 3);
    return c0 / c1 > 1.01f && c1 / c2 > 1.01f && c2 / c3 > 1.01f;
}

bool TemporalTracking::RecentSteadyRise(int n) const noexcept
{
    // The oldest read is 13 + 3 = 16 hops back, inside the ring of 20.
    for (int a = 0; a <= 13; ++a)
        if (SteadyRiseAt(n, a))
            return true;
    return false;
}

bool TemporalTracking::RisesInTwoOfFour(int n) const noexcept
{
    int rises = 0;
    for (int j = 0; j < 4; ++j)
        if (rootHistory.Back(n, j) / rootHistory.Back(n, j + 1) > 1.05f)
            ++rises;
    if (rises < 2)
        return false;
    // The two sums are counted separately, so their rises may lie in different steps and need not
    // be adjacent.
    rises = 0;
    for (int j = 0; j < 4; ++j)
        if (compressedHistory.Back(n, j) / compressedHistory.Back(n, j + 1) > 1.05f)
            ++rises;
    return rises >= 2;
}

void TemporalTracking::Update(DedoridFrame& frame, NoteSet finalSet, const std::uint8_t* ages,
                              const float* amplitude, double binWidth, const void* unused, int singleVoiceMode,
                              int pitchFollowingReattack, const PitchCandidateSearch& search,
                              const float (*harmonicAmps)[12], int offset, int sampleRate,
                              const STFT* stft) noexcept
{
    using temporal_tracking_detail::RoundNote;
    using temporal_tracking_detail::ValidNote;

    // Working sets, indexed by MIDI note.
    bool hasContinuing[92] = {};
    float continuing[92] = {};
    bool hasNew[92] = {};
    bool reattack[92] = {};
    // Stays at −5 when the set-membership branch runs, and is then pushed as it is;
    // NoteSetConfidence never returns a value below 0.
    float confidence = -5.0f;

    const int setCount = NoteSetCount(finalSet);
    const int voicesAtStart = frame.voiceCount;

    // Both working sets stay empty here, so every voice is ended below. Two or more notes go to
    // the last branch even in single-voice mode.
    if (singleVoiceMode > 0 && setCount == 0)
    {
        confidence = 0.0f;
    }
    else if (singleVoiceMode > 0 && setCount == 1)
    {
        const int n = NoteSetLowestNote(finalSet);
        DedoridFrame::Voice* v = frame.FindNearestVoice(static_cast<float>(n));
        RefinedPitch r2 = RefineNotePitch(search, static_cast<float>(n), offset, 5000.0f);
        // A note without a grid slot keeps its whole note rather than pitch 0.
        const float p2 = r2.pitch > 0.0f ? r2.pitch : static_cast<float>(n);
        if (v == nullptr)
        {
            hasNew[n] = true;
            confidence = NoteSetConfidence(search, NoteSetBit(RoundNote(p2)));
        }
        else
        {
            const float cur = v->pitch.Current();
            float p = RefineNotePitch(search, cur, offset, 0.04f).pitch;
            // The voice's own pitch must stay within 4 semitones of the set's note. Otherwise p =
            // 0 marks it as lost: confidence then uses p2, and the jump test finds 0 far from any
            // past pitch above 1.67.
            if (std::fabs(p - static_cast<float>(n)) > 4.0f)
                p = 0.0f;
            else
                p = temporal_tracking_detail::PeriodRefinedPitch(stft, p, sampleRate);
            const float c = p > 0.0f ? p : p2;
            confidence = NoteSetConfidence(search, NoteSetBit(RoundNote(c)));

            // A voice older than the note's run in the path means that the note left the path and
            // came back: age 14 counts as 10, which exceeds a run of 3. From a run of 10 on, no
            // voice counts as older.
            if (std::min(v->age, 10) > ages[n])
            {
                hasNew[n] = true; // struck again: the old voice ends, a new one starts
            }
            else
            {
                const float dev = std::fabs(p - cur);
                const float frac = p - std::floor(p + 0.5f);
                bool jump = false;
                // Tells a change of note from a bend. More than 1.67 semitones from a recent pitch
                // is a jump. A smaller step counts only between two steady pitches equally far
                // from their whole notes: 52.05 to 53.02 can qualify, 52.05 to 53.45 cannot.
                for (int h = 2; h <= 7 && !jump; ++h)
                {
                    const float q = v->pitch.Back(h);
                    const float d = std::fabs(q - p);
                    if (d > 1.67f)
                    {
                        jump = true;
                    }
                    else if (d > 0.8f && std::fabs(q - v->pitch.Back(h + 1)) < 0.2f && dev < 0.2f
                             && std::fabs((q - std::floor(q + 0.5f)) - frac) < 0.2f)
                    {
                        if (h < 5)
                            jump = true;
                        else
                        {
                            // For a step five or more hops old the confidence must also have
                            // dipped in between: a low of 0.6 against 0.9 gives 0.67, below 0.8,
                            // and counts as a jump.
                            float m = v->explained.Back(1);
                            for (int j = 2; j <= h - 1; ++j)
                                m = std::min(m, v->explained.Back(j));
                            const float r = v->explained.Back(h);
                            if (m / std::max(confidence, r) < 0.8f)
                                jump = true;
                        }
                    }
                }
                if (jump)
                    hasNew[n] = true;
                else if (ValidNote(v->note))
                {
                    // Filed under the voice's starting note, not n, so a bent voice keeps its note
                    // and string while its pitch moves.
                    hasContinuing[v->note] = true;
                    continuing[v->note] = c;
                }
            }
        }
    }
    else
    {
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            const int n = frame.voices[i].note;
            if (n < 28 || !NoteSetHas(finalSet, n))
                continue;
            // Searches around the whole note, not the voice's current pitch, so a voice here
            // cannot drift far from its note.
            float p = RefineNotePitch(search, static_cast<float>(n), offset, 0.04f).pitch;
            if (p <= 0.0f)
                p = static_cast<float>(n); // no grid slot: keep the whole note rather than 0
            else if (voicesAtStart == 1)
                p = temporal_tracking_detail::PeriodRefinedPitch(stft, p, sampleRate);
            hasContinuing[n] = true;
            continuing[n] = p;
        }
        for (int n = 28; n <= 91; ++n)
            if (NoteSetHas(finalSet, n) && !hasContinuing[n])
                hasNew[n] = true;
        for (int i = 0; i < frame.voiceCount; ++i)
        {
            const DedoridFrame::Voice& v = frame.voices[i];
            // The age is looked up at the sounding or the stored note, but the mark always goes
            // under the stored note, by which the voice is found and replaced below.
            const int m = pitchFollowingReattack > 0 ? RoundNote(v.pitch.Current()) : v.note;
            if (m >= 28 && NoteSetHas(finalSet, m) && std::min(v.age, 10) > ages[m] && ValidNote(v.note))
                reattack[v.note] = true;
        }
    }

    // End the voices whose note does not continue.
    bool changed = false;
    // Runs backwards because a removal moves the later voices down by one.
    for (int i = frame.voiceCount - 1; i >= 0; --i)
    {
        const int n = frame.voices[i].note;
        if (!ValidNote(n) || !hasContinuing[n])
        {
            temporal_tracking_detail::RemoveVoice(frame, i);
            changed = true;
        }
    }

    for (int i = 0; i < frame.voiceCount; ++i)
    {
        DedoridFrame::Voice& v = frame.voices[i];
        v.pitch.Push(continuing[v.note]);
        v.explained.Push(confidence);
        const int slot0 = RoundNote(v.pitch.Current());
        int slot = -1;
        // The own slot is seen first and yields only to a strictly larger sum. With no slot in the
        // grid, the harmonic frequencies become 0.
        for (int s : {slot0, slot0 + 1, slot0 - 1})
            if (s >= 0 && s < PitchCandidateSearch::kNotes && (slot < 0 || search.slotSum[s] > search.slotSum[slot]))
                slot = s;
        const double f0 = slot < 0 ? 0.0 : static_cast<double>(search.slotF0[slot]) * binWidth;
        for (int k = 1; k <= 11; ++k)
            v.harmonics[k - 1].frequency = k * f0;
    }

    for (int n = 28; n <= 91; ++n)
    {
        if (!hasNew[n] && !reattack[n])
            continue;
        if (reattack[n])
            for (int i = 0; i < frame.voiceCount; ++i)
                if (frame.voices[i].note == n)
                {
                    temporal_tracking_detail::RemoveVoice(frame, i);
                    changed = true;
                    break;
                }
        const int nid = TakeNoteId(); // used up even when the frame has no room
        if (frame.voiceCount <= 7)
        {
            DedoridFrame::Voice& v = frame.voices[frame.voiceCount];
            v.Start(nid, n, static_cast<float>(n), 100.0f, 0.5f, 0, -1);
            // Cancels the increment that all voices get below, so a new voice ends the hop with
            // the age Start gave it.
            v.age -= 1;
            frame.voiceCount += 1;
            changed = true;
        }
    }

    for (int i = 0; i < frame.voiceCount; ++i)
        frame.voices[i].age += 1;

    // Runs after all removals and starts, and only if there were any, so strings do not move while
    // the same voices sound.
    if (changed)
        AssignFrameStrings(frame);

    for (int i = 0; i < frame.voiceCount; ++i)
    {
        DedoridFrame::Voice& v = frame.voices[i];
        // After a bend the sounding pitch can differ from the stored note, so single-voice modes
        // pick the amplitude row by pitch.
        const int r = (singleVoiceMode != 0 ? RoundNote(v.pitch.Current()) : v.note) + offset;
        if (r < 28 || r > 91)
            continue;
        float s = 0.0f;
        for (int k = 1; k <= 11; ++k)
        {
            const float x = harmonicAmps[r][k];
            const float old = v.harmonics[k - 1].heldAmplitude;
            // The envelope follows the input at first, then holds the maximum up to age 5, and
            // after that never rises and falls by at most 10 % a hop: from 1.0, an input of 0.5
            // gives 0.9 and an input of 2.0 gives 1.0.
            float a;
            if (v.age <= 1)
                a = x;
            else if (v.age <= 5)
                a = std::max(old, x);
            else
                a = std::max(0.9f * old, std::min(old, x));
            v.harmonics[k - 1].heldAmplitude = a;
            s += a;
        }
        v.pressure.Push(10.0f * s);
        if (v.age == 1)
            v.strike = 10.0f * s;
    }
}
