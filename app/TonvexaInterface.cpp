#include "app/TonvexaInterface.h"

#include "app/ChildProcessPluginScanner.h"
#include "app/PluginScanner.h"
#include "engine/BraskelWiring.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "engine/JuceAudioSystem.h"
#include "engine/ProcessorSlot.h"
#include "app/ModuleCatalogue.h"
#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/FileTree.h"
#include "ui/TrackerSelectorView.h"
#include "ui/browser/HeaderPluginSelectorView.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace tonvexa_interface_detail
{
// Process-wide values: written only by controller constructors and destructors on the
// message thread; the crash handler reads the current controller.
static std::atomic<TonvexaInterface*> currentController { nullptr };
static std::atomic<int64_t> patchSerialCounter { 0 };
static constexpr int kStandaloneWrapper = 6;

static juce::String WrapperName (int wrapperType)
{
    static const char* const names[] = { "Undefined", "VST", "VST3", "AU", "AUv3", "AAX", "Standalone", "Unity", "LV2" };
    return wrapperType >= 0 && wrapperType < 9 ? names[wrapperType] : "Undefined";
}
} // namespace tonvexa_interface_detail

TonvexaInterface::TonvexaInterface (const juce::String& folderName,
                                    const juce::String& product,
                                    const juce::String& version,
                                    int wrapperType,
                                    const juce::String&,
                                    int instance,
                                    const juce::String& buildLabel)
    : moduleApi (std::make_unique<MotherModuleAPI> (this, product.toStdString(), wrapperType)),
      productName (product),
      instanceNumber (instance)
{
    using namespace tonvexa_interface_detail;

    currentPatchSerial = ++patchSerialCounter;
    createdAt = juce::Time::currentTimeMillis();

    const auto wrapperName = WrapperName (wrapperType);
    setAppDataProductName (folderName.toStdString());
    setAppDataWrapperType (wrapperName.toStdString());
    currentController.store (this);
    // Tracker panels (a lower floor) open the tracker list through this hook.
    InstallTrackerSelector();
    // Chain panels (a lower floor) open the module browser through this hook.
    InstallModuleBrowser();
    // Scans run in a child process of the program's own executable (none in the plug-ins,
    // where the scan then ends at once and the cache the standalone filled is read).
    // A child silent for the setting "pluginscantimeout" (seconds, 60 when unset) is killed.
    scannerFactory = [this] {
        const int seconds = juce::String (GetSetting ("pluginscantimeout")).getIntValue();
        return std::make_shared<ChildProcessPluginScanner> (
            ChildProcessPluginScanner::OwnExecutable(),
            seconds > 0 ? seconds * 1000 : ChildProcessPluginScanner::kDefaultSilenceTimeoutMs);
    };
    // The framework's crash handler replaces the process's own: inside a host that would take
    // over the host's crash handling, so only the standalone program installs it.
    if (wrapperType == kStandaloneWrapper)
        juce::SystemStats::setApplicationCrashHandler (&TonvexaInterface::OnCrash);

    const auto dataFolder = appDataFile ("");
    const auto logPath = dataFolder.getChildFile (productName + " Log " + wrapperName + ".txt");
    logFile = std::make_unique<juce::FileLogger> (logPath, productName + " " + version + " - " + buildLabel + " 64-bit", 131072);
    Log ("Log file: " + logPath.getFullPathName());
    Log ("Data folder: " + dataFolder.getFullPathName());
    Log (productName + " " + version);

    engine = std::make_unique<DedoridEngine> (logFile.get());
    engine->AddPlayer (std::make_shared<DedoridPlayer> (moduleApi.get(), engine.get(), 0));

    Log ("User Directory: " + dataFolder.getFullPathName());
    Log ("Setup Dedorid Engine");
    engine->AddObserver (this);
    engine->GetPlatform().AddObserver (this);

    externalAudioSystem = std::make_unique<ExternalAudioSystem> (engine.get(), productName);
    engine->SetExternalAudioSystem (externalAudioSystem.get());

    if (auto* player = GetPlayer())
        player->SetOutputProcessing (std::make_unique<BraskelWiring> (moduleApi.get()));

    ReadPreferencesAndStyle();

    startTimer (200);
}

TonvexaInterface::~TonvexaInterface()
{
    stopTimer();
    if (const auto running = GetPluginScanner())
    {
        // Ask the scan to end first: waiting for a scan that runs on would never return.
        running->RequestStop();
        while (! running->IsFinished())
            juce::Thread::sleep (100);
        SetPluginScanner (nullptr);
    }

    SavePreferences();

    // Commands still running (a patch load on its own thread) use the player: each one's
    // destructor waits for its thread, so they go before the engine.
    for (auto* command : pendingCommands)
        delete command;
    pendingCommands.clear();
    for (auto* command : pendingDownloads)
        delete command;
    pendingDownloads.clear();

    // Module workers read the engine through the host API: each is stopped and joined while
    // the engine still stands, before the pointer to it is cleared.
    engine->StopModules();
    Log ("Stopping Dedorid Engine");
    engine->GetPlatform().RemoveObserver (this);
    Log ("Destroying Dedorid Engine");
    // The engine's shutdown stops its transport, which also removes the bridge's test
    // input; the bridge therefore outlives it.
    engine.reset();
    Log ("Destroying audio system");
    externalAudioSystem.reset();
    Log ("Destroying interface");
    tonvexa_interface_detail::currentController.store (nullptr);
    logFile.reset();
}

