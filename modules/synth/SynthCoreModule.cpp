#include "modules/synth/SynthCoreModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "modules/synth/SynthCore.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>

namespace synth_core_module_detail
{
// A value as a parameter holds it: 0..1, NaN as 0.
float UnitValue (float value) noexcept
{
    if (! (value >= 0.0f))
        return 0.0f;
    return std::min (value, 1.0f);
}

// Relaxed: each field is one 32-bit value on its own; readers on other threads need no order
// with anything else, only a whole float.
void Store (float& field, float value) noexcept
{
    std::atomic_ref<float> (field).store (value, std::memory_order_relaxed);
}

// Program names the patch text carries bare are made of letters, digits, blanks, '.' and '_',
// without a blank at either end; any other name is written in double quotes, or the parser
// would stop at its first other character and lose the rest of the patch.
bool NeedsQuotes (const std::string& name) noexcept
{
    if (name.empty())
        return false;
    if (name.front() == ' ' || name.back() == ' ')
        return true;
    for (const char c : name)
    {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' '
                          || c == '.' || c == '_';
        if (! word)
            return true;
    }
    return false;
}

std::string LowerCase (std::string text)
{
    for (auto& c : text)
        c = (char) std::tolower ((unsigned char) c);
    return text;
}

std::int32_t ReadInt32 (const std::uint8_t* p) noexcept
{
    const std::uint32_t u = (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
                            | ((std::uint32_t) p[3] << 24);
    return (std::int32_t) u;
}
} // namespace synth_core_module_detail

SynthCoreModule::SynthCoreModule (ModuleAPI& apiRef, std::unique_ptr<SynthCore> ownCore, const Traits& moduleTraits,
                                  const LoadData& data)
    : DedoridModule (apiRef, 1),
      core (std::move (ownCore)),
      traits (moduleTraits),
      midi (std::make_unique<juce::MidiBuffer>())
{
    // 1. Core (program 0, 44100 Hz), empty conversion state, textures, the conversion's nodes.
    midi->ensureSize ((size_t) kMidiBufferBytes);
    previousFrame.Clear();
    emptyFrame.Clear();
    strikeNode.Init (ModulationNode::Strike);
    pressureNode.Init (ModulationNode::Pressure);
    for (auto& texture : panelTextures)
        texture = hostApi->NewCaptionTexture (nullptr, &GetStyle());
    shownProgram.store (core->GetProgram());

    // 2, 3. Settings text, else the binary state, else the program as it stands.
    bool restored = data.settings != nullptr && Load (data);
    if (! restored && data.state != nullptr)
        restored = LoadState (data.state, data.stateSize);
    if (! restored)
    {
        // A refused state falls back to the program as it stands too: the slot's nodes must
        // not overwrite a factory program with whatever they held.
        ProgramIntoNodes();
        core->RecomputeParameters();
        return;
    }

    // 4. The nodes are the lasting form: they make the current program.
    if (storedParameters != nullptr)
        NodesIntoCore (*storedParameters);
}

SynthCoreModule::~SynthCoreModule() = default;

int SynthCoreModule::ParameterCount() const noexcept { return core->ParameterCount(); }

const char* SynthCoreModule::ParameterKey (int index) const noexcept { return core->ParameterNameOf (index); }

int SynthCoreModule::StateSize() const noexcept { return 4 + core->RecordSize(); }

// --- nodes ---------------------------------------------------------------------------------------

void SynthCoreModule::WriteNode (ModulationNode& node, float value) noexcept
{
    using synth_core_module_detail::Store;
    value = synth_core_module_detail::UnitValue (value);
    switch (std::atomic_ref<std::uint32_t> (node.type).load (std::memory_order_relaxed))
    {
        case ModulationNode::DecayKnob: Store (node.time1, value); break;
        case ModulationNode::KnobOnly: Store (node.levelB, value); break;
        case ModulationNode::Controller: break;
        default:
            Store (node.levelA, value);
            Store (node.levelC, value);
            break;
    }
}

float SynthCoreModule::StoredValue (int index) const noexcept
{
    if (storedParameters == nullptr || index < 0 || index >= ParameterBlock::kNodeCount)
        return 0.0f;
    return (*storedParameters)[index].Evaluate (hostApi->GetTime());
}

void SynthCoreModule::WriteStoredNode (int index, float value) noexcept
{
    if (storedParameters != nullptr && index >= 0 && index < ParameterBlock::kNodeCount)
        WriteNode ((*storedParameters)[index], value);
}

void SynthCoreModule::NodesIntoCore (const ParameterBlock& nodes) noexcept
{
    const float time = hostApi->GetTime();
    float* values = core->CurrentValues();
    for (int i = 0; i < core->ParameterCount(); ++i)
        values[i] = synth_core_module_detail::UnitValue (nodes[i].Evaluate (time));
    core->RecomputeParameters();
}

void SynthCoreModule::ProgramIntoNodes() noexcept
{
    const float* values = core->CurrentValues();
    for (int i = 0; i < core->ParameterCount(); ++i)
        WriteStoredNode (i, values[i]);
}

void SynthCoreModule::ApplyRequestedProgram() noexcept
{
    // Acquire pairs with the selector's release: nothing else is handed over with the index,
    // but the order keeps a request from being seen before its own earlier writes.
    const int requested = requestedProgram.exchange (-1, std::memory_order_acquire);
    if (requested < 0)
        return;
    core->SelectProgram (requested);
    const float* values = core->CurrentValues();
    for (int i = 0; i < core->ParameterCount(); ++i)
    {
        // The stored node keeps the choice and shows it; the live node plays it from this
        // block on, before the next publication of the stored bank brings the same values.
        WriteStoredNode (i, values[i]);
        if (liveParameters != nullptr)
            WriteNode ((*liveParameters)[i], values[i]);
    }
    shownProgram.store (core->GetProgram(), std::memory_order_relaxed);
    programSelector.positioned.exchange (0);
}

// --- processing ----------------------------------------------------------------------------------

void SynthCoreModule::SetParameterValue (int index, float value)
{
    core->SetParameter (index, value);
}

void SynthCoreModule::Prepare (uint8_t, int rate, int)
{
    if (rate <= 0)
        return;
    sampleRate = (double) rate;
    core->SetSampleRate ((float) rate);
}

DedoridFrame* SynthCoreModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    // A program chosen on the panel comes first, so this block's nodes already carry it.
    ApplyRequestedProgram();

