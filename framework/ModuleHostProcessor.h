#pragma once

#include "engine/Processor2.h"

#include <array>
#include <atomic>

struct DedoridFrame;
struct ChainContext;
struct LoadData;

// The processor base that a player slot holds and drives. Only the operations the slots use
// are declared here so far; the rest of the processor chain (JUCEVSTHostProcessor, Effect,
// ScriptedProcessor, ModuleHostProcessor) derives from it and fills them.
class VSTHostProcessor : public Processor2
{
public:
    VSTHostProcessor() = default;
    ~VSTHostProcessor() override = default;

    // [message or loader] Lets the module go when the processor leaves its slot (the module
    // stops); the engine keeps the processor alive until it can be destroyed safely.
    virtual void Release() {}

    // [loader] Restores the module's settings; false when they are rejected.
    virtual bool Load (const LoadData& data) { return false; }

    // [audio] Capability bytes: requires eight-channel string audio, accepts it, wants a deep
    // buffer, produces its own audio. All false by default.
    virtual std::array<bool, 4> GetCapabilities() { return {}; }

    // [audio] Turns the incoming note frame into the outgoing one; null passes the input on.
    virtual DedoridFrame* ProcessFrame (DedoridFrame* input) noexcept { return input; }

    // [audio] Processes the block with the frame (or none) and the chain's context (or none);
    // answers the module's output frame or none.
    virtual DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame,
                                        ChainContext* context) noexcept
    {
        return nullptr;
    }

    // [message] Whether the processor shows an editor of its own.
    virtual bool HasEditor() { return false; }

    // [audio] Once, before the processor's first block (the thread that delivers that block).
    virtual void PrepareToRun (int sampleRate, int blockSize) { prepared.exchange (true); }

    // Set by PrepareToRun and by the slot that called it; never cleared.
    std::atomic<bool> prepared { false };
};
