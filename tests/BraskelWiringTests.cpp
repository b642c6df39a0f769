/*
 * Drives BraskelWiring one 128-sample block at a time over modules placed in a player's slots,
 * then checks which modules ran, in what order, on which block format, and what reached the
 * output. A test places its modules first, because the chain layout is built from the ids that
 * placing returns, then sets the layout, runs blocks and reads the shared run log, what each probe
 * saw and the output samples. Further tests cover fades, error reports, rate changes, resynthesis
 * and a heap allocation count of zero once blocks are steady. The last test starts the harness as
 * its own process and compares the WAV file it writes with the input.
 */
#include "engine/AmpUnit.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/MixerModule.h"
#include "framework/SecretModuleAPI.h"
#include "tests/HostApiFixture.h"
#include "tests/PitchTestSignals.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace braskel_wiring_tests
{
// A module in a slot: reports its flags, logs its runs and can act on the block.
class Probe : public tonvexa::test::TestProcessor
{
public:
    Probe (int idToUse, std::vector<int>& logToUse) : id (idToUse), log (logToUse) {}
    std::array<bool, 4> GetCapabilities() override { return flags; }
    // What arrived is stored before the action runs, so seenFormat is the format on entry even
    // when the action then converts the block. The function is noexcept, so an exception thrown by
    // an action ends the whole test program.
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext* context) noexcept override
    {
        // Logs the slot number, not the module id. The fixture reserves room in the log, so this
        // adds no heap allocation to the tests that count them.
        log.push_back (id);
        seenFormat = block.format;
        seenFrame = frame;
        seenContext = context;
        if (action)
            action (block);
        // answerNone wins over answer: the null frame is how a probe plays a module that gives no
        // frame at all.
        if (answerNone)
            return nullptr;
        // Without an answer of its own the probe hands on the very pointer it got, so the tests
        // can follow a frame through a chain by comparing addresses.
        return answer != nullptr ? answer : frame;
    }

    int id;
    std::vector<int>& log;
    // All false by default. In the tests below, index 1 makes a module run first on the
    // eight-channel input, index 2 is set on one that follows a deep stage, and index 3 makes its
    // chain start without audio.
    std::array<bool, 4> flags {};
    std::function<void (DedoridAudioBlock&)> action;
    DedoridFrame* answer = nullptr;
    bool answerNone = false;
    // Stays 99 until the first run, which tells a probe that never ran from one that ran on a
    // block of format None.
    std::uint32_t seenFormat = 99;
    DedoridFrame* seenFrame = nullptr;
    ChainContext* seenContext = nullptr;
};

// Counts the reload requests in place of carrying them out, so a rate change can be tested without
// a patch.
class CountingWiring : public BraskelWiring
{
public:
    using BraskelWiring::BraskelWiring;
    int reloads = 0;

protected:
    void RequestPatchReload() override { ++reloads; }
};

// An aggregate with defaults, so { "Chorus" } is a plain effect and { "JX10", true } a note
// consumer.
struct ModuleSpec
{
    const char* name;
    bool consumer = false;
    int pitchFlag = -1; // -1: as the loader sets it from the name; else forced
};

// Made as a local in each test, so every test starts with fresh slots, log and units. The base
// class is built before the members, which is why wiring can take api in its initialiser.
struct WiringFixture : tonvexa::test::HostApiFixture
{
    CountingWiring wiring { api.get() };
    std::vector<int> log;
    std::vector<std::shared_ptr<Probe>> probes; // probes[slot]
    DedoridAudioBlock input { 128 };
    DedoridAudioBlock output { 128 };
    DedoridFrame notes;
    // Automatic slots count up from 5. The tests place at most 13 modules this way (slots 5 to
    // 17), which keeps clear of slots 26 and 32 that some tests ask for by number.
    int nextSlot = 5;

    WiringFixture()
    {
        // Enough for the longest counted run: 13 modules over 100 blocks log 1300 entries, so
        // push_back never has to grow the vector there.
        log.reserve (4096);
        // Place and ProbeOf index this by slot without a check, so slots must stay below 100.
        probes.resize (100);
        // As a host would have: the engine runs at the rate, so the modules placed below are
        // prepared before their first block.
        engine->Prepare (48000);
        wiring.SetSampleRate (48000.0);
        auto* mono = new MonoBuffer();
        mono->sampleCount = 128;
        // The second half of the buffer is zeroed as well, so nothing past the 128 valid samples
        // is left undefined. In(20), for example, is 0.5 * sin(1.0), about 0.42.
        for (int i = 0; i < 256; ++i)
            mono->samples[i] = i < 128 ? 0.5f * (float) std::sin (0.05 * i) : 0.0f;
        input.mono = mono;
        // The buffer is attached by hand, so the format has to be set along with the pointer.
        input.format = DedoridAudioBlock::Mono;
    }

