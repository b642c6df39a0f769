#pragma once

// The looper's recording and playback: it records the voices of the incoming note frame (pitch,
// pressure and 11 harmonic amplitudes per block, not sound) on a block grid that starts at a
// bar line of the transport, keeps each finished voice as a note record, and while the loop
// plays recreates those notes as voices of its own output frame in time with the beat.
//
// Parameters: 0 "playback" (stored 1.0; above 0.5 the loop plays), 1 "record" (above 0.5 with
// the transport running records), 2 the panel's clear button, 3 the beat light's knob, 10 and
// 11 "inputA"/"inputB" and 12, 13 knobs the panel shows; only 0 and 1 are read here.
//
// States: idle, recording, looping. Arming record with the transport running starts a
// recording at the nearest bar line (4 beats to the bar), moved to the bar of the first note
// when that comes later; releasing record, stopping the transport or reaching maxSeconds ends
// it (the length limit also releases the record button). The panel's clear request empties the
// loop on the next block.
//
// Threads: construction, Load and ImportAudio on the loading thread; Process and Prepare on the
// audio thread; Save on the thread writing the patch; the panel on the GL thread reads the
// state without a lock and writes only the clear request. Everything Process writes lives in
// memory made at construction: it allocates nothing and takes no lock.

#include "framework/FileBasedDedoridModule.h"
#include "modules/sampler/LooperNoteStore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace juce
{
class AudioFormatManager;
}

namespace LiveTracks
{
// One voice being recorded.
struct VoiceSlot
{
    static constexpr int kCapacity = 10000;
    static constexpr int kMaxSamples = 9998;

    int32_t noteId = 0; // 0: free
    int32_t startBlock = 0;
    int32_t count = 0;
    float pitch[kCapacity] {};
    float pressure[kCapacity] {};
    HarmonicSample harmonics[kCapacity] {};

    // [audio] Takes the voice's current pitch, its current pressure (at least 1) and its 11
    // harmonic amplitudes, while fewer than 9,998 samples are held.
    void Append (const DedoridFrame::Voice& voice) noexcept;
};

class LiveTracksModule : public FileBasedDedoridModule
{
public:
    static constexpr int kSlots = 8;
    static constexpr int kMaxLoopVoices = 8;
    static constexpr int kBeatsPerBar = 4;
    // A note is placed this many blocks before the block its voice first appeared in.
    static constexpr int kLeadBlocks = 4;
    static constexpr int kImportBlockSize = 256;
    static constexpr int kMaxImportBlocks = 8000;

    // Makes the tracker ImportAudio runs over an audio file (by default the bowed-string
    // tracker); tests install a stand-in. [loader]
    using TrackerMaker = std::unique_ptr<DedoridModule> (*) (ModuleAPI& api);
    static void SetImportTracker (TrackerMaker maker) noexcept;

    // [loader] `formats` is the engine's audio-format registry (must outlive the module). With
    // a settings node in `data` the loop stored there is loaded.
    LiveTracksModule (ModuleAPI& api, juce::AudioFormatManager& formats, int maxSeconds, const LoadData& data);
    ~LiveTracksModule() override;

    // [audio] See the class note: the input while recording, the loop's frame while playing,
    // else the input.
    DedoridFrame* Process (DedoridFrame* in) noexcept override;
    // [before the first block] The engine rate.
    void Prepare (uint8_t flag, int rate, int blockSize) override;
    std::string TakeResource (const std::string& path) override;
    // The chooser loads nothing.
    void LoadFile (const std::string&) override {}

