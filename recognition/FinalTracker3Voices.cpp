// The voice stage of the final tracker's block and the confirmation of its voices. The notes
// of the block's best hypothesis continue, retrigger or start voices of the analysis frame;
// the result frame the owner receives then follows the analysis frame, admitting a new voice
// only when it is alone or, of two, when its own harmonics stand out against the other's.
// Analysis thread; allocation-free.

#include "recognition/FinalTracker3Module.h"

#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/NoteRules.h"

#include <algorithm>
#include <cmath>

namespace final_tracker3_voices_detail
{
constexpr float kHighestNoteHz = 3000.0f;
constexpr float kSameVoiceRatio = 1.04f;
constexpr float kRetriggerRatio = 1.03f;
constexpr float kNewVoiceLevel = 1.0f;
constexpr float kRiseLimit = 1.03f;
constexpr int kOlderPressureSteps = 8;
constexpr int kMaxAnalysisVoices = 2;

inline int roundNote (float v) noexcept
{
    return static_cast<int> (std::floor (v + 0.5f));
}

inline float ratio (float a, float b) noexcept
{
    return std::max (a, b) / std::min (a, b);
}

inline float atLeastOne (float pressure) noexcept
{
    return std::max (pressure, 1.0f);
}

// The level ℓ = 200 sqrt(sum of harmonic amplitudes) in dB of the summed amplitudes.
inline float levelDb (float level) noexcept
{
    return note_rules::LevelDb (level * level);
}

// Drops every hypothesis with a note within half a semitone of the note (the empty set stays).
void forgetNote (FinalTracker3Module::HypothesisMap& map, float note) noexcept
{
    for (int i = map.Size() - 1; i >= 0; --i)
    {
        bool holds = false;
        for (int j = 0; j < map[i].count && ! holds; ++j)
            holds = std::abs (map[i].notes[j] - note) < 0.5f;
        if (holds)
            map.RemoveAt (i);
    }
}
} // namespace final_tracker3_voices_detail

