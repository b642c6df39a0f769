#pragma once

// A stretch of the audio thread spent in code this program does not own: a hosted plug-in's
// block, reached through the framework's plug-in hosting. What that code allocates or waits for
// is beyond our reach; a test build installs an observer that counts it apart from our own
// work. Without an observer a section costs one atomic load on entry and one on exit.

namespace foreign_code
{
// [any] Told true when the calling thread enters a section, false when it leaves. Must not
// allocate, block or throw: it runs on the audio thread.
using Observer = void (*) (bool entering) noexcept;

// [any, before the audio starts] Installs the observer (nullptr removes it).
void SetObserver (Observer observer) noexcept;

// [audio] Marks its scope as foreign code for the observer.
class Section
{
public:
    Section() noexcept;
    ~Section();
    Section (const Section&) = delete;
    Section& operator= (const Section&) = delete;

private:
    Observer observer;
};
} // namespace foreign_code
