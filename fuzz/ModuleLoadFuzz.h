#pragma once

// The input as a module's settings block and as its saved state block, through the constructors
// of one or more module kinds: any bytes must load, or be refused, without crashing.

#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace tonvexa::fuzz
{
template <typename Module, typename Save>
void LoadAndSave (SecretModuleAPI& slotApi, const LoadData& data, Save& save)
{
    Module module (slotApi, data);
    ByteBuffer out;
    save (module, out);
}

template <typename Module>
void LoadOnly (SecretModuleAPI& slotApi, const LoadData& data)
{
    Module module (slotApi, data);
}

// Each of Modules is made from the parsed settings block and written back with
// `save (module, out)`, then made again from the raw bytes as a state block.
template <typename... Modules, typename Save>
void LoadAsSettingsAndState (SecretModuleAPI& slotApi, const uint8_t* data, size_t size, Save&& save)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return;
    PatchNode root ('b');
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    parser.ParseBlock (root);

    LoadData settings;
    settings.settings = &root;
    (LoadAndSave<Modules> (slotApi, settings, save), ...);

    LoadData state;
    state.state = data;
    state.stateSize = (int) size;
    (LoadOnly<Modules> (slotApi, state), ...);
}
} // namespace tonvexa::fuzz
