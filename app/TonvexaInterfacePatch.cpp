// The controller's patch model: module loading into host slots, and patch loading by name with
// its chain layout (the built-in patches, older patches and host state are in
// TonvexaInterfacePatchFiles.cpp).
#include "app/TonvexaInterface.h"
#include "app/TonvexaInterfacePatch.h"

#include "engine/BraskelWiring.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "patch/OutsideText.h"
#include "patch/ChainLayout.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "patch/PatchWriter.h"
#include "engine/PlayerPatchSource.h"
#include "patch/ResourceLocation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace tonvexa_interface_patch_detail
{
// Module ids are process-wide and never repeat. Counted only by loaders, one at a time.
static std::atomic<int> nextModuleId { 3333 };

// Works byte by byte, so the result keeps the length of the input. LoadModule relies on this:
// offsets found in the lowered copy are used to cut the original name.
static std::string Lower (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

// Compares at position 0 only, because rfind may not start a match after the given position. The
// comparison is case-sensitive.
static bool StartsWith (const std::string& text, const char* prefix)
{
    return text.rfind (prefix, 0) == 0;
}

static std::string Trim (const std::string& text)
{
    return juce::String (text).trim().toStdString();
}

// Parses a settings template and replaces each value token "@<n>" (quoted) by the n-th text in
// double quotes. The texts are never parsed, so a quote or a brace in a path cannot add keys.
static std::unique_ptr<PatchNode> BuildSettings (const char* templateText, const std::vector<std::string>& texts)
{
    auto root = std::make_unique<PatchNode> ('b');
    PatchParser parser (templateText, (int32_t) std::strlen (templateText));
    if (! parser.ParseBlock (*root))
        return nullptr;
    // Walks the tree with an explicit stack instead of recursion. The visiting order does not
    // matter, since each token is replaced on its own.
    std::vector<PatchNode*> stack { root.get() };
    while (! stack.empty())
    {
        auto* node = stack.back();
        stack.pop_back();
        // Placeholders are the quoted tokens "@0", "@1", ...
        if (node->name.size() == 4 && node->name[0] == '"' && node->name[1] == '@' && node->name[2] >= '0'
            && node->name[2] <= '9' && node->name[3] == '"')
        {
            // One digit is read, so a template can address at most ten texts. A token whose number
            // has no matching text stays as it is, and the quotes are put back so that the node
            // keeps the form of a quoted token.
            const auto index = (size_t) (node->name[2] - '0');
            if (index < texts.size())
                node->name = "\"" + texts[index] + "\"";
        }
        for (auto& child : node->children)
            stack.push_back (child.get());
    }
    return root;
}

// Parses settings text supplied inline with a module name into a block node, or null.
static std::unique_ptr<PatchNode> ParseInlineSettings (const std::string& text)
{
    auto root = std::make_unique<PatchNode> ('b');
    PatchParser parser (text.data(), (int32_t) text.size());
    return parser.ParseBlock (*root) ? std::move (root) : nullptr;
}

// Decimal digits only, at most `maxDigits` of them, into a 64-bit value without throwing.
static bool ParseDigits (const std::string& text, size_t maxDigits, int64_t& value)
{
    // The length limit is what prevents overflow: callers pass 9 for values that must fit 32 bits
    // (at most 999999999) and 18 for 64-bit values. After a false answer the value is not
    // meaningful, because a bad character may be met halfway through.
    if (text.empty() || text.size() > maxDigits)
        return false;
    value = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// 'base (a_b)': true with the identifier "a_b" and the base name when the inner text holds
// only digits and '_', and a (32 bits) and b (64 bits) both parse and are not 0.
static bool ParseIdForm (const std::string& name, std::string& base, std::string& identifier)
{
    const auto open = name.find ('(');
    const auto baseEnd = name.find (" (");
    if (open == std::string::npos || baseEnd == std::string::npos || name.empty() || name.back() != ')')
        return false;
    // For "Foo (12_34)" the size is 11 and the bracket is at 4, so 5 characters from position 5
    // give "12_34". The subtraction cannot wrap, because the last character is ')' and the '('
    // lies before it.
    const auto inner = name.substr (open + 1, name.size() - open - 2);
    if (inner.empty() || inner.find_first_not_of ("0123456789_") != std::string::npos)
        return false;
    // Splits at the first underscore. A second one ends up in the text for b, where ParseDigits
    // rejects it.
    const auto underscore = inner.find ('_');
    if (underscore == std::string::npos)
        return false;
    int64_t a = 0, b = 0;
    const auto bText = inner.substr (underscore + 1);
    if (! ParseDigits (inner.substr (0, underscore), 9, a) || ! ParseDigits (bText, 18, b) || a == 0 || b == 0)
        return false;
    base = name.substr (0, baseEnd);
    // Rebuilt from the numbers instead of copied, so leading zeros vanish: "007_0042" becomes
    // "7_42".
    identifier = std::to_string (a) + "_" + std::to_string (b);
    return true;
}

// Answers 0 for a slot out of range. Callers read 0 as "no module in this slot", which works
// because the ids handed out start at 3333.
static int ModuleId (DedoridPlayer& player, int slot)
{
    return slot >= 0 && slot < DedoridPlayer::kSlotCount ? player.GetSlotRecord (slot).moduleId.load() : 0;
}

// The trailing decimal number of a label ("host 12" -> 12); 0 without one or when it does
// not fit (a huge number must not end the program).
static int TrailingNumber (const std::string& label)
{
    size_t start = label.size();
    while (start > 0 && label[start - 1] >= '0' && label[start - 1] <= '9')
        --start;
    int64_t value = 0;
    return ParseDigits (label.substr (start), 9, value) ? (int) value : 0;
}

// A fixed module name wins over the number in the label: "host 7 : Mixer" goes to slot 26. Other
// names take the trailing number, so "host 12 : Reverb" goes to slot 12. An answer of 0 means the
// line names no slot, and LoadPatchText reports it.
static int SlotOfModuleLine (const std::string& moduleName, const std::string& label)
{
    if (moduleName == "Tonvexa 3" || moduleName == "Tonvexa 2")
        return 1;
    if (moduleName == "_Recorder")
        return 4;
    if (moduleName == "Mixer")
        return 26;
    if (moduleName == "Keyboard")
        return 33;
    if (moduleName == "Patch Settings")
        return 34;
    if (moduleName == "MIDI Control")
        return 32;
    return TrailingNumber (label);
}

static int CompareIgnoringCase (const std::string& a, const std::string& b)
{
    return juce::String (a).compareIgnoreCase (juce::String (b));
}

// Every "*.patch" file and folder below the patches folder, sorted by full path ignoring case.
static std::vector<std::string> ListIndexedPatches (const juce::File& folder)
{
    std::vector<std::string> list;
    for (const auto& entry : ListFolder (folder, FolderListing::filesAndFolders, true, "*.patch", false))
        list.push_back (entry.getFullPathName().toStdString());
    // The order defines what a purely numeric patch name means in LoadPatch, which uses the number
    // as a zero-based index into this list. Changing the sort changes which patch a number
    // selects.
    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return CompareIgnoringCase (a, b) < 0; });
    return list;
}

static bool ExtensionIs (const juce::File& file, const char* extension)
{
    return file.getFileExtension().equalsIgnoreCase (extension);
}

} // namespace tonvexa_interface_patch_detail

