#pragma once

#include <cstdint>
#include <string_view>

struct ModuleAPI;

// What the rack reads of the audio path each frame: the sample rate (0 when the standalone
// program gets no audio set-up), the sample count of the last host call, the host's averaged
// queue latency (0 below 128 samples) and the engine's count of 128-sample blocks so far.
struct RackAudioReadings
{
    std::int32_t rate = 0;
    std::int32_t hostBlock = 0;
    std::int32_t latency = 0;
    std::int32_t blockCount = 0;
};

// The rack's check of the audio path, run once per frame: it keeps the engine's block count of
// the newest 120 frames and chooses the first warning that applies, worded for the standalone
// program or for a plug-in in a host. The history starts at zero, so a new rack sees the
// whole block count as the progress of its first 100 frames.
//
// GL thread. Reads atomics through the host API and writes the text into a fixed buffer:
// nothing allocates. [gl]
class RackAudioStatus
{
public:
    static constexpr int kHistory = 120;
    // Frames whose block counts are compared: the newest entry and the 99 before it.
    static constexpr int kWindow = 100;
    // Sample rates the engine runs at.
    static constexpr std::int32_t kRates[] = { 44100, 48000, 88200, 96000 };
    // The largest host block that still plays in real time.
    static constexpr std::int32_t kMaxBlock = 256;

    explicit RackAudioStatus (bool standalone) noexcept;

    // Reads the audio set-up, the host's block size and latency and the engine's block count
    // through `api`, then Evaluate. [gl]
    std::string_view Update (ModuleAPI& api) noexcept;
    // Records the block count in the history and answers the warning for the readings; empty
    // when nothing is wrong. The text stays valid until the next call. [gl]
    std::string_view Evaluate (const RackAudioReadings& readings) noexcept;
    // The largest minus the smallest block count of the newest 100 entries (entries not yet
    // written count as 0).
    std::int32_t BlockSpread() const noexcept;

    bool IsStandalone() const noexcept { return standalone; }

private:
    std::string_view Choose (const RackAudioReadings& readings, std::int32_t spread) noexcept;
    std::string_view Format (const char* before, std::int32_t number, const char* after) noexcept;

    bool standalone;
    std::int32_t history[kHistory] {};
    std::int32_t newest = 0;
    char text[256] {};
};
