// The pitch shifters on 128-sample blocks at 48 kHz (2.67 ms of audio per block): the output
// stage's slot at +7 semitones, six string stretchers at mixed shifts on plucked strings
// (guided and unguided), and the output processing with its per-string stage active.
//
// Memory: a BungeeShifter keeps 8192 + 4096 floats of window and FIFO and four grain arrays
// of 1024 floats (64 KiB); a MonoStretcher its period buffer of 4800 floats (19 KiB).

#include "app/MotherModuleAPI.h"
#include "bench/RealTimeFactor.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "modules/audio/pitch/MonoStretcher.h"
#include "modules/audio/pitch/PitchShifterSlot.h"
#include "tests/PluckedString.h"
#include "tests/SlotTestProcessors.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace pitch_shifter_bench
{
constexpr double kBlockMs = 128.0 / 48000.0 * 1000.0;

// Ten seconds of plucked strings at 48 kHz, one note after another.
const std::vector<float>& Plucks()
{
    static const std::vector<float> plucks = [] {
        std::vector<tonvexa::test::PluckedNote> notes;
        const double pitches[] = { 40, 45, 50, 55, 59, 64, 43, 52, 57, 62 };
        for (int k = 0; k < 10; ++k)
            notes.push_back ({ 0.05 + k, pitches[k], 0.9, 0.7f });
        return tonvexa::test::RenderPluckedStrings (notes, 48000.0, 10.0);
    }();
    return plucks;
}

void PitchShifterSlotPlus7 (benchmark::State& state)
{
    PitchShifterSlot slot;
    slot.Prepare (0, 48000.0);
    const auto& input = Plucks();
    MonoBuffer buffer;
    size_t at = 0;
    for (auto _ : state)
    {
        buffer.sampleCount = 128;
        std::copy_n (input.data() + at, 128, buffer.samples);
        at = (at + 128) % (input.size() - 128);
        slot.Process (buffer, 0.0f, 7.0f);
        benchmark::DoNotOptimize (buffer.samples[0]);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (PitchShifterSlotPlus7);

// Six stretchers at +7, -5, +12, -12, +3 and -2 semitones; argument 1 guides them by the notes
// of the plucks, 0 leaves them unguided.
void SixMonoStretchers (benchmark::State& state)
{
    const bool guided = state.range (0) == 1;
    std::array<MonoStretcher, 6> strings;
    for (auto& s : strings)
        s.Prepare (40, 48000.0);
    const float shifts[6] = { 7.0f, -5.0f, 12.0f, -12.0f, 3.0f, -2.0f };
    const float notes[10] = { 40, 45, 50, 55, 59, 64, 43, 52, 57, 62 };
    const auto& input = Plucks();
    float channel[128];
    size_t at = 0;
    for (auto _ : state)
    {
        const float guide = guided ? notes[(at / 48000) % 10] : 0.0f;
        for (int s = 0; s < 6; ++s)
        {
            std::copy_n (input.data() + at, 128, channel);
            strings[(size_t) s].Process (channel, 128, guide, shifts[s]);
            benchmark::DoNotOptimize (channel[0]);
        }
        at = (at + 128) % (input.size() - 128);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (SixMonoStretchers)->Arg (0)->Arg (1);

// A string module that asks the output stage to shift every string.
class StringShiftProcessor : public tonvexa::test::TestProcessor
{
public:
    std::array<bool, 4> GetCapabilities() override { return { false, true, false, false }; }
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext*) noexcept override
    {
        if (block.eightChannel == nullptr)
            return frame;
        auto& d = *block.eightChannel;
        d.shiftActive = 1;
        d.transpose = 2.0f;
        const float offsets[6] = { 5.0f, -3.0f, 10.0f, -14.0f, 1.0f, -4.0f };
        const float notes[6] = { 40, 45, 50, 55, 59, 64 };
        for (int s = 0; s < 6; ++s)
        {
            d.stringShift[s] = offsets[s];
            d.stringPitch[s] = notes[s];
        }
        return frame;
    }
};

void WiringStringStage (benchmark::State& state)
{
    auto api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    auto player = std::make_unique<DedoridPlayer> (api.get(), nullptr, 0);
    auto wiring = std::make_unique<BraskelWiring> (nullptr);
    wiring->SetSampleRate (48000.0);
    DedoridAudioBlock input { 128 };
    DedoridAudioBlock output { 128 };
    DedoridFrame notes;
    auto* data = input.MakeEightChannel();
    player->GetSlot (5).SetProcessor (std::make_shared<StringShiftProcessor>());
    player->GetSlotRecord (5).moduleId = 3338;
    player->GetSlotRecord (5).slot = 5;
    ChainLayout root;
    root.InsertChild (0).InsertChild (0).moduleId = 3338;
    player->SetChainLayout (root);
    const auto& plucks = Plucks();
    size_t at = 0;
    for (auto _ : state)
    {
        for (int s = 0; s < 6; ++s)
            std::copy_n (plucks.data() + (at + (size_t) s * 9600) % (plucks.size() - 128), 128,
                         EightChannelSamples (*data, s));
        at = (at + 128) % (plucks.size() - 128);
        output.format = DedoridAudioBlock::None;
        output.sampleCount = 128;
        wiring->Process (*player, input, output, notes, 0, 48000);
        benchmark::DoNotOptimize (output.stereo);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (WiringStringStage);
} // namespace pitch_shifter_bench