// --- shared helpers ----------------------------------------------------------------------------

bool isAbsolutePatchPath (const std::string& text)
{
    if (text.empty())
        return false;
    // Decided from the text alone, without touching the disk. Either kind of slash at the start
    // counts, and so does a letter followed by a colon, whatever comes after it.
    if (text[0] == '/' || text[0] == '\\')
        return true;
    return text.size() >= 2 && std::isalpha ((unsigned char) text[0]) && text[1] == ':';
}

// The answers must stay equal to the names LoadPatch compares against before it resolves files. A
// name missing there would be looked up in the patches folder instead of reaching LoadMiniPatch.
std::string GetMiniPatchName (ModuleAPI& api)
{
    switch (api.GetInstrumentKind())
    {
        case 20: return "QUELLOR MINI";
        case 30: return "CORDARO MINI";
        default: return "TONVEXA MINI";
    }
}

// Gives the module that LoadTracker puts into slot 1. Of these names only "Tonvexa 3" is known to
// SlotOfModuleLine, so a patch line for another tracker needs the label "host 1" to reach the same
// slot.
std::string trackerModuleName (int instrumentKind)
{
    switch (instrumentKind)
    {
        case 17: return "Tonvexa 3 HEX";
        case 20: return "Quellor 3";
        case 30: return "Cordaro 3";
        case 50: return "Aerivo 3";
        case 100: return "Tonvexa Network";
        default: return "Tonvexa 3";
    }
}

// Answers null for every kind of bad input: no bytes, a length above 32 bits, data that fails to
// decompress within the size limit, or content with the wrong first number. Callers need only one
// test.
std::shared_ptr<ArchiveFileTree> readArchiveFromMemory (const void* bytes, size_t length)
{
    if (bytes == nullptr || length == 0 || length > (size_t) std::numeric_limits<uint32_t>::max())
        return nullptr;
    ByteBuffer content;
    const auto error = decompressBuffer (static_cast<const uint8_t*> (bytes), (uint32_t) length, 1, content,
                                         ArchiveFileTree::maxStoredSize);
    if (! error.empty())
        return nullptr;
    // Must come before the copy below, which reads the first four bytes without a further check.
    if (content.used < 8)
        return nullptr;
    uint32_t first = 0;
    std::memcpy (&first, content.data, 4); // little-endian platforms only, like the archive
    if (first != 704)
        return nullptr;
    return readArchiveFromBlock (content.data, (size_t) content.used);
}

