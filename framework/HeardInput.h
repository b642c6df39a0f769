#pragma once

// Whether a tracker's analysis was ever given a sample other than zero on the channels it
// reads. A run that ends with nothing heard means the tracker listened to silence: the wrong
// input bus (a hexaphonic tracker on a stereo track), a muted input, or a stereo take whose two
// sides cancel in the mono mix. The harness names such trackers at the end of a run; every
// tracker module carries this record, whether it analyses on a worker or on the audio thread.
//
// Threads: the audio thread (or the thread that runs the analysis) notes samples; any thread
// reads the answer.

#include <atomic>

class HeardInput
{
public:
    // readsStrings: the tracker reads the eight string channels of a hexaphonic input, not a
    // mono or stereo input.
    explicit HeardInput (bool readsStrings) noexcept : strings (readsStrings) {}
    virtual ~HeardInput() = default;
    HeardInput (const HeardInput&) = delete;
    HeardInput& operator= (const HeardInput&) = delete;

    // [any] Whether any sample noted so far was other than zero: false after a run means the
    // tracker heard nothing.
    bool HasHeardInput() const noexcept { return heard.load (std::memory_order_relaxed); }
    // [any] See the constructor.
    bool ReadsStringChannels() const noexcept { return strings; }

protected:
    // [audio] Records whether the samples the analysis reads carry anything (until they have).
    void NoteInput (const float* samples, int count) noexcept;

private:
    const bool strings;
    // Relaxed: a report for the message thread after the run; nothing is published with it.
    std::atomic<bool> heard { false };
};
