#include "engine/DedoridEngineObserver.h"

// Registration with the engine is completed together with the engine itself.
DedoridEngineObserver::DedoridEngineObserver (DedoridEngine* engineToObserve)
    : observedEngine (engineToObserve)
{
}

DedoridEngineObserver::~DedoridEngineObserver() = default;
