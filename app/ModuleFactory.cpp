#include "app/ModuleFactory.h"

#include "engine/DedoridEngine.h"
#include "framework/BuiltInModuleProcessor.h"
#include "framework/DedoridModule.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/OutsideText.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

namespace module_factory_detail
{
struct Overrides
{
    std::mutex lock;
    std::map<std::string, ModuleMaker> modules;
    std::map<std::string, ProcessorMaker> processors;
};

Overrides& GetOverrides()
{
    static Overrides overrides;
    return overrides;
}

// The row's makers, a test's replacement first.
void MakersOf (const ModuleFactoryRow& row, ModuleMaker& module, ProcessorMaker& processor)
{
    auto& overrides = GetOverrides();
    const std::lock_guard<std::mutex> guard (overrides.lock);
    const auto m = overrides.modules.find (row.key);
    const auto p = overrides.processors.find (row.key);
    module = m != overrides.modules.end() ? m->second : row.module;
    processor = p != overrides.processors.end() ? p->second : row.processor;
    if (m != overrides.modules.end())
        processor = {};
    else if (p != overrides.processors.end())
        module = {};
}

juce::String Unavailable (const juce::String& identifier)
{
    return "The " + identifier + " module isn't available in this version.";
}

// Absolute in this system's or in Windows' form: "/...", "\...", or a drive letter and ':'.
bool IsAbsolutePath (const juce::String& text)
{
    if (text.startsWithChar ('/') || text.startsWithChar ('\\'))
        return true;
    return text.length() >= 2 && juce::CharacterFunctions::isLetter (text[0]) && text[1] == ':';
}

// A path that can exist on this machine and is a file there (Windows forms never are).
bool ExistsAsFile (const juce::String& path)
{
    return path.startsWithChar ('/') && juce::File (path).existsAsFile();
}

// The framework's extension test: the text ends with the extension, case ignored.
bool HasExtension (const juce::String& path, const char* extension)
{
    return path.endsWithIgnoreCase (extension);
}

// The last part of a path, split at '/' and '\'.
juce::String FileNameOf (const juce::String& path)
{
    const int cut = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
    return path.substring (cut + 1);
}

// A name relative to the data folder that stays inside it: not empty, not absolute, no ".."
// part. Mod and skin names come from patches, which may have been downloaded.
bool IsSafeDataFolderName (const juce::String& name)
{
    if (name.isEmpty() || IsAbsolutePath (name) || name.startsWithChar ('~'))
        return false;
    juce::StringArray parts;
    parts.addTokens (name, "/\\", "");
    return ! parts.contains ("..");
}

// The resource location of a kind can be made (the location itself is not kept here).
bool ResourceLocationAvailable (ModuleAPI& api, const std::string& kind)
{
    std::unique_ptr<WindowsResourceLocation> location (api.CreateResourceLocation (kind, 0));
    return location != nullptr;
}

// Decimal digits only, the whole text, fitting 64 bits.
bool ParseUnsigned (std::string_view digits, uint64_t& value)
{
    if (digits.empty())
        return false;
    for (char c : digits)
        if (c < '0' || c > '9')
            return false;
    const auto result = std::from_chars (digits.data(), digits.data() + digits.size(), value);
    return result.ec == std::errc() && result.ptr == digits.data() + digits.size();
}

// What a step hands to BuildRow besides the row.
struct Target
{
    juce::String name;            // the processor's name when the row leaves it open
    juce::String descriptiveName; // likewise
    juce::String path;
    uint64_t seed = 0;
    const PatchNode* modNode = nullptr;
    const juce::PluginDescription* plugin = nullptr;
    juce::String displayName;
};

Target Named (const juce::String& name, const juce::String& descriptiveName, const juce::String& path)
{
    Target target;
    target.name = name;
    target.descriptiveName = descriptiveName;
    target.path = path;
    return target;
}

struct Context
{
    ModuleAPI& api;
    MotherModuleAPI& mother;
    DedoridEngine& engine;
    const juce::PluginDescription& description;
    const LoadData& loadData;
    PluginHostID slot;
    juce::String& error;
};

// Builds the row's processor; null with the "isn't available" text (logged) when the row has
// no maker in this build. A module maker runs with the new processor's own API; when it
// throws, the processor goes with the stack and the exception passes on.
VSTHostProcessor* BuildRow (const Context& c, const ModuleFactoryRow& row, const Target& target,
                            const juce::String& identifier)
{
    ModuleMaker moduleMaker;
    ProcessorMaker processorMaker;
    MakersOf (row, moduleMaker, processorMaker);
    if (! moduleMaker && ! processorMaker)
    {
        c.error = Unavailable (identifier);
        c.api.Log (c.error.toStdString(), true);
        return nullptr;
    }

    static const LoadData none;
    ModuleRequest request { c.mother, c.engine, c.description, row.getsLoadData ? c.loadData : none };
    request.slot = c.slot;
    request.path = target.path;
    request.seed = target.seed;
    request.modNode = target.modNode;
    request.plugin = target.plugin;
    request.displayName = target.displayName;
    request.error = &c.error;
    if (processorMaker)
        return processorMaker (request);

    const std::string name = (row.name != nullptr ? juce::String (row.name) : target.name).toStdString();
    const std::string descriptiveName =
        (row.descriptiveName != nullptr ? juce::String (row.descriptiveName) : target.descriptiveName).toStdString();
    std::unique_ptr<ModuleHostProcessor> processor;
    if (row.threaded)
        processor = std::make_unique<ThreadedBuiltInModuleProcessor> (row.processorClass, row.naming, c.mother, name,
                                                                      descriptiveName, c.slot);
    else
        processor = std::make_unique<BuiltInModuleProcessor> (row.processorClass, row.naming, c.mother, name,
                                                              descriptiveName, c.slot);
    DedoridModule* module = moduleMaker (processor->api, request);
    if (module == nullptr)
        return nullptr;
    processor->AttachModule (module);
    return processor.release();
}

const ModuleFactoryRow& RouteRow (const char* key)
{
    const auto* row = FindModuleFactoryRow (key, FactoryTier::Route);
    jassert (row != nullptr);
    return *row;
}

// The hosting row's processor for the plug-in; null without a processor maker for that row (no
// "isn't available" text then: the caller gives its own).
VSTHostProcessor* BuildHostedPlugin (const Context& c, const juce::PluginDescription& plugin,
                                     const juce::String& displayName, const juce::String& identifier)
{
    ModuleMaker unusedModule;
    ProcessorMaker maker;
    const auto& row = RouteRow (FactoryRoute::HostedPlugin);
    MakersOf (row, unusedModule, maker);
    if (! maker)
        return nullptr;
    Target target;
    target.plugin = &plugin;
    target.displayName = displayName;
    return BuildRow (c, row, target, identifier);
}

// The skinned plug-in's name: the third token of the skin file when the second is ":"; false when
// the file does not have that shape.
bool ReadSkinPluginName (const ByteBuffer& buffer, juce::String& pluginName)
{
    PatchParser parser (buffer.Chars(), buffer.used);
    if (parser.NextToken() == nullptr)
        return false;
    const char* second = parser.NextToken();
    if (second == nullptr || std::string (second) != ":")
        return false;
    const char* third = parser.NextToken();
    if (third == nullptr)
        return false;
    std::string name (third);
    stripQuotes (name);
    pluginName = TextFromOutside (name);
    return true;
}

bool FindSkinnedPlugin (DedoridEngine& engine, const juce::String& pluginName, juce::PluginDescription& found)
{
    for (int kind : { 2, 1 })
    {
        for (const auto& entry : engine.GetPluginList (kind).getTypes())
        {
            if (entry.fileOrIdentifier == pluginName || MotherModuleAPI::GetPluginDisplayName (entry) == pluginName)
            {
                found = entry;
                return true;
            }
        }
    }
    return false;
}

enum class StepResult
{
    Done,    // a processor, or none with or without a text: CreateVST returns
    PassOn   // the next step decides
};

// The files a "Mod" or "Skin" description names, read relative to the data
// folder.
StepResult ModStep (const Context& c, VSTHostProcessor*& result)
{
    const auto& id = c.description.fileOrIdentifier;
    auto tree = openAppDataTree();
    if (tree == nullptr)
        return StepResult::PassOn;
    std::unique_ptr<PatchNode> node;
    if (IsSafeDataFolderName (id))
        node = readSettingsFromTree (*tree, id.toStdString());
    const std::string modName = node != nullptr ? node->GetText (true) : std::string();
    if (node == nullptr || node->value != "Instrument" || modName.empty())
    {
        c.error = "Error loading Mod file";
        return StepResult::Done;
    }
    Target target;
    target.name = TextFromOutside (modName);
    target.modNode = node.get();
    result = BuildRow (c, RouteRow (FactoryRoute::ModPlayer), target, id);
    return StepResult::Done;
}

StepResult SkinStep (const Context& c, VSTHostProcessor*& result)
{
    const auto& id = c.description.fileOrIdentifier;
    auto tree = openAppDataTree();
    if (tree == nullptr)
        return StepResult::PassOn;
    ByteBuffer buffer;
    if (! IsSafeDataFolderName (id) || ! tree->ReadFile (id.toStdString(), buffer).empty())
    {
        c.error = "Error loading skin file";
        return StepResult::Done;
    }
    juce::String pluginName;
    if (! ReadSkinPluginName (buffer, pluginName))
        return StepResult::PassOn;

    juce::PluginDescription plugin;
    if (! FindSkinnedPlugin (c.engine, pluginName, plugin))
    {
        c.error = "This patch could not be loaded, since " + pluginName.toUpperCase() + " has not been installed.";
        return StepResult::Done;
    }

    result = BuildHostedPlugin (c, plugin, c.description.name, id);
    if (result == nullptr && c.error.isEmpty())
        c.error = "Could not find skinned plugin: " + plugin.fileOrIdentifier;
    return StepResult::Done;
}

// Sound files, neural amp models and sample banks named by path or prefix.
StepResult ResourceSteps (const Context& c, VSTHostProcessor*& result)
{
    const auto& id = c.description.fileOrIdentifier;
    if (IsAbsolutePath (id) && (id.contains (".caf/") || HasExtension (id, ".caf")))
    {
        Target target = Named (id, FileNameOf (id), id);
        result = BuildRow (c, RouteRow (FactoryRoute::SoundFileSampler), target, id);
        return StepResult::Done;
    }

    if (id.startsWith ("Nam:"))
    {
        const auto path = id.substring (4);
        if (! ExistsAsFile (path) || ! (HasExtension (path, ".nam") || HasExtension (path, ".nam.bookmark")))
            return StepResult::Done;
        if (! ResourceLocationAvailable (c.api, "neuralampmodels"))
            return StepResult::Done;
        Target target = Named ("Neural Amp", FileNameOf (path), path);
        result = BuildRow (c, RouteRow (FactoryRoute::NeuralAmpModel), target, id);
        return StepResult::Done;
    }

    Target target;
    if (id.startsWith ("Sampler:"))
    {
        target.path = id.substring (8);
        target.name = "Sampler";
    }
    else if (c.description.pluginFormatName == "SFZ"
             || (IsAbsolutePath (id) && (id.contains (".sfz/") || HasExtension (id, ".sfz"))))
    {
        target.path = id;
        target.name = id;
    }
    else
    {
        return StepResult::PassOn;
    }
    target.descriptiveName = FileNameOf (target.path);
    if (! ResourceLocationAvailable (c.api, "samplebanks"))
        return StepResult::Done;
    result = BuildRow (c, RouteRow (FactoryRoute::SoundFileSampler), target, id);
    return StepResult::Done;
}

// "Built-in" descriptions of cabinets and generated impulse responses.
StepResult BuiltInFormatStep (const Context& c, VSTHostProcessor*& result)
{
    const auto& id = c.description.fileOrIdentifier;
    if (id == "Cabinet")
    {
        result = BuildRow (c, RouteRow (FactoryRoute::Cabinet), {}, id);
        return StepResult::Done;
    }
    if (IsAbsolutePath (id) && ExistsAsFile (id))
    {
        Target target = Named (FileNameOf (id), "Cabinet", id);
        result = BuildRow (c, RouteRow (FactoryRoute::CabinetFile), target, id);
        return StepResult::Done;
    }
    if (IsDigitsAndUnderscore (id))
    {
        const auto parsed = ParseGeneratedIdentifier (id);
        if (parsed.kind == 1 && parsed.id != 0)
        {
            Target target;
            target.seed = parsed.id;
            result = BuildRow (c, RouteRow (FactoryRoute::CabinetSeed), target, id);
            return StepResult::Done;
        }
        if (parsed.kind == 100 && parsed.id != 0)
        {
            result = BuildRow (c, *FindModuleFactoryRow ("Reverb", FactoryTier::Second), {}, id);
            return StepResult::Done;
        }
    }
    return StepResult::PassOn;
}
} // namespace module_factory_detail

