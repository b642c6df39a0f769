/*
 * Keeps a gain for each of the first ten harmonics and one attack value, and works out from the
 * playing voices which note slot each harmonic falls into and by what factor it is scaled there.
 * Knobs and programs write the gains, ProcessFrame combines them with pitches and amplitudes, and
 * GetDisplayData hands the result out. These values are atomics, so they can be written and read
 * from different threads without a lock. Prepare has to follow ResetParameters before ProcessFrame
 * can fill a slot, because the reset sets the band count to 0.
 */
#include "modules/audio/expression/DeepHarmonicEQModule.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "modules/audio/PanelWidgets.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace harmonic_eq_detail
{
// The position is the parameter index that GetValue, SetValue and Display use: 1 to 10 are gains
// and 11 is the attack.
constexpr const char* kNames[HarmonicEQScript::kParameterCount] = {
    "Q",           "1. Fundamental", "2. Octave",    "3. Fifth",     "4. Octave",     "5. Third",  "6th harmonic",
    "7th harmonic", "8th harmonic",  "9th harmonic", "10th harmonic", "Attack",        "Release"
};
constexpr const char* kPrograms[HarmonicEQScript::kProgramCount] = { "Natural", "Harmonic", "Feedback", "Pluck" };
constexpr float kDefaultAttack = 0.334f;

// The cast is valid only for a pointer to a HarmonicEQScript, so this table must be paired with
// such a state, as the module's constructor does.
HarmonicEQScript& Of (void* state)
{
    return *static_cast<HarmonicEQScript*> (state);
}
} // namespace harmonic_eq_detail

// --- script ------------------------------------------------------------------------------------

HarmonicEQScript::HarmonicEQScript()
{
    for (auto& g : gains)
        g.store (0.0f);
    for (int i = 0; i < kSlots; ++i)
    {
        frequencies[i].store (0.0f);
        gainFactors[i].store (0.0f);
    }
}

ScriptTable HarmonicEQScript::Table()
{
    using harmonic_eq_detail::Of;
    // The entries capture nothing and receive their instance as the first argument, so the same
    // table can serve several modules.
    ScriptTable t;
    t.resetParameters = [] (void* s) { Of (s).ResetParameters(); };
    t.prepare = [] (void* s, std::uint8_t, int rate, int bands, std::atomic<int>* attack, std::atomic<int>*,
                    double*) { Of (s).Prepare (rate, bands, attack); };
    t.processFrame = [] (void* s, int count, const std::uint8_t*, const float*, const float* pitches,
                         const float* const* amplitudes) { Of (s).ProcessFrame (count, pitches, amplitudes); };
    t.getDisplayData = [] (void* s, float* a, float* b) { Of (s).GetDisplayData (a, b); };
    FillParameterEntries<HarmonicEQScript> (t);
    return t;
}

const char* HarmonicEQScript::ParameterName (int index) noexcept
{
    return index >= 0 && index < kParameterCount ? harmonic_eq_detail::kNames[index] : nullptr;
}

const char* HarmonicEQScript::ProgramName (int index) noexcept
{
    return index >= 0 && index < kProgramCount ? harmonic_eq_detail::kPrograms[index] : nullptr;
}

void HarmonicEQScript::ResetParameters() noexcept
{
    // Detached first, so the attack reset below does not reach the voice's cell. With the band
    // count at 0, ProcessFrame places no harmonics until Prepare supplies a new one.
    attackCell.store (nullptr);
    rate = 0;
    bandCount = 0;
    attack.store (harmonic_eq_detail::kDefaultAttack, std::memory_order_relaxed);
    for (auto& g : gains)
        g.store (0.0f, std::memory_order_relaxed);
}

// The cell holds whole thousandths: 0.33 is stored as 330. Without a cell nothing is written here,
// and Prepare passes on the kept attack later.
void HarmonicEQScript::WriteAttack (double value) noexcept
{
    // Loaded once into a local, so a reset between the test and the store cannot turn the pointer
    // null.
    if (auto* cell = attackCell.load())
        cell->store ((int) std::floor (value * 1000.0 + 0.5), std::memory_order_relaxed);
}

void HarmonicEQScript::Prepare (int sampleRate, int bands, std::atomic<int>* voiceAttack) noexcept
{
    rate = sampleRate;
    bandCount = bands;
    // The cell must be set before WriteAttack, which writes through it; in the other order the
    // current attack would not arrive.
    attackCell.store (voiceAttack);
    WriteAttack (attack.load (std::memory_order_relaxed));
}