void FinalTracker3Module::UpdateVoices (const float* notes, int count, const BlockSpectra& b, DedoridFrame& frame,
                                        HypothesisMap& current) noexcept
{
    namespace d = final_tracker3_voices_detail;
    int touched[DedoridFrame::kMaxVoices];
    int touchedCount = 0;
    auto touch = [&] (int id) {
        if (touchedCount < DedoridFrame::kMaxVoices)
            touched[touchedCount++] = id;
    };
    const float audible = static_cast<float> (dft->GainFromDecibels (1.0));

    for (int i = 0; i < count; ++i)
    {
        const float u = notes[i];
        const float z = static_cast<float> (MidiToHz (u));
        if (! (z <= d::kHighestNoteHz))
            continue;
        const int r = d::roundNote (u);

        DedoridFrame::Voice* voice = nullptr;
        for (int v = 0; v < frame.voiceCount && voice == nullptr; ++v)
        {
            const float pitch = frame.voices[v].pitch.Current();
            if (d::ratio (z, static_cast<float> (MidiToHz (pitch))) < d::kSameVoiceRatio || d::roundNote (pitch) == r)
                voice = &frame.voices[v];
        }

        Harmonic entries[DedoridFrame::kHarmonicCount];
        if (voice != nullptr)
        {
            const float level = MeasureHarmonics (z, b.mediumSpectrum, binsPerHz, 1.0, entries);
            const bool heard = std::any_of (std::begin (entries), std::end (entries),
                                            [audible] (const Harmonic& h) { return h.amplitude > audible; });
            const float older = voice->pressure.Back (d::kOlderPressureSteps);
            const float threshold = older > 1.0f ? 0.5f * older : 0.5f;
            const float pitch = voice->pitch.Current();
            if (! heard || level < threshold)
            {
                // Too faint to go on: the note leaves the hypotheses too, and is remembered as
                // faded (below) while the best set still holds it.
                d::forgetNote (current, u);
                faded.Remember (r, d::levelDb (level));
                continue;
            }
            if (std::abs (r - d::roundNote (pitch)) == 1 && d::ratio (z, static_cast<float> (MidiToHz (pitch))) > d::kRetriggerRatio)
                voice->Retrigger (HzToMidi (z), level, entries);
            else
            {
                voice->SetHarmonics (entries);
                const float brightness = voice->Brightness();
                voice->PushValues (HzToMidi (z), HzToMidi (z), level, brightness);
            }
            touch (voice->nid);
            continue;
        }

        // No re-birth: a note whose voice ended on its falling level starts no voice again
        // until its level has risen by note_rules::kReattackRiseDb from the softest read since.
        // The long spectrum still rings after a note's end, so the best set holds the note for
        // a while; without this the short spectrum, still above 1.0, starts it once more.
        if (faded.Holds (r)
            && ! faded.MayStart (r, d::levelDb (MeasureHarmonics (z, b.mediumSpectrum, binsPerHz, 1.0, entries))))
            continue;
        // Settled start: a note starts a voice only when the best sets of each of the last
        // kSettledBlocks blocks held it within note_rules::kSettledPitchSemitones. As a bow
        // starts, its noise under the still rising tone puts a set with a higher note on top
        // for a block or two, a different note from block to block; a voice started there is
        // a note the player did not play.
        bool held = true;
        for (int back = 0; back < kSettledBlocks && held; ++back)
        {
            held = false;
            for (int k = 0; k < notesBeforeCount[back] && ! held; ++k)
                held = note_rules::PitchSettled (notesBefore[back][k], u);
        }
        if (! held)
            continue;
        // Supported start: the note's chain must have held harmonics of its own, not a peak or
        // two of bow noise or of a note that has died away (kStartChainPersistence).
        if (r < 0 || r >= kNotes || state.chainPersistence[r] < kStartChainPersistence)
            continue;

        // Harmonic of a sounding note: a note on the 2nd, 3rd or 4th harmonic of a voice, or of
        // the best set's other note, whose fundamental stands on the medium spectrum is that
        // note's partial and starts no voice (a bowed string's octave or twelfth, strong while
        // its fundamental builds up, would otherwise sound as a second note).
        float lower[DedoridFrame::kMaxVoices + 1];
        int lowerCount = 0;
        lower[lowerCount++] = count > 1 ? notes[1 - i] : 0.0f;
        for (int v = 0; v < frame.voiceCount; ++v)
            lower[lowerCount++] = frame.voices[v].pitch.Current();
        if (OnSoundingHarmonic (u, lower, lowerCount, b))
            continue;

        const float level = MeasureHarmonics (z, b.shortSpectrum, binsPerHz, 1.0, entries);
        if (! (level > d::kNewVoiceLevel))
            continue;
        const int id = TakeNoteId();
        const int n = d::roundNote (HzToMidi (z));
        if (frame.AddVoice (id, -1, n, level, 0))
        {
            frame.voices[frame.voiceCount - 1].UpdateHarmonics (HzToMidi (z), level, entries, d::kRiseLimit);
            touch (id);
        }
    }

    // A faded note leaves the memory once the best set no longer holds it; this block's notes
    // are the next block's settled ones.
    faded.ForgetUnless ([&] (int note) {
        for (int i = 0; i < count; ++i)
            if (d::roundNote (notes[i]) == note)
                return true;
        return false;
    });
    for (int back = kSettledBlocks - 1; back > 0; --back)
    {
        notesBeforeCount[back] = notesBeforeCount[back - 1];
        std::copy (notesBefore[back - 1], notesBefore[back - 1] + notesBeforeCount[back], notesBefore[back]);
    }
    notesBeforeCount[0] = std::min (count, DedoridFrame::kMaxVoices);
    std::copy (notes, notes + notesBeforeCount[0], notesBefore[0]);

    // A voice on a sounding note's harmonic ends: when a bowed string's fundamental is weak at
    // the attack, its octave (or twelfth) can start a voice before the note itself; once the
    // note's own voice sounds with its fundamental standing, the upper voice is its partial.
    for (int v = 0; v < frame.voiceCount; ++v)
    {
        float others[DedoridFrame::kMaxVoices];
        int otherCount = 0;
        bool isTouched = false;
        for (int w = 0; w < frame.voiceCount; ++w)
        {
            const bool touchedW = std::find (touched, touched + touchedCount, frame.voices[w].nid) != touched + touchedCount;
            if (w == v)
                isTouched = touchedW;
            else if (touchedW)
                others[otherCount++] = frame.voices[w].pitch.Current();
        }
        if (isTouched && otherCount > 0 && OnSoundingHarmonic (frame.voices[v].pitch.Current(), others, otherCount, b))
        {
            const int nid = frame.voices[v].nid;
            touchedCount = static_cast<int> (std::remove (touched, touched + touchedCount, nid) - touched);
        }
    }
    frame.RemoveVoicesNotIn (touched, touchedCount);
    while (frame.voiceCount > d::kMaxAnalysisVoices)
    {
        int quietest = 0;
        for (int v = 1; v < frame.voiceCount; ++v)
            if (d::atLeastOne (frame.voices[v].pressure.Current()) < d::atLeastOne (frame.voices[quietest].pressure.Current()))
                quietest = v;
        frame.RemoveVoiceAt (quietest);
    }
}

