/*
 * Plays synthesised plucked strings to the mono and the polyphonic guitar recognizer and checks
 * what they report hop by hop. Render() makes the audio, MakeRecognizer() a configured recognizer,
 * and RunBlocks() feeds it in 256-sample blocks and keeps the voices after each hop; CheckPluck()
 * and the tests then compare those hops with the times of the plucks. Recognizer and frame carry
 * state from block to block, so a run needs its blocks in order and starts with new objects. Other
 * tests call Process themselves to check the hop rhythm, untouched outputs, the detection level
 * and allocations.
 */
#include "PluckedString.h"
#include "TestSupport.h"

#include "framework/DedoridFrame.h"
#include "livetracks/StringTuning.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"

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
    // Id of the sounding note, which tells a held note from one struck again. CheckPluck uses 0
    // for "nothing reported".
    int nid;
    int note;
    int string;
    // In semitones on the scale of the note numbers, so a difference of 0.5 from the note is 50
    // cents.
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
    // Both outlive the loop because the recognizer updates them from hop to hop; a new frame per
    // block would lose the voices it continues.
    DedoridFrame frame;
    RecognitionInfo info;
    float block[256];
    // A rest shorter than a whole block at the end of the audio is not played.
    for (std::size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        for (int i = 0; i < 256; ++i)
            block[i] = audio[start + static_cast<std::size_t>(i)] * 0.1f;
        // A call without a hop leaves the frame as it was, so storing it would record the previous
        // hop twice.
        if (!recognizer.Process(block, 256, 0, frame, info))
            continue;
        Hop hop;
        // Time is counted to the end of the block, as the recognizer cannot know more than it has
        // been fed. At 44100 Hz the first block ends at 5.8 ms.
        hop.seconds = static_cast<double>(start + 256) / rate;
        hop.notes = info.notes;
        // Only the first voiceCount entries hold voices of this hop.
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

// Both limits are inclusive. The text is empty when no hop falls between them.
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
    // Onset and duration are in seconds; the string is damped at their sum.
    double onset;
    int note;
    double duration;
    // Counted from 0 at the lowest string: E2 (40) belongs on 0 and B3 (59) on 4.
    int string;
};