std::string patchArchiveName (const std::string& nameOrPath)
{
    if (isAbsolutePatchPath (nameOrPath))
    {
        auto normalised = nameOrPath;
        std::replace (normalised.begin(), normalised.end(), '\\', '/');
        // For "C:\Songs\Lead.patch" the slashes are unified first, then "Lead.patch" is cut at its
        // last dot to "Lead". A name without a dot is kept whole, and one that is only an
        // extension, such as ".patch", becomes "Default".
        const auto fileName = normalised.substr (normalised.find_last_of ('/') + 1);
        const auto withoutExtension = fileName.substr (0, fileName.find_last_of ('.'));
        return withoutExtension.empty() ? "Default" : withoutExtension;
    }
    // One other character is enough to reject the whole name: "My Lead 2" is kept, while "My_Lead"
    // and "Lead.patch" both become "Default".
    const bool plain = ! nameOrPath.empty()
                       && std::all_of (nameOrPath.begin(), nameOrPath.end(), [] (char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
                          });
    return plain ? nameOrPath : "Default";
}

// --- slots and module loading ---------------------------------------------------------------

PatchInfo& TonvexaInterface::GetPatchInfo() noexcept
{
    return *moduleApi->GetPatchInfo();
}

ProcessorSlot* TonvexaInterface::GetSlot (int slot) noexcept
{
    auto* player = GetPlayer();
    if (player == nullptr || slot < 0 || slot >= DedoridPlayer::kSlotCount)
        return nullptr;
    return &player->GetSlot (slot);
}

