#include "recognition/Level1TrackingModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "recognition/BaseTrackerModule.h"
#include "recognition/NoteRules.h"
#include "recognition/TrackerInput.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>

namespace level1_tracking_detail
{
constexpr int kBlock = 128;
constexpr int kMaxPeaks = 128; // salience peaks of one block (at most one per two bands)

// Larger over smaller; infinite when either is not positive.
float Ratio (float a, float b) noexcept
{
    if (! (a > 0.0f && b > 0.0f))
        return INFINITY;
    return a > b ? a / b : b / a;
}

bool SameNote (float a, float b) noexcept { return NearestMidiNote (a) == NearestMidiNote (b); }

int ClampBand (int band) noexcept { return std::clamp (band, 0, Level1TrackingModule::kSalienceBands - 1); }
} // namespace level1_tracking_detail

using namespace level1_tracking_detail;

// --- Selector ------------------------------------------------------------------------------------

std::string Level1TrackingModule::PolyphonySelector::GetItemText (int index)
{
    return BaseTrackerModule::PolyphonySelector::Label (index);
}

void Level1TrackingModule::PolyphonySelector::Set (int index)
{
    voiceCount.exchange (index + 1, std::memory_order_relaxed);
}

int Level1TrackingModule::PolyphonySelector::Get()
{
    return voiceCount.load (std::memory_order_relaxed) - 1;
}

// --- Construction --------------------------------------------------------------------------------

Level1TrackingModule::Level1TrackingModule (ModuleAPI& api, EngineServices* engine, std::uint32_t flags)
    : DirectInputThreadedDedoridModule (api, engine, 6, 1, true), frameFlags (flags)
{
    workingFrame.Clear();
    outputFrame.Clear();
    panelTextureA = api.NewTexture (1);
    panelTextureB = api.NewTexture (1);
    polyphonyTexture = api.NewTexture (1);
    helpTexture = api.CreateTexture (1);
    extraTextureA = api.NewTexture (1);
    extraTextureB = api.NewTexture (1);

    SetParameterValue (1, 1.0f);
    const float gain = api.GetInputGain();
    SetParameterValue (2, gain > 10.0f ? 1.0f : (gain < -10.0f ? 0.0f : (gain + 10.0f) / 20.0f));
    SetParameterValue (6, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
}

Level1TrackingModule::~Level1TrackingModule()
{
    // The worker may be inside TrackBlock128: it ends before the core and the frames go.
    Stop();
}

void Level1TrackingModule::SetParameterValue (int index, float value)
{
    DirectInputThreadedDedoridModule::SetParameterValue (index, value);
    if (index == 2)
        liveGainValue.store (GetParameterValue (2, false), std::memory_order_relaxed);
    else if (index == 6)
        liveGate.store (GetParameterValue (6, false), std::memory_order_relaxed);
}

DedoridFrame* Level1TrackingModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    // The tracking thread never reads the live parameter block (this thread writes it): it
    // takes the two values it needs from here.
    liveGate.store (GetParameterValue (6, true), std::memory_order_relaxed);
    liveGainValue.store (GetParameterValue (2, true), std::memory_order_relaxed);
    return DirectInputThreadedDedoridModule::ProcessAudio (block, incoming);
}

void Level1TrackingModule::StartTracking (int rate)
{
    sampleRate = static_cast<double> (rate);
    lowestNoteInUse = GetLowestNote();
    core.Configure (true, lowestNoteInUse, sampleRate);
}

// --- One block -----------------------------------------------------------------------------------

