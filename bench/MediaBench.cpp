// The media modules, sample loading and fingerprints:
// - MediaProcessAudio: the loop module's whole audio operation for one 128-sample block at
//   48 kHz, playing a 44.1 kHz file (the transport runs; the file restarts on beats). Counter
//   rt_factor: 2.67 ms (one block) per time per block.
// - ResampleRegion: one 2-second stereo region from 44.1 to 48 kHz.
// - DecodeSpectralEntry: a 200-frame spectral-archive entry of key 57 at 44.1 kHz.
// - BufferFingerprint: the band levels of 2048 samples.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/sampler/LoopMediaModule.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "modules/sampler/SpectralFingerprint.h"
#include "RealTimeFactor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <memory>
#include <vector>

namespace media_bench
{
// Each sample takes its phase from its index instead of a running sum, so rounding does not build
// up over long buffers. The peak is 0.5.
std::vector<float> Sine (int frames, double hz, double rate)
{
    std::vector<float> out ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        out[(size_t) i] = 0.5f * (float) std::sin (2.0 * M_PI * hz * i / rate);
    return out;
}

void MediaProcessAudio (benchmark::State& state)
{
    // Declared first so that JUCE's message system outlives every object below it.
    juce::ScopedJuceInitialiser_GUI juce;
    auto api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    auto engine = std::make_unique<DedoridEngine> (nullptr);
    auto player = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
    engine->AddPlayer (player);
    api->AttachEngine (engine.get());
    engine->Prepare (48000);

    // The inner scope ends the writer before the module opens the file: destroying it completes
    // the WAV header and closes the stream.
    const auto file = juce::File::createTempFile (".wav");
    {
        const auto samples = Sine (44100 * 4, 220.0, 44100.0);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        // The writer deletes the stream it was made with, so the unique_ptr has to give it up or
        // it would be deleted twice.
        stream.release();
        const float* channels[] = { samples.data() };
        writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    }
    {
        // The module lives in its own scope, so it is gone before the file is deleted and the
        // engine destroyed. Building it outside the loop keeps its construction out of the timing.
        SecretModuleAPI slotApi (*api, 5);
        LoopMediaModule module (slotApi, engine->GetAudioFormatManager(), file.getFullPathName().toStdString());
        // Slot 5 here must match the slot given to slotApi. The stored values are copied to the
        // live bank by hand before the first block.
        for (int i = 0; i < 20; ++i)
            player->GetLiveBank()[5][i] = player->GetStoredBank()[5][i];
        auto& transport = engine->GetTransport();
        transport.playing.store (1);
        transport.tempo.store (120);
        double beat = 0.0;
        DedoridAudioBlock block (128);
        for (auto _ : state)
        {
            transport.ppqPosition.store (beat);
            // At tempo 120 there are 2 beats per second, so a block advances 128 / 48000 * 2 =
            // 0.00533 beats and a beat passes every 187.5 blocks. The factor 2.0 has to change
            // with the tempo.
            beat += 128.0 / 48000.0 * 2.0;
            block.sampleCount = 128;
            module.ProcessAudio (&block, nullptr);
            benchmark::DoNotOptimize (block.MakeStereo()->left);
        }
        tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
    }
    file.deleteFile();
    engine.reset();
}

void ResampleRegionBench (benchmark::State& state)
{
    SampleRegion region;
    region.pitch_keycenter = 60;
    region.sampleRate = 44100.0f;
    region.end = 88200;
    // The sine runs 300 frames past the region's end at 88200 (2 s at 44.1 kHz).
    region.left = Sine (88500, 261.6, 44100.0);
    region.right = region.left;
    // Key 60 equals the key centre, so only the sample rates differ, not the pitch.
    for (auto _ : state)
        benchmark::DoNotOptimize (ResampleRegion (region, 60, 48000.0));
}

void DecodeSpectralEntryBench (benchmark::State& state)
{
    std::vector<uint8_t> entry (200 * 96, 0);
    for (size_t f = 0; f < 200; ++f)
        for (size_t j = 1; j < 48; ++j)
        {
            // Values fall as 20000 / j, from 20000 at j = 1 to 425 at j = 47, and are stored low
            // byte first: 20000 (0x4E20) becomes 0x20, 0x4E. Index 0 of each 96-byte frame stays
            // zero.
            const auto v = (int16_t) (20000 / (int) j);
            entry[f * 96 + j * 2] = (uint8_t) (v & 0xff);
            entry[f * 96 + j * 2 + 1] = (uint8_t) ((uint16_t) v >> 8);
        }
    for (auto _ : state)
    {
        // A new region each pass keeps one decode from reusing the last one's buffers; its
        // construction and destruction are timed too.
        SampleRegion region;
        region.pitch_keycenter = 57;
        region.sampleRate = 44100.0f;
        DecodeSpectralEntry (region, entry.data(), entry.size());
        benchmark::DoNotOptimize (region.left.data());
    }
}

void BufferFingerprint (benchmark::State& state)
{
    const auto samples = Sine (2048, 440.0, 44100.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (ComputeBufferFingerprint (samples.data()));
}

BENCHMARK (MediaProcessAudio);
// The Bench suffix keeps these functions apart from the ones they call; the reported names drop
// it.
BENCHMARK (ResampleRegionBench)->Name ("ResampleRegion")->Unit (benchmark::kMillisecond);
BENCHMARK (DecodeSpectralEntryBench)->Name ("DecodeSpectralEntry")->Unit (benchmark::kMillisecond);
BENCHMARK (BufferFingerprint)->Unit (benchmark::kMicrosecond);
} // namespace media_bench
