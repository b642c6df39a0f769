/*
 * Ties registration with an engine to the observer's lifetime.
 */
#include "engine/DedoridEngineObserver.h"

#include "engine/DedoridEngine.h"

DedoridEngineObserver::DedoridEngineObserver (DedoridEngine* engineToObserve)
    : observedEngine (engineToObserve)
{
    if (observedEngine != nullptr)
        observedEngine->AddObserver (this);
}

DedoridEngineObserver::~DedoridEngineObserver()
{
    // The pointer is never cleared, so a non-null engine must outlive the observer.
    if (observedEngine != nullptr)
        observedEngine->RemoveObserver (this);
}
