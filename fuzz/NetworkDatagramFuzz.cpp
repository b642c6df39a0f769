// A datagram as the network tracker receives it on its port: told apart by length, an audio
// packet's channels are read as samples, a note packet's records become voices merged into
// the tracker's frame. The input is one datagram (at most the 2048 bytes a receiver reads).

#include "framework/DedoridFrame.h"
#include "framework/IncomingNotes.h"
#include "framework/NetworkPackets.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int length = (int) std::min<size_t> (size, NetworkPackets::kMaxDatagramBytes);
    if (NetworkPackets::IsAudioPacketLength (length))
    {
        float samples[NetworkPackets::kBlockSamples];
        for (int k = 0; NetworkPackets::ReadAudioChannel (data, length, k, samples); ++k)
            for (const float s : samples)
                if (! std::isfinite (s) || std::abs (s) > 32768.0f / 32000.0f)
                    std::abort();
        return 0;
    }

    NetworkPackets::NoteHeader header;
    if (! NetworkPackets::ReadNoteHeader (data, length, header))
        return 0;
    if (header.recordsPresent < 0 || header.recordsPresent > header.voiceCount
        || NetworkPackets::kHeaderBytes + header.recordsPresent * NetworkPackets::kVoiceRecordBytes > length)
        std::abort();

    static DedoridFrame frame;
    static std::vector<int> updated = [] {
        std::vector<int> v;
        v.reserve (64);
        return v;
    }();
    updated.clear();
    for (int i = 0; i < header.recordsPresent; ++i)
    {
        DedoridFrame::Voice record;
        NetworkPackets::ReadVoiceRecord (data, i, record);
        NetworkNotesToFrame (frame, record, updated);
    }
    frame.RemoveVoicesNotIn (updated);
    if (frame.voiceCount < 0 || frame.voiceCount > DedoridFrame::kMaxVoices)
        std::abort();
    return 0;
}
