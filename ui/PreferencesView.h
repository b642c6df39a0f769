#pragma once

#include "ui/View.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class RenderLoop;
class Texture;
class TonvexaInterface;

// The pages the preferences menu opens. Each entry makes its page with the arguments the menu
// hands it; an empty entry makes nothing (its button then does nothing). The program's table
// holds the pages built so far; tests fill their own.
struct PreferencesPages
{
    // The instrument selector (the menu's host API, root).
    std::function<View* (ModuleAPI&, RenderLoop&)> trackerSelector;
    // The audio devices page (root, controller, dedicated input mounted).
    std::function<View* (RenderLoop&, TonvexaInterface&, bool)> audioDevices;
    // The plug-in and resource folders page (root, controller).
    std::function<View* (RenderLoop&, TonvexaInterface&)> folders;
    // The patch repositories page (the menu's host API, root, controller).
    std::function<View* (ModuleAPI&, RenderLoop&, TonvexaInterface&)> repositories;
    // The graphics settings page (root, controller).
    std::function<View* (RenderLoop&, TonvexaInterface&)> graphics;

    // [any] The program's pages.
    static const PreferencesPages& Program();
};

// The settings menu: six equal bands in the middle half of the screen over a dark veil, one
// button per settings page and one that shows the data folder (with "Patches" in it) in the
// file manager. A click outside the menu closes it; a click on an entry opens its page, which
// takes the menu's place. An overlay (layer 1). [gl]
class PreferencesView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xd0000000;
    static constexpr std::uint32_t kSpriteColour = 0xff485d48;
    static constexpr int kRows = 6;
    static constexpr float kMenuScale = 0.5f;
    static constexpr float kButtonScale = 0.98f;
    static constexpr float kLightIntensity = 0.25f;
    static constexpr float kLightDistance = 0.1f;

    enum class Entry
    {
        trackerSelector,
        audioDevices,
        folders,
        repositories,
        graphics,
        dataFolder,
        none
    };

    PreferencesView (ModuleAPI& hostApi, RenderLoop& root, TonvexaInterface& controller);
    PreferencesView (ModuleAPI& hostApi, RenderLoop& root, TonvexaInterface& controller, PreferencesPages pages);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    bool IsVelmoraEdition() const noexcept { return velmoraEdition; }
    // The entry of row `row` (0 top) in this edition; none for the empty sixth row of the
    // edition without the tracker selector.
    Entry EntryOfRow (int row) const noexcept;
    static const char* CaptionOf (Entry entry) noexcept;
    // The menu rectangle and a row's button in the view sprite.
    static Sprite MenuOf (const Sprite& sprite) noexcept;
    static Sprite ButtonOf (const Sprite& sprite, int row) noexcept;

private:
    void Open (Entry entry);

    RenderLoop& root;
    TonvexaInterface& controller;
    PreferencesPages pages;
    bool velmoraEdition = false;
    Texture* background = nullptr;
    std::array<Texture*, 6> buttons {};
};
