#pragma once

// One sampler voice: follows one note of the frame by note id and plays up to two regions,
// region A from layer 0 or 1 and region B from layer 2, each through two ladder filters.
//
// A voice's regions point into a group held by the module's audio thread (the held slot
// index keeps that group alive while the voice sounds); the voice owns no audio.
//
// Threads: voices live on the audio thread only. [audio]

#include "modules/sampler/SamplerLadderFilter.h"

struct SampleRegion;

struct SamplerVoice
{
    // A region the voice plays: the region of a held group, and that group's held slot.
    struct Region
    {
        const SampleRegion* region = nullptr;
        int held = -1;
    };

    int id = 0;
    int layer = -1;
    int note = 0;
    float pitch = 0.0f;
    double strike = 0.0;
    double pressure = 0.5;
    double brightness = 0.5;
    double glide = 0.0;
    double prevPressure = 0.5;
    double prevBrightness = 0.5;
    double prevGlide = 0.0;
    bool legato = false;
    bool released = false;
    double envelope = 1.0;
    Region regionA;
    Region regionB;
    float positionA = 0.0f;
    float positionB = 0.0f;
    bool followerVoice = false;
    SamplerLadderFilter filterAL;
    SamplerLadderFilter filterAR;
    SamplerLadderFilter filterBL;
    SamplerLadderFilter filterBR;
    // Set while rendering: a region of the voice was active in this block.
    bool activeThisBlock = false;
    bool renderedA = false;
    bool renderedB = false;

    // A fresh voice for the module's rate (see the field defaults; filters set up for `rate`).
    void Reset (int noteId, float rate) noexcept;
};