// Works in three stages: split the name into a module name and optional settings, choose a plug-in
// description for it, then load that into the slot and fill the slot record. The answer equals the
// message on each path, and a successful load clears whatever the message held before, so callers
// that collect errors pass a separate string.
std::string TonvexaInterface::LoadModule (std::string& message, int slot, const std::string& givenName,
                                          const LoadData& loadData, bool reset)
{
    using namespace tonvexa_interface_patch_detail;

    // The name comes from a patch text or a host: every string made of it below is valid UTF-8.
    const std::string name = TextFromOutside (givenName).toStdString();

    auto* player = GetPlayer();
    if (slot < 0 || slot >= DedoridPlayer::kSlotCount || player == nullptr)
        return message = "No host";
    // Accepted without loading anything. It returns before the record is reset, so the slot keeps
    // what it had.
    if (name == "MPE Guitar")
    {
        message.clear();
        return message;
    }

    auto& record = player->GetSlotRecord (slot);
    record.Reset();
    LoadData data = loadData;
    // Owns settings built in this method. LoadData holds only a raw pointer to them, so this must
    // live until the slot's Load call below has returned.
    std::unique_ptr<PatchNode> ownedSettings;

    // Inline forms: a sample bank with its group, or a name with a settings block.
    std::string moduleName = name;
    std::unique_ptr<PatchNode> inlineSettings;
    const auto lower = Lower (name);
    const auto exs = lower.find (".exs/");
    const auto sfz = lower.find (".sfz/");
    if (exs != std::string::npos || sfz != std::string::npos)
    {
        // For "D:/Banks/Piano.EXS/Grand" the module name becomes "D:/Banks/Piano.exs" and the
        // group "Grand"; the 5 skips the extension and its slash. The search runs on the lowered
        // copy but the cuts are made in the original, so the folder and group keep their case.
        const bool isExs = exs != std::string::npos;
        const auto at = isExs ? exs : sfz;
        moduleName = name.substr (0, at) + (isExs ? ".exs" : ".sfz");
        inlineSettings = BuildSettings ("{ layer0 : { group : \"@0\" } }", { name.substr (at + 5) });
    }
    else if (! name.empty() && name.back() == '}' && name.find (" {") != std::string::npos)
    {
        // "Reverb { mix : 1 }" gives the name "Reverb" and the block as settings. If the block
        // does not parse, the settings stay null and the module is still loaded under the
        // shortened name.
        const auto brace = name.find ('{');
        moduleName = Trim (name.substr (0, brace));
        inlineSettings = ParseInlineSettings (Trim (name.substr (brace)));
    }
    // Settings passed by the caller win; the inline ones are used only when there are none.
    if (inlineSettings != nullptr && data.settings == nullptr)
    {
        ownedSettings = std::move (inlineSettings);
        data.settings = ownedSettings.get();
    }

    // An empty name resets the parameters even when no reset was asked for and then ends
    // successfully, with the slot record already cleared above.
    if (reset || moduleName.empty())
    {
        player->ResetSlotParameters (slot, reset);
        if (moduleName.empty())
        {
            message.clear();
            return message;
        }
    }

    juce::PluginDescription description;
    bool raiseLoading = false;
    bool catalogueForm = false;
    bool fromList1 = false;
    bool fromList2 = false;
    auto* engineToUse = engine.get();
    // Unlike the inline forms, this replaces settings the caller passed, because the path in a
    // prefixed name must reach the module. A null node leaves the present settings alone.
    auto setPrefixSettings = [&] (std::unique_ptr<PatchNode> node) {
        if (node != nullptr)
        {
            ownedSettings = std::move (node);
            data.settings = ownedSettings.get();
        }
    };
    // Stores the full name, prefix and path included, as the load name. The step after loading
    // asks the processor for its name only when this is empty, so the path is not lost from the
    // record.
    auto builtIn = [&] (const char* identifier) {
        description.pluginFormatName = "Built-in";
        description.fileOrIdentifier = identifier;
        description.name = identifier;
        record.loadName = moduleName;
    };

    // The branches below run from the most specific form to the general catalogue search, and the
    // first match wins. A lookup that succeeds but has the wrong format may leave data in this
    // variable, so it is copied only directly after an accepted lookup.
    juce::PluginDescription found;
    if (endsWith (moduleName, ".opensampler", true) || endsWith (moduleName, ".sfz", true)
        || endsWith (moduleName, ".exs", true))
    {
        description.fileOrIdentifier = moduleName;
        description.pluginFormatName = "SFZ";
        description.isInstrument = true;
        raiseLoading = true;
    }
    else if (endsWith (moduleName, ".stereo", true))
    {
        description.fileOrIdentifier = moduleName;
        description.pluginFormatName = "ROAM";
        description.isInstrument = true;
        raiseLoading = true;
    }
    else if (engineToUse->FindPluginDescription (4, moduleName, found) && found.pluginFormatName == "Mod")
        description = found;
    else if (engineToUse->FindPluginDescription (2, moduleName, found) && found.pluginFormatName == "Skin")
        description = found;
    else if (StartsWith (moduleName, "Backing:"))
    {
        const auto rest = moduleName.substr (8);
        if (! isAbsolutePatchPath (rest))
            return message = "Backing track loading with no file!";
        // Only the position of the last separator is taken from the normalised copy; the folder is
        // cut from the original, which has the same length. "Backing:C:\Songs\a.wav" gives the
        // file "C:\Songs\a.wav" and the folder "C:\Songs". Without a separator the minimum keeps
        // the whole text.
        auto normalised = rest;
        std::replace (normalised.begin(), normalised.end(), '\\', '/');
        const auto cut = rest.substr (0, std::min (rest.size(), normalised.find_last_of ('/')));
        builtIn ("Backing Track");
        setPrefixSettings (BuildSettings ("{ file : \"@0\"\n folder : \"@1\"}", { rest, cut }));
    }
    else if (StartsWith (moduleName, "Reverb:") || StartsWith (moduleName, "Cabinet:") || StartsWith (moduleName, "Tuning:"))
    {
        // The first colon ends the prefix, so a drive letter stays in the path:
        // "Reverb:C:\hall.wav" gives "Reverb" and "C:\hall.wav".
        const auto colon = moduleName.find (':');
        const auto prefix = moduleName.substr (0, colon);
        builtIn (prefix == "Tuning" ? "Retuning" : prefix == "Reverb" ? "Reverb" : "Cabinet");
        setPrefixSettings (BuildSettings ("{ file : \"@0\" }", { moduleName.substr (colon + 1) }));
    }
    else if (StartsWith (moduleName, "Lua:"))
    {
        description.pluginFormatName = "Lua";
        description.fileOrIdentifier = moduleName.substr (4);
        record.loadName = moduleName;
    }
    else
    {
        std::string base, identifier;
        if (ParseIdForm (moduleName, base, identifier))
        {
            description.pluginFormatName = "Built-in";
            description.fileOrIdentifier = identifier;
            description.name = base;
            record.loadName = base;
            raiseLoading = true;
        }
        else
        {
            catalogueForm = true;
            raiseLoading = true;
            // A scanned plug-in is known only to the catalogue, which no host state may have
            // built yet in this instance.
            EnsurePluginCatalogue();
            // The lists are tried in the order 3, 4, 1, 2, 0. A hit in list 3 ends the search.
            // List 1 is asked only when list 4 has nothing, and a hit there ends it too. List 2 is
            // asked even after a hit in list 4 and then replaces it. List 0 is the last resort.
            if (moduleName == "Velmora" || engineToUse->FindPluginDescription (3, moduleName, found))
            {
                description = moduleName == "Velmora" ? juce::PluginDescription() : found;
                description.fileOrIdentifier = moduleName;
            }
            else
            {
                const bool inList4 = engineToUse->FindPluginDescription (4, moduleName, found);
                if (inList4)
                    description = found;
                else if (engineToUse->FindPluginDescription (1, moduleName, found))
                {
                    description = found;
                    fromList1 = true;
                }
                if (! fromList1)
                {
                    if (engineToUse->FindPluginDescription (2, moduleName, found))
                    {
                        description = found;
                        fromList2 = true;
                    }
                    else if (! inList4)
                    {
                        if (engineToUse->FindPluginDescription (0, moduleName, found))
                            description = found;
                        else
                        {
                            // A name in none of the lists is not rejected here. It goes on as a
                            // bare identifier, and the slot's Load decides whether it is an error.
                            description = juce::PluginDescription();
                            description.fileOrIdentifier = moduleName;
                        }
                    }
                }
            }
        }
    }

    // Raised before the load starts and lowered again on an error or once the record is filled, so
    // a new exit between these points must lower it as well.
    if (raiseLoading)
        record.loading.exchange (true);
    auto& processorSlot = player->GetSlot (slot);
    const auto error = processorSlot.Load (*moduleApi, *engineToUse, description, data, slot);
    if (! error.empty())
    {
        // Clears the load name that a branch above may already have set. Otherwise the record
        // would name a module that is not there, and LoadPatchText judges a patch by such a name
        // in slot 34.
        record.loading.exchange (false);
        record.loadName.clear();
        return message = error;
    }

    if (catalogueForm)
    {
        // These flags depend on which list answered, so they are set only for names that went
        // through the catalogue search.
        record.instrumentFlag = fromList1 || moduleName == "MIDI Output" || description.pluginFormatName == "SFZ";
        const auto& format = description.pluginFormatName;
        record.pluginFlag = format == "AudioUnit" || format == "VST" || format == "VST3";
        record.audioFlag = (fromList1 || fromList2) && moduleName != "MIDI Output" && moduleName != "Mixer"
                           && moduleName != "Reverb" && ! StartsWith (moduleName, "MDA ")
                           && ! StartsWith (moduleName, "JX10") && ! StartsWith (moduleName, "DX10");
    }

    if (auto processor = processorSlot.GetProcessor())
    {
        // A fresh id is taken for each load, even when the same module returns to the same slot.
        // LoadPatchText reads it right after this call to place the module in the chain layout.
        record.moduleId.exchange (nextModuleId.fetch_add (1));
        record.slot.exchange (slot);
        record.panelLayout = processor->GetPanelLayout (4);
        if (record.loadName.empty())
            record.loadName = processor->GetName();
        // Derived from the load name, so it must follow the lines above that fill in a missing
        // one.
        record.pitchChanger.store (BraskelWiring::IsPitchChangingModule (record.loadName));
        record.loading.exchange (false);
        // Goes by name and not by list, so these modules count as instruments however their
        // description was found.
        if (moduleName == "Test Synth" || moduleName == "MIDI Output" || StartsWith (moduleName, "JX10")
            || StartsWith (moduleName, "DX10") || StartsWith (moduleName, "MDA E-Piano")
            || StartsWith (moduleName, "MDA Piano"))
            record.instrumentFlag = true;
    }
    else
        record.Reset();
    message.clear();
    return message;
}

