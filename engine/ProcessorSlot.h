#pragma once

#include "framework/HandOver.h"
#include "framework/PanelLayout.h"
#include "framework/SlotRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DedoridAudioBlock;
class DedoridEngine;
class ModuleAPI;
class VSTHostProcessor;
struct ChainContext;
struct DedoridFrame;
struct LoadData;

// The slot index that identifies a module (0..99).
using PluginHostID = int;

// One of the player's 100 module slots: holds the module's processor by shared pointer, runs
// it for a block, loads a module into itself through the module factory, hands a processor
// that leaves it to the engine, and shows a hosted plug-in's editor window.
//
// The processor goes through a hand-over: the audio thread reads it with one atomic load inside
// a section of the engine's audio reader while loader and message threads replace it; other
// threads take shared references. A replaced processor is released once and kept in the
// engine's retire list until the audio thread has left the block that may still run it; the
// engine's tick then destroys it on the message thread. A slot without an engine (tests,
// tools) keeps its replaced processors itself and frees them at its next replacement or its
// destruction.
class ProcessorSlot
{
public:
    // The module factory: (host API, engine, description, load data, slot, error text) ->
    // a new processor owned by the caller, or null (with or without an error text).
    using Factory = std::function<VSTHostProcessor* (ModuleAPI&, DedoridEngine&, const juce::PluginDescription&,
                                                     const LoadData&, PluginHostID, juce::String&)>;
    // Makes the editor window for a slot: (slot, scale, option A, option B) -> window or null.
    using WindowFactory = std::function<std::unique_ptr<juce::Component> (ProcessorSlot&, float, bool, bool)>;

    // [any] Empty slot, window scale 0, window position (100, 100), not loading.
    ProcessorSlot();
    ~ProcessorSlot();

    ProcessorSlot (const ProcessorSlot&) = delete;
    ProcessorSlot& operator= (const ProcessorSlot&) = delete;

    // [message] Set once by the player, before the slot gets a processor.
    void SetEngine (DedoridEngine* engineToUse) noexcept { engine = engineToUse; }
    // [message] Set once by the player: the slot record's generation, raised by every
    // replacement of the processor (SlotRecord::generation).
    void SetGenerationCounter (std::atomic<std::uint32_t>* counter) noexcept { generation = counter; }
    DedoridEngine* GetEngine() const noexcept { return engine; }

    // [any]
    bool HasProcessor() const noexcept;
    // [any] A shared reference to the processor (empty when the slot is free).
    std::shared_ptr<VSTHostProcessor> GetProcessor() const noexcept;

    // [loader] Asks the module factory for a processor and installs it; an error text, empty
    // on success. On failure the slot keeps its processor.
    [[nodiscard]] std::string Load (ModuleAPI& api, DedoridEngine& engineToUse, const juce::PluginDescription& description,
                                    const LoadData& loadData, PluginHostID slot);

    // [loader or message] Publishes the new processor (may be empty), retires the current one
    // through the engine and answers a copy of the new one. When the engine runs at a rate, the
    // new processor is prepared at that rate before it is published, so its first block finds
    // it ready.
    std::shared_ptr<VSTHostProcessor> SetProcessor (std::shared_ptr<VSTHostProcessor> processor);

    // [host prepare, loader or message; never audio] Prepares the slot's processor at the rate
    // with engine-sized blocks unless it is prepared already (Prepare).
    void PrepareProcessor (int sampleRate);
    // [any but audio] Prepares the processor once: the first caller prepares it; later callers,
    // and callers while another thread prepares it, return at once. Answers whether it is
    // prepared now.
    static bool Prepare (VSTHostProcessor& processor, int sampleRate, int blockSize);

    // [loader] Hands settings to the processor: "No plugin for loading state" for an empty
    // slot, "Could not load plugin state" when rejected.
    [[nodiscard]] std::string LoadState (const LoadData& loadData);

    // [audio] Lets the processor transform the input frame (when given) and process the block;
    // answers its output frame or none. A processor that is not prepared yet counts as an empty
    // slot (the engine's tick prepares it); only a slot without an engine prepares its
    // processor here, on the first block (rate, the block's sample count). The block index is
    // accepted for the callers' convenience only.
    DedoridFrame* Process (DedoridAudioBlock& block, int blockIndex, int sampleRate,
                           DedoridFrame* input, ChainContext* context) noexcept;

    // [audio] The processor's capability flags, or four false values when empty.
    std::array<bool, 4> GetFlags();

    // [message] Shows the processor's editor (see the implementation for the steps). Without a
    // window factory the default one (SetDefaultWindowFactory) is used.
    void ShowEditor (float scale, bool optionA, bool optionB, const WindowFactory& factory = {});

    // [message] Called by an editor window as it closes (also from its destructor): remembers
    // its last position and forgets the window without deleting it.
    void OnWindowClosed (int x, int y) noexcept;
    // [message] Deletes the editor window, if any.
    void CloseEditorWindow();
    juce::Component* GetEditorWindow() const noexcept { return editorWindow.get(); }

    // [message, no block running] Releases the processor (its release operation) and drops the
    // slot's reference. Used when the player is destroyed. An exception from the release ends
    // the program, as no caller could handle it there.
    void Release() noexcept;

    // [any but audio] The engine's processor list takes a retired processor: unless it is
    // already listed, its release operation runs and the list keeps a reference (under the
    // engine lock); then the caller's reference is dropped. Without an engine the processor is
    // released and dropped at once (only safe while no block can run it).
    static void Attach (DedoridEngine* engine, std::shared_ptr<VSTHostProcessor> processor);

    // [message] The module factory seam (the catalogue's factory in the program, test
    // processors in tests). Without one every load fails with the generic text.
    static void SetFactory (Factory factory);
    // [message] The window maker used when ShowEditor gets none.
    static void SetDefaultWindowFactory (WindowFactory factory);

    float windowScale = 0.0f; // scale of the last window opened with a scale
    int windowX = 100;        // position for windows opened without a scale
    int windowY = 100;
    std::atomic<bool> loading { false }; // true while Load runs

private:
    // The reader whose sections cover Process: the engine's audio reader, or the slot's own.
    HandOverReader& Reader() noexcept;

    HandOver<VSTHostProcessor> processor;
    DedoridEngine* engine = nullptr;
    std::atomic<std::uint32_t>* generation = nullptr;
    std::unique_ptr<juce::Component> editorWindow;
    // Used only while the slot has no engine.
    HandOverReader ownReader;
    RetireList ownRetired { ownReader };
};
