#pragma once

// Frames from short voice lists and MIDI buffers as readable message lines, for the MIDI output
// tests.

#include "framework/DedoridFrame.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>
#include <vector>

namespace tonvexa::test
{
struct VoiceSpec
{
    int id = 0;
    int note = 60;
    float pitch = 60.0f;
    int age = 1;
    int string = -1;
    int legato = 0;
    float strike = 100.0f;
};

// A frame holding the voices in order: started with their strike as pressure, then given their
// age and current pitch.
inline DedoridFrame MakeFrame (const std::vector<VoiceSpec>& voices)
{
    DedoridFrame frame;
    for (const auto& spec : voices)
    {
        if (frame.voiceCount >= DedoridFrame::kMaxVoices)
            break;
        auto& v = frame.voices[frame.voiceCount++];
        v.Start (spec.id, spec.note, spec.pitch, spec.strike, 0.5f, (std::uint8_t) spec.legato, spec.string);
        v.age = spec.age;
    }
    frame.blockMs = 128.0f / 48.0f;
    return frame;
}

// One line per message, channels 1..16: "on 7 60 100", "off 7 60 0", "bend 7 8192",
// "cc 7 74 64", "cp 7 64" (channel pressure), "pat 7 60 64" (polyphonic aftertouch); anything
// else as hex bytes. A message not at sample 0 is marked with "@<sample>".
inline std::vector<std::string> DescribeMidi (const juce::MidiBuffer& midi)
{
    std::vector<std::string> lines;
    for (const auto meta : midi)
    {
        const auto m = meta.getMessage();
        const std::string ch = std::to_string (m.getChannel());
        std::string line;
        const auto* raw = m.getRawData();
        const int status = raw[0] & 0xf0;
        if (status == 0x90 && raw[2] != 0)
            line = "on " + ch + " " + std::to_string (raw[1]) + " " + std::to_string (raw[2]);
        else if (status == 0x80 || status == 0x90)
            line = "off " + ch + " " + std::to_string (raw[1]) + " " + std::to_string (raw[2]);
        else if (status == 0xe0)
            line = "bend " + ch + " " + std::to_string (m.getPitchWheelValue());
        else if (status == 0xb0)
            line = "cc " + ch + " " + std::to_string (raw[1]) + " " + std::to_string (raw[2]);
        else if (status == 0xd0)
            line = "cp " + ch + " " + std::to_string (raw[1]);
        else if (status == 0xa0)
            line = "pat " + ch + " " + std::to_string (raw[1]) + " " + std::to_string (raw[2]);
        else
            line = juce::String::toHexString (raw, m.getRawDataSize()).toStdString();
        if (meta.samplePosition != 0)
            line += " @" + std::to_string (meta.samplePosition);
        lines.push_back (line);
    }
    return lines;
}
} // namespace tonvexa::test
