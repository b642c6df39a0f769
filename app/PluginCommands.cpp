/*
 * Loads modules into slots, moves them within the chain layout and opens or closes their editor
 * windows. A slot holds the module, while the layout only stores its module id, so a load picks a
 * slot, empties the place in the layout, loads, and then writes the new id there. The layout can
 * be replaced while a chooser is open or a load is running, so the target is looked up again at
 * each use. Loads and thumbnails end later through Finish; moving and closing are done when Invoke
 * returns.
 */
#include "app/PluginCommands.h"

#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

// --- loading into a chain position -----------------------------------------------------------

const TonvexaInterface::LoadPluginCommand::ResourceKind TonvexaInterface::LoadPluginCommand::resourceKinds[7] = {
    { "Nam:", "neuralampmodels", { ".nam", "", "" }, "Select .nam file" },
    { "Backing:", "backingtracks", { ".wav", ".mp3", "" }, "Select .wav or .mp3 file" },
    { "Cabinet:", "cabinets", { ".wav", "", "" }, "Select .wav file" },
    { "Reverb:", "reverbs", { ".wav", "", "" }, "Select .wav file" },
    { "Tuning:", "tunings", { ".scl", ".kbm", "" }, "Select .scl/.kbm tuning file" },
    { "Lua:", nullptr, { ".lua", ".html", ".zip" }, "Select .lua, .html or .zip file" },
    // Sample banks: without a row the worker would load an empty name and empty the slot.
    { "Sampler:", "samplebanks", { ".sfz", ".exs", ".opensampler" }, "Select .sfz, .exs or .opensampler file" },
};

const TonvexaInterface::LoadPluginCommand::ResourceKind* TonvexaInterface::LoadPluginCommand::FindResourceKind (
    const juce::String& prefix)
{
    // The match is exact and includes the colon: "Nam:" finds its row, "Nam" does not. The row
    // lies in a static table, so callers may keep the pointer.
    for (const auto& kind : resourceKinds)
        if (prefix == kind.prefix)
            return &kind;
    return nullptr;
}

TonvexaInterface::LoadPluginCommand::LoadPluginCommand (LayoutNodeRef node, const juce::String& text, bool isResourcePrefix,
                                                        int member)
    : juce::Thread ("loadpluginthread"), target (std::move (node)), memberIndex (member)
{
    // Only one of the two texts is set. Invoke relies on this: an empty module name with a known
    // prefix is what opens the chooser.
    if (isResourcePrefix)
        resourcePrefix = text;
    else
        moduleName = text;
}

TonvexaInterface::LoadPluginCommand::~LoadPluginCommand()
{
    // As the callback can start the thread, the chooser is closed before the wait.
    chooser.reset();
    stopThread (-1);
}

int TonvexaInterface::LoadPluginCommand::ChooseSlot (DedoridPlayer& player, int nodeModuleId)
{
    int found = -1;
    // An id of 0 marks an empty record, so searching for it would match free slots instead of the
    // node's own module.
    if (nodeModuleId != 0)
        for (int n = 0; n < 36; ++n)
            if (player.GetSlotRecord (n).moduleId.load() == nodeModuleId)
                found = n;
    // Slot 0 is the answer for "none", so a match in record 0 is not used. Records 1 to 5 and 32
    // to 35 can only be chosen here, when the node already holds their module.
    if (found > 0)
        return found;
    for (int n = 6; n < 32; ++n)
        if (player.GetSlotRecord (n).moduleId.load() == 0)
            return n;
    return 0;
}

