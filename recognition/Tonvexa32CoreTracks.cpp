// Tonvexa32Core::Process and its second half: matching the candidates to the note tracks, the
// admission of at most one new note per block, the re-attack of a changed tone, the start of the
// admitted note, and the frame written from the tracks.

#include "recognition/Tonvexa32Core.h"

#include "framework/DedoridAudioBlock.h"
#include "recognition/NoteRules.h"
#include "recognition/STFT.h"
#include "recognition/SpectralHelpers.h"
#include "recognition/StringAssignment.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tonvexa32_tracks_detail
{
constexpr double kSameTrackRatio = 1.058;  // a candidate continues a track this near
constexpr double kSameNoteRatio = 1.038;
constexpr float kKeptProfileShare = 0.86f; // a profile falling below this share releases the note
constexpr int kSettledFrames = 21;         // blocks before release and re-attack may act
constexpr int kChangeWindow = 10;          // blocks of profile changes the re-attack looks at
constexpr float kPresenceFloor = 0.00001f;

void ClearHarmonics (Tonvexa32Core::Track& track) noexcept
{
    std::fill (std::begin (track.harm), std::end (track.harm), 0.0f);
}

// Whether the value and the harmonics already hold the bits that ending the track writes (all
// +0): ending it again would change nothing.
bool IsCleared (const Tonvexa32Core::Track& track) noexcept
{
    std::uint32_t bits = std::bit_cast<std::uint32_t> (track.value);
    for (const float h : track.harm)
        bits |= std::bit_cast<std::uint32_t> (h);
    return bits == 0;
}
} // namespace tonvexa32_tracks_detail

DedoridFrame* Tonvexa32Core::Process (const MonoBuffer& block) noexcept
{
#ifndef NDEBUG
    processing.store (true, std::memory_order_relaxed);
#endif
    const int count = std::clamp (block.sampleCount, 0, kMaxBlock);
    RefreshSpectra (block.samples, count);
    AnalyseBlock (count);
#ifndef NDEBUG
    processing.store (false, std::memory_order_relaxed);
#endif
    return &frame;
}

DedoridFrame* Tonvexa32Core::AnalyseSpectra (int sampleCount) noexcept
{
#ifndef NDEBUG
    processing.store (true, std::memory_order_relaxed);
#endif
    AnalyseBlock (std::clamp (sampleCount, 0, kMaxBlock));
#ifndef NDEBUG
    processing.store (false, std::memory_order_relaxed);
#endif
    return &frame;
}

void Tonvexa32Core::AnalyseBlock (int count) noexcept
{
    const float blockMs = sampleRate > 0.0 ? static_cast<float> (count * 1000.0 / sampleRate) : 0.0f;
    // Only the slots this block changes are copied (by Changed, before their first change): most
    // of the 128 are free and stay as they are.
    std::fill (std::begin (savedThisBlock), std::end (savedThisBlock), false);
    std::fill (std::begin (used), std::end (used), false);
    hasAdmitted = false;
    rootSums = RootSums {};
    rootSums.open = true;

    Upsample();
    SumCandidates();
    PickPeaks();
    SortAndCut();
    ChooseResolution();
    SelectNewCandidates();
    MatchTracks (blockMs);
    AdmitNewNote (blockMs);
    ReattackOnChange();
    StartAdmittedNote();
    ReattackOnLevel (blockMs);
    EndUnmatchedTracks();
    const float strongest = weightedContrast.count > 0 ? NoteStrength (weightedContrast.peaks[0].frequency) : 0.0f;
    level.store (strongest, std::memory_order_relaxed);
    WriteFrame (blockMs);
    rootSums.open = false;
}

Tonvexa32Core::Track& Tonvexa32Core::Changed (int k) noexcept
{
    if (!savedThisBlock[k])
    {
        previousTracks[k] = tracks[k];
        savedThisBlock[k] = true;
    }
    return tracks[k];
}

const Tonvexa32Core::Track& Tonvexa32Core::StartOf (int k) const noexcept
{
    return savedThisBlock[k] ? previousTracks[k] : tracks[k];
}

void Tonvexa32Core::ReadHarmonics (Track& track) const noexcept
{
    for (int h = 1; h <= kHarmonics; ++h)
        track.harm[h] = SpectrumAtBin (1, BinOf (h * static_cast<double> (track.freq)));
}

