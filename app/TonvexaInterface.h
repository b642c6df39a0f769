#pragma once

#include "app/CommandFifo.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace juce
{
class Component;
class FileLogger;
class MemoryBlock;
class URL;
class XmlElement;
}
struct ChainLayout;
class DedoridEngine;
class FileTree;
class ProcessorSlot;
struct LoadData;
struct PatchInfo;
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

    // --- Patch model (app/TonvexaInterfacePatch.cpp) ------------------------------------------
    // [message, before any patch] Loads the fixed modules of every patch into slots 32 and 34.
    void LoadPatchSettingsAndMIDIControl();
    // [host state thread] Appends the current patch's archive bytes; the patch is named after
    // an absolute path's file, a plain name of letters, digits and blanks, else "Default".
    // Reads the slots and layout without the player lock. Always true.
    bool MakePatchArchive (const juce::String& patchName, juce::MemoryBlock& block, bool flag);
    // [command thread] Writes the current patch archive to a local file (a temporary sibling
    // first, then replacing the file); false when nothing was written.
    bool SavePatchFile (const juce::URL& target, bool fat);
    // [command thread] Restores a patch from host-state bytes; false after the default patch.
    bool LoadDAWPatch (const juce::MemoryBlock& bytes, std::string& message);
    // [command thread] Loads a patch by name (built-in, RELOAD, Recent, +n/-n, index or file)
    // under the player lock; false when the default patch was loaded in its place.
    bool LoadPatch (const std::string& name, std::string& message);
    // [loader, player lock held] Reads the patch text from a tree and loads its modules,
    // building `layout`; true when slot 34 then holds "Patch Settings".
    bool LoadPatchText (FileTree& tree, const std::string& fileName, ChainLayout& layout, std::string& message);
    // [loader] Clears every slot but 32 and restarts the patch record; an empty name then
    // builds the default patch.
    void LoadDefaultPatch (const std::string& name);
    void LoadIntroductionPatch();
    void LoadMiniPatch();
    void LoadStringSeparationPatch();
    // [loader] Puts one module into a slot of player 0; answers (and sets) the message, empty
    // on success.
    std::string LoadModule (std::string& message, int slot, const std::string& name, const LoadData& loadData,
                            bool reset);
    // [loader] Loads the tracker of the current instrument kind into slot 1.
    void LoadTracker (const LoadData& loadData);
    // [loader] Loads a module from its name and a base-64 state text (with reset); a kind
    // suffix " (AU)", " (VST)" or " (VST3)" is cut off `name`. Load errors are appended to the
    // message; true when the message is empty afterwards.
    bool LoadModuleFromState (int slot, std::string& name, const std::string& state, std::string& message);
    // [any] Player 0's slot, or null out of range.
    ProcessorSlot* GetSlot (int slot) noexcept;
    // [message] A shared copy of slot n's processor; empty for n outside 1..99.
    std::shared_ptr<VSTHostProcessor> GetSlotProcessor (int n);
    // [loader] Imports an older ".opatch" document; answers the message.
    std::string ImportOPatchFile (std::string& message, const std::string& path);
    std::string ImportOPatch (std::string& message, const std::string& name, const juce::XmlElement& document);
    // [loader] Commits the stored parameters and gives the audio thread up to about 20 ms to
    // take them; also ends when no audio runs.
    static void CommitAndWait (DedoridPlayer& player);
    // [any] The current patch record (the host API's).
    PatchInfo& GetPatchInfo() noexcept;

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

    // The file tree of the current patch: modules may read their assets from it after their
    // construction, so it is released only after the next patch's reset.
    std::shared_ptr<FileTree> patchFiles;
    // The module line being loaded, logged when a module throws.
    std::string currentModuleLine;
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
