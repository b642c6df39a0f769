/*
 * Builds a convolution processor from the buffered impulse response and hands it to the audio
 * thread through `slot`. Install does the building under `lock` and stamps the publication with a
 * serial, by which Take recognises a new one. Prepare compares the engine set-up with the
 * published one and, when they differ, posts a callback to the message thread, which calls
 * ServiceRebuild. That callback reaches the player only through RebuildGuard, and is posted again
 * when another thread holds `lock`.
 */
#include "modules/audio/convolution/ImpulseResponsePlayer.h"

#include "framework/ModuleAPI.h"
#include "modules/audio/convolution/Convolver.h"
#include "modules/audio/convolution/ConvolverProcessor.h"

#include <juce_events/juce_events.h>

#include <string>

PreparedImpulseResponse::PreparedImpulseResponse() = default;
PreparedImpulseResponse::~PreparedImpulseResponse() = default;

// Shared with the posted rebuild, which may run after the player is gone: it then finds no
// owner. The mutex keeps the owner from going while a rebuild runs.
struct ImpulseResponsePlayer::RebuildGuard
{
    std::mutex mutex;
    ImpulseResponsePlayer* owner = nullptr; // under mutex
    std::atomic<bool> posted { false };

    // Milliseconds before a rebuild that found the IR lock busy tries again.
    static constexpr int kRetryMs = 50;
};

ImpulseResponsePlayer::ImpulseResponsePlayer (ModuleAPI& hostApi) : api (hostApi), guard (std::make_shared<RebuildGuard>())
{
    guard->owner = this;
}

ImpulseResponsePlayer::~ImpulseResponsePlayer()
{
    // Waits for a rebuild in progress; one that runs later finds a null owner, or no guard at all.
    const std::lock_guard<std::mutex> hold (guard->mutex);
    guard->owner = nullptr;
}

bool ImpulseResponsePlayer::Install (std::uint64_t seed)
{
    // Recorded before the set-up test, so a buffer filled before the engine set-up is known still
    // has its seed when ServiceRebuild installs it.
    bufferSeed = seed;
    const int rate = engineRate.load (std::memory_order_relaxed);
    const int block = engineBlock.load (std::memory_order_relaxed);
    if (rate <= 0 || block <= 0)
        return false;

    auto prepared = std::make_shared<PreparedImpulseResponse>();
    prepared->processor = std::make_unique<ConvolverProcessor> (&buffer, bufferRate);
    prepared->processor->setPlayConfigDetails (2, 2, (double) rate, block);
    prepared->processor->SetWaitsForTail (waitsForTail);
    prepared->processor->prepareToPlay ((double) rate, block);
    prepared->seed = seed;
    prepared->serial = nextSerial++;
    prepared->sampleRate = rate;
    prepared->blockSize = block;
    publishedRate.store (rate, std::memory_order_relaxed);
    publishedBlock.store (block, std::memory_order_relaxed);
    slot.Publish (std::move (prepared));
    reportedLate = 0;

    if (Convolver::TakeRealtimeFallbackNotice())
        api.Log ("Convolver: no real-time priority for its background threads; they run at normal priority", true);
    return true;
}

void ImpulseResponsePlayer::SetEngineSetup (int sampleRate, int blockSize) noexcept
{
    engineRate.store (sampleRate, std::memory_order_relaxed);
    engineBlock.store (blockSize, std::memory_order_relaxed);
}

void ImpulseResponsePlayer::Prepare (int sampleRate, int blockSize)
{
    SetEngineSetup (sampleRate, blockSize);
    // The published values start at -1, so the first real set-up posts a rebuild; after a
    // publication for 44100/512, preparing 44100/512 again posts nothing.
    if (publishedRate.load (std::memory_order_relaxed) != sampleRate
        || publishedBlock.load (std::memory_order_relaxed) != blockSize)
        PostRebuild (0);
}

bool ImpulseResponsePlayer::ServiceRebuild()
{
    // Tries without waiting, so a thread that holds the lock while it loads does not stall the
    // message thread.
    std::unique_lock<std::mutex> hold (lock, std::try_to_lock);
    if (! hold.owns_lock())
        return false;
    // An Install since the post may already have built for this set-up.
    if (publishedRate.load (std::memory_order_relaxed) == GetEngineRate()
        && publishedBlock.load (std::memory_order_relaxed) == GetEngineBlockSize())
        return true;
    Install (bufferSeed);
    return true;
}

bool ImpulseResponsePlayer::IsRebuildPosted() const noexcept { return guard->posted.load (std::memory_order_acquire); }

void ImpulseResponsePlayer::PostRebuild (int delayMs)
{
    // acq_rel: one poster per pending rebuild; the rebuild clears the flag before it looks.
    if (guard->posted.exchange (true, std::memory_order_acq_rel))
        return;
    // Without a message manager nothing would run the callback; clearing the flag lets a later
    // Prepare post again.
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        guard->posted.store (false, std::memory_order_release);
        return;
    }
    std::weak_ptr<RebuildGuard> weak = guard;
    auto rebuild = [weak] {
        // Declared before `hold`, so the mutex is unlocked before this reference can free the
        // guard.
        const auto g = weak.lock();
        if (g == nullptr)
            return;
        const std::lock_guard<std::mutex> hold (g->mutex);
        g->posted.store (false, std::memory_order_release);
        // PostRebuild does not take the guard's mutex, so it can be called while that is held.
        if (g->owner != nullptr && ! g->owner->ServiceRebuild())
            g->owner->PostRebuild (RebuildGuard::kRetryMs);
    };
    if (delayMs > 0)
        juce::Timer::callAfterDelay (delayMs, std::move (rebuild));
    else
        juce::MessageManager::callAsync (std::move (rebuild));
}

PreparedImpulseResponse* ImpulseResponsePlayer::Take (bool& fresh) noexcept
{
    PreparedImpulseResponse* prepared = slot.Read();
    // Serials start at 1 and takenSerial at 0, so the first publication is fresh; of two published
    // between blocks, only the newer is seen.
    fresh = prepared != nullptr && prepared->serial != takenSerial;
    if (fresh)
        takenSerial = prepared->serial;
    return prepared;
}

bool ImpulseResponsePlayer::Fits (const PreparedImpulseResponse& prepared, int count) const noexcept
{
    // A smaller block still fits: a processor prepared for 512 takes 1 to 512 samples, but not
    // 513, and no other rate.
    return prepared.processor != nullptr && prepared.sampleRate == GetEngineRate() && count > 0
           && count <= prepared.blockSize;
}

void ImpulseResponsePlayer::SetWaitsForTail (bool wait)
{
    {
        // Set under the lock first: an Install that follows reads the new flag, and the
        // publication of an earlier one is reached through Share below.
        const std::lock_guard<std::mutex> hold (lock);
        waitsForTail = wait;
    }
    if (const auto current = slot.Share())
        current->processor->SetWaitsForTail (wait);
}

void ImpulseResponsePlayer::ReportLateTailBlocks()
{
    const auto current = slot.Share();
    if (current == nullptr)
        return;
    const std::uint32_t late = current->processor->GetLateTailBlocks();
    if (late == reportedLate)
        return;
    reportedLate = late;
    api.Log ("Convolver: " + std::to_string (late) + " late tail blocks left out", true);
}
