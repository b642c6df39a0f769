#include "modules/synth/Synth.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/StateLine.h"
#include "modules/synth/SynthCore.h"
#include "modules/synth/mdaEPiano.h"
#include "modules/synth/mdaPiano.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstring>

namespace synth_processor_detail
{
constexpr int kLargestGlide = 7; // semitones
constexpr int kChannelPressure = 1;

bool ValidParameter (int index) noexcept { return index >= 0 && index < Synth::kParameters; }

std::int32_t ReadInt32 (const std::uint8_t* p) noexcept
{
    return (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
                           | ((std::uint32_t) p[3] << 24));
}
} // namespace synth_processor_detail

Synth::Synth (std::string nameToUse, std::string descriptiveNameToUse, std::unique_ptr<SynthCore> ownCore,
              const LoadData& data)
    : name (std::move (nameToUse)),
      descriptiveName (std::move (descriptiveNameToUse)),
      core (std::move (ownCore)),
      midi (std::make_unique<juce::MidiBuffer>())
{
    midi->ensureSize ((size_t) kMidiBufferBytes);
    programNames.resize ((size_t) core->ProgramCount());
    for (size_t i = 0; i < programNames.size(); ++i)
        std::memcpy (programNames[i].data(), core->NameOf ((int) i), programNames[i].size());
    previousFrame.Clear();
    quantisedFrame.Clear();
    emptyFrame.Clear();
    RefreshMirror();
    RestoreState (*this, data);
}

bool Synth::Save (ByteBuffer& out, FileTree*, bool)
{
    return WriteStateLine (out, *this);
}

bool Synth::Load (const LoadData& data)
{
    return LoadStateLine (*this, data);
}

Synth::~Synth() = default;

bool Synth::Running() const noexcept
{
    // Acquire pairs with the preparing thread's store: once it is seen, blocks may run and
    // the core is the audio thread's.
    return prepared.load (std::memory_order_acquire);
}

void Synth::RefreshMirror() noexcept
{
    // Relaxed: each value is read on its own; nothing else is published with them.
    for (int i = 0; i < kParameters; ++i)
        shownValues[(size_t) i].store (core->GetParameter (i), std::memory_order_relaxed);
    shownProgram.store (core->GetProgram(), std::memory_order_relaxed);
}

// --- programs and parameters ---------------------------------------------------------------------

int Synth::GetNumPrograms() { return core->ProgramCount(); }

std::string Synth::GetProgramName (int index)
{
    if (index < 0 || index >= (int) programNames.size())
        return "Default";
    return std::string (programNames[(size_t) index].data());
}

std::string Synth::GetCurrentProgramName() { return GetProgramName (shownProgram.load (std::memory_order_relaxed)); }

void Synth::SetCurrentProgram (int index)
{
    if (index < 0 || index >= core->ProgramCount())
        return;
    if (! Running())
    {
        core->SelectProgram (index);
        RefreshMirror();
        return;
    }
    // Relaxed: the index is the whole request.
    requestedProgram.store (index, std::memory_order_relaxed);
}

std::string Synth::GetParameterName (int index)
{
    return synth_processor_detail::ValidParameter (index) ? std::string (core->ParameterNameOf (index)) : std::string();
}

double Synth::GetParameterValue (int index)
{
    if (! synth_processor_detail::ValidParameter (index))
        return 0.0;
    return (double) shownValues[(size_t) index].load (std::memory_order_relaxed);
}

void Synth::SetParameterValue (int index, double value)
{
    if (! synth_processor_detail::ValidParameter (index))
        return;
    // Held to 0..1 (NaN as 0): a value far outside would give the core playback steps that
    // read past its sample table.
    const auto v = value >= 0.0 ? (float) std::min (value, 1.0) : 0.0f;
    shownValues[(size_t) index].store (v, std::memory_order_relaxed);
    if (! Running())
    {
        core->SetParameter (index, v);
        return;
    }
    requestedValues[(size_t) index].store (v, std::memory_order_relaxed);
    // Release: the value above is in place before the audio thread sees its bit.
    pendingParameters.fetch_or (1u << index, std::memory_order_release);
}

std::string Synth::GetParameterText (int index)
{
    if (! synth_processor_detail::ValidParameter (index))
        return {};
    SynthCore::Text display {};
    SynthCore::Text unit {};
    core->DisplayFor (index, shownValues[(size_t) index].load (std::memory_order_relaxed), display);
    core->ParameterLabel (index, unit);
    return std::string (display) + " " + unit;
}

// --- state ---------------------------------------------------------------------------------------

void Synth::SaveState (juce::OutputStream& stream)
{
    const int program = shownProgram.load (std::memory_order_relaxed);
    stream.writeInt (program);
    for (int i = 0; i < kParameters; ++i)
        stream.writeFloat (shownValues[(size_t) i].load (std::memory_order_relaxed));
    if (program >= 0 && program < (int) programNames.size())
        stream.write (programNames[(size_t) program].data(), SynthCore::kNameBytes);
}

int Synth::LoadState (const void* data, int size)
{
    if (data == nullptr || size != kStateBytes)
        return 0;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Only an index within the table: a damaged or crafted state must not reach past it.
    const int program = synth_processor_detail::ReadInt32 (bytes);
    if (program < 0 || program >= core->ProgramCount())
        return 0;
    // The names are the message thread's own copy (the audio thread never reads them), so the
    // name changes here whether the record waits for a block or not; it always ends within its
    // 24 bytes.
    auto& stored = programNames[(size_t) program];
    std::memcpy (stored.data(), bytes + 4 + 4 * kParameters, stored.size());
    stored.back() = 0;
    if (! Running())
    {
        ApplyState (bytes);
        return 1;
    }
    // Acquire pairs with the audio thread's release after it has read the mailbox.
    if (stateWaiting.load (std::memory_order_acquire))
        return 0;
    std::memcpy (waitingState.data(), bytes, (size_t) kStateBytes);
    // Release: the bytes are in place before the audio thread sees the flag.
    stateWaiting.store (true, std::memory_order_release);
    return 1;
}

