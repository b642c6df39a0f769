#pragma once

#include <cstdint>

// The panel descriptor a processor reports for its module (module operation GetPanelLayout);
// each player slot record keeps a copy. Binding layout: external module libraries fill it.
struct PanelLayout
{
    float width = 2.0f;          // panel width in panel units
    uint8_t layout[4] = {};      // layout data
    // Three further layout bytes and, in the top byte, the kind byte (255: no kind). The chain
    // module stores an ARGB colour here through the host API's SetSlotColour.
    uint32_t colourWord = 0xFF000000u;
    uint32_t flags = 0;          // the style word; 2 gives the default panel a bypass button

    uint8_t KindByte() const noexcept { return (uint8_t) (colourWord >> 24); }
};
static_assert (sizeof (PanelLayout) == 16);