// When several harmonics land in one slot, the one with the greatest amplitude supplies its
// frequency and factor. Frequencies are cleared on each call but factors are not, so a factor
// means something only where the frequency is not 0.
void HarmonicEQScript::ProcessFrame (int count, const float* pitchesHz, const float* const* amplitudes) noexcept
{
    float loudness[kSlots] {};
    for (auto& f : frequencies)
        f.store (0.0f, std::memory_order_relaxed);
    if (pitchesHz == nullptr || amplitudes == nullptr)
        return;
    // The count and the band number are held within the arrays' limits; a negative value simply
    // leaves nothing to do.
    const int voices = std::clamp (count, 0, ScriptedNHXEffect::kFrameHookVoices);
    const int bands = std::clamp (bandCount, 0, ScriptedNHXEffect::kBands);
    for (int v = 0; v < std::min (voices, DedoridFrame::kMaxVoices); ++v)
        for (int h = 1; h <= bands; ++h)
        {
            const double f = (double) h * pitchesHz[v];
            // Slots are semitones numbered like MIDI notes: 440 Hz is 72 semitones above 6.875 Hz,
            // less 3 gives slot 69, and its second harmonic at 880 Hz falls in slot 81.
            // Frequencies below 1 Hz skip the logarithm, which has no finite value at 0. The range
            // test that follows is written so that a value that is not a number also fails it,
            // before the conversion to int.
            const double slot = f < 1.0 ? 0.0 : std::floor (12.0 * std::log2 (f / 6.875) - 3.0 + 0.5);
            // High harmonics of high notes lie above the grid: they have no slot.
            if (! (slot >= 0.0 && slot < kSlots))
                continue;
            const int s = (int) slot;
            // Harmonics count from 1 and the amplitude array from 0. A voice without amplitudes
            // counts as silent, and since only a value above 0 claims a slot, it takes none.
            const float a = amplitudes[v] != nullptr ? amplitudes[v][h - 1] : 0.0f;
            if (a > loudness[s])
            {
                frequencies[s].store ((float) f, std::memory_order_relaxed);
                // Gains are set for harmonics 1 to 10 only; from 12 upwards the gain is 0 dB, a
                // factor of 1.
                const float gain = h < 12 ? gains[h].load (std::memory_order_relaxed) : 0.0f;
                // At +24 dB the factor is 10^0.6, about 3.98, and at −24 dB about 0.25.
                gainFactors[s].store ((float) std::exp (gain * 0.05756462732485115), std::memory_order_relaxed); // 10^(g/40)
                loudness[s] = a;
            }
        }
}

// Either output may be null; otherwise it needs room for kSlots floats. Slots are read one by one,
// so a copy taken during ProcessFrame can mix two frames.
void HarmonicEQScript::GetDisplayData (float* frequencyOut, float* gainOut) const noexcept
{
    for (int i = 0; i < kSlots; ++i)
    {
        if (frequencyOut != nullptr)
            frequencyOut[i] = frequencies[i].load (std::memory_order_relaxed);
        if (gainOut != nullptr)
            gainOut[i] = gainFactors[i].load (std::memory_order_relaxed);
    }
}

// The inverse of SetValue: 12 dB gives (12 + 24) / 48 = 0.75. Indices outside 1 to 11 read as 0.
double HarmonicEQScript::GetValue (int index) const noexcept
{
    if (index >= 1 && index <= 10)
        return (gains[index].load (std::memory_order_relaxed) + 24.0) / 48.0;
    if (index == 11)
        return attack.load (std::memory_order_relaxed);
    return 0.0;
}

void HarmonicEQScript::Display (int index, int* number, char* suffix) const noexcept
{
    if (number == nullptr || suffix == nullptr)
        return;
    if (index >= 1 && index <= 10)
    {
        *number = (int) std::lround (gains[index].load (std::memory_order_relaxed));
        std::strcpy (suffix, " dB");
    }
    else if (index == 11)
    {
        *number = (int) std::floor (attack.load (std::memory_order_relaxed) * 980.0 + 0.5) + 20;
        std::strcpy (suffix, " ms");
    }
}