int Tonvexa32Core::ProfileLength (float hz) const noexcept
{
    const double harmonics = upperHz / static_cast<double> (hz);
    return harmonics >= 100.0 ? 100 : harmonics > 0.0 ? static_cast<int> (harmonics) : 0;
}

void Tonvexa32Core::PushProfileChange (Track& track, const Track& start) const noexcept
{
    const int n = ProfileLength (track.freq);
    track.changeIndex = (track.changeIndex + 1) % kChangeRing;
    track.changes[track.changeIndex] = CosineDistance (track.profile, start.profile, n);
}

bool Tonvexa32Core::StepsAway (const Track& track, float hz) const noexcept
{
    return std::fabs (HzToMidi (hz) - track.centreMidi) >= kStepSemitones;
}

void Tonvexa32Core::MatchTracks (float blockMs) noexcept
{
    using namespace tonvexa32_tracks_detail;
    const float follow = 1.0f - std::exp (-blockMs / kCentreMs);
    const PeakList& candidates = plainPeaks[resolution];
    for (int c = 0; c < candidates.count; ++c)
    {
        const Peak& candidate = candidates.peaks[c];
        int best = -1;
        float bestDistance = 0.0f;
        for (int k = 0; k < kTrackCount; ++k)
        {
            const Track& t = tracks[k];
            if (used[k] || !(t.value > 0.0f) || !(t.freq > 0.0f) || !WithinRatio (t.freq, candidate.frequency, kSameTrackRatio)
                || StepsAway (t, candidate.frequency))
                continue;
            const float distance = std::abs (candidate.frequency - t.freq);
            if (best < 0 || distance < bestDistance)
            {
                best = k;
                bestDistance = distance;
            }
        }
        if (best < 0)
            continue;

        Track& t = Changed (best);
        const Track& start = StartOf (best);
        used[best] = true;
        t.frames += 1;
        t.freq = candidate.frequency;
        t.value = candidate.value;
        t.centreMidi += follow * (HzToMidi (candidate.frequency) - t.centreMidi);
        UpdateProfile (t, candidate.frequency);
        PushProfileChange (t, start);
        if (t.released && NoteStrength (t.freq) > gate.load (std::memory_order_relaxed))
            t.released = false;
        if (t.frames >= kSettledFrames)
        {
            // The harmonic profile lost more than 14 % against the previous block: the note
            // is fading out (or nothing of it lies below the analysis limit).
            const int n = ProfileLength (t.freq);
            if (n <= 0 || ProfileRatio (t.profile, start.profile, n) < kKeptProfileShare)
                t.released = true;
        }
        ReadHarmonics (t);
    }

    // A note younger than the longest frame is still read, in the long frames, beside the sound
    // before it (the note it stepped up from), and the frame chosen for the matching may show
    // only that: while the short frames still hear the note (a candidate of the new-note list
    // near it), it holds as it is until the frames have caught up.
    const double longestMs = stft[3] != nullptr && sampleRate > 0.0 ? 1000.0 * stft[3]->GetFrameLength() / sampleRate : 0.0;
    for (int k = 0; k < kTrackCount; ++k)
    {
        const Track& t = tracks[k];
        if (used[k] || !(t.value > 0.0f) || !(t.freq > 0.0f) || !(t.frames * static_cast<double> (blockMs) < longestMs))
            continue;
        for (int c = 0; c < weightedContrast.count && !used[k]; ++c)
            if (WithinRatio (t.freq, weightedContrast.peaks[c].frequency, kSameTrackRatio))
            {
                used[k] = true;
                Changed (k).frames += 1;
            }
    }
}