    // 1. The output processing sees that this slot sounds.
    if (frame != nullptr)
        frame->reserved |= 1u;

    // 2. The nodes at the host's time make the current program.
    if (const ParameterBlock* nodes = liveParameters != nullptr ? liveParameters : storedParameters)
        NodesIntoCore (*nodes);

    // 3, 4. The frame's change since the last block as MIDI, all at sample 0.
    const DedoridFrame& current = frame != nullptr ? *frame : emptyFrame;
    const int samples = block != nullptr ? std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity)
                                         : kEngineBlock;
    float beat = 0.0f;
    if (const TransportState* transport = hostApi->GetTransport())
        beat = (float) transport->clampedBeatClock.load (std::memory_order_relaxed);
    midi->clear();
    FrameToMidi (current, previousFrame, noteMap, traits.bendRange, kMaxLegatoInterval, 1, *midi, traits.mpe, true, 0,
                 traits.passesTiming ? sampleRate : 0.0, traits.passesTiming ? samples : 0,
                 traits.passesTiming ? beat : 0.0f, traits.noteNodes ? &strikeNode : nullptr,
                 traits.noteNodes ? &pressureNode : nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0,
                 nullptr, 0, nullptr, nullptr);

    // 5. What was converted; the event list keeps its reserved room, so this does not allocate.
    previousFrame = current;

    // 6. The block becomes stereo and the core replaces its audio. Without a block the core
    //    still renders (into scratch), so its voices keep time with the notes.
    float* left = scratchLeft;
    float* right = scratchRight;
    if (block != nullptr)
        if (StereoBuffer* stereo = block->MakeStereo())
        {
            std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
            std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
            left = stereo->left;
            right = stereo->right;
        }
    core->RenderBlock (left, right, samples, *midi);
    return frame;
}

