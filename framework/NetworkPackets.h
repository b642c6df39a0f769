#pragma once

// The two datagrams that carry a block's notes and audio from the network sender ("Plenwire")
// to the network tracker of another instance: a note packet with every voice of the block's
// frame, and an audio packet with the block at 16 bits. Sender, receiver and tests share this
// one definition. All values are little-endian; floats are IEEE 754 single precision.
//
// Note packet, 8 + 112 x n bytes:
//   0 kind 0x08 | 1..2 0x2A 0x2A | 3 voice count n (0..16) | 4..7 send time (ms, low 32 bits)
//   then per voice: id, age, string (i32), pitch, pressure (at least 1), brightness (f32),
//   eleven harmonic frequency/amplitude pairs (f32).
// Audio packet, 8 + 256 x c bytes (c = 1, 2 or 6 channels):
//   0 c | 1..3 0x2A 0x2A 0x2A | 4..7 block number (u32) | 128 i16 samples per channel.
// The receiver tells them apart by length alone: no note packet has an audio packet's length.

#include "framework/DedoridFrame.h"

#include <cstdint>

class DedoridAudioBlock;

namespace NetworkPackets
{
inline constexpr int kSenderPort = 2117;
inline constexpr int kReceiverPort = 2118;

inline constexpr std::uint8_t kNoteKind = 0x08;
inline constexpr std::uint8_t kMarker = 0x2A;
inline constexpr int kHeaderBytes = 8;
inline constexpr int kVoiceRecordBytes = 112;
inline constexpr int kMaxNotePacketBytes = kHeaderBytes + kVoiceRecordBytes * DedoridFrame::kMaxVoices; // 1800

inline constexpr int kBlockSamples = 128;
inline constexpr int kChannelBytes = 2 * kBlockSamples;
inline constexpr int kMaxAudioChannels = 6;
inline constexpr int kMaxAudioPacketBytes = kHeaderBytes + kChannelBytes * kMaxAudioChannels; // 1544
// The most a receiver reads of one datagram.
inline constexpr int kMaxDatagramBytes = 2048;

// [any] A sample as the audio packet carries it: s x 32000 limited to -32000..32000 in float
// first, then truncated toward zero; NaN gives 0.
std::int16_t ToNetworkSample (float sample) noexcept;

// [any] The channels an audio packet of this block carries: 1 mono, 2 stereo, 6 for eight
// channels (pairs 1 to 3), 0 for every other format (no packet).
int AudioPacketChannels (const DedoridAudioBlock& block) noexcept;

// [any] Whether a datagram of this length is an audio packet (264, 520 or 1544 bytes).
bool IsAudioPacketLength (int length) noexcept;

// [any] Writes the note packet of the frame's voices (at most 16) into `out`, which holds
// kMaxNotePacketBytes; answers its length.
int WriteNotePacket (const DedoridFrame& frame, std::uint32_t sendTimeMs, std::uint8_t* out) noexcept;

// [any] Writes the audio packet of the block into `out`, which holds kMaxAudioPacketBytes;
// answers its length, 0 (nothing written) for a format that sends no audio.
int WriteAudioPacket (std::uint32_t blockNumber, const DedoridAudioBlock& block, std::uint8_t* out) noexcept;

// A note packet's header as read from a datagram.
struct NoteHeader
{
    int voiceCount = 0;          // the count byte; the records present may be fewer
    std::uint32_t sendTimeMs = 0;
    int recordsPresent = 0;      // whole records the datagram holds, at most voiceCount
};

// [any] Reads a note packet's header; false for a datagram shorter than the header or of an
// audio packet's length.
bool ReadNoteHeader (const std::uint8_t* data, int length, NoteHeader& header) noexcept;

// [any] Reads voice record `index` (< header.recordsPresent) into a voice as the note merge
// takes it (NetworkNotesToFrame): id, age, string, the onset note from the pitch, the current
// pitch, pressure and brightness as the newest history values, the harmonics.
void ReadVoiceRecord (const std::uint8_t* data, int index, DedoridFrame::Voice& voice) noexcept;

// [any] Reads channel k of an audio packet of the given length: 128 samples, value / 32000.
// False when the packet has no such channel.
bool ReadAudioChannel (const std::uint8_t* data, int length, int channel, float* samples) noexcept;
} // namespace NetworkPackets
