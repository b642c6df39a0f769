#pragma once

// The processor chain between the common processing interface and the module host:
// VSTHostProcessor (operations 28..41 and the prepared flag), JUCEVSTHostProcessor
// (operations 42..48), Effect (name and description) and ScriptedProcessor (the embedded
// per-module host API, the function table and operations 49..51). Player slots hold a
// VSTHostProcessor by shared pointer; ModuleHostProcessor derives from ScriptedProcessor.

#include "framework/Processor2.h"
#include "framework/PanelLayout.h"
#include "framework/SecretModuleAPI.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ByteBuffer;
class FileTree;
class RenderLoop;
struct ChainContext;
struct DedoridFrame;
struct DedoridModule;
struct KeyState;
struct LoadData;
struct MouseState;
struct Sprite;

namespace juce
{
class AudioProcessorEditor;
class PluginDescription;
} // namespace juce

// Operations 28..41 of the processing interface, with their defaults.
class VSTHostProcessor : public Processor2
{
public:
    VSTHostProcessor() = default;
    ~VSTHostProcessor() override = default;

    // [message] Writes the module's settings text (with its files into `files` when given,
    // `deep` asking for a full copy); false when nothing was written.
    virtual bool Save (ByteBuffer& /*out*/, FileTree* /*files*/, bool /*deep*/) { return false; }

    // [loader] Restores the module's settings; false when they are rejected.
    virtual bool Load (const LoadData& /*data*/) { return false; }

    // [any] Audio channels in and out.
    virtual int GetNumInputChannels() { return 2; }
    virtual int GetNumOutputChannels() { return 2; }

    // [audio] Capability bytes: requires eight-channel string audio, accepts it, wants a deep
    // buffer, produces its own audio. All false by default.
    virtual std::array<bool, 4> GetCapabilities() { return {}; }

    // [audio] Turns the incoming note frame into the outgoing one; null passes the input on.
    virtual DedoridFrame* ProcessFrame (DedoridFrame* input) noexcept { return input; }

    // [audio] Processes the block with the frame (or none) and the chain's context (or none);
    // answers the output frame or none.
    virtual DedoridFrame* ProcessAudio (DedoridAudioBlock& /*block*/, DedoridFrame* /*frame*/,
                                        ChainContext* /*context*/) noexcept
    {
        return nullptr;
    }

    // Kept in the interface's order; they answer 0.
    virtual int Reserved35() { return 0; }
    virtual int Reserved36() { return 0; }

    // [message] Whether the processor shows an editor of its own.
    virtual bool HasEditor() { return false; }

    // [gl] Lays out the panel again before it is next drawn.
    virtual void SetupPanel() {}
    // [gl] Draws the panel and its overlay for this frame.
    virtual void Render (const Sprite& /*panel*/, const Sprite& /*overlay*/, const MouseState& /*mouse*/,
                         const KeyState& /*keys*/, RenderLoop& /*loop*/)
    {
    }

    // [gl] Width ceil(parameters / knobsPerColumn) (2.0 without parameters), kind 255, every
    // other byte 0.
    virtual PanelLayout GetPanelLayout (int knobsPerColumn);

    // Once, before the processor's first block. A slot of the engine calls it off the audio
    // thread (the loader before it publishes the processor, the host's prepare, the engine's
    // tick), so preparing may allocate, start threads and take locks; a slot without an engine
    // (tests, tools) calls it with the first block.
    virtual void PrepareToRun (int /*sampleRate*/, int /*blockSize*/) { prepared.exchange (true); }

    // Set by PrepareToRun and by the slot that called it; never cleared. Release on the store,
    // acquire where the audio thread reads it: what preparing built is visible once it is set.
    std::atomic<bool> prepared { false };
    // Taken once by the thread that prepares (several may try: the loader, the host's prepare,
    // the engine's tick); never cleared.
    std::atomic<bool> preparationClaimed { false };
};

// Operations 42..48: state blocks, editors, the triple query, rows and the plug-in description.
class JUCEVSTHostProcessor : public VSTHostProcessor
{
public:
    ~JUCEVSTHostProcessor() override = default;

    // [message] Writes the processor's state block.
    virtual void SaveState (juce::OutputStream& stream) = 0;
    // [message] None by default.
    virtual juce::AudioProcessorEditor* CreateEditor() { return nullptr; }
    // [gl] Three values for the caller; false (nothing written) by default.
    virtual bool GetTriple (const void* /*ignored*/, float* /*first*/, float* /*second*/, float* /*third*/) { return false; }
    // [gl] ceil(parameters / n), or n when there are no parameters (or n is below 1).
    virtual int GetRowCount (int n);
    // Kept in the interface's order; answers 0.
    virtual int Reserved46() { return 0; }
    // [message] Describes the processor as a plug-in.
    virtual void GetPluginDescription (juce::PluginDescription& description) = 0;
    // [message] None by default.
    virtual juce::AudioProcessorEditor* GetActiveEditor() { return nullptr; }
};

