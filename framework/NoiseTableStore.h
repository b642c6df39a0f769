#pragma once

#include <cstdint>

// The band-noise tables that WOBBLE modulation nodes read. A copy of such a node lives on in
// the player's pending and live parameter banks for a few blocks after its module has gone,
// and the audio thread may read the table through it then. So a table is never handed back
// to the system: a released table waits here and the next module that asks takes it as it is
// (it is read-only noise, the same for every reader). Memory stays at the largest number of
// tables in use at one time, 1 MB each.
namespace NoiseTableStore
{
// [message or loader] A table of BandNoiseTable::kSize floats: a released one, or a new one
// built with the modulators' band (one band of 1200 cents around one cycle per 172.27
// samples) from `seed`. Never null.
const float* Acquire (std::uint32_t seed);

// [message or loader] Gives a table back for reuse; null is ignored.
void Release (const float* table);

// [any] Tables made so far, for tests.
int TableCount();
} // namespace NoiseTableStore
