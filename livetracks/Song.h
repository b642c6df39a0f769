#pragma once

#include <map>
#include <memory>
#include <vector>

class Track;

// An undoable edit of a song's tracks. Perform applies it and says whether it was applied (the
// caller then keeps the command); Undo takes it back and says whether it did. Used on the thread
// that edits the song ([any], one at a time).
class Command
{
public:
    virtual ~Command() = default;
    virtual bool Perform() = 0;
    virtual bool Undo() = 0;

protected:
    Command() = default;
    Command(const Command&) = default;
    Command& operator=(const Command&) = default;
};

// The owner of a piece's tracks, their pinned bars and the undo history of track edits. Every
// track of a song carries the same bar markers (bar n is the n-th marker of each). A song is
// edited on one thread at a time; every function is [any] for that thread.
class Song
{
public:
    std::vector<std::unique_ptr<Command>> history; // performed track edits, most recent last
    std::vector<std::shared_ptr<Track>> tracks;    // in the order edits visit them
    std::map<int, int> pins;                       // bar number -> the time (ms) it is pinned at

    Song() = default;
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    // Tracks that outlive the song (other owners still hold them) forget it.
    ~Song();

    // [any, allocates] A new empty track of this song with the given tempo, appended to tracks.
    std::shared_ptr<Track> NewTrack(int tempo);
};