    // [patch writer] Without an archive nothing is written and the answer is false. Else the
    // "length", "samplerate", "bpm" and "buffersize" lines, linked parameters' cables, and with
    // a loop the note file "looper <slot>.bin" in the archive and its "notes" line.
    bool SaveWithFiles (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Save (ByteBuffer&) override { return false; }
    // [loader] False without a settings node or for a note file of another version.
    bool Load (const LoadData& data) override;

    // [loader] Runs the tracker over the audio file at `path` (relative to the data folder or
    // absolute) and records the notes it finds as a loop; the parameters are reset after.
    void ImportAudio (const std::string& path);

    // [gl] Asks the next block to empty the loop.
    void RequestClear() noexcept { clearRequest.store (true, std::memory_order_relaxed); }

    // --- state the panel and the tests read (any thread; a mix of two blocks at worst) ----
    bool IsRecording() const noexcept { return recording.load (std::memory_order_relaxed); }
    bool IsPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }
    bool IsBusy() const noexcept { return busy.load (std::memory_order_relaxed); }
    int GetLoopBlocks() const noexcept { return loopBlocks.load (std::memory_order_relaxed); }
    float GetStartBeat() const noexcept { return startBeat.load (std::memory_order_relaxed); }
    float GetCurrentBeat() const noexcept { return currentBeat.load (std::memory_order_relaxed); }
    float GetPhase() const noexcept { return phase.load (std::memory_order_relaxed); }
    int GetRecordedRate() const noexcept { return recordedRate; }
    double GetRecordedBpm() const noexcept { return recordedBpm.load (std::memory_order_relaxed); }
    double GetSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    const LoopNotes& GetLoop() const noexcept { return *loop; }
    const VoiceSlot& GetSlot (int i) const noexcept { return slots[i]; }
    const DedoridFrame& GetOutput() const noexcept { return *output; }
    // The note record an output voice's id plays, or -1.
    int FindMappedNote (int noteId) const noexcept;
    // The file name of the loop's notes in a patch archive: "looper <slot>.bin".
    std::string NoteFileName();

    // [any] Blocks per beat: (60 / bpm) × rate / 128.
    static double BlocksPerBeat (double bpm, double rate) noexcept;

protected:
    // [loader or audio] Sets the stored values of parameters 0 to 3 and 10 to 13 to their
    // defaults (1, 0, 0, 0.5, 0, ...).
    void ResetStoredParameters() noexcept;
    // [audio] Stores a parameter value (a link keeps its target).
    void StoreParameter (int index, float value) noexcept;

private:
    struct MapEntry
    {
        int32_t noteId = 0; // 0: free
        int32_t note = -1;
    };

    // [audio] Closes every slot not following a voice of `frame`; with `take`, appends each
    // voice to its slot (a new voice takes the first free one; a ninth is not recorded).
    void RecordVoices (const DedoridFrame& frame, bool take, int block) noexcept;
    // [audio] Keeps the slot as a note record (when it has samples, did not start at block 0
    // and fits the store), then frees it.
    void CloseSlot (int k) noexcept;
    // [audio] Empties the loop: notes, slot counts, length, levels, voice map.
    void EmptyLoop() noexcept;
    // [audio] Ends a recording: the loop's length, rate and tempo.
    void FinishRecording (double bpm) noexcept;
    // [audio] The loop's voices for this block into `output`.
    void PlayLoop (const DedoridFrame& in, int n, int position) noexcept;
    bool IsMapped (int note) const noexcept;
    void Map (int noteId, int note) noexcept;
    void Unmap (int noteId) noexcept;

    juce::AudioFormatManager& formats;
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<bool> playing { false };
    std::atomic<bool> recording { false };
    std::unique_ptr<VoiceSlot[]> slots;
    std::unique_ptr<LoopNotes> loop;
    std::unique_ptr<DedoridFrame> output;
    std::atomic<int> loopBlocks { 0 };
    // Output voices to the note records they play; a frame holds at most 16 voices.
    MapEntry voiceMap[16];
    std::atomic<float> currentBeat { -1.0f };
    const int maxSeconds;
    std::atomic<bool> busy { false };
    std::atomic<bool> clearRequest { false };
    int recordedRate = 44100;
    std::atomic<double> recordedBpm { 120.0 };
    std::atomic<float> startBeat { 0.0f };
    double lastBeat = 0.0;
    std::atomic<float> phase { 0.0f };
};
} // namespace LiveTracks
