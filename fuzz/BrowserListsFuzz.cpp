// Bytes as the module browser's two outside inputs: the loop list ("Plugins/loops.txt", one
// absolute path per line, read as outside text as the browser reads the file) through
// ReadLoopFoldersFromText, and a sample bank whose group labels
// the browser lists, written once as an ".sfz" and once as an ".exs" file of this process.
#include "patch/OutsideText.h"
#include "ui/browser/PluginSelectorView.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// A folder of this process, removed when the process ends.
const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tonvexa-fuzz-browser-lists-" + juce::String ((int) getpid()));
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text = TextFromOutside (data, size).toStdString();
    const auto folders = ReadLoopFoldersFromText (text);
    for (const auto& folder : folders)
        if (folder.empty())
            __builtin_trap();

    for (const char* name : { "bank.sfz", "bank.exs" })
    {
        const juce::File bank = scratchFolder().getChildFile (name);
        bank.replaceWithData (data, size);
        std::vector<std::string> labels;
        ReadBankGroupLabels (bank.getFullPathName().toStdString(), labels);
        ReadBankGroupLabels ("Sampler:" + bank.getFullPathName().toStdString(), labels);
    }
    return 0;
}
