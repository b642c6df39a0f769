#pragma once

// The bass tracker's module. So far it holds its polyphony selector, which shares its labels
// with the base tracker's.

#include "framework/DedoridModule.h"

#include <atomic>
#include <cstdint>
#include <string>

class Level1TrackingModule
{
public:
    // Monophonic or duophonic tracking: the selector keeps the voice count itself (2 at first);
    // the tracking thread reads it once per block without a lock.
    struct PolyphonySelector : DedoridModule::DarkSlotMachineSelector
    {
        int GetCount() override { return 2; }
        // "MONOPHONIC", "DUOPHONIC", else "-".
        std::string GetItemText (int index) override;
        // [gl] Stores index + 1 as the voice count.
        void Set (int index) override;
        // [any] The voice count − 1.
        int Get() override;

        // Relaxed: a lone value, nothing is published with it.
        std::atomic<std::int32_t> voiceCount { 2 };
    };
};
