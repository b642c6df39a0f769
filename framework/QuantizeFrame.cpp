#include "framework/QuantizeFrame.h"

#include "framework/DedoridFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace quantize_frame_detail
{
// The refusal rules for notes added from elsewhere (as DedoridFrame::AddVoice applies them).
bool mayStart (const DedoridFrame& output, int note, float pressure, int string) noexcept
{
    return note >= 2 && note <= 127 && pressure > 0.0f && pressure <= 10000.0f && string >= -1 && string <= 5
           && output.voiceCount <= 7;
}

// Appends a started voice with age 0 and returns it.
DedoridFrame::Voice& append (DedoridFrame& output, int nid, int note, float pressure, const DedoridFrame::Voice& source) noexcept
{
    auto& v = output.voices[output.voiceCount++];
    v.Start (nid, note, static_cast<float> (note), pressure, 0.5f, source.legato, source.string);
    v.age = 0;
    return v;
}
} // namespace quantize_frame_detail

void QuantizeFrame (const DedoridFrame& input, DedoridFrame& output, int threshold, NoteIdMap& idMap,
                    bool useStrike) noexcept
{
    using namespace quantize_frame_detail;

    // Only a list with too little room allocates here; frames reserve theirs.
    DedoridFrame::CopyEvents (output, input);
    output.blockMs = input.blockMs;

    const int inputCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);

    // New input notes.
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& in = input.voices[i];
        if (in.age != 1)
            continue;
        const int n = static_cast<int> (std::lround (in.pitch.Current()));
        const int id = TakeNoteId(); // consumed even when the note is refused
        if (! mayStart (output, n, in.strike, in.string))
            continue;
        append (output, id, n, in.strike, in);
        idMap.Set (in.nid, id);
    }

    // Following, with a new strike once the pitch leaves the threshold.
    for (int i = 0; i < inputCount; ++i)
    {
        const auto& in = input.voices[i];
        const std::int32_t* mapped = idMap.Find (in.nid);
        if (mapped == nullptr)
            continue;
        DedoridFrame::Voice* followed = output.FindVoice (*mapped);
        if (followed == nullptr)
            continue;

        const float p = in.pitch.Current();
        const int rounded = static_cast<int> (std::lround (p));
        const float currentPressure = std::max (in.pressure.Current(), 1.0f);
        if (std::abs (rounded - followed->note) > threshold
            && std::abs (p - static_cast<float> (followed->note)) > static_cast<float> (threshold))
        {
            const int id = TakeNoteId();
            const float pressure = useStrike ? in.strike : currentPressure;
            if (mayStart (output, rounded, pressure, in.string))
            {
                followed = &append (output, id, rounded, pressure, in);
                idMap.Set (in.nid, id);
            }
        }

        followed->PushValues (in.inputPitch, threshold == 0 ? static_cast<float> (rounded) : p, currentPressure,
                              in.brightness.Current());
        followed->SetHarmonics (in.harmonics);
    }

    // Releases: keep only the output notes that some present input voice maps to.
    int keep[DedoridFrame::kMaxVoices];
    int keepCount = 0;
    for (int i = 0; i < inputCount; ++i)
        if (const std::int32_t* mapped = idMap.Find (input.voices[i].nid))
            keep[keepCount++] = *mapped;
    output.RemoveVoicesNotIn (keep, keepCount);

    // Forget input notes that are gone.
    idMap.RetainIf ([&input, inputCount] (const NoteIdMap::Entry& e)
    {
        for (int i = 0; i < inputCount; ++i)
            if (input.voices[i].nid == e.key)
                return true;
        return false;
    });
}
