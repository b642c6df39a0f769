#pragma once

#include "framework/BoundedMpscQueue.h"
#include "framework/DedoridFrame.h"
#include "framework/HandOver.h"
#include "livetracks/ChordGrip.h"
#include "livetracks/Fingering.h"
#include "livetracks/LiveCommandRing.h"
#include "livetracks/LiveNoteList.h"
#include "livetracks/LiveTrackHistory.h"
#include "livetracks/NoteFifo.h"
#include "livetracks/StringTuning.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

class LiveAudio;
struct LiveTrackPasses;

// One note as playback sees it: the fields of a LiveNote that decide what sounds.
struct LivePlaybackNote
{
    std::int32_t start = 0;  // ms
    std::int32_t length = 0; // audio blocks
    std::int32_t pitch = 0;
    std::int32_t string = -1;
    std::int32_t velocity = 0;
    std::uint8_t excluded = 0;
};

// An immutable copy of the take for the audio thread, made by the worker after each pass that
// changed the notes. Index i is note i of the list at the time of the copy.
struct LivePlaybackSnapshot
{
    std::vector<LivePlaybackNote> notes; // ordered by start
    std::int32_t longest = 0;            // largest length in blocks
    std::uint32_t generation = 0;        // the take (count of recordings started) it belongs to
};

// One take of played notes (reference counted through std::shared_ptr; the player holds it).
//
// Threads and what each owns:
// - the audio thread runs Process once per block: it alone writes the open-note slots, the
//   output frame, the head, the cursor and the transport, and it alone pushes into the note
//   FIFO. Transport changes asked for from other threads (RequestStart, RequestStop,
//   RequestPlay, RequestSeek) wait in a small queue that Process applies at its next block;
//   while no block runs the requester applies them itself (ApplyRequestsIfIdle). Playback
//   reads only the worker's published snapshot, never the note list.
// - the worker thread ("LiveTrack") moves finished notes into the note list, performs queued
//   commands, re-annotates the take and publishes a new playback snapshot.
// - editing threads build commands (capturing what they need under the note lock) and queue
//   them; NextGrip and PreviousGrip change the grip pins under the same lock.
// The note list, the selection, the pin maps, the group grips, the chord positions and the
// history are guarded by the note lock, which the audio thread never takes.
class LiveTrack
{
public:
    using Command = LiveTrackCommand;

    static constexpr int kOpenNotes = 128;
    static constexpr int kCountInSixteenths = 16; // one 4/4 bar
    static constexpr int kWorkerPollMs = 10;
    static constexpr int kIdleMs = 20; // no block for this long: requests are applied directly

    // Starts the worker unless startWorker is false (tests then run passes with RunPass).
    // `audioReader` is the reader whose sections cover the blocks that call Process; replaced
    // snapshots wait in a retire list watching it until CollectGarbage frees them.
    // [message] Builds the grip dictionary (every table grip through the fingering search).
    explicit LiveTrack(HandOverReader& audioReader, bool startWorker = true);
    // [message] Stops (signal, join) the worker before any member goes.
    virtual ~LiveTrack();
    LiveTrack(const LiveTrack&) = delete;
    LiveTrack& operator= (const LiveTrack&) = delete;

    // --- Transport requests [any but audio] -------------------------------------------------
    // Each is queued for the audio thread (and applied at once while no block runs); false when
    // the request queue is full (the request is lost).
    // Start a recording: reset at bpm, empty the take, record from a one-bar count-in.
    bool RequestStart(int bpm);
    // Stop: a recording queues its open notes, sets dirty and the purge, and returns to 0;
    // playback keeps the head.
    bool RequestStop();
    // Stop, then play from the head.
    bool RequestPlay();
    // Move the head and the cursor to ms.
    bool RequestSeek(int ms);
    // Applies the waiting requests on the calling thread when no block has run for kIdleMs
    // and none is running; answers whether it did.
    bool ApplyRequestsIfIdle();
    // Applies the waiting requests now, whatever the audio thread's pace; a block that starts
    // meanwhile skips its live-track step. [stopped, tests]
    bool ApplyRequestsNow();
    // True from RequestStart until RequestStop or RequestPlay (the request, not yet the block).
    bool IsRecording() const noexcept { return recordingRequested.load(std::memory_order_acquire); }

