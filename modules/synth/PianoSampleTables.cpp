#include "modules/synth/PianoSampleTables.h"

// Made by the build (tonvexa_piano_tables) and pulled in with .incbin: the electric piano's
// table in a writable section (its loop ends are faded in place once), the piano's read-only.
extern "C" std::int16_t tonvexa_epiano_table[];
extern "C" const std::int16_t tonvexa_piano_table[];

namespace piano_sample_tables_detail
{
// Blends the 51 samples that end each faded group's loop towards the samples one loop length
// earlier, so the jump back at the loop end does not click in a recording whose loop is not
// seamless. x falls from 1 by 0.02 in single precision while it stays above 0.
void FadeLoopEnds (std::int16_t* samples) noexcept
{
    using namespace piano_layout;
    for (int g = 0; g < kEPianoFadedGroups; ++g)
    {
        const int e = kEPianoKeyGroups[g].end;
        const int l = kEPianoKeyGroups[g].loop;
        float x = 1.0f;
        for (int i = 0; x > 0.0f; ++i)
        {
            const float blended = (1.0f - x) * (float) samples[e - i] + x * (float) samples[e - l - i];
            samples[e - i] = (std::int16_t) (int) blended; // truncation towards zero
            x -= 0.02f;
        }
    }
}
} // namespace piano_sample_tables_detail

const std::int16_t* EPianoSampleTable() noexcept
{
    // The static's initialisation runs once per process; concurrent first callers wait for it.
    static const bool faded = (piano_sample_tables_detail::FadeLoopEnds (tonvexa_epiano_table), true);
    (void) faded;
    return tonvexa_epiano_table;
}

const std::int16_t* PianoSampleTable() noexcept { return tonvexa_piano_table; }
