#pragma once

#include <juce_core/juce_core.h>

class DedoridEngine;

// Receives the engine's transport notifications and its messages. Every default does
// nothing. An observer constructed with an engine registers itself with it and
// unregisters in its destructor; one constructed without an engine (the controller, the
// players) registers and unregisters itself.
class DedoridEngineObserver
{
public:
    DedoridEngineObserver() = default;
    // [message] Registers with the engine (DedoridEngine::AddObserver).
    explicit DedoridEngineObserver (DedoridEngine* engineToObserve);
    // [message] Unregisters from the engine given at construction, if any.
    virtual ~DedoridEngineObserver();

    DedoridEngineObserver (const DedoridEngineObserver&) = delete;
    DedoridEngineObserver& operator= (const DedoridEngineObserver&) = delete;

    // [message or audio] Sent around starts and stops of the engine's own transport:
    // Stopping to every observer, then Stopped to every observer (likewise for starts).
    virtual void TransportStopping() {}
    virtual void TransportStopped() {}
    virtual void TransportStarting() {}
    virtual void TransportStarted() {}

    // [any] An engine message: level 0 is a plain line, 1 to 4 are log levels.
    virtual void OnEngineMessage (int level, const juce::String& text) {}

private:
    DedoridEngine* observedEngine = nullptr;
};