DedoridFrame* Level1TrackingModule::TrackBlock128 (DedoridAudioBlock* block)
{
    // 1.–2.
    if (sampleRate == 0.0 || block == nullptr)
        return nullptr;
    const int lowNote = GetLowestNote();
    const int count = block->sampleCount;
    workingFrame.blockMs = static_cast<float> (count / sampleRate * 1000.0);
    if (count > kBlock || count <= 0
        || (block->format != DedoridAudioBlock::Mono && block->format != DedoridAudioBlock::Stereo))
        return nullptr;
    if ((block->format == DedoridAudioBlock::Mono && block->mono == nullptr)
        || (block->format == DedoridAudioBlock::Stereo && block->stereo == nullptr))
        return nullptr;

    // 3.–5. Gain on the block in place, and the level of its gained mono mix.
    const float gate = liveGate.load (std::memory_order_relaxed);
    const float v = liveGainValue.load (std::memory_order_relaxed);
    const float gain = DecibelToGain (v * 20.0f - 10.0f, -100.0f);
    float mono[MonoBuffer::kCapacity];
    inputLevel.exchange (GainedInputLevel (*block, gain, mono, count));

    // 6. The core sees the gained first channel gained once more (its thresholds are set so).
    float analysis[kBlock];
    const float* s = block->format == DedoridAudioBlock::Mono ? block->mono->samples : block->stereo->left;
    for (int i = 0; i < count; ++i)
        analysis[i] = s[i] * 100.0f * gain;

    // 7.–9.
    if (lowNote != lowestNoteInUse)
    {
        core.Configure (true, lowNote, sampleRate);
        lowestNoteInUse = lowNote;
    }
    const float threshold = gate / 10.0f * 2.0f;
    float chainLevel = 0.0f, chainScore = 0.0f;
    core.ProcessBlock (analysis, count, chainLevel, chainScore);

    // 10. Band saliences of both spectra over 200 bands from five semitones below the lowest note.
    float strongest[kSalienceBands] {};
    std::fill (salienceNow, salienceNow + kSalienceBands, 0.0f);
    const int b0 = ClampBand (Level1AnalysisCore::RoundedBand (MidiToHz (lowNote - 5)));
    const int bLast = std::min (std::min (b0, 56) + 199, kSalienceBands - 1);
    float peak = 0.0f;
    for (int b = b0; b <= bLast; ++b)
    {
        salienceNow[b] = core.BandSalienceFast (b);
        strongest[b] = std::max (core.BandSalienceSlow (b), salienceNow[b]);
        peak = std::max (peak, strongest[b]);
    }
    peakSalience.exchange (peak);

    // 11. Candidates: the parabolic peaks of the stronger salience, highest first, at most 12.
    Pitch peaks[kMaxPeaks];
    int peakCount = 0;
    for (int b = b0 + 1; b <= bLast - 1 && peakCount < kMaxPeaks; ++b)
    {
        Level1AnalysisCore::Peak vertex;
        if (Level1AnalysisCore::FitParabolicPeak (strongest, b, vertex))
            peaks[peakCount++] = { Level1AnalysisCore::PositionFrequency (vertex.position), vertex.height };
    }
    std::sort (peaks, peaks + peakCount, [] (const Pitch& a, const Pitch& b) { return a.height > b.height; });
    peakCount = std::min (peakCount, kMaxCandidates);

    // 12. Candidates that pass the steadiness test; one only when monophonic.
    const bool monophonic = polyphony.voiceCount.load (std::memory_order_relaxed) == 1;
    Pitch kept[kMaxCandidates];
    int keptCount = 0;
    for (int i = 0; i < peakCount; ++i)
    {
        if (core.RejectPitch (peaks[i].frequency))
            continue;
        kept[keptCount++] = peaks[i];
        if (monophonic)
            break;
    }

    DecideNotes (kept, keptCount, threshold, chainScore);
    return &outputFrame;
}

