/*
 * Turns a block's voices and samples into little-endian datagrams and back. The writers fill a
 * caller's buffer through the small Put helpers and answer the length; the readers undo the same
 * offsets with the Get helpers, so a layout change must be made on both sides. A receiver tests
 * the length first, then reads the note header, whose record count bounds the voice reads, or
 * reads the audio channel by channel. No state is kept between calls.
 */
#include "framework/NetworkPackets.h"

#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace network_packets_detail
{
// Shifting out single bytes gives the same wire order on every host and needs no alignment of
// `out`.
void PutU32 (std::uint8_t* out, std::uint32_t value) noexcept
{
    out[0] = (std::uint8_t) (value & 0xff);
    out[1] = (std::uint8_t) ((value >> 8) & 0xff);
    out[2] = (std::uint8_t) ((value >> 16) & 0xff);
    out[3] = (std::uint8_t) ((value >> 24) & 0xff);
}

void PutI32 (std::uint8_t* out, std::int32_t value) noexcept { PutU32 (out, (std::uint32_t) value); }

void PutF32 (std::uint8_t* out, float value) noexcept
{
    // Copies the bit pattern, not the numeric value, so NaN and infinity also travel unchanged.
    std::uint32_t bits = 0;
    std::memcpy (&bits, &value, sizeof bits);
    PutU32 (out, bits);
}

std::uint32_t GetU32 (const std::uint8_t* in) noexcept
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return (std::uint32_t) in[0] | ((std::uint32_t) in[1] << 8) | ((std::uint32_t) in[2] << 16)
           | ((std::uint32_t) in[3] << 24);
}

std::int32_t GetI32 (const std::uint8_t* in) noexcept { return (std::int32_t) GetU32 (in); }

float GetF32 (const std::uint8_t* in) noexcept
{
    const std::uint32_t bits = GetU32 (in);
    float value = 0.0f;
    std::memcpy (&value, &bits, sizeof value);
    return value;
}

void PutChannel (std::uint8_t* out, const float* samples) noexcept
{
    for (int i = 0; i < NetworkPackets::kBlockSamples; ++i)
    {
        // The unsigned cast keeps the two's complement pattern: -2 becomes 0xFFFE and goes out as
        // FE FF.
        const auto value = (std::uint16_t) NetworkPackets::ToNetworkSample (samples[i]);
        out[2 * i] = (std::uint8_t) (value & 0xff);
        out[2 * i + 1] = (std::uint8_t) (value >> 8);
    }
}
} // namespace network_packets_detail

