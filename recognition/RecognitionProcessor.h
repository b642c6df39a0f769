#pragma once

#include "livetracks/NoteSet.h"

#include <atomic>
#include <cstdint>

struct DedoridFrame;

// Per-hop summary a recognizer hands its tracker module beside the note frame. A plain record
// owned by the caller; written only by a Process call that returns true.
struct RecognitionInfo
{
    NoteSet notes = 0;                  // the hop's final note set
    std::int32_t reserved0 = 0;         // written as 0
    float level = 0.0f;                 // root mean square of the analysis frame
    std::uint64_t reserved1 = 0;        // written as 0
    double hopMs = 0.0;                 // duration of the hop in milliseconds
    bool changed = false;               // the note set differs from the previous hop's
    float candidateScore[128] = {};     // score of each candidate at its MIDI note, 0 elsewhere
    float novelty = 0.0f;               // spectral novelty of the hop (polyphonic recognizer)
    float confidence = 0.0f;            // how well the final set explains the spectrum (polyphonic)
    NoteSet harmonics = 0;              // notes heard only as upper harmonics of a sounding note,
                                        // left out of the set (polyphonic)
};

// Common interface of the two second-generation recognizers. The tracker module builds one on
// its own thread and calls Process once per 256-sample block on its analysis thread; the panel
// may change the sensitivity from the message thread and read the detection level from the GL
// thread at any time (relaxed atomics: single values, nothing else is published with them).
class RecognitionProcessor
{
public:
    RecognitionProcessor() = default;
    virtual ~RecognitionProcessor() = default;
    RecognitionProcessor(const RecognitionProcessor&) = delete;
    RecognitionProcessor& operator=(const RecognitionProcessor&) = delete;

    // [worker] Feeds one block of count samples. True when a hop was analysed and frame and
    // info were written; false leaves both untouched. The int is not read.
    virtual bool Process(const float* samples, int count, int unused, DedoridFrame& frame,
                         RecognitionInfo& info) noexcept = 0;

    // [any] Per-note and global side values of the recognizer.
    virtual float NoteValue(int note) const noexcept { return 0.0f; }
    virtual float GlobalValue() const noexcept { return 0.0f; }

    // [any] Sensitivity 0..1 (not clamped); the candidate threshold is 10 × sensitivity.
    virtual float GetSensitivity() const noexcept { return sensitivity.load(std::memory_order_relaxed); }
    virtual void SetSensitivity(float value) noexcept { sensitivity.store(value, std::memory_order_relaxed); }

    // [any] Detection level of the last analysed hop (the panel shows twice this value).
    virtual float GetDetectionLevel() const noexcept { return detectionLevel.load(std::memory_order_relaxed); }

    // [message, before tracking starts] Single-voice mode and pitch-following re-attack of the
    // temporal tracking; the guitar module sets (2, 2) for the mono and (0, 0) for the poly one.
    virtual void SetTrackingMode(int singleVoice, int pitchFollowing) noexcept
    {
        singleVoiceMode = singleVoice;
        pitchFollowingReattack = pitchFollowing;
    }

    int GetSingleVoiceMode() const noexcept { return singleVoiceMode; }
    int GetPitchFollowingReattack() const noexcept { return pitchFollowingReattack; }

protected:
    int singleVoiceMode = 0;
    int pitchFollowingReattack = 0;
    std::atomic<float> sensitivity { 0.15f };
    std::atomic<float> detectionLevel { 0.0f };
};