void TonvexaInterface::Teardown()
{
    if (auto* player = GetPlayer())
        player->CloseAllPluginWindows();
    engine->UnMountDedicatedInputDevice();
}

JuceAudioSystem* TonvexaInterface::GetAudioSystem()
{
    if (audioSystem == nullptr && moduleApi->IsStandalone())
        if (auto* manager = JuceAudioSystem::GetStandaloneDeviceManager())
            audioSystem = std::make_unique<JuceAudioSystem> (*manager);
    return audioSystem.get();
}

DedoridPlayer* TonvexaInterface::GetPlayer() const noexcept
{
    return engine != nullptr ? engine->GetPlayer (0) : nullptr;
}

void TonvexaInterface::PrepareToPlay (double rate, int blockSize)
{
    Log ("Preparing to play: " + juce::String (rate) + "/" + juce::String (blockSize));
    externalAudioSystem->Prepare ((int) std::floor (rate + 0.5));
    if (auto* player = GetPlayer())
        player->SetPreparedFlag (true);
}

void TonvexaInterface::ReleaseResources()
{
    Log ("Releasing resources");
    externalAudioSystem->Release();
}

void TonvexaInterface::CloseAllPluginWindows()
{
    if (auto* player = GetPlayer())
        player->CloseAllPluginWindows();
    moduleApi->SetPluginWindowOpen (false);
}

void TonvexaInterface::ClearResourceLists()
{
    for (auto& list : resourceLists)
        list.clear();
}

// --- log -------------------------------------------------------------------------------------

void TonvexaInterface::Log (const juce::String& text, bool keep)
{
    const auto bytes = text.toStdString();
    // The host API's ring takes the whole line under its short guard, so lines of different
    // threads never interleave and the console reader is never overtaken by a drop.
    if (! bytes.empty())
        moduleApi->GetLogRing().Push (bytes.data(), bytes.size(), true);
    if (keep)
    {
        const int time = GetPlayer() != nullptr ? GetPlayer()->GetLogTime() : 0;
        const juce::ScopedLock lock (logLock);
        keptLogLines.emplace_back (time, text);
        if (keptLogLines.size() > kMaxKeptLines)
            keptLogLines.pop_front();
    }
    if (logFile != nullptr)
        logFile->logMessage (text);
}

void TonvexaInterface::OnEngineMessage (int level, const juce::String& text)
{
    static const char* const prefixes[] = { "", "Warning: ", "Error: ", "Notification: ", "Comment: " };
    const bool known = level >= 1 && level <= 4;
    Log (juce::String (known ? prefixes[level] : "") + text);
    const juce::ScopedLock lock (logLock);
    engineMessages.emplace_back (known ? level : 0, text);
    if (engineMessages.size() > kMaxKeptLines)
        engineMessages.pop_front();
}

void TonvexaInterface::OnCrash (void*)
{
    if (auto* controller = tonvexa_interface_detail::currentController.load())
    {
        controller->Log ("Crash:");
        controller->Log (juce::SystemStats::getStackBacktrace());
    }
}

std::vector<std::pair<int, juce::String>> TonvexaInterface::GetKeptLogLines() const
{
    const juce::ScopedLock lock (logLock);
    return { keptLogLines.begin(), keptLogLines.end() };
}

std::vector<std::pair<int, juce::String>> TonvexaInterface::GetEngineMessages() const
{
    const juce::ScopedLock lock (logLock);
    return { engineMessages.begin(), engineMessages.end() };
}

void TonvexaInterface::Notify (const juce::String& text)
{
    moduleApi->Notify (text.toStdString());
}

// --- plug-in scans ---------------------------------------------------------------------------

void TonvexaInterface::SetPluginScannerFactory (std::function<std::shared_ptr<PluginScanner>()> factory)
{
    scannerFactory = std::move (factory);
}

std::shared_ptr<PluginScanner> TonvexaInterface::GetPluginScanner() const
{
    const std::lock_guard<std::mutex> guard (scannerLock);
    return scanner;
}

void TonvexaInterface::SetPluginScanner (std::shared_ptr<PluginScanner> next)
{
    {
        const std::lock_guard<std::mutex> guard (scannerLock);
        scanner.swap (next);
    }
    // `next` now holds the old scanner: its release runs here, outside the lock.
}

