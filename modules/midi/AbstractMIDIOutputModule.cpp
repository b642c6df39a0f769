/*
 * Bridges the module chain and a plug-in that is played through MIDI. Process hands the incoming
 * note frame to the converter (processor); ProcessAudio has the converter turn it into MIDI, runs
 * ProcessPlugin with that MIDI and, for a plug-in that produces MIDI, converts what came back into
 * a frame for the chain. Parameter 0 switches both paths on or off, and parameter 1 holds the
 * legacy channel. The selectors change the converter's atomic settings or go through the host API,
 * while the window size is kept only in a preferences file per plug-in. The converter is created
 * at the end of the constructor, and the methods that use it test it for null first.
 */
#include "modules/midi/AbstractMIDIOutputModule.h"

#include "framework/EngineServices.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace abstract_midi_output_module_detail
{
ModulationNode PlainNode (float value) noexcept
{
    ModulationNode node;
    node.Init (ModulationNode::Scalar);
    node.StoreValue (value);
    return node;
}

// With setValue false the node only gets its type and keeps the levels Init gave it; with true,
// levelA and levelC both start at the value.
ModulationNode NoteNode (std::uint32_t type, float value, bool setValue) noexcept
{
    ModulationNode node;
    node.Init (type);
    if (setValue)
        node.levelA = node.levelC = value;
    return node;
}

// The grey of the panel dividers and the plug-in hint: a little darker than the panel.
float DividerGrey (const ModuleStyle& style) noexcept
{
    // A backgroundGrey of 0.5 gives 0.475 in the flat style and 0.45 otherwise.
    return style.backgroundGrey - (style.flat != 0 ? 0.025f : 0.05f);
}
} // namespace abstract_midi_output_module_detail

AbstractMIDIOutputModule::AbstractMIDIOutputModule (ModuleAPI& apiRef, EngineServices& engineRef,
                                                    const juce::PluginDescription& pluginDescription,
                                                    bool accepts, bool produces)
    : DedoridModule (apiRef, 1), engine (engineRef), description (pluginDescription),
      acceptsMidi (accepts ? 1 : 0), producesMidi (produces ? 1 : 0)
{
    using namespace abstract_midi_output_module_detail;
    for (auto& texture : textures)
        texture = hostApi->CreateTexture (1);
    displayVoice.Clear();
    midiReturnFrame.Clear();
    blankFrame.Clear();
    // Reserved here because ProcessAudio clears and refills this buffer on each block; clearing a
    // MidiBuffer keeps its storage, so returned MIDI that fits the reserve needs no allocation
    // during audio processing.
    returnedMidi.ensureSize (kMidiReserveBytes);
    if (! accepts)
        panelWidth = 2;

    if (storedParameters != nullptr)
    {
        // Defaults: parameter 0 at 1.0 starts the module enabled, and parameter 1 at 0.0 stands
        // for channel 1, since ChannelSelector stores the channel index divided by 15.
        auto& stored = *storedParameters;
        stored[0] = PlainNode (1.0f);
        stored[1] = PlainNode (0.0f);
        stored[2] = NoteNode (ModulationNode::Strike, 0.0f, false);
        stored[3] = NoteNode (ModulationNode::Pressure, 0.0f, false);
        stored[4] = NoteNode (ModulationNode::Brightness, 0.0f, true);
        stored[5] = PlainNode (0.5f);
        stored[6] = NoteNode (ModulationNode::Pressure, 0.0f, true);
    }
    hostApi->SetSlotSetting (0, 0, 4);
    for (int i = 1; i < 20; ++i)
        hostApi->SetSlotSetting (0, i, 6);
    // Has to follow the defaults above, because the remembered nodes are what RemoveLink puts back
    // when a selector resets parameter 1.
    hostApi->RememberParameters (OwnSlot());

    if (auto* divider = DividerTexture())
        divider->DrawRect ({ 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, DividerGrey (GetStyle()));

    // The converter exists from here on, so that settings loaded by the concrete module's
    // constructor reach it.
    processor = std::make_unique<AbstractProcessor> (liveParameters);
}

AbstractMIDIOutputModule::~AbstractMIDIOutputModule() = default;

float AbstractMIDIOutputModule::EnableValue() const noexcept
{
    // Without live parameters the module counts as fully enabled, so notes and audio still pass.
    return liveParameters != nullptr ? (*liveParameters)[0].Evaluate (hostApi->GetTime()) : 1.0f;
}

bool AbstractMIDIOutputModule::IsLegacyFormat() const noexcept
{
    // True just for format choice 0, where FormatSelector::Set leaves both flags at zero; false
    // while there is no converter.
    return processor != nullptr && processor->mpe.load() == 0 && processor->multiChannel.load() == 0;
}

void AbstractMIDIOutputModule::ObserveFrame (const DedoridFrame* output) noexcept
{
    const DedoridFrame::Voice* loudest = nullptr;
    float best = 0.0f;
    // A missing frame counts as zero voices, and the clamp keeps the loop inside the voices array
    // whatever voiceCount says.
    const int count = output != nullptr ? std::clamp (output->voiceCount, 0, DedoridFrame::kMaxVoices) : 0;
    for (int i = 0; i < count; ++i)
    {
        const float pressure = std::max (output->voices[i].pressure.Current(), 1.0f);
        if (loudest == nullptr || pressure > best)
        {
            loudest = &output->voices[i];
            best = pressure;
        }
    }
    // The voice is copied, so the display does not depend on the frame after this call; with no
    // voices it is cleared instead of showing the last note.
    if (loudest != nullptr)
        displayVoice = *loudest;
    else
        displayVoice.Clear();
}

DedoridFrame* AbstractMIDIOutputModule::Process (DedoridFrame* incoming) noexcept
{
    if (processor == nullptr || incoming == nullptr)
        return incoming;
    const float enable = EnableValue();
    // Exactly 0.5 counts as disabled. ProcessAudio uses the same threshold, so the notes going in
    // and the frame coming back switch together.
    if (enable > 0.5f)
        return processor->TakeFrame (incoming);
    // Disabled: the converter sees no notes (so every note ends), the chain keeps its input.
    blankFrame.blockMs = incoming->blockMs;
    // The blank frame carries the block length and play head of the real one, so the converter
    // keeps its timing while it is given no notes.
    blankFrame.playHead = incoming->playHead;
    processor->TakeFrame (&blankFrame);
    return incoming;
}

DedoridFrame* AbstractMIDIOutputModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (processor == nullptr)
        return frame;
    // Runs while the module is disabled too: this is how the note ends caused by the blank frame
    // from Process reach the plug-in.
    DedoridFrame* converted = processor->ConvertFrame (block, hostApi->GetTransport());
    // Emptied before the plug-in runs, otherwise the events of the previous block would be
    // converted again.
    returnedMidi.clear();
    ProcessPlugin (block, converted, processor->midi, returnedMidi);
    if (producesMidi != 0 && frame != nullptr)
    {
        midiReturnFrame.blockMs = frame->blockMs;
        midiReturnFrame.playHead = frame->playHead;
        // Converted before the enable test, so midiReturnChannels and midiReturnMap follow the
        // plug-in's MIDI even in blocks whose result is withheld and the chain's own frame is
        // returned.
        ConvertMidiToFrame (returnedMidi, midiReturnFrame, midiReturnChannels, midiReturnMap,
                            processor->bendRange.load(), 0, nullptr, 1);
        const float enable = EnableValue();
        if (enable > 0.5f)
            return &midiReturnFrame;
    }
    return frame;
}

void AbstractMIDIOutputModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = (double) rate;
    if (processor != nullptr)
        processor->sampleRate = rate;
}

bool AbstractMIDIOutputModule::ProducesAudio()
{
    // The threshold is far lower than the 0.5 used for notes: at 0.3 the converter gets no notes,
    // yet the module still reports audio, and below 0.01 it reports none.
    const float enable = EnableValue();
    return enable >= 0.01f;
}

PanelLayout& AbstractMIDIOutputModule::GetPanelLayout (PanelLayout& out)
{
    out = PanelLayout {};
    out.width = (float) panelWidth;
    out.colourWord = 0xFF000000u; // kind 255, every other byte 0
    out.flags = 0;
    return out;
}

// --- selectors -------------------------------------------------------------------------------

std::string AbstractMIDIOutputModule::FormatSelector::GetItemText (int index)
{
    return index >= 0 && index < 3 ? kNames[index] : "";
}

void AbstractMIDIOutputModule::FormatSelector::Set (int value)
{
    if (value < 0 || value > 2 || module->processor == nullptr)
        return;
    // Parameter 1 (the legacy channel) goes back to its remembered node, or the node that links
    // into it does.
    module->hostApi->RemoveLink (0, 1);
    // Choice 0 clears both flags, 1 sets multiChannel alone, and 2 sets both.
    module->processor->mpe.store (value == 2 ? 1 : 0);
    module->processor->multiChannel.store (value >= 1 ? 1 : 0);
}

int AbstractMIDIOutputModule::FormatSelector::Get()
{
    if (module->processor == nullptr)
        return 0;
    // Tested first because choice 2 sets multiChannel as well and would otherwise read back as 1.
    if (module->processor->mpe.load() != 0)
        return 2;
    return module->processor->multiChannel.load() != 0 ? 1 : 0;
}

std::string AbstractMIDIOutputModule::ChannelSelector::GetItemText (int index)
{
    return "CHANNEL " + std::to_string ((long long) index + 1);
}

