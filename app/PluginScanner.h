#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// The controller's hold on a plug-in scan: the scan itself runs on the scanner's own thread.
// The controller starts it, polls the finished flag from its timer, sets the stop request
// when it must end early and releases the scanner once the flag is set. The host API reads
// the current item for its scan status.
class PluginScanner
{
public:
    PluginScanner() = default;
    virtual ~PluginScanner() = default;
    PluginScanner (const PluginScanner&) = delete;
    PluginScanner& operator= (const PluginScanner&) = delete;

    // [message] Stores the flags and the folder, empties the current item and starts the
    // scan. clearCache deletes the plug-in cache first; outOfProcess scans in a child process.
    void Start (bool clearCache, bool outOfProcess, const juce::String& folder)
    {
        SetCurrentItem ({});
        clearCacheFlag = clearCache;
        outOfProcessFlag = outOfProcess;
        scanFolder = folder;
        Begin();
    }

    // [any] Set by the scan when its run has ended (release store: the scan's results are
    // complete before the flag reads true).
    bool IsFinished() const noexcept { return finished.load (std::memory_order_acquire); }
    // [any] Asks the scan to end at its next step.
    void RequestStop() noexcept { stopRequest.store (1, std::memory_order_release); }
    bool IsStopRequested() const noexcept { return stopRequest.load (std::memory_order_acquire) != 0; }

    // [any] The item being scanned (empty before the first one).
    juce::String GetCurrentItem() const
    {
        const juce::ScopedLock lock (itemLock);
        return currentItem;
    }

protected:
    // [message] Starts the scan's thread.
    virtual void Begin() = 0;
    // [scanner] Called by the scan.
    void SetCurrentItem (const juce::String& item)
    {
        const juce::ScopedLock lock (itemLock);
        currentItem = item;
    }
    void MarkFinished() noexcept { finished.store (true, std::memory_order_release); }

    bool clearCacheFlag = false;
    bool outOfProcessFlag = true;
    juce::String scanFolder;

private:
    std::atomic<bool> finished { false };
    std::atomic<uint8_t> stopRequest { 0 };
    juce::CriticalSection itemLock;
    juce::String currentItem;
};
