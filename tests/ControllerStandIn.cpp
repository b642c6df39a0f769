/*
 * Gives tests a real TonvexaInterface whose timer is stopped, so commands pile up in its queues
 * until a test takes them out as readable text. Calls that would open a browser, reveal a file or
 * fetch from the network go to recorders instead, which share their lists, texts and hook under
 * seamLock. DataFolderScenario prepares the files in the data folder that a test wants the
 * controller to find.
 */
#include "tests/ControllerStandIn.h"

#include "app/CommandSeams.h"
#include "app/DownloadCommand.h"
#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/SetupCommands.h"
#include "patch/AppDataFolder.h"

namespace controller_stand_in_detail
{
// Holds the controller busy while it waits in the queue (the timer is stopped, so it never runs).
class BusyMarker final : public TonvexaCommand
{
public:
    juce::String Invoke() override { return {}; }
};

std::string Quoted (const juce::String& text) { return "'" + text.toStdString() + "'"; }
} // namespace controller_stand_in_detail

namespace tonvexa::test
{
// Tries the known command types one after another; a type not listed gives "other". Names are put
// in quotes so that an empty one is still visible in the expected text.
std::string DescribeCommand (TonvexaCommand& command)
{
    using namespace controller_stand_in_detail;
    using C = TonvexaInterface;
    if (dynamic_cast<C::SetupDedicatedAudioCommand*> (&command) != nullptr)
        return "setup dedicated audio";
    if (auto* load = dynamic_cast<C::LoadPatchCommand*> (&command))
        return "load patch " + Quoted (load->name);
    if (dynamic_cast<C::ClearPatchCommand*> (&command) != nullptr)
        return "clear patch";
    if (auto* save = dynamic_cast<C::SavePatchCommand*> (&command))
        return (save->IsDeep() ? "deep save patch " : "save patch ") + Quoted (save->name);
    if (auto* plugin = dynamic_cast<C::LoadPluginCommand*> (&command))
        return "load plugin " + Quoted (plugin->moduleName) + (plugin->target.IsValid() ? " into the layout" : "");
    // The ending depends on the target: " out" if none was requested, " to member 2" for a
    // memberIndex of 2, and nothing if the index is negative.
    if (auto* move = dynamic_cast<C::MovePluginCommand*> (&command))
        return "move module " + std::to_string (move->moduleId)
               + (! move->target.WasRequested() ? " out"
                  : move->memberIndex >= 0     ? " to member " + std::to_string (move->memberIndex)
                                               : "");
    if (dynamic_cast<C::CloseAllExternalVSTWindowsCommand*> (&command) != nullptr)
        return "close plugin windows";
    if (auto* show = dynamic_cast<C::ShowExternalPluginWindowCommand*> (&command))
        return "show plugin window " + std::to_string (show->slotIndex);
    // Flags are added in a fixed order, so a scan with everything set reads "scan for plugins
    // clear scan" followed by the quoted folder.
    if (auto* scan = dynamic_cast<C::ScanForPluginsCommand*> (&command))
        return std::string ("scan for plugins") + (scan->clearCache ? " clear" : "") + (scan->useScanner ? " scan" : "")
               + (scan->folderSetting.isNotEmpty() ? " " + Quoted (scan->folderSetting) : "");
    if (auto* browse = dynamic_cast<C::BrowseResourceCommand*> (&command))
        return "browse resource " + std::to_string (browse->slotIndex) + " " + Quoted (browse->pattern);
    if (auto* wav = dynamic_cast<C::SelectWavCommand*> (&command))
        return "select wav " + Quoted (wav->settingKey);
    if (dynamic_cast<DownloadCommand*> (&command) != nullptr)
        return "download";
    return "other";
}

ControllerStandIn::ControllerStandIn (int wrapperType)
    : controller (std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0,
                                                      juce::String()))
{
    controller->stopTimer();
    auto& shell = SystemShell::Get();
    shell.openUrl = [this] (const juce::URL& url) {
        const std::lock_guard<std::mutex> guard (seamLock);
        opened.push_back (url.toString (true).toStdString());
        return true;
    };
    shell.revealFile = [this] (const juce::File& file) {
        const std::lock_guard<std::mutex> guard (seamLock);
        opened.push_back ("file://" + file.getFullPathName().toStdString());
    };
    shell.fetchText = [this] (const juce::URL& url, int) {
        const auto address = url.toString (true).toStdString();
        // The hook is copied under the lock but called after its release, so it may itself call
        // SetRemoteText or the Take methods; seamLock is not recursive and would deadlock. The
        // reply is looked up before the hook runs, so a text set by the hook counts from the next
        // fetch on. An address without a text gives an empty reply.
        std::function<void (const std::string&)> hook;
        std::string text;
        {
            const std::lock_guard<std::mutex> guard (seamLock);
            fetched.push_back (address);
            hook = fetchHook;
            if (const auto found = remoteTexts.find (address); found != remoteTexts.end())
                text = found->second;
        }
        if (hook != nullptr)
            hook (address);
        return juce::String (text);
    };
}

