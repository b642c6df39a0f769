// Plug-in file names as the scan meets them (any bytes a folder may hold, invalid UTF-8 and
// control bytes included, in a framework string as a folder listing makes it) and the
// "screening.txt" text the scanner reads back from its child, read as outside text: every
// key formed stays in the key alphabet and starts with its format, and the screening table keeps
// one entry per key, letter case ignored.

#include "hosting/PluginScanOperations.h"
#include "patch/OutsideText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
void CheckTable (const juce::StringPairArray& table)
{
    const auto& keys = table.getAllKeys();
    if (keys.size() != table.getAllValues().size())
        std::abort();
    for (int i = 0; i < keys.size(); ++i)
        for (int j = i + 1; j < keys.size(); ++j)
            if (keys[i].equalsIgnoreCase (keys[j]))
                std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    auto table = MakeScreeningTable();
    juce::StringArray names;
    names.addTokens (text, "\n", {});
    for (const auto& name : names)
    {
        for (const char* format : { "VST", "VST3" })
        {
            const auto identifier = "/plugins/" + name;
            const auto key = FormPluginKey (format, identifier);
            if (! key.startsWith (juce::String (format) + "_"))
                std::abort();
            if (! key.containsOnly (kPluginKeyAlphabet))
                std::abort();
            const int before = table.size();
            SetScreeningEntry (table, key, identifier);
            if (table.size() > before + 1 || table.getValue (key, {}) != identifier)
                std::abort();
        }
        // The scan asks this of the name shown, which is mended text.
        (void) isOwnProductPlugin (TextFromOutside (name));
    }
    CheckTable (table);
    CheckTable (ParseScreeningText (TextFromOutside (data, size)));
    return 0;
}
