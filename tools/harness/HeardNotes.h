#pragma once

// Turns the MIDI a host (or a JACK port) receives into played notes: note-ons and -offs with
// their times, each note's pitch being its key plus the bend its channel had before the
// note-on. Used by the harness road and the JACK probe. [any] thread, one at a time; allocates.

#include "tools/harness/RoadScore.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonvexa::road
{
class HeardNotes
{
public:
    // defaultBendRange: semitones of full bend until the set-up announces one.
    explicit HeardNotes (double defaultBendRange = 2.0) : fallbackRange (defaultBendRange) {}

    // One message (status byte first); seconds = its time, heardAt = the end of the block that
    // held it. Bend ranges come from registered parameter 0 (data entry: semitones, then
    // cents). A channel without a range of its own takes the one sent on a member channel
    // (2 .. 15, the MPE form), else the one sent on channel 1 (the multichannel form), else the
    // default. Note-on with velocity 0 is a note-off; a note-off ends the oldest sounding note
    // of its key and channel; all sound off / all notes off end the channel's notes; reset all
    // controllers centres its bend.
    void Take (const std::uint8_t* bytes, int size, double seconds, double heardAt);

    const std::vector<PlayedNote>& Notes() const noexcept { return notes; }
    std::vector<PlayedNote>& Notes() noexcept { return notes; }

private:
    struct Channel
    {
        int bend = 0;              // -8192 .. 8191
        int rpnMsb = 127, rpnLsb = 127;
        double range = -1.0;       // semitones; < 0 until the channel's own range came
    };
    void Controller (int channel, int number, int value, double seconds);
    double RangeOf (int channel) const;

    double fallbackRange;
    std::vector<PlayedNote> notes;
    std::vector<size_t> sounding;
    std::array<Channel, 16> channels {};
};
} // namespace tonvexa::road
