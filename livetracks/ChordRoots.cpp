#include "livetracks/ChordRoots.h"

#include "livetracks/PitchClassNames.h"

namespace chord_roots_detail
{
constexpr const char* kSuffixes[group_quality::kCount] = {"",     "7",    "maj7", "9",    "6",  "6-9",
                                                          "add9", "sus2", "sus4", "7sus", "m",  "m7",
                                                          "m6",   "dim",  "aug",  "7b5"};

int Wrap(int a, int n) noexcept
{
    return ((a % n) + n) % n;
}
} // namespace chord_roots_detail

const GroupChordNameTable& GroupChordNames()
{
    // A function-local constant: its first use builds it once, safely from any thread.
    static const GroupChordNameTable table = [] {
        GroupChordNameTable t;
        for (int r = 0; r < 12; ++r)
            for (int q = 0; q < group_quality::kCount; ++q)
                t[static_cast<std::size_t>(r)][static_cast<std::size_t>(q)] =
                    juce::String(kSharpPitchClassNames[r]) + chord_roots_detail::kSuffixes[q];
        return t;
    }();
    return table;
}

juce::String PitchClassName(std::uint8_t index)
{
    return index < 12 ? juce::String(kSharpPitchClassNames[index]) : juce::String("?");
}

juce::String QualitySuffix(std::uint8_t code)
{
    return code < group_quality::kCount ? juce::String(chord_roots_detail::kSuffixes[code]) : juce::String();
}

int RootVoteChromatic(const int* v, int n, int (&s)[12]) noexcept
{
    using chord_roots_detail::Wrap;
    for (int& score : s)
        score = 0;
    if (n < 1)
        return 0;
    bool present[12] = {};
    for (int i = 0; i < n; ++i)
        present[Wrap(v[i], 12)] = true;
    const auto has = [&present](int p) { return present[Wrap(p, 12)]; };
    const int f = Wrap(v[0], 12);

    // The reference note scores 2; another note 1 when its fifth sounds or the reference is
    // its third.
    for (int p = 0; p < 12; ++p)
        if (p == f)
            s[p] = 2;
        else if (present[p] && (has(p + 7) || Wrap(p + 4, 12) == f || Wrap(p + 3, 12) == f))
            s[p] = 1;
    // A sounding fourth above weakens a root; above the reference it passes the vote on.
    for (int p = 0; p < 12; ++p)
        if (s[p] > 0 && has(p + 5))
        {
            s[p] -= 1;
            if (p == f)
                s[Wrap(p + 5, 12)] += 1;
        }
    // An unplayed root under a sounding fifth, and full triads on played roots.
    for (int p = 0; p < 12; ++p)
    {
        const int fromReference = Wrap(p - f, 12);
        if (s[p] == 0 && has(p + 7) && !(has(p + 2) && p == f) && fromReference != 2 && fromReference != 5
            && fromReference != 8 && !has(p - 1))
            s[p] = 1;
        if (present[p] && has(p + 7) && (has(p + 4) || has(p + 3)))
            s[p] += 1;
    }
    int best = 0;
    for (int p = 1; p < 12; ++p)
        if (s[p] > s[best])
            best = p;
    return best;
}

int RootVoteDiatonic(const int* v, int n, int (&s)[7]) noexcept
{
    using chord_roots_detail::Wrap;
    for (int& score : s)
        score = 0;
    if (n < 1)
        return 0;
    bool present[7] = {};
    for (int i = 0; i < n; ++i)
        present[Wrap(v[i], 7)] = true;
    const auto has = [&present](int d) { return present[Wrap(d, 7)]; };
    const int f = Wrap(v[0], 7);

    for (int d = 0; d < 7; ++d)
        if (d == f)
            s[d] = 2;
        else if (present[d] && (has(d + 4) || Wrap(d + 2, 7) == f))
            s[d] = 1;
    for (int d = 0; d < 7; ++d)
        if (s[d] > 0 && has(d + 3))
        {
            s[d] -= 1;
            if (d == f)
                s[Wrap(d + 3, 7)] += 1;
        }
    for (int d = 0; d < 7; ++d)
    {
        const int fromReference = Wrap(d - f, 7);
        if (s[d] == 0 && has(d + 4) && !(has(d + 1) && d == f) && fromReference != 1 && fromReference != 3
            && fromReference != 5 && !has(d - 1))
            s[d] = 1;
        if (present[d] && has(d + 2) && has(d + 4))
            s[d] += 1;
    }
    int best = 0;
    for (int d = 1; d < 7; ++d)
        if (s[d] > s[best])
            best = d;
    return best;
}

int PitchClassOf(int a) noexcept
{
    return chord_roots_detail::Wrap(a, 12);
}

int DegreeOf(int a) noexcept
{
    return chord_roots_detail::Wrap(a, 7);
}

float DiatonicStep(int semitones) noexcept
{
    static constexpr float kSteps[12] = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 3.0f, 3.5f, 4.0f, 4.5f, 5.0f, 5.5f, 6.0f};
    if (semitones < 0 && semitones % 12 != 0)
        return -1.0f;
    return static_cast<float>(7 * (semitones / 12)) + kSteps[semitones % 12];
}

int DegreeToSemitone(int degree) noexcept
{
    static constexpr int kSemitones[7] = {0, 2, 4, 5, 7, 9, 11};
    if (degree < 0 && degree % 7 != 0)
        return -1;
    return kSemitones[DegreeOf(degree)];
}

int KeyTonic(int index, bool major) noexcept
{
    static constexpr int kMajor[12] = {7, 0, 5, 10, 3, 8, 1, 6, 11, 4, 9, 2};
    static constexpr int kMinor[12] = {4, 9, 2, 7, 0, 5, 10, 3, 8, 1, 6, 11};
    if (index < 0 || index > 11)
        return 0;
    return major ? kMajor[index] : kMinor[index];
}