// A named processor with two audio channels in and out.
class Effect : public JUCEVSTHostProcessor
{
public:
    Effect (std::string nameToUse, std::string descriptionToUse);
    ~Effect() override = default;

    std::string GetName() override { return name; }
    int GetNumInputChannels() override { return 2; }
    int GetNumOutputChannels() override { return 2; }
    // Name, description, format "Built-in", category "Effects", maker "Korvane", version
    // "1.0", file identifier = name, modified 1 February 2015 01:01 local time, not an
    // instrument, 2 in and 2 out, no shared container.
    void GetPluginDescription (juce::PluginDescription& description) override;

    std::string name;
    std::string description;
};

// The 30 entries through which an external module library plugs into a processor. Entries are
// plain C functions of the library; entry 29 is the module instance. Only the processor reads
// the table; an entry that is null is never called and its operation answers the default.
struct ScriptedFunctionTable
{
    static constexpr int kEntryCount = 30;
    static constexpr int kModule = 29;

    using Create = void* (*) (ModuleAPI* api, LoadData* data);
    using Destroy = void (*) (void* instance);
    using PrepareInstance = void (*) (void* instance, uint8_t flag, int sampleRate, int eight, int* ten, int* hundred,
                                      double* tenPointZero);
    using ParameterName = const char* (*) (int index);
    using GetParameter = double (*) (int index);
    using ParameterDisplay = void (*) (int index, char* text, int* value, char* unit);
    using SetParameter = void (*) (int index, double value);
    using NumPrograms = int (*) (void* processor);
    using ProgramName = const char* (*) (int index);
    using SetProgram = void (*) (int index);
    using Triple = bool (*) (float* first, float* second, float* third);
    using Query = int (*) (int value);

    std::array<void*, kEntryCount> entries {};

    // The entry as its function type (null when unset).
    template <typename Function>
    Function As (int index) const noexcept
    {
        return reinterpret_cast<Function> (entries[(size_t) index]);
    }
};

// The processor that carries an embedded per-module host API and the function table.
class ScriptedProcessor : public Effect
{
public:
    // [message] `mother` outlives the processor; the embedded API serves slot `slotIndex`.
    ScriptedProcessor (ModuleAPI& mother, std::string nameToUse, std::string descriptionToUse, int slotIndex);
    ~ScriptedProcessor() override;

    // Programs: table entries 21 to 23, else one program with an empty name.
    int GetNumPrograms() override;
    std::string GetProgramName (int index) override;
    std::string GetCurrentProgramName() override { return currentProgramName; }
    void SetCurrentProgram (int index) override;

    // Parameters: names from parameterNames, values through table entries 18 to 20.
    int GetNumParameters() override { return (int) parameterNames.size(); }
    // Columns of at most eight parameters (Algorithms of the column layout), -2 before every
    // column but the first.
    void GetParameterLayout (int columns, std::vector<int>& layout) override;
    // Empty outside 0 .. GetNumParameters() - 1.
    std::string GetParameterName (int index) override;
    double GetParameterValue (int index) override;
    void SetParameterValue (int index, double value) override;
    std::string GetParameterText (int index) override;

    // [message] Parameter values as 32-bit floats (at most 130), then the current program name
    // with its zero byte.
    void SaveState (juce::OutputStream& stream) override;
    // [message] The reverse of SaveState; answers 1 when data was given.
    int LoadState (const void* data, int size) override;

    bool GetTriple (const void* ignored, float* first, float* second, float* third) override;
    int GetRowCount (int n) override;
    // The Effect description with format and category "NHX" ("EQX" with table entry 7) and
    // the library path as file identifier when there is one.
    void GetPluginDescription (juce::PluginDescription& description) override;

    // [message] Parameter names from entry 17, the module from entry 0, the program name from
    // entry 22 ("Default" without it). Nothing in the system calls it.
    virtual void InitialiseFromTable();
    // [gl] Whether the processor's own view replaces the panel: the argument negated.
    virtual bool WantsView (bool flag) { return ! flag; }
    // [any] 2 (audio effect).
    virtual int GetPluginKind() { return 2; }

    // The embedded API lives longest of the fields (declared first): modules and library
    // destroy functions still reach it while the rest of the processor goes.
    SecretModuleAPI api;
    ScriptedFunctionTable table;
    std::string libraryPath;
    uint8_t prepareFlag = 0;
    std::unique_ptr<juce::DynamicLibrary> library;
    std::vector<std::string> parameterNames;
    std::string currentProgramName;

    static constexpr int kMaxSavedParameters = 130;
};