    // --- Audio thread -----------------------------------------------------------------------
    // [audio] One block: applies waiting transport requests, records the frame's onsets into
    // the open-note slots, moves the head and, while playing back, the output frame's voices.
    void Process(const DedoridFrame& frame) noexcept;
    // [audio] The voices of the take while it plays back.
    const DedoridFrame& GetOutputFrame() const noexcept { return outputFrame; }
    // [audio] The open-note slot of a MIDI note while its pitch is 1 or more, else null.
    const LiveNote* GetOpenNote(int note) const noexcept;
    // [audio] Counts the recordings started by applied requests (the player clears its onset
    // table when it changes).
    std::uint32_t GetRecordingsStarted() const noexcept { return generation; }

    // --- State any thread may read ---------------------------------------------------------
    double GetPosition() const noexcept { return position.load(std::memory_order_relaxed); }
    int GetCursor() const noexcept { return cursor.load(std::memory_order_relaxed); }
    int GetBpm() const noexcept { return bpm.load(std::memory_order_relaxed); }
    float GetSixteenth() const noexcept { return sixteenth.load(std::memory_order_relaxed); }
    float GetBlockMs() const noexcept { return blockMs.load(std::memory_order_relaxed); }
    bool IsPlaying() const noexcept { return playing.load(std::memory_order_relaxed); }
    bool IsRecordingNow() const noexcept { return recording.load(std::memory_order_relaxed); }
    int GetTempoPercent() const noexcept { return tempoPercent.load(std::memory_order_relaxed); }
    void SetTempoPercent(int percent) noexcept { tempoPercent.store(percent, std::memory_order_relaxed); }
    bool IsDirty() const noexcept { return dirty.load(std::memory_order_relaxed); }
    bool GetPurgeExcluded() const noexcept { return purgeExcluded.load(std::memory_order_relaxed); }
    int GetSelectedRoot() const noexcept { return selectedRoot.load(std::memory_order_relaxed); }
    int GetSelectedQuality() const noexcept { return selectedQuality.load(std::memory_order_relaxed); }
    int GetSelectedGrip() const noexcept { return selectedGrip.load(std::memory_order_relaxed); }
    // Worker passes completed so far.
    int GetPassCount() const noexcept { return passes.load(std::memory_order_acquire); }
    // Notes and edits dropped at full queues, as counted by the worker.
    std::uint32_t GetDroppedNotes() const noexcept { return droppedNotes.load(std::memory_order_relaxed); }
    std::uint32_t GetDroppedEdits() const noexcept { return droppedEdits.load(std::memory_order_relaxed); }
    // [any but audio] The current playback snapshot (empty before the first pass).
    std::shared_ptr<const LivePlaybackSnapshot> GetSnapshot() const { return snapshot.Share(); }

    // --- Worker ------------------------------------------------------------------------------
    // [worker, or a test with the worker not started] One pass of the worker loop: drain the
    // note FIFO and the command ring, annotate, purge, publish; feeds the live audio.
    void RunPass();
    // [any but audio] Wakes the worker for an early pass.
    void Wake();
    // [message] Frees replaced snapshots the audio thread has left.
    int CollectGarbage() { return retired.CollectGarbage(); }
    // [message] The recorder whose feed the worker writes every poll (null: none).
    void SetLiveAudio(std::shared_ptr<LiveAudio> audio);
    // [message] Where the worker's log lines go (default: juce::Logger).
    void SetLogSink(std::function<void(std::string_view)> sink);

    // --- Note lock ------------------------------------------------------------------------
    // Guards the note list, the selection, the pin maps, the group grips, the chord positions
    // and the history. The worker holds it for a whole pass; editors take it to read or edit.
    std::mutex& GetNoteLock() noexcept { return noteLock; }

    // Everything below runs with the note lock held, on the worker (inside commands and the
    // annotation passes) or on an editing thread.

