// Plug-in file names as the scan meets them (any bytes a folder may hold: lines that are not
// UTF-8 and control bytes included, made into names as the program makes them) and the
// "screening.txt" text the scanner reads back from its child, read as outside text: every key
// formed stays in the key alphabet and starts with its format, and the screening table keeps one
// entry per key, letter case ignored.

#include "hosting/PluginScanOperations.h"
#include "patch/OutsideText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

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
    // The input's lines, each made into a framework string as the program makes names: a valid
    // UTF-8 line as the folder listing makes a file name (which passes over names that are not
    // UTF-8), any other line as text from outside is made (invalid sequences mended). The bytes
    // are split here, not a string of them all: a framework string of bytes that are not UTF-8
    // is written and read past its end.
    std::vector<juce::String> names;
    const auto* bytes = reinterpret_cast<const char*> (data);
    for (size_t start = 0; start <= size;)
    {
        const auto* newline = static_cast<const char*> (std::memchr (bytes + start, '\n', size - start));
        const size_t end = newline != nullptr ? (size_t) (newline - bytes) : size;
        const std::string_view line (bytes + start, end - start);
        names.push_back (IsValidUtf8 (line) ? juce::String::fromUTF8 (line.data(), (int) line.size()) : TextFromOutside (line));
        start = end + 1;
    }

    auto table = MakeScreeningTable();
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
