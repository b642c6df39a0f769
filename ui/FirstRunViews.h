#pragma once

#include "ui/ProductSelectorView.h"

#include <array>
#include <cstdint>
#include <string>

class RenderLoop;
class TonvexaInterface;
class Texture;

namespace juce
{
class File;
class Time;
}

// Shown while the data folder cannot be used: the error, and the data folder's path. It offers
// no control; Escape closes it and the root then chooses its first view again. A base view
// (layer 0). [gl]
class WriteAccessWarningView : public View
{
public:
    static constexpr std::uint32_t kVeilColour = 0xee111111;
    static constexpr std::uint32_t kPaletteColour = 0xff2e8b57;
    static constexpr const char* kStandaloneMessage = "Error: no permission given to Tonvexa to access its data files. ";
    static constexpr const char* kPluginMessage =
        "Error: The host application does not permit Tonvexa access Tonvexa's data folder. ";
    static constexpr const char* kPlease = "Please give Tonvexa access to continue.";
    static constexpr const char* kDataFolderLine = "Data folder: ";

    // [gl] The message (the plug-in form when the host API is not the standalone program's)
    // and the data folder line.
    WriteAccessWarningView (TonvexaInterface& controller, ModuleAPI& hostApi, RenderLoop& owner,
                            const std::string& dataFolder);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;

    // The panel: the largest centred 5:3 rectangle in the largest centred square.
    static Sprite PanelOf (const Sprite& sprite) noexcept;
    const std::string& GetMessage() const noexcept { return message; }

private:
    TonvexaInterface& controller;
    RenderLoop& owner;
    std::string message;
    Texture* background = nullptr;
    Texture* messageTexture = nullptr;
    Texture* folderLine = nullptr;
};

// The terms page of the first run: the instrument row, and once an instrument is chosen the
// terms as a scrolling grid of fixed-width glyphs with the accept button. Accepting writes the
// marker file of this version into "EULA/Tonvexa 3" and loads the chosen tracker; the root
// opens the rack when the controller is idle again. A base view (layer 0). [gl]
class EULAView : public ProductSelectorView
{
public:
    static constexpr int kFirstGlyph = 32;
    static constexpr int kGlyphCount = 95;
    static constexpr int kLastDrawnByte = 122;
    static constexpr int kWrapColumn = 71;
    static constexpr float kScrollLimit = -73.0f;
    static constexpr const char* kMarkerFolder = "EULA/Tonvexa 3";
    static constexpr const char* kVersion = "3.0.75";
    static constexpr const char* kAcceptCaption = "I ACCEPT TERMS AND CONDITIONS";
    // The program's terms.
    static const char* const kTermsText;

    EULAView (ModuleAPI& hostApi, RenderLoop& owner);

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // [gl] One frame of the terms in `area`: hover and wheel scrolling, the text, the scroll
    // mark and the accept button; false once accepted (the marker written).
    bool DrawTerms (const Sprite& area, const MouseState& mouse);
    // [gl] The glyph grid in `area`.
    void DrawTermsText (const Sprite& area);

    // The marker file of this version in `folder`.
    static juce::File MarkerFile (const juce::File& folder);
    // The marker's text for a local time: "EULA accepted 5 Mar 2025 9:07:03pm".
    static std::string MarkerText (const juce::Time& localTime);
    // Rows and glyph width (fraction of the area's width) of an area of aspect w / h.
    static void GridOf (float aspect, int& rows, float& rowHeight, float& glyphWidth) noexcept;
    // [gl] Draws the glyph texture of character `code`: black, the character in grey 0.9 centred
    // inside the texture's own width, so the widest letters of the font stay whole, and sized so
    // that letters fit the grid's narrow cells without being shrunk.
    static void DrawGlyph (Texture& glyph, int code) noexcept;
    // The terms area of a view sprite.
    static Sprite TermsAreaOf (const Sprite& sprite) noexcept;
    static Sprite AcceptRectOf (const Sprite& area) noexcept { return area.Sub (0.2f, 0.9f, 0.6f, 0.1f); }

    float GetScroll() const noexcept { return scroll; }
    // The glyphs drawn in the last DrawTermsText (count) and the last line reached.
    int GetDrawnGlyphs() const noexcept { return drawnGlyphs; }
    int GetLastRows() const noexcept { return lastRows; }
    Texture* GetGlyph (int code) const noexcept
    {
        return code >= kFirstGlyph && code < kFirstGlyph + kGlyphCount ? glyphs[(size_t) (code - kFirstGlyph)] : nullptr;
    }
    const std::string& GetWriteError() const noexcept { return writeError; }

private:
    // Writes the marker; the error text, empty on success.
    std::string WriteMarker();

    std::string terms;
    std::array<Texture*, kGlyphCount> glyphs {};
    std::int32_t column = 0;
    std::int32_t line = 0;
    float scroll = 0.0f;
    Texture* acceptButton = nullptr;
    Texture* scrollMark = nullptr;
    int drawnGlyphs = 0;
    int lastRows = 0;
    std::string writeError;
};