void TonvexaInterface::ScanForPlugins (bool clearCache, bool useScanner, const juce::String& folder)
{
    if (GetPluginScanner() != nullptr)
        return;
    Log ("Scan for plugins");
    if (useScanner)
    {
        if (scannerFactory)
        {
            if (auto made = scannerFactory())
            {
                SetPluginScanner (made);
                made->Start (clearCache, true, folder);
            }
        }
        return;
    }
    if (clearCache)
        DeleteFolderTree (getPluginCacheFolder());
    RefreshPluginCatalogue();
}

int TonvexaInterface::RefreshPluginCatalogue()
{
    const std::lock_guard<std::mutex> guard (catalogueLock);
    BuildModuleCatalogue (*moduleApi, *engine);
    pluginCount.store (engine->GetPluginList (1).getNumTypes());
    catalogueBuilt.store (true);
    return pluginCount.load();
}

void TonvexaInterface::EnsurePluginCatalogue()
{
    if (! catalogueBuilt.load())
        RefreshPluginCatalogue();
}

std::shared_ptr<VSTHostProcessor> TonvexaInterface::GetSlotProcessor (int n)
{
    // Slot numbers beyond the player's 100 slots would index past its table.
    if (n < 1 || n > 99)
        return {};
    auto* player = GetPlayer();
    return player != nullptr ? player->GetSlot (n).GetProcessor() : nullptr;
}

bool TonvexaInterface::PushCommand (Command* command)
{
    if (command == nullptr)
        return false;
    command->controller = this;
    if (commandQueue.Push (command))
        return true;
    // A full queue keeps what is already waiting and refuses the new command, which goes here,
    // on the pushing thread (nothing on the audio thread pushes commands).
    delete command;
    return false;
}

bool TonvexaInterface::IsIdle()
{
    const juce::ScopedLock lock (controllerLock);
    return pendingCommands.empty() && commandQueue.GetNumReady() == 0;
}

juce::String TonvexaInterface::GetCurrentPatchName() const
{
    return currentPatchName;
}

void TonvexaInterface::SetCurrentPatchName (const juce::String& name)
{
    currentPatchName = name;
    currentPatchSerial = ++tonvexa_interface_detail::patchSerialCounter;
}

juce::File TonvexaInterface::GetLogFile() const
{
    return logFile != nullptr ? logFile->getLogFile() : juce::File();
}

bool TonvexaInterface::HasPendingDownloads() const noexcept
{
    // The queue first: a download that has left it was flagged as running before it left.
    if (downloadQueue.GetNumReady() != 0)
        return true;
    std::atomic_thread_fence (std::memory_order_seq_cst);
    return downloadsRunning.load();
}

TonvexaInterface* TonvexaInterface::GetCurrentController() noexcept
{
    return tonvexa_interface_detail::currentController.load();
}

void TonvexaInterface::timerCallback()
{
    // The lines the audio thread logged reach the console's ring, scan or not.
    moduleApi->DrainRealtimeLog();
    if (const auto running = GetPluginScanner())
    {
        // While a scan runs the tick only watches for its end.
        if (! running->IsFinished())
            return;
        SetPluginScanner (nullptr);
        for (const auto& key : running->GetFailedKeys())
            Log ("Plugin scan failed: " + key, true);
        Log ("Plugin scan complete", true);
        RefreshPluginCatalogue();
    }
    engine->Tick();
    // Patch steps and program changes of the MIDI control module become patch loads here:
    // the audio thread that counts them may not post a command itself.
    for (const auto& text : engine->GetPatchStepRequests().TakeCommands())
        moduleApi->PostPatchCommand (0, 3, text);
    if (downloadQueue.GetNumReady() != 0)
    {
        downloadsRunning.store (true);
        // Orders the flag before the queue's own (relaxed) count of taken commands.
        std::atomic_thread_fence (std::memory_order_seq_cst);
    }
    RunQueue (downloadQueue, pendingDownloads, true);
    downloadsRunning.store (! pendingDownloads.empty());
    const juce::ScopedLock lock (controllerLock);
    RunQueue (commandQueue, pendingCommands, false);
}

void TonvexaInterface::RunQueue (CommandFifo& queue, std::vector<Command*>& pending, bool isDownloadQueue)
{
    if (! pending.empty())
    {
        juce::String message;
        if (! pending.front()->Finished (message))
            return;
        if (message.isNotEmpty())
            Notify (message);
        delete pending.front();
        pending.clear();
    }

    while (pending.empty())
    {
        auto* command = queue.Pop();
        if (command == nullptr)
            break;
        auto message = command->Invoke();
        if (message.isNotEmpty())
        {
            // A download's message goes to the console only, not to the log file.
            if (isDownloadQueue)
            {
                const auto bytes = message.toStdString();
                moduleApi->GetLogRing().Push (bytes.data(), bytes.size(), true);
            }
            else
                Notify (message);
        }
        if (command->Finished (message))
            delete command;
        else
            pending.push_back (command);
    }
}