void HarmonicEQScript::SetValue (int index, double value) noexcept
{
    // Knob values are 0..1; a damaged state block's floats are held there too (not a number
    // counts as 0), so the gains and the attack stay within their ranges.
    value = std::isnan (value) ? 0.0 : std::clamp (value, 0.0, 1.0);
    if (index >= 1 && index <= 10)
        gains[index].store ((float) (value * 48.0 - 24.0), std::memory_order_relaxed);
    else if (index == 11)
    {
        // Kept here as well as in the cell, so that a later Prepare can write it into a new cell.
        attack.store ((float) value, std::memory_order_relaxed);
        WriteAttack (value);
    }
}

void HarmonicEQScript::SetProgram (int index) noexcept
{
    // Everything returns to 0 dB first, so harmonics a program does not mention do not keep the
    // previous program's gains.
    for (auto& g : gains)
        g.store (0.0f, std::memory_order_relaxed);
    attack.store (harmonic_eq_detail::kDefaultAttack, std::memory_order_relaxed);
    const auto set = [this] (int h, float db) { gains[h].store (db, std::memory_order_relaxed); };
    // Negative means that the program brings no attack of its own; 0 cannot serve as the mark
    // because program 3 uses it.
    float attackValue = -1.0f;
    // The case numbers are positions in kPrograms; program 0 and unknown numbers keep the flat
    // gains set above.
    switch (index)
    {
        case 1:
            set (1, 12.0f), set (2, 12.0f), set (3, 7.68f), set (5, -12.0f), set (6, -12.0f), set (7, -12.0f);
            attackValue = 0.33f;
            break;
        case 2:
            set (1, 24.0f), set (3, 24.0f);
            attackValue = 0.4f;
            break;
        case 3:
            for (int h = 1; h <= 8; ++h)
                set (h, -24.0f);
            attackValue = 0.0f;
            break;
        default: break;
    }
    if (attackValue >= 0.0f)
    {
        attack.store (attackValue, std::memory_order_relaxed);
        WriteAttack (attackValue);
    }
}

// --- module ------------------------------------------------------------------------------------

DeepHarmonicEQModule::DeepHarmonicEQModule (ModuleAPI& api, const LoadData& data) : ScriptedEffectModule (api)
{
    loudest.Clear();
    shownVoice.Clear();
    table = HarmonicEQScript::Table();
    scriptState = &script;
    StartScript (data);
}

DeepHarmonicEQModule::~DeepHarmonicEQModule() = default;

// The voice is picked from the frame as it arrives, before the effect runs. A null frame leaves
// the previous choice standing, while a frame without voices clears it.
DedoridFrame* DeepHarmonicEQModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (frame != nullptr)
    {
        const int best = LoudestVoiceIndex (*frame);
        if (best >= 0)
            loudest = frame->voices[best];
        else
            loudest.Clear();
    }
    return ProcessEffect (block, frame);
}

// Takes the voice chosen in ProcessAudio and ignores the argument, giving Render a copy that the
// audio side does not write while choosing.
void DeepHarmonicEQModule::ObserveFrame (const DedoridFrame*) noexcept
{
    shownVoice = loudest;
}

void DeepHarmonicEQModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    DrawHarmonicLabels (0.0f, 0.125f);
}

void DeepHarmonicEQModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    ShowScriptValues();
    // The faders begin at parameter 1 and receive the shown voice, so they can follow the loudest
    // note.
    DrawHarmonicFaders (Sprite::At (panel, 0.0f, 0.27f, 1.0f, 0.39f), 1, mouse, &shownVoice);
}

void DeepHarmonicEQModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    // Parameters 1 to 8 are faders without text. Of the rest, a linked node is left to the base
    // class, and the others are drawn with the script's name in capitals and a rounded percentage.
    if (index >= 1 && index <= 8)
        DrawFaderBody (*texture, hovered, GetStyle());
    else if (index >= 0 && index < kParameterCount && (*storedParameters)[index].type != ModulationNode::Link)
    {
        const float v = (*storedParameters)[index].Evaluate (hostApi->GetTime());
        const std::string capitals = Capitals (GetScriptParameterName (index));
        const std::string percent = std::to_string ((int) std::floor (v * 100.0f + 0.5f)) + "%";
        texture->Knob (v, hovered, GetStyle(), capitals.c_str(), percent.c_str(), 0);
    }
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& DeepHarmonicEQModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 3.0f;
    return out;
}
