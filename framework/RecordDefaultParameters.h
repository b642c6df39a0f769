#pragma once

// Recording a module's default parameter values: every node of the slot's stored block that
// is not a link is copied into the slot's block of default values (what "reset to default"
// and the modified marks compare against). A module calls it at the end of its constructor,
// after writing its initial values.

#include "framework/ModuleAPI.h"

// [message or loader] `slot` 0 means the caller's own slot (the host API's slot index).
inline void RecordDefaultParameters (ModuleAPI& api, int slot) noexcept
{
    if (slot == 0)
        api.GetSlotIndex (&slot);
    api.RememberParameters (slot);
}
