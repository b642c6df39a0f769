#include "app/ConsoleScan.h"

#include "app/PluginScanner.h"
#include "hosting/PluginScanOperations.h"

#include <cstdio>

namespace console_scan_detail
{
// Standard output, flushed after each text: the scanner that started this process reads the
// output as it comes, and a crash must not swallow what was already printed.
void PrintToStandardOutput (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::fwrite (utf8.data(), 1, utf8.size(), stdout);
    std::fflush (stdout);
}
} // namespace console_scan_detail

bool handleCommandLine (const juce::StringArray& arguments)
{
    return handleCommandLine (arguments, console_scan_detail::PrintToStandardOutput);
}

bool handleCommandLine (const juce::StringArray& arguments, const ConsolePrinter& print)
{
    if (arguments.isEmpty())
        return false;
    print ("\n\n\n");
    const juce::String command = arguments[0];
    if (command.equalsIgnoreCase ("scan"))
    {
        juce::String folder;
        if (arguments.size() > 1)
        {
            const juce::File path = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]);
            if (! path.isDirectory())
            {
                print ("Folder not found: " + path.getFullPathName() + "\n");
                return true;
            }
            folder = path.getFullPathName();
        }
        scanPluginsFromConsole (folder, print);
        print ("Scan complete!\n\n");
    }
    else if (command.equalsIgnoreCase ("clean"))
    {
        scanPluginsFromConsole ("clean", print);
    }
    else
    {
        print ("Tonvexa 3, command line usage:\n");
        print ("   clean\n");
        print ("   scan [\"custom folder\"]\n\n");
    }
    return true;
}

void scanPluginsFromConsole (const juce::String& folderOrClean)
{
    scanPluginsFromConsole (folderOrClean, console_scan_detail::PrintToStandardOutput);
}

void scanPluginsFromConsole (const juce::String& folderOrClean, const ConsolePrinter& print)
{
    // Receives the validation messages, which the console does not show; never started.
    PluginScanner receiver;
    const bool clean = folderOrClean == "clean";
    auto table = MakeScreeningTable();
    const juce::String report = screenPluginFolders (clean, clean ? juce::String() : folderOrClean, table);
    if (report.isNotEmpty())
        print (report + "\n");
    if (! clean)
        print ("Attempting to open and validate these plugins...\n");

    // A plug-in whose cache file cannot be made is passed over for the rest of the run.
    juce::StringArray skipped;
    for (;;)
    {
        const auto [key, identifier] = nextUnscannedPlugin (table, skipped);
        if (key.isEmpty())
            break;
        print ("\nValidating " + key + "...\n");
        juce::Thread::sleep (10);
        if (! receiver.ScanNextFileImmedaite (key, identifier))
        {
            skipped.add (key);
            print ("Could not create the cache file of " + key + "; skipped\n");
        }
    }
}
