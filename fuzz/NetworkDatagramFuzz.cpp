// A datagram as the network tracker receives it on its port: told apart by length, an audio
// packet's channels are read as samples, a note packet's records become voices merged into
// the tracker's frame. The input is one datagram (at most the 2048 bytes a receiver reads):
// first through the packet layer's readers, then through the network tracker's own dispatch
// and one of its blocks.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/IncomingNotes.h"
#include "framework/NetworkPackets.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "recognition/PlenwireModule.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
// The network tracker on a port the system picks; it only ever sees the fuzzer's datagrams.
void ThroughTheTracker (const uint8_t* data, int length)
{
    static auto* api = new SecretModuleAPI (*tonvexa::fuzz::SharedEngineHost().api, 0);
    static auto* module = new PlenwireModule (*api, 0);
    static auto* block = [] {
        auto* b = new DedoridAudioBlock (128);
        b->MakeEightChannel();
        b->MakeStereo();
        b->MakeMono();
        return b;
    }();
    static DedoridFrame incoming;
    const std::uint32_t now = length >= 8 ? (std::uint32_t) (data[4] | data[5] << 8 | data[6] << 16) : 0;
    module->Dispatch (data, length, now);
    module->ProcessAudio (block, &incoming);
    const auto& frame = module->receivedFrame;
    if (frame.voiceCount < 0 || frame.voiceCount > DedoridFrame::kMaxAddedVoices)
        std::abort();
    for (int i = 0; i < frame.voiceCount; ++i)
        if (! std::isfinite (frame.voices[i].pitch.Current()) || frame.voices[i].string < -1 || frame.voices[i].string > 5)
            std::abort();
    const int delay = module->networkDelayMs.load();
    if (delay < 0 || delay > PlenwireModule::kMaxDelayMs)
        std::abort();
    for (const auto* queue : { module->monoQueue.get(), module->stereoQueue.get(), module->eightChannelQueue.get() })
        if (queue->count < 0 || queue->count > 2)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const int length = (int) std::min<size_t> (size, NetworkPackets::kMaxDatagramBytes);
    ThroughTheTracker (data, length);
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
