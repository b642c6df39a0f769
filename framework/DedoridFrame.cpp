/*
 * Converts between pitch and frequency, runs the life of a voice, and edits and searches a frame's
 * voice list. AddVoice appends a voice at age 0, PushValues adds one step to its rings and raises
 * its age, and Retrigger restarts it in place. Removal closes the gap, so the live voices stay
 * packed in slots 0 to voiceCount − 1, the range the lookups scan. Lookups return pointers into
 * the frame, so after a removal such a pointer may refer to a different voice. Nothing here locks.
 */
#include "framework/DedoridFrame.h"

#include <algorithm>
#include <cmath>

namespace dedorid_frame_detail
{
// The value used for ln 2 in both pitch conversions (not the full-precision ln 2).
constexpr double kLn2 = 0.69314718055995;

// Room kept in every frame's control-change list, so that assigning a frame that carries a
// block's controller messages does not allocate on the audio thread.
constexpr std::size_t kReservedControlChanges = 32;

// Start values of the running best of the lookups; a voice must beat them strictly.
constexpr float kNearestLimit = 48.0f;
// FindNewestVoice compares with <=, so an age of exactly 999999 still qualifies.
constexpr std::int32_t kNewestLimit = 999999;
// One below the youngest age, so that a voice just added, at age 0, can still win.
constexpr std::int32_t kOldestLimit = -1;

// A NaN fails both comparisons and is returned as it is.
float clampValue (float v, float low, float high) noexcept
{
    return v < low ? low : (v > high ? high : v);
}
} // namespace dedorid_frame_detail

double MidiToHz (double note) noexcept
{
    // Note 69 lies (69 + 3) / 12 = 6 octaves above 6.875 Hz, and 6.875 × 64 = 440.
    return 6.875 * std::exp ((note + 3.0) / 12.0 * dedorid_frame_detail::kLn2);
}

float HzToMidi (float hz) noexcept
{
    // Keeps zero and negative input away from the logarithm. The result jumps at this limit: 1 Hz
    // itself gives about −36.4, anything below it gives 0.
    if (hz < 1.0f)
        return 0.0f;
    return static_cast<float> (12.0 * std::log (static_cast<double> (hz) / 6.875) / dedorid_frame_detail::kLn2 - 3.0);
}

int NearestMidiNote (float hz) noexcept
{
    // floor after adding 0.5 rounds halves upward for negative values as well, where a bare cast
    // would cut toward zero.
    return static_cast<int> (std::floor (HzToMidi (hz) + 0.5f));
}

// --- Voice ------------------------------------------------------------------------------------

void DedoridFrame::Voice::Clear() noexcept
{
    age = 0;
    string = -1;
    inputPitch = 0.0f;
    nid = 0;
    note = 0;
    legato = 0;
    strike = 0.0f;
    pitch.Reset();
    pressure.Reset();
    brightness.Reset();
    explained.Reset();
    for (auto& h : harmonics)
        h = Harmonic {};
}

void DedoridFrame::Voice::Start (int nid_, int note_, float pitch_, float pressure_, float brightness_,
                                 std::uint8_t legato_, int string_) noexcept
{
    for (auto& h : harmonics)
        h = Harmonic {};
    inputPitch = 0.0f;
    // The resets put each index at 0, so the 16 pushes below fill entries 1 to 16 and leave the
    // other four at zero. Back(0) to Back(15) then read the start value, Back(16) to Back(19) read
    // 0.
    pitch.Reset();
    pressure.Reset();
    brightness.Reset();
    explained.Reset();

    nid = nid_;
    age = 1;
    note = note_;
    legato = legato_;
    string = string_;
    strike = pressure_;

    // Sixteen unclamped pushes: entries 1..16 hold the start values, indexes end at 16.
    for (int i = 0; i < 16; ++i)
    {
        pitch.Push (pitch_);
        pressure.Push (pressure_);
        explained.Push (0.0f);
        brightness.Push (brightness_);
    }
}

