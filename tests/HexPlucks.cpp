/*
 * Builds note scores for six strings and turns them into eight-channel audio. One full score
 * supplies both the single notes and the chord. Rendering synthesizes each string separately, then
 * hands the six signals to the mixer, which places them on channels and adds crosstalk.
 */
#include "tests/HexPlucks.h"

#include <algorithm>

namespace tonvexa::test
{
namespace
{
constexpr int kOpen[6] = { 40, 45, 50, 55, 59, 64 };
constexpr float kCrosstalk = 0.031622777f; // −30 dB
} // namespace

double HexChordOnset() { return 3.5; }

std::vector<HexNote> HexOpenStringsThenChord()
{
    // The two half scores are cut from this list by index, so the single notes must stay entries 0
    // to 5 and the chord entries 6 to 11.
    std::vector<HexNote> notes;
    for (int s = 0; s < 6; ++s)
        notes.push_back ({ s, { 0.2 + 0.5 * s, (double) kOpen[s], 0.4, 0.5f, 0.015 } });
    for (int s = 0; s < 6; ++s)
        notes.push_back ({ s, { HexChordOnset(), (double) kOpen[s], 1.0, 0.5f, 0.015 } });
    return notes;
}

std::vector<HexNote> HexOpenStringsOneByOne()
{
    auto all = HexOpenStringsThenChord();
    all.resize (6);
    return all;
}

std::vector<HexNote> HexOpenStringsTogether()
{
    auto all = HexOpenStringsThenChord();
    return { all.begin() + 6, all.end() };
}

std::vector<HexNote> HexE3OnStrings1And2()
{
    return { { 1, { 0.2, 52.0, 0.6, 0.5f, 0.015 } }, { 2, { 1.0, 52.0, 0.6, 0.5f, 0.015 } } };
}

std::vector<std::vector<float>> RenderHexChannels (const std::vector<HexNote>& notes, double rate)
{
    double end = 0.0;
    for (const auto& n : notes)
        end = std::max (end, n.note.onsetSeconds + n.note.durationSeconds);
    const double total = end + 0.6;
    std::vector<std::vector<float>> strings (6);
    for (int s = 0; s < 6; ++s)
    {
        // A string without notes is still rendered with the shared total, because the mixer takes
        // its length from string 0.
        std::vector<PluckedNote> own;
        for (const auto& n : notes)
            if (n.string == s)
                own.push_back (n.note);
        // A seed per string: the strings' noise differs as real strings' does.
        strings[(size_t) s] = RenderPluckedStrings (own, rate, total, (std::uint32_t) (s + 1));
    }
    return MixHexChannels (strings);
}

std::vector<std::vector<float>> MixHexChannels (const std::vector<std::vector<float>>& strings)
{
    // String 0 sets the length: longer strings are cut to it, shorter ones add nothing past their
    // end.
    const size_t length = strings.empty() ? 0 : strings[0].size();
    std::vector<std::vector<float>> channels (8, std::vector<float> (length, 0.0f));
    for (int s = 0; s < 6; ++s)
    {
        auto& channel = channels[(size_t) (7 - s)];
        // The outer strings have one neighbour: channel 7 gets string 0 plus about 0.0316 of
        // string 1.
        for (int t = s - 1; t <= s + 1; ++t)
        {
            if (t < 0 || t > 5 || (size_t) t >= strings.size())
                continue;
            const float gain = t == s ? 1.0f : kCrosstalk;
            const auto& source = strings[(size_t) t];
            for (size_t i = 0; i < length && i < source.size(); ++i)
                channel[i] += gain * source[i];
        }
    }
    return channels;
}
} // namespace tonvexa::test
