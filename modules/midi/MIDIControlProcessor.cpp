// The block processing of the MIDI control module: controller histories, latching, learning
// and the pedals. Audio thread only; nothing allocates, nothing locks.

#include "modules/midi/MIDIControlModule.h"

#include "framework/ParameterBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

MIDIControlModule::Processor::Processor (MIDIControlModule& owner, const ParameterBlock* live) noexcept
    : module (owner), liveBlock (live)
{
}

// The answered pointer keeps its place from block to block, because Process shifts the tables in
// place; the newest value is always at kHistory - 1. An out-of-range number is clamped, so 200
// reads controller 127.
const float* MIDIControlModule::Processor::History (int controller, bool latchedTable) const noexcept
{
    const auto c = (size_t) std::clamp (controller, 0, 127);
    return latchedTable ? latched[c] : cc[c];
}

void MIDIControlModule::Processor::Process (const DedoridFrame* frame, bool dawInput) noexcept
{
    const std::int64_t now = module.Now();
    if (dawInput && frame != nullptr && frame->programChange >= 0)
        programQueue.Push ({ frame->programChange, now });

    // Each controller starts from its newest history value, so one without a message in this block
    // holds its position.
    for (int i = 0; i < 128; ++i)
        values[i] = cc[i][kHistory - 1];
    int last = 0;

    if (dawInput && frame != nullptr)
        for (const auto& change : frame->controlChanges)
            if (change.controller >= 1 && change.controller <= 127)
            {
                values[change.controller] = std::clamp ((float) change.value / 127.0f, 0.0f, 1.0f);
                last = (int) change.controller;
            }

    // Relaxed: the request is a value of its own; no other data travels with it.
    const int toggle = toggleRequest.exchange (0, std::memory_order_relaxed);
    // The request flips the value as the host's changes of this block left it; a queued message
    // for the same controller still overrides the result.
    if (toggle >= 1 && toggle <= 9)
    {
        values[toggle] = values[toggle] > 0.5f ? 0.0f : 1.0f;
        last = toggle;
    }

    QueuedMidi message;
    while (midiQueue.TryPop (message))
    {
        // Masking the low four bits drops the channel, so 0xb3 counts as 0xb0. Several messages
        // for one controller leave only the last value: 127 then 0 within one block never shows as
        // a press.
        const int kind = message.bytes[0] & 0xf0;
        if (kind == 0xb0 && message.size == 3)
        {
            const int number = message.bytes[1];
            if (number >= 1 && number <= 127)
            {
                values[number] = std::clamp ((float) message.bytes[2] / 127.0f, 0.0f, 1.0f);
                last = number;
            }
        }
        else if (kind == 0xc0 && message.size == 2)
            programQueue.Push ({ message.bytes[1], now });
    }

    for (int i = 0; i < 128; ++i)
    {
        std::memmove (cc[i], cc[i] + 1, sizeof (float) * (kHistory - 1));
        cc[i][kHistory - 1] = values[i];
    }
    // Runs after the shift above, since a press compares this block with the one before. Going
    // from 63 to 64 (0.496 to 0.504) flips the latch; staying above 0.5 leaves it.
    for (int i = 0; i < 128; ++i)
    {
        const float previous = latched[i][kHistory - 1];
        std::memmove (latched[i], latched[i] + 1, sizeof (float) * (kHistory - 1));
        const bool pressed = cc[i][kHistory - 1] > 0.5f && cc[i][kHistory - 2] <= 0.5f;
        latched[i][kHistory - 1] = pressed ? (std::lround (previous) == 0 ? 1.0f : 0.0f) : previous;
    }

    // Only the controller that moved last is learned, into the first Scalar row. The live block is
    // only read here; the new row leaves through the queue.
    if (last > 0 && liveBlock != nullptr)
        for (int row = 0; row < kRowCount; ++row)
            if ((*liveBlock)[row].type == ModulationNode::Scalar)
            {
                learnedQueue.Push ({ row, module.MakeCCRow (last, kModeExpression) });
                break;
            }

    Pedal (previousCC.load (std::memory_order_relaxed), -1, now);
    Pedal (nextCC.load (std::memory_order_relaxed), +1, now);
}

void MIDIControlModule::Processor::Pedal (int controller, int step, std::int64_t now) noexcept
{
    if (controller < 1 || controller > 127)
        return;
    const float p = cc[controller][kHistory - 1];
    const float q = cc[controller][kHistory - 2];
    // Relaxed: the time is shared with the arrow keys only as a value.
    if (p > 0.5f && q <= 0.5f)
    {
        stepQueue.Push ({ step, now });
        lastStepTime.store (now, std::memory_order_relaxed);
    }
    else if (p <= 0.5f && q > 0.5f)
    {
        stepQueue.Push ({ 0, now });
        lastStepTime.store (0, std::memory_order_relaxed);
    }
    else if (p > 0.5f && q > 0.5f)
    {
        const auto since = now - lastStepTime.load (std::memory_order_relaxed);
        // After a press at 5000 the step repeats at the first block past 6000, and each repeat
        // restarts the wait. A release stores 0, which makes the difference equal to now, so the
        // upper bound stops repeats once now has reached 2000.
        if (since > 1000 && since < 2000)
        {
            stepQueue.Push ({ step, now });
            lastStepTime.store (now, std::memory_order_relaxed);
        }
    }
}
