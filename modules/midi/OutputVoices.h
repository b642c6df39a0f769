#pragma once

// Steps shared by the MIDI effects that keep an output frame of their own and follow input
// notes with it (voice transformers, retuning, vibrato).

#include "framework/DedoridFrame.h"

// [audio] Starts a block of the output frame: the input's events, flags word and block length.
inline void BeginOutputFrame (DedoridFrame& output, const DedoridFrame& input)
{
    DedoridFrame::CopyEvents (output, input);
    output.reserved = input.reserved;
    output.blockMs = input.blockMs;
}

// [audio] For each id in order: removes the first output voice with that id (later voices move
// down) and, with a map, erases the id's entry even when no voice had it.
template <class Map>
void RemoveOutputVoices (DedoridFrame& output, const int* ids, int count, Map* map) noexcept
{
    for (int r = 0; r < count; ++r)
    {
        for (int i = 0; i < output.voiceCount; ++i)
            if (output.voices[i].nid == ids[r])
            {
                output.RemoveVoiceAt (i);
                break;
            }
        if (map != nullptr)
            map->Erase (ids[r]);
    }
}
