// The expression modules in a real chain through the output processing: a "Whammy" (in its
// host processor) ahead of a test shaping module moves the resynthesised tone, and "Harmonics"
// with its second knob at 0 takes 10 dB off the second harmonic. Measured with the project's
// FFT on what the chain hands to the output.

#include "engine/BraskelWiring.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "patch/ChainLayout.h"
#include "tests/HostApiFixture.h"
#include "tests/PitchTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <type_traits>
#include <vector>

namespace deep_expression_chain_tests
{
using namespace tonvexa::test::pitch;

// A shaping module: it puts itself into the deep buffer's model list, so the chain is
// resynthesised, and keeps every harmonic with full weight.
struct TestShaper final : DedoridModule
{
    explicit TestShaper (ModuleAPI& api) : DedoridModule (api, 2) {}
    bool WantsDeepAudio() override { return true; }
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override
    {
        if (DeepBuffer* deep = block != nullptr ? block->GetDeepBuffer (context) : nullptr)
            deep->modelModules.push_back (this);
        return frame;
    }
    bool ShapeHarmonics (float, float, float, float, int, const DedoridFrame::Voice*, float*, float*, int64_t&, int&,
                         float& weight) noexcept override
    {
        weight = 1.0f;
        return true;
    }
};

struct ChainFixture : tonvexa::test::HostApiFixture
{
    BraskelWiring wiring { api.get() };
    DedoridAudioBlock input { 128 };
    DedoridAudioBlock output { 128 };
    DedoridFrame notes;
    ChainLayout root;
    ChainLayout* chain = nullptr;
    int nextSlot = 5;

    ChainFixture()
    {
        engine->Prepare (48000);
        wiring.SetSampleRate (48000.0);
        input.mono = new MonoBuffer();
        input.mono->sampleCount = 128;
        input.format = DedoridAudioBlock::Mono;
        notes.Clear();
        notes.voices[notes.voiceCount++].Start (1001, 57, 57.0f, 50.0f, 0.5f, 0, -1);
        chain = &root.InsertChild (0);
    }

    // A module in its host processor in the next slot, appended to the chain.
    template <typename Module>
    Module& Place (const char* name)
    {
        const int slot = nextSlot++;
        auto processor = std::make_shared<ModuleHostProcessor> (*api, name, "", slot);
        Module* module = nullptr;
        if constexpr (std::is_constructible_v<Module, ModuleAPI&, const LoadData&>)
            module = new Module (processor->api, LoadData {});
        else
            module = new Module (processor->api);
        processor->AttachModule (module);
        player->GetSlot (slot).SetProcessor (processor);
        auto& record = player->GetSlotRecord (slot);
        record.moduleId = 3333 + slot;
        record.slot = slot;
        record.loadName = name;
        record.pitchChanger = BraskelWiring::IsPitchChangingModule (name);
        chain->InsertChild (chain->GetNumChildren()).moduleId = 3333 + slot;
        player->SetChainLayout (root);
        // The live parameters as the engine publishes them.
        for (int i = 0; i < ParameterBlock::kParameterCount; ++i)
            Live()[slot][i] = Stored()[slot][i];
        return *module;
    }

    void SetLive (const DedoridModule& module, int parameter, float value)
    {
        Live()[module.OwnSlot()][parameter].StoreValue (value);
    }

    // The chain's left output over the whole signal, block by block.
    std::vector<float> Play (const std::vector<float>& signal)
    {
        std::vector<float> out;
        for (size_t at = 0; at + 128 <= signal.size(); at += 128)
        {
            std::copy_n (signal.data() + at, 128, input.mono->samples);
            output.format = DedoridAudioBlock::None;
            output.sampleCount = 128;
            wiring.Process (*player, input, output, notes, 0, 48000);
            if (output.stereo == nullptr)
                return {};
            out.insert (out.end(), output.stereo->left, output.stereo->left + 128);
        }
        return out;
    }
};

// The magnitude at one frequency of samples[first .. first + n), Hann windowed.
double MagnitudeAt (const std::vector<float>& samples, size_t first, size_t n, double hz, double rate)
{
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < n && first + i < samples.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) n);
        const double phase = 2.0 * kPi * hz * (double) i / rate;
        re += w * samples[first + i] * std::cos (phase);
        im += w * samples[first + i] * std::sin (phase);
    }
    return std::sqrt (re * re + im * im);
}

TEST (DeepExpressionChain, WhammyAheadOfAShapingModuleMovesTheResynthesisedTone)
{
    struct Case { float knob; double hz; };
    for (const Case c : { Case { 0.5f, 220.0 }, Case { 0.75f, 220.0 * std::pow (2.0, 0.5) } })
    {
        ChainFixture f;
        auto& whammy = f.Place<DeepWhammyModule> ("Whammy");
        f.Place<TestShaper> ("Model");
        f.SetLive (whammy, 1, c.knob);
        const auto out = f.Play (HarmonicTone (220.0, 48000.0, 128 * 500));
        ASSERT_FALSE (out.empty());
        EXPECT_TRUE (f.player->GetChainContext (0).resynthesisRan);
        // Measured once the shift has settled.
        EXPECT_NEAR (DominantFrequency (out, out.size() - 32768, 48000.0), c.hz, 0.01 * c.hz) << c.knob;
    }
}

TEST (DeepExpressionChain, HarmonicsSecondKnobAtZeroTakesTenDecibelsOffTheSecondHarmonic)
{
    double second[2] {}, first[2] {};
    for (int run = 0; run < 2; ++run)
    {
        ChainFixture f;
        auto& harmonics = f.Place<DeepHarmonicsModule> ("Harmonics");
        f.Place<TestShaper> ("Model");
        if (run == 1)
            f.SetLive (harmonics, 2, 0.0f);
        const auto out = f.Play (HarmonicTone (220.0, 48000.0, 128 * 400));
        ASSERT_FALSE (out.empty());
        const size_t from = out.size() - 16384;
        first[run] = MagnitudeAt (out, from, 16384, 220.0, 48000.0);
        second[run] = MagnitudeAt (out, from, 16384, 440.0, 48000.0);
    }
    EXPECT_NEAR (20.0 * std::log10 (second[1] / second[0]), -10.0, 1.5);
    EXPECT_NEAR (20.0 * std::log10 (first[1] / first[0]), 0.0, 1.0);
}
} // namespace deep_expression_chain_tests
