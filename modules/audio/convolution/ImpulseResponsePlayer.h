#pragma once

// What the reverb and the cabinet share between their impulse response and the audio thread:
// the IR buffer (with the lock under which one module's IR changes never overlap), the
// building of a prepared ConvolverProcessor for the engine's set-up, and its hand-over.
//
// A module changes its IR on the GL thread (buttons, file selector), a loading thread (patch
// load, LoadFile) or the message thread (a rebuild for a new engine set-up): it holds the lock,
// fills the buffer, and calls Install, which builds and prepares a processor there and
// publishes it. The audio thread takes the newest publication at the start of a block (Take,
// inside a section of Reader), never waiting; a replaced processor is freed on the message
// thread. Prepare stores the engine set-up and, when the published processor does not fit it,
// posts a rebuild to the message thread; until that is done, blocks that do not fit pass.

#include "framework/SweptHandOver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ConvolverProcessor;
struct ModuleAPI;

// One prepared processor and what it was built for.
struct PreparedImpulseResponse
{
    PreparedImpulseResponse();
    ~PreparedImpulseResponse();
    PreparedImpulseResponse (const PreparedImpulseResponse&) = delete;
    PreparedImpulseResponse& operator= (const PreparedImpulseResponse&) = delete;

    std::unique_ptr<ConvolverProcessor> processor;
    std::uint64_t seed = 0;     // the seed of a generated IR, 0 for a file
    std::uint64_t serial = 0;   // publication number, from 1
    int sampleRate = 0;         // the engine set-up it was prepared for
    int blockSize = 0;
};

class ImpulseResponsePlayer
{
public:
    // [message, loader] `api` logs the notes of the background threads.
    explicit ImpulseResponsePlayer (ModuleAPI& api);
    // [message, loader] Cancels a posted rebuild; the current processor goes here, retired ones
    // on the message thread (or here when no sweep is pending).
    ~ImpulseResponsePlayer();
    ImpulseResponsePlayer (const ImpulseResponsePlayer&) = delete;
    ImpulseResponsePlayer& operator= (const ImpulseResponsePlayer&) = delete;

    // The lock of IR changes, and what it guards: the buffer, its rate and the seed of its
    // content. [any but audio]
    std::mutex& GetLock() noexcept { return lock; }
    juce::AudioBuffer<float>& Buffer() noexcept { return buffer; }
    int bufferRate = 44100;

    // [any but audio, holding the lock] Records `seed` as the buffer's and, when the engine
    // set-up is known (rate and block size above 0), builds a processor over the buffer for it
    // and publishes it. Answers whether it published.
    bool Install (std::uint64_t seed);

    // [message, loader] Stores the engine set-up without building.
    void SetEngineSetup (int sampleRate, int blockSize) noexcept;
    // [before the first block of a set-up] Stores the set-up and posts a rebuild when the
    // published processor was made for another one (or there is none).
    void Prepare (int sampleRate, int blockSize);
    // [message] The posted rebuild: builds for the current set-up unless the published
    // processor fits it. False when the lock was busy (the caller tries again later).
    bool ServiceRebuild();
    int GetEngineRate() const noexcept { return engineRate.load (std::memory_order_relaxed); }
    int GetEngineBlockSize() const noexcept { return engineBlock.load (std::memory_order_relaxed); }

    // [audio] Open a section on this reader around Take and every use of its result.
    HandOverReader& Reader() noexcept { return slot.Reader(); }
    // [audio, inside a section] The newest publication or null; `fresh` is set the first time
    // the audio thread sees it.
    PreparedImpulseResponse* Take (bool& fresh) noexcept;
    // [audio] Whether the processor can run a block of `count` samples at the engine's rate.
    bool Fits (const PreparedImpulseResponse& prepared, int count) const noexcept;

    // [any but audio] The current publication.
    std::shared_ptr<PreparedImpulseResponse> Share() const { return slot.Share(); }
    // [message] Frees retired processors now (normally a posted sweep does it).
    int CollectGarbage() { return slot.CollectGarbage(); }
    int GetRetiredCount() const { return slot.GetRetiredCount(); }
    // [any] Whether a rebuild is posted and not yet begun.
    bool IsRebuildPosted() const noexcept;

    // [message, gl] Offline rendering: the processors wait for late tail blocks.
    void SetWaitsForTail (bool wait);
    // [message, gl] Logs the tail blocks the current processor has left out since the last
    // report (the audio thread only counts them).
    void ReportLateTailBlocks();

private:
    struct RebuildGuard;
    void PostRebuild (int delayMs);

    ModuleAPI& api;
    std::mutex lock;
    juce::AudioBuffer<float> buffer;
    std::uint64_t bufferSeed = 0;   // under lock
    bool waitsForTail = false;      // under lock
    std::atomic<std::uint32_t> reportedLate { 0 }; // late blocks last logged
    std::atomic<int> engineRate { 0 };
    std::atomic<int> engineBlock { 0 };
    // The set-up of the newest publication, for Prepare's test without a lock.
    std::atomic<int> publishedRate { -1 };
    std::atomic<int> publishedBlock { -1 };
    std::uint64_t nextSerial = 1;   // under lock
    std::uint64_t takenSerial = 0;  // audio thread
    SweptHandOver<PreparedImpulseResponse> slot;
    std::shared_ptr<RebuildGuard> guard;
};
