// RevOvovu's harmonic query on hand-filled models and layer tables: low notes, ages, the order
// in which start frames are tried, the scaling of the shape, the layer lookup, registration in
// the deep buffer and the allocation-free audio path.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace rev_ovovu_player_tests
{
// Long enough for every start frame plus its age in the tests, except the case meant to run off
// the end: 2990 + 20 = 3010.
constexpr int kFrames = 3000;

// The code of harmonic 1 in frame f: each frame recognisable by its level.
int CodeOf (int frame)
{
    // Codes run from 100 to 249, so no filled frame is silent. They repeat every 150 frames: frame
    // 101 gives 201, and so does frame 251, so a lookup that is off by exactly 150 would go
    // unnoticed.
    return 100 + frame % 150;
}

struct PlayerFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 15 };
    // Built from slotApi, which is built from the base's api, so these two members must keep their
    // order.
    RevOvovuModule module { slotApi, nullptr, 6.0f, false };

    // A ready model of kFrames frames whose notes have the given start frames.
    void Fill (const std::map<int, int>& starts)
    {
        // Harmonic 1 alone gets a level, and its noise code is the same in every frame. Notes
        // missing from starts keep their default, which the lookup must treat as having no start.
        // MarkReady comes after all the data.
        auto& m = module.model;
        m.frameNotes.assign (kFrames, 60);
        for (int f = 0; f < kFrames; ++f)
        {
            m.HarmonicRow (f)[m.harmonicBands[1]] = (std::uint8_t) CodeOf (f);
            m.NoiseRow (f)[m.harmonicBands[1]] = 200;
        }
        for (const auto& [note, frame] : starts)
            m.noteStartFrames[note] = frame;
        m.MarkReady();
    }

    // The result and the sound are separate answers: ShapeHarmonics may return true with every
    // amplitude zero, as when no start frame fits.
    struct Answer
    {
        bool result;
        float amplitudes[128];
        float noise[128];
        float blend;
    };
    Answer Ask (float note, int age, float sum11 = 0.5f)
    {
        Answer a {};
        std::fill (std::begin (a.amplitudes), std::end (a.amplitudes), 0.0f);
        // Amplitudes start from known levels and noise from -1, a value no gain should give, so a
        // zero in the noise afterwards shows that the call wrote it.
        std::fill (std::begin (a.noise), std::end (a.noise), -1.0f);
        a.amplitudes[1] = sum11;
        a.amplitudes[40] = 3.0f; // not part of the level sum
        std::int64_t reserved = 0;
        int cell = -1;
        // Starts at 0 so that the 1 expected later has to come from the call.
        a.blend = 0.0f;
        a.result = module.ShapeHarmonics (note, 0.0f, 1.0f, 0.5f, age, nullptr, a.amplitudes, a.noise, reserved, cell,
                                          a.blend);
        return a;
    }
};

// The harmonic-1 amplitude the model lookup gives for frame f at level sum `sum11`.
float Expected (int frame, float sum11)
{
    // With one sounding harmonic the shape is divided by the square root of its own gain, never by
    // less than 0.01, then scaled to ten times the level sum. A gain of 0.25 at sum 0.5 gives 0.25
    // / 0.5 * 5 = 2.5. A sum of 0.00001 or less uses the fixed scale 0.0001 instead.
    const float gain = sam::LevelGain (CodeOf (frame));
    const float scale = sum11 > 0.00001f ? 10.0f * sum11 : 0.0001f;
    return gain / std::max (std::sqrt (gain), 0.01f) * scale;
}
} // namespace rev_ovovu_player_tests

