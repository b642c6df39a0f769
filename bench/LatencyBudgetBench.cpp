// Where the time goes from a note's onset to its note-on leaving processBlock: single notes E2,
// A2, G3 and E4 of the four GM guitars (programs 24 to 27, zero-based: nylon, steel, jazz,
// clean), rendered dry by fluidsynth, through the whole road of BM_WholeRoad (the processor as
// the VST3 build makes it, host blocks of 128 samples at 44100 Hz, drain mode). Each note is
// struck four times, each strike in a run of its own (1.5 s, the strike at 0.5 s) and 64
// samples later against the tracker's 256-sample grid than the one before. Between host blocks
// the run looks into the tracker, whose worker is at rest then, and notes when the strike's
// note first shows at each stage.
//
// One benchmark per file and note (BM_LatencyBudget/gm<program>/<note>). Counters, medians over
// the strikes heard, in ms:
//   render_ms    sound start (first sample at -40 dB of the strike's peak) minus the MIDI onset
//                fluidsynth rendered: its own start and the sample's attack, before the road
//   reblock_ms   samples the processor still queued after the host block holding the sound
//                start, waiting to fill a 128-sample engine block
//   block_ms     end of the 256-sample tracker block holding the sound start, minus the start
//   frame_ms     from there to the end of the first hop whose candidate search (of either
//                recognizer) lists the note: the analysis frame filling with the new note
//   confirm_ms   from there to the end of the hop whose output frame (after the refinement)
//                holds the note: the hops the recognizers' and the refinement's rules wait
//   handoff_ms   from the end of that hop to the end of the host block after which the frame
//                was in the frame queue (0: the worker queued it before the next host block)
//   handback_ms  from there to the end of the host block in which the audio thread took the
//                frame and the player's note list held the note
//   midi_ms      from there to the end of the host block whose MIDI held the note-on
//   total_ms     the note-on's host block end minus the sound start (the sum of the stages)
//   onset_ms     the note-on's host block end minus the MIDI onset (what BM_WholeRoad counts)
//   poly_ms, mono_ms  end of the first hop whose frame of the polyphonic / monophonic
//                recognizer holds the note, minus the sound start, over all strikes (-1: never)
// and heard (strikes whose note-on came within 200 ms) and extra (other note-ons in the runs);
// the label lists the extra notes' intervals to the struck note in semitones.
#include "bench/RoadBenchSupport.h"
#include "bench/RoadScore41.h"
#include "tools/harness/HarnessRoad.h"

