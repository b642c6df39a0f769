/*
 * Plays the held chord one note at a time as a voice of its own in `output`, which lives on from
 * block to block. On a new step Process compares the cell of the drawn row with that of the step
 * before: different cells strike the note PickHeldNote chooses, equal ones carry the sounding
 * voice on. RunStepClock and EndStepClock bracket this work in each block. Render applies the same
 * row rounding to mark the playing cell.
 */
#include "modules/midi/ArpeggiatorModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

ArpeggiatorModule::ArpeggiatorModule (ModuleAPI& api, const LoadData& data) : AbstractGridModule (api, 1)
{
    for (int s = 0; s < kSteps; ++s)
        SetEditedCell (0, kDefaultRows[s], s, 1);
    if (data.settings == nullptr || ! Load (data))
        LoadState (data.state, data.stateSize);
}

ArpeggiatorModule::~ArpeggiatorModule() = default;

ArpeggiatorModule::HeldNote ArpeggiatorModule::PickHeldNote (int row, const DedoridFrame& in) noexcept
{
    const int n = std::clamp (in.voiceCount, 0, DedoridFrame::kMaxVoices);
    // Rejecting seven or more notes here also keeps the copy below within the six elements of
    // `sorted`.
    if (n == 0 || n >= 7)
        return {};
    struct Held
    {
        float pitch;
        int nid;
    };
    Held sorted[6];
    for (int i = 0; i < n; ++i)
        sorted[i] = { in.voices[i].pitch.Current(), in.voices[i].nid };
    // The id breaks ties between equal pitches, so a row keeps picking the same note whatever
    // order the voices arrive in.
    std::sort (sorted, sorted + n, [] (const Held& a, const Held& b) {
        return a.pitch < b.pitch || (a.pitch == b.pitch && a.nid < b.nid);
    });
    // A single note plays for any row, even one outside the page, and without an octave shift.
    if (n == 1)
        return { sorted[0].nid, 0 };
    if (row < 0 || row > 4)
        return {};
    // Index into the sorted chord and octave offset of each row, by the number of held notes.
    static constexpr int kPick[5][5][2] {
        { { 0, 0 }, { 1, 0 }, { 0, 12 }, { 1, 12 }, { 0, 24 } }, // 2
        { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 1, 12 }, { 2, 12 } },  // 3
        { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 2, 12 } },   // 4
        { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } },    // 5
        { { 0, 0 }, { 1, 0 }, { 2, 0 }, { 3, 0 }, { 4, 0 } },    // 6
    };
    // Here n is 2 to 6, so the first index is 0 to 4. With 60, 64 and 67 held, row 3 reads { 1, 12
    // }: the id of 64, to sound at 76.
    const auto& pick = kPick[n - 2][row];
    return { sorted[pick[0]].nid, pick[1] };
}

DedoridFrame* ArpeggiatorModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    BeginBlock (in);
    const Step step = RunStepClock();
    bool retrigger = false;
    int row = -1;
    if (step.isNew)
    {
        const int page = LatchedPage();
        const int k = step.index;
        const int previous = (k + kSteps - 1) % kSteps;
        // Floor and not a plain cast: an offset of -1 gives floor (-0.5) = -1, where a cast would
        // truncate to row 0.
        row = (int) std::floor (stepOffsets[k] + 0.5f);
        const int previousRow = (int) std::floor (stepOffsets[previous] + 0.5f);
        // A row of -1 (a column without active cells) lies outside the page and reads an
        // empty cell: an empty column compares equal and holds the note, while the column
        // after an empty one (its own cell active) strikes its note.
        retrigger = DisplayCell (page, row, k) != DisplayCell (page, previousRow, k);
    }
    if (retrigger)
    {
        // The old voice ends before the new note is looked up, so a strike that finds no usable
        // note leaves silence until a later one succeeds.
        output.voiceCount = 0;
        const HeldNote held = row >= 0 ? PickHeldNote (row, in) : HeldNote {};
        const DedoridFrame::Voice* v = held.nid > 0 ? in.FindVoice (held.nid) : nullptr;
        if (v != nullptr)
        {
            const int id = TakeNoteId();
            const float current = v->pitch.Current();
            // std::lround has no defined result for NaN or values beyond long, hence the test
            // first. A pitch of 63.6 with an octave of 12 gives note 76, while PushValues below
            // gets the unrounded 75.6.
            const int note = (std::isfinite (current) && std::fabs (current) < 1.0e6f ? (int) std::lround (current) : 0)
                             + held.octave;
            const float pressure = std::max (1.0f, v->pressure.Current());
            if (note >= 2 && note <= 127 && pressure <= 10000.0f && v->string >= -1 && v->string <= 5)
            {
                auto& started = output.voices[output.voiceCount++];
                started.Start (id, note, (float) note, pressure, 0.5f, v->legato, v->string);
                started.age -= 1;
                started.PushValues (v->inputPitch, current + (float) held.octave, pressure, v->brightness.Current());
                started.SetHarmonics (v->harmonics);
            }
        }
    }
    else
    {
        // A held voice repeats its own last values, so later bends or pressure changes of the
        // input note do not reach it.
        for (int i = 0; i < output.voiceCount; ++i)
        {
            auto& v = output.voices[i];
            v.PushValues (v.inputPitch, v.pitch.Current(), std::max (1.0f, v.pressure.Current()), v.brightness.Current());
        }
    }
    if (in.voiceCount <= 0)
        output.voiceCount = 0;
    EndStepClock();
    // The output is worked out even while the module is off, so switching it on joins the pattern
    // at its current step.
    return IsOn() ? &output : incoming;
}

void ArpeggiatorModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    AbstractGridModule::Render (panel, mouse, loop);
    int step = (int) std::floor (4.0 * BeatSnapshot());
    // The remainder of a negative number is negative in C++: step -3 becomes -3 + 16 = 13.
    step = ((step % kSteps) + kSteps) % kSteps;
    HighlightPlayedCell ((int) std::floor (StepOffset (step) + 0.5f), false);
}
