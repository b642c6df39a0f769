/*
 * Turns processor operations into calls to a library's plain C functions, looked up by number in a
 * table of untyped pointers, with default behaviour where an entry is null. InitialiseFromTable
 * collects the parameter names, and their count then bounds the layout, the name lookup and the
 * state block, so a processor without names has no parameters. The current program name is kept
 * here, beside the library, and travels at the end of the state block.
 */
#include "framework/ScriptedProcessor.h"

#include "framework/ModuleAPI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace scripted_processor_detail
{
// A C text from a library, or empty for none.
std::string TextOrEmpty (const char* text) { return text != nullptr ? std::string (text) : std::string(); }
} // namespace scripted_processor_detail

// --- VSTHostProcessor ----------------------------------------------------------------------------

PanelLayout VSTHostProcessor::GetPanelLayout (int knobsPerColumn)
{
    PanelLayout layout;
    const int n = GetNumParameters();
    const int perColumn = std::max (knobsPerColumn, 1);
    // Rounds up in integers: 10 parameters at 4 per column give (10 + 3) / 4 = 3. The clamp above
    // keeps the divisor from being zero.
    layout.width = n > 0 ? (float) ((n + perColumn - 1) / perColumn) : 2.0f;
    layout.colourWord = 0xFF000000u; // kind 255, colour bytes 0
    layout.flags = 0;
    return layout;
}

// --- JUCEVSTHostProcessor ------------------------------------------------------------------------

int JUCEVSTHostProcessor::GetRowCount (int n)
{
    const int parameters = GetNumParameters();
    if (parameters <= 0 || n < 1)
        return n;
    return (parameters + n - 1) / n;
}

// --- Effect --------------------------------------------------------------------------------------

Effect::Effect (std::string nameToUse, std::string descriptionToUse)
    : name (std::move (nameToUse)), description (std::move (descriptionToUse))
{
}

void Effect::GetPluginDescription (juce::PluginDescription& d)
{
    // The shown name goes through the virtual GetName, while the file identifier below takes the
    // field, so overriding GetName changes only the former.
    d.name = juce::String (GetName());
    d.descriptiveName = juce::String (description);
    d.pluginFormatName = "Built-in";
    d.category = "Effects";
    d.manufacturerName = "Korvane";
    d.version = "1.0";
    d.fileOrIdentifier = juce::String (name);
    // Month index 1 is February; local time.
    d.lastFileModTime = juce::Time (2015, 1, 1, 1, 1, 0, 0, true);
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
}

// --- ScriptedProcessor ---------------------------------------------------------------------------

ScriptedProcessor::ScriptedProcessor (ModuleAPI& mother, std::string nameToUse, std::string descriptionToUse,
                                      int slotIndex)
    : Effect (std::move (nameToUse), std::move (descriptionToUse)), api (mother, slotIndex)
{
}

// Fields go in reverse order: the program name and parameter names, then the library (closing
// it), then the API with its textures.
ScriptedProcessor::~ScriptedProcessor() = default;

int ScriptedProcessor::GetNumPrograms()
{
    if (auto numPrograms = table.As<ScriptedFunctionTable::NumPrograms> (21))
        return numPrograms (this);
    return 1;
}

std::string ScriptedProcessor::GetProgramName (int index)
{
    auto programName = table.As<ScriptedFunctionTable::ProgramName> (22);
    if (programName == nullptr || index < 0 || index >= GetNumPrograms())
        return {};
    return scripted_processor_detail::TextOrEmpty (programName (index));
}

void ScriptedProcessor::SetCurrentProgram (int index)
{
    // The index reaches the library unchecked, whereas the name lookup that follows gives an empty
    // text for an index out of range or without entry 22.
    if (auto setProgram = table.As<ScriptedFunctionTable::SetProgram> (23))
        setProgram (index);
    currentProgramName = GetProgramName (index);
}

void ScriptedProcessor::GetParameterLayout (int columns, std::vector<int>& layout)
{
    const int n = GetNumParameters();
    columns = std::max (columns, 1);
    const int q = n / columns;
    if (q >= 8)
        columns = std::max (n / 7, 1);
    // A remainder adds one row: 10 parameters in 4 columns give 2 + 1 = 3 per column, so the list
    // becomes 0 1 2 -2 3 4 5 -2 6 7 8 -2 9.
    const int perColumn = std::min (q, 7) + (n % columns != 0 ? 1 : 0);

    int next = 0;
    for (int c = 0; c < columns; ++c)
    {
        if (c > 0)
            layout.push_back (-2);
        for (int k = 0; k < perColumn && next < n; ++k)
            layout.push_back (next++);
    }
}

