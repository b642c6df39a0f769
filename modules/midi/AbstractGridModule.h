#pragma once

// The base of the pattern modules that play a grid of cells against the host transport: the
// step sequencer, the arpeggiator and the shredder. Pages × Rows × Steps cells; row 0 is the
// lowest pitch and is drawn at the bottom.
//
// Two copies of the grid: the edited grid (what the panel changes and Save writes) and the
// display grid, a copy taken by ObserveFrame when the slot's lock is free; the sequencer and
// the arpeggiator trigger from the display grid, the step-0 drawing reads the edited grid.
//
// Threads: Process and ObserveFrame on the audio thread, Render on the GL thread under the
// slot's lock. Cells of the edited grid, root and mode are single bytes/ints written and read
// with relaxed atomic operations (each is one value; no other data is published through them).
// Nothing here allocates once running.

#include "framework/DedoridModule.h"
#include "render/Sprite.h"

#include <atomic>
#include <cstdint>
#include <string>

// The three seven-note scales of the grid modules and the current one.
struct ScaleChoice
{
    static constexpr int kScales[3][7] {
        { 0, 2, 4, 5, 7, 9, 11 }, // 0 major
        { 0, 2, 3, 5, 7, 8, 10 }, // 1 natural minor
        { 0, 2, 3, 5, 6, 9, 11 }, // 2 third scale
    };
    int scale[7] { 0, 2, 4, 5, 7, 9, 11 };
    int index = 0;

    // [any] Makes scale `i` (0..2) current.
    void Choose (int i) noexcept;
    // [any] MINOR (mode 1) gives the minor scale, every other mode the major scale.
    void FillFromMode (int mode) noexcept { Choose (mode == 1 ? 1 : 0); }
};

template <int Pages, int Rows, int Steps>
class AbstractGridModule : public DedoridModule
{
public:
    static constexpr int kPages = Pages;
    static constexpr int kRows = Rows;
    static constexpr int kSteps = Steps;

    enum Mode
    {
        Major = 0,
        Minor = 1,
        Chromatic = 2,
        DrumMap = 3
    };

    // [message or loader] Plug-in kind 3, grids and step offsets zero, parameter 1 at 0 and the
    // slot settings of parameters 0 and 1 at 3. The concrete module writes its default pattern
    // and restores its settings afterwards.
    AbstractGridModule (ModuleAPI& api, int maximumCellValue);
    ~AbstractGridModule() override;

    // [audio] Display snapshot: the transport position and a whole copy of the edited grid.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    void SetupPanel (const std::string& caption) override;                                 // [gl]
    bool Save (ByteBuffer& out) override;                                                   // [message]
    bool Load (const LoadData& data) override;                                              // [message]
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;                                // [any]

    // [any] Cells; out-of-range coordinates read 0 and write nothing.
    int EditedCell (int page, int row, int step) const noexcept;
    void SetEditedCell (int page, int row, int step, int value) noexcept;
    int DisplayCell (int page, int row, int step) const noexcept;

    int LatchedPage() const noexcept { return latchedPage.load (std::memory_order_relaxed); }
    int GetRoot() const noexcept { return root.load (std::memory_order_relaxed); }
    int GetMode() const noexcept { return mode.load (std::memory_order_relaxed); }
    int MaximumCellValue() const noexcept { return maximumCellValue; }
    double BeatSnapshot() const noexcept { return beatSnapshot.load (std::memory_order_relaxed); }
    // [any] The drawn offset of a step; the panel reads it while the audio thread draws.
    float StepOffset (int step) const noexcept;
    const DedoridFrame& OwnFrame() const noexcept { return output; }

    // [any] The pitch of a row for a root, mode and current scale (the drum table entry in
    // DRUM MAP mode, 0 without a table).
    static int RowPitch (int row, int root, int mode, const ScaleChoice& scale, const int* drumTable) noexcept;

