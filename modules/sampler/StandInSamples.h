#pragma once

// Stand-in recordings for the built-in sample maps. The program carries six SFZ maps (Sax,
// Brass, Clarinet, Flute, Cello, Bassoon) but not the recordings they name, which cannot ship;
// as the sampled pianos play generated tables, each sample these maps name is synthesised when
// its group loads: a small additive model of the instrument's timbre at the region's key. The
// sample's file name says which instrument, articulation and layer:
//   "<instrument>_v1_<key>.wav", "<instrument>_v2_<key>.wav": soft and loud layer;
//   "cello_<articulation>_<key>.wav": legato forte / mezzo forte / piano, tremolo, trills half
//   tone / whole tone, pizzicato forte / mezzo forte, staccato down / up;
//   "bassoon_sus_<key>.wav", "bassoon_stacc_<key>.wav".
// Sustained sounds hold a seamless loop (every partial, the vibrato and the tremolo run a
// whole number of cycles over it, the breath noise repeats with it); staccato, pizzicato and
// trills play once. Deterministic: a name and key always give the same samples.
//
// Threads: runs on the thread that loads the group (patch loading, file choice, the panel's
// selector), never on the audio thread: it allocates.

#include "modules/sampler/SampleBank.h"

#include <juce_core/juce_core.h>

// The rate the stand-ins are made at; the group loader resamples them to the module's rate.
constexpr double kStandInRate = 44100.0;

// [any] Fills the region with the stand-in of the sample file `fileName` (its leaf name): mono
// audio at kStandInRate with kRegionTailFrames zero frames after it, `end`, loop points (none for
// sounds that play once), `sampleRate`; `offset` 0. The key is the region's key centre, or the
// number at the end of the name when the region has none. False, the region untouched, when
// the name is of no instrument of the built-in maps or no key in 1..127 is known.
bool MakeStandInSample (SampleRegion& region, const juce::String& fileName);
