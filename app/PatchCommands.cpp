#include "app/PatchCommands.h"

TonvexaInterface::LoadPatchCommand::LoadPatchCommand (const juce::String& patchName)
    : name (patchName)
{
}

// Patches are not loadable yet: the request is logged and the current patch stays.
juce::String TonvexaInterface::LoadPatchCommand::Invoke()
{
    controller->Log ("Load patch: " + name);
    return {};
}

TonvexaInterface::LoadDAWPatchCommand::LoadDAWPatchCommand (const void* data, size_t size)
    : state (data, size)
{
}

juce::String TonvexaInterface::LoadDAWPatchCommand::Invoke()
{
    controller->Log ("Loading Patch in DAW");
    return {};
}
