#pragma once

#include "framework/PanelLayout.h"

#include <atomic>
#include <cstdint>
#include <string>

// Describes the module in one slot to the output processing, the host API and the views.
// Record n describes slot n; only records 0..35 are searched by module id.
struct SlotRecord
{
    std::atomic<int> slot { 0 };         // the processor slot that hosts the module; 0 when free
    std::atomic<int> moduleId { 0 };     // process-wide id from the module loader; 0 when free
    std::string loadName;                // the name the module was loaded under
    std::atomic<bool> loading { false }; // set by the loader while the slot is filled
    bool instrumentFlag = false;         // sounds or sends notes: pitch modules run ahead of it
    bool audioFlag = false;
    bool pluginFlag = false;             // hosted plug-in formats
    // Set with the name when the record is filled: the module changes pitches and runs ahead of
    // a note consumer of its chain (BraskelWiring::IsPitchChangingModule). The audio thread
    // reads this flag, never the name, which a loader may be rewriting.
    std::atomic<bool> pitchChanger { false };
    PanelLayout panelLayout = ClearedPanelLayout();
    // Raised by the slot each time its processor is replaced (filled, swapped or emptied) and
    // never reset: a view or popup that keeps (slot, generation) knows the module it drew is
    // gone when the two no longer match. Read on the GL thread, raised on loader and message
    // threads.
    std::atomic<std::uint32_t> generation { 0 };

    // [loader or message] A free record. Also clears the instrument flag, so that a synth that
    // leaves the slot no longer pulls pitch modules ahead of whatever comes next. The
    // generation is kept.
    void Reset();

    static PanelLayout ClearedPanelLayout() noexcept;
};