// --- rows ------------------------------------------------------------------------------------------

const ModuleFactoryRow* FindModuleFactoryRow (const juce::String& identifier, FactoryTier tier)
{
    for (const auto& row : GetModuleFactoryRows())
    {
        if (row.tier != tier)
            continue;
        if (identifier == row.key)
            return &row;
        for (const char* alias : row.aliases)
            if (identifier == alias)
                return &row;
    }
    return nullptr;
}

namespace module_factory_detail
{
// Whether the key names a row of some tier by its own key (not by an alias).
bool IsRowKey (const std::string& key)
{
    for (auto tier : { FactoryTier::BuiltIn, FactoryTier::Second, FactoryTier::Route })
        if (const auto* row = FindModuleFactoryRow (key, tier); row != nullptr && key == row->key)
            return true;
    return false;
}
} // namespace module_factory_detail

bool SetModuleMakerOverride (const std::string& key, ModuleMaker maker)
{
    if (! module_factory_detail::IsRowKey (key))
        return false;
    auto& overrides = module_factory_detail::GetOverrides();
    const std::lock_guard<std::mutex> guard (overrides.lock);
    overrides.processors.erase (key);
    overrides.modules[key] = std::move (maker);
    return true;
}

bool SetProcessorMakerOverride (const std::string& key, ProcessorMaker maker)
{
    if (! module_factory_detail::IsRowKey (key))
        return false;
    auto& overrides = module_factory_detail::GetOverrides();
    const std::lock_guard<std::mutex> guard (overrides.lock);
    overrides.modules.erase (key);
    overrides.processors[key] = std::move (maker);
    return true;
}

