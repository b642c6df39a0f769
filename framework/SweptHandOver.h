#pragma once

// A hand-over for an object that one real-time reader uses outside the engine's own reader: a
// module's audio operation reading the processor it built, a processor's block reading its
// convolver set. It keeps its own reader and retire list, and every replacement posts a sweep
// of that list to the message thread, which frees what the reader has left (retrying every
// 20 ms while the reader is still inside the section that may use an object, or while another
// thread still shares it). So the reader never frees, and nothing it replaced is destroyed on
// the publishing thread either.
//
// Without a JUCE message manager (a tool without message loop) nothing is posted: retired
// objects then wait for CollectGarbage or for the hand-over's own destruction.

#include "framework/HandOver.h"

#include <memory>
#include <utility>

// The reader, the retire list and the posted sweep. Not a template: the sweep scheduling lives
// in the source file.
class RetireSweep
{
public:
    // [any]
    RetireSweep();
    // [stopped] Frees whatever is still retired, unless a sweep is running on the message
    // thread right now, which then frees it.
    ~RetireSweep();
    RetireSweep (const RetireSweep&) = delete;
    RetireSweep& operator= (const RetireSweep&) = delete;

    // [reader] The reader whose sections cover every use of a handed-over object.
    HandOverReader& Reader() noexcept;

    // [any thread but the reader] Keeps `object` (ignored when empty) until the reader has left
    // its section and posts a sweep.
    void Retire (std::shared_ptr<const void> object);

    // [message] Frees what the reader has left and nobody shares; answers how many.
    int CollectGarbage();

    // [any] Objects waiting.
    int GetCount() const;
    // [any] Whether `object` waits here.
    bool Contains (const void* object) const;

private:
    struct State;
    std::shared_ptr<State> state;
};

template <typename T>
class SweptHandOver
{
public:
    SweptHandOver() = default;
    // [stopped] Drops the current object on this thread, then frees the retired ones (see
    // RetireSweep's destructor).
    ~SweptHandOver() = default;
    SweptHandOver (const SweptHandOver&) = delete;
    SweptHandOver& operator= (const SweptHandOver&) = delete;

    // [reader] Open a section on this reader around every Read and every use of its result.
    HandOverReader& Reader() noexcept { return sweep.Reader(); }

    // [reader, inside a section] The current object or null, valid until the section ends.
    T* Read() const noexcept { return slot.Read(); }

    // [any thread but the reader] A shared reference to the current object.
    std::shared_ptr<T> Share() const { return slot.Share(); }

    // [any] Whether an object is published.
    bool HasObject() const noexcept { return slot.HasObject(); }

    // [any thread but the reader] Publishes `next` (may be empty); the replaced object waits in
    // the retire list.
    void Publish (std::shared_ptr<T> next) { sweep.Retire (slot.Exchange (std::move (next))); }

    // [message] See RetireSweep.
    int CollectGarbage() { return sweep.CollectGarbage(); }
    int GetRetiredCount() const { return sweep.GetCount(); }
    bool IsRetired (const void* object) const { return sweep.Contains (object); }

private:
    RetireSweep sweep; // declared first, so it outlives the slot's current object
    HandOver<T> slot;
};
