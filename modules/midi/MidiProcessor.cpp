#include "modules/midi/MidiProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>

void MidiTransformer::Transform (const DedoridFrame& frame, const int*, int) noexcept
{
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        const auto& v = frame.voices[i];
        const float pressure = std::max (v.pressure.Current(), 1.0f);
        if (v.age == 1)
            NoteOn (v.nid, v.note, pressure);
        Pressure (v.nid, v.note, pressure);
        PitchBend (v.nid, v.note, v.pitch.Current() - (float) v.note);
    }
}

FrameStateProcessor::FrameStateProcessor()
{
    outputFrame.Clear();
    inputCopy.Clear();
}

FrameStateProcessor::~FrameStateProcessor() = default;

void FrameStateProcessor::GetPluginDescription (juce::PluginDescription& d)
{
    d.name = "?";
    d.pluginFormatName = "?";
}

DedoridFrame* MidiProcessor::ProcessAudio (DedoridAudioBlock&, DedoridFrame* frame, ChainContext*) noexcept
{
    if (frame == nullptr)
        return &outputFrame;

    // 1. The notes of the previous input that this one does not carry, in the copy's order.
    int ended = 0;
    for (int i = 0; i < inputCopy.voiceCount; ++i)
    {
        const int id = inputCopy.voices[i].nid;
        bool carried = false;
        for (int k = 0; k < frame->voiceCount && ! carried; ++k)
            carried = frame->voices[k].nid == id;
        if (! carried && ended < DedoridFrame::kMaxVoices)
            endedIds[ended++] = id;
    }

    // 2, 3. The copy follows the input; the input's events go on, its voices do not. Both
    //       assignments reuse the frames' reserved event room.
    inputCopy = *frame;
    DedoridFrame::CopyEvents (outputFrame, *frame);

    // 4. The transformer sees the notes.
    Transform (*frame, endedIds, ended);
    return &outputFrame;
}
