#pragma once

// The standalone program's command-line mode: `scan` ["custom folder"] validates plug-ins into
// the cache, `clean` empties the cache, anything else prints the usage. The graphical
// program's scanner starts the program itself in this mode as its child process, so a
// plug-in that crashes while it is validated ends only the child. Everything goes to standard
// output; no window, processor or device is made.

#include <juce_core/juce_core.h>

#include <functional>

// Receives each printed text exactly as it is to appear.
using ConsolePrinter = std::function<void (const juce::String&)>;

// [message] False without arguments (the program starts normally); otherwise runs the command
// and answers true, upon which the program quits. Arguments after the second are ignored.
bool handleCommandLine (const juce::StringArray& arguments);
bool handleCommandLine (const juce::StringArray& arguments, const ConsolePrinter& print);

// [message] "clean" empties the cache; anything else scans that folder (a full path, or empty
// for the default plug-in locations) and validates every screened plug-in without a cache
// file. Runs the whole scan before it returns.
void scanPluginsFromConsole (const juce::String& folderOrClean);
void scanPluginsFromConsole (const juce::String& folderOrClean, const ConsolePrinter& print);