void TonvexaInterface::LoadTracker (const LoadData& loadData)
{
    // The error text is dropped here; a caller that must know whether the tracker loaded has to
    // look at the slot. No reset is asked for, so the slot's parameters are kept.
    Log ("Loading tracker", true);
    std::string ignored;
    LoadModule (ignored, 1, trackerModuleName (moduleApi->GetInstrumentKind()), loadData, false);
}

bool TonvexaInterface::LoadModuleFromState (int slot, std::string& name, const std::string& state, std::string& message)
{
    if (name.empty() || name == "Keyboard")
        return false;
    // Changes the caller's string, at most once: "Piano (VST3)" becomes "Piano". What remains is
    // the name the catalogue search is given.
    for (const char* suffix : { " (AU)", " (VST)", " (VST3)" })
        if (endsWith (name, suffix, false))
        {
            name.resize (name.size() - std::strlen (suffix));
            break;
        }

    juce::MemoryBlock block;
    LoadData data;
    // The data points into the block, so the block must outlive the LoadModule call. A text that
    // does not decode is no error: the module is then loaded without a state.
    if (state.size() >= 3 && block.fromBase64Encoding (juce::String (state)) && block.getSize() > 0)
    {
        data.state = block.getData();
        data.stateSize = (int) block.getSize();
    }
    std::string error;
    LoadModule (error, slot, name, data, true);
    // Appends, so a caller can run through many slots with one message. Text left by an earlier
    // slot makes the answer false even when this module loaded well.
    if (! error.empty())
        message += error + ". ";
    if (! message.empty())
        moduleApi->Log (name + ": " + message, false);
    return message.empty();
}

// --- patch loading -------------------------------------------------------------------------------

PatchChange::PatchChange (DedoridPlayer& changed)
    : player (changed), audioRuns (changed.GetProcessedBlockCount() > 0)
{
    // The fade is requested and waited for before the lock is taken, so this thread does not hold
    // the lock while the sound fades out.
    player.FadeOutRequest().store (true);
    // The waits give the audio thread time to fade out and back in; a player that has never
    // processed a block (no device runs it yet, or a tool drives it) has nothing to fade.
    if (audioRuns)
        juce::Thread::sleep (50);
    player.GetPlayerLock().enter();
}

PatchChange::~PatchChange()
{
    // Releases only the lock. The fade-out request is withdrawn by End, so a path that changed the
    // patch has to finish through End or the request stays raised.
    player.GetPlayerLock().exit();
}

