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

// The steps of a root vote, counted in semitones or in scale degrees.
struct VoteSpace
{
    int fifth;
    int majorThird;
    int minorThird;
    int fourth;
    int second;
    int excluded[3]; // steps above the reference that never become an unplayed root
};

// The root vote over v[0 .. n - 1] (v[0] is the reference note, usually the bass) in a space of
// N steps; returns the first step with the highest score.
template <int N>
int Vote(const int* v, int n, int (&s)[N], const VoteSpace& k) noexcept
{
    for (int& score : s)
        score = 0;
    if (n < 1)
        return 0;
    bool present[N] = {};
    for (int i = 0; i < n; ++i)
        present[Wrap(v[i], N)] = true;
    const auto has = [&present](int p) { return present[Wrap(p, N)]; };
    const int f = Wrap(v[0], N);

    // The reference scores 2; another note 1 when its fifth sounds or the reference is its third.
    for (int p = 0; p < N; ++p)
        if (p == f)
            s[p] = 2;
        else if (present[p] && (has(p + k.fifth) || Wrap(p + k.majorThird, N) == f || Wrap(p + k.minorThird, N) == f))
            s[p] = 1;
    // A sounding fourth above weakens a root; above the reference it passes the vote on.
    for (int p = 0; p < N; ++p)
        if (s[p] > 0 && has(p + k.fourth))
        {
            s[p] -= 1;
            if (p == f)
                s[Wrap(p + k.fourth, N)] += 1;
        }
    // An unplayed root under a sounding fifth, and full triads on played roots.
    for (int p = 0; p < N; ++p)
    {
        const int fromReference = Wrap(p - f, N);
        const bool excluded =
            fromReference == k.excluded[0] || fromReference == k.excluded[1] || fromReference == k.excluded[2];
        if (s[p] == 0 && has(p + k.fifth) && !(has(p + k.second) && p == f) && !excluded && !has(p - 1))
            s[p] = 1;
        if (present[p] && has(p + k.fifth) && (has(p + k.majorThird) || has(p + k.minorThird)))
            s[p] += 1;
    }
    int best = 0;
    for (int p = 1; p < N; ++p)
        if (s[p] > s[best])
            best = p;
    return best;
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

int RootVoteChromatic(const int* v, int n, int (&scores)[12]) noexcept
{
    // Thirds 4 and 3 semitones, fifth 7, fourth 5, second 2; steps 2, 5 and 8 above the
    // reference never gain an unplayed root.
    static constexpr chord_roots_detail::VoteSpace kChromatic{7, 4, 3, 5, 2, {2, 5, 8}};
    return chord_roots_detail::Vote(v, n, scores, kChromatic);
}

int RootVoteDiatonic(const int* v, int n, int (&scores)[7]) noexcept
{
    // The same vote counted in scale degrees: thirds 2, fifth 4, fourth 3, second 1.
    static constexpr chord_roots_detail::VoteSpace kDiatonic{4, 2, 2, 3, 1, {1, 3, 5}};
    return chord_roots_detail::Vote(v, n, scores, kDiatonic);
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
