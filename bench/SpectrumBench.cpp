// One analysis hop of the recognition front end and candidate search, on a C major triad
// (C3, E3, G3) made of harmonic tones: the monophonic set-up (frame 1152·f, exponent 18) and
// the polyphonic one (frame 2048·f, exponent 8) at 44.1 and 48 kHz, and ConfirmNote with a
// three-note context. The "realtime" counter is hop duration / time per hop.

#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/STFT.h"
#include "recognition/SpectrumFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace spectrum_bench
{
// One second of the triad at the given rate, already scaled as the tracker module feeds it.
std::vector<float> TriadAudio (int rate)
{
    std::vector<float> audio (std::size_t (rate), 0.0f);
    for (int note : { 48, 52, 55 })
    {
        const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        for (int k = 1; k <= 12; ++k)
            for (std::size_t i = 0; i < audio.size(); ++i)
                audio[i] += float (0.05 / k * std::sin (2.0 * 3.14159265358979 * k * hz * double (i) / rate + k)
                                   * std::exp (-2.0 * double (i) / rate));
    }
    return audio;
}

void MonoHop (benchmark::State& state)
{
    const int rate = int (state.range (0));
    const auto audio = TriadAudio (rate);
    GuitarMonoRecognitionProcessor processor (0, rate);
    auto frame = std::make_unique<SpectrumFrame>();
    auto search = std::make_unique<PitchCandidateSearch>();
    std::vector<float> second (1024);
    double secondWidth = 0.0;
    std::size_t block = 0;
    const std::size_t blocks = audio.size() / 256;
    for (auto _ : state)
    {
        const float* samples = audio.data() + 256 * (block++ % blocks);
        if (processor.ComputeSpectrum (samples, 256, frame->amplitude, second.data(), frame->binWidth, secondWidth))
        {
            frame->Derive();
            benchmark::DoNotOptimize (FindPitchCandidates (*search, frame->amplitude, processor.GetBaseRate(), 18, 1.5f));
        }
    }
    state.counters["realtime"] = benchmark::Counter (double (state.iterations()) * 256.0 / rate, benchmark::Counter::kIsRate);
}

void PolyHop (benchmark::State& state)
{
    const int rate = int (state.range (0));
    const auto audio = TriadAudio (rate);
    int baseRate = 0, factor = 0;
    GuitarSpectrumProcessor::FindRateFamily (rate, baseRate, factor);
    GuitarSpectrumProcessor processor (GuitarSpectrumProcessor::FrameLengthFor (baseRate, factor, 2048), 256 * factor,
                                       8192 * factor);
    auto frame = std::make_unique<SpectrumFrame>();
    auto search = std::make_unique<PitchCandidateSearch>();
    std::size_t block = 0;
    const std::size_t blocks = audio.size() / 256;
    for (auto _ : state)
    {
        processor.stft->Push (audio.data() + 256 * (block++ % blocks), 256, 0.33f);
        processor.stft->TransformWindowed (frame->amplitude, 1024);
        frame->Derive();
        benchmark::DoNotOptimize (FindPitchCandidates (*search, frame->amplitude, baseRate, 8, 1.5f));
    }
    state.counters["realtime"] = benchmark::Counter (double (state.iterations()) * 256.0 / rate, benchmark::Counter::kIsRate);
}

void ConfirmTriadNote (benchmark::State& state)
{
    const int rate = 44100;
    const auto audio = TriadAudio (rate);
    GuitarMonoRecognitionProcessor processor (0, rate);
    auto frame = std::make_unique<SpectrumFrame>();
    auto search = std::make_unique<PitchCandidateSearch>();
    std::vector<float> second (1024);
    double secondWidth = 0.0;
    for (std::size_t b = 0; b < 40; ++b)
        processor.ComputeSpectrum (audio.data() + 256 * b, 256, frame->amplitude, second.data(), frame->binWidth, secondWidth);
    frame->Derive();
    FindPitchCandidates (*search, frame->amplitude, 44100, 18, 1.5f);
    std::fill (search->noteEvidence, search->noteEvidence + 92, 1.0f);
    const NoteSet context = NoteSetBit (48) | NoteSetBit (52) | NoteSetBit (43);
    for (auto _ : state)
    {
        // A fresh hop's memo, so the shape test runs every time.
        std::fill (&search->testMemo[0][0], &search->testMemo[0][0] + 3 * 92, 0);
        benchmark::DoNotOptimize (ConfirmNote (*search, 55, context, false));
    }
}
} // namespace spectrum_bench

BENCHMARK (spectrum_bench::MonoHop)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrum_bench::PolyHop)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
BENCHMARK (spectrum_bench::ConfirmTriadNote)->Unit (benchmark::kMicrosecond);