// --- settings ------------------------------------------------------------------------------------

bool SynthCoreModule::Save (ByteBuffer& out)
{
    const char* stored = core->NameOf (CurrentProgram());
    const std::string name = stored != nullptr ? stored : "Default";
    if (synth_core_module_detail::NeedsQuotes (name))
        out.AppendKeyString ("program : ", "\"" + name + "\"", true);
    else
        out.AppendKeyString ("program : ", name, true);
    for (int i = 0; i < core->ParameterCount(); ++i)
    {
        const std::string key = std::string (ParameterKey (i)) + " : ";
        out.AppendKeyFloat (key.c_str(), StoredValue (i), true);
    }
    return true;
}

bool SynthCoreModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    const PatchNode& settings = *data.settings;

    // 1. The program by its exact name (quotes, as Save writes some names, are not part of it).
    if (const PatchNode* program = settings.FindChild ("program"); program != nullptr && program->ChildCount() == 1)
    {
        std::string name = program->Child (0)->name;
        stripQuotes (name);
        for (int i = 0; i < core->ProgramCount(); ++i)
            if (name == core->NameOf (i))
            {
                core->SelectProgram (i);
                shownProgram.store (i, std::memory_order_relaxed);
            }
    }

    // 2. The program's own values go into the nodes first, as the program selector writes them:
    //    the nodes are what the core plays from every block, and a patch that names a program
    //    (or none) without listing every parameter must play that program, not the slot's empty
    //    nodes (all 0: no sustain, a closed filter). A saved module lists every key, so what it
    //    saved is restored unchanged by step 3.
    ProgramIntoNodes();

    // 3. Parameter values by key, case ignored; what is no number reads 0.
    for (const auto& child : settings.children)
    {
        if (child == nullptr || child->name == "program")
            continue;
        const std::string key = synth_core_module_detail::LowerCase (child->name);
        for (int i = 0; i < core->ParameterCount(); ++i)
            if (key == ParameterKey (i))
            {
                float value = child->ChildCount() > 0 ? child->Child (0)->FloatValue() : 0.0f;
                if (! std::isfinite (value))
                    value = 0.0f;
                WriteStoredNode (i, value);
                break;
            }
    }
    return true;
}

bool SynthCoreModule::LoadState (const void* data, int size)
{
    if (data == nullptr || size != StateSize())
        return false;
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    // Only an index within the table: another would write a record past it.
    const std::int32_t index = synth_core_module_detail::ReadInt32 (bytes);
    if (index < 0 || index >= core->ProgramCount())
        return false;
    core->SelectProgram (index);
    core->ReadRecord (index, bytes + 4);
    core->RecomputeParameters();
    ProgramIntoNodes();
    shownProgram.store (index, std::memory_order_relaxed);
    return true;
}

std::vector<std::uint8_t> SynthCoreModule::GetState() const
{
    std::vector<std::uint8_t> state ((std::size_t) StateSize());
    const std::int32_t index = core->GetProgram();
    for (int k = 0; k < 4; ++k)
        state[(std::size_t) k] = (std::uint8_t) ((std::uint32_t) index >> (8 * k));
    core->WriteRecord (index, state.data() + 4);
    return state;
}

// --- program selector ----------------------------------------------------------------------------

int SynthCoreModule::ProgramSelector::GetCount() { return module.core->ProgramCount(); }

std::string SynthCoreModule::ProgramSelector::GetItemText (int index)
{
    const char* name = module.core->NameOf (index);
    return name != nullptr ? std::string (name) : std::string (module.traits.beyondTableText);
}

void SynthCoreModule::ProgramSelector::Set (int index)
{
    const bool inTable = index >= 0 && index < module.core->ProgramCount();
    // Release: pairs with the audio thread's acquire exchange.
    module.requestedProgram.store (inTable ? index : module.CurrentProgram(), std::memory_order_release);
}

int SynthCoreModule::ProgramSelector::Get() { return module.CurrentProgram(); }
