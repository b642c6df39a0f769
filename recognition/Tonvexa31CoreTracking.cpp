// The second half of the 3.1 core's block: 128 track slots follow the level candidates, at most
// one new note is admitted per block (replacing every sounding one, so one note sounds at a
// time), mature slots are re-attacked when their picture or their note changes, and each slot
// drives one voice of the output frame. Audio thread; nothing here allocates.

#include "recognition/Tonvexa31Core.h"

#include <algorithm>
#include <cmath>

namespace tonvexa31_tracking_detail
{
// A continued slot younger than this also takes any candidate of its rounded note.
constexpr int kYoungAge = 19;
// From this age on a continued slot's harmonic levels rise by at most 1 % a block.
constexpr int kSettledAge = 9;
constexpr float kLevelRise = 1.01f;
// Slots of this age and older are re-evaluated each block.
constexpr int kMatureAge = 10;
// The rank test: candidate place i1 (levels) and root place i2.
constexpr int kRankProduct = 7;
constexpr int kRankSum = 3;

void Release (TrackSlot& slot) noexcept
{
    slot.score = 0.0f;
    slot.spare = 0.0f;
    std::fill (std::begin (slot.harmonicLevels), std::end (slot.harmonicLevels), 0.0f);
}

// The continuation tolerance at F: the ratio 1.0008^sqrt(F).
float ContinuationTolerance (float frequency) noexcept
{
    return std::pow (1.0008f, std::sqrt (frequency));
}
} // namespace tonvexa31_tracking_detail

void Tonvexa31Core::HarmonicProfile (float frequency, float* levels) const noexcept
{
    for (int k = 1; k <= kHarmonics; ++k)
        levels[k - 1] = ShortBandAt (BandPosition ((float) k * frequency));
}

float Tonvexa31Core::RunningMeanMaximum (float frequency) const noexcept
{
    float sum = 0.0f, best = 0.0f;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        sum += ShortBandAt (BandPosition ((float) k * frequency));
        best = k == 1 ? sum : std::max (best, sum / (float) k);
    }
    return best;
}

float Tonvexa31Core::Weight (float frequency) const noexcept
{
    return std::pow (frequency, (1.0f - tilt) / 2.0f);
}

void Tonvexa31Core::LogNewNote (PeakCandidate candidate) noexcept
{
    if (newNoteLogCount < kListCapacity)
        newNoteLog[newNoteLogCount++] = candidate;
}

void Tonvexa31Core::TrackNotes() noexcept
{
    // The table as it stands now (nothing before this stage changes it) becomes, at the end,
    // the previous block's table of the next block.
    std::copy (std::begin (slots), std::end (slots), slotsAtStart);
    newNoteLogCount = 0;
    hasPending = false;
    std::fill (std::begin (claimed), std::end (claimed), false);

    for (int c = 0; c < levelCandidates.count; ++c)
        if (! ContinueSlot (levelCandidates.entries[c]))
            TestNewNote (levelCandidates.entries[c], c);

    RefreshMatureSlots();
    AdmitPendingNote();

    for (int j = 0; j < kSlots; ++j)
        if (! claimed[j])
            tonvexa31_tracking_detail::Release (slots[j]);

    int active = 0;
    for (const auto& slot : slots)
        if (slot.score > 0.0f)
            activeSlotSnapshot[active++] = slot;
    std::fill (activeSlotSnapshot + active, activeSlotSnapshot + kSlots, TrackSlot {});

    WriteOutputFrame();

    const DedoridFrame::Voice* loudest = outputFrame.FindLoudestVoice();
    loudestVoiceAgreement = loudest != nullptr ? HarmonicAgreement ((float) MidiToHz (loudest->pitch.Current())) : 0.0f;
    std::copy (std::begin (slotsAtStart), std::end (slotsAtStart), previousSlots);
}

bool Tonvexa31Core::ContinueSlot (PeakCandidate candidate) noexcept
{
    using namespace tonvexa31_tracking_detail;
    const float f = candidate.frequency;
    if (! (HarmonicAgreement (f) > 0.0f))
        return false;
    const float tolerance = ContinuationTolerance (f);
    const int note = NearestMidiNote (f);
    int best = -1;
    for (int j = 0; j < kSlots; ++j)
    {
        const TrackSlot& slot = slots[j];
        if (claimed[j] || ! (slot.score > 0.0f) || ! (slot.frequency > 0.0f))
            continue;
        const float ratio = std::max (f, slot.frequency) / std::min (f, slot.frequency);
        const bool near = ratio < tolerance || (slot.age <= kYoungAge && NearestMidiNote (slot.frequency) == note);
        if (near && (best < 0 || std::fabs (f - slot.frequency) < std::fabs (f - slots[best].frequency)))
            best = j;
    }
    if (best < 0)
        return false;

    TrackSlot& slot = slots[best];
    claimed[best] = true;
    const bool settled = slot.age >= kSettledAge;
    ++slot.age;
    slot.frequency = f;
    slot.score = candidate.score;
    float levels[kHarmonics];
    HarmonicProfile (f, levels);
    for (int k = 0; k < kHarmonics; ++k)
        slot.harmonicLevels[k] = settled ? std::min (levels[k], kLevelRise * slot.harmonicLevels[k]) : levels[k];
    return true;
}

