#pragma once

#include "app/CommandFifo.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/Platform.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
class JuceAudioSystem;
class PatchNode;
class PluginScanner;
class VSTHostProcessor;

// The application controller: one per processor. It owns the host API, the engine with its
// player 0, the player's output processing and the engine bridge, runs plug-in scans and
// queued commands from a 200 ms timer on the message thread, keeps the log and the settings
// map and reads and writes the files of the "Preferences" folder.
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
    class ClearPatchCommand;
    class SavePatchCommand;
    class DeepSavePatchCommand;
    class LoadPluginCommand;
    class MovePluginCommand;
    class CloseAllExternalVSTWindowsCommand;
    class ShowExternalPluginWindowCommand;
    class BrowseResourceCommand;
    class SelectWavCommand;
    class SelectFolderCommand;

    // Kept lines and engine messages held in memory at most; older ones are dropped.
    static constexpr size_t kMaxKeptLines = 1000;

    // [message] Builds the host API, the log, the engine, player 0, the bridge and the output
    // processing, in that order, reads the preferences and the style, and starts the timer.
    // wrapperType is the framework's wrapper type number (1 VST, 2 VST3, 6 standalone).
    TonvexaInterface (const juce::String& folderName,
                      const juce::String& productName,
                      const juce::String& version,
                      int wrapperType,
                      const juce::String& unused,
                      int instanceNumber,
                      const juce::String& buildLabel);
    // [message] Stops a running scan and waits for it, saves the preferences, then deletes
    // the engine (with its players), the bridge and the log, in that order.
    ~TonvexaInterface() override;

    // [message] Called by the processor's destructor before the controller goes: closes the
    // hosted plug-in windows and unmounts the dedicated input device.
    void Teardown();

    DedoridEngine* GetEngine() const noexcept { return engine.get(); }
    // The host API given to modules, processors and views; built before everything else.
    MotherModuleAPI& GetModuleAPI() const noexcept { return *moduleApi; }
    // [any; the audio thread reaches the bridge through it]
    ExternalAudioSystem* GetExternalAudioSystem() const noexcept { return externalAudioSystem.get(); }
    DedoridPlayer* GetPlayer() const noexcept;
    // [message] The standalone's device audio system over the holder's device manager,
    // made on the first call; null (nothing made) in the plug-in builds and whenever no
    // standalone holder has published its device manager. Callers accept null.
    JuceAudioSystem* GetAudioSystem();

    // The resource names found by resource discovery, one list per kind (index 0..6).
    static constexpr int kResourceListCount = 7;
    // [discovery thread, while no one else reads them] The list of one kind; index clamped.
    std::vector<std::string>& GetResourceNames (int index) noexcept
    {
        return resourceLists[index < 0 ? 0 : (index >= kResourceListCount ? kResourceListCount - 1 : index)];
    }
    // [message, before discovery starts] Empties every resource list.
    void ClearResourceLists();

    // [host prepare thread] Prepares the engine through the bridge at the rounded rate.
    void PrepareToPlay (double rate, int blockSize);
    void ReleaseResources();
    // [message] Closes hosted plug-in editor windows and clears the host API's
    // plug-in-window-open flag.
    void CloseAllPluginWindows();

    // --- Settings and preferences (app/TonvexaPreferences.cpp) -------------------------------
    // [any] The settings map, one lock around every access. GetSetting inserts an empty entry
    // for an absent key.
    void SetSetting (const std::string& key, const std::string& value);
    std::string GetSetting (const std::string& key);
    // [any] A copy of every setting, under the same lock (tools and tests list them).
    std::map<std::string, std::string> CopySettings();
    // [message, or the host's state thread] Writes "Preferences/tonvexa 3.txt"; a write error
    // is logged.
    void SavePreferences();
    // [message] The preferences text as SavePreferences writes it (line feeds).
    std::string MakePreferencesText();
    // [message] Applies a parsed preferences file / style file (root node).
    void ApplyPreferences (const PatchNode& root);
    void ApplyStyle (const PatchNode& root);
    // [message] Writes "Preferences/devices.txt"; a write error is logged.
    void SaveAudioDeviceSettings();
    std::string MakeAudioDeviceText();
    // [message] Mounts the dedicated input device named in the devices file (standalone only).
    bool OpenDedicatedAudio();
    // [any] The dedicated input a parsed devices file names: its device name and active channel
    // mask; false when it names none (no name, or no channel active).
    struct DedicatedInputSetting
    {
        std::string name;
        int channels = 0;
    };
    static bool ReadDedicatedInputSetting (const PatchNode& root, DedicatedInputSetting& setting);
    // [message] The editor size from the preferences (0 = not set).
    int GetWindowWidth() const noexcept { return windowWidth; }
    int GetWindowHeight() const noexcept { return windowHeight; }
    void SetWindowSize (int width, int height) noexcept { windowWidth = width; windowHeight = height; }

    // --- Log ----------------------------------------------------------------------------------
    // [any, not audio] One log line: into the host API's log ring (not when empty), with keep
    // into the kept lines, and to the log file (also when empty).
    void Log (const juce::String& text, bool keep = false);
    // [any, not audio] Engine messages, prefixed by level and logged.
    void OnEngineMessage (int level, const juce::String& text) override;
    // [crashing thread] Logs "Crash:" and the stack backtrace through the current controller.
    static void OnCrash (void* exceptionInformation);
    // [message] Shows a text to the user as a notification (the host API's Notify).
    void Notify (const juce::String& text);

    // --- Plug-in scans --------------------------------------------------------------------------
    // [message] Starts a scan on a scanner (with useScanner) or refreshes the catalogue at
    // once, deleting the plug-in cache first with clearCache. Ignored while a scanner exists.
    void ScanForPlugins (bool clearCache, bool useScanner, const juce::String& folder);
    // [message] Rebuilds the module catalogue into the engine's lists; answers and stores the
    // number of instrument plug-ins.
    int RefreshPluginCatalogue();
    int GetPluginCount() const noexcept { return pluginCount.load(); }
    // [message or patch loading thread] Builds the catalogue when it was never built: a patch
    // that names a scanned plug-in finds it in a fresh instance (no host state restored) and
    // in the standalone program as well.
    void EnsurePluginCatalogue();
    // [message] Makes the scanners of ScanForPlugins; none (the default) means a scan request
    // logs and starts nothing.
    void SetPluginScannerFactory (std::function<std::shared_ptr<PluginScanner>()> factory);
    // [any but audio] The running scanner, empty when no scan runs.
    std::shared_ptr<PluginScanner> GetPluginScanner() const;

    // [any but audio] Sets the command's controller and queues it; the queue owns it then.
    // A full queue refuses it: it is deleted at once (unrun) and the answer is false.
    bool PushCommand (Command* command);
    CommandFifo& GetCommandQueue() noexcept { return commandQueue; }
    CommandFifo& GetDownloadQueue() noexcept { return downloadQueue; }
    // [any] True while a download is queued or running (taken from the queue and not finished);
    // false once every download pushed before the call has finished. Never blocks.
    bool HasPendingDownloads() const noexcept;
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
    // [loader, player lock held] Makes `tree` the current patch's files and loads its patch
    // text; a module that throws is logged and answered with the folder-access message. True
    // after the layout was published; false with a message ("Wrong patch format" when the
    // text gave none).
    bool LoadPatchTree (const std::shared_ptr<FileTree>& tree, const std::string& fileName, DedoridPlayer& player,
                        std::string& message);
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
    // [any] The current patch record (the host API's).
    PatchInfo& GetPatchInfo() noexcept;

    // [message] The processor's current editor (not owned).
    void SetEditor (juce::Component* component) noexcept { editor = component; }
    juce::Component* GetEditor() const noexcept { return editor; }

    int GetInstanceNumber() const noexcept { return instanceNumber; }
    int64_t GetCreatedAt() const noexcept { return createdAt; }
    juce::File GetLogFile() const;
    // [any] Copies of the most recent kept lines and engine messages.
    std::vector<std::pair<int, juce::String>> GetKeptLogLines() const;
    std::vector<std::pair<int, juce::String>> GetEngineMessages() const;

    // [message] The controller constructed last in this process, null after its destructor.
    static TonvexaInterface* GetCurrentController() noexcept;

    // [message] The controller tick: while a scan runs only its end is watched; otherwise
    // the engine tick, then one pass over the download queue and, under the controller lock,
    // over the command queue.
    void timerCallback() override;

