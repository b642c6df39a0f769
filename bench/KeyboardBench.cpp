// The keyboard display: one 128-sample block at 44.1 kHz (2.902 ms) through ProcessAudio and
// ObserveFrame with eight gliding voices and their trails and a mouse note, in every view
// (real-time factor against the block); and one panel Render per view into the recorded draw
// list (time per frame against 16.7 ms).

#include "app/MotherModuleAPI.h"
#include "bench/RealTimeFactor.h"
#include "bench/ScratchDataFolder.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/KeyboardModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/TestRenderLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace keyboard_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

// Everything one keyboard module needs to run without a plug-in host. The default member
// initialisers build the scratch folder, the mother and the engine in declaration order before the
// constructor body runs, so the body can use all three.
struct Host
{
    tonvexa::bench::ScratchDataFolder scratch { "tonvexa-keyboard-bench" };  // declared first: named before the engine is made

    Host()
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, 6);
        keyboard = std::make_unique<KeyboardModule> (*api, LoadData {});
    }
    // Tears down users before what they were built on: the module, then its API object, then the
    // engine. The mother and the scratch folder outlive them and go afterwards as ordinary
    // members.
    ~Host()
    {
        keyboard.reset();
        api.reset();
        engine.reset();
    }

    std::unique_ptr<MotherModuleAPI> mother =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_VST3);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<KeyboardModule> keyboard;
};

// Seven voices on six strings (the mouse note makes eight), gliding; one restarts per block.
struct Voices
{
    DedoridFrame frame;
    int step = 0;
    int nextId = 70000;

    Voices()
    {
        frame.Clear();
        frame.blockMs = (float) kBlockMs;
        for (int v = 0; v < 7; ++v)
            Start (v);
        frame.voiceCount = 7;
    }
    void Start (int v)
    {
        // Notes stay within 40 to 69 and move as the step advances: voice 1 starts on 45 at step 0
        // and on 46 at step 1. Voice 6 shares index 0 with voice 0 in the last argument.
        const int note = 40 + (v * 5 + step) % 30;
        frame.voices[v].Start (nextId++, note, (float) note, 60.0f + (float) (v * 7 % 50), 0.5f, 0, v % 6);
    }
    void Step()
    {
        ++step;
        for (int v = 0; v < 7; ++v)
        {
            auto& voice = frame.voices[v];
            // The offset from the note runs from -0.6 to +0.6 in steps of 0.3 over five blocks,
            // then jumps back to -0.6.
            voice.PushValues (voice.inputPitch, (float) voice.note + 0.3f * (float) (step % 5) - 0.6f, voice.pressure.Current(),
                              0.5f);
        }
        // Comes after the pushes, so the restarted voice begins exactly on its new note, under a
        // fresh id. Each voice is restarted every seventh block.
        Start (step % 7);
    }
};

void KeyboardBlock (benchmark::State& state)
{
    Host host;
    host.keyboard->typeSelector.Set ((int) state.range (0));
    host.keyboard->QueueMouseEvent (60, 64.0f, 0.5f);
    DedoridAudioBlock block (128);
    Voices voices;
    DedoridFrame input;
    for (auto _ : state)
    {
        voices.Step();
        // The module gets a mutable pointer, so it works on a copy and nothing it writes there
        // carries over into the next step of the voices.
        input = voices.frame;
        DedoridFrame* out = host.keyboard->ProcessAudio (&block, &input);
        host.keyboard->ObserveFrame (out);
        benchmark::DoNotOptimize (out);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (KeyboardBlock)->DenseRange (0, 4);

// The timed loop also advances the voices and runs an audio block, so each frame has new data to
// draw. No mouse note is queued here.
void KeyboardPanelFrame (benchmark::State& state)
{
    Host host;
    host.keyboard->typeSelector.Set ((int) state.range (0));
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (1200, 240);
    DedoridAudioBlock block (128);
    Voices voices;
    DedoridFrame input;
    host.keyboard->SetupPanel ("Keyboard");
    MouseState mouse;
    mouse.x = 300;
    mouse.y = 200;
    for (auto _ : state)
    {
        voices.Step();
        input = voices.frame;
        host.keyboard->ObserveFrame (host.keyboard->ProcessAudio (&block, &input));
        // Without this the sprites of earlier iterations could pile up in the list and the count
        // below would not be that of one frame.
        host.api->ResetDrawList();
        host.keyboard->Render (panel, mouse, loop);
        benchmark::DoNotOptimize (host.api->GetSprites().size());
    }
    // As a rate, this is divided by the elapsed time, giving 16.7 ms over the time per iteration:
    // 1.67 ms per iteration reports 10, and higher is faster.
    state.counters["budget_share"] = benchmark::Counter (16.7 / 1000.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (KeyboardPanelFrame)->DenseRange (0, 4);
} // namespace keyboard_bench
