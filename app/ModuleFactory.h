#pragma once

// The module factory: CreateVST turns a plug-in description (from the catalogue, a patch or
// the module browser) into the processor of a player slot. Tiers, in order: the built-in
// identifiers (with their aliases), the identifiers that take extra arguments, then tests on
// the description's format name and on the identifier's shape (resource files, prefixes),
// and last the hosted plug-in formats.
//
// Every processor the factory builds comes from one row of a data table (ModuleFactoryTable
// .cpp): identifiers, processor class, naming form and names, which of slot, engine,
// description and load data the module gets, threaded or not, and a maker for the module or
// for the whole processor. A row whose maker is not part of this build answers "The <id>
// module isn't available in this version." (logged) and nothing else is tried.
//
// Threads: CreateVST runs on the loader thread of a patch or module load, sometimes on the
// message thread; nothing here runs on the audio thread.

#include "engine/ProcessorSlot.h"
#include "framework/BuiltInModuleProcessor.h"
#include "modules/audio/convolution/ImpulseResponseSeeds.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DedoridModule;
struct LoadData;
struct ModuleAPI;
class DedoridEngine;
class MotherModuleAPI;
class PatchNode;
class VSTHostProcessor;

// [loader or message] The processor for the description, owned by the caller, or null. `error`
// must be empty on entry; it is set for the failures that have a text (the slot reports the
// others itself). `api` is the controller's host API. An exception from a module constructor
// passes on to the caller after the half-built processor has been destroyed.
VSTHostProcessor* CreateVST (ModuleAPI& api, DedoridEngine& engine, const juce::PluginDescription& description,
                             const LoadData& loadData, PluginHostID slot, juce::String& error);

// [loader or message] The first tier alone: a processor for a built-in identifier or alias;
// null for any other identifier, and null with `error` set when the identifier's module is not
// part of this build.
VSTHostProcessor* CreateBuiltInModule (ModuleAPI& api, const juce::String& identifier, const LoadData& loadData,
                                       DedoridEngine& engine, PluginHostID slot, juce::String& error);

// --- Rows ------------------------------------------------------------------------------------

// What a maker is given. `api` is the processor's own host API for module makers and the
// controller's for processor makers. `loadData` is an empty record for rows that pass none.
struct ModuleRequest
{
    ModuleRequest (MotherModuleAPI& m, DedoridEngine& e, const juce::PluginDescription& d, const LoadData& l)
        : mother (m), engine (e), description (d), loadData (l)
    {
    }

    MotherModuleAPI& mother;
    DedoridEngine& engine;
    const juce::PluginDescription& description;
    const LoadData& loadData;
    PluginHostID slot = 0;
    juce::String path;                  // resource rows: the file the description names
    uint64_t seed = 0;                  // generated impulse responses: the seed word
    const PatchNode* modNode = nullptr; // Mod player: the Mod file's first statement (valid
                                        // during the call only)
    const juce::PluginDescription* plugin = nullptr; // hosted plug-ins: the plug-in to create
    juce::String displayName;           // hosted plug-ins: empty for the plug-in's own name
    juce::String* error = nullptr;      // hosted plug-ins: where a failure's text goes
};

// Builds the module with the processor's own API; throws on failure.
using ModuleMaker = std::function<DedoridModule* (ModuleAPI& ownApi, const ModuleRequest& request)>;
// Builds the whole processor (processors with their own set-up); throws on failure.
using ProcessorMaker = std::function<VSTHostProcessor* (const ModuleRequest& request)>;

enum class FactoryTier
{
    BuiltIn, // the first tier's identifiers
    Second,  // the second tier's identifiers
    Route    // reached only through a format or identifier-shape step
};

struct ModuleFactoryRow
{
    const char* key;                     // first identifier, or the route's name
    std::vector<const char*> aliases;    // further identifiers
    FactoryTier tier;
    const char* processorClass;
    ProcessorNaming naming;
    const char* name;                    // null: the factory names it from the request
    const char* descriptiveName;         // two-name form; null: from the request
    bool getsSlot;
    bool getsEngine;
    bool getsDescription;
    bool getsLoadData;
    bool threaded;
    ModuleMaker module;                  // at most one of the two makers is set
    ProcessorMaker processor;
};

// Route keys: the rows that the format and identifier-shape steps reach.
namespace FactoryRoute
{
inline constexpr const char* ExternalLibrary = "route:external library";   // format "Meridia"
inline constexpr const char* SoundFileSampler = "route:sound file sampler"; // ".caf" and sample banks
inline constexpr const char* NeuralAmpModel = "route:neural amp model";     // "Nam:" files
inline constexpr const char* Loop = "route:loop";                           // format "LOOP"
inline constexpr const char* Cabinet = "route:cabinet";                     // "Built-in" "Cabinet"
inline constexpr const char* CabinetFile = "route:cabinet file";            // "Built-in" file path
inline constexpr const char* CabinetSeed = "route:cabinet seed";            // "Built-in" kind 1
inline constexpr const char* ModPlayer = "route:mod player";                // format "Mod"
inline constexpr const char* Script = "route:script";                       // script paths
inline constexpr const char* HostedPlugin = "route:hosted plugin";          // skins, VST, VST3
} // namespace FactoryRoute

// [any] The table, in the first tier's order, then the second tier, then the routes.
const std::vector<ModuleFactoryRow>& GetModuleFactoryRows();
// [any] The row of an identifier or alias of the given tier, or of a route key; null if none.
const ModuleFactoryRow* FindModuleFactoryRow (const juce::String& identifier, FactoryTier tier);

// Test seam: makers that replace a row's own for as long as they are set, by row key. False
// when the key names no row. [message]
bool SetModuleMakerOverride (const std::string& key, ModuleMaker maker);
bool SetProcessorMakerOverride (const std::string& key, ProcessorMaker maker);
void ClearMakerOverrides();

// --- Rules shared with other parts -------------------------------------------------------------

// [any] A non-empty text made only of the characters "0123456789_".
bool IsDigitsAndUnderscore (const juce::String& text);

// [any] A digits-and-underscore identifier "<kind>_<id>": the kind before the first "_" and the
// 64-bit id after it. A missing, empty, non-numeric or out-of-range part counts as 0.
struct GeneratedIdentifier
{
    int kind = 0;
    uint64_t id = 0;
};
GeneratedIdentifier ParseGeneratedIdentifier (const juce::String& text);

// Seed words of generated impulse responses (kDefaultReverbSeed, RoomParametersFromSeed, ...)
// live with the convolution modules.
