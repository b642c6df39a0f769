// The looper and the recorder on the audio thread, one 128-sample block at 48 kHz each
// (counter rt_factor: 2.67 ms, one block, per time per block):
// - LooperRecord: LiveTracksModule::Process while 8 voices are recorded (the transport runs,
//   the voices restart every 300 blocks so notes are closed into the store).
// - LooperReplay: Process while a loop of 8 voices plays back.
// - RecorderRecordChain: RecorderBackingMediaModule::ProcessAudio in "Record Chain" with the
//   level display updated.
// Memory reserved at construction: the looper about 14.6 MB, the recorder 80 MB.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/sampler/LooperModule.h"
#include "modules/sampler/RecorderBackingMediaModule.h"
#include "RealTimeFactor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace looper_recorder_bench
{
struct Host
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    std::shared_ptr<DedoridPlayer> player = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
    std::unique_ptr<SecretModuleAPI> slotApi;
    double beat = 0.0;

    Host()
    {
        engine->AddPlayer (player);
        api->AttachEngine (engine.get());
        engine->Prepare (48000);
        slotApi = std::make_unique<SecretModuleAPI> (*api, 5);
        engine->GetTransport().playing.store (1);
        engine->GetTransport().tempo.store (120);
    }
    ~Host()
    {
        slotApi.reset();
        engine.reset();
    }
    void Set (int parameter, float value)
    {
        slotApi->SetParameterValue (0, parameter, value);
        for (int i = 0; i < 20; ++i)
            player->GetLiveBank()[5][i] = player->GetStoredBank()[5][i];
    }
    void Advance()
    {
        engine->GetTransport().ppqPosition.store (beat);
        beat += 128.0 / 48000.0 * 2.0;
    }
};

void PressAll (DedoridFrame& in)
{
    in.voiceCount = 8;
    for (int i = 0; i < 8; ++i)
        in.voices[i].Start (TakeNoteId(), 48 + 3 * i, 48.0f + 3.0f * (float) i, 40.0f, 0.5f, 0, -1);
}

void Looper (benchmark::State& state, bool replay)
{
    Host host;
    auto looper = std::make_unique<LooperModule> (*host.slotApi, host.engine->GetAudioFormatManager(), LoadData {});
    looper->Prepare (0, 48000, 128);
    DedoridFrame in;
    in.Clear();
    host.beat = 8.0;
    host.Set (1, 1.0f);
    if (replay)
    {
        // Eight voices of two beats in a loop of one bar, then playback.
        PressAll (in);
        for (int b = 0; b < 375; ++b)
        {
            host.Advance();
            looper->Process (&in);
        }
        in.voiceCount = 0;
        for (int b = 0; b < 375; ++b)
        {
            host.Advance();
            looper->Process (&in);
        }
        host.Set (1, 0.0f);
    }
    int block = 0;
    for (auto _ : state)
    {
        if (! replay && block++ % 300 == 0)
            PressAll (in);
        // Recording stays within its 30 seconds.
        if (! replay && host.beat > 60.0)
            host.beat = 8.0;
        host.Advance();
        benchmark::DoNotOptimize (looper->Process (&in));
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}

void LooperRecord (benchmark::State& state)
{
    Looper (state, false);
}

void LooperReplay (benchmark::State& state)
{
    Looper (state, true);
}

void RecorderRecordChain (benchmark::State& state)
{
    Host host;
    auto recorder =
        std::make_unique<RecorderBackingMediaModule> (*host.slotApi, host.engine->GetAudioFormatManager(), LoadData {});
    recorder->Prepare (0, 48000, 128);
    host.Set (1, 1.0f);
    DedoridAudioBlock block (128);
    auto* stereo = block.MakeStereo();
    for (int i = 0; i < 128; ++i)
        stereo->left[i] = stereo->right[i] = 0.1f;
    for (auto _ : state)
    {
        // Started again before the recording fills up.
        if (recorder->GetRecordedSamples() > RecorderBackingMediaModule::kMaxSamples - 1024)
            recorder->RequestClear();
        recorder->ProcessAudio (&block, nullptr);
        recorder->ObserveFrame (nullptr);
        benchmark::DoNotOptimize (stereo->left[0]);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128.0 / 48.0);
}

BENCHMARK (LooperRecord);
BENCHMARK (LooperReplay);
BENCHMARK (RecorderRecordChain);
} // namespace looper_recorder_bench
