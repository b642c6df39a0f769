#include "livetracks/LiveTrack.h"

#include "livetracks/LiveAudio.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace live_track_detail
{
// A record in the note FIFO that marks the start of a new take: everything queued before it
// belongs to the old one. Its start carries the take's number. Real notes never have a
// negative pitch (slots with pitch <= 0 are free and never queued).
constexpr std::int32_t kTakeMarkerPitch = -1;

LiveNote TakeMarker(std::uint32_t take) noexcept
{
    LiveNote marker;
    marker.pitch = kTakeMarkerPitch;
    marker.velocity = -1;
    marker.start = static_cast<std::int32_t>(take);
    return marker;
}

bool IsTakeMarker(const LiveNote& n) noexcept
{
    return n.pitch == kTakeMarkerPitch && n.velocity == -1;
}

// Index of the last note not excluded whose start is at most min(key, start of the last note);
// -1 when there is none.
int LastPlayableAtOrBefore(const LivePlaybackSnapshot* take, int key) noexcept
{
    if (take == nullptr || take->notes.empty())
        return -1;
    const auto& list = take->notes;
    const int k = std::min(key, list.back().start);
    auto it = std::partition_point(list.begin(), list.end(), [k](const LivePlaybackNote& n) { return n.start <= k; });
    for (auto i = static_cast<int>(it - list.begin()) - 1; i >= 0; --i)
        if (list[static_cast<std::size_t>(i)].excluded == 0)
            return i;
    return -1;
}
} // namespace live_track_detail

using namespace live_track_detail;

LiveTrack::LiveTrack(HandOverReader& audioReader, bool startWorker)
    : reader(audioReader), retired(audioReader)
{
    groupGrips.resize(1000);
    chordPositions.assign(1000, 0);
    BuildGripDictionary(gripDictionary);
    outputFrame.Clear();
    if (startWorker)
        worker = std::thread([this] { WorkerLoop(); });
}

LiveTrack::~LiveTrack()
{
    if (worker.joinable())
    {
        {
            const std::lock_guard<std::mutex> guard(wakeLock);
            exitRequested = true;
        }
        wakeSignal.notify_all();
        worker.join();
    }
    // No reader can hold a snapshot any more: the audio thread only reaches this track through
    // a reference that is gone by now.
    snapshot.Exchange(nullptr).reset();
    retired.Clear();
}

// --- Transport requests ----------------------------------------------------------------------

bool LiveTrack::Queue(Request request)
{
    if (! requests.TryPush(request))
    {
        Log("Live track: a transport request was dropped (request queue full)");
        return false;
    }
    ApplyRequestsIfIdle();
    return true;
}

