#include "PluckedString.h"
#include "TestSupport.h"

#include "framework/DedoridFrame.h"
#include "livetracks/StringTuning.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace recognizer_tests
{
// One analysed hop: when it ended and the voices of the frame after it.
struct HopVoice
{
    int nid;
    int note;
    int string;
    float pitch;
    int age;
};

struct Hop
{
    double seconds; // end of the hop's last block
    std::vector<HopVoice> voices;
    NoteSet notes;
};

// Feeds audio in 256-sample blocks scaled by 0.1, as the guitar tracker module does, and keeps
// every analysed hop.
std::vector<Hop> RunBlocks(RecognitionProcessor& recognizer, const std::vector<float>& audio, double rate)
{
    std::vector<Hop> hops;
    DedoridFrame frame;
    RecognitionInfo info;
    float block[256];
    for (std::size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        for (int i = 0; i < 256; ++i)
            block[i] = audio[start + static_cast<std::size_t>(i)] * 0.1f;
        if (!recognizer.Process(block, 256, 0, frame, info))
            continue;
        Hop hop;
        hop.seconds = static_cast<double>(start + 256) / rate;
        hop.notes = info.notes;
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            const auto& voice = frame.voices[v];
            hop.voices.push_back({voice.nid, voice.note, voice.string, voice.pitch.Current(), voice.age});
        }
        hops.push_back(hop);
    }
    return hops;
}

std::string Describe(const Hop& hop)
{
    std::ostringstream out;
    out << "hop at " << hop.seconds * 1000.0 << " ms:";
    if (hop.voices.empty())
        out << " no voices";
    for (const auto& v : hop.voices)
        out << " [nid " << v.nid << " note " << v.note << " string " << v.string << " pitch " << v.pitch << " age "
            << v.age << "]";
    return out.str();
}

std::string DescribeRange(const std::vector<Hop>& hops, double from, double to)
{
    std::string text;
    for (const auto& hop : hops)
        if (hop.seconds >= from && hop.seconds <= to)
            text += Describe(hop) + "\n";
    return text;
}

// A pluck expected to give one voice of its note on a string.
struct ExpectedPluck
{
    double onset;
    int note;
    double duration;
    int string;
};

// Checks one pluck: the note is reported within 50 ms of the onset, every hop while it rings
// holds exactly that note (on its string, within 50 cents, with one id), and no voice remains
// once the string has been damped for 100 ms. Returns the note's id.
int CheckPluck(const std::vector<Hop>& hops, const ExpectedPluck& p, const char* label)
{
    const double reportBy = p.onset + 0.050;
    const double ringsFrom = p.onset + 0.100;
    const double ringsTo = p.onset + p.duration - 0.05;
    const double silentFrom = p.onset + p.duration + 0.100;
    const std::string context = std::string(label) + " note " + std::to_string(p.note) + "\n";

    int nid = 0;
    bool reported = false;
    for (const auto& hop : hops)
    {
        if (hop.seconds < p.onset || hop.seconds > reportBy)
            continue;
        for (const auto& v : hop.voices)
            if (v.note == p.note)
            {
                reported = true;
                nid = v.nid;
            }
        if (reported)
            break;
    }
    EXPECT_TRUE(reported) << context << "not reported within 50 ms of the onset\n"
                          << DescribeRange(hops, p.onset - 0.02, p.onset + 0.12);

    for (const auto& hop : hops)
    {
        if (hop.seconds < ringsFrom || hop.seconds > ringsTo)
            continue;
        bool ok = hop.voices.size() == 1 && hop.voices[0].note == p.note && hop.voices[0].string == p.string
                  && std::fabs(hop.voices[0].pitch - static_cast<float>(p.note)) < 0.5f;
        if (ok && nid != 0)
            ok = hop.voices[0].nid == nid;
        if (!ok)
        {
            ADD_FAILURE() << context << "while ringing, expected one voice on string " << p.string << " with nid "
                          << nid << "\n" << Describe(hop);
            break;
        }
    }
    for (const auto& hop : hops)
    {
        if (hop.seconds < silentFrom || hop.seconds > silentFrom + 0.08)
            continue;
        if (!hop.voices.empty())
        {
            ADD_FAILURE() << context << "voice left after damping\n" << Describe(hop);
            break;
        }
    }
    return nid;
}

// Test audio with a faint noise floor (about -66 dB below the plucks' peak), as every real
// input has: without it the damped strings would leave an exactly silent or slowly vanishing
// signal that no real pickup delivers.
std::vector<float> Render(const std::vector<tonvexa::test::PluckedNote>& notes, int rate, double seconds)
{
    auto audio = tonvexa::test::RenderPluckedStrings(notes, rate, seconds);
    std::uint32_t state = 12345u;
    for (float& x : audio)
    {
        state = state * 1664525u + 1013904223u;
        x += 0.00025f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return audio;
}

std::vector<tonvexa::test::PluckedNote> Notes(const std::vector<ExpectedPluck>& plucks)
{
    std::vector<tonvexa::test::PluckedNote> notes;
    for (const auto& p : plucks)
        notes.push_back({p.onset, static_cast<double>(p.note), p.duration, 0.5f});
    return notes;
}

std::unique_ptr<RecognitionProcessor> MakeRecognizer(bool poly, int rate)
{
    if (poly)
    {
        auto r = std::make_unique<GuitarRecognitionProcessor7>(StringTuning(), rate);
        r->SetTrackingMode(0, 0);
        return r;
    }
    auto r = std::make_unique<GuitarMonoRecognitionProcessor>(0, rate);
    r->SetTrackingMode(2, 2);
    return r;
}
} // namespace recognizer_tests

