/*
 * Scans samples until one is non-zero, then latches that, sparing later calls the scan.
 */
#include "framework/HeardInput.h"

void HeardInput::NoteInput (const float* samples, int count) noexcept
{
    if (samples == nullptr || heard.load (std::memory_order_relaxed))
        return;
    // Negative zero counts as silence, NaN as heard.
    for (int i = 0; i < count; ++i)
        if (samples[i] != 0.0f)
        {
            heard.store (true, std::memory_order_relaxed);
            return;
        }
}