void Tonvexa31Core::TestNewNote (PeakCandidate candidate, int place) noexcept
{
    using namespace tonvexa31_tracking_detail;
    const float f = candidate.frequency;
    if (f <= (float) lowestFrequency)
        return;

    // Rank: the candidate must also stand high among the root-salience candidates of its note.
    const int note = NearestMidiNote (f);
    int rootPlace = -1;
    for (int r = 0; r < rootCandidates.count && rootPlace < 0; ++r)
        if (NearestMidiNote (rootCandidates.entries[r].frequency) == note)
            rootPlace = r;
    if (rootPlace < 0 || (place + 1) * (rootPlace + 1) > kRankProduct || place + rootPlace > kRankSum)
        return;

    if (! hasPending)
    {
        const HarmonicContrastResult contrast = HarmonicContrast (f, 1.0f);
        const float strength = std::sqrt (f) * NoteExplainedFraction (f) * std::max (contrast.rootContrast / 3.0f, 0.0f)
                               * levelGain;
        // Besides the gate, the note's harmonics must show in the spectrum at all.
        if (strength > gateThreshold.load (std::memory_order_relaxed) && HarmonicSum (f).sum > 0.0f)
        {
            hasPending = true;
            pending = candidate;
        }
    }
    LogNewNote (candidate);
}

void Tonvexa31Core::RefreshMatureSlots() noexcept
{
    using namespace tonvexa31_tracking_detail;
    for (int l = 0; l < kSlots; ++l)
    {
        TrackSlot& slot = slots[l];
        if (slot.score == 0.0f || slot.age < kMatureAge)
            continue;
        const float f = slot.frequency;

        int all = 0;
        for (const auto& s : slots)
            if (s.score > 0.0f)
                slotList[all++] = s;
        const float allFraction = ExplainedFraction (slotList, all, image);

        int others = 0;
        for (const auto& s : slots)
            if (s.score > 0.0f && s.frequency != f)
                slotList[others++] = s;
        TrackSlot fresh;
        fresh.frequency = f;
        HarmonicProfile (f, fresh.harmonicLevels);
        slotList[others++] = fresh;
        const float othersFraction = ExplainedFraction (slotList, others, image);

        const float before = previousSlots[l].frequency;
        const bool crossed = NearestMidiNote (f) != NearestMidiNote (before) && std::fabs (HzToMidi (f) - HzToMidi (before)) > 0.1f;
        if (othersFraction > std::max (0.23f * std::sqrt ((float) others), 1.24f * allFraction) || crossed)
        {
            slot.spare = 0.0f;
            HarmonicProfile (f, slot.harmonicLevels);
            slot.age = 1;
        }
    }
}

void Tonvexa31Core::AdmitPendingNote() noexcept
{
    if (! hasPending || ! (HarmonicAgreement (pending.frequency) > 0.0f))
        return;
    const float f = pending.frequency;
    const float strength = RunningMeanMaximum (f) * Weight (f);
    const float contrast = HarmonicContrast (f, 1.0f).contrast * Weight (f);
    for (const auto& slot : slots)
        if (slot.score > 0.0f
            && (strength < RunningMeanMaximum (slot.frequency) * Weight (slot.frequency)
                || contrast < HarmonicContrast (slot.frequency, 1.0f).contrast * Weight (slot.frequency)))
            return;

    for (auto& slot : slots)
        if (slot.score > 0.0f)
            tonvexa31_tracking_detail::Release (slot);

    // The new note goes to the free slot whose last note lay nearest.
    int target = -1;
    for (int j = 0; j < kSlots; ++j)
        if (slots[j].score == 0.0f
            && (target < 0 || std::fabs (slots[j].frequency - f) < std::fabs (slots[target].frequency - f)))
            target = j;
    if (target < 0)
        return;
    TrackSlot& slot = slots[target];
    slot.age = 1;
    slot.frequency = f;
    slot.score = pending.score;
    slot.spare = 0.0f;
    HarmonicProfile (f, slot.harmonicLevels);
    claimed[target] = true;
}