// Runs with the player lock still held and passes its argument through, so callers can write it as
// their return statement.
bool PatchChange::End (bool result)
{
    player.ApplyStoredParameters();
    if (audioRuns)
    {
        juce::Thread::sleep (10);
        const int counter = player.GetProcessedBlockCount();
        // Waits until the published count is at least two above the count just read: from 100 it
        // goes on at 102. The limit of ten rounds keeps a stopped device from blocking the loader.
        for (int i = 0; i < 10; ++i)
        {
            if (player.GetPublishedBlockCount() > counter + 1)
                break;
            juce::Thread::sleep (1);
        }
    }
    player.FadeOutRequest().store (false);
    return result;
}

// Handles the fixed names first, then resolves anything else to a file and loads it. Once a player
// exists, each path ends in End, directly or through the nested call for "RELOAD", so the fade and
// the stored parameters are dealt with on failure too.
bool TonvexaInterface::LoadPatch (const std::string& name, std::string& message)
{
    using namespace tonvexa_interface_patch_detail;

    Log ("Loading " + juce::String (name));
    auto* player = GetPlayer();
    if (player == nullptr)
        return false;

    PatchChange change (*player);

    if (name.empty())
    {
        LoadDefaultPatch ({});
        return change.End (true);
    }
    if (name == "INTRODUCTION")
    {
        LoadIntroductionPatch();
        return change.End (true);
    }
    if (name == "TONVEXA MINI" || name == "QUELLOR MINI" || name == "CORDARO MINI")
    {
        LoadMiniPatch();
        return change.End (true);
    }
    if (name == "STRING SEPARATION")
    {
        LoadStringSeparationPatch();
        return change.End (true);
    }
    if (name == "RELOAD")
    {
        // A copy, not a reference, because loading restarts the patch record that holds the name.
        // The nested call makes its own PatchChange while this one still holds the lock, so the
        // player lock must be re-entrant.
        auto current = GetPatchInfo().name;
        // A patch record named "RELOAD" (host state with 'RELOAD.patch') would recurse forever.
        if (current == "RELOAD")
            current.clear();
        return LoadPatch (current, message);
    }

    // Resolve the name to a file.
    const juce::File patchesFolder { juce::String (moduleApi->GetPatchesFolder()) };
    WindowsResourceLocation location ("patches");
    juce::File file;
    int64_t digits = 0;
    if (name == "Recent")
    {
        std::vector<std::string> list;
        location.ListFiles (list, "*.patch", false);
        // Picks the newest modification time. A successful load stamps its file with the current
        // time further down, so this finds the patch used last and not only the one saved last.
        juce::int64 best = 0;
        for (const auto& path : list)
        {
            const juce::File candidate { juce::String (path) };
            const auto time = candidate.getLastModificationTime().toMilliseconds();
            if (time > best)
            {
                best = time;
                file = candidate;
            }
        }
    }
    else if (name.size() >= 2 && (name[0] == '+' || name[0] == '-') && isAllDigits (name.substr (1)))
    {
        if (ParseDigits (name.substr (1), 9, digits))
        {
            const int64_t n = name[0] == '-' ? -digits : digits;
            std::vector<std::string> list;
            location.ListFiles (list, "*.patch", false);
            const auto& current = GetPatchInfo().name;
            int64_t i = -1;
            if (isAbsolutePatchPath (current))
                for (size_t k = 0; k < list.size(); ++k)
                    if (CompareIgnoringCase (list[k], current) == 0)
                    {
                        i = (int64_t) k;
                        break;
                    }
            const auto count = (int64_t) list.size();
            if (count >= 1)
            {
                // Wraps around in both directions; the added multiple of the count keeps the left
                // side of the remainder positive for ordinary steps. With 5 files, position 1 and
                // "-3", (1 - 3 + 5000) % 5 gives 3. When the current patch is not in the list the
                // position is -1, so "+1" selects the first file.
                const int64_t j = (i + n + 1000 * count) % count;
                if (j >= 0 && j < count)
                    file = juce::File (juce::String (list[(size_t) j]));
            }
        }
    }
    else if (isAllDigits (name))
    {
        if (ParseDigits (name, 9, digits))
        {
            const auto list = ListIndexedPatches (patchesFolder);
            // Zero-based: "0" is the first patch of the sorted list. A number past the end leaves
            // the file empty and ends as "Patch not found".
            if (digits < (int64_t) list.size())
                file = juce::File (juce::String (list[(size_t) digits]));
        }
    }
    else
    {
        const auto candidate = isAbsolutePatchPath (name) ? juce::File (juce::String (name))
                                                          : patchesFolder.getChildFile (juce::String (name));
        if (candidate.exists())
            file = candidate;
    }

    // Keeps a message that is already set, since it tells more than the general one. The default
    // patch is built before End, so the player does not fade back in on a half-loaded chain.
    auto fallBack = [&] (const char* emptyMessage) {
        if (message.empty())
            message = emptyMessage;
        LoadDefaultPatch ({});
        return change.End (false);
    };

    if (file == juce::File())
        return fallBack (("Patch not found: " + name).c_str());

    if (ExtensionIs (file, ".opatch"))
    {
        // Answers true whatever the import reports, so the caller has to show the message, which
        // is never empty on this path.
        ImportOPatchFile (message, file.getFullPathName().toStdString());
        if (message.empty())
            message = "Due to the re-design of Tonvexa 3, importing Tonvexa 2 patches needs manual adjusting and re-saving.";
        return change.End (true);
    }
    if (! ExtensionIs (file, ".patch"))
        return fallBack ("Wrong patch format");

    const auto path = file.getFullPathName().toStdString();
    // Runs before the file is opened, so the old modules are gone before LoadPatchTree releases
    // the file tree they may still read from. The path given here becomes the name in the new
    // patch record.
    LoadDefaultPatch (path);
    std::shared_ptr<FileTree> tree = readArchiveFile (file);
    // A patch that is not an archive is taken as a plain file: its parent folder becomes the tree,
    // and the file name then finds the patch text in it.
    if (tree == nullptr)
        tree = openFileTree (file.getParentDirectory().getFullPathName().toStdString(), false, true);
    if (tree == nullptr)
    {
        message = "Error loading patch. Patch file is corrupted or has an unknown format.";
        return fallBack ("");
    }
    if (! LoadPatchTree (tree, file.getFileName().toStdString(), *player, message))
        return fallBack ("");

    file.setLastModificationTime (juce::Time::getCurrentTime());
    return change.End (true);
}

