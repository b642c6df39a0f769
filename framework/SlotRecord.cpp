/*
 * Puts a slot's record back to the values a new one starts with, field by field rather than in one
 * atomic step, ids first.
 */
#include "framework/SlotRecord.h"

PanelLayout SlotRecord::ClearedPanelLayout() noexcept
{
    PanelLayout layout;
    layout.width = 0.0f;
    layout.colourWord = 0xFF000000u; // kind byte 255, no layout data
    layout.flags = 0;
    return layout;
}

void SlotRecord::Reset()
{
    moduleId.exchange (0);
    slot.exchange (0);
    loadName.clear();
    loading.exchange (false);
    instrumentFlag = false;
    audioFlag = false;
    pluginFlag = false;
    pitchChanger.store (false);
    panelLayout = ClearedPanelLayout();
}
