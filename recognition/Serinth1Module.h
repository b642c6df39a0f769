#pragma once

// The bowed-string tracker ("Cordaro 3", also "Cordaro"): the base tracker built for cello,
// viola and violin (instrument kind 30, notes 36 to 91) with the final stage that tracks up to
// two notes. It adds only its two settings in the patch: the lowest note and the noise floor.
//
//   lowest note : 36
//   noise floor : -80
//
// Threads: as the base tracker; construction, Save and Load on the message or loader thread.

#include "recognition/BaseTrackerModule.h"

struct LoadData;

class Serinth1Module : public BaseTrackerModule
{
public:
    static constexpr int kKind = 30;
    static constexpr int kLowestNote = 36;
    static constexpr int kHighestNote = 91;

    // [message or loader] The base tracker with the final stage, then the settings (or, without
    // settings that load, the saved state, which this module ignores).
    Serinth1Module (ModuleAPI& api, bool threaded, const LoadData& data);

    // [message] "lowest note : <n>" and "noise floor : <dB>", each on a line of its own.
    bool Save (ByteBuffer& out) override;
    // [message or loader] False without settings. A "lowest note" above 0 becomes the lowest
    // note (the highest stays); a "noise floor" of -51 dB or lower sets parameter 8 to
    // (dB + 90) / 20 within 0..1; other values, and missing keys, change nothing.
    bool Load (const LoadData& data) override;
};
