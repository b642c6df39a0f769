// The sampled pianos, one 128-sample block at 44.1 kHz (2.902 ms of audio): each core's
// RenderBlock with 32 sounding voices, and each piano processor's ProcessAudio (quantising,
// frame to MIDI, rendering) with six held string voices. "rt_factor" is the block's duration
// over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "modules/synth/Synth.h"
#include "modules/synth/mdaEPiano.h"
#include "modules/synth/mdaPiano.h"
#include "bench/RealTimeFactor.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace piano_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

template <typename Core>
void BM_PianoCoreRenderBlock (benchmark::State& state)
{
    auto core = std::make_unique<Core>();
    core->SetSampleRate (44100.0f);
    core->SetParameter (0, 1.0f); // longest decay: the voices keep sounding
    juce::MidiBuffer notes;
    // 32 different notes, 36 to 98 in steps of two, with velocities 40 to 102, all at sample 0.
    for (int v = 0; v < 32; ++v)
        notes.addEvent (juce::MidiMessage::noteOn (1, 36 + 2 * v, (juce::uint8) (40 + v * 2)), 0);
    float left[128], right[128];
    // Starts the notes before the clock runs. The timed calls get the empty buffer, so they
    // measure sounding voices and no note events.
    core->RenderBlock (left, right, 128, notes);
    const juce::MidiBuffer none;
    for (auto _ : state)
    {
        core->RenderBlock (left, right, 128, none);
        benchmark::DoNotOptimize (left[0]);
        benchmark::ClobberMemory();
        state.PauseTiming();
        // The check and the restart sit in the pause, so neither is timed. The block of 0 samples
        // passes the same 32 note-ons again without asking for audio.
        if (core->ActiveVoices() < 32) // keep all 32 sounding
            core->RenderBlock (left, right, 0, notes);
        state.ResumeTiming();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK_TEMPLATE (BM_PianoCoreRenderBlock, mdaPiano);
BENCHMARK_TEMPLATE (BM_PianoCoreRenderBlock, mdaEPiano);

template <typename Processor>
void BM_PianoProcessAudio (benchmark::State& state)
{
    Processor processor { LoadData {} };
    processor.PrepareToRun (44100, 128);
    processor.SetParameterValue (0, 1.0);
    DedoridAudioBlock block (128);
    block.sampleCount = 128;
    DedoridFrame frame;
    frame.Clear();
    const int strings[] = { 40, 45, 50, 55, 59, 64 };
    // Each Start fills the next voice and raises voiceCount, which ends at 6. The string numbers
    // run backwards: note 40 is on string 5, note 64 on string 0.
    for (int s = 0; s < 6; ++s)
        frame.voices[frame.voiceCount++].Start (TakeNoteId(), strings[s], (float) strings[s], 100.0f, 0.5f, 0, 5 - s);
    // The first block, in which the six voices are new, is processed off the clock.
    processor.ProcessAudio (block, &frame, nullptr);
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int v = 0; v < frame.voiceCount; ++v)
        {
            auto& voice = frame.voices[v];
            // Each pitch swings 0.1 around its note at 0.05 radian a block, about 126 blocks a
            // cycle. The voices are 11 steps of phase apart, so they do not move together.
            const float pitch = (float) voice.note + 0.1f * std::sin (0.05f * (float) (step + 11 * v));
            voice.PushValues (pitch, pitch, 100.0f, 0.5f);
        }
        benchmark::DoNotOptimize (processor.ProcessAudio (block, &frame, nullptr));
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK_TEMPLATE (BM_PianoProcessAudio, PianoSynth);
BENCHMARK_TEMPLATE (BM_PianoProcessAudio, EPianoSynth);
} // namespace piano_bench
