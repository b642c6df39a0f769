#include "engine/ProcessorSlot.h"

#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"

#include <mutex>

namespace processor_slot_detail
{
// The seams are set on the message thread before loads start (or by tests); loads read them
// under this lock, since a loader thread may run at the same time.
std::mutex& SeamLock()
{
    static std::mutex lock;
    return lock;
}

ProcessorSlot::Factory& FactorySeam()
{
    static ProcessorSlot::Factory factory;
    return factory;
}

ProcessorSlot::WindowFactory& WindowSeam()
{
    static ProcessorSlot::WindowFactory factory;
    return factory;
}
} // namespace processor_slot_detail

ProcessorSlot::ProcessorSlot() = default;

ProcessorSlot::~ProcessorSlot()
{
    // The window writes its position back into this slot while it closes.
    CloseEditorWindow();
}

HandOverReader& ProcessorSlot::Reader() noexcept
{
    return engine != nullptr ? engine->GetAudioReader() : ownReader;
}

bool ProcessorSlot::HasProcessor() const noexcept
{
    return processor.HasObject();
}

std::shared_ptr<VSTHostProcessor> ProcessorSlot::GetProcessor() const noexcept
{
    return processor.Share();
}

std::string ProcessorSlot::Load (ModuleAPI& api, DedoridEngine& engineToUse, const juce::PluginDescription& description,
                                 const LoadData& loadData, PluginHostID slot)
{
    loading.store (true);
    Factory factory;
    {
        const std::lock_guard<std::mutex> guard (processor_slot_detail::SeamLock());
        factory = processor_slot_detail::FactorySeam();
    }

    juce::String error;
    std::shared_ptr<VSTHostProcessor> created;
    if (factory)
        created.reset (factory (api, engineToUse, description, loadData, slot, error));

    std::string result;
    if (created != nullptr)
        SetProcessor (std::move (created));
    else if (error.isNotEmpty())
        result = error.toStdString();
    else if (description.fileOrIdentifier.isNotEmpty())
        result = "Plugin " + description.fileOrIdentifier.toStdString() + " could not be loaded";
    else if (description.name.isNotEmpty())
        result = "Plugin " + description.name.toStdString() + " could not be loaded";
    else
        result = "Plugin could not be loaded";

    loading.store (false);
    return result;
}

std::shared_ptr<VSTHostProcessor> ProcessorSlot::SetProcessor (std::shared_ptr<VSTHostProcessor> newProcessor)
{
    // Prepared here, on the loader's thread, while no block can reach it yet.
    if (newProcessor != nullptr && engine != nullptr && engine->GetSampleRate() > 0)
        Prepare (*newProcessor, engine->GetSampleRate(), DedoridEngine::blockSize);
    // Publish the new pointer first, so that the next block already runs it; a block that took
    // the old one finishes on it, as the retire list keeps it alive. Setting the same processor
    // again replaces (and retires) nothing.
    // (Exchange answers null for the same processor as well as for an empty slot.)
    const bool replaces = processor.Share() != newProcessor;
    auto old = processor.Exchange (newProcessor);
    // Raised after the publication: whoever reads the new generation finds the new processor.
    if (generation != nullptr && replaces)
        generation->fetch_add (1);
    if (old == nullptr)
        return newProcessor;
    if (engine != nullptr)
    {
        Attach (engine, std::move (old));
        return newProcessor;
    }
    old->Release();
    ownRetired.Retire (std::move (old));
    ownRetired.CollectGarbage();
    return newProcessor;
}

std::string ProcessorSlot::LoadState (const LoadData& loadData)
{
    const auto current = processor.Share();
    if (current == nullptr)
        return "No plugin for loading state";
    return current->Load (loadData) ? std::string() : std::string ("Could not load plugin state");
}

