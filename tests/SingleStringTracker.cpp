/*
 * Passes a sample rate to the worker, which builds its string tracker on the next block and then
 * runs it on blocks of exactly 256 samples.
 */
#include "tests/SingleStringTracker.h"

#include "framework/DedoridAudioBlock.h"

SingleStringTracker::SingleStringTracker (ModuleAPI& api, EngineServices* engine, int note)
    : DirectInputThreadedDedoridModule (api, engine, 6, 1, true), openNote (note)
{
    incoming.Clear();
}

SingleStringTracker::~SingleStringTracker()
{
    Stop();
}

void SingleStringTracker::StartTracking (int rate)
{
    pendingRate.store (rate, std::memory_order_release);
}

DedoridFrame* SingleStringTracker::TrackBlock256 (DedoridAudioBlock* block)
{
    // The exchange takes a posted rate once, so later blocks keep the same tracker. The build goes
    // ahead even if this block is then turned down.
    if (const int rate = pendingRate.exchange (0, std::memory_order_acquire); rate > 0)
    {
        string = std::make_unique<MonoTrackingModule> (*hostApi, openNote, (float) (4.0 * rate / MidiToHz (openNote)));
        string->Prepare (0, rate, 128);
        incoming.blockMs = (float) (256.0 / rate * 1000.0);
    }
    if (string == nullptr || block == nullptr || block->sampleCount != 256)
        return nullptr;
    return string->ProcessAudio (block, &incoming);
}
