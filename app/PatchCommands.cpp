/*
 * Carries out the commands that load, restore, clear and save a patch. Invoke starts each one on
 * the message thread; loading, restoring and clearing then move to the command's own thread, while
 * saving stays on the message thread. A command without a patch name opens a chooser and goes on
 * in its callback. Each path ends in one call of Finish, so a return from Invoke does not mean the
 * work is done. Members that run reads are set before startThread.
 */
#include "app/PatchCommands.h"

#include "app/TonvexaInterfacePatch.h"
#include "app/MotherModuleAPI.h"

// --- loading ---------------------------------------------------------------------------------

TonvexaInterface::LoadPatchCommand::LoadPatchCommand (const juce::String& patchName)
    : juce::Thread ("loadpatchthread"), name (patchName.toStdString())
{
}

TonvexaInterface::LoadPatchCommand::~LoadPatchCommand()
{
    // The chooser goes first because its callback uses this object and could still start the
    // thread.
    chooser.reset();
    // A negative time-out waits as long as the load takes; a limit would let JUCE kill the thread
    // in the middle of a load.
    stopThread (-1);
}

juce::String TonvexaInterface::LoadPatchCommand::Invoke()
{
    controller->CloseAllPluginWindows();
    // "STARTUP" counts as a name too and is only resolved in run.
    if (! name.empty())
    {
        startThread();
        return {};
    }
    ChooserRequest request;
    request.title = "Select the patch file to load...";
    request.start = juce::File (juce::String (controller->GetModuleAPI().GetPatchesFolder()));
    request.pattern = "*.patch";
    request.flags = ChooserFlags::openFilesTree;
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) {
        // A cancelled chooser gives an empty list. The loader takes a path, so a URL that is not a
        // local file ends the command in the same silent way.
        if (results.isEmpty() || ! results[0].isLocalFile())
        {
            Finish();
            return;
        }
        name = results[0].getLocalFile().getFullPathName().toStdString();
        startThread();
    });
    if (chooser == nullptr)
        Finish(); // no browser on this system: as if cancelled
    return {};
}

void TonvexaInterface::LoadPatchCommand::run()
{
    if (name == "STARTUP")
        name = controller->GetModuleAPI().IsStandalone() ? std::string ("INTRODUCTION")
                                                         : GetMiniPatchName (controller->GetModuleAPI());
    std::string message;
    controller->LoadPatch (name, message);
    Finish (juce::String (message));
}

// The memory block copies the bytes, so the caller may free its buffer as soon as the constructor
// returns.
TonvexaInterface::LoadDAWPatchCommand::LoadDAWPatchCommand (const void* data, size_t size)
    : juce::Thread ("loadpatchthread"), state (data, size)
{
}

TonvexaInterface::LoadDAWPatchCommand::~LoadDAWPatchCommand()
{
    // run reads the state member, so the wait must be over before the members are destroyed.
    stopThread (-1);
}

juce::String TonvexaInterface::LoadDAWPatchCommand::Invoke()
{
    startThread();
    return {};
}

void TonvexaInterface::LoadDAWPatchCommand::run()
{
    std::string message;
    controller->LoadDAWPatch (state, message);
    Finish (juce::String (message));
}

TonvexaInterface::ClearPatchCommand::ClearPatchCommand() : juce::Thread ("clearpatchthread") {}

TonvexaInterface::ClearPatchCommand::~ClearPatchCommand()
{
    stopThread (-1);
}

juce::String TonvexaInterface::ClearPatchCommand::Invoke()
{
    controller->CloseAllPluginWindows();
    startThread();
    return {};
}

void TonvexaInterface::ClearPatchCommand::run()
{
    std::string discarded;
    // The empty name goes straight to the loader and means the default patch; in LoadPatchCommand
    // it would open the chooser.
    controller->LoadPatch ({}, discarded);
    Finish();
}

// --- saving ----------------------------------------------------------------------------------

TonvexaInterface::SavePatchCommand::SavePatchCommand (const juce::String& patchName) : name (patchName) {}

juce::String TonvexaInterface::SavePatchCommand::CleanName (const juce::String& text)
{
    auto cleaned = text;
    // Only line feeds at the end are dropped, such as the one that Return adds to typed text.
    // "Lead/Solo\n" becomes "LeadSolo": with the separators gone the name cannot point into a
    // subfolder.
    while (cleaned.endsWithChar ('\n'))
        cleaned = cleaned.dropLastCharacters (1);
    return cleaned.removeCharacters ("/\\");
}

