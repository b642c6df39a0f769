#pragma once

// The layouts of the two sampled pianos' recordings and the shared tables that hold them.
//
// Both recordings are 16-bit mono tables cut into key groups: a group's samples lie in
// start..end and its sustained part loops over the last loop-length samples before end. The
// sample values are stand-ins that the build generates (tonvexa_piano_tables) and embeds: per
// group a decaying tone at the group's root key whose tail repeats exactly over the loop.
//
// Threads: the tables are built into the program image; the electric piano's table is written
// once (its loop cross-fade) by the first core constructed, on the message thread, before any
// core renders. After that both tables are read-only and shared by every core.

#include <cstdint>

// One key group: root key, highest key it plays, first and last sample, loop length.
struct PianoKeyGroup
{
    std::int32_t root;
    std::int32_t high;
    std::int32_t start;
    std::int32_t end;
    std::int32_t loop;
};

namespace piano_layout
{
// Electric piano: 32 kHz, eleven key ranges with three velocity layers (1-48, 49-80, 81-127).
// Only every third record (the lowest layer) carries root and high key.
inline constexpr int kEPianoSamples = 422414;
inline constexpr float kEPianoRate = 32000.0f;
inline constexpr int kEPianoGroups = 33;
inline constexpr PianoKeyGroup kEPianoKeyGroups[kEPianoGroups] = {
    { 36, 39, 0, 8476, 4400 },           { 0, 0, 8477, 16248, 4903 },         { 0, 0, 16249, 34565, 6398 },
    { 43, 45, 34566, 41384, 3938 },      { 0, 0, 41385, 45760, 1633 },        { 0, 0, 45761, 65211, 5245 },
    { 48, 51, 65212, 72897, 2937 },      { 0, 0, 72898, 78626, 2203 },        { 0, 0, 78627, 100387, 6368 },
    { 55, 57, 100388, 116297, 10452 },   { 0, 0, 116298, 127661, 5217 },      { 0, 0, 127662, 144113, 3099 },
    { 60, 63, 144114, 152863, 4284 },    { 0, 0, 152864, 173107, 3916 },      { 0, 0, 173108, 192734, 2937 },
    { 67, 69, 192735, 204598, 4732 },    { 0, 0, 204599, 218995, 4733 },      { 0, 0, 218996, 233801, 2285 },
    { 72, 75, 233802, 248011, 4098 },    { 0, 0, 248012, 265287, 4099 },      { 0, 0, 265288, 282255, 3609 },
    { 79, 81, 282256, 293776, 2446 },    { 0, 0, 293777, 312566, 6278 },      { 0, 0, 312567, 330200, 2283 },
    { 84, 87, 330201, 348889, 2689 },    { 0, 0, 348890, 365675, 4370 },      { 0, 0, 365676, 383661, 5225 },
    { 91, 93, 383662, 393372, 2811 },    { 0, 0, 383662, 393372, 2811 },      { 0, 0, 393373, 406045, 4522 },
    { 96, 999, 406046, 414486, 2306 },   { 0, 0, 406046, 414486, 2306 },      { 0, 0, 414487, 422408, 2169 },
};
// Groups 0..27 have their loop ends cross-faded; 28..32 are left as they are (28 and 31 share
// their samples with 27 and 30).
inline constexpr int kEPianoFadedGroups = 28;

// Acoustic piano: 22.05 kHz, fifteen groups; the last four samples repeat the final value, and
// playback reads up to index 586,344.
inline constexpr int kPianoSamples = 586349;
inline constexpr float kPianoRate = 22050.0f;
inline constexpr int kPianoGroups = 15;
inline constexpr PianoKeyGroup kPianoKeyGroups[kPianoGroups] = {
    { 36, 37, 0, 36275, 14774 },         { 40, 41, 36278, 83135, 16268 },     { 43, 45, 83137, 146756, 33541 },
    { 48, 49, 146758, 204997, 21156 },   { 52, 53, 204999, 244908, 17191 },   { 55, 57, 244910, 290978, 23286 },
    { 60, 61, 290980, 342948, 18002 },   { 64, 65, 342950, 391750, 19746 },   { 67, 69, 391752, 436915, 22253 },
    { 72, 73, 436917, 468807, 8852 },    { 76, 77, 468809, 492772, 9693 },    { 79, 81, 492774, 532293, 10596 },
    { 84, 85, 532295, 560192, 6011 },    { 88, 89, 560194, 574121, 3414 },    { 93, 999, 574123, 586343, 2399 },
};
} // namespace piano_layout

// [message] The electric piano's table, its loop ends cross-faded: the first call fades it
// (once per process, whatever thread calls first; later calls wait for that one) and every call
// answers the same table. Call it while constructing a core, never on the audio thread.
const std::int16_t* EPianoSampleTable() noexcept;

// [any] The acoustic piano's table, read-only.
const std::int16_t* PianoSampleTable() noexcept;
