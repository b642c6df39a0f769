// The VST2 interface for JUCE's wrapper and host, taken from Debian's fst-dev headers.
// JUCE includes <pluginterfaces/vst2.x/aeffect.h> and <.../aeffectx.h>; the two
// forwarding headers beside this file lead here.
//
// One layout difference matters: fst declares VstSpeakerArrangement::speakers[] as a
// flexible array, while JUCE's allocation arithmetic assumes an eight-entry array
// (max (8, n) - 8 extra entries after the struct). With the flexible array a hosted VST2
// writes past its allocation on its first prepare. So fst's typedef is renamed out of the
// way and the eight-entry struct is declared with the same member layout.
#ifndef TONVEXA_FST_COMPAT_H
#define TONVEXA_FST_COMPAT_H

#define FST2VST 1
#define FST_DONT_DEPRECATE_UNKNOWN 1
#define VstSpeakerArrangement fst_FlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    VstSpeakerProperties speakers[8];
};
static_assert (sizeof (VstSpeakerProperties) == 112, "unexpected VstSpeakerProperties size");

#endif
