#pragma once

#include "livetracks/Song.h"
#include "livetracks/Track.h"

#include <memory>
#include <optional>
#include <vector>

// Pins one bar marker of a track at a new time: the same bar moves in every track of the song,
// the bars between it and its nearest pinned neighbours stretch linearly so that those stay
// put, and every track is re-timed from the positions of its groups. Made and performed by
// Track::Pin; kept in the song's history, which owns it, when it succeeds. Used on the thread
// that edits the song ([any]).
class Track::PinCommand : public Command
{
public:
    using History = std::vector<std::unique_ptr<Command>>;

    History* history;   // the song's history, where the previous command is looked up
    Track* track;       // the track the bar was moved on (not owned)
    int index;          // group index of the moved bar marker in that track
    int time;           // the time (ms) it is pinned at
    OldTimes oldTimes;  // time of every bar marker this command moved, before the move
    bool wasPinned = false; // the bar was in the song's pins already

    PinCommand(History& songHistory, Track& movedTrack, int markerIndex, int pinTime);

    // Replaces the previous command when it pinned the same marker of the same track (undone
    // and deleted), moves and stretches the bars, re-times every track, pins the bar and checks
    // the track: no group more than 250 ms before the one ahead of it, no marker within 250 ms
    // of the previous one. False with everything as it was before (the replaced pin restored)
    // when the check fails, the group is not a bar marker or some track lacks a moved bar.
    bool Perform() override;
    // Puts the moved markers back and re-times every track. The bar leaves pins unless it was
    // pinned before (then it keeps the time this command set). Always true.
    bool Undo() override;

private:
    Song* SongOf() const noexcept { return track->song; }
    // The marker's bar number counted among the track's markers; -1 when index is none.
    int BarNumber() const noexcept;
    // True when no group lies more than 250 ms before its predecessor and no marker lies within
    // 250 ms of the previous marker.
    bool TimesAreSound() const noexcept;

    std::optional<int> pinBefore_; // the pins entry before perform, restored if it fails
};
