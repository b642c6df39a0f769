/*
 * Keeps a key and a mode as two integers and presents them to the host as values from 0 to 1. Host
 * changes and saved states share one way in: LoadState decodes its bytes and hands each number to
 * SetParameterValue, which limits it through UnitValue before rounding it to an index. The way out
 * is GetParameterValue, which SaveState writes in parameter order. The settings text goes through
 * the state line helpers, called from the constructor, Save and Load.
 */
#include "modules/midi/ChordWheelProcessor.h"

#include "framework/LoadData.h"
#include "framework/StateLine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace chord_wheel_detail
{
constexpr const char* kRootNames[ChordWheelProcessor::kRoots]
    = { "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#", "F" };
constexpr float kRootStep = 1.0f / 11.0f;

// A stored value may come from a damaged state: held to 0..1, NaN as 0, so the rounded index
// always names one of the choices.
double UnitValue (double v) noexcept
{
    // The negated comparison also catches NaN, for which every ordered comparison is false; a
    // plain v < 0.0 would let it through to the integer conversion.
    if (! (v >= 0.0))
        return 0.0;
    return std::min (v, 1.0);
}
} // namespace chord_wheel_detail

ChordWheelProcessor::ChordWheelProcessor (const LoadData& data)
{
    RestoreState (*this, data);
}

bool ChordWheelProcessor::Save (ByteBuffer& out, FileTree*, bool)
{
    return WriteStateLine (out, *this);
}

bool ChordWheelProcessor::Load (const LoadData& data)
{
    return LoadStateLine (*this, data);
}

std::string ChordWheelProcessor::GetParameterName (int index)
{
    switch (index)
    {
        case 0: return "Root";
        case 1: return "Mode";
        default: return {};
    }
}

double ChordWheelProcessor::GetParameterValue (int index)
{
    switch (index)
    {
        // Dividing in single precision means the cast to float in SaveState loses nothing, so a
        // saved root reads back as the same index.
        case 0: return (double) ((float) Root() / 11.0f);
        case 1: return (double) Mode();
        default: return 0.0;
    }
}

void ChordWheelProcessor::SetParameterValue (int index, double value)
{
    // Rounding to the nearest index undoes the division in GetParameterValue: root 7 (C#) is given
    // out as about 0.63636, and 11 times that plus 0.5 is about 7.5, whose floor is 7 again. The
    // mode changes over at 0.5.
    const double v = chord_wheel_detail::UnitValue (value);
    if (index == 0)
        root.store ((int) std::floor (11.0 * v + 0.5), std::memory_order_relaxed);
    else if (index == 1)
        mode.store ((int) std::floor (v + 0.5), std::memory_order_relaxed);
}

void ChordWheelProcessor::GetParameterRange (int index, double& minimum, double& maximum, double& step, bool& flag)
{
    minimum = 0.0;
    maximum = 1.0;
    step = index == 0 ? (double) chord_wheel_detail::kRootStep : 1.0;
    flag = true;
}

bool ChordWheelProcessor::GetParameterChoices (int index, std::vector<std::string>& names)
{
    if (index == 0)
    {
        // The names are appended, so whatever the caller's vector already holds stays in front of
        // them.
        names.insert (names.end(), std::begin (chord_wheel_detail::kRootNames), std::end (chord_wheel_detail::kRootNames));
        return true;
    }
    if (index == 1)
    {
        names.push_back ("Major");
        names.push_back ("Minor");
        return true;
    }
    return false;
}

void ChordWheelProcessor::SaveState (juce::OutputStream& stream)
{
    for (int i = 0; i < kParameters; ++i)
        stream.writeFloat ((float) GetParameterValue (i));
}

int ChordWheelProcessor::LoadState (const void* data, int size)
{
    // The size is checked before anything is stored, so a refused state leaves both parameters as
    // they were.
    if (data == nullptr || size != 4 * kParameters)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    for (int i = 0; i < kParameters; ++i)
    {
        // Putting the value together byte by byte gives the same result on any host byte order and
        // needs no alignment of the data.
        const std::uint32_t bits = (std::uint32_t) bytes[4 * i] | ((std::uint32_t) bytes[4 * i + 1] << 8)
                                   | ((std::uint32_t) bytes[4 * i + 2] << 16) | ((std::uint32_t) bytes[4 * i + 3] << 24);
        float value;
        std::memcpy (&value, &bits, 4);
        SetParameterValue (i, (double) value);
    }
    return 1;
}

void ChordWheelProcessor::GetPluginDescription (juce::PluginDescription& d)
{
    d.name = "Chord Wheel";
    d.descriptiveName = "Chord Wheel";
    d.pluginFormatName = "RareRuzovir";
    d.category = "RareRuzovir";
    d.manufacturerName = "Korvane";
    d.version = "1.0";
    d.fileOrIdentifier = "Chord Wheel";
    // Month index 1 is February; local time.
    d.lastFileModTime = juce::Time (2015, 1, 1, 1, 1, 0, 0, true);
    d.isInstrument = false;
    d.numInputChannels = 0;
    d.numOutputChannels = 0;
    d.hasSharedContainer = false;
}