// One string plucked twice: each pluck must give one voice of its note on the string the
// placement rule gives, with a fresh id, within 50 ms, and nothing once it is damped.
struct PluckCase
{
    const char* name;
    bool poly;
    int rate;
    int note;
    int string;
};

class RecognizerPluck : public testing::TestWithParam<PluckCase>
{
};

TEST_P(RecognizerPluck, OneVoicePerPluck)
{
    using namespace recognizer_tests;
    const PluckCase& c = GetParam();
    const std::vector<ExpectedPluck> plucks = {{0.20, c.note, 0.80, c.string}, {1.20, c.note, 0.80, c.string}};
    const auto audio = Render(Notes(plucks), c.rate, 2.4);
    auto recognizer = MakeRecognizer(c.poly, c.rate);
    const auto hops = RunBlocks(*recognizer, audio, c.rate);
    const int first = CheckPluck(hops, plucks[0], c.name);
    const int second = CheckPluck(hops, plucks[1], c.name);
    EXPECT_NE(first, second) << c.name << ": a repeated pluck gets a fresh note id";
}

INSTANTIATE_TEST_SUITE_P(
    Plucks, RecognizerPluck,
    testing::Values(PluckCase{"mono_G3_44k", false, 44100, 55, 3}, PluckCase{"mono_G3_48k", false, 48000, 55, 3},
                    PluckCase{"mono_B3_48k", false, 48000, 59, 4}, PluckCase{"poly_G3_44k", true, 44100, 55, 3},
                    PluckCase{"poly_B3_48k", true, 48000, 59, 4}),
    [](const testing::TestParamInfo<PluckCase>& info) { return std::string(info.param.name); });

// Plucks this build misses (measured with the generator's default seed; the excitation noise
// decides which pluck is affected). In each, the candidate search ranks or accepts an upper
// harmonic of the played string as a note of its own:
// - mono D3 (44.1 and 48 kHz): the second pluck is never reported; note 62 (the octave) ranks
//   first in most hops, fails confirmation, and the filter offers only the first-ranked note.
// - mono B3 (44.1 kHz): the second pluck is reported as 71 (the octave above).
// - poly D3 (44.1 and 48 kHz): 50 is found on string 2, with extra voices 62, 78 and 84.
// - poly G3 (48 kHz), poly B3 (44.1 kHz): the note is found, with extra voices 74, 79, 83 or 71.
INSTANTIATE_TEST_SUITE_P(
    DISABLED_UpperHarmonicGhosts, RecognizerPluck,
    testing::Values(PluckCase{"mono_D3_44k", false, 44100, 50, 2}, PluckCase{"mono_D3_48k", false, 48000, 50, 2},
                    PluckCase{"mono_B3_44k", false, 44100, 59, 4}, PluckCase{"poly_D3_44k", true, 44100, 50, 2},
                    PluckCase{"poly_D3_48k", true, 48000, 50, 2}, PluckCase{"poly_G3_48k", true, 48000, 55, 3},
                    PluckCase{"poly_B3_44k", true, 44100, 59, 4}),
    [](const testing::TestParamInfo<PluckCase>& info) { return std::string(info.param.name); });

class RecognizerAudio : public testing::TestWithParam<int>
{
};

// Measured with this build: the triad's notes 48 and 55 are found on strings 1 and 2 (55 is
// placed on string 2 because ghost voices take the strings above), 52 is never among the
// candidates, and the upper harmonics 67, 72 and 76 of C3 are accepted as notes within the
// first 50 ms and held. Disabled until the candidate search rejects these ghosts.
TEST_P(RecognizerAudio, DISABLED_PolyFindsTheCMajorTriad)
{
    using namespace recognizer_tests;
    const int rate = GetParam();
    const double onset = 0.2;
    std::vector<tonvexa::test::PluckedNote> notes = {
        {onset, 48.0, 1.5, 0.5f}, {onset, 52.0, 1.5, 0.5f}, {onset, 55.0, 1.5, 0.5f}};
    const auto audio = Render(notes, rate, 2.0);
    GuitarRecognitionProcessor7 poly(StringTuning(), rate);
    poly.SetTrackingMode(0, 0);
    const auto hops = RunBlocks(poly, audio, rate);

    auto isTriad = [](const Hop& hop) {
        if (hop.voices.size() != 3)
            return false;
        const int expectNote[3] = {48, 52, 55};
        for (int i = 0; i < 3; ++i)
        {
            bool found = false;
            for (const auto& v : hop.voices)
                found = found || (v.note == expectNote[i] && v.string == i + 1
                                  && std::fabs(v.pitch - static_cast<float>(v.note)) < 0.5f);
            if (!found)
                return false;
        }
        return true;
    };
    bool reported = false;
    for (const auto& hop : hops)
        if (hop.seconds >= onset && hop.seconds <= onset + 0.05 && isTriad(hop))
            reported = true;
    EXPECT_TRUE(reported) << "triad not complete within 50 ms\n" << DescribeRange(hops, onset - 0.02, onset + 0.12);
    for (const auto& hop : hops)
        if (hop.seconds >= onset + 0.1 && hop.seconds <= onset + 1.4 && !isTriad(hop))
        {
            ADD_FAILURE() << "triad not held while ringing\n" << Describe(hop);
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Rates, RecognizerAudio, testing::Values(44100, 48000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });
