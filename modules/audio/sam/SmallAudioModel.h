#pragma once

// A Small Audio Model: how one instrument sounds note by note, as analysis frames taken every
// 128 samples. Each frame names the MIDI note it belongs to and holds level codes (one byte
// per level, see LevelCode) of the note's harmonics and of the noise between them, grouped into
// the 29 columns of the band table.
//
// The ".sam" file caches a model: an archive file tree with one entry "model" (little-endian):
// version byte 1, seven reserved bytes, int32 hop in hundredths of a millisecond (290 at
// 44100 Hz, 267 at 48000 Hz), int32 frame count N (4000..100000), N note bytes, then 32 planes
// of N bytes, plane p holding column harmonicBands[p] of every frame. Only columns 0..19 of
// harmonicLevels travel in the file; everything else is rebuilt or stays empty.
//
// Threads: the model is filled by its owner's constructing thread (reading the cache) or by
// the build thread; the audio and GL threads read it only after they see modelReady set
// (release on store, acquire on load). It is never written after that.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FileTree;

namespace sam
{
constexpr int kMaxFrames = 100000;    // rows of the level matrices
constexpr int kColumns = 32;          // bytes per matrix row (29 used)
constexpr int kHarmonics = 128;
constexpr int kMinFileFrames = 4000;  // fewer frames are never written to a file
constexpr int kAttackSampleCount = 10240;
constexpr int kAttackBins = 2048;

constexpr const char* kEntryName = "model";
constexpr const char* kVersionMessage = "Unsupported SAM version. Check for software updates.";
constexpr const char* kCorruptMessage = "SAM file is corrupt.";
constexpr const char* kCorruptedMessage = "SAM file is corrupted.";
constexpr const char* kNotLoadedMessage = "SAM file could not be loaded";

// round(2.5 x dB + 250) clamped to 0..255, dB = 20 log10(magnitude) floored at -100 dB (a
// magnitude of 0 or below counts as -100 dB); halves round away from zero. [any]
std::uint8_t LevelCode (double magnitude) noexcept;
// The gain of a level code: 10^(((code - 250) / 2.5) / 20), 0 for code 0. [any]
float LevelGain (int code) noexcept;
// Whether harmonic h (0..127) is one of the 29 representatives of the band table. [any]
bool IsRepresentative (int h) noexcept;
// The largest representative harmonic not above h. [any]
int RepresentativeAtOrBelow (int h) noexcept;
// Fills bandHarmonics[32] (representative of each column, 29 used, the rest 0) and
// harmonicBands[128] (column of each harmonic; 114..127 give the empty column 29). [any]
void BuildBandTable (std::int32_t* bandHarmonics, std::int32_t* harmonicBands) noexcept;
// The hop word of a rate: floor(128 / rate x 100000 + 0.5); 0 for a rate of 0 or below. [any]
int HopWord (int sampleRate) noexcept;
// Whether a hop word is one the reader takes (267 or 290). [any]
bool IsKnownHop (int hop) noexcept;
// The cache file name of a model name: the name itself plus ".sam" when it is one safe file
// name component (no separators, no "." or "..", no drive colon, no control characters, at most
// 120 bytes), else "sam-" and a hexadecimal hash of the name plus ".sam". [any]
std::string CacheFileName (const std::string& modelName);
} // namespace sam

class SmallAudioModel
{
public:
    // [message / loader] Allocates the zeroed matrices and attack tables; builds the band table.
    SmallAudioModel();
    SmallAudioModel (const SmallAudioModel&) = delete;
    SmallAudioModel& operator= (const SmallAudioModel&) = delete;

    // Row pointers of the level matrices; null for frames outside 0..99999. [any]
    std::uint8_t* HarmonicRow (int frame) noexcept;
    const std::uint8_t* HarmonicRow (int frame) const noexcept;
    std::uint8_t* NoiseRow (int frame) noexcept;
    const std::uint8_t* NoiseRow (int frame) const noexcept;
    // The code of a frame and column; 0 (silence) outside the matrices. [any]
    int HarmonicCode (int frame, int column) const noexcept;