    LiveNoteList& Notes() noexcept { return notes; }
    const LiveNoteList& Notes() const noexcept { return notes; }
    int LowerBound(int key, int first, int last, bool byGrid) const noexcept { return notes.LowerBound(key, first, last, byGrid); }
    int FirstNoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept { return notes.FirstNoteAtOrAfter(key, includeExcluded, byGrid); }
    int LastNoteAtOrBefore(int key, bool includeExcluded, bool byGrid) const noexcept { return notes.LastNoteAtOrBefore(key, includeExcluded, byGrid); }
    int NearestNote(int key, bool afterOnly, bool includeExcluded, bool byGrid) const noexcept { return notes.NearestNote(key, afterOnly, includeExcluded, byGrid); }
    const LiveNote* NoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept { return notes.NoteAtOrAfter(key, includeExcluded, byGrid); }
    // LastNoteAtOrBefore(the head truncated to an integer, false, byGrid).
    int LastNoteAtPosition(bool byGrid) const noexcept;
    int CollectSameGrid(int index, LiveNoteRefs& out) noexcept { return notes.CollectSameGrid(index, out); }
    int CollectSameGroup(int index, LiveNoteRefs& out) noexcept { return notes.CollectSameGroup(index, out); }
    void CollectNotesInRange(int from, int to, bool byGrid, std::vector<LiveNote>& out) const { notes.CollectNotesInRange(from, to, byGrid, out); }
    LiveNote& InsertNote(const LiveNote& note) { return notes.InsertNote(note); }
    void EraseNoteAt(int index) noexcept { notes.EraseNoteAt(index); }
    bool EraseNote(const LiveNote& note) noexcept { return notes.EraseNote(note); }
    void PasteGrip(int position, const ChordGrip& grip) { notes.PasteGrip(position, grip); }
    void PasteNotes(int position, int first, int end) { notes.PasteNotes(position, first, end); }

    // The selection: a half-open index range into the notes, -1/-1 for none.
    int GetSelectionFirst() const noexcept { return selectionFirst; }
    int GetSelectionEnd() const noexcept { return selectionEnd; }
    void SetSelection(int first, int end) noexcept;
    // The nearest note to t by start that is not excluded, widened to the run of adjacent
    // notes sharing its group; -1/-1 when there is none. Then rates the selection.
    void SelectGroupAt(int t);

    // Rates the selection against the grip dictionary: writes the selected root, quality and
    // grip index (-1 each for an empty or all-excluded selection).
    void RateSelection();
    // Fills a dictionary with every table grip and every fingering of its notes, per chord name
    // sorted by fret sum (stable) without neighbouring duplicates. [any, allocates]
    static void BuildGripDictionary(GripDictionary& dictionary);
    const GripDictionary& GetGripDictionary() const noexcept { return gripDictionary; }
    // [any] The pitch class a chord name's root letter and accidental give (-1 for another
    // letter), and the quality code its ending gives (0 for none of the known endings).
    static int RootOfChordName(const char* name) noexcept;
    static int QualityOfChordName(const char* name) noexcept;
    const StringTuning& GetTuning() const noexcept { return tuning; }

    // Makes the melody flags uniform per group, clears lone flags, renumbers `group` from 1 and
    // numbers the melody runs (1 for a run at the take's first note, else from 2).
    void NumberMelodyRuns();
    // Groups the notes by grid run (`group` from 0), excludes duplicate pitches and the notes no
    // fingering can hold with the rest, and fills each group's list of playable grips.
    void BuildGroupGrips();

    std::map<int, int>& PositionPins() noexcept { return positionPins; }
    std::map<int, int>& GripPins() noexcept { return gripPins; }
    // Per group, every playable grip; per chord segment, one hand position. The worker sizes
    // both from the take before each annotation.
    std::vector<std::vector<Fingering>>& GroupGrips() noexcept { return groupGrips; }
    std::vector<int>& ChordPositions() noexcept { return chordPositions; }
    LiveTrackHistory& History() noexcept { return history; }

    // --- Edit requests [any but audio; takes the note lock] ---------------------------------
    // Each builds one command and queues it for the worker; false when the ring was full (the
    // command is dropped and deleted).
    bool EraseAtPosition();
    bool EraseSelection();
    bool MoveBeatBack();
    bool MoveBeatForward();
    bool ClearPin(int gridPosition, int value);
    bool PasteChord(const ChordGrip& grip, int gridPosition);
    bool PasteSelection(int gridPosition);
    bool Transpose(const ChordGrip& grip);
    // Undoes the last performed command (a null entry in the ring).
    bool Undo();
    // Queue a command made elsewhere. [any but audio]
    bool Post(std::unique_ptr<Command> command);
    // Pin the next / previous grip of the group at the selection start and set dirty; false
    // when that group has no grips or the selection's grip is not among them.
    bool NextGrip();
    bool PreviousGrip();

private:
    struct Request
    {
        enum Kind : std::int32_t { Start, Stop, Play, Seek };
        Kind kind = Stop;
        std::int32_t value = 0;
    };

