#pragma once

// "Recorder": records the chain's sound into memory (at most 10,000,000 samples per channel),
// plays the recording back in a loop, and saves it as a 16-bit stereo WAV file that then
// becomes the module's played file (a backing track, mode 0).
//
// Modes (the input selector): 0 "Playback" plays the module's file as a backing track; 1
// "Record Chain" records the module's input; 2 "Record Any System Audio" would record the
// computer's sound, for which this system has no capture source: the chain is silent while
// record is on and nothing is recorded. Parameter 0 plays the recording, parameter 1 records
// (turning it on empties the recording; silent blocks before the first sound are skipped).
//
// Threads: ProcessAudio and ObserveFrame on the audio thread (the only writer of the
// recording, the levels and the read position); the panel on the GL thread; the WAV file is
// written by the module's own writer thread, which the panel starts and the destructor joins.
// The recording's memory is made at construction, so recording never allocates.

#include "modules/sampler/BackingMediaModule.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class RecorderBackingMediaModule final : public BackingMediaModule
{
public:
    static constexpr int kMaxSamples = 10000000;
    static constexpr int kLevelCount = 256;
    // Recordings of this many samples or fewer are not written.
    static constexpr int kMinSavedSamples = 10000;
    static constexpr const char* kSaveKey = "recordings";
    static constexpr int kSelectWavCommand = 9;

    enum Mode
    {
        playback = 0,
        recordChain = 1,
        recordSystem = 2
    };

    struct InputSelector final : DedoridModule::DarkSlotMachineSelector
    {
        explicit InputSelector (RecorderBackingMediaModule& owner) : owner (owner) {}
        int GetCount() override { return 3; }
        std::string GetItemText (int index) override { return Label (index); }
        void Set (int value) override { owner.mode.store (value, std::memory_order_relaxed); }
        int Get() override { return owner.mode.load (std::memory_order_relaxed); }
        static std::string Label (int value);
        RecorderBackingMediaModule& owner;
    };

    // [loader] The backing-track module of `data`; without a restored file it starts in
    // "Record Chain".
    RecorderBackingMediaModule (ModuleAPI& api, juce::AudioFormatManager& formats, const LoadData& data);
    ~RecorderBackingMediaModule() override;

    // [audio] Mode 0: the backing track. Else records or loops the recording (see the class note).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio, when the framework's lock is free] Copies the levels for the panel.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [message] Releases record, then the base Stop.
    bool Stop() override;
    // [gl] The backing-track panel in mode 0; else the level curve, play and record buttons and
    // the save button; the input selector row in every mode.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using BackingMediaModule::Render;
    // [gl] 0 ">", 1 "O", 2 "S"; others as the base.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [gl or message] Writes the recording to `path` (".wav" added when missing) on the writer
    // thread: a short recording (10,000 samples or fewer) or a failed write is reported and
    // keeps the recording and the mode; a written file replaces the target and, at the next
    // FinishSave, becomes the module's file in mode 0. False when a save is still running.
    bool StartSave (const std::string& path);
    // [gl or message] Takes a finished save: its message, and on success the switch to the new
    // file. Answers whether a save finished.
    bool FinishSave();
    // [any] Whether the writer thread is busy.
    bool IsSaving() const noexcept { return saving.load (std::memory_order_acquire); }
    // [gl or message] Waits for a running save (tests and shutdown).
    void WaitForSave();

    int GetMode() const noexcept { return mode.load (std::memory_order_relaxed); }
    void SetMode (int value) noexcept { mode.store (value, std::memory_order_relaxed); }
    int GetRecordedSamples() const noexcept { return recorded.load (std::memory_order_acquire); }
    int GetRecordedSeconds() const noexcept { return recordedSeconds.load (std::memory_order_relaxed); }
    int GetReadIndex() const noexcept { return readIndex; }
    bool IsWaitingForSound() const noexcept { return waitingForSound; }
    float GetShownLevel (int i) const noexcept { return levelsShown[i].load (std::memory_order_relaxed); }
    const float* GetLeft() const noexcept { return left.get(); }
    const float* GetRight() const noexcept { return right.get(); }
    void RequestClear() noexcept { clearRequest.store (true, std::memory_order_relaxed); }

    // [any] The level display around sample r of `samples` (`size` recorded): 256 windows of 128
    // samples covering the 32,768 samples before r, each 10 × its RMS.
    static void LevelsAround (const float* samples, int size, int r, float* levels) noexcept;

private:
    void DrawRecordingPanel (const Sprite& panel, const MouseState& mouse, RenderLoop& loop);

    std::unique_ptr<float[]> left;
    std::unique_ptr<float[]> right;
    // Samples recorded; release on append so the writer and the panel see the samples.
    std::atomic<int> recorded { 0 };
    float levels[kLevelCount] {};
    std::atomic<float> levelsShown[kLevelCount] {};
    int readIndex = 0;
    bool waitingForSound = true;
    std::atomic<bool> clearRequest { false };
    Texture* saveTexture = nullptr;
    Texture* selectorTexture = nullptr;
    bool awaitingSaveName = false;
    std::atomic<int> recordedSeconds { 0 };
    std::atomic<int> mode { playback };
    InputSelector inputSelector { *this };

    // The writer thread and what it hands back.
    std::thread writer;
    std::atomic<bool> saving { false };
    std::atomic<bool> saveFinished { false };
    std::string saveMessage;  // empty on success; written by the writer before saveFinished
    std::string savedPath;
};
