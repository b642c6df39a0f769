// Names from patches and archives that the module factory and the patch model interpret:
// generated identifiers ("<kind>_<id>"), display names of built-in descriptions, patch paths
// and the patch names stored in host state. The bytes become framework strings every way the
// program makes them (raw UTF-8, a std::string, a file's text).

#include "app/ModuleFactory.h"
#include "app/TonvexaInterfacePatch.h"
#include "framework/PluginDisplayName.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
bool OnlyDigitsAndUnderscores (const char* bytes)
{
    for (; *bytes != 0; ++bytes)
        if ((*bytes < '0' || *bytes > '9') && *bytes != '_')
            return false;
    return true;
}

void Interpret (const juce::String& name)
{
    const bool generated = IsDigitsAndUnderscore (name);
    const auto parsed = ParseGeneratedIdentifier (name);
    if (generated && (name.isEmpty() || ! OnlyDigitsAndUnderscores (name.toRawUTF8())))
        std::abort();
    if (! generated && (parsed.kind != 0 || parsed.id != 0))
        std::abort();
    if (parsed.kind < 0)
        std::abort();

    juce::PluginDescription description;
    description.name = "Reverb";
    description.pluginFormatName = "Built-in";
    description.fileOrIdentifier = name;
    (void) GetPluginDisplayName (description);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto* text = reinterpret_cast<const char*> (data);
    const std::string bytes (text, size);

    Interpret (juce::String::fromUTF8 (text, (int) size));
    Interpret (juce::String (bytes));
    juce::MemoryInputStream stream (data, size, false);
    Interpret (stream.readEntireStreamAsString());

    (void) isAbsolutePatchPath (bytes);
    const auto stored = patchArchiveName (bytes);
    if (stored.empty())
        std::abort();
    return 0;
}