void Level1TrackingModule::DecideNotes (const Pitch* kept, int keptCount, float threshold, float chainScore) noexcept
{
    // 13. Slot stage: each candidate continues the nearest unmatched slot within 1.5 % or on its
    // note; otherwise it may become the block's one new-note candidate.
    bool matchedSlot[kSlots] {};
    int matched = 0, unmatched = 0, newNote = -1;
    for (int i = 0; i < keptCount; ++i)
    {
        const Pitch& c = kept[i];
        int blocksBack = static_cast<int> (std::floor (static_cast<float> (sampleRate / c.frequency) * 0.0078125f + 0.5f));
        blocksBack = std::clamp (blocksBack, 1, kHistoryBlocks);
        const int band = ClampBand (Level1AnalysisCore::RoundedBand (c.frequency));
        const float before = salienceHistory[blocksBack - 1][band];
        const float now = salienceNow[band];

        int slot = -1;
        float distance = 0.0f;
        for (int j = 0; j < kSlots; ++j)
        {
            const Pitch& p = pitchSlots[j];
            if (matchedSlot[j] || ! (p.frequency > 0.0f) || ! (p.height > 0.0f))
                continue;
            if (! (Ratio (p.frequency, c.frequency) < 1.015f || SameNote (p.frequency, c.frequency)))
                continue;
            const float d = std::abs (c.frequency - p.frequency);
            if (slot < 0 || d < distance)
            {
                slot = j;
                distance = d;
            }
        }
        if (slot >= 0)
        {
            pitchSlots[slot] = c;
            matchedSlot[slot] = true;
            ++matched;
        }
        else if (before < now && newNote < 0 && c.height > threshold && unmatched == 0 && i < 2
                 && core.ConfirmNewPitch (c.frequency, GetLowestNote()))
            newNote = i;
        else
            ++unmatched;
    }

    // 14. New-note stage: the candidate collects evidence (its salience over the chain score)
    // until it outweighs the pitches already matched.
    if (newNote >= 0)
    {
        const Pitch& c = kept[newNote];
        if (pendingPitch.frequency != 0.0f && Ratio (pendingPitch.frequency, c.frequency) >= 1.02f
            && ! SameNote (pendingPitch.frequency, c.frequency))
            pendingPitch = {};
        else
        {
            pendingPitch.frequency = c.frequency;
            const float s = std::max (core.SalienceFast (c.frequency), core.SalienceSlow (c.frequency));
            // A block without a peak chain has no score to weigh the salience against: adding
            // s / 0 would make the evidence infinite (or NaN) for good.
            if (chainScore > 0.0f)
                pendingPitch.height += s / chainScore;
            if (! core.PrefersOverThirdSubharmonic (c.frequency))
                ++matched;
            if (static_cast<float> (matched + 1) * 0.5f <= pendingPitch.height)
            {
                int free = -1;
                for (int j = 0; j < kSlots && free < 0; ++j)
                    if (pitchSlots[j].frequency == 0.0f)
                        free = j;
                if (free >= 0)
                {
                    for (int j = 0; j < kSlots; ++j)
                        pitchSlots[j] = {};
                    pitchSlots[free] = c;
                    matchedSlot[free] = true;
                }
            }
        }
    }

    // 15. Slots not matched in this block end; the active list keeps slot order.
    int active[kSlots];
    int activeCount = 0;
    for (int j = 0; j < kSlots; ++j)
    {
        if (! matchedSlot[j])
            pitchSlots[j] = {};
        if (pitchSlots[j].frequency > 0.0f && pitchSlots[j].height > 0.0f)
            active[activeCount++] = j;
    }

    // 16. Voice stage against the first active slot.
    if (activeCount == 0)
        voiceA = voiceB = {};
    else
    {
        const Pitch first = pitchSlots[active[0]];
        bool continuedA = false, continuedB = false;
        if (voiceA.frequency > 0.0f && Ratio (voiceA.frequency, first.frequency) < 1.02f)
        {
            voiceA = first;
            continuedA = true;
        }
        if (voiceB.frequency > 0.0f && Ratio (voiceB.frequency, first.frequency) < 1.02f)
        {
            voiceB = first;
            continuedB = true;
        }
        const float firstSum = core.HarmonicSumFast (first.frequency);
        auto sustainOrClear = [&] (Pitch& voice) {
            if (activeCount > 1 || core.HarmonicSumFast (voice.frequency) * 1.2f <= firstSum)
                voice = {};
            else
                voice.height = std::max (core.SalienceFast (voice.frequency), 0.97f * voice.height);
        };
        if (! continuedA && voiceA.frequency > 0.0f)
            sustainOrClear (voiceA);
        if (! continuedB && voiceB.frequency > 0.0f)
            sustainOrClear (voiceB);
        if (! continuedA && ! continuedB)
        {
            const float s = core.SalienceFast (first.frequency);
            if (std::min (voiceA.height, voiceB.height) < s)
                (voiceA.height <= voiceB.height ? voiceA : voiceB) = first;
            else
            {
                voiceA = first;
                voiceB = {};
            }
        }
    }

    // 17. Two reported pitches within 3 %, or on one note, collapse into the stronger.
    auto collapse = [this] {
        if (voiceB.height > voiceA.height)
            voiceA = {};
        else
            voiceB = {};
    };
    if (voiceA.frequency > 0.0f && voiceB.frequency > 0.0f && Ratio (voiceA.frequency, voiceB.frequency) < 1.03f)
        collapse();
    if (voiceA.frequency > 0.0f && voiceB.frequency > 0.0f && SameNote (voiceA.frequency, voiceB.frequency))
        collapse();

    // 18.–19. Each reported pitch continues its voice or starts one.
    float notes[2];
    int noteCount = 0;
    if (voiceA.frequency > 0.0f)
        notes[noteCount++] = voiceA.frequency;
    if (voiceB.frequency > 0.0f)
        notes[noteCount++] = voiceB.frequency;
    updatedCount = 0;
    for (int n = 0; n < noteCount; ++n)
    {
        const float f = notes[n];
        const float p = HzToMidi (f);
        float brightness = 0.0f;
        const float loudness = static_cast<float> (core.MeasurePartials (f, brightness, nullptr));
        int id = MatchingVoiceId (p, f);
        // Settled start: a pitch starts a voice only once it has held since the previous block
        // within kSettledPitchSemitones. A pluck's first blocks read its note up to half a
        // semitone sharp, and its attack puts high pitches through for a block or two that
        // wander by a semitone from block to block; a voice started there is a wrong note, or
        // a sharp one that then leaves its own 2 % match and starts the note once more.
        if (id == 0 && ! PitchHeld (p))
            continue;
        // Harmonic of a sounding note: a pitch on the 2nd, 3rd or 4th harmonic of a voice (or of
        // the other reported pitch) whose fundamental stands starts no voice. A picked bass's
        // third harmonic rings as steadily as its fundamental, and the second reported pitch
        // would otherwise hold it, a twelfth above, for as long as the note sounds.
        if (id == 0 && OnSoundingHarmonic (p, noteCount > 1 ? HzToMidi (notes[1 - n]) : 0.0f))
            continue;
        // No re-birth: a pitch on a note whose voice ended starts no voice again until its
        // level has risen by note_rules::kReattackRiseDb from the softest level read since. The
        // banks still ring after a damped note's end; a block without its pitch ends the voice,
        // and the ringing pitch would otherwise start the note again at a falling level.
        const int note = static_cast<int> (std::floor (p + 0.5f));
        if (id == 0 && ! ended.MayStart (note, PartialsDb (loudness)))
            continue;
        if (id == 0)
        {
            const int nid = TakeNoteId();
            if (note >= 2 && note <= 127 && loudness > 0.0f && loudness <= 10000.0f
                && workingFrame.voiceCount < kMaxVoices && workingFrame.voiceCount < DedoridFrame::kMaxVoices)
            {
                auto& voice = workingFrame.voices[workingFrame.voiceCount++];
                voice.Start (nid, note, static_cast<float> (note), loudness, 0.5f, 0, -1);
                voice.age -= 1;
                id = nid;
            }
        }
        UpdateVoice (id, p, loudness, brightness);
    }

    for (int n = 0; n < 2; ++n)
        reportedBefore[n] = n < noteCount ? HzToMidi (notes[n]) : 0.0f;

    // 20. Kept candidates confirm existing voices but never start one.
    for (int i = 0; i < keptCount; ++i)
    {
        const float f = kept[i].frequency;
        const float p = HzToMidi (f);
        const int id = MatchingVoiceId (p, f);
        if (id <= 0)
            continue;
        float brightness = 0.0f;
        const float loudness = static_cast<float> (core.MeasurePartials (f, brightness, nullptr));
        UpdateVoice (id, p, loudness, brightness);
    }

    // 21.–22. Voices no pitch confirmed end, remembered at their level now (the notes
    // remembered before follow theirs first, so a note that ends now is measured once); the
    // output frame carries the tracker's flags.
    ended.FollowEach ([this] (int note) { return NoteDb (note); });
    for (int v = 0; v < workingFrame.voiceCount; ++v)
    {
        const auto& voice = workingFrame.voices[v];
        if (std::find (updatedIds, updatedIds + updatedCount, voice.nid) == updatedIds + updatedCount)
        {
            const int note = static_cast<int> (std::floor (voice.pitch.Current() + 0.5f));
            ended.Remember (note, NoteDb (note));
        }
    }
    workingFrame.RemoveVoicesNotIn (updatedIds, updatedCount);
    outputFrame = workingFrame;
    outputFrame.reserved = frameFlags;

    // 23. The newest salience table joins the history.
    for (int k = kHistoryBlocks - 1; k > 0; --k)
        std::copy (salienceHistory[k - 1], salienceHistory[k - 1] + kSalienceBands, salienceHistory[k]);
    std::copy (salienceNow, salienceNow + kSalienceBands, salienceHistory[0]);

    // 24. The panel's six-voice display.
    const int shown = std::min (outputFrame.voiceCount, kDisplayVoices);
    for (int i = 0; i < shown; ++i)
    {
        const auto& voice = outputFrame.voices[i];
        displayPitch[i].store (voice.pitch.Current(), std::memory_order_relaxed);
        displayPressure[i].store (std::max (voice.pressure.Current(), 1.0f), std::memory_order_relaxed);
        displayAge[i].store (static_cast<float> (voice.age), std::memory_order_relaxed);
    }
    voiceDisplayCount.store (shown, std::memory_order_relaxed);
}