bool FinalTracker3Module::OnSoundingHarmonic (float note, const float* lower, int count, const BlockSpectra& b) const noexcept
{
    return note_rules::OnSoundingHarmonic (note, lower, count, [&] (float midi) {
        return note_rules::FundamentalStands ([&] (float hz) { return SpectrumAt (b.mediumSpectrum, hz); },
                                              static_cast<float> (MidiToHz (midi)));
    });
}

void FinalTracker3Module::ConfirmVoices (const DedoridFrame& analysis, DedoridFrame& result, const float* medium) noexcept
{
    namespace d = final_tracker3_voices_detail;
    DedoridFrame::CopyEvents (result, analysis);
    result.reserved = analysis.reserved;
    result.blockMs = analysis.blockMs;

    // Confirmed voices follow their analysis voices; those whose analysis voice is gone end.
    int kept[DedoridFrame::kMaxVoices];
    int keptCount = 0;
    for (int i = 0; i < result.voiceCount; ++i)
    {
        auto& w = result.voices[i];
        const DedoridFrame::Voice* a = analysis.FindVoice (w.nid);
        if (a == nullptr)
            continue;
        w.PushValues (a->inputPitch, a->pitch.Current(), d::atLeastOne (a->pressure.Current()), a->brightness.Current());
        w.SetHarmonics (a->harmonics);
        kept[keptCount++] = w.nid;
    }
    result.RemoveVoicesNotIn (kept, keptCount);

    auto admit = [&result] (const DedoridFrame::Voice& a) {
        const float p = d::atLeastOne (a.pressure.Current());
        if (! result.AddVoice (a.nid, a.string, a.note, p, 0))
            return;
        auto& added = result.voices[result.voiceCount - 1];
        added.PushValues (a.inputPitch, a.pitch.Current(), p, a.brightness.Current());
        added.SetHarmonics (a.harmonics);
    };

    for (int i = 0; i < analysis.voiceCount; ++i)
    {
        const auto& a = analysis.voices[i];
        if (result.FindVoice (a.nid) != nullptr)
            continue;
        if (analysis.voiceCount == 1)
        {
            admit (a);
            continue;
        }
        if (analysis.voiceCount != 2)
            continue;
        // Of two, the quieter never enters an empty result; a newcomer enters from its second
        // block, once its unshared harmonics hold more than half of the other's.
        const auto& other = analysis.voices[1 - i];
        if (result.voiceCount == 0 && d::atLeastOne (other.pressure.Current()) > d::atLeastOne (a.pressure.Current()))
            continue;
        const float f0 = static_cast<float> (MidiToHz (analysis.voices[0].pitch.Current()));
        const float f1 = static_cast<float> (MidiToHz (analysis.voices[1].pitch.Current()));
        const float e0 = UnsharedHarmonicEnergy (f0, f1, medium);
        const float e1 = UnsharedHarmonicEnergy (f1, f0, medium);
        if ((e0 > 0.5f * e1 && i == 0 && a.age >= 2) || (e1 > 0.5f * e0 && i == 1 && a.age >= 2))
        {
            admit (a);
            return;
        }
    }
}
