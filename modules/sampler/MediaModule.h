#pragma once

// The media modules' common machinery: an audio file played in the chain, started on a beat of
// the transport, and its progress on the panel. BackingMediaModule ("Backing Track", "Media
// Player") and LoopMediaModule ("Backing Loop") derive from it.
//
// Parameter 0 "enable" (stored default 1.0): above 0.5 the module plays. While it plays and the
// transport runs, the block is replaced by the file; enabled with the transport stopped the
// block is silent; disabled, the chain's audio passes unchanged. Stopping either rewinds the
// file and the next start waits for a beat.
//
// The loaded file is a Player, built on the loading thread and handed to the audio thread
// through a SweptHandOver: the audio thread never frees a player; a replaced one is freed on
// the message thread once no block holds it. The player decodes the whole file at load,
// converted to the engine rate, so rendering only copies samples: the audio thread reads no
// file, allocates nothing and takes no lock.
//
// Threads: construction, LoadFile and Load on the loading or message thread; ProcessAudio on
// the audio thread; the panel on the GL thread; the 1000 ms timer on the message thread.

#include "framework/FileBasedDedoridModule.h"
#include "framework/SweptHandOver.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatManager;
class AudioFormatReader;
class String;
}
struct StereoBuffer;
class Texture;

class MediaModule : public FileBasedDedoridModule, private juce::Timer
{
public:
    // Media files beyond this size read as unreadable.
    static constexpr size_t kMaxMediaFileBytes = size_t { 512 } << 20;
    // Files of this many bytes or fewer give no reader.
    static constexpr int64_t kMinFileBytes = 1000;
    // The player keeps at most this much of a file (decoded at the engine rate).
    static constexpr double kMaxMediaSeconds = 20.0 * 60.0;
    static constexpr int kTimerMilliseconds = 1000;
    static constexpr int kMaxTempos = 5;

    class VideoWindow;

    // One loaded file, shared by the module, the audio thread's block and the timer.
    class Player
    {
    public:
        // [loader or message] Reads and decodes `path` for the engine rate `rate`; a file that
        // gives no reader (or no audio) makes a silent player of length 0.
        Player (ModuleAPI& api, juce::AudioFormatManager& formats, const std::string& path, double rate);
        ~Player();
        Player (const Player&) = delete;
        Player& operator= (const Player&) = delete;

        // [any, not audio] A reader over the bytes of the file at `path` (a path relative to the
        // data folder is taken there; ".zst" and ".xz" files are decompressed), or none: a file
        // that is not a regular file, is larger than `maxBytes`, cannot be read, holds 1000
        // bytes or fewer after decompression, or is in a format `formats` does not know, or
        // holds less audio than its header claims. Without a reader `error` (when given) says
        // why, naming the file: "<path>: not found", "<path>: not a sound file", ..., and for
        // the last case "File is damaged: <name>". An empty path gives none and no error.
        static std::unique_ptr<juce::AudioFormatReader> ReadAudio (juce::AudioFormatManager& formats,
                                                                   const juce::String& path,
                                                                   size_t maxBytes = kMaxMediaFileBytes,
                                                                   std::string* error = nullptr);

        // [audio] Renders the next `n` samples into the block's two channels: while the file is
        // not playing it starts when the transport is at or past its nearest beat (beat −
        // round(beat) ≥ 0), already advanced by that part of a beat; at its end it stops and
        // waits for the next such moment. `position` advances by n.
        void Render (StereoBuffer& block, int n, double beat, int bpm) noexcept;
        // [audio] Stops the file and sets it and `position` to 0.
        void Rewind() noexcept;

        // [message] Opens the video window of a video file (".mp4", ".m4v", ".avi", ".mov", any
        // case) once, then keeps its picture within 0.2 seconds of the audio position.
        void UpdateVideo();
        // [message] The open video window, or null.
        VideoWindow* GetVideoWindow() const noexcept { return window.get(); }
        // [message] Deletes the video window (its close button); it is not opened again.
        void CloseVideoWindow();

