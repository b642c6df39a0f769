// The scanner's cache of plug-in descriptions as the catalogue reads it back: the input is a
// name byte count, that many bytes of a file name (any bytes a folder may hold), then the
// file's XML text. Both files, "VST3_fuzz.txt" and the one of that name, are read by
// ReadCachedPluginDescriptions; every description it lists is then shown as the catalogue
// shows it.

#include "app/ModuleCatalogue.h"
#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace
{
// Writes the bytes to a file whose name is taken as raw bytes (the framework's file would take
// them as UTF-8 text first).
void WriteRawNamedFile (const juce::File& folder, std::string name, std::string_view bytes)
{
    for (auto& c : name)
        if (c == '/' || c == '\0')
            c = '_';
    const std::string path = folder.getFullPathName().toStdString() + "/VST3_" + name + ".txt";
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    (void) ! ::write (fd, bytes.data(), bytes.size());
    ::close (fd);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    static const juce::ScopedJuceInitialiser_GUI juce;
    tonvexa::fuzz::InputReader input (data, size);
    const std::string name (input.Bytes (input.Byte() % 64));
    const auto text = input.Rest();

    const juce::File folder = getPluginCacheFolder();
    // Removed with the system's own calls: the framework's listing overflows on the name that
    // is not UTF-8 left by the previous input.
    std::error_code ignored;
    std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
    if (! folder.createDirectory())
        return 0;
    if (! folder.getChildFile ("VST3_fuzz.txt").replaceWithData (text.data(), text.size()))
        return 0;
    WriteRawNamedFile (folder, name, text);

    juce::KnownPluginList list;
    ReadCachedPluginDescriptions (list, "VST3_*.txt");
    for (const auto& type : list.getTypes())
    {
        const auto shown = type.name + " " + type.manufacturerName + " " + type.category;
        if (shown.substring (1).length() < 0 || type.createIdentifierString().isEmpty())
            std::abort();
    }
    return 0;
}
