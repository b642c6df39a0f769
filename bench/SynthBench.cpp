// The core-driven synths and the note carry-over, one 128-sample block at 44.1 kHz (2.902 ms
// of audio): each module's ProcessAudio with eight sounding voices (frame to MIDI, nodes into
// the core, rendering), each core's RenderBlock alone with eight voices, and CarryOverVoices
// over 16 voices. "rt_factor" is the block's duration over the time per block.

#include "modules/midi/NoteCarryOver.h"
#include "modules/synth/DX10.h"
#include "modules/synth/JX10.h"
#include "tests/SynthModuleFixture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace synth_bench
{
constexpr double kBlockSeconds = 128.0 / 44100.0;

void ReportRealTime (benchmark::State& state)
{
    state.counters["rt_factor"] =
        benchmark::Counter (kBlockSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// Each module with eight held voices whose pitches wander by a few cents every block.
void BM_SynthModuleProcessAudio (benchmark::State& state, bool jx10)
{
    tonvexa::test::SynthModuleFixture f;
    f.Make (jx10 ? "JX10 AM Synth" : "DX10 FM Synth");
    f.Prepare (44100);
    // Sustained programs, so all eight voices sound for the whole run.
    f.module->programSelector.Set (jx10 ? 26 : 9); // Synth Strings; FM Trumpet
    f.Run();
    for (int v = 0; v < 8; ++v)
        f.StartVoice (TakeNoteId(), 43 + 4 * v, 43.0f + 4.0f * (float) v, 110.0f, v % 6);
    f.Run();
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int v = 0; v < 8; ++v)
        {
            auto& voice = f.frame.voices[v];
            const float pitch = (float) voice.note + 0.1f * std::sin (0.05f * (float) (step + 11 * v));
            voice.PushValues (pitch, pitch, 110.0f, 0.5f);
        }
        benchmark::DoNotOptimize (f.Run());
        benchmark::ClobberMemory();
    }
    ReportRealTime (state);
}
BENCHMARK_CAPTURE (BM_SynthModuleProcessAudio, jx10, true);
BENCHMARK_CAPTURE (BM_SynthModuleProcessAudio, dx10, false);

// A core with eight voices sounding, rendered block after block with no MIDI.
void BM_SynthCoreRenderBlock (benchmark::State& state, bool jx10)
{
    std::unique_ptr<SynthCore> core;
    if (jx10)
        core = std::make_unique<JX10>();
    else
        core = std::make_unique<DX10>();
    core->SelectProgram (jx10 ? 26 : 9);
    juce::MidiBuffer notes;
    for (int v = 0; v < 8; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1 + v, 43 + 4 * v, (juce::uint8) 100), 0);
    float left[128], right[128];
    core->RenderBlock (left, right, 128, notes);
    const juce::MidiBuffer none;
    for (auto _ : state)
    {
        core->RenderBlock (left, right, 128, none);
        benchmark::DoNotOptimize (left[64]);
        benchmark::ClobberMemory();
    }
    ReportRealTime (state);
}
BENCHMARK_CAPTURE (BM_SynthCoreRenderBlock, jx10, true);
BENCHMARK_CAPTURE (BM_SynthCoreRenderBlock, dx10, false);

// A held frame of 16 voices brought up to date from an input frame with the same notes.
void BM_CarryOverVoices (benchmark::State& state)
{
    DedoridFrame input, held;
    for (int v = 0; v < DedoridFrame::kMaxVoices; ++v)
    {
        input.voices[v].Start (100 + v, 40 + 2 * v, 40.0f + 2.0f * (float) v, 80.0f, 0.5f, 0, v % 6);
        held.voices[v] = input.voices[v];
    }
    input.voiceCount = held.voiceCount = DedoridFrame::kMaxVoices;
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int v = 0; v < DedoridFrame::kMaxVoices; ++v)
            input.voices[v].PushValues (0.0f, (float) input.voices[v].note + 0.01f * (float) (step % 10), 80.0f, 0.5f);
        CarryOverVoices (held, input);
        benchmark::DoNotOptimize (held.voices[15].age);
    }
    ReportRealTime (state);
}
BENCHMARK (BM_CarryOverVoices);
} // namespace synth_bench
