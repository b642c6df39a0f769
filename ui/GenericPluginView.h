#pragma once

#include "render/Texture.h"
#include "ui/PluginView.h"

#include <array>
#include <string>
#include <vector>

// The plain panel of a processor without a module of its own (the built-in pianos and the chord
// wheel): a title band and one knob per parameter (at most 32), laid out from the processor's
// parameter layout for four columns, and knob drags turned into the processor's parameter
// values.
//
// The processor is reached only through its parameter interface (name, parameter count, names,
// values, ranges, layout and SetParameterValue). The view calls SetParameterValue on the GL
// thread while the audio thread reads the parameters, so a processor shown here stores its
// parameters atomically (or queues the change to its audio thread). [gl]
class GenericPluginView : public PluginView
{
public:
    static constexpr int kKnobCount = 32;
    static constexpr int kColumns = 4;
    // Longer names are shortened to "... " and their last kTitleTail characters.
    static constexpr int kLongestTitle = 30;
    static constexpr int kTitleTail = 26;
    // The separators between bands and columns: grey level and width (a fraction of the view).
    static constexpr float kSeparatorGrey = 0.15f;
    static constexpr float kSeparatorWidth = 0.005f;

    // [gl] Builds the knob textures, draws the title and the background once.
    GenericPluginView (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor> processorToShow, int slotToShow);
    ~GenericPluginView() override;

    // The title, the background, the separators and the knobs; true.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // [any] The title of a processor name: the file name without extension of an absolute path,
    // else the name, shortened when it is longer than kLongestTitle characters.
    static std::string TitleOf (const std::string& name);

    const Texture& GetKnobTexture (int index) const noexcept { return knobs[(size_t) index]; }
    const Texture* GetTitleTexture() const noexcept { return title; }
    const Texture* GetBackgroundTexture() const noexcept { return background; }

private:
    void DrawTitle();
    void DrawParameters (const Sprite& area, const MouseState& mouse);
    // Lays the list entries [first, end) of one band out in columns.
    void DrawBand (const Sprite& band, int first, int end, const MouseState& mouse);
    void DrawCell (const Sprite& cell, int parameter, int knob, const MouseState& mouse);
    void DrawSeparator (float x, float y, float w, float h);

    std::array<SecretTexture, kKnobCount> knobs;
    Texture* title = nullptr;
    Texture* background = nullptr;
    std::vector<int> layout; // reused every frame
    int count = 0;           // parameters shown this frame
};