void AbstractMIDIOutputModule::ChannelSelector::Set (int value)
{
    // As the format does, parameter 1 is put back first; then the host API writes the value
    // where the node's type keeps it (not at all for a controller row).
    module->hostApi->RemoveLink (0, 1);
    // Maps the 16 channel indices onto 0..1: index 9, shown as "CHANNEL 10", is stored as 0.6, and
    // index 15 as 1.0. The clamp holds other values to the end channels.
    module->hostApi->SetParameterValue (0, 1, std::clamp ((float) value / 15.0f, 0.0f, 1.0f));
}

std::string AbstractMIDIOutputModule::BendRangeSelector::GetItemText (int index)
{
    if (index < 0 || index >= 9)
        return "-";
    return index == 0 ? "NO BENDS" : "BEND RANGE " + std::to_string (kRanges[index]);
}

void AbstractMIDIOutputModule::BendRangeSelector::Set (int value)
{
    // Stores the range from the table, not the index, so Get has to search the table to find the
    // index again. The preferences file is not written here.
    if (value >= 0 && value < 9 && module->processor != nullptr)
        module->processor->bendRange.store (kRanges[value]);
}

int AbstractMIDIOutputModule::BendRangeSelector::Get()
{
    const int range = module->processor != nullptr ? module->processor->bendRange.load() : 0;
    for (int i = 0; i < 9; ++i)
        if (kRanges[i] == range)
            return i;
    // A range that is not in the table reads as entry 0, shown as "NO BENDS"; the converter's own
    // value stays unchanged.
    return 0;
}

std::string AbstractMIDIOutputModule::AftertouchSelector::GetItemText (int index)
{
    static constexpr const char* names[3] { "NO PRESSURE", "CHANNEL PRESSURE", "AFTER TOUCH" };
    return index >= 0 && index < 3 ? names[index] : "-";
}

void AbstractMIDIOutputModule::AftertouchSelector::Set (int value)
{
    // The index itself is the stored mode, so the order of the names above must match what the
    // converter expects.
    if (value >= 0 && value < 3 && module->processor != nullptr)
        module->processor->pressureMode.store (value);
}

int AbstractMIDIOutputModule::AftertouchSelector::Get()
{
    return module->processor != nullptr ? module->processor->pressureMode.load() : 0;
}

std::string AbstractMIDIOutputModule::EditorSelector::GetItemText (int index)
{
    static constexpr const char* names[3] { "WINDOW 3:1", "WINDOW 3:2", "WINDOW 4:3" };
    return index >= 0 && index < 3 ? names[index] : "Window ?";
}

void AbstractMIDIOutputModule::EditorSelector::Set (int value)
{
    if (module->processor == nullptr)
        return;
    // The preferences text is built whole from both settings, so the converter's current bend
    // range is written along with the new window size.
    const auto error = WritePluginPreferences (module->description.name.toStdString(),
                                               module->processor->bendRange.load(), value);
    if (! error.empty())
        module->hostApi->Log (error, true);
}

int AbstractMIDIOutputModule::EditorSelector::Get()
{
    // Nothing is cached: each call reads the plug-in's preferences file, so the selector shows
    // what was last saved.
    return ReadPluginWindowSize (module->description.name.toStdString());
}

// --- per-plug-in preferences -------------------------------------------------------------------

std::string AbstractMIDIOutputModule::PluginPreferencesPath (const std::string& pluginName)
{
    // A plug-in name may hold "/", ".." or other characters a file name cannot: the legal form
    // keeps the file inside the preferences folder.
    return "Preferences/" + juce::File::createLegalFileName (juce::String (pluginName) + ".txt").toStdString();
}

// Returns the error text of the write, which EditorSelector::Set logs unless it is empty. The
// "window size" key must stay the same as the one ReadPluginWindowSize looks up.
std::string AbstractMIDIOutputModule::WritePluginPreferences (const std::string& pluginName, int bendRange,
                                                              int windowSize)
{
    ByteBuffer text;
    text.AppendKeyString ("preferences : ", "Plugin Preferences", true);
    text.AppendString ("{\n");
    text.AppendKeyInt ("window size : ", windowSize, true);
    text.AppendKeyInt ("bend range : ", bendRange, true);
    text.AppendString ("}\n");
    return writeAppDataTextFile (PluginPreferencesPath (pluginName), text.ToIndentedString(), true);
}

int AbstractMIDIOutputModule::ReadPluginWindowSize (const std::string& pluginName)
{
    const auto settings = readAppDataSettings (PluginPreferencesPath (pluginName));
    // With no settings or no such key the result is 0, which the selector shows as "WINDOW 3:1".
    return settings != nullptr ? settings->GetIntOrDefault ("window size", 0) : 0;
}