juce::File TonvexaInterface::SavePatchCommand::ChooserStart (const juce::String& current, const juce::File& patches)
{
    // An empty or relative name stops here, before a juce::File is made from it, since that class
    // expects an absolute path. Both separators are tested because the path is compared as plain
    // text.
    if (juce::File::isAbsolutePath (current) && ! current.contains ("/Factory/") && ! current.contains ("\\Factory\\"))
    {
        const juce::File file (current);
        if (file.isAChildOf (patches))
            return file;
    }
    return patches;
}

juce::String TonvexaInterface::SavePatchCommand::Invoke()
{
    auto& api = controller->GetModuleAPI();
    const juce::File patches (juce::String (api.GetPatchesFolder()));
    // The archive export has an empty name, so it always takes the chooser path below.
    if (name.isNotEmpty())
    {
        const auto cleaned = CleanName (name);
        if (cleaned.isEmpty())
        {
            // Finish gets no text on the by-name path: the error goes back as the return value
            // instead. A name such as "//" ends here, as nothing is left of it.
            Finish();
            return "Invalid file name";
        }
        const auto target = patches.getChildFile (cleaned).withFileExtension (".patch");
        if (! target.getParentDirectory().isDirectory() && ! target.getParentDirectory().createDirectory())
        {
            Finish();
            return "Could not create file directory";
        }
        controller->SetCurrentPatchName (target.getFullPathName());
        const bool written = controller->SavePatchFile (juce::URL (target), IsDeep());
        Finish();
        // The writer replaces the file only once the new one is complete.
        return written ? juce::String() : "Could not write file: " + target.getFullPathName();
    }

    ChooserRequest request;
    request.title = IsDeep() ? "Export the patch archive..." : "Save the patch file...";
    request.start = ChooserStart (controller->GetCurrentPatchName(), patches);
    request.pattern = "*.patch";
    request.flags = ChooserFlags::saveFileWarn;
    chooser = CommandChooser::Get().Open (request, [this] (const juce::Array<juce::URL>& results) { OnChosen (results); });
    if (chooser == nullptr)
    {
        Finish();
        return "No file browser available on this system";
    }
    return {};
}

juce::File TonvexaInterface::SavePatchCommand::WithPatchExtension (const juce::File& chosen)
{
    // The exact test comes first, so a correct name is returned untouched. hasFileExtension
    // ignores case and catches "Lead.PATCH", which becomes "Lead.patch"; "Lead v1.2" matches
    // neither test and becomes "Lead v1.2.patch".
    const auto name = chosen.getFileName();
    if (name.endsWith (".patch"))
        return chosen;
    // The patch list shows "*.patch" files only: another case of the ending is put right, any
    // other name gets the ending added (a dot in the name stays part of it).
    if (chosen.hasFileExtension (".patch"))
        return chosen.withFileExtension (".patch");
    return chosen.getSiblingFile (name + ".patch");
}

void TonvexaInterface::SavePatchCommand::OnChosen (const juce::Array<juce::URL>& results)
{
    if (results.isEmpty())
    {
        Finish();
        return;
    }
    const auto& location = results[0];
    // A location that is not a local file is written as given, without completing its name or
    // asking again.
    if (! location.isLocalFile())
    {
        Write (location);
        return;
    }
    const auto chosen = location.getLocalFile();
    // On Windows and macOS juce::File compares paths without regard to case, so "Lead.PATCH" and
    // "Lead.patch" count as the same file there and no second question follows.
    const auto target = WithPatchExtension (chosen);
    // The chooser warned about the name as typed; a file of the completed name is another
    // file, which is replaced only after the same question.
    if (target != chosen && target.exists())
    {
        // The target is captured by value because the answer comes after this method has returned.
        // The handle is a member so that the question lives until then.
        question = CommandChooser::Get().ConfirmOverwrite (target, [this, target] (bool replace) {
            if (replace)
                Write (juce::URL (target));
            else
                Finish();
        });
        if (question == nullptr)
            Finish(); // nobody to ask: the existing file stays
        // No Finish here: the answer's callback ends the command, either directly or through
        // Write.
        return;
    }
    Write (juce::URL (target));
}

void TonvexaInterface::SavePatchCommand::Write (const juce::URL& location)
{
    // The chosen file is not deleted first: the writer moves a complete new file over it, so a
    // failed write leaves the old one.
    juce::String failure;
    if (! controller->SavePatchFile (location, IsDeep()))
    {
        failure = "Could not write file: "
                  + (location.isLocalFile() ? location.getLocalFile().getFullPathName() : location.toString (false));
    }
    else if (location.isLocalFile())
    {
        // An export leaves the current patch name alone; only a plain save to a local file makes
        // that file the current patch.
        if (IsDeep())
            SystemShell::Get().revealFile (location.getLocalFile());
        else
            controller->SetCurrentPatchName (location.getLocalFile().getFullPathName());
    }
    // The text is empty after a successful save, so success and failure share this one ending.
    Finish (failure);
}