void DedoridFrame::Voice::PushValues (float inputPitch_, float pitch_, float pressure_, float brightness_) noexcept
{
    // Keeps the pitch unclamped, so it can differ from the newest entry of the pitch ring.
    inputPitch = inputPitch_;
    pitch.Push (dedorid_frame_detail::clampValue (pitch_, 1.0f, 127.0f));
    pressure.Push (dedorid_frame_detail::clampValue (pressure_, 0.0f, 1000.0f));
    brightness.Push (brightness_);
    ++age;
}

void DedoridFrame::Voice::Retrigger (float pitch_, float pressure_, const Harmonic* harmonics_) noexcept
{
    // The new id makes the restarted note a different one for code that tracks ids, for example
    // 1001 becomes 11001. Age goes to 0 because the PushValues call at the end raises it to 1.
    nid += 10000;
    age = 0;
    note = static_cast<std::int32_t> (std::lround (pitch_));
    strike = pressure_;
    legato = 0;

    // The rings are not reset here. With the final step, pitch and pressure receive 17 new values,
    // so their three oldest entries still belong to the previous note; explained keeps four.
    for (int i = 0; i < 16; ++i)
    {
        pitch.Push (pitch_);
        pressure.Push (pressure_);
        explained.Push (0.0f);
    }

    // Must come before the final push, whose Brightness() argument is worked out from these
    // harmonics. With a null pointer the previous note's harmonics supply it.
    if (harmonics_ != nullptr)
        std::copy (harmonics_, harmonics_ + kHarmonicCount, harmonics);

    PushValues (pitch_, pitch_, pressure_, Brightness());
}

void DedoridFrame::Voice::SetHarmonics (const Harmonic (&source)[kHarmonicCount]) noexcept
{
    std::copy (source, source + kHarmonicCount, harmonics);
}

bool DedoridFrame::Voice::HasHarmonicNear (double frequency, double tolerance) const noexcept
{
    // The comparison is strict, so a distance equal to the tolerance does not match. Cleared
    // harmonics sit at 0 Hz and take part too: frequency 3 with tolerance 5 matches an empty
    // entry.
    for (const auto& h : harmonics)
        if (std::abs (h.frequency - frequency) < tolerance)
            return true;
    return false;
}

// --- Frame ------------------------------------------------------------------------------------

DedoridFrame::DedoridFrame()
{
    // The member initialisers already give the cleared state Clear() sets.
    controlChanges.reserve (dedorid_frame_detail::kReservedControlChanges);
}

void DedoridFrame::Clear() noexcept
{
    voiceCount = 0;
    // Clears all 16 slots, including those past voiceCount that still hold removed voices.
    for (auto& v : voices)
        v.Clear();
    reserved = 0;
    programChange = -1;
    controlChanges.clear(); // keeps the storage for the next block
    blockMs = 0.0f;
    playHead = nullptr;
    pitchOffset = 0.0f;
    expressionCompression = 0.0f;
    reservedGain = 1.0f;
    reservedFlag = 0;
    for (auto& g : reservedGains)
        g = 1.0f;
    reservedTail1 = 0;
}

void DedoridFrame::CopyEvents (DedoridFrame& destination, const DedoridFrame& source)
{
    // Only the play head and the controller messages travel; programChange and blockMs stay as the
    // destination has them.
    destination.playHead = source.playHead;
    if (&destination != &source)
        destination.controlChanges = source.controlChanges;
}

bool DedoridFrame::AddVoice (int nid_, int string_, int note_, float pressure_, std::uint8_t legato_) noexcept
{
    if (string_ < -1 || string_ > 5 || note_ < 2 || note_ > 127)
        return false;
    // Written so that a NaN pressure is refused too.
    if (! (pressure_ > 0.0f && pressure_ <= 10000.0f))
        return false;
    // This limit of 8 is half the room in the frame, so the slot used below is always inside the
    // array.
    if (voiceCount >= kMaxAddedVoices)
        return false;

    // The slot may hold an old voice, but Start overwrites every field.
    auto& v = voices[voiceCount];
    v.Start (nid_, note_, static_cast<float> (note_), pressure_, 0.5f, legato_, string_);
    ++voiceCount;
    v.age = 0; // the caller's first PushValues brings it to 1
    return true;
}

