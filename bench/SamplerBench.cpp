// The sampler module:
// - SamplerProcessAudio/6/2: one 128-sample block at 48 kHz with 6 held voices, each playing
//   two regions (layers 0 and 2; 24 filter runs per sample). Counter rt_factor: 2.67 ms (one
//   block) per time per block.
// - SamplerProcessAudio/16/1: the same with 16 voices of one region each.
// - SamplerLadderFilterProcess: one filter sample.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/sampler/SFZSamplerModule.h"
#include "modules/sampler/SamplerLadderFilter.h"
#include "RealTimeFactor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace sampler_bench
{
// Drives the module directly with a hand-made block and frame; the engine and player are there for
// what the module and its slot need. The first argument is the number of voices, and a second
// argument of 2 adds the second region.
void SamplerProcessAudio (benchmark::State& state)
{
    const int voiceCount = (int) state.range (0);
    const bool twoRegions = state.range (1) == 2;
    // Declared first so that it is destroyed last, after the objects that rely on JUCE being
    // initialised.
    juce::ScopedJuceInitialiser_GUI juce;
    auto api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    auto engine = std::make_unique<DedoridEngine> (nullptr);
    auto player = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
    engine->AddPlayer (player);
    api->AttachEngine (engine.get());
    engine->Prepare (48000);

    // A looped two-second sine at key 60, written beside a one-region bank.
    const auto folder = juce::File::createTempFile ("sampler-bench");
    // createTempFile only picks an unused path, so the folder still has to be made before files go
    // into it.
    folder.createDirectory();
    {
        std::vector<float> samples (96000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * (float) std::sin (2.0 * M_PI * 261.63 * (double) i / 48000.0);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (folder.getChildFile ("c.wav").createOutputStream());
        // The writer takes over the stream, hence the release() below, which keeps it from being
        // deleted twice. The writer's end at the closing brace completes the WAV header before the
        // bank is loaded.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        stream.release();
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }
    const auto bank = folder.getChildFile ("bank.sfz");
    // The loop is the second half of the sample. Without it a voice at key 60 would run out after
    // 96000 / 128 = 750 blocks, and later iterations would time silence.
    bank.replaceWithText ("<region> sample=c.wav pitch_keycenter=60 loop_start=48000 loop_end=96000\n");
    {
        // This scope ends the module before its folder is deleted and before the engine, whose
        // format manager it was given, goes.
        SecretModuleAPI slotApi (*api, 5);
        SFZSamplerModule module (slotApi, bank.getFullPathName(), LoadData {}, engine->GetAudioFormatManager());
        if (twoRegions)
            module.SetLayerGroup (2, 0, 48000.0);
        // Slot 5 is the module's own, as given to slotApi; its first 20 live values are copied
        // from the stored ones by hand.
        for (int i = 0; i < 20; ++i)
            player->GetLiveBank()[5][i] = player->GetStoredBank()[5][i];
        DedoridFrame frame;
        frame.Clear();
        // Six voices take keys 50 to 55, sixteen take 50 to 65. They are started once, before
        // timing, and stay held.
        for (int v = 0; v < voiceCount; ++v)
            frame.voices[frame.voiceCount++].Start (2000 + v, 50 + v, 50.0f + (float) v, 63.5f, 0.5f, 0, -1);
        DedoridAudioBlock block (128);
        for (auto _ : state)
        {
            block.sampleCount = 128;
            module.ProcessAudio (&block, &frame);
            benchmark::DoNotOptimize (block.MakeStereo()->left);
        }
        tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
    }
    folder.deleteRecursively();
    engine.reset();
}

void SamplerLadderFilterProcess (benchmark::State& state)
{
    SamplerLadderFilter filter;
    filter.Setup (48000.0f);
    filter.SetCutoff (2000.0f);
    float x = 0.1f;
    for (auto _ : state)
    {
        // The sign flips on each call, so the filter works on a changing input instead of settling
        // on a constant.
        x = -x;
        benchmark::DoNotOptimize (filter.Process (x));
    }
}
} // namespace sampler_bench

BENCHMARK (sampler_bench::SamplerProcessAudio)->Name ("SamplerProcessAudio")->Args ({ 6, 2 })->Args ({ 16, 1 })->Unit (benchmark::kMicrosecond);
BENCHMARK (sampler_bench::SamplerLadderFilterProcess)->Name ("SamplerLadderFilterProcess");