// Checks one pluck: the note is reported within 50 ms of the onset, every hop while it rings
// holds exactly that note (on its string, within 50 cents, with one id), and no voice remains
// once the string has been damped for 100 ms. Returns the note's id.
int CheckPluck(const std::vector<Hop>& hops, const ExpectedPluck& p, const char* label)
{
    // For a pluck at 0.20 s lasting 0.80 s the note must be reported by 0.25, is held to the
    // strict check from 0.30 to 0.95, and must be gone from 1.10 on. The gaps between leave room
    // for the attack and for the damping.
    const double reportBy = p.onset + 0.050;
    const double ringsFrom = p.onset + 0.100;
    const double ringsTo = p.onset + p.duration - 0.05;
    const double silentFrom = p.onset + p.duration + 0.100;
    const std::string context = std::string(label) + " note " + std::to_string(p.note) + "\n";

    // Stays 0 when the note is never reported. The id checks below are then skipped, so a missing
    // note is not also counted as a restarted one.
    int nid = 0;
    bool reported = false;
    for (const auto& hop : hops)
    {
        if (hop.seconds < p.onset || hop.seconds > reportBy)
            continue;
        // Only the note counts here; its string, its pitch and other voices beside it are left
        // open during the attack. The first hop that holds the note fixes the id for the later
        // checks.
        for (const auto& v : hop.voices)
            if (v.note == p.note)
            {
                reported = true;
                nid = v.nid;
            }
        if (reported)
            break;
    }
    // An EXPECT, not an ASSERT: the fatal macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(reported) << context << "not reported within 50 ms of the onset\n"
                          << DescribeRange(hops, p.onset - 0.02, p.onset + 0.12);

    for (const auto& hop : hops)
    {
        if (hop.seconds < ringsFrom || hop.seconds > ringsTo)
            continue;
        // The size is tested first, so voices[0] is read only when there is exactly one voice.
        bool ok = hop.voices.size() == 1 && hop.voices[0].note == p.note && hop.voices[0].string == p.string
                  && std::fabs(hop.voices[0].pitch - static_cast<float>(p.note)) < 0.5f;
        if (ok && nid != 0)
            ok = hop.voices[0].nid == nid;
        if (!ok)
        {
            ADD_FAILURE() << context << "while ringing, expected one voice on string " << p.string << " with nid "
                          << nid << "\n" << Describe(hop);
            // One failure per phase is enough: later hops would mostly repeat the same message.
            break;
        }
    }
    // From the report until the string falls silent (damping included) the note keeps its id:
    // a sustained or decaying note is never restarted.
    for (const auto& hop : hops)
    {
        // This span is wider than the ringing one, from 0.25 to 1.10 in the example, and takes in
        // the late attack and the damping. The note may be missing there or have company, but it
        // must not come back under another id.
        if (nid == 0 || hop.seconds <= reportBy || hop.seconds >= silentFrom)
            continue;
        bool restarted = false;
        for (const auto& v : hop.voices)
            restarted = restarted || (v.note == p.note && v.nid != nid);
        if (restarted)
        {
            ADD_FAILURE() << context << "restarted while it sounds (nid " << nid << ")\n" << Describe(hop);
            break;
        }
    }
    for (const auto& hop : hops)
    {
        // The window ends 80 ms after it starts, at 1.18 in the example, so that a next pluck at
        // 1.20 is not taken for a voice left over.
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
    // A fixed start value makes the noise, and with it each test, the same on every run.
    std::uint32_t state = 12345u;
    for (float& x : audio)
    {
        // Unsigned arithmetic wraps at 32 bits by definition, which the generator relies on.
        state = state * 1664525u + 1013904223u;
        // The shift drops the low bits, the least random ones of such a generator, and leaves 24,
        // which a float holds exactly. Dividing by 2^23 gives 0 to just under 2, and subtracting 1
        // centres the noise on zero.
        x += 0.00025f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return audio;
}

// The string is not passed on: the audio is made from the pitch alone, and the recognizer has to
// place the note by itself.
std::vector<tonvexa::test::PluckedNote> Notes(const std::vector<ExpectedPluck>& plucks)
{
    std::vector<tonvexa::test::PluckedNote> notes;
    for (const auto& p : plucks)
        notes.push_back({p.onset, static_cast<double>(p.note), p.duration, 0.5f});
    return notes;
}

// The tracking mode is set on the concrete type before the object is handed out as a
// RecognitionProcessor, so callers get a recognizer that is ready for its first block.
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
    // Used as the test's name, so it must be unique and hold only letters, digits and underscores.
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
    // The second pluck starts at 1.20 s, just after the silence check of the first ends at 1.18.
    // Its own check ends at 2.18, inside the 2.4 s of audio.
    const std::vector<ExpectedPluck> plucks = {{0.20, c.note, 0.80, c.string}, {1.20, c.note, 0.80, c.string}};
    const auto audio = Render(Notes(plucks), c.rate, 2.4);
    auto recognizer = MakeRecognizer(c.poly, c.rate);
    const auto hops = RunBlocks(*recognizer, audio, c.rate);
    const int first = CheckPluck(hops, plucks[0], c.name);
    const int second = CheckPluck(hops, plucks[1], c.name);
    // This also fails when neither pluck was reported, as both ids are then 0.
    EXPECT_NE(first, second) << c.name << ": a repeated pluck gets a fresh note id";
}

// The notes are those of open strings: 40, 45, 50, 55 and 59 belong on strings 0 to 4. The two
// lowest run in the polyphonic recognizer only.
INSTANTIATE_TEST_SUITE_P(
    Plucks, RecognizerPluck,
    testing::Values(PluckCase{"mono_D3_44k", false, 44100, 50, 2}, PluckCase{"mono_D3_48k", false, 48000, 50, 2},
                    PluckCase{"mono_G3_44k", false, 44100, 55, 3}, PluckCase{"mono_G3_48k", false, 48000, 55, 3},
                    PluckCase{"mono_B3_44k", false, 44100, 59, 4}, PluckCase{"mono_B3_48k", false, 48000, 59, 4},
                    PluckCase{"poly_D3_44k", true, 44100, 50, 2}, PluckCase{"poly_D3_48k", true, 48000, 50, 2},
                    PluckCase{"poly_G3_44k", true, 44100, 55, 3}, PluckCase{"poly_G3_48k", true, 48000, 55, 3},
                    PluckCase{"poly_B3_44k", true, 44100, 59, 4}, PluckCase{"poly_B3_48k", true, 48000, 59, 4},
                    // The low strings: their 5th and 7th harmonics reach the candidates before
                    // the string itself and must not stay beside it once it joins.
                    PluckCase{"poly_E2_44k", true, 44100, 40, 0}, PluckCase{"poly_E2_48k", true, 48000, 40, 0},
                    PluckCase{"poly_A2_44k", true, 44100, 45, 1}, PluckCase{"poly_A2_48k", true, 48000, 45, 1}),
    [](const testing::TestParamInfo<PluckCase>& info) { return std::string(info.param.name); });

// The parameter is the sample rate in Hz.
class RecognizerAudio : public testing::TestWithParam<int>
{
};

// The triad's three notes on strings 1 to 3. The third note joins a hop or two after the first
// two (the hypothesis search adds one note per hop), so the whole triad is checked within 60 ms.
TEST_P(RecognizerAudio, PolyFindsTheCMajorTriad)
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

    // Three voices in all and each of the three notes found leaves no room for an extra or doubled
    // voice. C3 is expected on string 1 (45 + 3 frets), E3 on string 2 (50 + 2) and G3 on the open
    // string 3, whatever the order of the voices in the frame.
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
    // One complete hop in the first 60 ms is enough here; the loop below then demands the triad in
    // every hop.
    for (const auto& hop : hops)
        if (hop.seconds >= onset && hop.seconds <= onset + 0.06 && isTriad(hop))
            reported = true;
    EXPECT_TRUE(reported) << "triad not complete within 60 ms\n" << DescribeRange(hops, onset - 0.02, onset + 0.12);
    // From 0.3 to 1.6 s, which stays clear of the attack and ends 0.1 s before the strings are
    // damped at 1.7.
    for (const auto& hop : hops)
        if (hop.seconds >= onset + 0.1 && hop.seconds <= onset + 1.4 && !isTriad(hop))
        {
            ADD_FAILURE() << "triad not held while ringing\n" << Describe(hop);
            break;
        }
}