void DedoridFrame::RemoveVoiceAt (int i) noexcept
{
    if (i < 0 || i >= voiceCount)
        return;
    // Whole records move down one slot. Removing slot 1 of 4 moves 2 to 1 and 3 to 2; the old slot
    // 3 keeps its contents but is no longer counted.
    for (int j = i + 1; j < voiceCount; ++j)
        voices[j - 1] = voices[j];
    --voiceCount;
}

void DedoridFrame::RemoveVoicesNotIn (const int* ids, int count) noexcept
{
    // Collect first, then remove one id at a time, each time the first voice with that id.
    std::int32_t doomed[kMaxVoices];
    int doomedCount = 0;
    for (int i = 0; i < voiceCount; ++i)
    {
        // A null list matches nothing and a negative count is taken as 0, so in both cases every
        // voice is removed.
        const bool listed = ids != nullptr && std::find (ids, ids + std::max (count, 0), voices[i].nid) != ids + std::max (count, 0);
        if (! listed)
            doomed[doomedCount++] = voices[i].nid;
    }

    for (int d = 0; d < doomedCount; ++d)
        for (int i = 0; i < voiceCount; ++i)
            if (voices[i].nid == doomed[d])
            {
                // Removal shifts the later voices, so the scan stops here. An id held by two
                // unlisted voices was collected twice and therefore gets two passes.
                RemoveVoiceAt (i);
                break;
            }
}

void DedoridFrame::AgeVoices() noexcept
{
    // Raises the age without pushing values. PushValues counts a step itself, so using both on a
    // voice in one step counts it twice.
    for (int i = 0; i < voiceCount; ++i)
        ++voices[i].age;
}

DedoridFrame::Voice* DedoridFrame::FindVoice (int nid_) noexcept
{
    for (int i = 0; i < voiceCount; ++i)
        if (voices[i].nid == nid_)
            return &voices[i];
    return nullptr;
}

const DedoridFrame::Voice* DedoridFrame::FindVoice (int nid_) const noexcept
{
    // Casting const away is harmless because the other overload only reads, and the result becomes
    // const again on return.
    return const_cast<DedoridFrame*> (this)->FindVoice (nid_);
}

DedoridFrame::Voice* DedoridFrame::FindVoiceOnString (int string_) noexcept
{
    // Asking for −1 finds the first voice whose string is unknown.
    for (int i = 0; i < voiceCount; ++i)
        if (voices[i].string == string_)
            return &voices[i];
    return nullptr;
}

bool DedoridFrame::ContainsNote (int note_) const noexcept
{
    // Compares the onset note, so a voice bent from 60 to 62 still counts as 60.
    for (int i = 0; i < voiceCount; ++i)
        if (voices[i].note == note_)
            return true;
    return false;
}

bool DedoridFrame::HasVoiceInPitchRange (float low, float high) const noexcept
{
    for (int i = 0; i < voiceCount; ++i)
    {
        // The lower bound is included and the upper is not, so adjoining ranges never both claim
        // one voice.
        const float p = voices[i].pitch.Current();
        if (low <= p && p < high)
            return true;
    }
    return false;
}

DedoridFrame::Voice* DedoridFrame::FindNearestVoice (float pitch_) noexcept
{
    Voice* best = nullptr;
    float bestDistance = dedorid_frame_detail::kNearestLimit;
    for (int i = 0; i < voiceCount; ++i)
    {
        // With voices at 58 and 62 and a request for 60, both distances are 2 and the earlier slot
        // is kept.
        const float d = std::abs (voices[i].pitch.Current() - pitch_);
        if (d < bestDistance)
        {
            bestDistance = d;
            best = &voices[i];
        }
    }
    return best;
}

namespace dedorid_frame_detail
{
// The voice whose key wins against the running best, which starts at `limit`; `replaces`
// decides (with its strictness) which of equal keys wins. None when no key beats the limit.
template <typename Value, typename KeyOf, typename Replaces>
DedoridFrame::Voice* PickVoice (DedoridFrame::Voice* voices, int count, Value limit, KeyOf keyOf, Replaces replaces) noexcept
{
    DedoridFrame::Voice* best = nullptr;
    Value bestKey = limit;
    for (int i = 0; i < count; ++i)
    {
        const Value key = keyOf (voices[i]);
        // A NaN key fails the comparisons passed in below, so such a voice is never picked.
        if (replaces (key, bestKey))
        {
            bestKey = key;
            best = &voices[i];
        }
    }
    return best;
}
} // namespace dedorid_frame_detail

DedoridFrame::Voice* DedoridFrame::FindLoudestVoice() noexcept
{
    // Raising each key to at least 1 lets silent voices beat the limit of 0; if all are below 1,
    // the first one is returned.
    return dedorid_frame_detail::PickVoice (
        voices, voiceCount, 0.0f, [] (const Voice& v) { return std::max (v.pressure.Current(), 1.0f); },
        [] (float key, float best) { return key > best; });
}

DedoridFrame::Voice* DedoridFrame::FindHighestVoice() noexcept
{
    // Pitches stored by PushValues lie in 1..127, so they beat both this limit of 0 and the 128
    // used by FindLowestVoice.
    return dedorid_frame_detail::PickVoice (
        voices, voiceCount, 0.0f, [] (const Voice& v) { return v.pitch.Current(); },
        [] (float key, float best) { return key > best; });
}

DedoridFrame::Voice* DedoridFrame::FindLowestVoice() noexcept
{
    return dedorid_frame_detail::PickVoice (
        voices, voiceCount, 128.0f, [] (const Voice& v) { return v.pitch.Current(); },
        [] (float key, float best) { return key < best; });
}

// AddVoice appends, so of notes added in the same step the later slot is the more recent one.
DedoridFrame::Voice* DedoridFrame::FindNewestVoice() noexcept
{
    // Equal ages replace too: the last of the youngest voices wins.
    return dedorid_frame_detail::PickVoice (
        voices, voiceCount, dedorid_frame_detail::kNewestLimit, [] (const Voice& v) { return v.age; },
        [] (std::int32_t key, std::int32_t best) { return key <= best; });
}

DedoridFrame::Voice* DedoridFrame::FindOldestVoice() noexcept
{
    return dedorid_frame_detail::PickVoice (
        voices, voiceCount, dedorid_frame_detail::kOldestLimit, [] (const Voice& v) { return v.age; },
        [] (std::int32_t key, std::int32_t best) { return key > best; });
}

// --- Free helpers -----------------------------------------------------------------------------

float ScaledCount (const DedoridFrame::Voice& voice, float factor) noexcept
{
    return static_cast<float> (voice.age) * factor;
}

bool ScaledCountExceeds (const DedoridFrame::Voice& voice, int limit, float factor) noexcept
{
    // Strict: age 10 with factor 2.5 gives 25, which does not exceed a limit of 25.
    return static_cast<float> (voice.age) * factor > static_cast<float> (limit);
}

float TiltWeight (int position, int low, int high, float amount) noexcept
{
    // Positions past high count as high, while positions below low give a negative d. low and high
    // must differ.
    const float d = std::min (static_cast<float> (position - low) / static_cast<float> (high - low), 1.0f);
    // Maps amount to −1..1. At 0.5 every weight is 1; at 1 the weight is d, rising from low to
    // high; at 0 it is 1 − d, falling. Halfway between the bounds, 0.75 and 0.25 both give 0.75.
    const float x = (amount - 0.5f) * 2.0f;
    return x >= 0.0f ? 1.0f + x * (d - 1.0f) : 1.0f + x * d;
}
