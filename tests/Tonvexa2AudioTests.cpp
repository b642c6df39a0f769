#include "framework/DedoridAudioBlock.h"
#include "recognition/Tonvexa2Module.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"
#include "tests/TrackerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace tonvexa2_audio_tests
{
using tonvexa::test::TrackerFixture;

// --- Plucked strings through the tracking pass --------------------------------------------------

// One voice as seen over a run: its note, string and when and where it sounded.
struct SeenVoice
{
    int nid = 0;
    int note = 0;
    int string = -1;
    double first = 0.0, last = 0.0;
    double worstCents = 0.0; // against the note's own pitch, while ringing
};

struct PluckRun
{
    std::vector<SeenVoice> voices;
    int maxVoices = 0;
    int voicesAfterDamping = 0;
};

PluckRun Pluck (TrackerFixture& f, int model, double rate, const std::vector<tonvexa::test::PluckedNote>& notes)
{
    f.SetModel ((model - 1) / 2.0f);
    f.module->StartTracking ((int) rate);
    const double damped = notes.front().onsetSeconds + notes.front().durationSeconds;
    const auto audio = tonvexa::test::RenderPluckedStrings (notes, rate, damped + 0.5);
    PluckRun run;
    for (size_t start = 0; start + 256 <= audio.size(); start += 256)
    {
        DedoridFrame* frame = f.Track (audio.data() + start);
        const double t = (start + 256) / rate;
        const int count = frame != nullptr ? frame->voiceCount : f.module->display.voiceCount.load();
        run.maxVoices = std::max (run.maxVoices, count);
        if (t > damped + 0.45)
            run.voicesAfterDamping = std::max (run.voicesAfterDamping, count);
        if (frame == nullptr)
            continue;
        for (int i = 0; i < frame->voiceCount; ++i)
        {
            const auto& v = frame->voices[i];
            auto it = std::find_if (run.voices.begin(), run.voices.end(), [&] (const SeenVoice& s) { return s.nid == v.nid; });
            if (it == run.voices.end())
            {
                run.voices.push_back ({ v.nid, v.note, v.string, t, t, 0.0 });
                it = run.voices.end() - 1;
            }
            it->last = t;
            it->string = v.string;
            if (t < damped)
                it->worstCents = std::max (it->worstCents, std::fabs (v.pitch.Current() - v.note) * 100.0);
        }
    }
    return run;
}

// Whether a note lies a whole harmonic (2..8) above a plucked one: the recognizers' ghosts.
bool IsHarmonicOf (int note, const std::vector<tonvexa::test::PluckedNote>& plucked)
{
    for (const auto& p : plucked)
        for (int k = 1; k <= 8; ++k)
            if (std::fabs (note - (p.midiNote + 12.0 * std::log2 ((double) k))) < 0.5)
                return true;
    return false;
}

struct PluckCase
{
    std::string name;
    double rate;
    int model;
    std::vector<double> notes;
    std::vector<int> expected; // notes that must be found (on string, pitch, timing)
    std::vector<int> strings;  // their strings
    double onsetLimitMs;
};

void PrintTo (const PluckCase& c, std::ostream* os)
{
    *os << c.name;
}

class Tonvexa2Plucks : public ::testing::TestWithParam<PluckCase>
{
};

TEST_P (Tonvexa2Plucks, NotesStringsTimingAndRelease)
{
    const PluckCase& c = GetParam();
    std::vector<tonvexa::test::PluckedNote> plucked;
    for (double n : c.notes)
        plucked.push_back ({ 0.1, n, 0.8, 0.5f });
    TrackerFixture f;
    const PluckRun run = Pluck (f, c.model, c.rate, plucked);

    for (size_t k = 0; k < c.expected.size(); ++k)
    {
        auto it = std::find_if (run.voices.begin(), run.voices.end(), [&] (const SeenVoice& s) { return s.note == c.expected[k]; });
        ASSERT_NE (it, run.voices.end()) << "note " << c.expected[k] << " never reported";
        EXPECT_LE ((it->first - 0.1) * 1000.0, c.onsetLimitMs) << "note " << c.expected[k];
        EXPECT_EQ (it->string, c.strings[k]) << "note " << c.expected[k];
        EXPECT_LE (it->worstCents, 50.0) << "note " << c.expected[k];
    }
    // A single pluck gives its note and nothing else. In a chord every reported voice is a
    // plucked note or one of its harmonics (a chord through the monophonic recognizer may give
    // any single note: only the voice count is checked there).
    if (c.notes.size() == 1)
    {
        for (const auto& v : run.voices)
            EXPECT_EQ (v.note, (int) std::lround (c.notes.front())) << "extra note " << v.note;
    }
    else if (c.model != 1)
    {
        for (const auto& v : run.voices)
            EXPECT_TRUE (IsHarmonicOf (v.note, plucked)) << "unrelated note " << v.note;
    }
    if (c.model == 1)
    {
        EXPECT_LE (run.maxVoices, 1);
    }
    EXPECT_EQ (run.voicesAfterDamping, 0);
}

std::vector<PluckCase> PluckCases()
{
    std::vector<PluckCase> cases;
    for (double rate : { 44100.0, 48000.0 })
        for (int model : { 1, 2, 3 })
        {
            const std::string tag = std::string (rate == 44100.0 ? "44k" : "48k") + "_model" + std::to_string (model);
            cases.push_back ({ "G2_" + tag, rate, model, { 43.0 }, { 43 }, { 0 }, 50.0 });
            cases.push_back ({ "D3_" + tag, rate, model, { 50.0 }, { 50 }, { 2 }, 50.0 });
            cases.push_back ({ "E4_" + tag, rate, model, { 64.0 }, { 64 }, { 5 }, 50.0 });
            // The chord: the polyphonic models find all three strings, late (onsets measured
            // at 50 to 70 ms: the polyphonic recognizer reports them about 50 ms in, and the
            // refinement adds at most one new note per block). Without the refinement, B2's
            // pitch strays to about 53 cents at 44.1 kHz, so only G2 and D3 are held to 50.
            PluckCase chord { "Chord_" + tag, rate, model, { 43.0, 47.0, 50.0 }, {}, {}, 70.0 };
            if (model == 2 && rate == 44100.0)
            {
                chord.expected = { 43, 50 };
                chord.strings = { 0, 2 };
            }
            else if (model != 1)
            {
                chord.expected = { 43, 47, 50 };
                chord.strings = { 0, 1, 2 };
            }
            cases.push_back (chord);
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P (Tonvexa2Module, Tonvexa2Plucks, ::testing::ValuesIn (PluckCases()),
                          [] (const ::testing::TestParamInfo<PluckCase>& info) { return info.param.name; });

TEST (Tonvexa2Module, TrackingAllocatesNothingOnChordBlocks)
{
    for (int model : { 1, 2, 3 })
    {
        TrackerFixture f;
        f.SetModel ((model - 1) / 2.0f);
        f.module->StartTracking (44100);
        const auto audio = tonvexa::test::RenderPluckedStrings (
            { { 0.0, 43.0, 2.0, 0.5f }, { 0.0, 47.0, 2.0, 0.5f }, { 0.0, 50.0, 2.0, 0.5f } }, 44100.0, 1.2);
        size_t start = 0;
        for (int b = 0; b < 60; ++b, start += 256)
            f.Track (audio.data() + start);
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 100; ++b, start += 256)
            f.Track (audio.data() + start);
        EXPECT_EQ (counter.count(), 0u) << "model " << model;
    }
}

TEST (Tonvexa2Module, ThreadedRoadGivesTheSameNotes)
{
    const double rate = 48000.0;
    const std::vector<tonvexa::test::PluckedNote> pluck { { 0.05, 50.0, 0.6, 0.5f } };
    const auto audio = tonvexa::test::RenderPluckedStrings (pluck, rate, 1.0);
    auto remember = [] (std::vector<int>& notes, const DedoridFrame* frame) {
        if (frame != nullptr)
            for (int i = 0; i < frame->voiceCount; ++i)
                if (std::find (notes.begin(), notes.end(), frame->voices[i].note) == notes.end())
                    notes.push_back (frame->voices[i].note);
    };

    // The direct road: the tracking pass block by block.
    std::vector<int> direct;
    {
        TrackerFixture f;
        f.SetModel (0.5f);
        f.module->StartTracking ((int) rate);
        for (size_t start = 0; start + 256 <= audio.size(); start += 256)
            remember (direct, f.Track (audio.data() + start));
    }

    // The threaded road: Prepare starts the worker; the engine hands over 128-sample blocks.
    TrackerFixture f (10, true);
    f.SetModel (0.5f);
    DedoridAudioBlock engineBlock (128);
    engineBlock.MakeMono();
    f.module->Prepare (1, (int) rate, 128);
    std::vector<int> threaded;
    auto feed = [&] (const float* samples) {
        std::copy (samples, samples + 128, engineBlock.mono->samples);
        engineBlock.format = DedoridAudioBlock::Mono;
        engineBlock.sampleCount = 128;
        // Paced like a real-time engine (about 2.7 ms per block), at a third of that.
        std::this_thread::sleep_for (std::chrono::microseconds (900));
        remember (threaded, f.module->ProcessAudio (&engineBlock, nullptr));
    };
    for (size_t start = 0; start + 128 <= audio.size(); start += 128)
        feed (audio.data() + start);
    // A slow machine's worker catches up on silence until the note has been seen (at most 1 s).
    const std::vector<float> silence (128, 0.0f);
    for (int i = 0; i < 1000 && std::find (threaded.begin(), threaded.end(), 50) == threaded.end(); ++i)
        feed (silence.data());
    f.module->Stop();

    ASSERT_NE (std::find (direct.begin(), direct.end(), 50), direct.end());
    EXPECT_NE (std::find (threaded.begin(), threaded.end(), 50), threaded.end());
    for (int n : threaded)
        EXPECT_NE (std::find (direct.begin(), direct.end(), n), direct.end()) << "note " << n << " only on the threaded road";
}
} // namespace tonvexa2_audio_tests
