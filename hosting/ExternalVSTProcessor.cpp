/*
 * Hosts one JUCE plug-in instance in a slot and ties its lifetime to the module built around it.
 * The processor owns the instance while the module works through a bare pointer, so the order of
 * teardown matters. CreateExternalVST tries the message thread first, falls back to the calling
 * thread for one kind of refusal, and hands over either a finished processor or null.
 */
#include "hosting/ExternalVSTProcessor.h"

#include "engine/DedoridEngine.h"
#include "framework/LoadData.h"
#include "modules/midi/ExternalVSTModule.h"

// `instanceToOwn` must not be null. The base class is initialised before the members, so an empty
// `name` can still be filled from the instance before the move empties the pointer.
ExternalVSTProcessor::ExternalVSTProcessor (ModuleAPI& mother, DedoridEngine& engineToUse, int slotIndex,
                                            std::unique_ptr<juce::AudioPluginInstance> instanceToOwn,
                                            const std::string& name, const LoadData& loadData)
    : ModuleHostProcessor (mother,
                           name.empty() ? instanceToOwn->getPluginDescription().name.toStdString() : name,
                           slotIndex),
      engine (engineToUse), instance (std::move (instanceToOwn)), slot (slotIndex)
{
    // The parameter is empty after the move, so the instance is reached through the member from
    // here on.
    auto* plugin = instance.get();
    AttachModule (new ExternalVSTModule (api, slotIndex, engine, plugin->getPluginDescription(), plugin,
                                         plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels(),
                                         plugin->acceptsMidi(), plugin->producesMidi(), true, true, &loadData));
    plugin->addListener (this);
}

// Members are destroyed before the base class's destructor runs. Left to that order, the instance
// would be deleted while the module still pointed at it, hence the explicit steps.
ExternalVSTProcessor::~ExternalVSTProcessor()
{
    if (instance != nullptr)
    {
        // The instance holds a bare pointer to this listener, so it is withdrawn before either of
        // them goes.
        instance->removeListener (this);
        instance->releaseResources();
        // The module keeps a pointer to the instance: it goes first.
        DestroyModule();
        instance.reset();
    }
}

juce::AudioProcessorEditor* ExternalVSTProcessor::CreateEditor()
{
    return instance != nullptr ? instance->createEditorIfNeeded() : nullptr;
}

const juce::AudioProcessorParameterGroup& ExternalVSTProcessor::GetParameterTree() const
{
    return instance->getParameterTree();
}

void ExternalVSTProcessor::GetPluginDescription (juce::PluginDescription& description)
{
    if (instance != nullptr)
        instance->fillInPluginDescription (description);
}

int ExternalVSTProcessor::GetPluginKind()
{
    // An instrument answers 1; an effect, or no instance at all, answers 2.
    return instance != nullptr && instance->getPluginDescription().isInstrument ? 1 : 2;
}

ExternalVSTModule* ExternalVSTProcessor::GetExternalModule() const noexcept
{
    // The cast is unchecked: it relies on the constructor having attached an ExternalVSTModule.
    return static_cast<ExternalVSTModule*> (GetModule());
}

// --- creation ---------------------------------------------------------------------------------------

bool waitForExecutionOnMainThread (const std::function<void()>& call)
{
    return DedoridEngine::RunOnMessageThread (call);
}

std::unique_ptr<juce::AudioPluginInstance> instantiatePlugin (DedoridEngine& engine,
                                                              const juce::PluginDescription& description,
                                                              juce::String& error)
{
    return engine.InstantiatePlugin (description, error);
}

VSTHostProcessor* CreateExternalVST (ModuleAPI& mother, DedoridEngine& engine, const juce::PluginDescription& description,
                                     const LoadData& loadData, int slot, const juce::String& displayName,
                                     juce::String& error)
{
    std::unique_ptr<ExternalVSTProcessor> processor;
    auto create = [&] {
        auto instance = instantiatePlugin (engine, description, error);
        if (instance != nullptr)
            processor = std::make_unique<ExternalVSTProcessor> (mother, engine, slot, std::move (instance),
                                                                displayName.toStdString(), loadData);
    };
    if (! waitForExecutionOnMainThread (create))
    {
        // `create` did not run in this case, so no format has set an error and the text is
        // supplied here.
        error = "Could not load plugin: the program is shutting down";
        return nullptr;
    }
    // A format that refuses to make this plug-in on the message thread: made here instead.
    if (processor == nullptr && error.contains ("synchronous"))
    {
        // The refusal text is dropped first, so a second attempt that succeeds does not leave an
        // error beside a valid processor.
        error.clear();
        create();
    }
    // Ownership passes to the caller as a raw pointer; null means that no instance could be made.
    return processor.release();
}
