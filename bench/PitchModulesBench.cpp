// One 128-sample block at 44.1 kHz (2.902 ms) with eight gliding voices on an eight-channel
// block through each pitch-changing effect: Transpose, Chord Shifter, String Retuning,
// Chromatic, Vibrato, and Retuning in generated and in file mode. Time per block, and the
// real-time factor against the block's 2.902 ms.

#include "bench/RealTimeFactor.h"
#include "bench/ScratchDataFolder.h"
#include "modules/midi/ChordShifterModule.h"
#include "modules/midi/ChromaticModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/StringRetuningModule.h"
#include "modules/midi/TransposeModule.h"
#include "modules/midi/VibratoModule.h"
#include "tests/MidiEffectFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>

namespace pitch_modules_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;
using tonvexa::test::MidiEffectFixture;

// make builds the module on the fixture, so the benchmarks share the notes, the audio and the
// timed loop and differ only in the module and its settings.
void Run (benchmark::State& state, const std::function<DedoridModule& (MidiEffectFixture&)>& make)
{
    // Declared outside the inner block, so the folder outlives the fixture.
    const tonvexa::bench::ScratchDataFolder scratch ("tonvexa-pitch-bench");
    {
        MidiEffectFixture f;
        f.api->SetInstrumentKind (ChordShifterModule::kHexTrackerKind);
        DedoridModule& module = make (f);
        module.Prepare (0, 44100, 128);
        tonvexa::test::NoteScript s;
        // Eight voices on six strings: v % 6 puts voices 6 and 7 on strings 0 and 1 again. The
        // notes run from 40 to 75 in fives, each pitch 0.1 above its note.
        for (int v = 0; v < 8; ++v)
            s.Strike (7000 + v, 40 + 5 * v, 90.0f, v % 6, 40.1f + 5.0f * (float) v);
        DedoridAudioBlock audio (128);
        tonvexa::test::FillEightChannels (audio);
        int block = 0;
        for (auto _ : state)
        {
            s.Next();
            // Each voice swings 0.4 around its starting pitch, one step of phase after the voice
            // before it: voice 0 moves between 39.7 and 40.5. The modules therefore see moving
            // pitches, not held ones.
            for (int v = 0; v < 8; ++v)
                s.Glide (7000 + v, 40.1f + 5.0f * (float) v + 0.4f * std::sin (0.05f * (float) (block + v)));
            ++block;
            // The module gets a pointer to this copy, so whatever it writes there does not reach
            // the script's own frame.
            f.input = s.frame;
            // Process comes first because ProcessAudioBlock takes the frame it returns. Both are
            // timed, as are the script's steps above.
            DedoridFrame* out = module.Process (&f.input);
            benchmark::DoNotOptimize (module.ProcessAudioBlock (&audio, out, nullptr));
        }
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void TransposeBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<TransposeModule> ("enable : 1.00\ncents : 0.70"); });
}
BENCHMARK (TransposeBlock);

void ChordShifterBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<ChordShifterModule> ("morph : 0.80"); });
}
BENCHMARK (ChordShifterBlock);

void StringRetuningBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& {
        return f.Make<StringRetuningModule> ("enable : 1.00\nsemitones : [1,-2,0,3,0,5]");
    });
}
BENCHMARK (StringRetuningBlock);

void ChromaticBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& { return f.Make<ChromaticModule> (nullptr); });
}
BENCHMARK (ChromaticBlock);

void VibratoBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& {
        auto& m = f.Make<VibratoModule> (nullptr);
        // The module gets no settings text, so parameter 0 is set once Make has created it.
        f.SetParameter (0, 1.0f);
        return m;
    });
}
BENCHMARK (VibratoBlock);

void RetuningGeneratedBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& {
        return f.Make<RetuningModule> ("notesInScale : 7\nkeyCenter : 40\npc0 : 0.50\npc1 : 0.80\npc3 : 0.40");
    });
}
BENCHMARK (RetuningGeneratedBlock);

void RetuningFileBlock (benchmark::State& state)
{
    Run (state, [] (MidiEffectFixture& f) -> DedoridModule& {
        std::string lines;
        // Nineteen equal steps of an octave, from 63.157895 at i = 1 to 1200.000000 at i = 19; the
        // starting note at 0 cents has no line.
        for (int i = 1; i <= 19; ++i)
            lines += "cents " + std::to_string (i) + " : " + std::to_string (1200.0 * i / 19) + "\n";
        // The text lives only until the lambda returns, so this pointer must not be kept beyond
        // that.
        return f.Make<RetuningModule> (lines.c_str());
    });
}
BENCHMARK (RetuningFileBlock);
} // namespace pitch_modules_bench