void Tonvexa31Core::WriteOutputFrame() noexcept
{
    outputFrame.blockMs = blockMs;
    for (int j = 0; j < kSlots; ++j)
    {
        TrackSlot& slot = slots[j];
        const int id = slotVoiceIds[j];
        float w = slot.score > 0.0f ? HarmonicSum (slot.frequency).sum : slot.score;
        if (w > 0.0f)
            w = FollowSlotLevel (j, w);
        else
            slotFaded[j] = false;
        if (id == 0 && w == 0.0f)
            continue;
        const float pitch = HzToMidi (slot.frequency);
        const float pressure = 200.0f * std::sqrt (w);

        if (id != 0 && w == 0.0f)
        {
            // The slot was released: its voice ends, the later voices close up.
            slotVoiceIds[j] = 0;
            for (int v = 0; v < outputFrame.voiceCount; ++v)
                if (outputFrame.voices[v].nid == id)
                {
                    outputFrame.RemoveVoiceAt (v);
                    break;
                }
            continue;
        }
        if (id == 0)
        {
            // A new voice waits until its pitch has settled: the first blocks of a pluck are read
            // by analyses that still hold mostly the time before it, and their pitch may lie up
            // to a semitone off and glide from there by less than the tolerance per block; a
            // voice started there would sound a wrong note. So the slot must have sounded in the
            // block before, at a pitch within the tolerance, and the pitch must not be gliding
            // away from its nearest note. Waiting a fixed two blocks instead kept the wrong key
            // off as well but put the slow attacks of sampled guitars past 50 ms.
            const bool heldBlockBefore = slotsAtStart[j].score > 0.0f;
            if (! heldBlockBefore || ! note_rules::PitchSettledOnKey (HzToMidi (slotsAtStart[j].frequency), pitch))
                continue;
            // The id is taken even when the voice is then refused.
            const int nid = TakeNoteId();
            const int note = (int) std::floor (pitch + 0.5f);
            if (note < 2 || note > 127 || ! (pressure > 0.0f && pressure <= 10000.0f)
                || outputFrame.voiceCount > DedoridFrame::kMaxAddedVoices - 1)
                continue;
            auto& voice = outputFrame.voices[outputFrame.voiceCount++];
            voice.Start (nid, note, (float) note, pressure, 0.5f, 0, -1);
            voice.age -= 1; // the push below makes it 1
            slotVoiceIds[j] = nid;
        }
        UpdateSlotVoice (j, pitch, pressure);
    }
}

float Tonvexa31Core::FollowSlotLevel (int j, float w) noexcept
{
    // The slots follow a note for as long as its harmonic peaks stand, at any level, and a
    // candidate at the sounding pitch continues the slot: without a level rule a damped note
    // would hold until the input fell silent, and a string plucked again at its own pitch would
    // carry the earlier note on. So the slot's voice ends once its level has fallen far below
    // its peak (the slot itself stays active and follows the fading string, so the fading note
    // is not admitted anew) and re-attacks in place when its level rises again after a decay.
    // A faded slot whose level rises is released instead: its pitch then has to pass the
    // new-note tests like any other (the rise may be a new note's shared harmonics).
    // The level followed is the fundamental's (its short-bank read): another note's onset may
    // lift the harmonics this note shares with it, never this note's fundamental.
    TrackSlot& slot = slots[j];
    const float levelDb = note_rules::LevelDb (ShortBandAt (BandPosition (slot.frequency)));
    if (slot.age == 1)
    {
        slotLevels[j].Start (levelDb);
        slotFaded[j] = false;
        return w;
    }
    switch (slotLevels[j].Step (levelDb))
    {
        case note_rules::LevelStep::Reattack:
            if (slotFaded[j])
            {
                tonvexa31_tracking_detail::Release (slot);
                slotFaded[j] = false;
                return 0.0f;
            }
            slot.age = 1; // the voice re-attacks in place (a new note id)
            break;
        case note_rules::LevelStep::End: slotFaded[j] = true; break;
        case note_rules::LevelStep::Continue: break;
    }
    return slotFaded[j] ? 0.0f : w;
}

void Tonvexa31Core::UpdateSlotVoice (int j, float pitch, float pressure) noexcept
{
    const TrackSlot& slot = slots[j];
    DedoridFrame::Voice* voice = outputFrame.FindVoice (slotVoiceIds[j]);
    if (voice == nullptr)
        return;
    for (int k = 1; k <= kHarmonics; ++k)
    {
        const float f = (float) k * slot.frequency;
        const float x = BandPosition (f);
        float level = ShortBandAt (x);
        if (! (x >= 0.0f) || x >= (float) (kBands - 1) || level == 0.0f)
            level = SpectrumAt (f);
        voice->harmonics[k - 1] = { (double) k * slot.frequency, slot.harmonicLevels[k - 1], level };
    }
    if (slot.age == 1 && voice->age >= 2)
    {
        // The slot restarted (admission into its own slot or a refresh): a new note in place.
        voice->Retrigger (pitch, pressure, nullptr);
        slotVoiceIds[j] = voice->nid;
    }
    else
        voice->PushValues (pitch, pitch, pressure, voice->Brightness());
}