namespace NetworkPackets
{
std::int16_t ToNetworkSample (float sample) noexcept
{
    const float scaled = sample * 32000.0f;
    // NaN would pass through the clamp, and casting it to an integer is undefined.
    if (std::isnan (scaled))
        return 0;
    // Limiting comes before the cast because an out-of-range float has no defined int16 value: 1.5
    // scales to 48000 and is sent as 32000.
    return (std::int16_t) std::clamp (scaled, -32000.0f, 32000.0f); // the cast truncates toward zero
}

int AudioPacketChannels (const DedoridAudioBlock& block) noexcept
{
    // A format whose data pointer is null counts as 0 channels; WriteAudioPacket relies on this
    // when it dereferences the pointer.
    switch (block.format)
    {
        case DedoridAudioBlock::Mono: return block.mono != nullptr ? 1 : 0;
        case DedoridAudioBlock::Stereo: return block.stereo != nullptr ? 2 : 0;
        case DedoridAudioBlock::EightChannel: return block.eightChannel != nullptr ? 6 : 0;
        default: return 0;
    }
}

bool IsAudioPacketLength (int length) noexcept
{
    // The payloads of 256, 512 and 1536 bytes are not multiples of the 112-byte voice record,
    // which keeps whole note packets apart from audio.
    return length == kHeaderBytes + kChannelBytes || length == kHeaderBytes + 2 * kChannelBytes
           || length == kHeaderBytes + 6 * kChannelBytes;
}

int WriteNotePacket (const DedoridFrame& frame, std::uint32_t sendTimeMs, std::uint8_t* out) noexcept
{
    using namespace network_packets_detail;
    // The clamp keeps the packet within kMaxNotePacketBytes and the count within its byte.
    const int count = std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
    out[0] = kNoteKind;
    out[1] = kMarker;
    out[2] = kMarker;
    out[3] = (std::uint8_t) count;
    PutU32 (out + 4, sendTimeMs);
    for (int v = 0; v < count; ++v)
    {
        const auto& voice = frame.voices[v];
        std::uint8_t* record = out + kHeaderBytes + kVoiceRecordBytes * v;
        PutI32 (record, voice.nid);
        PutI32 (record + 4, voice.age);
        PutI32 (record + 8, voice.string);
        PutF32 (record + 12, voice.pitch.Current());
        PutF32 (record + 16, std::max (voice.pressure.Current(), 1.0f));
        PutF32 (record + 20, voice.brightness.Current());
        for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
        {
            // Pairs start at byte 24 of the record, 8 bytes each; the eleventh (h = 10) fills
            // bytes 104 to 111 and ends the record.
            PutF32 (record + 24 + 8 * h, (float) voice.harmonics[h].frequency);
            PutF32 (record + 28 + 8 * h, voice.harmonics[h].amplitude);
        }
    }
    return kHeaderBytes + kVoiceRecordBytes * count;
}

int WriteAudioPacket (std::uint32_t blockNumber, const DedoridAudioBlock& block, std::uint8_t* out) noexcept
{
    using namespace network_packets_detail;
    const int channels = AudioPacketChannels (block);
    if (channels == 0)
        return 0;
    out[0] = (std::uint8_t) channels;
    out[1] = kMarker;
    out[2] = kMarker;
    out[3] = kMarker;
    PutU32 (out + 4, blockNumber);
    std::uint8_t* data = out + kHeaderBytes;
    if (channels == 1)
        PutChannel (data, block.mono->samples);
    else if (channels == 2)
    {
        PutChannel (data, block.stereo->left);
        PutChannel (data + kChannelBytes, block.stereo->right);
    }
    else
        for (int k = 0; k < 6; ++k)
        {
            // Channels 0 to 5 take the first and second side of pairs 0, 1 and 2 in turn; k = 3 is
            // the second side of pair 1.
            const auto& pair = block.eightChannel->pairs[k / 2];
            PutChannel (data + kChannelBytes * k, k % 2 == 0 ? pair.first : pair.second);
        }
    return kHeaderBytes + kChannelBytes * channels;
}

bool ReadNoteHeader (const std::uint8_t* data, int length, NoteHeader& header) noexcept
{
    using namespace network_packets_detail;
    if (data == nullptr || length < kHeaderBytes || IsAudioPacketLength (length))
        return false;
    header.voiceCount = data[3];
    header.sendTimeMs = GetU32 (data + 4);
    // The division drops a cut-off last record: a count of 5 in 232 bytes gives (232 - 8) / 112 =
    // 2 records.
    header.recordsPresent = std::min (header.voiceCount, (length - kHeaderBytes) / kVoiceRecordBytes);
    return true;
}

void ReadVoiceRecord (const std::uint8_t* data, int index, DedoridFrame::Voice& voice) noexcept
{
    using namespace network_packets_detail;
    // The index is not checked here; the caller keeps it below recordsPresent, or the read runs
    // past the datagram.
    const std::uint8_t* record = data + kHeaderBytes + kVoiceRecordBytes * index;
    voice.Clear();
    voice.nid = GetI32 (record);
    voice.age = GetI32 (record + 4);
    voice.string = GetI32 (record + 8);
    const float pitch = GetF32 (record + 12);
    voice.inputPitch = pitch;
    // Rounds to the nearest note, 60.6 to 61, after limiting to 0..127; a non-finite pitch has no
    // usable rounding and gives note 0.
    voice.note = std::isfinite (pitch) ? (int) std::lround (std::clamp (pitch, 0.0f, 127.0f)) : 0;
    voice.SetPitch (pitch);
    voice.SetPressure (GetF32 (record + 16));
    voice.SetBrightness (GetF32 (record + 20));
    for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
    {
        voice.harmonics[h].frequency = GetF32 (record + 24 + 8 * h);
        voice.harmonics[h].amplitude = GetF32 (record + 28 + 8 * h);
        // The held amplitude is not in the packet, so it starts at the received amplitude.
        voice.harmonics[h].heldAmplitude = voice.harmonics[h].amplitude;
    }
}

bool ReadAudioChannel (const std::uint8_t* data, int length, int channel, float* samples) noexcept
{
    // The channel count follows from the length alone: 520 bytes give (520 - 8) / 256 = 2, so
    // channels 0 and 1 exist. On false, `samples` is untouched.
    if (data == nullptr || ! IsAudioPacketLength (length) || channel < 0
        || channel >= (length - kHeaderBytes) / kChannelBytes)
        return false;
    const std::uint8_t* in = data + kHeaderBytes + kChannelBytes * channel;
    for (int i = 0; i < kBlockSamples; ++i)
        samples[i] = (float) (std::int16_t) ((std::uint16_t) in[2 * i] | ((std::uint16_t) in[2 * i + 1] << 8)) / 32000.0f;
    return true;
}
} // namespace NetworkPackets