        const std::string& GetFile() const noexcept { return file; }
        double GetSampleRate() const noexcept { return sampleRate; }
        double GetLength() const noexcept { return length; }
        const std::vector<int>& GetTempos() const noexcept { return tempos; }
        // [any] Samples played since the last start.
        int GetPosition() const noexcept { return position.load (std::memory_order_relaxed); }
        // [any] Whether the file is playing (it has started and not reached its end).
        bool IsPlaying() const noexcept { return playing.load (std::memory_order_relaxed); }
        bool IsVideoPending() const noexcept { return videoPending.load(); }
        // [any] Frames of audio at the player's rate.
        int64_t GetFrameCount() const noexcept { return (int64_t) left.size(); }

    private:
        void Decode (juce::AudioFormatReader& reader);

        ModuleAPI& api;
        const std::string file;
        const double sampleRate;
        std::atomic<bool> videoPending { true };
        double length = 0.0;
        std::vector<int> tempos;
        // The file at the player's rate; `right` empty for a mono file (left plays on both).
        std::vector<float> left;
        std::vector<float> right;
        // Audio thread state; relaxed atomics because the panel and the timer read them.
        std::atomic<int> position { 0 };
        std::atomic<bool> playing { false };
        int64_t readPosition = 0;
        // Message thread only.
        std::unique_ptr<VideoWindow> window;
    };

    // [loader or message] `formats` is the engine's audio-format registry, which must outlive
    // the module. The timer starts with StartTimer.
    MediaModule (ModuleAPI& api, juce::AudioFormatManager& formats);
    ~MediaModule() override;

    // [message or loader] Starts the 1000 ms timer that runs the player's video update.
    void StartTimer();

    // The subclass names the file and calls MediaModule::LoadFile, which (with an engine rate
    // above 0) makes a player for the path and puts it in place of the old one; with rate 0
    // nothing happens. [loader or message]
    void LoadFile (const std::string& path) override = 0;

    // [audio] See the class note.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [before the first block: the loader or the host's prepare] Stores the rate; a file named
    // while the engine had no rate gets its player now.
    void Prepare (uint8_t flag, int rate, int blockSize) override;
    // [gl] The base panel, then the progress texture: grey 0.5 under a 0.5 level rectangle.
    void SetupPanel (const std::string& caption) override;
    // [gl] The file row, the play button and, for a file with a length, the progress bar at the
    // bottom (lit while the transport is within 0.05 of a beat).
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using FileBasedDedoridModule::Render;

    // [any but audio] The current player (none before a file loaded).
    std::shared_ptr<Player> SharePlayer() const { return player.Share(); }
    // [any] The loaded file's length and the playback position, in seconds.
    double GetLength() const noexcept { return length.load (std::memory_order_relaxed); }
    double GetPosition() const noexcept { return position.load (std::memory_order_relaxed); }
    double GetSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    Texture* GetProgressTexture() const noexcept { return progressTexture; }
    // [message] Frees replaced players that no block holds any more (the posted sweep does
    // the same by itself); answers how many.
    int CollectRetiredPlayers() { return player.CollectGarbage(); }
    int GetRetiredPlayerCount() const { return player.GetRetiredCount(); }

    // [any] The progress bar's width for a position and length (0 without a length) and its
    // value for a beat (1 within 0.05 of a whole beat, else 0).
    static float ProgressFor (double position, double length) noexcept;
    static float BeatValue (double beat) noexcept;

protected:
    // [loader or message] MediaModule::LoadFile at the given engine rate (none below 1).
    void LoadFileAt (const std::string& path, int rate);
    // [audio] The playback position the panel shows, in seconds.
    void SetPosition (double seconds) noexcept { position.store (seconds, std::memory_order_relaxed); }

    juce::AudioFormatManager& formats;

private:
    void timerCallback() override;

    std::atomic<double> sampleRate { 0.0 };
    SweptHandOver<Player> player;
    std::atomic<double> length { 0.0 };
    std::atomic<double> position { 0.0 };
    Texture* progressTexture = nullptr;
};
