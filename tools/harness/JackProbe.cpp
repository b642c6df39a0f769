// tonvexa_jack_probe: the live check's JACK client. It renders the end-to-end singles as a WAV
// file with their truth list, plays such a file into a JACK input port, records a JACK MIDI port
// with frame-accurate times, and scores what came back against the truth list.
//
//   tonvexa_jack_probe render <out.wav> <truth.txt> [--rate HZ]
//   tonvexa_jack_probe play <in.wav> <truth.txt> --to PORT --from PORT [--bend-range N] [--tail S]
//
// Threads: the main thread sets up, waits and scores; JACK's process thread copies the audio
// out and the MIDI events into buffers made beforehand (no allocation, no locks).
#include "tests/PluckedString.h"
#include "tools/harness/HeardNotes.h"
#include "tools/harness/RoadScore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace jack_probe_detail
{
constexpr const char* usage = "usage: tonvexa_jack_probe render <out.wav> <truth.txt> [--rate HZ]\n"
                              "       tonvexa_jack_probe play <in.wav> <truth.txt> --to PORT --from PORT"
                              " [--bend-range N] [--tail S]\n";

// Returns the exit code it was given, so a caller can report and leave in one statement. Code 1
// stands for a run that failed (no server, no connection, no end of playback), code 2 for
// arguments or input files that cannot be used.
int Fail (const std::string& message, int code = 1)
{
    std::fprintf (stderr, "tonvexa_jack_probe: %s\n", message.c_str());
    return code;
}

// One recorded MIDI message. The bytes sit inside the struct, so storing an event is a plain copy
// with no allocation on the process thread; Process skips messages longer than three bytes.
struct Event
{
    // Absolute time on JACK's frame clock, a 32-bit counter that wraps around; only differences of
    // two such values mean anything.
    jack_nframes_t frame = 0;
    int size = 0;
    std::uint8_t bytes[3] {};
};

// What the process thread reads and writes; every buffer is sized before activation.
struct Probe
{
    jack_client_t* client = nullptr;
    jack_port_t* audioOut = nullptr;
    jack_port_t* midiIn = nullptr;
    std::vector<float> audio;
    // Next sample to send. Only Process touches it once the client is active, so it needs no
    // atomic.
    std::size_t position = 0;
    // Play sets `play` once the ports are connected; Process sets `finished` when it has copied
    // the last sample. Neither flag is ever cleared.
    std::atomic<bool> play { false }, finished { false };
    // Frame time of the cycle that carried the file's first sample, the zero point of every
    // reported time.
    std::atomic<jack_nframes_t> startFrame { 0 };
    // Full size from the start and never resized: the process thread fills entries by index, and
    // eventCount tells how many are valid.
    std::vector<Event> events = std::vector<Event> (16384);
    // Written by the process thread alone. Its release store after the entries are filled pairs
    // with the acquire load in Play.
    std::atomic<std::size_t> eventCount { 0 };
    std::atomic<int> dropped { 0 };
};

// JACK calls this once per cycle on its own thread. It sends the next piece of the file and then
// stores the cycle's MIDI input, which goes on before, during and after playback. Returning 0
// keeps the client running.
int Process (jack_nframes_t frames, void* arg)
{
    auto& probe = *static_cast<Probe*> (arg);
    // The frame time of this cycle's first frame, so that adding an event's offset gives its exact
    // time.
    const jack_nframes_t cycleStart = jack_last_frame_time (probe.client);

    auto* out = static_cast<float*> (jack_port_get_buffer (probe.audioOut, frames));
    // JACK does not clear an output buffer for the client. Silence goes in first, which covers the
    // cycles before and after the file and the rest of the last one.
    std::fill (out, out + frames, 0.0f);
    if (probe.play.load() && ! probe.finished.load())
    {
        // True in the first playing cycle only, as position moves on below. With an empty file it
        // stays 0, but finished is set in that same cycle.
        if (probe.position == 0)
            probe.startFrame.store (cycleStart);
        // The last piece may be shorter than a cycle: 1000 samples in cycles of 256 go out as 256,
        // 256, 256 and 232, and the remaining 24 frames keep their silence.
        const std::size_t n = std::min<std::size_t> (frames, probe.audio.size() - probe.position);
        std::copy_n (probe.audio.data() + probe.position, n, out);
        probe.position += n;
        if (probe.position >= probe.audio.size())
            probe.finished.store (true);
    }

    void* midi = jack_port_get_buffer (probe.midiIn, frames);
    const auto count = jack_midi_get_event_count (midi);
    // Relaxed is enough here, since this thread is the only one that writes the count.
    std::size_t stored = probe.eventCount.load (std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;
        // Empty and unreadable events are passed over, as is anything that does not fit
        // Event::bytes, such as a long system exclusive message. These do not count as dropped.
        if (jack_midi_event_get (&event, midi, i) != 0 || event.size == 0 || event.size > 3)
            continue;
        // A full buffer keeps the earliest events and counts the later ones; Play prints that
        // number.
        if (stored >= probe.events.size())
        {
            probe.dropped.fetch_add (1);
            continue;
        }
        auto& e = probe.events[stored++];
        // event.time is the offset inside this cycle, so the sum is accurate to one frame whatever
        // the cycle length.
        e.frame = cycleStart + event.time;
        e.size = (int) event.size;
        std::memcpy (e.bytes, event.buffer, event.size);
    }
    // Published once, after all entries of the cycle are written: a reader that sees the new count
    // also sees the events below it.
    probe.eventCount.store (stored, std::memory_order_release);
    return 0;
}

int Render (int argc, char** argv)
{
    // argv[0] is the program and argv[1] the mode, so the two file names are argv[2] and argv[3]
    // and options start at argv[4].
    if (argc < 4)
        return Fail ("render needs <out.wav> <truth.txt>", 2);
    double rate = 44100.0;
    for (int i = 4; i + 1 < argc; i += 2)
        if (std::string (argv[i]) == "--rate")
            rate = std::atof (argv[i + 1]);
    // atof gives 0 for text that is not a number, so such a rate is turned down here too.
    if (rate < 8000.0 || rate > 192000.0)
        return Fail ("sample rate out of range (8000..192000 Hz)", 2);
    // Relative names are resolved against the working directory; absolute paths are taken as they
    // are.
    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto notes = tonvexa::test::OpenStringSingles();
    const auto error = tonvexa::test::WritePluckedStrings (here.getChildFile (argv[2]), here.getChildFile (argv[3]), notes, rate,
                                                           tonvexa::test::EndOfScore (notes) + 0.5);
    if (! error.empty())
        return Fail (error);
    std::printf ("rendered %zu notes at %g Hz\n", notes.size(), rate);
    return 0;
}

// Reads both files before it touches JACK, then opens, registers, activates, connects, plays and
// closes, and scores last. The exit code is 0 when every note of the truth list was matched in
// order, 1 when not or when the run failed, and 2 for unusable input.
int Play (int argc, char** argv)
{
    if (argc < 4)
        return Fail ("play needs <in.wav> <truth.txt>", 2);
    std::string to, from;
    double bendRange = 48.0, tail = 1.5;
    // Options come as name and value pairs, hence the step of two; a name without a value ends the
    // run.
    for (int i = 4; i < argc; i += 2)
    {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Fail ("option " + option + " needs a value", 2);
        if (option == "--to")
            to = argv[i + 1];
        else if (option == "--from")
            from = argv[i + 1];
        else if (option == "--bend-range")
            bendRange = std::atof (argv[i + 1]);
        else if (option == "--tail")
            tail = std::atof (argv[i + 1]);
        else
            return Fail ("unknown option: " + option, 2);
    }
    if (to.empty() || from.empty())
        return Fail ("play needs --to and --from", 2);

    const auto here = juce::File::getCurrentWorkingDirectory();
    std::vector<tonvexa::test::TruthNote> truthList;
    const auto truthError = tonvexa::test::ReadTruthList (here.getChildFile (argv[3]), truthList);
    if (! truthError.empty())
        return Fail (truthError, 2);

    juce::WavAudioFormat wav;
    const auto wavFile = here.getChildFile (argv[2]);
    // The reader takes over the released stream, and `true` lets the format delete it if the
    // content is not a WAV file.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    if (reader == nullptr)
        return Fail ("not a WAV file: " + wavFile.getFullPathName().toStdString(), 2);

    Probe probe;
    probe.audio.resize ((std::size_t) reader->lengthInSamples);
    // One destination pointer: the probe has a single mono output, so only the file's first
    // channel is loaded.
    float* channels[] = { probe.audio.data() };
    if (! probe.audio.empty() && ! reader->read (channels, 1, 0, (int) probe.audio.size()))
        return Fail ("cannot read " + wavFile.getFullPathName().toStdString(), 2);

    jack_status_t status {};
    // JackNoStartServer makes the open fail when no server runs, instead of starting one with
    // default settings.
    probe.client = jack_client_open ("tonvexa-probe", JackNoStartServer, &status);
    if (probe.client == nullptr)
        return Fail ("no JACK server");
    const double rate = (double) jack_get_sample_rate (probe.client);
    // Samples go out one per frame without resampling, so another server rate would change both
    // pitch and timing of the notes. The half hertz allows for rounding between the two rate
    // types.
    if (std::fabs (rate - reader->sampleRate) > 0.5)
    {
        jack_client_close (probe.client);
        return Fail ("the file's rate " + std::to_string (reader->sampleRate) + " is not the server's " + std::to_string (rate), 2);
    }
    probe.audioOut = jack_port_register (probe.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    probe.midiIn = jack_port_register (probe.client, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // The order matters: Process uses both ports and the callback has to be set before activation.
    // Connections come later because JACK connects only the ports of an active client.
    if (probe.audioOut == nullptr || probe.midiIn == nullptr || jack_set_process_callback (probe.client, Process, &probe) != 0
        || jack_activate (probe.client) != 0)
    {
        jack_client_close (probe.client);
        return Fail ("cannot set up the JACK client");
    }
    // The name is asked for because the server may give the client another one when
    // "tonvexa-probe" is taken.
    const std::string ownOut = std::string (jack_get_client_name (probe.client)) + ":out";
    const std::string ownIn = std::string (jack_get_client_name (probe.client)) + ":midi_in";
    if (jack_connect (probe.client, ownOut.c_str(), to.c_str()) != 0 || jack_connect (probe.client, from.c_str(), ownIn.c_str()) != 0)
    {
        jack_client_close (probe.client);
        return Fail ("cannot connect " + ownOut + " -> " + to + " and " + from + " -> " + ownIn);
    }

    // Play, then wait (bounded) for the end of the file and the tail.
    probe.play.store (true);
    // The wait has an end even if the server stops calling Process: a file of 10 s gives up after
    // 10 * 3 + 180 = 210 s.
    const auto fileSeconds = (double) probe.audio.size() / rate;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (fileSeconds * 3.0 + 180.0);
    while (! probe.finished.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    // Process keeps recording through the tail while it sends silence, so late note-offs are still
    // caught.
    std::this_thread::sleep_for (std::chrono::duration<double> (tail));
    // After this no callback runs, so the events can be read at leisure and `probe`, which lives
    // on this stack, may go out of scope.
    jack_deactivate (probe.client);
    jack_client_close (probe.client);
    if (! probe.finished.load())
        return Fail ("the file did not finish playing: is the JACK server running?");

    // Times relative to the first sample of the file.
    tonvexa::road::HeardNotes heard (bendRange);
    const auto start = probe.startFrame.load();
    const auto count = probe.eventCount.load (std::memory_order_acquire);
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& e = probe.events[i];
        // The unsigned difference read as signed survives a wrap of the frame clock: start
        // 4294967290 and frame 5 give 11 frames. An event from before the start comes out negative
        // instead of huge.
        const double seconds = (double) (std::int32_t) (e.frame - start) / rate;
        heard.Take (e.bytes, e.size, seconds, seconds);
        std::printf ("midi %.4f", seconds);
        for (int b = 0; b < e.size; ++b)
            std::printf (" %02x", e.bytes[b]);
        std::printf ("\n");
    }
    if (probe.dropped.load() > 0)
        std::printf ("%d MIDI events dropped (buffer full)\n", probe.dropped.load());

    std::vector<tonvexa::road::ReferenceNote> truth;
    for (const auto& t : truthList)
        truth.push_back ({ t.onset, t.end, t.note });
    auto notes = heard.Notes();
    // This has to come before the alignment, which reads truth[0].
    if (truth.empty())
        return Fail ("empty truth list", 2);

    // The road's delay through the program and JACK is unknown: align on the first note-on
    // within 50 cents of the first played note (at most 1 s after it).
    double shift = 0.0;
    // Tells a true shift of 0 from no alignment at all; without one the times stay relative to the
    // file start.
    bool aligned = false;
    // Pitch is in semitones, so 0.5 is 50 cents. With a first onset at 0.5 s, a fitting note-on at
    // 0.62 s lies within 0.45 to 1.5 s and gives a shift of 0.12 s.
    for (const auto& n : notes)
        if (std::fabs (n.pitch - truth[0].pitch) <= 0.5 && n.on >= truth[0].onset - 0.05 && n.on <= truth[0].onset + 1.0)
        {
            shift = n.on - truth[0].onset;
            aligned = true;
            break;
        }
    std::printf ("%zu note-ons heard; %s\n", notes.size(),
                 aligned ? ("aligned on the first note, which came " + std::to_string ((int) std::lround (shift * 1000.0)) + " ms after its onset").c_str()
                         : "the first note never came");
    for (auto& n : notes)
    {
        // All times of a note move together. A negative `off` marks a note still sounding and must
        // stay as it is.
        n.on -= shift;
        n.heardAt -= shift;
        if (n.off >= 0.0)
            n.off -= shift;
    }

    tonvexa::road::ScoreWindows windows;
    // Wider than the default 0.010: the first note's delay was taken off every note, so a later
    // note that came through faster looks early. If the first took 120 ms and another 85 ms, the
    // second lands at -35 ms.
    windows.onsetEarly = 0.05;
    const auto score = tonvexa::road::ScoreNotes (truth, notes, windows);
    // The pairs hold indices into truth and notes. A matched note that never ended prints -1.0 in
    // the off column.
    for (const auto& [r, j] : score.pairs)
        std::printf ("  matched %5.2f at %.3f: on %+.1f ms, off %+.1f ms after the end, pitch %.3f\n", truth[(size_t) r].pitch,
                     truth[(size_t) r].onset, 1000.0 * (notes[(size_t) j].on - truth[(size_t) r].onset),
                     notes[(size_t) j].off < 0.0 ? -1.0 : 1000.0 * (notes[(size_t) j].off - truth[(size_t) r].end), notes[(size_t) j].pitch);
    for (int j : score.extraPlayed)
        std::printf ("  extra   %.3f on %.3f\n", notes[(size_t) j].pitch, notes[(size_t) j].on);
    for (int r : score.unmatchedReferences)
        std::printf ("  missed  %5.2f at %.3f\n", truth[(size_t) r].pitch, truth[(size_t) r].onset);

    // In order: the matched note-ons come in the order of the played notes.
    bool inOrder = score.unmatchedReferences.empty();
    // Pairs come in reference order, so the heard times must strictly rise along them; two equal
    // times count as out of order. One missed reference has already made inOrder false.
    for (size_t i = 1; i < score.pairs.size(); ++i)
        inOrder = inOrder && notes[(size_t) score.pairs[i].second].on > notes[(size_t) score.pairs[i - 1].second].on;
    // Strict is only printed; the exit code depends on inOrder alone.
    const bool strict = inOrder && score.extraPlayed.empty() && score.matchedOffs == score.matched && score.stillSounding == 0;
    std::printf ("expected notes in order: %s (%d of %d); strict (no extra, note-offs, nothing sounding): %s "
                 "(%zu extra, %d of %d note-offs, %d sounding)\n",
                 inOrder ? "yes" : "no", score.matched, score.references, strict ? "yes" : "no", score.extraPlayed.size(),
                 score.matchedOffs, score.matched, score.stillSounding);
    return inOrder ? 0 : 1;
}
} // namespace jack_probe_detail

int main (int argc, char** argv)
{
    // Without a mode the empty string matches neither branch, and the usage text is printed with
    // exit code 2.
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "render")
        return jack_probe_detail::Render (argc, argv);
    if (mode == "play")
        return jack_probe_detail::Play (argc, argv);
    std::fprintf (stderr, "%s", jack_probe_detail::usage);
    return 2;
}
