// One 128-sample block at 44.1 kHz (2.902 ms) through each grid module, with every cell of the
// playing page active and a six-note chord held, against a transport running at 120 BPM (looping
// every 16 bars): the sequencer's cells alternate soft and loud, so every row strikes at every
// step; the arpeggiator and the shredder draw their rows at every bar start. Time per block, and
// the real-time factor against the block's 2.902 ms.

#include "app/MotherModuleAPI.h"
#include "bench/RealTimeFactor.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/TransportState.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace grid_modules_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;
constexpr double kBeatsPerBlock = 128.0 / 44100.0 * 2.0; // 120 BPM
constexpr int kSlot = 6;

struct Host
{
    Host()
    {
        if (std::getenv ("TONVEXA_DATA_DIR") == nullptr)
        {
            folder.createDirectory();
            setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
    }
    ~Host()
    {
        api.reset();
        engine.reset();
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::createTempFile ("tonvexa-grid-bench");
    std::unique_ptr<MotherModuleAPI> mother =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
};

// Makes the module, fills page 0 with `value (row, step)`, switches it on and plays blocks.
template <class M, class Value>
void Run (benchmark::State& state, Value value)
{
    Host host;
    M module (*host.api, LoadData {});
    for (int r = 0; r < M::kRows; ++r)
        for (int s = 0; s < M::kSteps; ++s)
            module.SetEditedCell (0, r, s, value (r, s));
    module.SeedRandom (1);
    host.player->GetStoredBank()[kSlot][0].StoreValue (1.0f);
    CopyParameterBank (host.player->GetLiveBank(), host.player->GetStoredBank());

    DedoridFrame chord;
    chord.blockMs = (float) kBlockMs;
    for (int v = 0; v < 6; ++v)
    {
        const int note = 40 + 5 * v;
        chord.voices[v].Start (7000 + v, note, (float) note + 0.1f, 90.0f, 0.5f, 0, v);
        chord.voiceCount++;
    }
    auto& transport = host.engine->GetTransport();
    transport.playing.store (1);
    double beat = 0.0;
    int block = 0;
    DedoridFrame input;
    for (auto _ : state)
    {
        transport.ppqPosition.store (beat);
        for (int v = 0; v < chord.voiceCount; ++v)
        {
            auto& voice = chord.voices[v];
            voice.PushValues (voice.inputPitch, (float) voice.note + 0.05f * (float) (block % 5), 90.0f, 0.5f);
        }
        input = chord;
        DedoridFrame* out = module.Process (&input);
        module.ObserveFrame (out);
        benchmark::DoNotOptimize (out);
        beat += kBeatsPerBlock;
        if (beat >= 64.0)
            beat -= 64.0;
        ++block;
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void SequencerFullPageBlock (benchmark::State& state)
{
    Run<SequencerModule> (state, [] (int, int s) { return 1 + s % 2; });
}
BENCHMARK (SequencerFullPageBlock);

void ArpeggiatorFullPageBlock (benchmark::State& state)
{
    Run<ArpeggiatorModule> (state, [] (int, int) { return 1; });
}
BENCHMARK (ArpeggiatorFullPageBlock);

void ShredderFullPageBlock (benchmark::State& state)
{
    Run<ShredderModule> (state, [] (int, int) { return 1; });
}
BENCHMARK (ShredderFullPageBlock);
} // namespace grid_modules_bench