    // [builder] Clears the frame vectors and both matrices (not the attack tables).
    void ClearFrames() noexcept;

    // Start phases (turns, 0..1) and amplitudes of harmonics 0..127 of a note from its attack
    // tables at `rate`; harmonics above 20000 Hz are left untouched. [audio / any]
    void GetAttackHarmonics (int note, float rate, float* phases, float* amplitudes) const noexcept;

    float* AttackSamples (int note) noexcept { return attackSamples.get() + (std::size_t) note * sam::kAttackSampleCount; }
    const float* AttackSamples (int note) const noexcept
    {
        return attackSamples.get() + (std::size_t) note * sam::kAttackSampleCount;
    }
    float* AttackPhases (int note) noexcept { return attackPhases.get() + (std::size_t) note * sam::kAttackBins; }
    float* AttackMagnitudes (int note) noexcept { return attackMagnitudes.get() + (std::size_t) note * sam::kAttackBins; }

    std::vector<std::int32_t> frameNotes;
    std::vector<float> framePitch;
    std::vector<float> frameFinePitch;
    std::vector<float> framePitchScore;
    std::vector<float> frameLevel;
    std::vector<std::int32_t> frameSegments;
    std::int32_t bandHarmonics[sam::kColumns] {};
    std::int32_t harmonicBands[sam::kHarmonics] {};
    std::unique_ptr<std::uint8_t[]> harmonicLevels; // kMaxFrames x kColumns
    std::unique_ptr<std::uint8_t[]> noiseLevels;    // kMaxFrames x kColumns
    std::int32_t noteStartFrames[sam::kHarmonics] {};
    std::unique_ptr<float[]> attackSamples;         // 128 x 10240
    double attackSampleRate = 0.0;
    std::unique_ptr<float[]> attackPhases;          // 128 x 2048, turns
    std::unique_ptr<float[]> attackMagnitudes;      // 128 x 2048
    float noteFrequencies[sam::kHarmonics] {};
    std::atomic<bool> modelReady { false };
    std::atomic<float> buildProgress { 0.0f };
    std::string modelName = "unknown";

    // [any] modelReady with acquire order.
    bool IsReady() const noexcept { return modelReady.load (std::memory_order_acquire); }
    // [builder / constructor] Sets modelReady with release order, after the last write.
    void MarkReady() noexcept { modelReady.store (true, std::memory_order_release); }
};

// [builder] Writes the ".sam" file of the model's frames at `path`. Nothing is written with
// fewer than 4000 frames or at a rate whose hop the reader refuses; beyond 100000 frames only
// the first 100000 go. Answers whether a file was saved.
bool WriteSmallAudioModel (const SmallAudioModel& model, const std::string& path, int sampleRate);

// [any] The "model" entry's bytes of a model (the same checks as WriteSmallAudioModel; false
// and nothing appended when it would write nothing).
bool SerialiseSmallAudioModel (const SmallAudioModel& model, int sampleRate, std::vector<std::uint8_t>& out);

// [constructor] Reads entry "model" of an opened archive into frameNotes (appended) and the
// model's harmonicLevels through its band table. Empty text on success, else the reason:
// the version text (version byte or hop), "SAM file is corrupt." (frame count outside
// 4000..100000, or a note above 127), "SAM file is corrupted." (size not 16 + 33 N, also an
// entry shorter than its header). A refused entry leaves frameNotes as it was.
std::string ReadSmallAudioModel (FileTree& tree, std::vector<std::int32_t>& frameNotes, SmallAudioModel& model);

// [builder / constructor] Numbers each note run's segments into frameSegments and finds each
// note's start frame into noteStartFrames[128] (0: none).
void FindNoteSegments (const std::vector<std::int32_t>& frameNotes, const SmallAudioModel& model,
                       std::int32_t* noteStartFrames, std::vector<std::int32_t>& frameSegments);
