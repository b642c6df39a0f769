// Hostile inputs through the program's public doors (a patch file, host state, a plug-in
// thumbnail, a plug-in folder whose names are not UTF-8): each loads safely or is refused with a
// clear message, and every text the program makes of them is valid UTF-8.
#include <gtest/gtest.h>

#include "app/ModuleFactory.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "hosting/PluginScanOperations.h"
#include "modules/midi/ExternalVSTModule.h"
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/OutsideText.h"
#include "tests/HostedPluginFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostile_input_tests
{
std::string Repeat (const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Writes bytes to a path given as raw bytes (a framework file would take the name as text).
bool WriteRaw (const std::string& path, const std::string& bytes)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
    ::close (fd);
    return written;
}

// A controller with the catalogue's module factory, as the program runs it.
struct Controller
{
    std::unique_ptr<TonvexaInterface> controller;
    Controller()
    {
        ProcessorSlot::SetFactory (&CreateVST);
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
        controller->stopTimer();
    }
    ~Controller()
    {
        controller.reset();
        ProcessorSlot::SetFactory ({});
    }
};

juce::MemoryBlock HostState (const std::string& patchText)
{
    auto tree = newArchiveFileTree();
    tree->WriteFile ("Hostile.patch", patchText.data(), (int64_t) patchText.size());
    ByteBuffer stored;
    tree->Serialise (stored);
    return { stored.data, (size_t) stored.used };
}

TEST (HostileInput, EveryDoorLoadsSafelyOrRefusesWithAClearMessage)
{
    Controller c;
    auto& controller = *c.controller;
    const auto folder = juce::File::createTempFile ("hostile");
    ASSERT_TRUE (folder.createDirectory());
    const std::string root = folder.getFullPathName().toStdString();

    // What a door answers: whether it loaded, and the message it gave.
    struct Answer
    {
        bool loaded;
        std::string message;
    };
    struct Case
    {
        const char* name;
        std::function<Answer()> run;
        bool loads;
        std::string message; // the exact message; "*": not checked (beyond being valid text)
    };
    const auto loadFile = [&] (const std::string& fileName, const std::string& bytes) {
        const auto path = root + "/" + fileName;
        EXPECT_TRUE (WriteRaw (path, bytes));
        std::string message;
        controller.LoadPatch (path, message);
        return Answer { message != kTooDeeplyNestedMessage && message != ".opatch file couldnt be read", message };
    };
    const auto loadState = [&] (const juce::MemoryBlock& state) {
        std::string message;
        const bool loaded = controller.LoadDAWPatch (state, message);
        return Answer { loaded, message };
    };
    const Case cases[] = {
        { "older patch nested 30000 deep",
          [&] { return loadFile ("Deep.opatch", Repeat ("<a>", 30000) + Repeat ("</a>", 30000)); }, false,
          "Patch not loaded: too deeply nested" },
        { "older patch whose texts are not UTF-8",
          [&] { return loadFile ("Latin.opatch", "<patch><reverb value=\"R\xE9verb \xC0\xC0\"/><sustain value=\"\xFF\"/></patch>"); },
          true, "*" },
        { "older patch with text after an instruction inside it",
          [&] { return loadFile ("Instruction.opatch", "<patch><?p?>text<sustain value=\"40\"/></patch>"); }, true, "*" },
        { "older patch that is not XML", [&] { return loadFile ("Bad.opatch", std::string ("\x00\xFF<<", 4)); }, false,
          ".opatch file couldnt be read" },
        { "host state of random bytes", [&] { return loadState (juce::MemoryBlock ("\xC0\xC0\xC0 state", 9)); }, false,
          "Unknown format" },
        { "host state whose module names are not UTF-8",
          [&] {
              return loadState (HostState ("\"Hostile\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n"
                                           "   host 7 : \"\xC0\xC0\xC0\"\n   {\n   }\n"
                                           "   host 8 : \"Dynamics\xE9\"\n   {\n   }\n}\n"));
          },
          true, "*" },
    };
    for (const auto& door : cases)
    {
        const auto answer = door.run();
        EXPECT_EQ (answer.loaded, door.loads) << door.name;
        if (door.message != "*")
            EXPECT_EQ (answer.message, door.message) << door.name;
        EXPECT_TRUE (IsValidUtf8 (answer.message)) << door.name;
    }
    folder.deleteRecursively();
}

TEST (HostileInput, ADamagedOrNonPngThumbnailGivesNoThumbnail)
{
    tonvexa::test::HostedModuleFixture f;
    f.api->GetStyle()->thumbs = 1;
    const auto file = pluginThumbnailFile ("Stand-in");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        // A whole 2 x 1 GIF (black, red): thumbnails are PNG, so a GIF is not decoded, however
        // sound.
        { "a whole GIF", std::string ("GIF89a\x02\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\x00\x00"
                                      ",\x00\x00\x00\x00\x02\x00\x01\x00\x00\x02\x02\x4c\x0a\x00;",
                                      35) },
        // The PNG signature with its eighth byte wrong, then a few bytes.
        { "a damaged PNG", std::string ("\x89PNG\r\n\x1a\xd8\nbroken", 15) },
        // A GIF whose LZW code width of 13 made the framework's reader write past its table.
        { "a GIF with code width 13",
          std::string ("GIF89a\x01\x00\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x0d\x02\x00\x00;", 28) },
        // 23 bytes whose image claims 65,374 x 65,496 pixels.
        { "a GIF claiming 12.8 GB", std::string ("GIF89a\x1b^^^^^^,,^\x01\x00^\xff\xd8\xff^", 23) },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size())) << c.name;
        f.Make (std::make_unique<tonvexa::test::StandInPlugin> (2, 2));
        // Stop at the first thumbnail made: the cases after it were dangerous to decode.
        ASSERT_EQ (f.module->thumbnailTexture, nullptr) << c.name;
    }
    file.deleteFile();
}