    bool Queue(Request request);
    void ApplyRequests() noexcept;
    // [audio or gate holder] The transport operations themselves.
    void SetTransport(bool nowPlaying, bool nowRecording) noexcept;
    void Reset(int newBpm) noexcept;
    void Seek(int ms) noexcept;
    void StartRecording(int newBpm) noexcept;
    void Record(const DedoridFrame& frame) noexcept;
    void Play(const LivePlaybackSnapshot* take) noexcept;
    // [audio] The snapshot of the current take, or null.
    const LivePlaybackSnapshot* CurrentSnapshot() const noexcept;
    bool TryTakeGate() noexcept;
    void ReleaseGate() noexcept;
    bool StepGrip(bool forward);
    void Log(std::string_view line);
    void WorkerLoop();
    void PublishSnapshot();

    // Audio thread (or the gate holder).
    LiveNote openNotes[kOpenNotes];
    DedoridFrame outputFrame;
    std::uint32_t generation = 0; // recordings started
    std::atomic<bool> gate {false};
    std::atomic<std::uint32_t> lastBlockMs {0};
    BoundedMpscQueue<Request, 32> requests;
    std::atomic<bool> recordingRequested {false};
    std::atomic<std::uint32_t> markerLost {0}; // the take whose marker a full FIFO dropped
    const LivePlaybackSnapshot* appliedTake = nullptr; // while the gate is held

    std::atomic<double> position {0.0};
    std::atomic<int> cursor {0};
    std::atomic<int> bpm {100};
    std::atomic<float> sixteenth {150.0f};
    std::atomic<float> blockMs {5.8f};
    std::atomic<bool> playing {false};
    std::atomic<bool> recording {false};
    std::atomic<int> tempoPercent {100};
    std::atomic<bool> dirty {false};
    std::atomic<bool> purgeExcluded {false};
    std::atomic<int> selectedRoot {-1};
    std::atomic<int> selectedQuality {-1};
    std::atomic<int> selectedGrip {-1};

    NoteFifo noteFifo;
    LiveCommandRing commandRing;

    // Under the note lock.
    std::mutex noteLock;
    LiveNoteList notes;
    int selectionFirst = 0;
    int selectionEnd = 0;
    std::map<int, int> positionPins;
    std::map<int, int> gripPins;
    std::vector<std::vector<Fingering>> groupGrips;
    std::vector<int> chordPositions;
    LiveTrackHistory history;
    std::uint32_t takeGeneration = 0; // the take the note list holds
    std::unique_ptr<LiveTrackPasses> annotation; // the worker's passes, made on the first pass

    const StringTuning tuning;
    GripDictionary gripDictionary; // built once, read-only afterwards

    HandOverReader& reader;
    RetireList retired;
    HandOver<const LivePlaybackSnapshot> snapshot;

    std::mutex audioLock; // the live audio pointer and the log sink
    std::shared_ptr<LiveAudio> liveAudio;
    std::function<void(std::string_view)> logSink;

    std::atomic<int> passes {0};
    std::atomic<std::uint32_t> droppedNotes {0};
    std::atomic<std::uint32_t> droppedEdits {0};

    std::mutex wakeLock;
    std::condition_variable wakeSignal;
    bool exitRequested = false; // under wakeLock
    bool wakeRequested = false; // under wakeLock
    std::thread worker;         // last: started after every member exists
};

// The annotation passes of the worker (onset grouping, melody line, melody runs, beat grid,
// group grips, chord segmentation, hand positions, strings from the chosen grips), run in that
// order on a non-empty take with the note lock held, with fresh passes (the worker keeps its
// own between runs, see LiveTrackAnnotators.h). [worker]
void AnnotateLiveTrack(LiveTrack& track);
