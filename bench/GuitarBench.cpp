// Time per call of the guitar value code: the fingering search, the finger assignment of a
// barre shape, chord detection for the chord display and the grip classifier. All run off the
// audio thread except detection, which the chord display calls once per block.

#include "livetracks/ChordClassifier.h"
#include "livetracks/ChordDetection.h"
#include "livetracks/FingerGrid.h"
#include "livetracks/Fingering.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace guitar_bench
{
// Every fingering of a chord on the standard tuning: C major (five notes), E major (six).
void FindFingeringsOfChord(benchmark::State& state)
{
    static const std::uint8_t cMajor[] = {48, 52, 55, 60, 64};
    static const std::uint8_t eMajor[] = {40, 47, 52, 56, 59, 64};
    const int count = static_cast<int>(state.range(0));
    const std::uint8_t* notes = count == 5 ? cMajor : eMajor;
    const StringTuning tuning;
    std::vector<Fingering> found;
    for (auto _ : state)
    {
        found.clear();
        FindFingerings(tuning, notes, count, found);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["fingerings"] = static_cast<double>(found.size());
}
BENCHMARK(FindFingeringsOfChord)->Arg(5)->Arg(6);

// All fingerings of the F barre shape (frets 1 3 3 2 1 1), alternatives included.
void FingerGridFShape(benchmark::State& state)
{
    FingerGrid shape;
    const int frets[6] = {1, 3, 3, 2, 1, 1};
    for (int s = 0; s < 6; ++s)
        shape.Place(s, frets[s]);
    std::vector<FingerGrid> out;
    out.reserve(64);
    for (auto _ : state)
    {
        out.clear();
        FingerGrid g = shape;
        g.Fingerings(out, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["fingerings"] = static_cast<double>(out.size());
}
BENCHMARK(FingerGridFShape);

// The chord display's call: four sounding notes (C7, counted from A) in the key of C.
void DetectChordsOfFourNotes(benchmark::State& state)
{
    const std::uint64_t notes[] = {48 + 3, 52 + 3, 55 + 3, 58 + 3};
    for (auto _ : state)
    {
        ChordCandidateList candidates = DetectChords(3, notes, 4);
        benchmark::DoNotOptimize(candidates);
    }
}
BENCHMARK(DetectChordsOfFourNotes);

// A five-note chord (C9) through the full decision list.
void ClassifyFiveNotes(benchmark::State& state)
{
    const NoteSet chord = NoteSetBit(48) | NoteSetBit(52) | NoteSetBit(55) | NoteSetBit(58) | NoteSetBit(62);
    for (auto _ : state)
    {
        std::uint8_t root = 0;
        std::uint8_t quality = 0;
        const char* name = ClassifyChord(chord, true, root, quality);
        benchmark::DoNotOptimize(name);
    }
}
BENCHMARK(ClassifyFiveNotes);
} // namespace guitar_bench
