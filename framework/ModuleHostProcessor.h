#pragma once

// The processor that hosts one module in a player slot. It owns the module (or lets an
// external library destroy it), embeds the module's host API, forwards the processing,
// state and drawing operations to the module, guards the module's drawing state with its own
// lock and names the panel caption. ThreadedModuleHostProcessor adds a worker thread that runs
// the module's Run loop.

#include "framework/ScriptedProcessor.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <string>

class ModuleHostProcessor : public ScriptedProcessor
{
public:
    static constexpr int kKnobCount = 24;

    // [message or loader] Clears the names of parameters 0..9 of the slot; no module yet.
    ModuleHostProcessor (ModuleAPI& mother, std::string nameToUse, std::string descriptionToUse, int slotIndex);
    // The one text serves as name and description.
    ModuleHostProcessor (ModuleAPI& mother, const std::string& nameAndDescription, int slotIndex);
    // Destroys the module (table entry 1 when set, else its virtual destructor).
    ~ModuleHostProcessor() override;

    // [message or loader] Takes ownership of the module, which was built with `api`.
    void AttachModule (DedoridModule* module) noexcept;
    DedoridModule* GetModule() const noexcept
    {
        return static_cast<DedoridModule*> (table.entries[ScriptedFunctionTable::kModule]);
    }

    // The module's own display name when it has one, else the processor's name.
    std::string GetDisplayName() override;
    // The module's answer; "Invalid resource loaded" without a module.
    std::string TakeResource (const std::string& resource) override;
    // [message or loader] Stops the module.
    void Release() override;
    // [loader] The module restores its state; answers 1 when it took it.
    int LoadState (const void* data, int size) override;
    bool Save (ByteBuffer& out, FileTree* files, bool deep) override;
    bool Load (const LoadData& data) override;

    // [audio] Requires, accepts, deep audio, produces audio (all false without a module).
    std::array<bool, 4> GetCapabilities() override;
    // [audio] The module's frame step; null without a module (the slot passes its input on).
    DedoridFrame* ProcessFrame (DedoridFrame* input) noexcept override;
    // [audio] The module's audio step. Stores the block's channel count into the module (-1
    // without a frame), lets the module observe its output frame when the lock is free (the
    // observation is skipped, never waited for) and counts the block.
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext* context) noexcept override;
    int Reserved35() override;

    // [gl] Marks every knob as changed and hands the module its caption (ShortenModuleName of
    // the display name; a path gives its file name without extension). Waits for the lock.
    void SetupPanel() override;
    // [gl] Draws the module and the knobs that changed, or all of them in redraw mode 1, and
    // the knobs the hover entered or left. Waits for the lock.
    void Render (const Sprite& panel, const Sprite& overlay, const MouseState& mouse, const KeyState& keys,
                 RenderLoop& loop) override;
    // [gl] The module's layout; an all-zero layout of kind 255 without a module.
    PanelLayout GetPanelLayout (int knobsPerColumn) override;
    // [message, loader or host prepare, before the processor's first block] Prepares the
    // module (and table entry 2), then sets the prepared flag.
    void PrepareToRun (int sampleRate, int blockSize) override;

    bool WantsView (bool flag) override;
    int GetPluginKind() override;

    juce::CriticalSection& GetLock() noexcept { return lock; }
    int GetBlockCount() const noexcept { return blockCount; }
    int GetLastHoveredKnob() const noexcept { return lastHoveredKnob; }

protected:
    // Destroys the module now (table entry 1 when set, else its destructor) and forgets it.
    void DestroyModule() noexcept;
    // [message or loader] Empties the names of parameters 0..9 of the slot.
    static void ClearParameterNames (ModuleAPI& mother, int slotIndex);

    // Recursive; the GL thread waits for it, the audio thread only tries it.
    juce::CriticalSection lock;
    int32_t blockCount = 0; // written only by the audio thread
    int32_t lastHoveredKnob = -1;
};

// A module processor whose module works on a thread of its own: the thread, named "worker"
// and a process-wide number (worker1, worker2, ...), runs the module's Run while keepRunning
// is set. It starts when the processor is prepared (before its first block, never on the audio
// thread) and ends in Release, which waits for it (as the destructor does).
class ThreadedModuleHostProcessor : public ModuleHostProcessor, public juce::Thread
{
public:
    // Milliseconds Release and the destructor wait before they report a late thread (they then
    // keep waiting).
    static constexpr int kStopTimeoutMs = 1000;

    ThreadedModuleHostProcessor (ModuleAPI& mother, std::string nameToUse, std::string descriptionToUse,
                                 int slotIndex);
    ThreadedModuleHostProcessor (ModuleAPI& mother, const std::string& nameAndDescription, int slotIndex);
    ~ThreadedModuleHostProcessor() override;

    // [message or loader] Clears keepRunning, stops the module and waits for the thread to end
    // (it ends when the module's Run sees the flag; a late one is reported, then waited for).
    void Release() override;
    // [as the base] As the base, then sets keepRunning and starts the thread (once).
    void PrepareToRun (int sampleRate, int blockSize) override;

    std::atomic<bool> keepRunning { false };

private:
    // [worker] The module's Run, with denormal numbers flushed to zero on this thread.
    void run() override;
    // Signals the thread to end and waits for it (see kStopTimeoutMs).
    void JoinWorker();
    static std::string NextWorkerName();
};

// The panel caption of a module or resource name: StripResourcePrefix, cut before the first
// '.', and "... " with the last 26 characters when 31 characters or more remain. [any]
std::string ShortenModuleName (const std::string& text);

// Removes, until none applies: a ".bookmark" suffix, one of the prefixes "Cabinet:",
// "Reverb:", "Nam:", "Backing:", "Lua:" (case ignored), and everything up to the first '/'. [any]
std::string StripResourcePrefix (const std::string& text);

// False for an empty text; else true for an empty prefix; else the lower-cased prefix equals the
// lower-cased start of the text. [any]
bool StartsWithIgnoringCase (const std::string& text, const std::string& prefix);

// A caption path: starts with '\' (or '/'), or its second character is a colon. [any]
bool IsAbsoluteCaptionPath (const std::string& text);

// The last component of a path (split at '\' and '/') without its extension. [any]
std::string FileNameWithoutExtension (const std::string& path);