    // Places a probe in the next free slot; answers its module id (slot + 3333).
    int Place (const ModuleSpec& spec, int slot = -1)
    {
        // An explicit slot leaves nextSlot where it was, so the automatic numbering goes on
        // without a gap.
        if (slot < 0)
            slot = nextSlot++;
        // Shared between the slot and the probes table, so a test can still read what the probe
        // saw after the blocks have run.
        auto probe = std::make_shared<Probe> (slot, log);
        probes[(size_t) slot] = probe;
        player->GetSlot (slot).SetProcessor (probe);
        auto& record = player->GetSlotRecord (slot);
        record.moduleId = 3333 + slot;
        record.slot = slot;
        record.loadName = spec.name;
        record.instrumentFlag = spec.consumer;
        // Three cases: -1 asks IsPitchChangingModule about the name, 0 forces the flag off and 1
        // forces it on, whatever the name says.
        record.pitchChanger = spec.pitchFlag >= 0 ? spec.pitchFlag == 1 : BraskelWiring::IsPitchChangingModule (spec.name);
        return 3333 + slot;
    }

    // Valid only for ids that came from Place: id 3338 is slot 5. The mixer that gets id 5000 in a
    // later test cannot be looked up here.
    Probe& ProbeOf (int id) { return *probes[(size_t) (id - 3333)]; }

    void Block()
    {
        // Cleared before each block, so a format other than None afterwards was set by this block
        // and is not left over from the one before.
        output.format = DedoridAudioBlock::None;
        // Also undoes a test's own change of the output size, so a test that needs a wrong output
        // size has to call Process directly.
        output.sampleCount = 128;
        wiring.Process (*player, input, output, notes, 0, 48000);
    }

    float In (int i) const { return input.mono->samples[i]; }
};

// Each inner list becomes one child of the root with its module ids as that child's children, in
// order. An empty list is a chain without modules. The extra children follow without members: two
// chains and 4 extras give children 0 to 5.
ChainLayout Root (std::initializer_list<std::vector<int>> chains, int extraChildren = 0)
{
    ChainLayout root;
    for (const auto& members : chains)
    {
        auto& branch = root.InsertChild (root.GetNumChildren());
        for (int id : members)
            branch.InsertChild (branch.GetNumChildren()).moduleId = id;
    }
    for (int i = 0; i < extraChildren; ++i)
        root.InsertChild (root.GetNumChildren());
    return root;
}

