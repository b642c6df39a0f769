#include "recognition/StringAssignment.h"

#include "framework/DedoridFrame.h"

#include <algorithm>

namespace string_assignment_detail
{
constexpr int kOpen[6] = {40, 45, 50, 55, 59, 64};

// Cost of note n on a string with open note o: the square of the fret, or of the distance
// below the string plus six frets. A note of -1 costs nothing.
inline int NoteCost(int n, int o) noexcept
{
    if (n == -1)
        return 0;
    const int d = n >= o ? n - o : n - o - 6;
    return d * d;
}

// Tries every choice of strings for notes[position..k-1], strings strictly above `lowest`,
// highest first string first (descending lexicographic order of the tuples).
void Search(StringAssignment& work, const int* notes, int k, int position, int lowest, int* strings,
            int (&result)[6]) noexcept
{
    if (position == k)
    {
        int cost = 0;
        for (int i = 0; i < k; ++i)
            cost += NoteCost(notes[i], kOpen[strings[i]]);
        const float c = static_cast<float>(cost);
        if (c < work.bestCost)
        {
            work.bestCost = c;
            for (int s = 0; s < 6; ++s)
                result[s] = -1;
            for (int i = 0; i < k; ++i)
                result[strings[i]] = notes[i];
        }
        return;
    }
    // Leave room for the notes still to place above this one.
    const int highest = 6 - (k - position);
    for (int s = highest; s > lowest; --s)
    {
        strings[position] = s;
        Search(work, notes, k, position + 1, s, strings, result);
    }
}
} // namespace string_assignment_detail

float AssignNotesToStrings(StringAssignment& work, const int* notes, int count, int (&result)[6]) noexcept
{
    using namespace string_assignment_detail;
    work.bestCost = 3.4028235e38f;
    work.result = result;
    if (count <= 0)
    {
        work.bestCost = 0.0f;
        for (int s = 0; s < 6; ++s)
            result[s] = -1;
        return 0.0f;
    }
    if (count >= 6)
    {
        int cost = 0;
        for (int s = 0; s < 6; ++s)
        {
            result[s] = notes[s];
            cost += NoteCost(notes[s], kOpen[s]);
        }
        work.bestCost = static_cast<float>(cost);
        return work.bestCost;
    }
    int strings[5] = {};
    Search(work, notes, count, 0, -1, strings, result);
    return work.bestCost;
}

void AssignFrameStrings(DedoridFrame& frame) noexcept
{
    int notes[DedoridFrame::kMaxVoices];
    int count = 0;
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        const int note = frame.voices[i].note;
        if (std::find(notes, notes + count, note) == notes + count)
            notes[count++] = note;
    }
    std::sort(notes, notes + count);
    StringAssignment work;
    int result[6];
    AssignNotesToStrings(work, notes, count, result);
    for (int i = 0; i < frame.voiceCount; ++i)
        for (int s = 5; s >= 0; --s)
            if (result[s] == frame.voices[i].note)
            {
                frame.voices[i].string = s;
                break;
            }
}