INSTANTIATE_TEST_SUITE_P(Rates, RecognizerAudio, testing::Values(44100, 48000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

namespace recognizer_tests
{
struct RateCase
{
    const char* name;
    bool poly;
    int rate;
    int blockSize;
    // The hop length divided by the block size: 256 / 128 = 2 at 44100 Hz, and 512 / 256 = 2 at
    // 88200 Hz.
    int callsPerHop; // 0: never a hop
};
} // namespace recognizer_tests

class RecognizerRates : public testing::TestWithParam<recognizer_tests::RateCase>
{
};

// Hops come once per 256·f samples of the rate family; an unsupported rate never gives one, and
// a call without a hop leaves frame and info as they were.
TEST_P(RecognizerRates, HopRhythmAndUntouchedOutputs)
{
    const auto& c = GetParam();
    auto recognizer = recognizer_tests::MakeRecognizer(c.poly, c.rate);
    // A constant signal will do, because the rhythm depends on the number of samples and not on
    // what they hold.
    std::vector<float> block(static_cast<std::size_t>(c.blockSize), 0.001f);
    DedoridFrame frame;
    // These values, and those set in info below, serve as marks: a call that writes to its outputs
    // without completing a hop would change them.
    frame.voiceCount = 3;
    frame.voices[1].nid = 777;
    RecognitionInfo info;
    info.notes = 0x55;
    info.hopMs = -1.0;
    info.candidateScore[7] = 3.0f;
    int hops = 0;
    for (int call = 1; call <= 16; ++call)
    {
        const bool hop = recognizer->Process(block.data(), c.blockSize, 0, frame, info);
        // The test for 0 comes first and keeps the remainder from dividing by zero. Calls count
        // from 1, so with two calls per hop the even ones deliver.
        const bool expected = c.callsPerHop > 0 && call % c.callsPerHop == 0;
        ASSERT_EQ(hop, expected) << c.name << " call " << call;
        // Once a hop has written real results the marks are gone, so they are compared only before
        // the first one. Rows with one call per hop never get here; the 50000 Hz rows do so on all
        // 16 calls.
        if (!hop && hops == 0)
        {
            EXPECT_EQ(frame.voiceCount, 3) << c.name;
            EXPECT_EQ(frame.voices[1].nid, 777) << c.name;
            EXPECT_EQ(info.notes, 0x55u) << c.name;
            EXPECT_EQ(info.hopMs, -1.0) << c.name;
            EXPECT_EQ(info.candidateScore[7], 3.0f) << c.name;
        }
        if (hop)
        {
            ++hops;
            // Doubled rates use hops of twice the length, so the time stays nearly the same: 256 /
            // 44.1 and 512 / 88.2 are both 5.8 ms. The factor covers the rates of this table;
            // 192000 Hz, with its hop of 1024, would need 4.
            const double hopMs = 256.0 * (c.rate > 60000 ? 2 : 1) / (c.rate / 1000.0);
            EXPECT_NEAR(info.hopMs, hopMs, 0.01) << c.name;
            // The mark of 3 must not survive a hop, or old scores would mix with new ones.
            EXPECT_EQ(info.candidateScore[7], 0.0f) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recognizers, RecognizerRates,
    testing::Values(recognizer_tests::RateCase{"mono_44100_256", false, 44100, 256, 1},
                    recognizer_tests::RateCase{"mono_44100_128", false, 44100, 128, 2},
                    recognizer_tests::RateCase{"mono_48000_128", false, 48000, 128, 2},
                    recognizer_tests::RateCase{"mono_88200_256", false, 88200, 256, 2},
                    recognizer_tests::RateCase{"mono_50000_256", false, 50000, 256, 0},
                    recognizer_tests::RateCase{"poly_44100_256", true, 44100, 256, 1},
                    recognizer_tests::RateCase{"poly_48000_128", true, 48000, 128, 2},
                    recognizer_tests::RateCase{"poly_96000_256", true, 96000, 256, 2},
                    recognizer_tests::RateCase{"poly_50000_256", true, 50000, 256, 0}),
    [](const testing::TestParamInfo<recognizer_tests::RateCase>& info) { return std::string(info.param.name); });

// The frame keeps its duration of about 46.4 ms: 2048 x 48000 / 44100 gives 2229, and the higher
// rates take 2 or 4 times their family's base length and hop.
TEST(GuitarRecognitionProcessor7, FrameLengthsOfTheRateFamilies)
{
    struct Case
    {
        int rate;
        std::uint32_t frame;
        int hop;
    } cases[] = {{44100, 2048, 256}, {88200, 4096, 512}, {48000, 2229, 256}, {96000, 4458, 512}, {192000, 8916, 1024}};
    for (const auto& c : cases)
    {
        GuitarRecognitionProcessor7 poly(StringTuning(), c.rate);
        // Fatal, because the next lines dereference the pointer, which is null for an unsupported
        // rate, as the last check shows.
        ASSERT_NE(poly.GetSpectrumProcessor(), nullptr) << c.rate;
        EXPECT_EQ(poly.GetSpectrumProcessor()->stft->GetFrameLength(), c.frame) << c.rate;
        EXPECT_EQ(poly.GetSpectrumProcessor()->hop, c.hop) << c.rate;
    }
    EXPECT_EQ(GuitarRecognitionProcessor7(StringTuning(), 50000).GetSpectrumProcessor(), nullptr);
}

TEST(Recognizers, NoNoteOnAFlatInput)
{
    for (bool poly : {false, true})
        for (int rate : {44100, 48000})
        {
            // Without plucks only the noise floor is left, so this checks that faint noise starts
            // no note.
            const auto audio = recognizer_tests::Render({}, rate, 1.5);
            auto recognizer = recognizer_tests::MakeRecognizer(poly, rate);
            for (const auto& hop : recognizer_tests::RunBlocks(*recognizer, audio, rate))
                ASSERT_TRUE(hop.voices.empty()) << (poly ? "poly " : "mono ") << rate << "\n"
                                                << recognizer_tests::Describe(hop);
        }
}

TEST(Recognizers, SummaryOfAPluck)
{
    const int rate = 44100;
    const auto audio = recognizer_tests::Render({{0.2, 55.0, 0.8, 0.5f}}, rate, 1.2);
    for (bool poly : {false, true})
    {
        auto recognizer = recognizer_tests::MakeRecognizer(poly, rate);
        DedoridFrame frame;
        RecognitionInfo info;
        float block[256];
        int changes = 0;
        bool sawNote = false;
        for (std::size_t start = 0; start + 256 <= audio.size(); start += 256)
        {
            for (int i = 0; i < 256; ++i)
                block[i] = audio[start + static_cast<std::size_t>(i)] * 0.1f;
            if (!recognizer->Process(block, 256, 0, frame, info))
                continue;
            // Rebuilds the note set from the frame to compare it with the summary. Being a set, it
            // counts two voices of the same note once.
            NoteSet voices = 0;
            for (int v = 0; v < frame.voiceCount; ++v)
                voices |= NoteSetBit(frame.voices[v].note);
            EXPECT_EQ(info.notes, voices) << (poly ? "poly" : "mono");
            changes += info.changed ? 1 : 0;
            if (NoteSetHas(info.notes, 55))
            {
                sawNote = true;
                EXPECT_GT(info.level, 0.0f);
                EXPECT_GT(recognizer->GetDetectionLevel(), 0.0f);
            }
            for (int n = 0; n < 128; ++n)
                EXPECT_GE(info.candidateScore[n], 0.0f) << n;
            EXPECT_EQ(info.reserved0, 0);
            EXPECT_EQ(info.reserved1, 0u);
            // The mono recognizer must leave these two at zero; for the polyphonic one their
            // values are not checked here.
            if (!poly)
            {
                EXPECT_EQ(info.novelty, 0.0f);
                EXPECT_EQ(info.confidence, 0.0f);
            }
        }
        EXPECT_TRUE(sawNote) << (poly ? "poly" : "mono");
        EXPECT_GE(changes, 2) << (poly ? "poly" : "mono"); // the note starts and ends
    }
}

// With a threshold far above every score (sensitivity 5: threshold 50) no note may start.
TEST(Recognizers, SensitivityThresholdKeepsNotesOut)
{
    const int rate = 44100;
    const auto audio = recognizer_tests::Render({{0.2, 55.0, 0.8, 0.5f}}, rate, 1.2);
    for (bool poly : {false, true})
    {
        auto recognizer = recognizer_tests::MakeRecognizer(poly, rate);
        // Set before the first block, so the threshold holds from the first hop. SummaryOfAPluck
        // plays the same pluck without this call and does get its note, so the silence here comes
        // from the threshold.
        recognizer->SetSensitivity(5.0f);
        EXPECT_EQ(recognizer->GetSensitivity(), 5.0f);
        for (const auto& hop : recognizer_tests::RunBlocks(*recognizer, audio, rate))
            ASSERT_TRUE(hop.voices.empty()) << (poly ? "poly\n" : "mono\n") << recognizer_tests::Describe(hop);
    }
}

// A tuning whose lowest open string is A3 (57) never reports the G3 (55) below it.
TEST(GuitarRecognitionProcessor7, NotesBelowTheLowestStringNeverReachTheFrame)
{
    const int rate = 44100;
    const auto audio = recognizer_tests::Render({{0.2, 55.0, 0.8, 0.5f}}, rate, 1.2);
    // The run with the default tuning is the control: it must report 55, which shows that the
    // pluck is detectable and that the tuning alone keeps it out in the other run.
    for (bool high : {false, true})
    {
        GuitarRecognitionProcessor7 poly(high ? StringTuning::FromList({57, 62, 67, 72, 76, 81}) : StringTuning(), rate);
        bool saw55 = false;
        for (const auto& hop : recognizer_tests::RunBlocks(poly, audio, rate))
            for (const auto& v : hop.voices)
            {
                saw55 = saw55 || v.note == 55;
                if (high)
                {
                    // Other notes, such as overtones of the pluck, may still appear in the high
                    // tuning; only those below its lowest string are ruled out.
                    ASSERT_GE(v.note, 57) << recognizer_tests::Describe(hop);
                }
            }
        EXPECT_EQ(saw55, !high);
    }
}

TEST(GuitarMonoRecognitionProcessor, SlotOperations)
{
    GuitarMonoRecognitionProcessor mono(0, 44100);
    // Filled beforehand to show that OpenStringNotes replaces the contents and does not append to
    // them.
    std::vector<int> notes = {1, 2};
    mono.OpenStringNotes(38, notes);
    EXPECT_EQ(notes, (std::vector<int>{38, 45, 50, 55, 59, 64}));
    EXPECT_EQ(mono.NoteValue(40), 0.0f);
    EXPECT_EQ(mono.GlobalValue(), 0.0f);
    EXPECT_EQ(mono.GetSensitivity(), 0.15f);
    mono.SetInputGain(0.5f);
    EXPECT_EQ(mono.GetInputGain(), 0.5f);
    GuitarRecognitionProcessor7 poly(StringTuning(), 44100);
    // The two recognizers answer these calls with different constants, 0 for mono and 0.5 for
    // polyphonic, whatever the note.
    EXPECT_EQ(poly.NoteValue(40), 0.5f);
    EXPECT_EQ(poly.GlobalValue(), 0.5f);
}

// After warm-up a hop allocates nothing in either recognizer.
TEST(Recognizers, HopsAllocateNothingAfterWarmUp)
{
    const int rate = 44100;
    const auto audio = recognizer_tests::Render(
        {{0.05, 48.0, 1.5, 0.5f}, {0.05, 52.0, 1.5, 0.5f}, {0.05, 55.0, 1.5, 0.5f}}, rate, 1.0);
    for (bool poly : {false, true})
    {
        auto recognizer = recognizer_tests::MakeRecognizer(poly, rate);
        DedoridFrame frame;
        RecognitionInfo info;
        float block[256];
        int hops = 0;
        std::size_t allocations = 0;
        // At this rate each block is a hop, so 150 hops take 38400 of the 44100 samples and the
        // audio does not run out.
        for (std::size_t start = 0; start + 256 <= audio.size() && hops < 150; start += 256)
        {
            for (int i = 0; i < 256; ++i)
                block[i] = audio[start + static_cast<std::size_t>(i)] * 0.1f;
            // The first 50 hops, about 0.29 s, are the warm-up and are not counted. The plucks at
            // 0.05 s fall into it, so buffers can grow while the notes start.
            if (hops < 50)
            {
                hops += recognizer->Process(block, 256, 0, frame, info) ? 1 : 0;
                continue;
            }
            // Made anew right before each call and read right after it, so that it covers little
            // more than Process.
            tonvexa::test::AllocationCounter counter;
            hops += recognizer->Process(block, 256, 0, frame, info) ? 1 : 0;
            allocations += counter.count();
        }
        // Guards the result below: with too few hops, zero allocations would prove nothing.
        EXPECT_EQ(hops, 150);
        EXPECT_EQ(allocations, 0u) << (poly ? "poly" : "mono");
    }
}

// The detection level follows the best-ranked note of each hop: its score / 10 in the mono
// recognizer; raised for high notes by 11 / (whole harmonics under 5 kHz) and weighted by pitch
// in the polyphonic one.
TEST(Recognizers, DetectionLevelFollowsTheBestRankedNote)
{
    const int rate = 44100;
    // The second note, 76, is struck while 55 still rings. It is there to lead the ranking in some
    // hops, as only high notes are raised in the polyphonic level.
    const auto audio = recognizer_tests::Render({{0.1, 55.0, 0.6, 0.5f}, {0.4, 76.0, 0.4, 0.5f}}, rate, 0.9);
    GuitarMonoRecognitionProcessor mono(0, rate);
    GuitarRecognitionProcessor7 poly(StringTuning(), rate);
    DedoridFrame monoFrame, polyFrame;
    RecognitionInfo info;
    float block[256];
    int checked = 0;
    for (std::size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        for (int i = 0; i < 256; ++i)
            block[i] = audio[start + static_cast<std::size_t>(i)] * 0.1f;
        // At 44100 Hz both recognizers must complete a hop with every block, so each level is
        // compared with the search of the same block.
        ASSERT_TRUE(mono.Process(block, 256, 0, monoFrame, info));
        ASSERT_TRUE(poly.Process(block, 256, 0, polyFrame, info));
        const auto& m = mono.GetLastSearch().ranking;
        ASSERT_FALSE(m.empty());
        EXPECT_FLOAT_EQ(mono.GetDetectionLevel(), m[0].score / 10.0f);
        const auto& p = poly.GetLastSearch().ranking;
        ASSERT_FALSE(p.empty());
        const int n = p[0].note;
        // Note 55 at 196 Hz has 25 whole harmonics under 5 kHz, is capped at 11 and gets the
        // factor 1. Note 76 at 659 Hz has 7, which gives 11 / 7 = 1.57.
        const double harmonics = std::min(11.0, std::floor(5000.0 / MidiToHz(n)));
        // Runs from 0.7 at note 40 to 1.0 at note 87; note 76 gets about 0.93, so its score is
        // multiplied by about 1.46 before the division by 10.
        const double weight = 0.7 + 0.3 * (n - 40) / 47.0;
        // The tolerance grows with the level, since the recognizer returns a float and the
        // expected value is worked out in double.
        EXPECT_NEAR(poly.GetDetectionLevel(), 11.0 / harmonics * weight * p[0].score / 10.0,
                    1e-4 * (1.0 + poly.GetDetectionLevel()))
            << "note " << n;
        // Note 69 at 440 Hz still has 11 harmonics under the limit and note 70 only 10, so hops
        // led by 70 or above are the ones that test the raising. At least one is required.
        checked += n >= 70 ? 1 : 0;
    }
    EXPECT_GT(checked, 0) << "no hop led by a note above 69";
}