TEST (RevOvovuPlayer, ModelLookupFramesAndStartFrameTries)
{
    using namespace rev_ovovu_player_tests;
    struct Case
    {
        const char* what;
        std::map<int, int> starts;
        float note;
        int age;
        bool result;
        int frame; // -1: silent
        float sum11 = 0.5f;
    };
    // The note is rounded to n, so 60.2 and 59.6 both use 60, and the frame read is the start plus
    // the age, held at 800: 100 + 800 = 900. Neighbours are tried when n has no start, upwards
    // before downwards. Age 0 and notes that round below 28 return false, while a missing start or
    // a frame past the end returns true with silence.
    const std::vector<Case> cases {
        { "age 0", { { 60, 100 } }, 60.0f, 0, false, -1 },
        { "age 1", { { 60, 100 } }, 60.0f, 1, true, 101 },
        { "age 800", { { 60, 100 } }, 60.2f, 800, true, 900 },
        { "ages above 800 hold", { { 60, 100 } }, 59.6f, 5000, true, 900 },
        { "n + 3 is the sixth try", { { 63, 200 } }, 60.0f, 5, true, 205 },
        { "n + 4 is the seventh try", { { 64, 300 } }, 60.0f, 5, true, 305 },
        { "n - 3 is never tried", { { 57, 400 } }, 60.0f, 5, true, -1 },
        { "n + 1 before n - 1", { { 61, 500 }, { 59, 600 } }, 60.0f, 5, true, 505 },
        { "start too close to the end", { { 60, 2990 } }, 60.0f, 20, true, -1 },
        { "note 27.5 is looked up", { { 28, 700 } }, 27.5f, 3, true, 703 },
        { "note 27.4 is not", { { 27, 700 } }, 27.4f, 3, false, -1 },
        { "quiet voice", { { 60, 100 } }, 60.0f, 7, true, 107, 0.000005f },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        PlayerFixture f;
        f.Fill (c.starts);
        const auto a = f.Ask (c.note, c.age, c.sum11);
        EXPECT_EQ (a.result, c.result);
        // Harmonic 40 went in at 3, so this checks that old levels are cleared in every case, even
        // when the result is false.
        EXPECT_EQ (a.amplitudes[40], 0.0f);
        if (c.frame < 0)
        {
            EXPECT_TRUE (std::all_of (std::begin (a.amplitudes), std::end (a.amplitudes), [] (float v) { return v == 0.0f; }));
            continue;
        }
        // The tolerance is relative because the expected values span several orders of magnitude;
        // a fixed one wide enough for the normal cases would let the quiet voice pass with a wrong
        // level.
        EXPECT_NEAR (a.amplitudes[1], Expected (c.frame, c.sum11), 1e-4f * Expected (c.frame, c.sum11));
        EXPECT_EQ (a.amplitudes[2], 0.0f);
        // The noise gain comes straight from its code and does not follow the level sum.
        EXPECT_NEAR (a.noise[1], sam::LevelGain (200), 1e-6f);
        EXPECT_EQ (a.noise[2], 0.0f);
        EXPECT_EQ (a.blend, 1.0f);
    }
}

