#pragma once

#include "app/TonvexaInterface.h"

#include <juce_core/juce_core.h>

// Loads a patch by name, path or text.
class TonvexaInterface::LoadPatchCommand final : public TonvexaCommand
{
public:
    explicit LoadPatchCommand (const juce::String& patchName);
    // [message]
    juce::String Invoke() override;

    const juce::String name;
};

// Restores the patch from the bytes a host saved as the plug-in's state.
class TonvexaInterface::LoadDAWPatchCommand final : public TonvexaCommand
{
public:
    LoadDAWPatchCommand (const void* data, size_t size);
    // [message]
    juce::String Invoke() override;

    const juce::MemoryBlock state;
};