// The probe leaves the block alone, so the mono input must arrive on both sides at exactly its own
// level.
TEST (BraskelWiring, OneChainGivesTheInstrumentAudioOnBothOutputs)
{
    WiringFixture f;
    const int a = f.Place ({ "Chorus" });
    f.player->SetChainLayout (Root ({ { a } }));
    f.Block();
    ASSERT_EQ (f.output.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    EXPECT_EQ (f.ProbeOf (a).seenFormat, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (f.ProbeOf (a).seenContext, &f.player->GetChainContext (0));
    for (int i : { 0, 64, 127 })
    {
        EXPECT_FLOAT_EQ (f.output.stereo->left[i], f.In (i));
        EXPECT_FLOAT_EQ (f.output.stereo->right[i], f.In (i));
    }
}

struct OrderCase
{
    const char* label;
    std::vector<ModuleSpec> chain;
    std::vector<int> expected; // positions in the chain, in run order
};

class RunOrder : public ::testing::TestWithParam<OrderCase>
{
};

// The expected positions are turned into slot numbers, since those are what the probes log:
// position 1 in the chain has id 3339 and logs 6.
TEST_P (RunOrder, PitchModulesRunAheadOfNoteConsumers)
{
    WiringFixture f;
    std::vector<int> ids;
    for (const auto& spec : GetParam().chain)
        ids.push_back (f.Place (spec));
    f.player->SetChainLayout (Root ({ ids }));
    f.Block();
    std::vector<int> expected;
    for (int position : GetParam().expected)
        expected.push_back (ids[(size_t) position] - 3333);
    EXPECT_EQ (f.log, expected) << GetParam().label;
}

// Pitch modules behind a note consumer are pulled ahead of it and keep their order among
// themselves; the rest stay in place. In "two pulled" Transposer and Scale Filter (2, 3) run
// before Synth (0), and Reverb (1) still follows Synth. "Transpose" does not count as a pitch
// module, so "similar name" keeps its order.
INSTANTIATE_TEST_SUITE_P (
    Chains, RunOrder,
    ::testing::Values (
        OrderCase { "consumer first", { { "JX10", true }, { "Transposer" }, { "Chorus" } }, { 1, 0, 2 } },
        OrderCase { "pitch module first", { { "Transposer" }, { "JX10", true } }, { 0, 1 } },
        OrderCase { "similar name", { { "JX10", true }, { "Transpose" } }, { 0, 1 } },
        OrderCase { "two pulled", { { "Synth", true }, { "Reverb" }, { "Transposer" }, { "Scale Filter" } }, { 2, 3, 0, 1 } },
        OrderCase { "longest name", { { "Synth", true }, { "Mute Open Strings" } }, { 1, 0 } },
        // The audio thread decides from the flag set with the record, never from the name.
        OrderCase { "flag not name", { { "Synth", true }, { "Transposer", false, 0 }, { "Chorus", false, 1 } }, { 2, 0, 1 } }),
    [] (const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in a parameter name, so "two
        // pulled" becomes "two_pulled". The cast to unsigned char is needed because isalnum is
        // undefined for negative values.
        std::string name = info.param.label;
        for (auto& c : name)
            if (! std::isalnum ((unsigned char) c))
                c = '_';
        return name;
    });

// The twelve take slots 5 to 16 and the second chain slot 17, so the log must hold 17 alone: none
// of the twelve runs, not just the last one.
TEST (BraskelWiring, TwelveMembersKeepTheChainSilentAndOthersUnaffected)
{
    WiringFixture f;
    std::vector<int> twelve;
    for (int i = 0; i < 12; ++i)
        twelve.push_back (f.Place ({ "Chorus" }));
    const int b = f.Place ({ "Chorus" });
    f.player->SetChainLayout (Root ({ twelve, { b } }));
    f.Block();
    EXPECT_EQ (f.log, std::vector<int> { b - 3333 });
    EXPECT_FLOAT_EQ (f.output.stereo->left[10], f.In (10)); // only the second chain's bus
    EXPECT_EQ (f.wiring.GetBuses().pairs[0].first[10], 0.0f);
}

// The synth stands behind the effect, yet the effect already gets a block without audio. The flag
// therefore has to be looked up over the whole chain before its first module runs.
TEST (BraskelWiring, OwnAudioModulesStartTheChainWithoutAudio)
{
    WiringFixture f;
    const int synth = f.Place ({ "Test Synth", true });
    const int fx = f.Place ({ "Chorus" });
    const int plain = f.Place ({ "Chorus" });
    f.ProbeOf (synth).flags[3] = true;
    f.player->SetChainLayout (Root ({ { fx, synth }, { plain } }));
    f.Block();
    EXPECT_EQ (f.ProbeOf (fx).seenFormat, (std::uint32_t) DedoridAudioBlock::None);
    EXPECT_EQ (f.ProbeOf (plain).seenFormat, (std::uint32_t) DedoridAudioBlock::Mono);
}

TEST (BraskelWiring, ThreeChainsAndAFourthChildFeedTheOutputSection)
{
    WiringFixture f;
    const int mixer = f.Place ({ "Mixer" }, 26);
    ChainLayout root = Root ({ {}, {}, {} });
    // Index 3 appends the fourth child behind the three empty chains; the module in it gets the
    // chains' buses as one eight-channel block.
    root.InsertChild (3).InsertChild (0).moduleId = mixer;
    f.player->SetChainLayout (root);
    bool checked = false;
    // The checks run inside the mixer's own call. A failed ASSERT leaves only this lambda, and a
    // mixer that never ran would check nothing; in both cases checked stays false and the test
    // fails below.
    f.ProbeOf (mixer).action = [&] (DedoridAudioBlock& block) {
        ASSERT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::EightChannel);
        for (int p = 0; p < 3; ++p)
        {
            EXPECT_FLOAT_EQ (block.eightChannel->pairs[p].first[20], f.In (20));
            EXPECT_FLOAT_EQ (block.eightChannel->pairs[p].second[20], f.In (20));
        }
        // Three chains fill pairs 0 to 2, so the last pair has to be silent.
        EXPECT_EQ (block.eightChannel->pairs[3].first[20], 0.0f);
        checked = true;
    };
    f.Block();
    EXPECT_TRUE (checked);
    EXPECT_EQ (f.ProbeOf (mixer).seenContext, nullptr);

    // Without the fourth child the buses are summed into stereo.
    f.player->SetChainLayout (Root ({ {}, {}, {} }));
    f.Block();
    ASSERT_EQ (f.output.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    // Each empty chain passes the dry input, so the plain sum is three times it: about 1.26 at
    // sample 20, with no limiting to 1.
    EXPECT_FLOAT_EQ (f.output.stereo->left[20], 3.0f * f.In (20));
}

TEST (BraskelWiring, SourceModulesOfRootChildFiveStartTheirChains)
{
    WiringFixture f;
    DedoridFrame own0, own1;
    const int src0 = f.Place ({ "Source" });
    const int src1 = f.Place ({ "Source" });
    f.ProbeOf (src0).answer = &own0;
    f.ProbeOf (src1).answer = &own1;
    const int m0 = f.Place ({ "Chorus" }), m1 = f.Place ({ "Chorus" }), m2 = f.Place ({ "Chorus" });
    // Three chains and three extras give children 0 to 5, so child 5 exists. Its first and second
    // children are the sources of chains 0 and 1; chain 2 has none and must get the frame handed
    // to Process.
    ChainLayout root = Root ({ { m0 }, { m1 }, { m2 } }, 3);
    root.GetChild (5).InsertChild (0).moduleId = src0;
    root.GetChild (5).InsertChild (1).moduleId = src1;
    f.player->SetChainLayout (root);
    f.Block();
    EXPECT_EQ (f.ProbeOf (m0).seenFrame, &own0);
    EXPECT_EQ (f.ProbeOf (m1).seenFrame, &own1);
    EXPECT_EQ (f.ProbeOf (m2).seenFrame, &f.notes);
}

TEST (BraskelWiring, EightChannelInputRunsStringModulesFirstThenTurnsMono)
{
    WiringFixture f;
    auto* data = f.input.MakeEightChannel();
    for (int c = 0; c < 8; ++c)
    {
        float* ch = c % 2 == 0 ? data->pairs[c / 2].first : data->pairs[c / 2].second;
        // Each channel holds its own constant level, 0.01 to 0.08, so the output sum shows which
        // channels were heard and at what gain.
        std::fill (ch, ch + 128, 0.01f * (float) (c + 1));
    }
    const int plain = f.Place ({ "Chorus" });
    const int strings1 = f.Place ({ "Hex" });
    const int strings2 = f.Place ({ "Hex" });
    f.ProbeOf (strings1).flags[1] = true;
    f.ProbeOf (strings2).flags[1] = true;
    f.ProbeOf (strings2).action = [] (DedoridAudioBlock& block) {
        auto& d = *block.eightChannel;
        d.shiftActive = 1;
        d.commonGain = 2.0f;
        for (auto& g : d.stringGain)
            g = 3.0f;
    };
    f.player->SetChainLayout (Root ({ { plain, strings1, strings2 } }));
    f.Block();
    // The plain module is first in the layout but runs last, since both string modules work on the
    // eight channels before they are mixed to mono.
    EXPECT_EQ (f.log, (std::vector<int> { strings1 - 3333, strings2 - 3333, plain - 3333 }));
    EXPECT_EQ (f.ProbeOf (strings1).seenContext, nullptr);
    EXPECT_EQ (f.ProbeOf (plain).seenFormat, (std::uint32_t) DedoridAudioBlock::Mono);
    // The string stretchers (no shift) delay strings 0..5 by 99 samples: at sample 50 of the
    // first block only channels 6 and 7 sound.
    EXPECT_NEAR (f.output.stereo->left[50], 0.01f * (7 + 8), 1e-5f);
    // Then strings 0..5 scaled by string gain x common gain (6), channels 6 and 7 untouched.
    f.Block();
    // 6 * 0.21 + 0.15 = 1.41. The levels are constant, so the 99-sample delay no longer matters
    // once it has been filled.
    const float expected = 6.0f * 0.01f * (1 + 2 + 3 + 4 + 5 + 6) + 0.01f * (7 + 8);
    EXPECT_NEAR (f.output.stereo->left[50], expected, 1e-5f);
}

TEST (BraskelWiring, TheStringStageShiftsEachStringByItsOffsetPlusTheTransposition)
{
    // String 0 plays 110 Hz with an offset of +7 and a transposition of +5: one octave up.
    using namespace tonvexa::test::pitch;
    WiringFixture f;
    auto* data = f.input.MakeEightChannel();
    const int strings = f.Place ({ "Hex" });
    f.ProbeOf (strings).flags[1] = true;
    f.ProbeOf (strings).action = [] (DedoridAudioBlock& block) {
        auto& d = *block.eightChannel;
        d.shiftActive = 1;
        d.transpose = 5.0f;
        d.stringShift[0] = 7.0f;
        d.stringPitch[0] = 45.0f;
    };
    f.player->SetChainLayout (Root ({ { strings } }));
    // 400 blocks, a little over a second of sound. Each block is copied into channel 0 of the same
    // eight-channel buffer, and the other channels are left as they are.
    const auto tone = HarmonicTone (110.0, 48000.0, 128 * 400);
    std::vector<float> output;
    for (size_t at = 0; at + 128 <= tone.size(); at += 128)
    {
        std::copy_n (tone.data() + at, 128, EightChannelSamples (*data, 0));
        f.Block();
        output.insert (output.end(), f.output.stereo->left, f.output.stereo->left + 128);
    }
    // The tolerance is 1 % of the expected 220 Hz, far too narrow for the unshifted 110 Hz, or for
    // +7 or +5 semitones alone, to pass.
    EXPECT_NEAR (DominantFrequency (output, 8192, 48000.0), 220.0, 2.2);
}

TEST (BraskelWiring, ATransposedDeepChainIsShifted)
{
    using namespace tonvexa::test::pitch;
    WiringFixture f;
    const int deepModule = f.Place ({ "Deep" });
    f.ProbeOf (deepModule).action = [&] (DedoridAudioBlock& block) {
        // GetDeepBuffer can answer null, so the shift is set only when there is a buffer.
        if (DeepBuffer* deep = block.GetDeepBuffer (&f))
        {
            deep->shiftActive = 1;
            // Twelve semitones double the frequency, so the 250 Hz sine must come out at 500 Hz.
            deep->transpose = 12.0f;
        }
    };
    f.player->SetChainLayout (Root ({ { deepModule } }));
    const auto sine = Sine (250.0, 48000.0, 128 * 500, 0.3f);
    std::vector<float> output;
    for (size_t at = 0; at + 128 <= sine.size(); at += 128)
    {
        std::copy_n (sine.data() + at, 128, f.input.mono->samples);
        f.Block();
        output.insert (output.end(), f.output.stereo->left, f.output.stereo->left + 128);
    }
    // The shift is smoothed in from 0: measured once it has settled.
    EXPECT_NEAR (DominantFrequency (output, output.size() - 32768, 48000.0), 500.0, 5.0);
}

TEST (BraskelWiring, DeepStageWithoutShapingModulePassesTheDeepSamples)
{
    WiringFixture f;
    const int deepModule = f.Place ({ "Deep" });
    const int follower = f.Place ({ "Deep follower" });
    f.ProbeOf (follower).flags[2] = true;
    // Asking for the deep buffer is enough to turn the block to the Deep format, which the
    // follower then sees.
    f.ProbeOf (deepModule).action = [&] (DedoridAudioBlock& block) { block.GetDeepBuffer (&f); };
    f.player->SetChainLayout (Root ({ { deepModule, follower } }));
    f.Block();
    EXPECT_EQ (f.log, (std::vector<int> { deepModule - 3333, follower - 3333 }));
    EXPECT_EQ (f.ProbeOf (follower).seenFormat, (std::uint32_t) DedoridAudioBlock::Deep);
    EXPECT_FLOAT_EQ (f.output.stereo->left[30], f.In (30));
    EXPECT_FLOAT_EQ (f.output.stereo->right[30], f.In (30));
    // No module was added to modelModules, so the samples go through without resynthesis.
    EXPECT_FALSE (f.player->GetChainContext (0).resynthesisRan);
}

TEST (BraskelWiring, FadeOutThenSilenceWithoutModulesThenFadeIn)
{
    WiringFixture f;
    // Slot 32 is in no chain of the layout. It still runs ahead of the chains, as the log after
    // the fade-in shows.
    const int system = f.Place ({ "MIDI Control" }, 32);
    const int a = f.Place ({ "Chorus" });
    f.player->SetChainLayout (Root ({ { a } }));
    // A constant input of 1 makes each output sample equal to the fade gain at that point.
    std::fill (f.input.mono->samples, f.input.mono->samples + 128, 1.0f);

    f.player->FadeOutRequest() = true;
    f.Block();
    EXPECT_TRUE (f.player->FadedOut().load());
    // The gain is multiplied by 0.96 before each sample: 0.96 on the first and 0.96 to the power
    // 128, about 0.005, on the last. The fade-out is complete after this single block.
    EXPECT_FLOAT_EQ (f.output.stereo->left[0], 0.96f);
    EXPECT_NEAR (f.output.stereo->right[127], std::pow (0.96, 128), 1e-6);
    EXPECT_EQ (f.ProbeOf (a).seenFrame->voiceCount, 0);

    f.log.clear();
    f.Block();
    EXPECT_TRUE (f.log.empty()); // not even the system slot
    EXPECT_EQ (f.output.format, (std::uint32_t) DedoridAudioBlock::None);

    f.player->FadeOutRequest() = false;
    f.Block();
    EXPECT_EQ (f.log, (std::vector<int> { system - 3333, a - 3333 }));
    EXPECT_FALSE (f.player->FadedOut().load());
    // The fade-in has reached full level by the end of its first block.
    EXPECT_FLOAT_EQ (f.output.stereo->left[127], 1.0f);
}

TEST (BraskelWiring, WrongSizesGiveTheirNotificationsAndSilence)
{
    WiringFixture f;
    const int a = f.Place ({ "Chorus" });
    f.player->SetChainLayout (Root ({ { a } }));
    f.input.sampleCount = 64;
    f.Block();
    EXPECT_TRUE (f.log.empty());
    // Process only notes the error. ReportPendingErrors posts the notification and answers the
    // error bits, so it has to come before TakeNotification.
    EXPECT_EQ (f.wiring.ReportPendingErrors(), (unsigned) BraskelWiring::kWrongBufferSize);
    EXPECT_EQ (f.api->TakeNotification(), "Error: Wrong buffersize!");

    f.input.sampleCount = 128;
    f.output.sampleCount = 64;
    // Called directly because Block() would set the output size back to 128.
    f.wiring.Process (*f.player, f.input, f.output, f.notes, 0, 48000);
    EXPECT_TRUE (f.log.empty());
    EXPECT_EQ (f.wiring.ReportPendingErrors(), (unsigned) BraskelWiring::kBufferSizeMismatch);
    EXPECT_EQ (f.api->TakeNotification(), "Error: buffersize mismatch!");
    // Reporting clears the pending bits, so a second call finds nothing.
    EXPECT_EQ (f.wiring.ReportPendingErrors(), 0u);
}

TEST (BraskelWiring, RateChangesReloadOnlyBetweenPositiveRatesAndAlwaysRebuildUnits)
{
    WiringFixture f;
    // A wiring of its own, because the fixture's already has a rate and could not show what the
    // first one does.
    CountingWiring wiring (f.api.get());
    wiring.SetSampleRate (44100.0);
    EXPECT_EQ (wiring.reloads, 0);
    AmpUnit* before = wiring.GetUnit (0);
    wiring.SetSampleRate (48000.0);
    EXPECT_EQ (wiring.reloads, 1);
    EXPECT_NE (wiring.GetUnit (0), before);
    before = wiring.GetUnit (2);
    // The same rate again asks for no reload but still builds new units, so a pointer from GetUnit
    // must not be kept across SetSampleRate.
    wiring.SetSampleRate (48000.0);
    EXPECT_EQ (wiring.reloads, 1);
    EXPECT_NE (wiring.GetUnit (2), before);
    wiring.SetSampleRate (0.0);
    EXPECT_EQ (wiring.reloads, 1);
    EXPECT_EQ (wiring.GetUnit (1)->GetSampleRate(), 0.0);
}

TEST (BraskelWiring, SteadyBlocksAllocateNothing)
{
    WiringFixture f;
    std::vector<int> chains[3];
    // In each chain a consumer comes first with three Transposers behind it, so every block has to
    // reorder the chains, and that must not allocate either.
    for (auto& chain : chains)
        for (int i = 0; i < 4; ++i)
            chain.push_back (f.Place ({ i == 0 ? "Synth" : "Transposer", i == 0 }));
    const int deepModule = f.Place ({ "Deep" });
    f.ProbeOf (deepModule).action = [&] (DedoridAudioBlock& block) { block.GetDeepBuffer (&f); };
    chains[1].push_back (deepModule);
    f.player->SetChainLayout (Root ({ chains[0], chains[1], chains[2] }));
    // Buffers made on first use are allocated in these blocks, before the counter starts.
    for (int n = 0; n < 5; ++n)
        f.Block();
    // clear() keeps the vector's capacity, so the counted blocks can log without allocating.
    f.log.clear();
    tonvexa::test::AllocationCounter counter;
    for (int n = 0; n < 100; ++n)
        f.Block();
    EXPECT_EQ (counter.count(), 0u);
}
TEST (BraskelWiring, NoneFromASourceSilencesItsChainAndPrePassFramesCarryOn)
{
    WiringFixture f;
    const int source = f.Place ({ "Source" });
    f.ProbeOf (source).answerNone = true;
    const int silent = f.Place ({ "Chorus" });
    const int strings = f.Place ({ "Hex" });
    const int plain = f.Place ({ "Chorus" });
    DedoridFrame prepass;
    f.ProbeOf (strings).flags[1] = true;
    f.ProbeOf (strings).answer = &prepass;
    // Two chains and 4 extras reach child 5, whose only member is the source of chain 0; chain 1
    // has no source.
    ChainLayout root = Root ({ { silent }, { plain, strings } }, 4);
    root.GetChild (5).InsertChild (0).moduleId = source;
    f.player->SetChainLayout (root);
    // The eight-channel input is needed here: it makes the string module run in the pass ahead of
    // the chain.
    f.input.MakeEightChannel();
    f.Block();
    EXPECT_EQ (f.ProbeOf (silent).seenFormat, 99u); // never ran
    EXPECT_EQ (f.wiring.GetBuses().pairs[0].first[5], 0.0f);
    // The plain module stands before the string module in the layout, yet gets the frame the
    // string module answered in the earlier pass.
    EXPECT_EQ (f.ProbeOf (plain).seenFrame, &prepass);
}

// A shaping module that keeps the harmonics with full weight.
struct ShapingModule final : DedoridModule
{
    explicit ShapingModule (ModuleAPI& api) : DedoridModule (api, 2) {}
    bool ShapeHarmonics (float, float, float, float, int, const DedoridFrame::Voice*, float*, float*, int64_t&, int&,
                         float& weight) noexcept override
    {
        weight = 1.0f;
        return true;
    }
};

class RecordingSurface : public ResynthDrawSurface
{
public:
    std::vector<std::uint32_t> colours;
    std::vector<std::int64_t> handles;
    void SetColour (std::uint32_t argb) override { colours.push_back (argb); }
    // The expectations sit in the callback itself, so each curve drawn is checked for its point
    // count and range.
    void DrawCurve (std::int64_t handle, const float*, int count, float, float top, float bottom) override
    {
        EXPECT_EQ (count, 256);
        EXPECT_EQ (top, 1.0f);
        EXPECT_EQ (bottom, -1.0f);
        handles.push_back (handle);
    }
};

TEST (BraskelWiring, ShapingModulesResynthesiseEachChainWithItsOwnEqualiser)
{
    WiringFixture f;
    SecretModuleAPI slotApi { *f.api, 60 };
    // One shaper serves both chains. The deep buffers hold only its address, so it has to live as
    // long as blocks are processed.
    ShapingModule shaper { slotApi };
    std::vector<int> ids;
    for (int c = 0; c < 2; ++c)
    {
        ids.push_back (f.Place ({ "Model" }));
        f.ProbeOf (ids.back()).action = [&] (DedoridAudioBlock& block) {
            if (DeepBuffer* deep = block.GetDeepBuffer (&f))
                deep->modelModules.push_back (&shaper);
        };
    }
    // One sounding voice, stored at the old count and counted in the same step, gives the
    // resynthesis a note to work on.
    f.notes.voices[f.notes.voiceCount++].Start (1001, 57, 57.0f, 50.0f, 0.5f, 0, -1);
    f.player->SetChainLayout (Root ({ { ids[0] }, { ids[1] } }));

    RecordingSurface before;
    // The surface travels as an integer holding its address, so it must be alive during the call.
    // The 7 is a handle that must come back unchanged with each curve.
    f.wiring.ForwardToUnits (7, reinterpret_cast<std::int64_t> (&before), 0);
    EXPECT_TRUE (before.handles.empty()); // no equaliser yet

    f.Block();
    EXPECT_TRUE (f.player->GetChainContext (0).resynthesisRan);
    EXPECT_TRUE (f.player->GetChainContext (1).resynthesisRan);
    // The layout has only two chains, so the third context must stay untouched.
    EXPECT_FALSE (f.player->GetChainContext (2).resynthesisRan);
    auto* first = f.wiring.GetUnit (0)->GetEqualiser();
    ASSERT_NE (first, nullptr);
    EXPECT_NE (f.wiring.GetUnit (1)->GetEqualiser(), first);
    EXPECT_EQ (f.output.format, (std::uint32_t) DedoridAudioBlock::Stereo);

    f.Block();
    EXPECT_EQ (f.wiring.GetUnit (0)->GetEqualiser(), first); // reused across blocks

    RecordingSurface surface;
    f.wiring.ForwardToUnits (7, reinterpret_cast<std::int64_t> (&surface), 0);
    // The ARGB colours one chain sets, in order; the second chain repeats them after the first.
    const std::vector<std::uint32_t> oneChain { 0x80FFFFFFu, 0x80FFFF00u, 0xFFA000A0u };
    std::vector<std::uint32_t> twoChains = oneChain;
    twoChains.insert (twoChains.end(), oneChain.begin(), oneChain.end());
    EXPECT_EQ (surface.colours, twoChains);
    // Eight curves for two chains: each draws four with three colours, so one colour serves two
    // curves.
    EXPECT_EQ (surface.handles, std::vector<std::int64_t> (8, 7));

    // A new rate replaces the units and with them the equalisers.
    f.wiring.SetSampleRate (44100.0);
    EXPECT_EQ (f.wiring.GetUnit (0)->GetEqualiser(), nullptr);
    RecordingSurface after;
    f.wiring.ForwardToUnits (7, reinterpret_cast<std::int64_t> (&after), 0);
    EXPECT_TRUE (after.handles.empty());
}

TEST (BraskelWiring, SteadyResynthesisBlocksAllocateNothing)
{
    WiringFixture f;
    SecretModuleAPI slotApi { *f.api, 60 };
    ShapingModule shaper { slotApi };
    const int model = f.Place ({ "Model" });
    f.ProbeOf (model).action = [&] (DedoridAudioBlock& block) {
        if (DeepBuffer* deep = block.GetDeepBuffer (&f))
            deep->modelModules.push_back (&shaper);
    };
    // Six voices a fourth apart, notes 40, 45, 50, 55, 60 and 65, so the count covers a full set
    // of strings rather than one note.
    for (int v = 0; v < 6; ++v)
        f.notes.voices[f.notes.voiceCount++].Start (1001 + v, 40 + 5 * v, (float) (40 + 5 * v), 50.0f, 0.5f, 0, v);
    f.player->SetChainLayout (Root ({ { model } }));
    for (int n = 0; n < 5; ++n)
        f.Block();
    tonvexa::test::AllocationCounter counter;
    for (int n = 0; n < 100; ++n)
        f.Block();
    EXPECT_EQ (counter.count(), 0u);
}
TEST (BraskelWiring, DefaultMixerGivesADryChainAtItsOwnLevelInStereo)
{
    WiringFixture f;
    constexpr int kMixerSlot = 26;
    auto processor = std::make_shared<ModuleHostProcessor> (*f.api, "Mixer", "", kMixerSlot);
    processor->AttachModule (new Mixer::MixerModule (processor->api, kMixerSlot, LoadData {}));
    f.player->GetSlot (kMixerSlot).SetProcessor (processor);
    auto& record = f.player->GetSlotRecord (kMixerSlot);
    record.moduleId = 5000;
    record.slot = kMixerSlot;
    // Copies the slot's seven stored values to the live ones, so the mixer runs on its defaults
    // from the first block.
    for (int i = 0; i < 7; ++i)
        f.Live()[kMixerSlot][i] = f.Stored()[kMixerSlot][i];

    // Three empty chains and five extras give eight children; the mixer goes into child 3.
    ChainLayout root = Root ({ {}, {}, {} }, 5);
    root.GetChild (3).InsertChild (0).moduleId = 5000;
    f.player->SetChainLayout (root);
    f.Block();
    f.Block(); // the mixer's gains ramp up from silence over the first block
    ASSERT_EQ (f.output.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    // sin(pi / 4) is about 0.707, the equal-power gain of a centred pan. All three chains carry
    // the same dry input, so their sum would be about 2.12 times it; the expected 0.707 is the
    // level of one chain.
    const float centre = std::sin (0.25f * 3.14159265f);
    for (int i : { 3, 77, 127 })
    {
        EXPECT_NEAR (f.output.stereo->left[i], centre * f.In (i), 1e-6f);
        EXPECT_NEAR (f.output.stereo->right[i], centre * f.In (i), 1e-6f);
    }
}
} // namespace braskel_wiring_tests

namespace braskel_wiring_harness_tests
{
// The harness run as a separate program over a patch whose only module is "Chain" in slot 5:
// the dry chain reaches both outputs unchanged, apart from the re-blocking delay.
TEST (BraskelWiringHarness, ChainOnlyPatchPassesTheInputThrough)
{
    constexpr double rate = 48000.0;
    constexpr int samples = 48000;
    const auto folder = tonvexa::test::dataFolder();
    const auto input = folder.getChildFile ("wiring-in.wav");
    const auto output = folder.getChildFile ("wiring-out.wav");
    const auto patch = folder.getChildFile ("Chain only.patch");
    // JUCE opens an existing file for appending, so an old input has to go first. A stale output
    // could let the test pass without the harness writing anything.
    input.deleteFile();
    output.deleteFile();
    // The patch-settings block is part of the format; the only module is the chain.
    patch.replaceWithText ("\"Chain only\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain {}\n}");

    std::vector<float> x ((size_t) samples);
    {
        // The inner scope destroys the writer at its end, which finishes the WAV file before the
        // harness opens it.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (input.createOutputStream().release(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        juce::AudioBuffer<float> buffer (1, samples);
        for (int i = 0; i < samples; ++i)
        {
            // Two tones keep the later delay search clear: 220 Hz alone repeats about every 218
            // samples, so wrong lags would match almost as well. Together they repeat exactly only
            // after 24000 samples, far beyond the 2048 searched. The peak stays below 0.4, away
            // from clipping.
            x[(size_t) i] = 0.3f * (float) std::sin (2.0 * 3.14159265358979 * 220.0 * i / rate)
                          + 0.1f * (float) std::sin (2.0 * 3.14159265358979 * 1234.0 * i / rate);
            buffer.setSample (0, i, x[(size_t) i]);
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    }

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (juce::StringArray { tonvexa::test::harnessBinary(), input.getFullPathName(), output.getFullPathName(),
                                                    "--block", "128", "--patch", patch.getFullPathName() },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Reading until the output ends comes before the wait, so the harness cannot block on a full
    // pipe.
    const auto log = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    ASSERT_EQ (process.getExitCode(), 0u) << log;
    EXPECT_TRUE (log.contains ("loaded")) << log;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    ASSERT_EQ (reader->numChannels, 2u);
    juce::AudioBuffer<float> y (2, (int) reader->lengthInSamples);
    reader->read (&y, 0, y.getNumSamples(), 0, true, true);

    // The delay: the lag that best lines the output up with the input.
    int lag = 0;
    // Only a larger sum replaces the best, so the smallest lag wins a tie.
    double best = -1.0;
    for (int d = 0; d <= 2048; ++d)
    {
        double c = 0.0;
        // Starting at 24000 keeps i - d at 21952 or more, so the input is never read before its
        // start, and anything at the beginning of the output is left out.
        for (int i = 24000; i < 26000; ++i)
            c += (double) y.getSample (0, i) * x[(size_t) (i - d)];
        if (c > best)
        {
            best = c;
            lag = d;
        }
    }
    float worst = 0.0f;
    // Compares the whole second half on both channels at the lag found, so one bad sample is
    // enough to fail. The limit of 1e-4 is well above a 24-bit step of about 1.2e-7.
    for (int i = 24000; i < samples; ++i)
        for (int ch = 0; ch < 2; ++ch)
            worst = std::max (worst, std::fabs (y.getSample (ch, i) - x[(size_t) (i - lag)]));
    EXPECT_LT (worst, 1e-4f) << "delay " << lag << "\n" << log;
}
} // namespace braskel_wiring_harness_tests