bool Tonvexa32Core::IsSteady (float hz) const noexcept
{
    using namespace tonvexa32_tracks_detail;
    // A steady tone has the same harmonic magnitudes in two frame lengths; an attack or a
    // glide shows in the shorter one first. Too weak in one frame counts against it cubed.
    bool steady = false;
    auto compare = [this, hz, &steady] (int shorter, int longer, double limit) {
        const double ratio = upperHz / static_cast<double> (hz);
        const int harmonics = ratio >= 7.0 ? 7 : ratio > 0.0 ? static_cast<int> (ratio) : 0;
        float product = 1.0f;
        int count = 0;
        for (int h = 1; h <= harmonics; ++h)
        {
            const float x = BinOf (static_cast<double> (static_cast<float> (h) * hz));
            if (x >= static_cast<float> (kBins - 1))
                continue;
            const float a = SpectrumAtBin (shorter, x);
            const float b = SpectrumAtBin (longer, x);
            if (a <= kPresenceFloor || b <= kPresenceFloor)
                continue;
            const float q = a / b;
            product *= q >= 1.0f ? q : 1.0f / (q * q * q);
            ++count;
            if (count >= 3 && std::pow (static_cast<double> (product), 1.0 / (count * count)) < limit)
                steady = true;
        }
    };
    if (hz < 2.0f * baseHz)
        compare (1, 2, 1.2);
    compare (0, 1, 1.1);
    return steady;
}

bool Tonvexa32Core::RanksAmongStrongest (float hz) const noexcept
{
    using namespace tonvexa32_tracks_detail;
    const int note = NearestMidiNote (hz);
    const PeakList& list = weightedPlain;
    int position = -1;
    for (int i = 0; i < list.count && position < 0; ++i)
        if (NearestMidiNote (list.peaks[i].frequency) == note)
            position = i;
    if (position < 0 || position > 1)
        return false;
    // Only the candidate's own sub-harmonics (an octave, a twelfth or two octaves below) may
    // stand above it.
    for (int i = 0; i < list.count; ++i)
    {
        const float f = list.peaks[i].frequency;
        if (NearestMidiNote (f) == note || WithinRatio (f, hz, kSameNoteRatio))
            break;
        if (!WithinRatio (2.0f * f, hz, kSameTrackRatio) && !WithinRatio (3.0f * f, hz, kSameTrackRatio)
            && !WithinRatio (4.0f * f, hz, kSameTrackRatio))
            return false;
    }
    return true;
}

int Tonvexa32Core::SettleBlocks (float blockMs) const noexcept
{
    // Blocks back to the one kSettleMs before this one.
    return blockMs > 0.0f ? std::clamp (static_cast<int> (std::ceil (kSettleMs / blockMs)), 1, kAttackHistory - 1) : 1;
}

int Tonvexa32Core::SettleIndex (float blockMs) const noexcept
{
    // The newest entry, at attackIndex, is the block before this one.
    return (attackIndex - SettleBlocks (blockMs) + 1 + kAttackHistory) % kAttackHistory;
}

bool Tonvexa32Core::OnHeldHarmonic (float hz) const noexcept
{
    const float pitch = HzToMidi (hz);
    float held[kTrackCount];
    int count = 0;
    for (const Track& t : tracks)
        if (t.value > 0.0f && t.freq > 0.0f)
        {
            const float midi = HzToMidi (t.freq);
            // An octave above is left to the new-note tests: the held note may be the octave
            // below that the weighted lists hear first in a note's attack.
            if (std::floor (pitch - midi + 0.5f) != static_cast<float> (kOctave))
                held[count++] = midi;
        }
    return note_rules::OnSoundingHarmonic (pitch, held, count, [this] (float midi) {
        const float f = static_cast<float> (MidiToHz (midi));
        const int r = StrengthResolution (f);
        return note_rules::FundamentalStands ([this, r] (float at) { return SpectrumAtBin (r, BinOf (at)); }, f);
    });
}

void Tonvexa32Core::AdmitNewNote (float blockMs) noexcept
{
    using namespace tonvexa32_tracks_detail;
    float leading = 0.0f, leadingStrength = 0.0f;
    settlingHz = 0.0f;
    for (int c = 0; c < newCandidates.count && !hasAdmitted; ++c)
    {
        const Peak& candidate = newCandidates.peaks[c];
        bool followed = false;
        for (int k = 0; k < kTrackCount && !followed; ++k)
            followed = tracks[k].value > 0.0f && tracks[k].freq > 0.0f
                       && WithinRatio (tracks[k].freq, candidate.frequency, kSameTrackRatio)
                       && !StepsAway (tracks[k], candidate.frequency);
        if (followed || !(candidate.frequency > lowestHz) || OnHeldHarmonic (candidate.frequency))
            continue;
        const bool steady = IsSteady (candidate.frequency);
        const bool ranks = RanksAmongStrongest (candidate.frequency);
        if (!ranks || !steady)
            continue;
        // The first steady candidate is the block's attack: its pitch must have held, and its
        // strength passes the share of the gate while it rises.
        const float midi = HzToMidi (candidate.frequency);
        const float strength = NoteStrength (candidate.frequency);
        leading = midi;
        leadingStrength = strength;
        const float before = attackStrength[SettleIndex (blockMs)];
        const float share = strength > before ? kSettledGateShare : 1.0f;
        if (strength > share * gate.load (std::memory_order_relaxed))
        {
            if (note_rules::PitchSettled (attackMidi[SettleIndex (blockMs)], midi))
            {
                admitted = candidate;
                hasAdmitted = true;
            }
            else
                settlingHz = candidate.frequency;
        }
        break;
    }
    attackIndex = (attackIndex + 1) % kAttackHistory;
    attackMidi[attackIndex] = leading;
    attackStrength[attackIndex] = leadingStrength;
}

