/*
 * Builds the shell's operations from JUCE calls and keeps one instance for the process, created on
 * first use.
 */
#include "framework/SystemShell.h"

namespace system_shell_detail
{
SystemShell FrameworkShell()
{
    SystemShell shell;
    shell.revealFile = [] (const juce::File& file) { file.revealToUser(); };
    shell.openUrl = [] (const juce::URL& url) { return url.launchInDefaultBrowser(); };
    shell.fetchText = [] (const juce::URL& url, int timeoutMs) {
        auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                 .withConnectionTimeoutMs (timeoutMs));
        // An empty remote text gives the same result as a failed connection.
        return stream != nullptr ? stream->readEntireStreamAsString() : juce::String();
    };
    return shell;
}
} // namespace system_shell_detail

SystemShell& SystemShell::Get()
{
    static SystemShell shell = system_shell_detail::FrameworkShell();
    return shell;
}

void SystemShell::Reset()
{
    // Assigns into the existing object, so references obtained earlier from Get stay valid.
    Get() = system_shell_detail::FrameworkShell();
}