ControllerStandIn::~ControllerStandIn()
{
    SystemShell::Reset();
    // Destroys the controller explicitly while seamLock and the lists still exist, whatever the
    // order of the members.
    controller.reset();
}

MotherModuleAPI& ControllerStandIn::Api() noexcept { return controller->GetModuleAPI(); }

HostViewState& ControllerStandIn::Display() noexcept { return controller->GetModuleAPI().GetViewState(); }

void ControllerStandIn::SetBusy (bool busy)
{
    // Asking for the current state again does nothing, so there is at most one marker in the
    // queue.
    if (busy == (busyMarker != nullptr))
        return;
    if (busy)
    {
        busyMarker = new controller_stand_in_detail::BusyMarker();
        controller->PushCommand (busyMarker);
        return;
    }
    // Must come before TakeCommands: with the pointer still set, the marker would be recognised
    // and put back instead of deleted.
    busyMarker = nullptr;
    (void) TakeCommands(); // drops the marker with whatever else waits
}

std::vector<std::string> ControllerStandIn::TakeCommands()
{
    std::vector<std::string> described;
    // The marker is put back only after the loop, because pushing it at once would make Pop return
    // it again and again. The other commands are described and then deleted here, since nothing
    // else will take them from the queue.
    bool markerSeen = false;
    while (auto* command = controller->GetCommandQueue().Pop())
    {
        if (command == busyMarker)
        {
            markerSeen = true;
            continue;
        }
        described.push_back (DescribeCommand (*command));
        delete command;
    }
    if (markerSeen)
        controller->GetCommandQueue().Push (busyMarker);
    return described;
}

int ControllerStandIn::TakeDownloadCount()
{
    int count = 0;
    while (auto* command = controller->GetDownloadQueue().Pop())
    {
        ++count;
        // Popped downloads are never run, so they are deleted here after being counted.
        delete command;
    }
    return count;
}

std::vector<std::string> ControllerStandIn::TakeLogLines()
{
    std::vector<std::string> lines;
    char c = 0;
    while (Api().ReadLogByte (&c))
    {
        if (c == '\n')
        {
            // Text without a newline stays in partialLogLine until a later call completes it. If
            // "ab\ncd" is read, the call returns "ab"; after "e\n" the next call returns "cde".
            lines.push_back (partialLogLine);
            partialLogLine.clear();
        }
        else
        {
            partialLogLine += c;
        }
    }
    return lines;
}

// Settings with an empty value are left out, so a test cannot tell them from settings that were
// never stored.
std::map<std::string, std::string> ControllerStandIn::Settings()
{
    std::map<std::string, std::string> withValue;
    for (const auto& [key, value] : controller->CopySettings())
        if (! value.empty())
            withValue.emplace (key, value);
    return withValue;
}

