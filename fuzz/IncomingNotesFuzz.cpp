// Notes arriving from outside: host and device MIDI turned into frame voices, note records
// read from network datagrams, and frames merged into a module's own. The input is a
// sequence of steps; the frames and channel states persist from step to step, as a module
// keeps them. After each step every frame holds only voices it can hold.

#include "framework/DedoridFrame.h"
#include "framework/IncomingNotes.h"
#include "fuzz/FuzzSupport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
bool HistoryIsValid (const DedoridFrame::History& h)
{
    return h.index >= 0 && h.index < DedoridFrame::kHistoryLength;
}

void CheckFrame (const DedoridFrame& frame)
{
    if (frame.voiceCount < 0 || frame.voiceCount > DedoridFrame::kMaxVoices)
        std::abort();
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        const auto& v = frame.voices[i];
        if (! HistoryIsValid (v.pitch) || ! HistoryIsValid (v.pressure) || ! HistoryIsValid (v.brightness)
            || ! HistoryIsValid (v.explained) || v.string < -1 || v.string > 5)
            std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::InputReader in (data, size);

    // Settings of the converting module.
    const int bendRange = in.Take<int8_t>();
    const int masterBendRange = in.Take<int8_t>();
    const int format = in.Between (-1, 3);
    int stringChannels[6];
    const bool withStrings = in.Flag();
    for (int& channel : stringChannels)
        channel = in.Between (0, 17);

    DedoridFrame midiFrame, mergedFrame, networkFrame;
    MidiChannelState channels[kMidiChannelStates];
    NoteChannelMap channelMap;
    juce::MidiBuffer midi;
    std::vector<int> updated;
    updated.reserve (64);

    while (! in.AtEnd())
    {
        switch (in.Byte() % 3)
        {
            case 0:
            {
                // One host block of raw MIDI messages; system-exclusive ones may be long.
                midi.clear();
                const int count = in.Between (0, 24);
                for (int i = 0; i < count && ! in.AtEnd(); ++i)
                {
                    const int length = in.Between (1, in.Flag() ? 64 : 3);
                    const auto bytes = in.Bytes ((size_t) length);
                    if (! bytes.empty())
                        midi.addEvent (bytes.data(), (int) bytes.size(), i);
                }
                ConvertMidiToFrame (midi, midiFrame, channels, channelMap, bendRange, masterBendRange,
                                    withStrings ? stringChannels : nullptr, format);
                CheckFrame (midiFrame);
                break;
            }
            case 1:
            {
                // One note record as a datagram carries it: the voice's bytes as they arrive.
                DedoridFrame::Voice record;
                const auto bytes = in.Bytes (sizeof (DedoridFrame::Voice));
                std::memcpy (static_cast<void*> (&record), bytes.data(), bytes.size());
                updated.clear();
                NetworkNotesToFrame (networkFrame, record, updated);
                if (in.Flag())
                    networkFrame.RemoveVoicesNotIn (updated);
                CheckFrame (networkFrame);
                break;
            }
            case 2:
            {
                // The converted notes merged into another module's frame, one step.
                updated.clear();
                MidiNotesToFrame (mergedFrame, midiFrame, updated);
                mergedFrame.RemoveVoicesNotIn (updated);
                CheckFrame (mergedFrame);
                break;
            }
        }
    }
    return 0;
}