bool LiveTrack::RequestStart(int newBpm)
{
    bool expected = false;
    // acq_rel: a second start on another thread sees this one's claim.
    if (! recordingRequested.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return false; // a recording runs: refused, the take goes on
    if (! Queue({Request::Start, newBpm}))
    {
        recordingRequested.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

bool LiveTrack::RequestStop()
{
    recordingRequested.store(false, std::memory_order_release);
    return Queue({Request::Stop, 0});
}

bool LiveTrack::RequestPlay()
{
    recordingRequested.store(false, std::memory_order_release);
    return Queue({Request::Play, 0});
}

bool LiveTrack::RequestSeek(int ms)
{
    return Queue({Request::Seek, ms});
}

bool LiveTrack::TryTakeGate() noexcept
{
    // Acquire: what the previous holder (the audio thread or a requester) wrote is seen whole.
    return ! gate.exchange(true, std::memory_order_acquire);
}

void LiveTrack::ReleaseGate() noexcept
{
    // Release: pairs with the next holder's acquire.
    gate.store(false, std::memory_order_release);
}

bool LiveTrack::ApplyRequestsIfIdle()
{
    // Relaxed: a hint only; the gate decides who may touch the audio-side state.
    const auto last = lastBlockMs.load(std::memory_order_relaxed);
    if (last != 0 && juce::Time::getMillisecondCounter() - last < static_cast<std::uint32_t>(kIdleMs))
        return false;
    return ApplyRequestsNow();
}

bool LiveTrack::ApplyRequestsNow()
{
    if (! TryTakeGate())
        return false;
    // Not the audio thread: the snapshot is held by a shared reference rather than read in a
    // section of the audio reader.
    const auto take = snapshot.Share();
    appliedTake = take.get();
    ApplyRequests();
    appliedTake = nullptr;
    ReleaseGate();
    return true;
}

void LiveTrack::ApplyRequests() noexcept
{
    Request request;
    while (requests.TryPop(request))
    {
        switch (request.kind)
        {
            case Request::Start: StartRecording(request.value); break;
            case Request::Stop: SetTransport(false, false); break;
            case Request::Play:
                SetTransport(false, false);
                playing.store(true, std::memory_order_relaxed);
                outputFrame.voiceCount = 0;
                break;
            case Request::Seek: Seek(request.value); break;
        }
    }
}

// --- Transport (audio thread or gate holder) ------------------------------------------------

void LiveTrack::SetTransport(bool nowPlaying, bool nowRecording) noexcept
{
    outputFrame.voiceCount = 0;
    const bool wasRecording = recording.load(std::memory_order_relaxed);
    playing.store(nowPlaying, std::memory_order_relaxed);
    recording.store(nowRecording, std::memory_order_relaxed);
    if (! wasRecording)
        return;
    for (auto& slot : openNotes)
        if (slot.pitch > 0)
        {
            noteFifo.Push(slot); // a full FIFO drops and counts it
            slot.pitch = 0;
        }
    dirty.store(true, std::memory_order_relaxed);
    purgeExcluded.store(true, std::memory_order_relaxed);
    if (! nowRecording)
        Seek(0);
}

void LiveTrack::Reset(int newBpm) noexcept
{
    SetTransport(false, false);
    // A new take: the worker empties the note list, both pin maps and the chord positions when
    // it meets the marker, after every note of the old take queued before it.
    ++generation;
    if (! noteFifo.Push(TakeMarker(generation)))
        // Lost at a full FIFO: the worker empties the take at its next pass instead.
        markerLost.store(generation, std::memory_order_release);
    const int b = std::max(newBpm, 1); // a tempo of 0 or less would divide by zero
    bpm.store(b, std::memory_order_relaxed);
    sixteenth.store(1.0f / (static_cast<float>(b) / 60.0f / 1000.0f) * 0.25f, std::memory_order_relaxed);
    position.store(0.0, std::memory_order_relaxed);
}

void LiveTrack::StartRecording(int newBpm) noexcept
{
    Reset(newBpm);
    outputFrame.voiceCount = 0;
    playing.store(true, std::memory_order_relaxed);
    recording.store(true, std::memory_order_relaxed);
    for (auto& slot : openNotes)
        slot.pitch = 0;
    tempoPercent.store(100, std::memory_order_relaxed);
    Seek(static_cast<int>(-kCountInSixteenths * sixteenth.load(std::memory_order_relaxed)));
}

void LiveTrack::Seek(int ms) noexcept
{
    position.store(ms, std::memory_order_relaxed);
    cursor.store(LastPlayableAtOrBefore(CurrentSnapshot(), ms), std::memory_order_relaxed);
}

const LivePlaybackSnapshot* LiveTrack::CurrentSnapshot() const noexcept
{
    // Set by the gate holder: read in the section Process opened on the audio reader, or shared
    // by a requester. A snapshot of an earlier take (the worker has not met the new take's
    // marker yet) counts as an empty take.
    const LivePlaybackSnapshot* take = appliedTake;
    return take != nullptr && take->generation == generation ? take : nullptr;
}

const LiveNote* LiveTrack::GetOpenNote(int note) const noexcept
{
    if (note < 0 || note >= kOpenNotes || openNotes[note].pitch < 1)
        return nullptr;
    return &openNotes[note];
}

// --- One block ---------------------------------------------------------------------------------

void LiveTrack::Process(const DedoridFrame& frame) noexcept
{
    // A requester applying transport changes while no block ran holds the gate: this block
    // skips its step rather than wait.
    if (! TryTakeGate())
        return;
    // Relaxed: an idleness hint for requesters; 0 is reserved for "never ran".
    lastBlockMs.store(std::max<std::uint32_t>(juce::Time::getMillisecondCounter(), 1), std::memory_order_relaxed);
    const HandOverReader::Section section(reader);
    appliedTake = snapshot.Read();

    ApplyRequests();
    const float ms = frame.blockMs;
    blockMs.store(ms, std::memory_order_relaxed);
    if (recording.load(std::memory_order_relaxed))
        Record(frame);
    if (playing.load(std::memory_order_relaxed))
    {
        const float step = static_cast<float>(tempoPercent.load(std::memory_order_relaxed)) / 100.0f * ms;
        position.store(position.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
        if (recording.load(std::memory_order_relaxed))
            outputFrame.AgeVoices();
        else
            Play(CurrentSnapshot());
    }
    appliedTake = nullptr;
    ReleaseGate();
}

void LiveTrack::Record(const DedoridFrame& frame) noexcept
{
    const int voiceCount = std::clamp(static_cast<int>(frame.voiceCount), 0, DedoridFrame::kMaxVoices);

    // Notes whose voice has ended are closed before this block's onsets: queued when they
    // started after the count-in, freed either way.
    bool present[kOpenNotes] = {};
    for (int v = 0; v < voiceCount; ++v)
    {
        const int n = frame.voices[v].note;
        if (n >= 0 && n < kOpenNotes)
            present[n] = true;
    }
    for (int n = 0; n < kOpenNotes; ++n)
    {
        LiveNote& slot = openNotes[n];
        if (slot.pitch > 0 && ! present[n])
        {
            if (slot.start >= 0)
                noteFifo.Push(slot);
            slot.pitch = 0;
        }
    }

    const int head = static_cast<int>(std::floor(position.load(std::memory_order_relaxed) + 0.5));
    for (int v = 0; v < voiceCount; ++v)
    {
        const auto& voice = frame.voices[v];
        const int n = voice.note;
        if (n < 0 || n >= kOpenNotes)
            continue;
        LiveNote& slot = openNotes[n];
        if (voice.age == 1)
        {
            // A new onset restarts the slot. A note that was still open there and had reached
            // its second block is queued first rather than lost.
            if (slot.pitch > 0 && slot.start >= 0 && slot.velocity > 0)
                noteFifo.Push(slot);
            slot = LiveNote();
            slot.start = slot.grid = head;
            slot.pitch = n;
        }
        else if (slot.pitch <= 0)
        {
            continue;
        }
        if (slot.length == 1)
        {
            const float p = voice.pressure.Current();
            slot.velocity = p > 1.0f ? static_cast<int>(std::floor(p + 0.5f)) : 1;
        }
        ++slot.length;
    }
}

void LiveTrack::Play(const LivePlaybackSnapshot* take) noexcept
{
    const double head = position.load(std::memory_order_relaxed);
    const float ms = blockMs.load(std::memory_order_relaxed);
    bool sounding[kOpenNotes] = {};
    int first = 0;
    int end = 0;
    if (take != nullptr && ! take->notes.empty())
    {
        // Only notes that can still sound: from a lower bound at the head minus the longest note.
        const auto& list = take->notes;
        const double low = head - static_cast<double>(static_cast<float>(take->longest) * ms) - 1.0;
        first = static_cast<int>(std::partition_point(list.begin(), list.end(),
                                                      [low](const LivePlaybackNote& n) { return n.start < low; })
                                 - list.begin());
        end = first;
        for (; end < static_cast<int>(list.size()) && list[static_cast<std::size_t>(end)].start <= head; ++end)
        {
            const auto& n = list[static_cast<std::size_t>(end)];
            const float stop = static_cast<float>(n.start) + static_cast<float>(n.length) * ms;
            if (n.excluded == 0 && head < stop && n.pitch > 0 && n.pitch < kOpenNotes)
                sounding[n.pitch] = true;
        }
    }

    // Voices whose note no longer sounds go; the others keep their order.
    for (int i = outputFrame.voiceCount - 1; i >= 0; --i)
    {
        const int n = outputFrame.voices[i].note;
        if (n < 0 || n >= kOpenNotes || ! sounding[n])
            outputFrame.RemoveVoiceAt(i);
    }
    // A sounding note without a voice gets one.
    if (take != nullptr)
        for (int i = first; i < end; ++i)
        {
            const auto& n = take->notes[static_cast<std::size_t>(i)];
            if (n.pitch <= 0 || n.pitch >= kOpenNotes || ! sounding[n.pitch] || outputFrame.ContainsNote(n.pitch))
                continue;
            const int string = (n.string >= -1 && n.string <= 5) ? n.string : -1;
            outputFrame.AddVoice(TakeNoteId(), string, n.pitch, static_cast<float>(std::max(n.velocity, 1)), 0);
        }

    // During playback the cursor only moves forward.
    const int at = LastPlayableAtOrBefore(take, static_cast<int>(head));
    if (at > cursor.load(std::memory_order_relaxed))
        cursor.store(at, std::memory_order_relaxed);
    outputFrame.AgeVoices();
}

// --- Worker ---------------------------------------------------------------------------------

void LiveTrack::Wake()
{
    {
        const std::lock_guard<std::mutex> guard(wakeLock);
        wakeRequested = true;
    }
    wakeSignal.notify_one();
}

void LiveTrack::SetLiveAudio(std::shared_ptr<LiveAudio> audio)
{
    std::shared_ptr<LiveAudio> old;
    {
        const std::lock_guard<std::mutex> guard(audioLock);
        old = std::exchange(liveAudio, std::move(audio));
    }
    // `old` goes here, outside the lock.
}

void LiveTrack::SetLogSink(std::function<void(std::string_view)> sink)
{
    const std::lock_guard<std::mutex> guard(audioLock);
    logSink = std::move(sink);
}

void LiveTrack::Log(std::string_view line)
{
    std::function<void(std::string_view)> sink;
    {
        const std::lock_guard<std::mutex> guard(audioLock);
        sink = logSink;
    }
    if (sink)
        sink(line);
    else
        juce::Logger::writeToLog(juce::String(line.data(), line.size()));
}

void LiveTrack::WorkerLoop()
{
    juce::Thread::setCurrentThreadName("LiveTrack");
    for (;;)
    {
        {
            std::unique_lock<std::mutex> lock(wakeLock);
            wakeSignal.wait_for(lock, std::chrono::milliseconds(kWorkerPollMs),
                                [this] { return exitRequested || wakeRequested; });
            if (exitRequested)
                return;
            wakeRequested = false;
        }
        RunPass();
    }
}

void LiveTrack::RunPass()
{
    std::shared_ptr<LiveAudio> audio;
    {
        const std::lock_guard<std::mutex> guard(audioLock);
        audio = liveAudio;
    }
    if (audio != nullptr)
    {
        audio->DrainFeed();
        if (const auto lostBlocks = audio->TakeDroppedBlocks(); lostBlocks != 0)
            Log("Live track: " + std::to_string(lostBlocks) + " audio block(s) of the take dropped (feed full)");
    }

    bool changed = dirty.exchange(false, std::memory_order_acq_rel);
    const bool purge = purgeExcluded.load(std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        LiveNote n;
        while (noteFifo.Pop(n))
        {
            changed = true;
            if (IsTakeMarker(n))
            {
                // A new take: everything before the marker belonged to the old one.
                notes.Clear();
                positionPins.clear();
                gripPins.clear();
                std::fill(chordPositions.begin(), chordPositions.end(), 0);
                takeGeneration = static_cast<std::uint32_t>(n.start);
                continue;
            }
            n.pin = 0;
            if (n.velocity > 0) // a note that never reached its second block is dropped
                notes.InsertNote(n);
        }
        // Acquire: pairs with the audio thread's release when its marker was lost.
        if (const auto lost = markerLost.exchange(0, std::memory_order_acquire); lost != 0)
        {
            notes.Clear();
            positionPins.clear();
            gripPins.clear();
            std::fill(chordPositions.begin(), chordPositions.end(), 0);
            takeGeneration = lost;
            changed = true;
        }

        std::unique_ptr<Command> command;
        while (commandRing.Pop(command))
        {
            changed = true;
            history.Perform(std::move(command));
        }

        if (changed)
        {
            if (! notes.Empty())
            {
                // Groups and chord segments are numbered from the take: one slot per note is
                // always enough (the group numbering starts at 1).
                const auto needed = static_cast<std::size_t>(notes.Count()) + 1;
                if (groupGrips.size() < needed)
                    groupGrips.resize(needed);
                if (chordPositions.size() < needed)
                    chordPositions.resize(needed, 0);
                if (annotation == nullptr)
                    annotation = std::make_unique<LiveTrackPasses>();
                AnnotateLiveTrack(*this, *annotation);
                if (purge)
                    notes.EraseExcluded();
            }
            PublishSnapshot();
        }
    }

    if (const auto lostNotes = noteFifo.TakeDropped(); lostNotes != 0)
    {
        droppedNotes.fetch_add(lostNotes, std::memory_order_relaxed);
        Log("Live track: " + std::to_string(lostNotes) + " recorded note(s) dropped (note queue full)");
    }
    if (const auto lostEdits = commandRing.TakeDropped(); lostEdits != 0)
    {
        droppedEdits.fetch_add(lostEdits, std::memory_order_relaxed);
        Log("Live track: " + std::to_string(lostEdits) + " edit(s) dropped (command queue full)");
    }
    // Release: a waiter that sees the count sees the pass's results.
    passes.fetch_add(1, std::memory_order_release);
}

void LiveTrack::PublishSnapshot()
{
    auto next = std::make_shared<LivePlaybackSnapshot>();
    next->generation = takeGeneration;
    next->notes.reserve(static_cast<std::size_t>(notes.Count()));
    for (const auto& n : notes.Notes())
    {
        next->notes.push_back({n.start, n.length, n.pitch, n.string, n.velocity, n.excluded});
        next->longest = std::max(next->longest, n.length);
    }
    snapshot.Publish(std::move(next), retired);
}

int LiveTrack::LastNoteAtPosition(bool byGrid) const noexcept
{
    return notes.LastNoteAtOrBefore(static_cast<int>(GetPosition()), false, byGrid);
}