void Tonvexa32Core::ReattackOnChange() noexcept
{
    using namespace tonvexa32_tracks_detail;
    if (!retriggerOnChange)
        return;
    int k = 0;
    while (k < kTrackCount && tracks[k].value == 0.0f)
        ++k;
    if (k == kTrackCount)
        return;
    const Track& t = tracks[k];
    // The least similarity of the profile over the last ten blocks. The ring index is taken
    // modulo 100 from below too: right after a wrap the newest entries sit at 0..9.
    float similarity = 10.0f;
    for (int j = 0; j < kChangeWindow; ++j)
    {
        const int index = ((t.changeIndex - j) % kChangeRing + kChangeRing) % kChangeRing;
        similarity = std::min (similarity, 1.0f - t.changes[index]);
    }
    if (!(retriggerThreshold > similarity) || t.frames < kSettledFrames)
        return;
    // A long-frame reading of the same note is a slow change of tone, not a new attack.
    if (NearestMidiNote (t.freq) == NearestMidiNote (StartOf (k).freq) && resolution > 2)
        return;
    Track& changed = Changed (k);
    changed.harm[0] = 0.0f;
    ReadHarmonics (changed);
    changed.frames = 1;
}

void Tonvexa32Core::StartAdmittedNote() noexcept
{
    using namespace tonvexa32_tracks_detail;
    if (!hasAdmitted)
        return;
    const Peak c = admitted;
    bool steady = false;
    for (int i = 0; i < steadyList.count && !steady; ++i)
        steady = steadyList.peaks[i].frequency == c.frequency;
    if (!steady)
        return;
    // Legato upwards only: a lower note waits until the sounding one has ended.
    for (const Track& t : tracks)
        if (t.value > 0.0f && t.freq > c.frequency)
            return;
    for (int k = 0; k < kTrackCount; ++k)
        if (tracks[k].value > 0.0f)
        {
            Track& t = Changed (k);
            t.value = 0.0f;
            ClearHarmonics (t);
        }
    // The free slot whose last note lay nearest: the ended note's own slot when it was not
    // matched in this block, so its voice restarts in place.
    int best = -1;
    float bestDistance = 0.0f;
    for (int k = 0; k < kTrackCount; ++k)
    {
        if (tracks[k].value != 0.0f || used[k])
            continue;
        const float distance = std::abs (tracks[k].freq - c.frequency);
        if (best < 0 || distance < bestDistance)
        {
            best = k;
            bestDistance = distance;
        }
    }
    if (best < 0)
        return;
    Track& t = Changed (best);
    t.frames = 1;
    t.freq = c.frequency;
    t.centreMidi = HzToMidi (c.frequency);
    UpdateProfile (t, c.frequency);
    t.value = c.value;
    ReadHarmonics (t);
    PushProfileChange (t, StartOf (best));
    t.released = false;
    used[best] = true;
}

