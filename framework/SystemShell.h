#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// The system operations that leave the program: showing a file in the file manager, opening
// an address in the browser and reading a remote text. Commands, the host API and module
// kinds go through it; tests replace it and never use the network. [message]
struct SystemShell
{
    std::function<void (const juce::File&)> revealFile;
    std::function<bool (const juce::URL&)> openUrl;
    // Reads a remote text (repository indexes) with the given connection timeout in
    // milliseconds; empty when there is no answer. Blocks the caller.
    std::function<juce::String (const juce::URL&, int)> fetchText;

    // The shell in use (the framework's operations unless replaced).
    static SystemShell& Get();
    // Restores the framework's operations.
    static void Reset();
};