int Level1TrackingModule::MatchingVoiceId (float pitch, float f) noexcept
{
    const DedoridFrame::Voice* voice = workingFrame.FindNearestVoice (pitch);
    if (voice == nullptr || voice->nid == 0)
        return 0;
    const float voiceHz = static_cast<float> (MidiToHz (voice->pitch.Current()));
    // Own note: a pitch on the voice's own note continues it however far it moved in one
    // block, as a candidate continues its slot. A pluck's pitch drifts while it settles and
    // then snaps back by more than 2 %; ending the voice there would play the note once more.
    return Ratio (voiceHz, f) < 1.02f || SameNote (voiceHz, f) ? voice->nid : 0;
}

bool Level1TrackingModule::OnSoundingHarmonic (float pitch, float otherReported) const noexcept
{
    float lower[DedoridFrame::kMaxVoices + 1];
    int count = 0;
    lower[count++] = otherReported;
    for (int v = 0; v < workingFrame.voiceCount; ++v)
        lower[count++] = workingFrame.voices[v].pitch.Current();
    return note_rules::OnSoundingHarmonic (pitch, lower, count, [this] (float midi) {
        return note_rules::FundamentalStands (
            [this] (float hz) { return Level1AnalysisCore::LevelAt (core.fastMagnitude, Level1AnalysisCore::BandPosition (hz)); },
            static_cast<float> (MidiToHz (midi)));
    });
}

float Level1TrackingModule::PartialsDb (float loudness) noexcept
{
    // The loudness grows with the square root of the partials' magnitudes: its square is
    // linear in the partials, and its dB those of the partials.
    return note_rules::LevelDb (loudness * loudness);
}

float Level1TrackingModule::NoteDb (int note) noexcept
{
    float brightness = 0.0f;
    return PartialsDb (static_cast<float> (core.MeasurePartials (static_cast<float> (MidiToHz (note)), brightness, nullptr)));
}

bool Level1TrackingModule::PitchHeld (float pitch) const noexcept
{
    return note_rules::PitchSettled (reportedBefore[0], pitch) || note_rules::PitchSettled (reportedBefore[1], pitch);
}

void Level1TrackingModule::UpdateVoice (int id, float pitch, float loudness, float brightness) noexcept
{
    if (id <= 0)
        return;
    for (int i = 0; i < updatedCount; ++i)
        if (updatedIds[i] == id)
            return;
    DedoridFrame::Voice* voice = workingFrame.FindVoice (id);
    if (voice == nullptr || updatedCount >= kMaxUpdated)
        return;
    voice->PushValues (pitch, pitch, loudness, brightness);
    updatedIds[updatedCount++] = id;
}
