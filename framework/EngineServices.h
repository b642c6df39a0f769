#pragma once

#include "framework/TransportState.h"

struct PatchStepRequests;

#include <functional>

namespace juce
{
class CriticalSection;
class MidiBuffer;
class MidiMessage;
class String;
} // namespace juce

// What module kinds may ask of the engine directly, beside the host API: the transport record,
// the engine rate, the MIDI output queue and the dedicated input device. The engine implements
// it; the module factory hands it to the modules it makes, so module code never names the
// engine itself.
class EngineServices
{
public:
    // The receiver of the dedicated input device's blocks (a direct-input module).
    class DedicatedInput
    {
    public:
        virtual ~DedicatedInput() = default;
        // [device] One device block, called with the dedicated-input lock held: the device
        // rate, one pointer per input channel (null for a channel that was not opened), the
        // channel count and the block's sample count.
        virtual void ReceiveDedicatedInput (int sampleRate, const float* const* channels, int numChannels,
                                            int numSamples) = 0;
    };

    virtual ~EngineServices() = default;

    // [any] The published transport record (atomic fields, read without locks).
    virtual TransportState& GetTransport() noexcept = 0;
    // [any] The engine rate in Hz.
    virtual int GetSampleRate() const noexcept = 0;

    // [audio] The MIDI output queue to the host (a full queue drops its oldest message).
    virtual bool PushMidiOutput (const juce::MidiMessage& message) noexcept = 0;
    virtual void PushMidiBuffer (const juce::MidiBuffer& buffer) noexcept = 0;
    // [audio] The host's MIDI of the engine block being processed, for a module whose MIDI
    // input is the host's stream; null outside a block. Valid only during that block.
    virtual const juce::MidiBuffer* GetBlockMidi() const noexcept { return nullptr; }

    // [any] The patch steps and program changes that the MIDI control module hands to the
    // controller's tick (framework/PatchStepRequests.h).
    virtual PatchStepRequests& GetPatchStepRequests() noexcept = 0;

    // The dedicated input device. Its blocks go to the one registered target, under the
    // dedicated-input lock; a module registers and unregisters itself while holding that lock.
    virtual juce::CriticalSection& GetDedicatedInputLock() noexcept = 0;
    // The caller holds GetDedicatedInputLock().
    virtual DedicatedInput* GetDedicatedTarget() const noexcept = 0;
    virtual void SetDedicatedTarget (DedicatedInput* target) noexcept = 0;
    // [any] The running device's rate in Hz; 0 while no device runs. Read without a lock.
    virtual int GetDedicatedInputRate() const noexcept = 0;
    // [message] The mounted device's name; empty when none is mounted.
    virtual juce::String GetDedicatedInputName() const = 0;

    // [any but audio] Runs `call` on the message thread and answers whether it ran (false when
    // the program stops before it could). Calls a hosted plug-in expects there (its state, its
    // programs) go through here. Without a message loop of its own (a stand-in engine) the call
    // runs at once.
    virtual bool CallOnMessageThread (const std::function<void()>& call)
    {
        call();
        return true;
    }
};
