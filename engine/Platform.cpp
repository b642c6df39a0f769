/*
 * Keeps the observer set and implements timing, the message-thread check and library loading on
 * top of juce and std::chrono. Counter and frequency belong together: ticks are nanoseconds, so a
 * difference divided by the frequency gives seconds.
 */
#include "engine/Platform.h"

#include <juce_events/juce_events.h>

#include <chrono>

void Platform::AddObserver (PlatformObserver* observer)
{
    if (observer != nullptr)
        observers.insert (observer);
}

void Platform::RemoveObserver (PlatformObserver* observer)
{
    observers.erase (observer);
}

WindowsPlatform::WindowsPlatform() = default;
WindowsPlatform::~WindowsPlatform() = default;

bool WindowsPlatform::IsMessageThread()
{
    // Asking must not create a message manager as a side effect; while none exists, the answer is
    // false.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager != nullptr && manager->isThisTheMessageThread();
}

int64_t WindowsPlatform::GetPerformanceCounter()
{
    return (int64_t) std::chrono::duration_cast<std::chrono::nanoseconds> (
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t WindowsPlatform::GetPerformanceFrequency()
{
    return 1000000000;
}

bool WindowsPlatform::EmbedWindow (void*, void*)
{
    return true;
}

void* WindowsPlatform::CreateFromLibrary (const wchar_t* path)
{
    if (path == nullptr)
        return nullptr;

    // Owned locally until the factory has returned, so each early return unloads the library
    // again.
    auto library = std::make_unique<juce::DynamicLibrary>();
    if (! library->open (juce::String (path)))
        return nullptr;

    using Factory = void* (*)();
    auto factory = reinterpret_cast<Factory> (library->getFunction ("New"));
    if (factory == nullptr)
        return nullptr;

    void* object = nullptr;
    try
    {
        object = factory();
    }
    catch (...)
    {
        return nullptr;
    }
    // Kept even when the factory returned null.
    libraries.push_back (std::move (library));
    return object;
}