#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridFrame.h"
#include "framework/ThreadedDedoridModule.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "recognition/HighwayTrackerModule.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/Tonvexa2Module.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace latency_budget_bench
{
constexpr double rate = 44100.0;
constexpr int hostBlock = 128;
constexpr int trackerBlock = 256;
constexpr int strikes = 4;
constexpr double strikeAt = 0.5, strikeLength = 1.0, runSeconds = 1.5;
constexpr double lookSeconds = 0.25; // how long after the sound start the stages are followed
constexpr size_t never = 0;

// When (input samples: a host block's or a hop's end) the strike's note first showed at each
// stage; `never` until it did.
struct Strike
{
    double midiOnset = 0.0;
    size_t start = 0; // sound start
    size_t queuedAtStart = 0;
    size_t candidate = never, poly = never, mono = never, output = never, queued = never, taken = never;
    double heardAt = -1.0;
};

bool HoldsNote (const DedoridFrame& frame, int note)
{
    for (int v = 0; v < std::clamp ((int) frame.voiceCount, 0, DedoridFrame::kMaxVoices); ++v)
        if (std::fabs (frame.voices[v].pitch.Current() - (float) note) < 0.5f)
            return true;
    return false;
}

bool ListsNote (const PitchCandidateSearch& search, int note)
{
    return std::any_of (search.candidates.begin(), search.candidates.end(), [note] (const PitchCandidate& c) { return c.note == note; });
}

// First sample at -40 dB of the strike's peak (over its first 300 ms), from 5 ms before the
// MIDI onset on.
size_t SoundStart (const std::vector<float>& audio, double midiOnset)
{
    const auto from = (size_t) std::max (0.0, (midiOnset - 0.005) * rate);
    const auto to = std::min (audio.size(), (size_t) ((midiOnset + 0.3) * rate));
    float peak = 0.0f;
    for (size_t i = from; i < to; ++i)
        peak = std::max (peak, std::fabs (audio[i]));
    for (size_t i = from; i < to; ++i)
        if (std::fabs (audio[i]) >= 0.01f * peak)
            return i;
    return from;
}

void Mark (size_t& when, bool now, size_t end)
{
    if (when == never && now)
        when = end;
}

// Looks into the road after each host block and fills the strike's stages. [message]
void Observe (Strike& s, int note, const tonvexa::road::RoadBlockView& view)
{
    auto& engine = *view.processor->GetController().GetEngine();
    const size_t end = view.endSample;
    if (end > s.start && end - hostBlock <= s.start)
        s.queuedAtStart = (size_t) std::max (0, engine.GetHostBlockInfo().queuedSamples.load());
    Tonvexa2Module* tracker = nullptr;
    for (auto* module : *view.trackers)
        if (auto* t = dynamic_cast<Tonvexa2Module*> (module))
            tracker = t;
    if (tracker == nullptr || end <= s.start || end > s.start + (size_t) (lookSeconds * rate))
        return;

    if (end % trackerBlock == 0) // a hop ended with this block, and the worker has analysed it
    {
        const auto primary = tracker->GetPrimary();
        const auto secondary = tracker->GetSecondary();
        const auto* poly = dynamic_cast<const GuitarRecognitionProcessor7*> (primary.get());
        const auto* single = dynamic_cast<const GuitarMonoRecognitionProcessor*> (secondary.get());
        const bool listed = (poly != nullptr && ListsNote (poly->GetLastSearch(), note))
                            || (single != nullptr && ListsNote (single->GetLastSearch(), note));
        // The "Expressive" model hands the refinement's frame on, the others the recognizer's.
        const DedoridFrame& output = tracker->currentModel.load() == 3 ? tracker->highway->outputFrame : tracker->outputFrame;
        Mark (s.candidate, listed, end);
        Mark (s.poly, poly != nullptr && HoldsNote (tracker->recognizerFrame, note), end);
        Mark (s.mono, single != nullptr && HoldsNote (tracker->monoFrame, note), end);
        Mark (s.output, HoldsNote (output, note), end);
    }
    const auto* player = engine.GetPlayer (0);
    const bool taken = HoldsNote (tracker->latestFrame, note) && player != nullptr && HoldsNote (player->GetNoteFrame(), note);
    // A worker that finishes while the audio thread is still in the block hands the frame
    // over at once: then it was queued and taken in the same block.
    if (s.output != never)
        Mark (s.queued, taken || tracker->frameQueue.GetNumReady() > 0 || tracker->frameQueue.HasOverflowFrame(), end);
    Mark (s.taken, taken, end);
}

double Ms (double samples) { return samples / rate * 1000.0; }

void BM_LatencyBudget (benchmark::State& state, int program, int note)
{
    using tonvexa::bench::Percentile;
    tonvexa::road::RoadOptions options;
    options.rate = rate;
    options.block = hostBlock;
    options.patch = tonvexa::bench::WriteRoadPatch();
    options.drain = true;

    std::vector<Strike> hits ((size_t) strikes);
    int extra = 0;
    std::map<int, int> extraIntervals;
    for (auto _ : state)
    {
        for (int i = 0; i < strikes; ++i)
        {
            // Each strike a quarter tracker block later against the grid than the one before.
            auto& s = hits[(size_t) i];
            s = Strike {};
            s.midiOnset = strikeAt + i * (trackerBlock / 4) / rate;
            std::vector<float> audio;
            const auto name = "budget_gm" + std::to_string (program) + "_" + std::to_string (note) + "_" + std::to_string (i);
            if (auto error = tonvexa::bench::RenderFluid ({ { s.midiOnset, s.midiOnset + strikeLength, note, 0.5f } }, program,
                                                          rate, runSeconds, name, audio);
                ! error.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
            // fluidsynth starts a note at its own block boundary and each sample has its own
            // attack: the road's stages start where the sound does.
            s.start = SoundStart (audio, s.midiOnset);
            options.afterBlock = [&s, note] (const tonvexa::road::RoadBlockView& view) { Observe (s, note, view); };
            const auto run = tonvexa::road::RunRoad (audio, options);
            if (! run.error.empty() || ! run.patchLoaded || ! run.outputsOpen)
            {
                state.SkipWithError (("road not run: " + run.error + " " + run.patchMessage).c_str());
                return;
            }
            const double start = (double) s.start / rate;
            for (const auto& heard : run.notes)
            {
                if (s.heardAt < 0.0 && heard.on >= start - 0.010 && heard.on <= start + 0.2 && std::fabs (heard.pitch - note) <= 0.5)
                    s.heardAt = heard.heardAt;
                else
                {
                    ++extra;
                    ++extraIntervals[(int) std::lround (heard.pitch - note)];
                }
            }
        }
    }

    std::map<std::string, std::vector<double>> stages;
    int heardCount = 0;
    for (const auto& s : hits)
    {
        auto since = [&s] (size_t when) { return when == never ? -1.0 : Ms ((double) when - (double) s.start); };
        stages["poly_ms"].push_back (since (s.poly));
        stages["mono_ms"].push_back (since (s.mono));
        if (s.heardAt < 0.0 || s.output == never || s.queued == never || s.taken == never)
            continue;
        ++heardCount;
        const auto heard = (double) std::lround (s.heardAt * rate);
        const size_t blockEnd = (s.start / trackerBlock + 1) * trackerBlock;
        // The output can take the note from a recognizer whose search did not list it (the
        // monophonic recognizer's hint): then the analysis frame ends with the output.
        const size_t listed = std::clamp (s.candidate == never ? s.output : s.candidate, blockEnd, s.output);
        stages["render_ms"].push_back (((double) s.start / rate - s.midiOnset) * 1000.0);
        stages["reblock_ms"].push_back (Ms ((double) s.queuedAtStart));
        stages["block_ms"].push_back (Ms ((double) (blockEnd - s.start)));
        stages["frame_ms"].push_back (Ms ((double) (listed - blockEnd)));
        stages["confirm_ms"].push_back (Ms ((double) (s.output - listed)));
        stages["handoff_ms"].push_back (Ms ((double) s.queued - (double) s.output));
        stages["handback_ms"].push_back (Ms ((double) s.taken - (double) s.queued));
        stages["midi_ms"].push_back (Ms (heard - (double) s.taken));
        stages["total_ms"].push_back (Ms (heard - (double) s.start));
        stages["onset_ms"].push_back ((s.heardAt - s.midiOnset) * 1000.0);
    }
    for (const auto& [name, values] : stages)
        state.counters[name] = Percentile (values, 0.5);
    state.counters["heard"] = heardCount;
    state.counters["extra"] = extra;
    std::string label;
    for (const auto& [interval, count] : extraIntervals)
        label += (label.empty() ? "extra" : ",") + std::string (interval > 0 ? " +" : " ") + std::to_string (interval)
                 + (count > 1 ? " x" + std::to_string (count) : "");
    state.SetLabel (label);
}

[[maybe_unused]] const bool registered = []
{
    const std::pair<const char*, int> notes[] = { { "E2", 40 }, { "A2", 45 }, { "G3", 55 }, { "E4", 64 } };
    for (int program : { 24, 25, 26, 27 })
        for (const auto& [name, note] : notes)
            benchmark::RegisterBenchmark (("BM_LatencyBudget/gm" + std::to_string (program) + "/" + name).c_str(),
                                          BM_LatencyBudget, program, note)
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace latency_budget_bench