    // [any] Restarts the module's own generator (tests make draws repeatable with it).
    void SeedRandom (std::uint32_t seed) noexcept { randomState = seed != 0 ? seed : 0x9E3779B9u; }

    struct PitchSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit PitchSelector (AbstractGridModule& m) : module (&m) {}
        int GetCount() override { return 12; }
        std::string GetItemText (int index) override;
        void Set (int value) override; // [gl] atomic exchange of the root
        int Get() override { return module->GetRoot(); }
        AbstractGridModule* module;
    };
    struct ModeSelector : DedoridModule::DarkSlotMachineSelector
    {
        explicit ModeSelector (AbstractGridModule& m) : module (&m) {}
        int GetCount() override { return 4; }
        std::string GetItemText (int index) override;
        void Set (int value) override; // [gl] atomic exchange of the mode
        int Get() override { return module->GetMode(); }
        AbstractGridModule* module;
    };
    PitchSelector pitchSelector { *this };
    ModeSelector modeSelector { *this };

protected:
    struct Step
    {
        bool isNew = false; // a new step begins in this block
        int index = 0;      // current step 0..Steps-1
    };

    // [audio] Block length and events of `in` into the own frame; a changed root or mode ends
    // all of the own frame's notes. Answers the current scale for the mode.
    ScaleChoice BeginBlock (const DedoridFrame& in) noexcept;
    // [audio] Reads the requested page and the transport and runs the step clock; at a new
    // step 0 latches the page and calls OnBarStart. EndStepClock stores the clock's memory.
    Step RunStepClock() noexcept;
    void EndStepClock() noexcept;
    // [audio] Called at a new step 0 after the page latch.
    virtual void OnBarStart() noexcept {}
    // [audio] Parameter 0 of the live block at the engine time is not 0.
    bool IsOn() noexcept;
    // [audio] A pseudo-random integer 0..32767 from the module's own generator (xorshift32).
    int NextRandom() noexcept;
    // [audio] For each column of the latched page of the edited grid: the first active row
    // (from the bottom) whose draw falls below 0.4 of the range, else the highest active row;
    // one draw per active cell scanned. Columns without active cells give `none`; otherwise
    // the offset is row + `rowOffset`.
    void DrawStepOffsets (float none, int rowOffset) noexcept;

    // [gl] The cell of the beat snapshot's step in `row` gets the plain highlight when it is
    // active in the latched page of the edited grid (the bright one for a value of 2 with
    // `brightForLoud`).
    void HighlightPlayedCell (int row, bool brightForLoud);
    // [gl] The root and mode selectors at the panel's lower right.
    void DrawSelectors (const Sprite& panel, const MouseState& mouse);

    DedoridFrame output;
    float stepOffsets[Steps] {}; // written by the audio thread through atomic_ref only

private:
    void PaintTextures();
    Sprite CellSprite (int row, int step) const noexcept;

    const int maximumCellValue;
    Texture* selectorTextures[2] {};
    Texture* playheadTexture = nullptr;
    Texture* markerTexture = nullptr;
    Texture* pageLabels[4] {};
    Texture* gridPicture = nullptr;
    Texture* cellTextures[4] {}; // value 1, value 2, pointer highlight, bright highlight

    std::atomic<int> latchedPage { 0 };
    std::uint8_t displayGrid[Pages][Rows][Steps] {};
    std::uint8_t editedGrid[Pages][Rows][Steps] {}; // accessed through atomic_ref only
    std::atomic<double> beatSnapshot { 0.0 };
    float currentPosition = 0.0f;
    bool currentPlaying = false;
    float previousPosition = 0.0f;
    bool previousPlaying = false;
    std::atomic<int> root { 0 };
    std::atomic<int> mode { Major };
    int previousRoot = 0;
    int previousMode = Major;
    std::uint32_t randomState = 0x9E3779B9u;
    Sprite gridArea {};
};

extern template class AbstractGridModule<4, 15, 16>;
extern template class AbstractGridModule<4, 5, 16>;
