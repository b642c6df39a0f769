// One 128-sample block at 44.1 kHz (2.902 ms) with 16 input voices through the MIDI effects:
// Scale Filter, String Filter on an eight-channel block, Auto Bassist, Sustain in its piano
// kind and Legato with both stages. Every block one voice restarts as a new note (a new id),
// so admissions, releases and steals run as they do while playing. Time per block, and the
// real-time factor against the block's 2.902 ms.

#include "app/MotherModuleAPI.h"
#include "bench/RealTimeFactor.h"
#include "bench/ScratchDataFolder.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/BassFilterModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/SustainModule.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace midi_effect_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

struct Host
{
    tonvexa::bench::ScratchDataFolder scratch { "tonvexa-midi-effect-bench" };  // declared first: named before the engine is made

    Host()
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        mother->SetInstrumentKind (StringFilterModule::kHexTrackerKind);
        api = std::make_unique<SecretModuleAPI> (*mother, 6);
    }
    ~Host()
    {
        api.reset();
        engine.reset();
    }

    // The module's settings from text lines, then the stored parameters published as the
    // player does.
    LoadData Settings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        node = parser.ParseNode();
        LoadData data;
        data.settings = node.get();
        return data;
    }
    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }

    std::unique_ptr<MotherModuleAPI> mother =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> node;
};

// 16 sounding voices on six strings; `Step` ages them by one block and restarts one.
struct Voices
{
    DedoridFrame frame;
    int step = 0;
    int nextId = 50000;

    Voices()
    {
        frame.blockMs = (float) kBlockMs;
        for (int v = 0; v < DedoridFrame::kMaxVoices; ++v)
            Start (v);
        frame.voiceCount = DedoridFrame::kMaxVoices;
    }
    void Start (int v)
    {
        const int note = 40 + (v * 5 + step) % 36;
        frame.voices[v].Start (nextId++, note, (float) note + 0.2f, 60.0f + (float) (v * 7 % 50), 0.5f, 0, v % 6);
    }
    void Step()
    {
        ++step;
        for (int v = 0; v < DedoridFrame::kMaxVoices; ++v)
        {
            auto& voice = frame.voices[v];
            voice.PushValues (voice.inputPitch, (float) voice.note + 0.03f * (float) (step % 7), voice.pressure.Current(),
                              0.5f);
        }
        Start (step % DedoridFrame::kMaxVoices);
    }
};

void Run (benchmark::State& state, const std::function<std::unique_ptr<DedoridModule> (Host&)>& make, bool eightChannels)
{
    Host host;
    auto module = make (host);
    host.Publish();
    DedoridAudioBlock block (128);
    EightChannelBuffer* channels = eightChannels ? block.MakeEightChannel() : nullptr;
    Voices voices;
    DedoridFrame input;
    for (auto _ : state)
    {
        voices.Step();
        input = voices.frame;
        DedoridFrame* out = module->Process (&input);
        if (channels != nullptr)
            out = module->ProcessAudio (&block, out);
        benchmark::DoNotOptimize (out);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void ScaleFilterBlock (benchmark::State& state)
{
    Run (state, [] (Host& h) { return std::make_unique<ScaleFilterModule> (*h.api, h.Settings ("root : 2\nmode : 1")); },
         false);
}
BENCHMARK (ScaleFilterBlock);

void StringFilterEightChannelBlock (benchmark::State& state)
{
    Run (state,
         [] (Host& h) {
             return std::make_unique<StringFilterModule> (*h.api, h.Settings ("strings : [on,off,on,off,on,on]"));
         },
         true);
}
BENCHMARK (StringFilterEightChannelBlock);

void AutoBassistBlock (benchmark::State& state)
{
    Run (state,
         [] (Host& h) { return std::make_unique<BassFilterModule> (*h.api, BassFilterModule::Bass, h.Settings ("to : 57")); },
         false);
}
BENCHMARK (AutoBassistBlock);

void SustainPianoBlock (benchmark::State& state)
{
    Run (state,
         [] (Host& h) {
             return std::make_unique<SustainModule> (*h.api, h.Settings ("kind : piano\nenabled : 1.00\nrelease : 0.50"));
         },
         false);
}
BENCHMARK (SustainPianoBlock);

void LegatoBlock (benchmark::State& state)
{
    Run (state,
         [] (Host& h) {
             return std::make_unique<LegatoModule> (*h.api, h.Settings ("enable : 1.00\nstealing : 5\nextending : 13"));
         },
         false);
}
BENCHMARK (LegatoBlock);
} // namespace midi_effect_bench
