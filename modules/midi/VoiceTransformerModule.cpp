/*
 * Keeps one output frame alive from block to block and brings it in line with the input in a fixed
 * order: update the voices already there, remove the ended and refused ones, restart the refused
 * ones, then start the new notes. Removing first frees places for the restarts. The output voices
 * and idMap describe the same set of notes, so they must change together.
 */
#include "modules/midi/VoiceTransformerModule.h"

#include "modules/midi/OutputVoices.h"

#include <algorithm>

VoiceTransformerModule::VoiceTransformerModule (ModuleAPI& api) : DedoridModule (api, 3)
{
    output.Clear();
}

void VoiceTransformerModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

DedoridFrame* VoiceTransformerModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;
    const bool enabled = GetParameterValue (0, true) > 0.5f;

    BeginOutputFrame (output, input);

    // Follow every output voice; collect the ids to remove and the input notes to restart.
    int removeIds[DedoridFrame::kMaxVoices];
    int restartIds[DedoridFrame::kMaxVoices];
    int removeCount = 0;
    int restartCount = 0;
    // Each voice adds at most one id to either list, so this limit also keeps both arrays within
    // bounds.
    const int outCount = std::clamp (output.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < outCount; ++i)
    {
        auto& out = output.voices[i];
        const std::int32_t* inputId = idMap.Find (out.nid);
        const DedoridFrame::Voice* in = inputId != nullptr ? input.FindVoice (*inputId) : nullptr;
        if (in == nullptr)
        {
            removeIds[removeCount++] = out.nid;
            continue;
        }
        if (! UpdateVoice (enabled, *in, out, input.blockMs))
        {
            removeIds[removeCount++] = out.nid;
            // Copied out now, because the removal below is handed the map that inputId points
            // into.
            restartIds[restartCount++] = *inputId;
        }
    }

    RemoveOutputVoices (output, removeIds, removeCount, &idMap);

    for (int r = 0; r < restartCount && output.voiceCount <= 7; ++r)
        if (const auto* in = input.FindVoice (restartIds[r]))
            CreateVoice (*in, true, enabled, input.blockMs);

    const int inCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < inCount && output.voiceCount <= 7; ++i)
        if (input.voices[i].age == 1)
            CreateVoice (input.voices[i], false, enabled, input.blockMs);

    return &output;
}

void VoiceTransformerModule::CreateVoice (const DedoridFrame::Voice& v, bool restart, bool enabled,
                                          float blockMs) noexcept
{
    DedoridFrame::Voice scratch = v;
    TransformNewVoice (enabled, v, scratch);
    const int id = TakeNoteId();
    const float pressure = restart ? std::max (scratch.pressure.Current(), 1.0f) : scratch.strike;
    // The negated test also refuses a pressure that is not a number, which "pressure <= 0" would
    // let through.
    if (scratch.note < 2 || scratch.note > 127 || ! (pressure > 0.0f) || pressure > 10000.0f
        || scratch.string < -1 || scratch.string > 5 || output.voiceCount > 7)
        return;
    // Mapped before the voice is counted: a refused entry must not leave a voice with no input
    // note to follow.
    if (! idMap.Set (id, v.nid))
        return;
    auto& made = output.voices[output.voiceCount++];
    made.Start (id, scratch.note, (float) scratch.note, pressure, 0.5f, scratch.legato, scratch.string);
    made.age -= 1;
    UpdateVoice (enabled, v, made, blockMs);
}
