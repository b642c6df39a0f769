#pragma once

#include "app/CommandSeams.h"
#include "app/TonvexaInterface.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

// Loads a patch by name, path or text ("STARTUP": the start patch of the build), or asks for
// a ".patch" file when the name is empty. The load runs on the thread "loadpatchthread".
class TonvexaInterface::LoadPatchCommand final : public AsyncCommand, private juce::Thread
{
public:
    explicit LoadPatchCommand (const juce::String& patchName);
    ~LoadPatchCommand() override;
    // [message] Closes the hosted plug-in windows, then starts the load or the chooser.
    // Finishes with the loader's message.
    juce::String Invoke() override;

    std::string name;

private:
    void run() override;

    std::unique_ptr<CommandChooser::Handle> chooser;
};

// Restores the patch from the bytes a host saved as the plug-in's state, on the thread
// "loadpatchthread".
class TonvexaInterface::LoadDAWPatchCommand final : public AsyncCommand, private juce::Thread
{
public:
    LoadDAWPatchCommand (const void* data, size_t size);
    ~LoadDAWPatchCommand() override;
    // [message] Starts the restore; finishes with the loader's message.
    juce::String Invoke() override;

    const juce::MemoryBlock state;

private:
    void run() override;
};

// Loads the default patch on the thread "clearpatchthread"; reports nothing.
class TonvexaInterface::ClearPatchCommand final : public AsyncCommand, private juce::Thread
{
public:
    ClearPatchCommand();
    ~ClearPatchCommand() override;
    juce::String Invoke() override;

private:
    void run() override;
};

// Saves the patch file into the patches folder by name, or where the user chooses when the
// name is empty. Runs on the message thread.
class TonvexaInterface::SavePatchCommand : public AsyncCommand
{
public:
    explicit SavePatchCommand (const juce::String& patchName);
    // [message] Finishes with a message only when a chooser save could not be written.
    juce::String Invoke() override;
    virtual bool IsDeep() const { return false; }

    // [any] The name as saved: trailing line feeds and every "/" and "\" removed.
    static juce::String CleanName (const juce::String& name);
    // [message] Where the chooser starts: the current patch when it lies in the patches folder
    // and is not a factory patch, else the patches folder.
    static juce::File ChooserStart (const juce::String& currentPatchPath, const juce::File& patchesFolder);
    // [any] The file a chooser save writes: the chosen one when its name ends in ".patch",
    // else the same name with ".patch" (a ".PATCH" or ".Patch" ending is put in lower case;
    // any other name, dots and all, gets ".patch" added), so the patch list shows it.
    static juce::File WithPatchExtension (const juce::File& chosen);

    const juce::String name;

private:
    // [message] Completes the chosen name; asks before replacing an existing file of the
    // completed name, which the chooser did not warn about.
    void OnChosen (const juce::Array<juce::URL>& results);
    // [message] Writes the patch there and finishes.
    void Write (const juce::URL& location);

    std::unique_ptr<CommandChooser::Handle> chooser;
    std::unique_ptr<CommandChooser::Handle> question;
};

// Exports the patch archive with the modules' files to a file the user chooses, then shows
// it in the file manager.
class TonvexaInterface::DeepSavePatchCommand final : public TonvexaInterface::SavePatchCommand
{
public:
    DeepSavePatchCommand() : SavePatchCommand ({}) {}
    bool IsDeep() const override { return true; }
};
