// The "Tonvexa 3.1" tracker analyses inside the audio callback: one 128-sample engine block of
// its ProcessAudio on a sounding note (a steady harmonic tone at A3), and its two heaviest
// parts alone: the update of both resonator banks and the salience pass over 200 bands. The
// block's real-time budget is 2.902 ms at 44.1 kHz (2.667 ms at 48 kHz); "rt_factor" is that
// budget over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/ResonatorBank.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Tonvexa31Module.h"
#include "tests/HostApiFixture.h"
#include "tests/Tonvexa31Fixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace tonvexa31_bench
{
constexpr int kBlock = 128;

// The module prepared for the rate, with 1 s of the tone already analysed; next() hands out
// the following blocks of the tone in a loop.
struct SoundingNote
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi { *host.api, 1 };
    std::unique_ptr<Tonvexa31Module> module = std::make_unique<Tonvexa31Module> (slotApi, Tonvexa31Module::kLowestFrequency);
    std::vector<MonoBuffer> tone;
    std::size_t position = 0;
    DedoridAudioBlock block { kBlock };

    explicit SoundingNote (int rate)
    {
        module->Prepare (1, rate, kBlock);
        // One second of blocks: the tone is periodic enough for the loop's seam not to matter.
        tone.resize ((std::size_t) (rate / kBlock));
        for (std::size_t b = 0; b < tone.size(); ++b)
            tonvexa::test::HarmonicTone (tone[b], kBlock, 220.0, rate, (long) (b * kBlock));
        block.mono = new MonoBuffer();
        for (std::size_t b = 0; b < tone.size(); ++b)
            Process();
    }

    DedoridFrame* Process() noexcept
    {
        block.format = DedoridAudioBlock::Mono;
        *block.mono = tone[position];
        position = (position + 1) % tone.size();
        return module->ProcessAudio (&block, nullptr);
    }
};

void SetCounters (benchmark::State& state, int rate)
{
    tonvexa::bench::SetRealTimeFactor (state, kBlock * 1000.0 / rate);
}

void BM_Tonvexa31Process (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    SoundingNote note (rate);
    for (auto _ : state)
        benchmark::DoNotOptimize (note.Process());
    state.counters["voices"] = note.module->outputFrame.voiceCount;
    SetCounters (state, rate);
}
BENCHMARK (BM_Tonvexa31Process)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

void BM_Tonvexa31BankUpdates (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    SoundingNote note (rate);
    for (auto _ : state)
    {
        const MonoBuffer& samples = note.tone[note.position];
        note.position = (note.position + 1) % note.tone.size();
        note.module->longBank->Update (samples.samples, kBlock);
        note.module->shortBank->Update (samples.samples, kBlock);
        benchmark::ClobberMemory();
    }
    SetCounters (state, rate);
}
BENCHMARK (BM_Tonvexa31BankUpdates)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

void BM_Tonvexa31Salience (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    SoundingNote note (rate);
    for (auto _ : state)
    {
        note.module->FormSalience();
        benchmark::ClobberMemory();
    }
    SetCounters (state, rate);
}
BENCHMARK (BM_Tonvexa31Salience)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace tonvexa31_bench