TEST (RevOvovuPlayer, LayerLookupTables)
{
    using ring = RevOvovuModule::LevelFrameRing;
    // Every frame and harmonic holds the same code, so the outcome depends on which tables and
    // notes are chosen, not on the position.
    auto ringOf = [] (int code) {
        auto r = std::make_unique<ring>();
        for (auto& frame : r->frames)
            std::fill (std::begin (frame), std::end (frame), (std::uint8_t) code);
        return r;
    };
    struct Entry
    {
        int table, note, code;
    };
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        float note, dynamics;
        bool found;
        int code;
    };
    // Dynamics 0, 0.5 and 1 fall on tables 0, 1 and 2, and values between them mix the two
    // neighbours: 0.25 with codes 250 and 0 gives 125. Each table looks for the nearest filled
    // note within 15 semitones; with 57 and 63 both 3 away from 60, the lower one wins.
    const std::vector<Case> cases {
        { "mean of tables 0 and 1", { { 0, 60, 250 }, { 1, 60, 0 } }, 60.0f, 0.25f, true, 125 },
        { "table 2 stands in for table 1", { { 0, 60, 200 }, { 2, 60, 100 } }, 60.0f, 0.25f, true, 150 },
        { "upper half: tables 1 and 2", { { 1, 60, 100 }, { 2, 60, 200 } }, 60.0f, 0.75f, true, 150 },
        { "dynamics clamped", { { 1, 60, 100 }, { 2, 60, 200 } }, 60.0f, 7.0f, true, 200 },
        { "15 semitones away is found", { { 0, 75, 180 } }, 60.0f, 0.0f, true, 180 },
        { "16 semitones away is not", { { 0, 76, 180 } }, 60.0f, 0.0f, false, 7 },
        { "equal distance keeps the lower note", { { 0, 57, 111 }, { 0, 63, 222 } }, 60.0f, 0.0f, true, 111 },
        { "nothing below note 20", { { 0, 19, 99 } }, 20.0f, 0.0f, false, 7 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.what);
        tonvexa::test::HostApiFixture host;
        SecretModuleAPI slotApi { *host.api, 15 };
        RevOvovuModule m { slotApi, nullptr, 6.0f, false };
        for (const Entry& e : c.entries)
            m.instrumentLayers[0].levelFrames[e.table][e.note] = ringOf (e.code);
        std::uint8_t out[128];
        // The marker 7 shows that a failed lookup leaves the output untouched.
        std::fill (std::begin (out), std::end (out), (std::uint8_t) 7);
        EXPECT_EQ (m.LayerLevelCodes (0, c.note, c.dynamics, 10, out), c.found);
        EXPECT_EQ (out[5], c.code);
    }

    struct Step
    {
        int position, step;
    };
    // The step climbs to 599, falls back by one per position to 100 at 1098, and is at 599 again
    // at 1598: 599 - (1098 - 599) = 100. The ends of each run appear in pairs, where an off-by-one
    // would show.
    for (const Step& s : std::vector<Step> { { 0, 1 }, { 598, 599 }, { 599, 599 }, { 1098, 100 }, { 1099, 100 },
                                             { 1598, 599 }, { 5000, 599 } })
        EXPECT_EQ (RevOvovuModule::LayerStep (s.position), s.step) << s.position;

    // Odd steps lie halfway between two stored frames; the layer mix scales by weight and gain.
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 15 };
    RevOvovuModule m { slotApi, nullptr, 6.0f, false };
    auto r = std::make_unique<ring>();
    // The two codes have an odd sum on purpose: the midpoint 150.5 must round up to 151, where
    // truncation would give 150.
    r->frames[5][3] = 100;
    r->frames[6][3] = 201;
    m.instrumentLayers[0].levelFrames[0][60] = std::move (r);
    std::uint8_t out[128] {};
    ASSERT_TRUE (m.LayerLevelCodes (0, 60.0f, 0.0f, 10, out)); // step 11: frames 5 and 6
    EXPECT_EQ (out[3], 151);
    float amplitudes[128];
    std::fill (std::begin (amplitudes), std::end (amplitudes), 1.0f);
    std::int64_t reserved = 0;
    int cell = -1;
    float blend = 0.0f;
    // This model was never marked ready, so the shape comes from the layer alone: the gain of code
    // 151, times the weight 0.5, times the 6 given to the constructor.
    EXPECT_TRUE (m.ShapeHarmonics (60.0f, 0.0f, 0.5f, 0.0f, 10, nullptr, amplitudes, amplitudes, reserved, cell, blend));
    EXPECT_NEAR (amplitudes[3], sam::LevelGain (151) * 0.5f * 6.0f, 1e-5f);
    EXPECT_EQ (blend, 1.0f);
    // Refilled with ones so that the zeros have to come from the call. A weight of 0 still returns
    // true, with silence.
    std::fill (std::begin (amplitudes), std::end (amplitudes), 1.0f);
    EXPECT_TRUE (m.ShapeHarmonics (60.0f, 0.0f, 0.0f, 0.0f, 10, nullptr, amplitudes, amplitudes, reserved, cell, blend));
    EXPECT_TRUE (std::all_of (std::begin (amplitudes), std::end (amplitudes), [] (float v) { return v == 0.0f; }));
}

