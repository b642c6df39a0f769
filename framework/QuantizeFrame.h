#pragma once

// Semitone quantisation of a frame: turns the gliding voices of an input frame into notes
// that stay on one MIDI note and are struck again (new id) when the input moves more than a
// threshold away, for instruments that play fixed semitones.

#include "framework/FlatIntMap.h"

struct DedoridFrame;

// Input note id → output note id; holds, after each call, exactly the input voices of that
// step that have an output note.
using NoteIdMap = FlatIntMap<32>;

// [audio] / [worker] One step: copies the events and blockMs, strikes output notes for new
// input notes (every strike attempt consumes a note id), follows the mapped notes (re-striking
// past threshold semitones; threshold 0 pushes whole semitones), releases output notes no input
// maps to, and drops map entries of vanished input notes. With useStrike a re-struck note takes
// the input's strike, else its current pressure (at least 1). programChange is left alone.
// Allocates nothing unless the output's control-change list must grow.
void QuantizeFrame (const DedoridFrame& input, DedoridFrame& output, int threshold, NoteIdMap& idMap,
                    bool useStrike) noexcept;