DedoridFrame* ProcessorSlot::Process (DedoridAudioBlock& block, int, int sampleRate,
                                      DedoridFrame* input, ChainContext* context) noexcept
{
    // One section for the whole call: a replacement on another thread cannot destroy the
    // processor under us (the retire list keeps it until the section ends). Nested in the
    // player's block section, this costs a counter.
    const HandOverReader::Section section (Reader());
    VSTHostProcessor* const current = processor.Read();
    if (current == nullptr)
        return nullptr;

    // Acquire: pairs with the preparing thread's release, so the module is seen as prepared.
    if (! current->prepared.load (std::memory_order_acquire))
    {
        if (engine != nullptr)
            return nullptr;
        Prepare (*current, sampleRate, block.sampleCount);
    }

    DedoridFrame* frame = nullptr;
    if (input != nullptr)
    {
        frame = current->ProcessFrame (input);
        if (frame == nullptr)
            frame = input;
    }
    return current->ProcessAudio (block, frame, context);
}

void ProcessorSlot::PrepareProcessor (int sampleRate)
{
    if (sampleRate <= 0)
        return;
    if (const auto current = processor.Share())
        Prepare (*current, sampleRate, DedoridEngine::blockSize);
}

bool ProcessorSlot::Prepare (VSTHostProcessor& target, int sampleRate, int blockSize)
{
    if (target.prepared.load (std::memory_order_acquire))
        return true;
    // The claim keeps two preparing threads (a loader and the host's prepare) from preparing
    // one processor twice; the loser leaves at once and the processor counts as empty until the
    // winner is done.
    if (target.preparationClaimed.exchange (true, std::memory_order_acq_rel))
        return false;
    target.PrepareToRun (sampleRate, blockSize);
    // Release: what PrepareToRun built is complete before a block sees the flag.
    target.prepared.store (true, std::memory_order_release);
    return true;
}

std::array<bool, 4> ProcessorSlot::GetFlags()
{
    const HandOverReader::Section section (Reader());
    VSTHostProcessor* const current = processor.Read();
    return current != nullptr ? current->GetCapabilities() : std::array<bool, 4> {};
}

void ProcessorSlot::ShowEditor (float scale, bool optionA, bool optionB, const WindowFactory& factory)
{
    const auto current = processor.Share();
    if (current == nullptr)
        return;

    if (editorWindow != nullptr)
    {
        if (editorWindow->isShowing())
            editorWindow->toFront (true);
        return;
    }

    if (! current->HasEditor())
        return;

    WindowFactory maker = factory;
    if (! maker)
    {
        windowScale = scale;
        const std::lock_guard<std::mutex> guard (processor_slot_detail::SeamLock());
        maker = processor_slot_detail::WindowSeam();
    }
    if (! maker)
        return;

    // A window made without a scale sits at the remembered position and shows itself.
    editorWindow = maker (*this, scale, optionA, optionB);
    if (scale > 0.0f && editorWindow != nullptr)
    {
        editorWindow->setVisible (true);
        editorWindow->setAlwaysOnTop (true);
    }
}

void ProcessorSlot::OnWindowClosed (int x, int y) noexcept
{
    windowX = x;
    windowY = y;
    // The window deletes itself (or is being deleted by CloseEditorWindow): only forget it.
    [[maybe_unused]] auto* forgotten = editorWindow.release();
}

void ProcessorSlot::CloseEditorWindow()
{
    // reset() clears the pointer before deleting, so OnWindowClosed from the window's
    // destructor finds nothing left to forget.
    editorWindow.reset();
}

void ProcessorSlot::Release() noexcept
{
    // No block runs any more: the reference may go at once.
    const auto current = processor.Exchange (nullptr);
    if (current != nullptr && generation != nullptr)
        generation->fetch_add (1);
    if (current != nullptr)
        current->Release();
}

void ProcessorSlot::Attach (DedoridEngine* engine, std::shared_ptr<VSTHostProcessor> retired)
{
    if (retired == nullptr)
        return;
    if (engine == nullptr)
    {
        retired->Release();
        return;
    }
    const juce::ScopedLock lock (engine->GetEngineLock());
    if (! engine->IsProcessorListed (retired.get()))
    {
        retired->Release();
        engine->AppendProcessor (std::move (retired));
    }
}

void ProcessorSlot::SetFactory (Factory factory)
{
    const std::lock_guard<std::mutex> guard (processor_slot_detail::SeamLock());
    processor_slot_detail::FactorySeam() = std::move (factory);
}

void ProcessorSlot::SetDefaultWindowFactory (WindowFactory factory)
{
    const std::lock_guard<std::mutex> guard (processor_slot_detail::SeamLock());
    processor_slot_detail::WindowSeam() = std::move (factory);
}