TEST (RevOvovuPlayer, RegistersOnlyWhenReadyAndAllocatesNothing)
{
    using namespace rev_ovovu_player_tests;
    PlayerFixture f;
    // The int lends its address as a key for the chain; it is not a real ChainContext, so nothing
    // may read through the pointer.
    int context = 0;
    auto* chain = reinterpret_cast<ChainContext*> (&context);
    DedoridAudioBlock block { 128 };
    tonvexa::test::MakeMonoBlock (block);
    DeepBuffer* deep = block.GetDeepBuffer (chain);
    ASSERT_NE (deep, nullptr);
    DedoridFrame frame;
    frame.Clear();
    EXPECT_EQ (f.module.ProcessAudioBlock (&block, &frame, chain), &frame);
    EXPECT_TRUE (deep->modelModules.empty()) << "not before the model is ready";

    // The voices below play 40, 45, 50, 55, 60 and 65. The last two have no start of their own and
    // fall back to 59 and 64, so the measured loop covers the neighbour search too.
    f.Fill ({ { 40, 100 }, { 45, 300 }, { 50, 500 }, { 55, 700 }, { 59, 900 }, { 64, 1100 } });
    f.module.Prepare (0, 48000, 128);
    for (int i = 0; i < 6; ++i)
        frame.AddVoice (100 + i, i, 40 + 5 * i, 50.0f, 0);
    float amplitudes[128], noise[128];
    std::size_t registered = 0;
    {
        // Counting starts after the model, the preparation and the voices are set up, since those
        // may allocate; the loop stands for the audio path and may not.
        tonvexa::test::AllocationCounter counter;
        for (int b = 0; b < 100; ++b)
        {
            // Emptied for each block so that the total of 100 means one registration per block.
            deep->modelModules.clear();
            f.module.Process (&frame);
            f.module.ProcessAudioBlock (&block, &frame, chain);
            registered += deep->modelModules.size();
            for (int v = 0; v < 6; ++v)
            {
                std::fill (std::begin (amplitudes), std::end (amplitudes), 0.1f);
                std::int64_t reserved = 0;
                int cell = -1;
                float blend = 0.0f;
                // The age starts at 1 because age 0 returns before any lookup.
                f.module.ShapeHarmonics ((float) (40 + 5 * v), 0.0f, 1.0f, 0.5f, b + 1, nullptr, amplitudes, noise,
                                         reserved, cell, blend);
            }
            f.module.ObserveFrame (&frame);
        }
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.waits(), 0u);
    }
    EXPECT_EQ (registered, 100u);

    // A full list is left as it is rather than grown on the audio thread.
    deep->modelModules.clear();
    // Filled to its capacity, so one more entry would force a reallocation. The module must then
    // leave itself out of the list, which the two checks at the end confirm from both sides.
    while (deep->modelModules.size() < deep->modelModules.capacity())
        deep->modelModules.push_back (nullptr);
    const auto capacity = deep->modelModules.capacity();
    f.module.ProcessAudioBlock (&block, &frame, chain);
    EXPECT_EQ (deep->modelModules.capacity(), capacity);
    EXPECT_EQ (std::count (deep->modelModules.begin(), deep->modelModules.end(), &f.module), 0);
}

TEST (RevOvovuPlayer, AdditiveVoiceFollowsTheModel)
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 15 };
    RevOvovuModule m { slotApi, nullptr, 6.0f, false };
    m.Prepare (0, 48000, 128);
    auto& voice = m.previewVoice;
    float out[1024] {};
    voice.Render (60.0f, 1.0f, 0.5f, out, nullptr, nullptr, 48000.0f);
    EXPECT_EQ (voice.position, 0) << "nothing before the model is ready";
    EXPECT_TRUE (std::all_of (std::begin (out), std::end (out), [] (float v) { return v == 0.0f; }));

    auto& model = m.model;
    // Every frame has the same pitch and level, so the rendered tone should stay steady while the
    // position moves on.
    model.frameNotes.assign (300, 60);
    model.frameFinePitch.assign (300, 60.0f);
    for (int f = 0; f < 300; ++f)
        model.HarmonicRow (f)[model.harmonicBands[1]] = 250; // harmonic 1 at gain 1
    model.noteStartFrames[60] = 10;
    model.noteFrequencies[60] = (float) MidiToHz (60.0);
    model.MarkReady();

    float attack[1024], copy[1024];
    voice.Render (60.0f, 1.0f, 0.5f, out, attack, copy, 48000.0f);
    // 21 is 2 * 10 + 1: the position advances in half frames, so start frame 10 is position 20.
    EXPECT_EQ (voice.position, 21) << "struck at the note's start frame, then one step";
    EXPECT_EQ (voice.note, 60);
    EXPECT_NEAR (voice.amplitudes[1], 0.5f, 1e-6f);
    EXPECT_EQ (copy[5], out[5]);

    // The second argument is now 0, so the voice carries on from 21 instead of being struck again.
    // Four blocks of 128 samples are written end to end and add four steps.
    std::vector<float> held (512, 0.0f);
    for (int b = 0; b < 4; ++b)
        voice.Render (60.0f, 0.0f, 0.5f, held.data() + 128 * b, nullptr, nullptr, 48000.0f);
    EXPECT_EQ (voice.position, 25);
    const float peak = *std::max_element (held.begin(), held.end());
    EXPECT_NEAR (peak, 0.5f, 0.02f) << "harmonic 1 held at the model's level times the gain";
    int crossings = 0;
    for (std::size_t k = 1; k < held.size(); ++k)
        crossings += (held[k - 1] < 0.0f) != (held[k] < 0.0f) ? 1 : 0;
    // A sine crosses zero twice per period: 2 * 512 * 261.6 / 48000 is about 5.6. Since the blocks
    // are joined, a phase jump between them could also upset this count.
    EXPECT_NEAR (crossings, 2.0 * 512.0 * MidiToHz (60.0) / 48000.0, 1.5);
}
