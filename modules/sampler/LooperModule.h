#pragma once

// "Looper": the loop of LiveTracks::LiveTracksModule (30 seconds at most) with its panel, a
// round dial on which the loop turns like a clock: the notes as arcs coloured by pitch class
// at a radius by their height on the scale, a hand at the loop's start and one at the current
// beat, a row of beat cells, the play, record and clear buttons and the beat light.
//
// Threads: the panel, the compact view and the knob drawing on the GL thread; they read the
// loop's state without a lock and write only the clear request.

#include "modules/sampler/LooperLiveTracksModule.h"

class LooperModule final : public LiveTracks::LiveTracksModule
{
public:
    static constexpr int kMaxSeconds = 30;
    static constexpr int kListFloats = 1024;
    // A pitch class's list takes no further note once it holds this many floats.
    static constexpr int kListNoteCap = 512;
    static constexpr uint32_t kRecordColour = 0xFFAF4040;

    // [loader] The loop of `data` and the dial, cell and compact textures.
    LooperModule (ModuleAPI& api, juce::AudioFormatManager& formats, const LoadData& data);
    ~LooperModule() override;

    void SetupPanel (const std::string&) override {}
    // [gl] The dial panel.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using LiveTracks::LiveTracksModule::Render;
    // [gl] The compact view: the wheel over it moves the transport to a block position
    // (w × 100, not below 0), and a grey strip on top. Answers 1.
    int Reserved31 (const Sprite& sprite, const MouseState& mouse) override;
    // [gl] 0 ">", 1 "O", 2 "S" round buttons; 10 and 11 "RECORD CC", 12 and 13 "PLAY CC" knobs.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;
    bool WantsView (bool) override { return true; }

    // [any] The height of pitch p on the module's seven-step scale: 7 per octave, the scale's
    // notes on whole degrees and pitches between them in proportion.
    static float ScalePosition (float p) noexcept;

    // What the last Render drew into the dial (for tests): floats used per pitch class and in
    // the highlight list, and the beat cells (count, lit).
    int GetListUsed (int pitchClass) const noexcept { return listUsed[pitchClass]; }
    const float* GetList (int pitchClass) const noexcept { return lists[pitchClass]; }
    int GetHighlightUsed() const noexcept { return highlightUsed; }
    int GetCellCount() const noexcept { return cellCount; }
    int GetLitCells() const noexcept { return litCells; }

private:
    // [gl] Hands, note arcs and open voices into `dial`.
    void DrawClock (const Sprite& dial, double beat, float position, float blocks);
    // [gl] Adds the segment from angle a over d turns at radius r to a list of `used` floats.
    static void AddSegment (float* list, int& used, float a, float d, float r) noexcept;

    const int compact = 0;
    Texture* dialTexture = nullptr;
    Texture* cellTexture = nullptr;
    Texture* compactTexture = nullptr;
    float hands[2][4] {};
    float lists[12][kListFloats] {};
    int listUsed[12] {};
    float highlight[kListFloats] {};
    int highlightUsed = 0;
    int cellCount = 0;
    int litCells = 0;
};
