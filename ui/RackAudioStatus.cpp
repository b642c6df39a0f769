/*
 * Turns one frame's readings of the audio path into at most one warning sentence. Update gathers
 * the readings and hands them to Evaluate, which stores the block count in a ring and lets Choose
 * pick the text from the readings and the ring's spread. The ring measures progress in calls, so
 * Evaluate has to run once per frame. The returned view points at a literal or at the member
 * buffer that Format overwrites.
 */
#include "ui/RackAudioStatus.h"

#include "framework/ModuleAPI.h"
#include "framework/TransportState.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

RackAudioStatus::RackAudioStatus (bool standaloneProgram) noexcept : standalone (standaloneProgram) {}

std::string_view RackAudioStatus::Update (ModuleAPI& api) noexcept
{
    RackAudioReadings readings;
    int rate = 0, block = 0;
    const bool running = api.GetAudioSetup (&rate, &block);
    readings.rate = (! running && api.IsStandalone()) ? 0 : rate;
    int hostBlock = 0, latency = 0;
    api.GetHostLatency (&hostBlock, &latency);
    readings.hostBlock = hostBlock;
    readings.latency = latency;
    // The engine counts its blocks with atomic increments on the audio thread; a relaxed read
    // is enough, as each frame recomputes the status from scratch.
    const auto* transport = api.GetTransport();
    readings.blockCount = transport != nullptr ? transport->blockCounter.load (std::memory_order_relaxed) : 0;
    return Evaluate (readings);
}

std::int32_t RackAudioStatus::BlockSpread() const noexcept
{
    std::int32_t lowest = history[newest];
    std::int32_t highest = lowest;
    for (int k = 1; k < kWindow; ++k)
    {
        // Adding kHistory keeps the index from going negative: with newest at 5 and k at 99 this
        // reads slot 26.
        const std::int32_t value = history[(newest - k + kHistory) % kHistory];
        lowest = std::min (lowest, value);
        highest = std::max (highest, value);
    }
    return highest - lowest;
}

std::string_view RackAudioStatus::Evaluate (const RackAudioReadings& readings) noexcept
{
    // The index moves before the write, so newest names the entry just stored and BlockSpread
    // includes this frame.
    newest = (newest + 1) % kHistory;
    history[newest] = readings.blockCount;
    return Choose (readings, BlockSpread());
}

std::string_view RackAudioStatus::Format (const char* before, std::int32_t number, const char* after) noexcept
{
    const int n = std::snprintf (text, sizeof text, "%s%d%s", before, (int) number, after);
    // snprintf answers the length the full text needed, or a negative value on failure. The clamp
    // keeps the view inside the buffer: 300 becomes 255, and -1 becomes an empty text.
    return std::string_view (text, (size_t) std::clamp (n, 0, (int) sizeof text - 1));
}

std::string_view RackAudioStatus::Choose (const RackAudioReadings& r, std::int32_t spread) noexcept
{
    const bool rateSupported = std::find (std::begin (kRates), std::end (kRates), r.rate) != std::end (kRates);
    if (standalone)
    {
        // Zero is missing from kRates too, so this test must come first or absent audio would read
        // as an unsupported rate of 0 Hz.
        if (r.rate == 0)
            return "Error: Not receiving any audio from the audio interface...";
        if (! rateSupported)
            return Format ("Error: Your interface runs an unsupported samplerate (", r.rate, " Hz).");
        if (r.hostBlock == 0)
            return "Error: Your audio interface isn't running...";
        if (r.hostBlock > kMaxBlock)
            return Format ("Error: Buffer size is too high for real time usage (", r.hostBlock,
                           "). Setup your audio interface in preferences.");
        if (r.latency != 0)
            return Format ("Error: Your audio interface runs at a unsupported buffer size. (", r.hostBlock,
                           "). Setup your audio interface in preferences.");
        // The 100 entries span 99 frame steps, so 99 or less means at most one block per frame on
        // average. For comparison, 48000 Hz makes 375 blocks a second, about 619 over 99 steps at
        // 60 frames a second.
        if (spread <= 99)
            return "Error: Your audio system has hickups. Check your DPC latency for better performance.";
        return {};
    }
    if (! rateSupported)
        return Format ("Error: Your DAW runs an unsupported samplerate (", r.rate, " Hz).");
    if (r.hostBlock > kMaxBlock)
        return Format ("Error: Your DAW runs with too much latency (", r.hostBlock,
                       "). Setup your DAW to run at small buffer sizes (128).");
    if (r.latency != 0)
        return Format ("Error: Your DAW runs at a variable buffer size and causes latency (", r.latency,
                       "). Set your DAW to run fixed buffers (128).");
    if (r.hostBlock == 0)
        return "Your DAW sends no audio into Tonvexa. Enable input for the track.";
    // Must precede the next test, which zero would also pass: a count that stands still gets the
    // no-audio text, a slow one the buffer-size text.
    if (spread == 0)
        return "Your DAW sends no audio into Tonvexa.";
    if (spread <= 99)
        return Format ("Error: Your DAW runs at large buffer sizes and causes latency (", r.hostBlock,
                       "). Change audio settings in the DAW.");
    return {};
}