void ClearMakerOverrides()
{
    auto& overrides = module_factory_detail::GetOverrides();
    const std::lock_guard<std::mutex> guard (overrides.lock);
    overrides.modules.clear();
    overrides.processors.clear();
}

// --- the factory -----------------------------------------------------------------------------------

VSTHostProcessor* CreateBuiltInModule (ModuleAPI& api, const juce::String& identifier, const LoadData& loadData,
                                       DedoridEngine& engine, PluginHostID slot, juce::String& error)
{
    const auto* row = FindModuleFactoryRow (identifier, FactoryTier::BuiltIn);
    auto* mother = dynamic_cast<MotherModuleAPI*> (&api);
    if (row == nullptr || mother == nullptr)
        return nullptr;
    juce::PluginDescription description;
    description.name = identifier;
    description.fileOrIdentifier = identifier;
    const module_factory_detail::Context c { api, *mother, engine, description, loadData, slot, error };
    return module_factory_detail::BuildRow (c, *row, {}, identifier);
}

VSTHostProcessor* CreateVST (ModuleAPI& api, DedoridEngine& engine, const juce::PluginDescription& description,
                             const LoadData& loadData, PluginHostID slot, juce::String& error)
{
    using namespace module_factory_detail;
    const auto& id = description.fileOrIdentifier;
    const auto& format = description.pluginFormatName;

    // Processors are built over the controller's API (the one full implementation).
    auto* mother = dynamic_cast<MotherModuleAPI*> (&api);
    if (mother == nullptr)
    {
        jassertfalse;
        error = "Could not load \"" + (description.name.isNotEmpty() ? description.name : id) + "\"";
        return nullptr;
    }
    const Context c { api, *mother, engine, description, loadData, slot, error };

    // The two tiers of identifiers: identifiers and aliases win over every format test.
    for (auto tier : { FactoryTier::BuiltIn, FactoryTier::Second })
        if (const auto* row = FindModuleFactoryRow (id, tier))
            return BuildRow (c, *row, {}, id);

    VSTHostProcessor* result = nullptr;

    // An external module library: its processor comes back with or without a module (the
    // library's row decides which libraries it may open).
    if (format == "Meridia")
    {
        if (id.isEmpty())
            return nullptr;
        Target target = Named (FileNameOf (id), "description", id);
        return BuildRow (c, RouteRow (FactoryRoute::ExternalLibrary), target, id);
    }

    // Built-in processors describe themselves as "NHX" or "EQX"; their identifiers are
    // never resource paths.
    if (format != "NHX" && format != "EQX")
        if (ResourceSteps (c, result) == StepResult::Done)
            return result;

    // Loops and reverbs by format.
    if (format == "LOOP")
    {
        Target target = Named (id, FileNameOf (id), id);
        return BuildRow (c, RouteRow (FactoryRoute::Loop), target, id);
    }
    if (format == "Reverb")
        return BuildRow (c, *FindModuleFactoryRow ("Reverb", FactoryTier::Second), {}, id);

    // "Built-in" descriptions that no tier knows: cabinets, generated impulse responses, or
    // a module of another version.
    if (format == "Built-in")
    {
        if (BuiltInFormatStep (c, result) == StepResult::Done)
            return result;
        error = Unavailable (id);
        return nullptr;
    }

    // Mods and skins.
    if (format == "Mod" && ModStep (c, result) == StepResult::Done)
        return result;
    if (format == "Skin" && SkinStep (c, result) == StepResult::Done)
        return result;

    // Scripts: the "Lua" row runs them inside its sandbox (no files, no system, a budget per call).
    if (IsAbsolutePath (id)
        && (id.contains (".lua/") || HasExtension (id, ".lua") || HasExtension (id, ".html") || HasExtension (id, ".zip")))
    {
        Target target = Named ("Lua", {}, id);
        return BuildRow (c, RouteRow (FactoryRoute::Script), target, id);
    }

    // A hosted plug-in, created by the hosting row's maker (which creates the instance on the
    // message thread only, never once more on the calling thread). Without one, the final text.
    if (auto* hosted = BuildHostedPlugin (c, description, {}, id))
        return hosted;

    // Nothing could be built: the final text, unless a step gave one.
    if (error.isEmpty())
        error = "Could not load \"" + (description.name.isNotEmpty() ? description.name : id) + "\"";
    return nullptr;
}

// --- rules -----------------------------------------------------------------------------------------

bool IsDigitsAndUnderscore (const juce::String& text)
{
    // The text may come from a patch or a plug-in: mended, an invalid sequence is no digit.
    const auto checked = TextFromOutside (text);
    return checked.isNotEmpty() && checked.containsOnly ("0123456789_");
}

GeneratedIdentifier ParseGeneratedIdentifier (const juce::String& text)
{
    GeneratedIdentifier parsed;
    if (! IsDigitsAndUnderscore (text))
        return parsed;
    const std::string_view whole (text.toRawUTF8());
    const auto underscore = whole.find ('_');
    const auto kindText = whole.substr (0, underscore);
    const auto idText = underscore != std::string_view::npos ? whole.substr (underscore + 1) : std::string_view();
    uint64_t kind = 0;
    if (module_factory_detail::ParseUnsigned (kindText, kind) && kind <= (uint64_t) std::numeric_limits<int>::max())
        parsed.kind = (int) kind;
    uint64_t id = 0;
    if (module_factory_detail::ParseUnsigned (idText, id))
        parsed.id = id;
    return parsed;
}

