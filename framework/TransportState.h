#pragma once

#include <atomic>
#include <cstdint>

// The engine's published transport record. Modules read it directly, without locks;
// every field is atomic by itself, the record as a whole is not one snapshot.
struct TransportState
{
    std::atomic<int32_t> blockIndex { 0 };          // position in 128-sample blocks
    std::atomic<int32_t> tempo { 120 };             // beats per minute
    std::atomic<uint8_t> playing { 0 };
    std::atomic<int32_t> recording { 0 };
    std::atomic<int8_t> timeSignatureNumerator { 4 };
    std::atomic<int8_t> timeSignatureDenominator { 4 };
    std::atomic<double> ppqPosition { 0.0 };        // quarter notes
    std::atomic<double> beatClock { 4.0 };          // never stops; modulation time base
    std::atomic<double> clampedBeatClock { 0.0 };   // beatClock limited to 0 .. 1e6
    std::atomic<int32_t> request { 0 };             // 0 none, 1 start, 2 or 3 stop
    std::atomic<double> scrub { 0.0 };              // seconds added per block
    std::atomic<int32_t> ownTempo { 120 };          // written by the patch settings module
    std::atomic<uint8_t> ownPlaying { 0 };
    std::atomic<int32_t> blockCounter { -1 };       // -1 while not prepared
    std::atomic<int32_t> ownPosition { 0 };         // samples
    // 1 while the host renders offline (faster than real time): modules whose work runs on
    // another thread wait for it within the block. Set by the engine at the start of every
    // block from what the processor published; written on the audio thread only.
    std::atomic<uint8_t> offline { 0 };
};