void ControllerStandIn::SetDisplay (int width, int height, float dpi, int framesPerSecond)
{
    auto& display = Display();
    display.viewWidth.store (width);
    display.viewHeight.store (height);
    display.displayDensity = dpi;
    display.uiStep = framesPerSecond;
}

std::vector<std::string> ControllerStandIn::TakeOpenedAddresses()
{
    const std::lock_guard<std::mutex> guard (seamLock);
    // The exchange hands over the list and leaves an empty one under the same lock, so each
    // address is reported only once.
    return std::exchange (opened, {});
}

std::vector<std::string> ControllerStandIn::TakeFetchedAddresses()
{
    const std::lock_guard<std::mutex> guard (seamLock);
    return std::exchange (fetched, {});
}

void ControllerStandIn::SetRemoteText (const std::string& address, const std::string& text)
{
    const std::lock_guard<std::mutex> guard (seamLock);
    // The key must equal the address exactly as the fetch lambda writes it, including any query
    // parameters.
    remoteTexts[address] = text;
}

void ControllerStandIn::SetFetchHook (std::function<void (const std::string&)> hook)
{
    const std::lock_guard<std::mutex> guard (seamLock);
    // A null hook switches the callback off; a fetch that has already copied the old hook still
    // calls it.
    fetchHook = std::move (hook);
}

// --- The data folder --------------------------------------------------------------------------

DataFolderScenario::DataFolderScenario() { Fresh(); }

// Cleaning up at both ends keeps one test's agreement files and repository list away from the
// next.
DataFolderScenario::~DataFolderScenario() { Fresh(); }

juce::File DataFolderScenario::Root() const { return appDataFile (""); }

void DataFolderScenario::Fresh()
{
    // Also removes a plain file of that name, which is what Unusable leaves behind. Folders under
    // LocalRepositories are not touched.
    Root().getChildFile ("EULA").deleteRecursively();
    Root().getChildFile ("Preferences/repositories.txt").deleteFile();
}

void DataFolderScenario::Accepted (const std::string& product, const std::string& version)
{
    Fresh();
    const auto folder = Root().getChildFile ("EULA").getChildFile (juce::String (product));
    folder.createDirectory();
    // The agreement counts as accepted through a file at EULA/<product>/<version>.txt.
    folder.getChildFile (juce::String (version) + ".txt").replaceWithText ("accepted");
}

void DataFolderScenario::Unusable()
{
    Fresh();
    // A file where the folder should be makes it impossible to create anything below EULA.
    Root().getChildFile ("EULA").replaceWithText ("not a folder");
}

void DataFolderScenario::Repositories (const std::vector<std::pair<std::string, std::string>>& nameAndLocation)
{
    juce::String text ("repositories : Repositories\n{\n");
    for (const auto& [name, location] : nameAndLocation)
        text << "   \"" << juce::String (name) << "\" : \"" << juce::String (location) << "\"\n";
    text << "}\n";
    const auto file = Root().getChildFile ("Preferences/repositories.txt");
    // On a fresh data folder Preferences may not exist yet, and the write needs its parent folder.
    file.getParentDirectory().createDirectory();
    file.replaceWithText (text);
}

std::string DataFolderScenario::LocalRepository (const std::string& name, const std::vector<std::string>& groups)
{
    const auto folder = Root().getChildFile ("LocalRepositories").getChildFile (juce::String (name));
    folder.createDirectory();
    juce::String text;
    text << "\"" << juce::String (name) << "\" : Repository\n{\n";
    // Each group becomes one entry with a single address built from both names. They are written
    // without escaping, so they must not contain quotes.
    for (const auto& group : groups)
        text << "   \"" << juce::String (group) << "\" : { \"https://example.org/" << juce::String (name) << "/"
             << juce::String (group) << ".patch\" }\n";
    text << "}\n";
    folder.getChildFile ("korvane.txt").replaceWithText (text);
    // Returns the path of the folder, not of the text file in it.
    return folder.getFullPathName().toStdString();
}
} // namespace tonvexa::test
