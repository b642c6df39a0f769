#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

// Two independent single-writer, single-reader float queues through which a module moves audio
// between two threads without waiting. Channel A carries input ("Write"/"Read"), channel B the
// results back ("WriteResult"/"ReadResult"). Modules get one from the host API's NewQueue and
// own it.
//
// The order of the virtual operations is part of the interface handed to external module
// libraries: destructor, Write, Read, WriteResult, ReadResult, GetNumReady, GetNumReadyResult,
// GetFreeSpace, GetFreeSpaceResult.
//
// Each channel holds at most 8191 floats. One thread may write and one other thread may read
// each channel at the same time; the two channels are independent.
struct DedoridQueue
{
    // The count given to NewQueue, at least 1. The queue does not use it; its users read it to
    // know how many channels they interleave.
    int32_t channelCount = 1;
    // What the user queues (1 mono blocks, 2 stereo, 8 eight channels, ...); written by the
    // user with an atomic exchange, not used by the queue.
    std::atomic<int32_t> layoutTag { 1 };

    DedoridQueue() = default;
    DedoridQueue (const DedoridQueue&) = delete;
    DedoridQueue& operator= (const DedoridQueue&) = delete;
    virtual ~DedoridQueue() = default;

    // Writes all `count` floats into channel A, or nothing when its free space is below count.
    // True when something was written (a count of 0 writes nothing). [any: the one writer]
    virtual bool Write (const float* source, int count) noexcept = 0;
    // Reads min(count, ready) floats of channel A into target, oldest first; the rest of
    // target is left as it was. True when something was read. [any: the one reader]
    virtual bool Read (float* target, int count) noexcept = 0;
    // The same two operations on channel B. [any]
    virtual bool WriteResult (const float* source, int count) noexcept = 0;
    virtual bool ReadResult (float* target, int count) noexcept = 0;
    // Floats waiting in channel A / B. [any]
    virtual int GetNumReady() const noexcept = 0;
    virtual int GetNumReadyResult() const noexcept = 0;
    // Floats that can still be written to channel A / B. [any]
    virtual int GetFreeSpace() const noexcept = 0;
    virtual int GetFreeSpaceResult() const noexcept = 0;
};

// Makes the queue implementation with max(channels, 1) as its channel count. Allocates both
// channel buffers here; nothing is allocated afterwards. [message]
std::unique_ptr<DedoridQueue> MakeDedoridQueue (int channels);
