#pragma once

#include "ui/View.h"

#include <cstdint>
#include <string>

class RenderLoop;
class Texture;

// A message box over the screen: a dark veil over the whole view, a box of aspect 2.5 in the
// middle with the message (one to three lines of text) and an OK button that closes it. Other
// views open it to tell the user something. An overlay (layer 1). [gl]
class WarningView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xee111111;
    static constexpr std::uint32_t kSpriteColour = 0xff48485d;
    static constexpr float kBoxAspect = 2.5f;
    static constexpr int kMaximumMessageLines = 5;
    static constexpr float kTextGrey = 0.8f;
    static constexpr float kMessageBackgroundGrey = 0.1f;
    // Text flags and fonts of the message textures.
    static constexpr int kCentredFlags = 4;
    static constexpr int kLeftFlags = 1;
    static constexpr int kTextFont = 1;
    static constexpr int kFixedWidthFont = 3;

    // `owner` is kept for the creator and not used here.
    WarningView (ModuleAPI& hostApi, void* owner, const std::string& message);

    // Redraws the message texture (a grey box with one centred line, or up to five left-aligned
    // lines in the fixed-width font when the message has several) and, when they are not
    // empty, the second and third line textures (one centred line each; an empty one keeps
    // what it showed).
    void SetText (const std::string& message, const std::string& secondLine, const std::string& thirdLine);

    // The veil, the box with its text and the OK button; false when OK is clicked.
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // The box of a view sprite: the largest centred rectangle of aspect 2.5 in the largest
    // centred square.
    static Sprite BoxOf (const Sprite& sprite) noexcept;
    // The OK button in the box.
    static Sprite OkRectOf (const Sprite& box) noexcept;

    void* GetOwner() const noexcept { return owner; }
    const std::string& GetMessage() const noexcept { return message; }

protected:
    // `withOk` false: a box without the OK button (its subclass has its own buttons).
    WarningView (ModuleAPI& hostApi, void* owner, const std::string& message, bool withOk);

    // Adds the texture in `rectangle`, raised (depth 1) while the pointer is over it; answers
    // whether a click that no view above has taken landed on it.
    bool DrawButton (const Sprite& rectangle, Texture* texture, const MouseState& mouse);

    void* owner;
    Texture* background = nullptr;
    Texture* thirdLine = nullptr;
    Texture* secondLine = nullptr;
    Texture* messageTexture = nullptr;
    Texture* okButton = nullptr;
    std::string message;
};

// The question asked before the patch is cleared: "Save" queues saving the current patch and
// keeps the box, "Clear" queues clearing it and closes the box, Escape closes it without
// either. [gl]
class SaveWarningView : public WarningView
{
public:
    static constexpr std::uint32_t kSpriteColour = 0xff485d48;
    static constexpr const char* kMessage = "Save patch before clearing?";
    // The patch commands the buttons queue.
    static constexpr int kSavePatchCommand = 4;
    static constexpr int kClearPatchCommand = 2;

    SaveWarningView (ModuleAPI& hostApi, RenderLoop& owner);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // The buttons in the view sprite.
    static Sprite SaveRectOf (const Sprite& sprite) noexcept;
    static Sprite ClearRectOf (const Sprite& sprite) noexcept;

private:
    Texture* saveButton = nullptr;
    Texture* clearButton = nullptr;
};
