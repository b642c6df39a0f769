/*
 * Times one 128-sample block through the chain wiring, with plain pass-through chains or with a
 * shaping module and sounding voices, and the resonator bank's resynthesis on its own. A Rig
 * builds the player, its slots, the chain layout and the notes once, outside the timed loop; each
 * iteration then runs only Block. Every benchmark ends by turning its iteration count into a
 * real-time factor.
 */
#include "tests/SlotTestProcessors.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridPlayer.h"
#include "framework/ResonatorBank.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ModuleHostProcessor.h"
#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace braskel_wiring_bench
{
// A module that passes everything, optionally making the block a deep buffer and registering
// a shaping module in it.
class PassProcessor : public tonvexa::test::TestProcessor
{
public:
    std::string GetName() override { return "pass"; }
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext*) noexcept override
    {
        // Without a shaper the block is never asked for a deep buffer, so the same class serves
        // both kinds of chain. The pointer is not owned here; the Rig keeps the module alive.
        if (shaper != nullptr)
            if (DeepBuffer* deep = block.GetDeepBuffer (this))
                deep->modelModules.push_back (shaper);
        return frame;
    }
    DedoridModule* shaper = nullptr;
};

// A registered shaping module that keeps the harmonics (the base answers false).
struct BenchShaper final : DedoridModule
{
    using DedoridModule::DedoridModule;
};

// Member order matters: the player and slotApi are built from api, and benchShaper from slotApi,
// so each must be declared after what it uses.
struct Rig
{
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridPlayer> player = std::make_unique<DedoridPlayer> (api.get(), nullptr, 0);
    SecretModuleAPI slotApi { *api, 60 };
    BenchShaper benchShaper { slotApi, 2 };
    BraskelWiring wiring { nullptr };
    DedoridAudioBlock input { 128 };
    DedoridAudioBlock output { 128 };
    DedoridFrame notes;

    Rig (int chains, int modulesPerChain, bool resynthesis, int voices)
    {
        DedoridModule* shaper = resynthesis ? &benchShaper : nullptr;
        wiring.SetSampleRate (48000.0);
        auto* mono = input.MakeStereo();
        // 0.03 radians per sample is about 229 Hz at 48 kHz. Block never refills this input.
        for (int i = 0; i < 128; ++i)
            mono->left[i] = mono->right[i] = 0.2f * (float) std::sin (0.03 * i);
        ChainLayout root;
        int slot = 5;
        for (int c = 0; c < chains; ++c)
        {
            auto& branch = root.InsertChild (c);
            // The slot number runs on across chains: with 3 chains of 4, chain 0 takes slots 5 to
            // 8 and chain 2 ends at 16.
            for (int m = 0; m < modulesPerChain; ++m, ++slot)
            {
                auto processor = std::make_shared<PassProcessor>();
                // Only the head of each chain registers the shaper.
                if (m == 0)
                    processor->shaper = shaper;
                player->GetSlot (slot).SetProcessor (processor);
                player->GetSlotRecord (slot).moduleId = 3333 + slot;
                player->GetSlotRecord (slot).slot = slot;
                // The layout refers to a module by id, so this must equal the id in the slot
                // record: slot 5 has 3338 in both.
                branch.InsertChild (m).moduleId = 3333 + slot;
            }
        }
        player->SetChainLayout (root);
        // Six voices give ids 1001 to 1006 and notes 40 to 65 in steps of 5.
        for (int v = 0; v < voices; ++v)
            notes.voices[notes.voiceCount++].Start (1001 + v, 40 + 5 * v, (float) (40 + 5 * v), 50.0f, 0.5f, 0, v);
    }

    void Block()
    {
        // The output block is reused, so its format is cleared to keep the previous iteration's
        // result from counting as present.
        output.format = DedoridAudioBlock::None;
        output.sampleCount = 128;
        wiring.Process (*player, input, output, notes, 0, 48000);
    }
};

// Call it after the timing loop, when the iteration count is complete. 1000 blocks in 0.1 s give
// 2.667 / 0.1, about 26.7.
void ReportRealTime (benchmark::State& state)
{
    // One block is 128 / 48000 s = 2.67 ms of audio: blocks of audio per block of processing
    // time (above 1 is faster than real time).
    state.counters["realtime_factor"] =
        benchmark::Counter (128.0 / 48000.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void WiringThreePassThroughChains (benchmark::State& state)
{
    Rig rig (3, 4, false, 0);
    for (auto _ : state)
        rig.Block();
    ReportRealTime (state);
}
BENCHMARK (WiringThreePassThroughChains);

void WiringResynthesisSixVoices (benchmark::State& state)
{
    Rig rig (1, 2, true, 6);
    for (auto _ : state)
        rig.Block();
    ReportRealTime (state);
}
BENCHMARK (WiringResynthesisSixVoices);

void ResonatorBankResynthesise384 (benchmark::State& state)
{
    auto bank = std::make_unique<ResonatorBank384>();
    std::vector<double> f (385);
    // Geometric spacing: f[0] is 60 Hz and f[383] is 18000 Hz; f[384] is one further step, about
    // 18270 Hz.
    for (int b = 0; b <= 384; ++b)
        f[(size_t) b] = 60.0 * std::pow (300.0, b / 383.0);
    bank->Configure (f.data(), 384, 3, 48000.0f);
    alignas (16) float decay[384], attack[384], locked[384], weight[384], target[384];
    std::int32_t harmonic[384];
    for (int b = 0; b < 384; ++b)
    {
        decay[b] = 0.999f;
        attack[b] = 0.9f;
        // Frequency in cycles per sample, from 0.00125 to 0.375.
        locked[b] = (float) (f[(size_t) b] / 48000.0);
        weight[b] = 0.02f;
        target[b] = 0.01f;
        harmonic[b] = 3;
    }
    float input[128];
    for (int i = 0; i < 128; ++i)
        input[i] = 0.2f * (float) std::sin (0.03 * i);
    for (auto _ : state)
    {
        bank->Resynthesise (input, 128, decay, attack, locked, weight, target, harmonic, 1.0f, 384, 0.12f);
        benchmark::DoNotOptimize (bank->SignalLeft()[0]);
    }
    ReportRealTime (state);
}
BENCHMARK (ResonatorBankResynthesise384);
} // namespace braskel_wiring_bench