TEST (HostileInput, APluginFolderWhoseNamesAreNotUtf8IsScreenedWithValidKeysAndTexts)
{
    getPluginCacheFolder().deleteRecursively();
    const auto folder = juce::File::createTempFile ("plugins");
    ASSERT_TRUE (folder.createDirectory());
    // Latin-1 names, as an older system writes them, and a lone lead byte: names that cannot
    // become a path to the same file again are passed over; the valid one beside them is screened.
    const std::string sub = folder.getFullPathName().toStdString() + "/Caf\xE9";
    ASSERT_EQ (::mkdir (sub.c_str(), 0700), 0);
    ASSERT_TRUE (WriteRaw (sub + "/Gr\xFC\xDF" "e.vst3", "not a plug-in"));
    ASSERT_TRUE (WriteRaw (folder.getFullPathName().toStdString() + "/\xC0\xC0\xC0.vst3", "not a plug-in"));
    ASSERT_TRUE (WriteRaw (folder.getFullPathName().toStdString() + "/\xC0\xC0\xC0.so", "not a plug-in"));
    ASSERT_TRUE (WriteRaw (folder.getFullPathName().toStdString() + "/Gr\xC3\xBC\xC3\x9F" "e.vst3", "not a plug-in"));

    auto table = MakeScreeningTable();
    const auto report = screenPluginFolders (false, folder.getFullPathName(), table, nullptr);
    EXPECT_TRUE (IsValidUtf8 (report.toRawUTF8()));
    ASSERT_EQ (table.size(), 1) << report;
    const auto key = table.getAllKeys()[0];
    EXPECT_EQ (key, "VST3_Gre");
    EXPECT_TRUE (key.containsOnly (kPluginKeyAlphabet));

    // Validating it: the file is no plug-in, said in valid text.
    juce::StringArray posted;
    const auto result = ValidatePluginFile (key, table.getAllValues()[0], [&] (const juce::String& text) { posted.add (text); });
    EXPECT_EQ (result, PluginValidation::notOpened);
    for (const auto& text : posted)
        EXPECT_TRUE (IsValidUtf8 (text.toRawUTF8())) << text;
    folder.deleteRecursively();
    getPluginCacheFolder().deleteRecursively();
}
} // namespace hostile_input_tests