std::string ScriptedProcessor::GetParameterName (int index)
{
    if (index < 0 || index >= GetNumParameters())
        return {};
    return parameterNames[(size_t) index];
}

double ScriptedProcessor::GetParameterValue (int index)
{
    if (auto getParameter = table.As<ScriptedFunctionTable::GetParameter> (18))
        return getParameter (index);
    return 0.0;
}

void ScriptedProcessor::SetParameterValue (int index, double value)
{
    if (auto setParameter = table.As<ScriptedFunctionTable::SetParameter> (20))
        setParameter (index, value);
}

std::string ScriptedProcessor::GetParameterText (int index)
{
    auto display = table.As<ScriptedFunctionTable::ParameterDisplay> (19);
    if (display == nullptr)
        return Processor2::GetParameterText (index);

    // Zeroed so that a text the library leaves untouched reads as empty. The parts are joined
    // without a separator: "-", 6 and " dB" give "-6 dB".
    char text[33] = {};
    char unit[33] = {};
    int value = 0;
    display (index, text, &value, unit);
    text[32] = 0; // a library that fills all 32 bytes still gives a terminated text
    unit[32] = 0;
    return std::string (text) + std::to_string (value) + std::string (unit);
}

void ScriptedProcessor::SaveState (juce::OutputStream& stream)
{
    const int count = std::min (GetNumParameters(), kMaxSavedParameters);
    for (int i = 0; i < count; ++i)
        stream.writeFloat ((float) GetParameterValue (i));
    // The zero byte goes out too: 2 parameters and the name "Pad" make 8 + 4 = 12 bytes.
    stream.write (currentProgramName.c_str(), currentProgramName.size() + 1);
}

int ScriptedProcessor::LoadState (const void* data, int size)
{
    if (data == nullptr || size <= 0)
        return 0;
    const auto* bytes = static_cast<const char*> (data);
    const int parameters = GetNumParameters();
    // Short data restores only the whole floats it holds: 10 bytes with 3 parameters set the first
    // 2 and leave the third and the program name as they were.
    const int values = std::min (parameters, size / 4);
    for (int i = 0; i < values; ++i)
    {
        float value = 0.0f;
        std::memcpy (&value, bytes + 4 * i, sizeof (value)); // little-endian, as SaveState wrote it
        SetParameterValue (i, value);
    }
    if (size > 4 * parameters)
    {
        const char* text = bytes + 4 * parameters;
        const size_t available = (size_t) (size - 4 * parameters);
        // The length limit ends the name at the end of the data when no zero byte comes first.
        // Only the name is restored; the library is not asked to change its program.
        currentProgramName.assign (text, strnlen (text, available));
    }
    return 1;
}

bool ScriptedProcessor::GetTriple (const void*, float* first, float* second, float* third)
{
    if (auto triple = table.As<ScriptedFunctionTable::Triple> (24))
        return triple (first, second, third);
    // Without entry 24 each wanted value becomes 0.5 and the answer is true, unlike the base
    // class, which writes nothing and answers false.
    for (float* out : { first, second, third })
        if (out != nullptr)
            *out = 0.5f;
    return true;
}

int ScriptedProcessor::GetRowCount (int n)
{
    if (auto query = table.As<ScriptedFunctionTable::Query> (25))
        return query (n);
    return 6;
}

void ScriptedProcessor::GetPluginDescription (juce::PluginDescription& d)
{
    Effect::GetPluginDescription (d);
    d.pluginFormatName = table.entries[7] != nullptr ? "EQX" : "NHX";
    d.category = d.pluginFormatName;
    if (! libraryPath.empty())
        d.fileOrIdentifier = juce::String (libraryPath);
}

void ScriptedProcessor::InitialiseFromTable()
{
    // Names are appended up to the library's first null, so a second call would add them again.
    // Entry 17 runs before entry 0 creates the module, so it must give names without an instance.
    if (auto parameterName = table.As<ScriptedFunctionTable::ParameterName> (17))
        for (int i = 0;; ++i)
        {
            const char* text = parameterName (i);
            if (text == nullptr)
                break;
            parameterNames.emplace_back (text);
        }
    if (auto create = table.As<ScriptedFunctionTable::Create> (0))
        table.entries[ScriptedFunctionTable::kModule] = create (&api, nullptr);
    // An entry 22 that returns null gives an empty name; "Default" stands only for a missing
    // entry.
    auto programName = table.As<ScriptedFunctionTable::ProgramName> (22);
    currentProgramName = programName != nullptr ? scripted_processor_detail::TextOrEmpty (programName (0))
                                                : std::string ("Default");
}