private:
    void RunQueue (CommandFifo& queue, std::vector<Command*>& pending, bool isDownloadQueue);
    // Construction step: preferences, then style, from the "Preferences" folder.
    void ReadPreferencesAndStyle();
    // Writes a text file of the "Preferences" folder; logs the writer's error.
    void WritePreferencesFile (const std::string& name, const std::string& text);

    // The settings map (guarded by settingsLock); declared before the host API, which
    // reaches it through LookupString / StoreString.
    std::mutex settingsLock;
    std::map<std::string, std::string> settings;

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
    // Raised by the timer before it takes a download from the queue and lowered once none is
    // running, so a download is always seen as queued or as running (HasPendingDownloads).
    std::atomic<bool> downloadsRunning { false };
    int instanceNumber = 0;
    int windowWidth = 0;
    int windowHeight = 0;
    std::atomic<int> pluginCount { 0 };
    // Whether the catalogue was built once; the lock keeps two builds (the message thread's
    // refresh and a patch load's first build) from filling the engine's lists at once.
    std::atomic<bool> catalogueBuilt { false };
    std::mutex catalogueLock;
    // Set and cleared on the message thread; the host API may read it from other threads (a
    // panel asking for the scan status). No real-time thread touches it, so a plain lock held
    // for the pointer copy is all it needs (see SetPluginScanner).
    mutable std::mutex scannerLock;
    std::shared_ptr<PluginScanner> scanner; // under scannerLock
    std::function<std::shared_ptr<PluginScanner>()> scannerFactory;
    // [message] Replaces the running scanner (the old reference is dropped outside the lock).
    void SetPluginScanner (std::shared_ptr<PluginScanner> next);
    std::deque<std::pair<int, juce::String>> engineMessages;
    std::unique_ptr<ExternalAudioSystem> externalAudioSystem;
    std::deque<std::pair<int, juce::String>> keptLogLines;
    std::unique_ptr<JuceAudioSystem> audioSystem; // standalone only, made on first use
    std::vector<std::string> resourceLists[kResourceListCount];
    // Serialises the kept-line and engine-message lists between logging threads.
    mutable juce::CriticalSection logLock;
    // Guards the command queue's consumption and IsIdle.
    juce::CriticalSection controllerLock;
};
