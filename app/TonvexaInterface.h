#pragma once

#include "app/CommandFifo.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace juce
{
class Component;
class FileLogger;
class MemoryBlock;
}
class DedoridEngine;
class DedoridPlayer;
class MotherModuleAPI;
class ExternalAudioSystem;

// The application controller: one per processor. It owns the engine with its player 0 and
// the engine bridge, runs queued commands from a 200 ms timer on the message thread and
// keeps the log.
class TonvexaInterface final : public DedoridEngineObserver,
                               public PlatformObserver,
                               public juce::Timer
{
public:
    using Command = TonvexaCommand;
    class SetupDedicatedAudioCommand;
    class ScanForPluginsCommand;
    class LoadPatchCommand;
    class LoadDAWPatchCommand;

    // [message] Builds the log, the engine, player 0 and the bridge, in that order, and
    // starts the timer. wrapperType is the framework's wrapper type number.
    TonvexaInterface (const juce::String& folderName,
                      const juce::String& productName,
                      const juce::String& version,
                      int wrapperType,
                      const juce::String& unused,
                      int instanceNumber,
                      const juce::String& buildLabel);
    // [message] Deletes the engine (with its players), then the bridge, then the log.
    ~TonvexaInterface() override;

    // [message] Called by the processor's destructor before the controller goes.
    void Teardown();

    DedoridEngine* GetEngine() const noexcept { return engine.get(); }
    // The host API given to modules, processors and views; built before everything else.
    MotherModuleAPI& GetModuleAPI() const noexcept { return *moduleApi; }
    // [any; the audio thread reaches the bridge through it]
    ExternalAudioSystem* GetExternalAudioSystem() const noexcept { return externalAudioSystem.get(); }
    DedoridPlayer* GetPlayer() const noexcept;

    // [host prepare thread] Prepares the engine through the bridge at the rounded rate.
    void PrepareToPlay (double rate, int blockSize);
    void ReleaseResources();
    // [message] Closes hosted plug-in editor windows.
    void CloseAllPluginWindows();
    // [message] Writes the preferences file.
    void SavePreferences();

    // [any] One log line: to the log file and, with keep, to the kept lines.
    void Log (const juce::String& text, bool keep = false);
    // [any] Engine messages, prefixed by level and logged.
    void OnEngineMessage (int level, const juce::String& text) override;
    // [message] Shows a text to the user as a notification; this build writes it to the
    // log as "Notification: " + text.
    void Notify (const juce::String& text);

    // [any, one pusher at a time] Sets the command's controller and queues it.
    bool PushCommand (Command* command);
    CommandFifo& GetCommandQueue() noexcept { return commandQueue; }
    CommandFifo& GetDownloadQueue() noexcept { return downloadQueue; }
    // [any] Under the controller lock: no command pending and none queued.
    bool IsIdle();

    // [message] The current patch (empty name: no patch loaded yet).
    juce::String GetCurrentPatchName() const;
    void SetCurrentPatchName (const juce::String& name);

    // [message] Loads the fixed modules of every patch into slots 32 and 34.
    void LoadPatchSettingsAndMIDIControl();
    // [message] Writes the current patch as a patch archive; false when none was made.
    bool MakePatchArchive (const juce::String& patchName, juce::MemoryBlock& block, bool flag);

    // [message] The processor's current editor (not owned).
    void SetEditor (juce::Component* component) noexcept { editor = component; }
    juce::Component* GetEditor() const noexcept { return editor; }

    int GetInstanceNumber() const noexcept { return instanceNumber; }
    int64_t GetCreatedAt() const noexcept { return createdAt; }
    juce::File GetLogFile() const;
    const std::vector<std::pair<int, juce::String>>& GetKeptLogLines() const noexcept { return keptLogLines; }
    const std::vector<std::pair<int, juce::String>>& GetEngineMessages() const noexcept { return engineMessages; }

    // [message] The controller constructed last in this process, null after its destructor.
    static TonvexaInterface* GetCurrentController() noexcept;

    // [message] The controller tick: engine tick, then one pass over each command queue.
    void timerCallback() override;

private:
    void RunQueue (CommandFifo& queue, std::vector<Command*>& pending, bool isDownloadQueue);

    std::unique_ptr<MotherModuleAPI> moduleApi; // first built, last destroyed
    std::unique_ptr<DedoridEngine> engine;
    juce::Component* editor = nullptr;
    std::unique_ptr<juce::FileLogger> logFile;
    int64_t createdAt = 0;
    juce::String productName;
    juce::String currentPatchName;
    int64_t currentPatchSerial = 0;
    CommandFifo commandQueue;
    CommandFifo downloadQueue;
    std::vector<Command*> pendingCommands;
    std::vector<Command*> pendingDownloads;
    int instanceNumber = 0;
    std::vector<std::pair<int, juce::String>> engineMessages;
    std::unique_ptr<ExternalAudioSystem> externalAudioSystem;
    std::vector<std::pair<int, juce::String>> keptLogLines;
    // Serialises the kept-line and engine-message lists between logging threads.
    juce::CriticalSection logLock;
    // Guards the command queue's consumption and IsIdle.
    juce::CriticalSection controllerLock;
};