bool TonvexaInterface::LoadPatchTree (const std::shared_ptr<FileTree>& tree,
                                      const std::string& fileName,
                                      DedoridPlayer& player,
                                      std::string& message)
{
    patchFiles = tree;
    ChainLayout layout;
    bool loaded = false;
    // An exception leaves the flag false, so it ends like any other failed load. The line being
    // loaded is still in currentModuleLine, because LoadPatchText clears it only after its last
    // module.
    try
    {
        loaded = LoadPatchText (*tree, fileName, layout, message);
    }
    catch (const std::exception& error)
    {
        Log ("Exception while loading \"" + juce::String (currentModuleLine) + "\": " + error.what(), true);
        message = "Error loading some external files in this patch. Make sure give access to read files by "
                  "setting the directories in Preferences => Plugins.";
    }
    if (! loaded)
    {
        if (message.empty())
            message = "Wrong patch format";
        return false;
    }
    // The layout is built in a local object and handed over only when the whole text was accepted,
    // so a failed load publishes no partial chain.
    player.SetChainLayout (layout);
    return true;
}

bool TonvexaInterface::LoadPatchText (FileTree& tree, const std::string& fileName, ChainLayout& layout, std::string& message)
{
    using namespace tonvexa_interface_patch_detail;

    Log ("Load Patch: " + juce::String (fileName));
    auto* player = GetPlayer();
    if (player == nullptr)
        return false;

    std::shared_ptr<FileTree> entry = fileName.empty() ? nullptr : tree.FindFolder (fileName);
    if (entry == nullptr)
    {
        std::vector<std::string> names;
        // Falls back on the extension only when there is exactly one candidate; with several, the
        // choice would be arbitrary.
        if (tree.List (names, false, ".patch") == 1)
            entry = tree.FindFolder (names[0]);
        if (entry == nullptr)
        {
            message = "Wrong patch format";
            return false;
        }
    }
    auto* bytes = entry->GetData();
    if (bytes == nullptr || bytes->used <= 0)
    {
        message = "Error reading patch";
        return false;
    }
    // The parser works on this copy, so it must stay alive until the end of the method.
    const std::string text (reinterpret_cast<const char*> (bytes->data), (size_t) bytes->used);

    PatchParser parser (text.data(), (int32_t) text.size());
    const char* first = parser.NextToken();
    if (first == nullptr)
        return false;
    std::string declaredName = first;
    stripQuotes (declaredName);
    // The text has to open in the form 'Name : Patch {'. The name before the colon also selects
    // the folder with the patch's assets.
    for (const char* expected : { ":", "Patch", "{" })
        if (! parser.Expect (expected))
        {
            message = "Error Parsing patch: " + fileName;
            return false;
        }
    auto assets = tree.FindFolder (declaredName);

    // Points to the branch that receives the next module id. It starts at the root and moves on as
    // lines open new branches.
    ChainLayout* current = &layout;
    bool mixerSeen = false;
    bool highSeen = false;
    for (;;)
    {
        {
            // Looks ahead on a copy, so the real parser does not move. If the text ends here, the
            // check for the closing brace after the loop reports it.
            PatchParser peek (parser);
            const char* next = peek.NextToken();
            if (next == nullptr || *next == 0)
                break;
        }
        int32_t p = parser.position;
        while (p < parser.length && (parser.text[p] == ' ' || parser.text[p] == '\t' || parser.text[p] == '\n'
                                     || parser.text[p] == '\r'))
            ++p;
        if (p < parser.length && parser.text[p] == '}')
            break;

        const std::string label = Trim (parser.NextToken());
        const int32_t afterLabel = parser.position;
        if (! parser.Expect (":"))
        {
            // A word without a colon is skipped by going back to just behind it, so one stray word
            // does not end the load.
            parser.position = afterLabel;
            continue;
        }
        const char* nameToken = parser.NextToken();
        if (nameToken == nullptr)
            break;
        std::string moduleName = nameToken;
        stripQuotes (moduleName);

        // Skips blanks and tabs but no line breaks, so a bracket counts as part of the name only
        // on the same line. The parts are joined to "Name (1_2)", the form ParseIdForm recognises
        // in LoadModule.
        p = parser.position;
        while (p < parser.length && (parser.text[p] == ' ' || parser.text[p] == '\t'))
            ++p;
        if (p < parser.length && parser.text[p] == '(')
        {
            parser.NextToken();
            const char* argument = parser.NextToken();
            const std::string argumentText = argument != nullptr ? argument : "";
            if (argument == nullptr || ! parser.Expect (")"))
                return false;
            moduleName += " (" + argumentText + ")";
        }
        currentModuleLine = label + " : " + moduleName;

        // A line without a slot sets the message but does not stop the load: its block is skipped
        // below and the next line is read.
        const int slot = SlotOfModuleLine (moduleName, label);
        if (slot < 1 && CompareIgnoringCase (label, "tracker") == 0)
        {
            // "tracker" is a label without a slot number: only the guitar tracker's fixed name
            // finds its slot that way. Say how to write the line that loads any tracker.
            message = "Error parsing patch: '" + currentModuleLine + "' names no host slot; write 'host 1 : "
                      + moduleName + "'";
        }
        else if (slot < 1)
            message = "Error parsing patch";
        else
        {
            auto settings = std::make_unique<PatchNode> ('b');
            LoadData data;
            {
                // The block is parsed on a copy and the main parser passes over it with SkipBlock,
                // so both paths continue at the same place whether or not the settings were
                // readable. Without a readable block the settings and files stay null.
                PatchParser blockParser (parser);
                if (blockParser.ParseBlock (*settings))
                {
                    data.settings = settings.get();
                    data.files = assets.get();
                }
            }
            if (! moduleName.empty() && moduleName != "None")
            {
                // Slot 32 keeps its module from patch to patch, so it only receives a new state
                // and is not loaded again.
                if (slot == 32)
                {
                    if (auto* midiControl = GetSlot (32))
                        (void) midiControl->LoadState (data);
                }
                else
                {
                    std::string error;
                    LoadModule (error, slot, moduleName, data, false);
                    // A module that fails does not end the patch. The last error remains in the
                    // message, so a true answer can still come with a text to show.
                    if (! error.empty())
                        message = error;

                    // Chain layout: "Mixer" and "Chain" lines before the mixer open branches; the
                    // first line for slot 40 or more opens the high-slot branch.
                    if (moduleName == "Mixer")
                    {
                        // With a tracker, Chain, Reverb, Mixer, Delay and then a module in slot
                        // 40, the root holds the tracker's id and three branches: Chain and
                        // Reverb, Mixer and Delay, and a last one with a leading 0 before the id
                        // from slot 40.
                        current = &layout.InsertChild (layout.GetNumChildren());
                        mixerSeen = true;
                    }
                    else if (moduleName == "Chain" && ! mixerSeen)
                        current = &layout.InsertChild (layout.GetNumChildren());
                    else if (slot >= 40 && ! highSeen)
                    {
                        current = &layout.InsertChild (layout.GetNumChildren());
                        highSeen = true;
                        current->SetChild (0, 0);
                    }
                    if (slot <= 31)
                    {
                        const int id = ModuleId (*player, slot);
                        // Slot 1 is entered even with id 0, so it keeps its place when the tracker
                        // failed to load. Other modules without an id are left out, and slots 32
                        // to 39 do not enter the layout.
                        if (id != 0 || slot == 1)
                            current->SetChild (current->GetNumChildren(), id);
                    }
                    else if (slot >= 40 && slot < DedoridPlayer::kSlotCount)
                    {
                        const int id = ModuleId (*player, slot);
                        if (id != 0)
                            current->SetChild (current->GetNumChildren(), id);
                    }
                }
            }
        }
        if (! parser.SkipBlock())
        {
            message = "Error loading plugin " + moduleName + " in patch " + fileName;
            return false;
        }
    }
    currentModuleLine.clear();

    if (! parser.Expect ("}"))
    {
        message = "Error reading Patch: " + fileName;
        return false;
    }
    // LoadPatch has emptied slot 34 beforehand, so there only a line of this text can make this
    // true. A text that parses to the end but lacks that module still counts as failed.
    return player->GetSlotRecord (34).loadName == "Patch Settings";
}