juce::String TonvexaInterface::LoadPluginCommand::Invoke()
{
    auto* player = controller->GetPlayer();
    auto& api = controller->GetModuleAPI();
    const juce::String noSpace = "No space for modules";
    // These checks come before the windows are closed, so a request that fails here leaves them
    // open.
    if (! target.WasRequested() || player == nullptr)
    {
        Finish (noSpace);
        return noSpace;
    }
    int nodeId = 0;
    if (! target.IsValid() || ! target.ReadModuleId (*player, api, nodeId, memberIndex))
    {
        // The place was not in the layout when the request was made (a node of a tree that an
        // edit had replaced), or a patch load replaced the layout since: the place is gone, and
        // the user is told so rather than left wondering why nothing loaded.
        Finish (kChainChanged);
        return kChainChanged;
    }
    controller->CloseAllPluginWindows();

    // Kept in a member because run needs it on the other thread.
    slot = ChooseSlot (*player, nodeId);
    if (slot == 0)
    {
        Finish (noSpace);
        return noSpace;
    }

    // These two module names need a file, so they are turned into resource requests; clearing the
    // name leads them to the chooser below.
    if (moduleName == "Neural Amp")
    {
        resourcePrefix = "Nam:";
        moduleName.clear();
    }
    else if (moduleName == "Sampler")
    {
        resourcePrefix = "Sampler:";
        moduleName.clear();
    }

    // A name that is already set needs no file. An empty name without a known prefix also goes on
    // to the load, which then empties the slot.
    if (moduleName.isEmpty())
        if (const auto* kind = FindResourceKind (resourcePrefix))
        {
            InvokeFileBrowserToSetPluginName (*kind);
            return {};
        }

    startThread();
    return {};
}

void TonvexaInterface::LoadPluginCommand::InvokeFileBrowserToSetPluginName (const ResourceKind& kind)
{
    ChooserRequest request;
    request.title = kind.title;
    const juce::String folder = kind.folderSetting != nullptr
                                    ? juce::String (controller->GetModuleAPI().LookupString (kind.folderSetting))
                                    : juce::String (getAppDataFolder ("Lua"));
    // With an empty or relative setting the request keeps its default start.
    if (juce::File::isAbsolutePath (folder))
        request.start = juce::File (folder);
    // The chooser shows all files; the callback checks the ending of the chosen one.
    request.pattern = "*";
    request.flags = ChooserFlags::openFilesTree;
    const ResourceKind* row = &kind;
    chooser = CommandChooser::Get().Open (request, [this, row] (const juce::Array<juce::URL>& results) {
        if (results.isEmpty() || ! results[0].isLocalFile())
        {
            Finish();
            return;
        }
        const auto file = results[0].getLocalFile();
        bool accepted = false;
        // Unused places in the row hold "", which every file name ends with, so the length test
        // must skip them. The comparison is case-sensitive: the "Nam:" row takes "Amp.nam" but not
        // "Amp.NAM".
        for (const char* extension : row->extensions)
            accepted = accepted || (juce::String (extension).length() >= 2 && file.getFileName().endsWith (extension));
        if (! accepted)
        {
            Finish();
            return;
        }
        // The prefix stays in front of the path, as in "Nam:/models/Amp.nam", so the loader
        // receives the kind and the file in one name.
        moduleName = juce::String (row->prefix) + file.getFullPathName();
        startThread();
    });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
}

void TonvexaInterface::LoadPluginCommand::run()
{
    auto* player = controller->GetPlayer();
    auto& api = controller->GetModuleAPI();
    // The place is emptied while the module loads; a patch load in between ends the command.
    if (! target.WriteModuleId (*player, api, 0, memberIndex))
    {
        Finish (kChainChanged);
        return;
    }
    std::string message;
    controller->LoadModule (message, slot, moduleName.toStdString(), LoadData {}, true);
    // The id is read only after the load, so the place gets the module that the slot holds now.
    target.WriteModuleId (*player, api, player->GetSlotRecord (slot).moduleId.load(), memberIndex);
    Finish (juce::String (message));
}

// --- moving and windows ----------------------------------------------------------------------

TonvexaInterface::MovePluginCommand::MovePluginCommand (int id, LayoutNodeRef node, int member)
    : moduleId (id), target (std::move (node)), memberIndex (member)
{
}

juce::String TonvexaInterface::MovePluginCommand::Invoke()
{
    controller->CloseAllPluginWindows();
    auto* player = controller->GetPlayer();
    if (player == nullptr)
        return {};
    // A target that was never requested means removal: the module gets a null position. A target
    // that was requested but is no longer found changes nothing, so the module stays where it is.
    if (! target.WasRequested())
    {
        player->AssignSlotPosition (moduleId, nullptr);
        return {};
    }
    // The snapshot stays held while the player looks the node up in it.
    const auto root = player->GetChainLayout();
    if (root == nullptr)
        return {};
    if (const auto* node = target.Find (*root, controller->GetModuleAPI()))
        player->AssignSlotPosition (moduleId, node, memberIndex);
    return {};
}

