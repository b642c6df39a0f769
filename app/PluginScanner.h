#pragma once

#include "patch/StringFifo.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// The controller's hold on a plug-in scan: the scan itself runs on the scanner's own thread.
// The controller starts it, polls the finished flag from its timer, sets the stop request
// when it must end early and releases the scanner once the flag is set. The host API reads
// the scan's messages, one per call, for its scan status.
//
// The scan's messages cross threads (scan to reader), so a full queue drops the new message:
// the writer never reads. The console scan uses a scanner without starting it, as the receiver
// of the validation messages.
class PluginScanner
{
public:
    // Slots of the message queue (99 messages wait at most).
    static constexpr int kMessageSlots = 100;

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
    // [one reader] Takes the oldest waiting message, which becomes the current item, and
    // answers the current item.
    juce::String ReadStatus()
    {
        juce::String next;
        if (messages.Read (&next, 1) == 1)
            SetCurrentItem (next);
        return GetCurrentItem();
    }
    // [scanner] Posts a message for the user interface; dropped when the queue is full.
    void Post (const juce::String& text) { messages.Write (&text, 1); }

    // [scanner] Validates one plug-in now into its cache file, posting its messages. Answers
    // false when its cache file could not be created (the plug-in was not touched).
    bool ScanNextFileImmedaite (const juce::String& key, const juce::String& identifier);

    // [any] Keys whose plug-in ended a scanning child (crash or time-out), in order; read once
    // the scan has finished.
    juce::StringArray GetFailedKeys() const
    {
        const juce::ScopedLock lock (itemLock);
        return failedKeys;
    }

protected:
    // [message] Starts the scan's thread. A scanner that cannot scan marks itself finished.
    virtual void Begin() { MarkFinished(); }
    // [scanner]
    void AddFailedKey (const juce::String& key)
    {
        const juce::ScopedLock lock (itemLock);
        failedKeys.addIfNotAlreadyThere (key);
    }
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
    juce::StringArray failedKeys;
    StringFifo messages { kMessageSlots };
};
