/*
 * Turns a grid into voices by comparing each new step's column with the one before it: changed
 * cells first end their old notes, then start new ones. The output frame lives from block to
 * block, so a tied note simply stays in it, and all its voices get fresh values in every block.
 * The step clock runs between BeginBlock and EndStepClock even when the result is then discarded.
 */
#include "modules/midi/SequencerModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/TransportState.h"
#include "render/Sprite.h"

#include <algorithm>

SequencerModule::SequencerModule (ModuleAPI& api, const LoadData& data) : AbstractGridModule (api, 2)
{
    // The saved state is used only when there is no settings node or Load rejects it.
    if (data.settings == nullptr || ! Load (data))
        LoadState (data.state, data.stateSize);
}

SequencerModule::~SequencerModule() = default;

float SequencerModule::OnsetPressure (int value) noexcept
{
    return value <= 1 ? 42.0f : value == 2 ? 84.0f : 127.0f;
}

DedoridFrame* SequencerModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    const ScaleChoice scale = BeginBlock (in);
    const int rootNote = GetRoot();
    const int modeIndex = GetMode();
    const Step step = RunStepClock();
    if (step.isNew)
    {
        const int page = LatchedPage();
        const int k = step.index;
        // Step 0 looks back to step 15, (0 + 16 - 1) % 16, so a note can stay tied across the loop
        // point.
        const int previous = (k + kSteps - 1) % kSteps;
        // Endings get their own pass before any start. This frees voice slots for the new notes,
        // and a note just started cannot be removed by another row with the same pitch.
        for (int row = 0; row < kRows; ++row)
        {
            if (DisplayCell (page, row, k) == DisplayCell (page, row, previous))
                continue;
            const int pitch = RowPitch (row, rootNote, modeIndex, scale, kDrumTable);
            // Counts down so that a removal cannot make the loop skip a voice.
            for (int i = output.voiceCount - 1; i >= 0; --i)
                if (output.voices[i].note == pitch)
                    output.RemoveVoiceAt (i);
        }
        for (int row = 0; row < kRows; ++row)
        {
            const int value = DisplayCell (page, row, k);
            if (value == 0 || value == DisplayCell (page, row, previous))
                continue;
            const int id = TakeNoteId(); // used up even when no note starts
            const int pitch = RowPitch (row, rootNote, modeIndex, scale, kDrumTable);
            // At most eight voices sound; a note beyond that or outside 2..127 is dropped, not
            // delayed.
            if (pitch < 2 || pitch > 127 || output.voiceCount > 7)
                continue;
            auto& v = output.voices[output.voiceCount++];
            v.Start (id, pitch, (float) pitch, OnsetPressure (value), 0.5f, 0, -1);
            v.age -= 1;
        }
    }
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& v = output.voices[i];
        // The floor of 1 keeps a held voice's pressure above zero. A loud cell gives 84 and 84 /
        // 127, about 0.66.
        const float pressure = std::max (1.0f, v.pressure.Current());
        v.PushValues (v.inputPitch, v.pitch.Current(), pressure, pressure / 127.0f);
    }
    EndStepClock();
    const auto* transport = hostApi->GetTransport();
    const bool playing = transport != nullptr && transport->playing.load (std::memory_order_relaxed) != 0;
    if (playing && IsOn())
        return &output;
    // Stopped or switched off, the pattern's notes are dropped. Later a row sounds again only at a
    // step where its value changes to a non-empty one.
    output.voiceCount = 0;
    return incoming;
}

void SequencerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (panel, mouse, loop);
    DrawSelectors (panel, mouse);
    for (int row = 0; row < kRows; ++row)
        HighlightPlayedCell (row, true);
}