void Synth::ApplyState (const std::uint8_t* bytes) noexcept
{
    const int program = synth_processor_detail::ReadInt32 (bytes);
    core->SelectProgram (program);
    core->ReadRecord (program, bytes + 4);
    core->RecomputeParameters();
    RefreshMirror();
}

// --- processing ----------------------------------------------------------------------------------

void Synth::PrepareToRun (int sampleRate, int blockSize)
{
    JUCEVSTHostProcessor::PrepareToRun (sampleRate, blockSize);
    if (sampleRate > 0)
        core->SetSampleRate ((float) sampleRate);
}

void Synth::ApplyRequests() noexcept
{
    bool changed = false;
    // Acquire pairs with LoadState's release: the mailbox's bytes are complete.
    if (stateWaiting.load (std::memory_order_acquire))
    {
        ApplyState (waitingState.data());
        stateWaiting.store (false, std::memory_order_release);
    }
    const int program = requestedProgram.exchange (-1, std::memory_order_relaxed);
    if (program >= 0)
    {
        core->SelectProgram (program);
        changed = true;
    }
    // Acquire pairs with SetParameterValue's release: each flagged value is in place.
    const std::uint32_t pending = pendingParameters.exchange (0, std::memory_order_acquire);
    if (pending != 0)
    {
        for (int i = 0; i < kParameters; ++i)
            if ((pending & (1u << i)) != 0)
                core->StoreParameter (i, requestedValues[(size_t) i].load (std::memory_order_relaxed));
        core->RecomputeParameters();
        changed = true;
    }
    if (changed)
        RefreshMirror();
}

DedoridFrame* Synth::ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext*) noexcept
{
    ApplyRequests();

    // 1. Semitone notes; a voice sliding onto another semitone becomes a new note.
    QuantizeFrame (frame != nullptr ? *frame : emptyFrame, quantisedFrame, 0, idMap, false);

    // 2. The change since the last block as MIDI, one channel per string, pitch wheel centred.
    midi->clear();
    FrameToMidi (quantisedFrame, previousFrame, noteMap, 0, synth_processor_detail::kLargestGlide,
                 synth_processor_detail::kChannelPressure, *midi, false, true, 0, 0.0, 0, 0.0f, nullptr, nullptr,
                 nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);

    // 3. What was converted; the event list keeps its reserved room, so this does not allocate.
    previousFrame = quantisedFrame;

    // 4, 5. The block's audio is replaced by the core's.
    if (StereoBuffer* stereo = block.MakeStereo())
    {
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        const int samples = std::clamp ((int) block.sampleCount, 0, MonoBuffer::kCapacity);
        core->RenderBlock (stereo->left, stereo->right, samples, *midi);
    }
    return frame;
}

void Synth::GetPluginDescription (juce::PluginDescription& d)
{
    d.name = juce::String (name);
    d.descriptiveName = juce::String (descriptiveName);
    d.pluginFormatName = "Built-in";
    d.category = "Synths";
    d.manufacturerName = "Korvane";
    d.version = "1.0";
    d.fileOrIdentifier = juce::String (name);
    // Month index 1 is February; local time.
    d.lastFileModTime = juce::Time (2016, 1, 1, 1, 1, 0, 0, true);
    d.isInstrument = true;
    d.numInputChannels = 0;
    d.numOutputChannels = 2;
    d.hasSharedContainer = false;
}

// --- the two pianos ------------------------------------------------------------------------------

PianoSynth::PianoSynth (const LoadData& data) : Synth ("MDA Piano", "Piano", std::make_unique<mdaPiano>(), data) {}

void PianoSynth::GetParameterLayout (int columns, std::vector<int>& layout)
{
    static constexpr int two[] = { 0, 1, -1, 2, 3, -1, 4, 5, -2, 6, -1, 7, -1, 9, 10, 11 };
    static constexpr int three[] = { 0, 1, -1, 2, 3, -2, 4, 5, -1, 6, 7, -2, 8, -1, 9, 10, 11 };
    if (columns == 2)
        layout.insert (layout.end(), std::begin (two), std::end (two));
    else if (columns == 3)
        layout.insert (layout.end(), std::begin (three), std::end (three));
    else
        Synth::GetParameterLayout (columns, layout);
}

EPianoSynth::EPianoSynth (const LoadData& data)
    : Synth ("MDA E-Piano", "E-Piano/Rhodes", std::make_unique<mdaEPiano>(), data)
{
}

void EPianoSynth::GetParameterLayout (int columns, std::vector<int>& layout)
{
    static constexpr int two[] = { 0, 1, -1, 2, 3, -1, 4, -1, 5, -2, 6, -1, 7, -1, 9, 10, -1, 11 };
    static constexpr int other[] = { 0, 1, -1, 6, 7, -2, 2, 3, -1, 4, 5, -2, 9, 10, -1, 11, -1, 8 };
    if (columns == 2)
        layout.insert (layout.end(), std::begin (two), std::end (two));
    else
        layout.insert (layout.end(), std::begin (other), std::end (other));
}