void Tonvexa32Core::ReattackOnLevel (float blockMs) noexcept
{
    // The tracks that sound in this block; a track (re)started in it begins its envelope. A
    // released track follows its level too, but its voice is silent: when it comes back above
    // the gate it starts a new voice anyway.
    for (int k = 0; k < kTrackCount; ++k)
    {
        if (!used[k] || !(tracks[k].value > 0.0f))
            continue;
        Track& t = Changed (k);
        const float levelDb = note_rules::LevelDb (PlainHarmonicSum (0, BinOf (t.pitchHz)));
        if (t.frames == 1)
        {
            t.levels.Start (levelDb);
            t.reattackHeldMs = -1.0f;
            t.faded = false;
            continue;
        }
        // Another note's onset raises the short frame's sum at this pitch too. A note that had
        // faded out (note_rules::kEndBelowPeakDb under its peak) is therefore not restarted by
        // a rise: its track ends, and a note that really comes back there has to pass the
        // new-note tests like any other. A lower note starting as this one fades lifts the sum
        // for the few blocks until it starts and ends this track: a rise counts once the track
        // has followed it for kSettleMs.
        const note_rules::LevelStep step = t.levels.Step (levelDb);
        if (step == note_rules::LevelStep::Reattack && t.faded)
        {
            t.value = 0.0f;
            tonvexa32_tracks_detail::ClearHarmonics (t);
            continue;
        }
        t.faded = t.faded || step == note_rules::LevelStep::End;
        if (step == note_rules::LevelStep::Reattack)
            t.reattackHeldMs = t.released ? -1.0f : 0.0f;
        else if (t.reattackHeldMs >= 0.0f)
            t.reattackHeldMs = t.released ? -1.0f : t.reattackHeldMs + blockMs;
        if (t.reattackHeldMs >= kSettleMs)
        {
            t.reattackHeldMs = -1.0f;
            t.harm[0] = 0.0f;
            ReadHarmonics (t);
            t.frames = 1; // the voice restarts in place (a new note id)
        }
    }
}

void Tonvexa32Core::EndUnmatchedTracks() noexcept
{
    // Frequency, profile and rings stay for a later reuse of the slot. A note below an attack
    // that waits for its pitch to settle holds until that note starts in its place.
    for (int k = 0; k < kTrackCount; ++k)
        if (!used[k] && !(tracks[k].value > 0.0f && tracks[k].freq > 0.0f && tracks[k].freq < settlingHz)
            && !tonvexa32_tracks_detail::IsCleared (tracks[k]))
        {
            Track& t = Changed (k);
            t.value = 0.0f;
            tonvexa32_tracks_detail::ClearHarmonics (t);
        }
}

void Tonvexa32Core::WriteFrame (float blockMs) noexcept
{
    frame.blockMs = blockMs;
    for (int k = 0; k < kTrackCount; ++k)
    {
        const Track& t = tracks[k];
        const float f = t.pitchHz;
        const int id = voiceIdOfTrack[k];
        const float strength = !t.released && t.value > 0.0f ? PlainHarmonicSum (0, BinOf (f)) : 0.0f;
        if (id == 0 && strength == 0.0f)
            continue;
        const float pitch = HzToMidi (f);
        const float pressure = 200.0f * std::sqrt (strength);

        DedoridFrame::Voice* voice = nullptr;
        if (id == 0)
        {
            const int nid = TakeNoteId(); // used up even when the voice is refused
            const int note = static_cast<int> (std::floor (pitch + 0.5f));
            if (note < 2 || note > 127 || pressure == 0.0f || pressure > 10000.0f
                || frame.voiceCount >= DedoridFrame::kMaxAddedVoices)
                continue;
            voice = &frame.voices[frame.voiceCount++];
            voice->Start (nid, note, static_cast<float> (note), pressure, 0.5f, 0, -1);
            voice->age -= 1; // the update below makes it 1
            voiceIdOfTrack[k] = nid;
            AssignFrameStrings (frame);
        }
        else if (strength == 0.0f)
        {
            voiceIdOfTrack[k] = 0;
            for (int i = 0; i < frame.voiceCount; ++i)
                if (frame.voices[i].nid == id)
                {
                    frame.RemoveVoiceAt (i);
                    break;
                }
            continue;
        }
        else
        {
            voice = frame.FindVoice (id);
            if (voice == nullptr)
                continue;
        }

        for (int h = 1; h <= kHarmonics; ++h)
        {
            const double hz = h * static_cast<double> (f);
            voice->harmonics[h - 1] = Harmonic { hz, t.harm[h], SpectrumAtBin (1, BinOf (hz)) };
        }
        if (t.frames == 1 && voice->age >= 2)
        {
            // The track restarted under a sounding voice: a new note in place.
            voice->Retrigger (pitch, pressure, nullptr);
            voiceIdOfTrack[k] = voice->nid;
        }
        else
            voice->PushValues (pitch, pitch, pressure, voice->Brightness());
    }
}
