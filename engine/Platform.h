#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

// Receives platform notifications. The platform sends none at present; the engine and
// the controller implement all three as empty.
class PlatformObserver
{
public:
    virtual ~PlatformObserver() = default;
    virtual void OnPlatformSuspend() {}
    virtual void OnPlatformResume() {}
    virtual void OnPlatformDisplayChange() {}
};

// The operating-system layer the engine rests on: timing, window embedding and loading
// objects from dynamic libraries. One concrete implementation per platform.
class Platform
{
public:
    Platform() = default;
    virtual ~Platform() = default;

    Platform (const Platform&) = delete;
    Platform& operator= (const Platform&) = delete;

    // [message] The observer set: each pointer at most once, not owned.
    virtual void AddObserver (PlatformObserver* observer);
    virtual void RemoveObserver (PlatformObserver* observer);
    void RemoveAllObservers() { observers.clear(); }
    size_t GetNumObservers() const { return observers.size(); }

    // [any]
    virtual juce::String GetName() = 0;
    virtual bool IsMessageThread() = 0;
    // [any] The high-resolution counter and its counts per second; 0 on failure.
    virtual int64_t GetPerformanceCounter() = 0;
    virtual int64_t GetPerformanceFrequency() = 0;
    // [message] Makes `child` a child window of `parent`; always true.
    virtual bool EmbedWindow (void* parent, void* child) = 0;
    // [message] Loads the dynamic library at `path`, calls its export "New" without
    // arguments and returns its result; null when the path is null, the library does not
    // load or has no "New". The library stays loaded as long as the platform exists,
    // because the returned object's code lives in it.
    virtual void* CreateFromLibrary (const wchar_t* path) = 0;

protected:
    std::set<PlatformObserver*> observers;
};

// The platform layer of this build. Named after the platform the system was designed
// for; on Linux it maps the counter to std::chrono::steady_clock and libraries to
// juce::DynamicLibrary.
class WindowsPlatform final : public Platform
{
public:
    WindowsPlatform();
    ~WindowsPlatform() override;

    juce::String GetName() override { return "Windows"; }
    bool IsMessageThread() override;
    int64_t GetPerformanceCounter() override;
    int64_t GetPerformanceFrequency() override;
    // Desktop windows are parented by the framework on this platform: nothing to do.
    bool EmbedWindow (void* parent, void* child) override;
    void* CreateFromLibrary (const wchar_t* path) override;

private:
    std::vector<std::unique_ptr<juce::DynamicLibrary>> libraries;
};
