/*
 * Keeps its own copy of the held notes in output, moves each by the current step's scale degrees
 * and returns the quantised result in a second frame. Process first brings output up to date with
 * the input, then runs the step clock, and only then sets pitches, because the offset depends on
 * the step. PickScale chooses a scale for each voice separately, so two notes of a chord may move
 * by different intervals.
 */
#include "modules/midi/ShredderModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/TransportState.h"
#include "modules/midi/NoteCarryOver.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

namespace shredder_detail
{
int PitchClass (int value) noexcept { return ((value % 12) + 12) % 12; }

int RoundedNote (float pitch) noexcept
{
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::lround (pitch) : 0;
}
} // namespace shredder_detail

ShredderModule::ShredderModule (ModuleAPI& api, const LoadData& data) : AbstractGridModule (api, 1)
{
    quantized.Clear();
    // Must come before loading, which would otherwise be overwritten by this default row.
    for (int s = 0; s < kSteps; ++s)
        SetEditedCell (0, 7, s, 1);
    if (data.settings == nullptr || ! Load (data))
        LoadState (data.state, data.stateSize);
}

ShredderModule::~ShredderModule() = default;

ScaleChoice ShredderModule::PickScale (int note, int root, const ScaleChoice& key) noexcept
{
    using shredder_detail::PitchClass;
    bool inKey[12] {};
    for (int k : key.scale)
        inKey[PitchClass (root + 12 + k)] = true;
    const int p = PitchClass (note);
    int score[3] {};
    for (int m = 0; m < 3; ++m)
        for (int k : ScaleChoice::kScales[m])
        {
            const int i = PitchClass (p + 12 + k);
            // A shared tone weighs more the closer it lies above the note: the note's own class
            // adds 12, a tone 7 semitones up adds 5.
            if (inKey[i])
                score[m] += 12 - PitchClass (i - p);
        }
    ScaleChoice chosen;
    // The comparisons are strict, so equal scores fall to the earlier scale, and a note sharing
    // nothing with the key gets scale 0.
    if (score[2] > score[0] && score[2] > score[1])
        chosen.Choose (2);
    else if (score[1] > score[0])
        chosen.Choose (1);
    else
        chosen.Choose (0);
    return chosen;
}

DedoridFrame* ShredderModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    const ScaleChoice key = BeginBlock (in);
    CarryOverVoices (output, in);
    const int inCount = std::clamp (in.voiceCount, 0, DedoridFrame::kMaxVoices);
    // Only voices of age 1 are admitted. This also happens while the module is off, so output
    // already holds current notes when it is switched on.
    for (int i = 0; i < inCount; ++i)
        if (in.voices[i].age == 1)
            AdmitVoice (output, in.voices[i]);

    const Step step = RunStepClock();
    const int n = (int) std::floor (stepOffsets[step.index] + 0.5f);
    // Division rounded down, which keeps degree within 0..6 as an index into the scale. For n = 9
    // it gives octave 1, degree 2; for n = -1 octave -1, degree 6; for n = -7 octave -1, degree 0.
    const int octave = n >= 0 ? n / 7 : -((-n + 6) / 7);
    const int degree = n - 7 * octave;
    const int rootNote = GetRoot();
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& v = output.voices[i];
        const int p = shredder_detail::RoundedNote (v.pitch.Current());
        const ScaleChoice chosen = PickScale (p, rootNote, key);
        v.SetPitch ((float) (p + 12 * octave + chosen.scale[degree]));
    }
    EndStepClock();
    if (! IsOn())
        return incoming;
    QuantizeFrame (output, quantized, 0, idMap, false);
    return &quantized;
}

void ShredderModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (panel, mouse, loop);
    DrawSelectors (panel, mouse);
    int step = (int) std::floor (4.0 * BeatSnapshot());
    // Four steps per beat: beat 2.3 gives step 9, and beat -0.25 gives -1, wrapped to 15.
    step = ((step % kSteps) + kSteps) % kSteps;
    HighlightPlayedCell ((int) std::floor (StepOffset (step) + 0.5f) + 7, false);
}