juce::String TonvexaInterface::CloseAllExternalVSTWindowsCommand::Invoke()
{
    controller->CloseAllPluginWindows();
    return {};
}

TonvexaInterface::ShowExternalPluginWindowCommand::ShowExternalPluginWindowCommand (int n) : slotIndex (n) {}

TonvexaInterface::ShowExternalPluginWindowCommand::~ShowExternalPluginWindowCommand()
{
    // Keeps the timer from calling into an object that is being destroyed.
    stopTimer();
}

juce::String TonvexaInterface::ShowExternalPluginWindowCommand::Invoke()
{
    auto& api = controller->GetModuleAPI();
    api.SetPluginWindowOpen (true);
    auto* player = controller->GetPlayer();
    if (player == nullptr || slotIndex < 0 || slotIndex >= MotherModuleAPI::kSlotCount)
    {
        Finish();
        return {};
    }
    auto& slot = player->GetSlot (slotIndex);
    slot.ShowEditor (editorScale, optionA, optionB);
    const auto processor = slot.GetProcessor();
    if (api.GetStyle()->thumbs != 0 && processor != nullptr)
    {
        // Kept in a member for timerCallback, which saves the picture after this method has
        // returned.
        thumbnailPath = pluginThumbnailFile (juce::String (processor->GetName()));
        // An existing thumbnail is kept, so the picture is taken only while there is no file.
        if (thumbnailPath != juce::File() && ! thumbnailPath.existsAsFile())
        {
            // The delay gives the editor time to draw itself. The command stays unfinished until
            // the timer fires.
            startTimer (1000);
            return {};
        }
    }
    Finish();
    return {};
}

void TonvexaInterface::ShowExternalPluginWindowCommand::timerCallback()
{
    // The player is fetched again, as a second has passed. The result is not needed: after a
    // failed save the file is still absent, so the next opening tries again.
    if (auto* player = controller->GetPlayer())
        SaveEditorThumbnail (player->GetSlot (slotIndex), thumbnailPath);
    // JUCE timers repeat, so this makes it a single shot.
    stopTimer();
    Finish();
}

// --- thumbnails ------------------------------------------------------------------------------

bool SaveEditorThumbnail (ProcessorSlot& slot, const juce::File& path)
{
    auto* window = slot.GetEditorWindow();
    // A window closed during the delay ends here without a picture.
    if (window == nullptr || ! window->isVisible() || path == juce::File())
        return false;
    const auto image = window->createComponentSnapshot (window->getLocalBounds());
    if (! image.isValid())
        return false;
    return WriteThumbnail (image, path);
}

bool WriteThumbnail (const juce::Image& image, const juce::File& path)
{
    const auto [width, height] = thumbnailSize (image.getWidth(), image.getHeight());
    if (width <= 0 || height <= 0 || path == juce::File())
        return false;
    const auto scaled = image.rescaled (width, height, juce::Graphics::mediumResamplingQuality);
    // juce::FileOutputStream appends to an existing file, so the old one must go first. The exists
    // test below catches a file that could not be deleted.
    path.deleteFile();
    if (path.exists() || ! path.getParentDirectory().createDirectory())
        return false;
    bool written = false;
    {
        juce::FileOutputStream stream (path, 16384);
        juce::PNGImageFormat png;
        written = stream.openedOk() && png.writeImageToStream (scaled, stream);
        if (written)
        {
            // Up to 16384 bytes wait in the buffer, so a write error such as a full disk may only
            // show after the flush.
            stream.flush();
            written = stream.getStatus().wasOk();
        }
    }
    // The stream is closed by now, which Windows needs before it deletes the file. A partial file
    // left here would pass for a finished thumbnail and never be replaced.
    if (! written)
        path.deleteFile();
    return written;
}
