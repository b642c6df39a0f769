#pragma once

// A test-only tracker of one guitar string on the plain mono input: a threaded tracker whose
// worker runs one one-string tracker (built for the open note at the rate it is prepared for,
// its frames four and eight periods of the open string long) on every 256-sample block. The
// road tests put it in place of a catalogue row through the factory's test seam.

#include "framework/DirectInputThreadedDedoridModule.h"
#include "recognition/MonoTrackingModule.h"

#include <atomic>
#include <memory>

class SingleStringTracker : public DirectInputThreadedDedoridModule
{
public:
    // [message or loader] A tracker (kind 6) of one mono channel with a worker.
    SingleStringTracker (ModuleAPI& api, EngineServices* engine, int openNote);
    // Stops the worker before the string tracker goes.
    ~SingleStringTracker() override;

    int GetTrackerBlockSize() override { return 256; }
    // [audio, first block] Records the rate; the worker builds the string tracker for it.
    void StartTracking (int rate) override;
    // [analysis] The string tracker's frame for a 256-sample block; null before a rate or for
    // other sizes.
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override;

    const int openNote;
    std::unique_ptr<MonoTrackingModule> string; // analysis thread

private:
    std::atomic<int> pendingRate { 0 };
    DedoridFrame incoming; // carries the block length
};
