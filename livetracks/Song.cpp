/*
 * Links each new track to its song and, on destruction, unlinks only listed tracks that still
 * point to it.
 */
#include "livetracks/Song.h"

#include "livetracks/Track.h"

Song::~Song()
{
    for (const std::shared_ptr<Track>& track : tracks)
        if (track != nullptr && track->song == this)
            track->song = nullptr;
}

std::shared_ptr<Track> Song::NewTrack(int tempo)
{
    auto track = std::make_shared<Track>(tempo);
    track->song = this;
    tracks.push_back(track);
    return track;
}
