// tonvexa_ui_probe: frames of the user interface's root, or of one view, headless, as JSON.
//
//   tonvexa_ui_probe [--frames N] [--size WxH] [--dpi D] [--fps F] [--view NAME]
//                    [--message TEXT] [--script FILE] [--events "0 move 10 20; 1 click 10 20"]
//                    [--plugin] [--patch FILE] [--run] [--list-views]
//
// One JSON object per frame and line on standard output. Without TONVEXA_DATA_DIR the probe
// works in a temporary data folder that it removes. Bad arguments exit with 2, failures with 1.
#include "tools/ui_probe/UiProbe.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
int Usage (const std::string& problem)
{
    std::fprintf (stderr, "tonvexa_ui_probe: %s\n", problem.c_str());
    std::fprintf (stderr, "usage: tonvexa_ui_probe [--frames N] [--size WxH] [--dpi D] [--fps F] [--view NAME]\n"
                          "       [--message TEXT] [--script FILE] [--events TEXT] [--plugin] [--patch FILE] [--run]\n"
                          "       [--list-views]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    using namespace tonvexa::probe;
    ProbeOptions options;
    std::string script;
    bool listViews = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Steps i onto the option's value so that the loop does not read it again as an option. An
        // option at the end of the line has no value and gets an empty string, which getIntValue
        // turns into 0.
        auto value = [&] () -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
        if (argument == "--frames")
            options.frames = juce::String (value()).getIntValue();
        else if (argument == "--size")
        {
            // The x may be in either case: "1320x900" gives width 1320 and height 900. Without an
            // x the whole text is the width, and the empty remainder gives height 0.
            const juce::String size (value());
            options.width = size.upToFirstOccurrenceOf ("x", false, true).getIntValue();
            options.height = size.fromFirstOccurrenceOf ("x", false, true).getIntValue();
        }
        else if (argument == "--dpi")
            options.dpi = juce::String (value()).getFloatValue();
        else if (argument == "--fps")
            options.framesPerSecond = juce::String (value()).getIntValue();
        else if (argument == "--view")
            options.view = value();
        else if (argument == "--message")
            options.message = value();
        else if (argument == "--script")
        {
            const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (value())));
            if (! file.existsAsFile())
                return Usage ("no script file " + file.getFullPathName().toStdString());
            // The added newline ends the file's last line, so text from a later --script or
            // --events starts a line of its own. Repeated options add up in the order given.
            script += file.loadFileAsString().toStdString() + "\n";
        }
        else if (argument == "--events")
            script += value() + "\n";
        else if (argument == "--plugin")
            options.plugin = true;
        else if (argument == "--patch")
            options.patch = value();
        else if (argument == "--run")
            options.run = true;
        else if (argument == "--list-views")
            listViews = true;
        else
            return Usage ("unknown argument " + argument);
    }
    if (listViews)
    {
        for (const auto& view : ProbeViews())
            std::printf ("%-16s %s\n", view.name.c_str(), view.help.c_str());
        return 0;
    }
    // Parsed once after the loop, when the pieces of all --script and --events options have been
    // joined.
    if (auto error = ParseScript (script, options.events); ! error.empty())
        return Usage (error);

    juce::File temporary;
    const char* data = std::getenv ("TONVEXA_DATA_DIR");
    // A variable that is set but empty counts as unset.
    if (data == nullptr || *data == 0)
    {
        temporary = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tonvexa-ui-probe", {}, false);
        temporary.createDirectory();
        // Has to be set before RunProbe starts, since the probe takes its data folder from the
        // process's environment.
        setenv ("TONVEXA_DATA_DIR", temporary.getFullPathName().toRawUTF8(), 1);
    }
    int result = 0;
    {
        // The inner scope shuts JUCE down before the temporary folder is deleted below.
        juce::ScopedJuceInitialiser_GUI juceInit;
        if (auto error = RunProbe (options, std::cout); ! error.empty())
        {
            std::fprintf (stderr, "tonvexa_ui_probe: %s\n", error.c_str());
            // rfind from position 0 matches only at the start, so an error beginning with
            // "unknown" exits with 2 and one that merely contains the word exits with 1.
            result = error.rfind ("unknown", 0) == 0 ? 2 : 1;
        }
    }
    // The file is still default-constructed when the caller supplied a data folder, so only a
    // folder made here is deleted.
    if (temporary != juce::File())
        temporary.deleteRecursively();
    return result;
}
