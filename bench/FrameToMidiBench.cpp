// The MIDI conversion of one block: six bending voices, through the MIDI output converter in
// the MPE and the legacy format (the legacy one builds its semitone frame first).

#include "framework/DedoridAudioBlock.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "modules/midi/AbstractMIDIOutputModule.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace frame_to_midi_bench
{
// Times turning a frame of six held voices into MIDI, once per format chosen by the benchmark
// argument. The parameters and format fields are set before the loop; each pass then bends the
// voices, hands the frame over with TakeFrame and converts it with ConvertFrame, in that order.
// The bending is part of the measured time.
void BM_FrameToMidi (benchmark::State& state)
{
    const bool mpe = state.range (0) != 0;
    ParameterBlock parameters;
    parameters[0].Init (ModulationNode::Scalar);
    parameters[0].StoreValue (1.0f);
    parameters[1].Init (ModulationNode::Scalar);
    parameters[2].Init (ModulationNode::Strike);
    parameters[3].Init (ModulationNode::Pressure);
    parameters[4].Init (ModulationNode::Brightness);
    parameters[5].Init (ModulationNode::Scalar);
    parameters[5].StoreValue (0.5f);
    parameters[6].Init (ModulationNode::Pressure);
    // Keeps a pointer to the parameters, which are therefore declared first and outlive it.
    AbstractMIDIOutputModule::AbstractProcessor processor (&parameters);
    processor.sampleRate = 48000;
    processor.mpe.store (mpe ? 1 : 0);
    processor.multiChannel.store (mpe ? 1 : 0);
    processor.bendRange.store (mpe ? 48 : 2);

    DedoridFrame frame;
    for (int v = 0; v < 6; ++v)
        frame.AddVoice (TakeNoteId(), v, 40 + 5 * v, 100.0f, 0);
    DedoridAudioBlock block (128);
    int step = 0;
    for (auto _ : state)
    {
        ++step;
        for (int v = 0; v < 6; ++v)
        {
            auto& voice = frame.voices[v];
            // The pitch stays within 0.4 of the voice's note, inside either bend range: at step 31
            // voice 0 is at about 40.4. The 7 * v offset keeps the voices from bending in unison.
            voice.PushValues (0.0f, (float) voice.note + 0.4f * std::sin (0.05f * (float) (step + 7 * v)),
                              80.0f + (float) (step % 20), 0.5f);
        }
        processor.TakeFrame (&frame);
        benchmark::DoNotOptimize (processor.ConvertFrame (&block, nullptr));
        benchmark::DoNotOptimize (processor.midi.getNumEvents());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_FrameToMidi)->ArgName ("mpe")->Arg (1)->Arg (0);
} // namespace frame_to_midi_bench
