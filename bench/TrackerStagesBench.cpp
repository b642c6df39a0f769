// Spectral follow-up stages on one 256-sample block of the spectrum module's spectra:
// BM_RetriggerProcessAudio is the re-attack follower with six incoming voices (a strummed E
// major chord, the spectra of its sustained part). The "rt_factor" counter is the block's
// real-time budget (5.805 ms at 44.1 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/SecretModuleAPI.h"
#include "framework/VoiceHarmonics.h"
#include "recognition/DFTModule.h"
#include "recognition/RetriggerTrackerModule2.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace tracker_stages_bench
{
void BM_RetriggerProcessAudio (benchmark::State& state)
{
    constexpr int rate = 44100;
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    DFTModule dft { api };
    RetriggerTrackerModule2 retrigger { api, &dft };
    dft.Prepare (1, rate, 256);
    retrigger.Prepare (1, rate, 256);
    retrigger.retriggerEnabled = true;

    const auto notes = tonvexa::test::StrummedEMajor();
    const auto audio = tonvexa::test::RenderPluckedStrings (notes, rate, 0.6);
    DedoridAudioBlock block { 256 };
    MonoBuffer* mono = block.MakeMono();
    for (int b = 0; b < 80; ++b)
    {
        std::copy_n (audio.data() + b * 256, 256, mono->samples);
        dft.ProcessAudio (&block, nullptr);
    }

    DedoridFrame incoming;
    incoming.Clear();
    for (const auto& n : notes)
    {
        auto& v = incoming.voices[incoming.voiceCount++];
        v.Start (TakeNoteId(), (int) n.midiNote, (float) n.midiNote, 50.0f, 0.5f, 0, incoming.voiceCount - 1);
        Harmonic h[DedoridFrame::kHarmonicCount];
        MeasureHarmonics ((float) MidiToHz (n.midiNote), dft.GetSpectra()->shortSpectrum, 4096.0 / rate, 1.0, h);
        v.SetHarmonics (h);
    }
    int step = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < incoming.voiceCount; ++i)
        {
            auto& v = incoming.voices[i];
            v.PushValues (v.pitch.Current(), v.pitch.Current(), 50.0f, 0.5f);
            if (++step % 97 == 0)
                v.age = 1; // now and then an onset, so the strength test runs
        }
        benchmark::DoNotOptimize (retrigger.ProcessAudio (&block, &incoming));
    }
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_RetriggerProcessAudio)->Unit (benchmark::kMicrosecond);
} // namespace tracker_stages_bench

#include "framework/LoadData.h"
#include "recognition/BaseTrackerModule.h"
#include "recognition/FinalTrackerModule.h"

namespace tracker_stages_bench
{
// BM_FinalTrackerBlock: the spectrum module and then the bass's final stage on one 256-sample
// block of a sustained plucked A1 (kind 20); real-time budget 5.805 ms at 44.1 kHz.
void BM_FinalTrackerBlock (benchmark::State& state)
{
    constexpr int rate = 44100;
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    BaseTrackerModule bass (20, api, 28, 83, false, BaseTrackerModule::FinalStageMaker (20));
    bass.StartTracking (rate);
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 33.0, 2.0, 0.6f } }, rate, 2.0);
    DedoridAudioBlock block { 256 };
    MonoBuffer* mono = block.MakeMono();
    const int first = (int) (0.3 * rate) / 256, last = (int) (1.8 * rate) / 256;
    int b = 0;
    auto next = [&] {
        std::copy_n (audio.data() + b * 256, 256, mono->samples);
        b = b + 1 < last ? b + 1 : first;
        return &block;
    };
    for (int i = 0; i < first; ++i)
        bass.TrackBlock256 (next());
    DedoridFrame frame;
    frame.Clear();
    for (auto _ : state)
    {
        auto* in = next();
        bass.spectrum->ProcessAudio (in, &frame);
        benchmark::DoNotOptimize (bass.finalTracker->ProcessAudio (in, &frame));
    }
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_FinalTrackerBlock)->Unit (benchmark::kMicrosecond);
} // namespace tracker_stages_bench
