#pragma once

#include "render/DrawList.h"
#include "render/Rect.h"

#include <array>
#include <cstdint>
#include <string>

struct ModuleStyle;

// The drawing surface that modules and views own: a pixel size, a content mode and three
// DrawList layers into which drawing operations write commands. Each frame the sprite server packs
// the textures of visible sprites into its atlas and rasterises the layers that changed.
//
// Layers: 0 colour (brightness and coverage of a shaded texture, the whole image of a plain one),
// 1 relief (grey levels taken as surface height for the lit renderer's shading), 2 level (levels
// 0..1 compared with the sprite's threshold: pixels above it take the sprite's colour).
// Rectangles are fractions of the texture's cell; grey g is GreyColour(g).
//
// Module libraries call this interface by position: the order of the virtual operations is part
// of the binary interface and must not change. GetLayer appears twice on purpose.
//
// Threads: no lock. Modules and views draw into their textures from their rendering on the GL
// thread, where the atlas reads them; textures are also built and labelled on loader threads
// before they can be packed. [gl]
class Texture
{
public:
    Texture() = default;
    Texture (const Texture&) = delete;
    Texture& operator= (const Texture&) = delete;

    virtual ~Texture() = default;
    virtual std::int32_t GetSerial() const noexcept = 0;
    // Sets each divisor that is above 0 (at most 255).
    virtual void SetGrid (int columns, int rows) noexcept = 0;
    // When both are at least 1, stores them rounded (halves away from zero); a mode-2 texture
    // keeps the first size it was given.
    virtual void SetPixelSize (float w, float h) noexcept = 0;
    virtual void Clear() noexcept = 0;
    virtual bool IsEmpty() const noexcept = 0;
    virtual void InsetPanel (float x, float y, float w, float h) noexcept = 0;
    virtual void LabelDisc (const char* text, const ModuleStyle& style) noexcept = 0;
    virtual void TextButton (const char* text, bool selected, const ModuleStyle& style, int lines, int font) noexcept = 0;
    virtual void FieldBar (float x, float y, float w, float h, const ModuleStyle& style) noexcept = 0;
    virtual void PanelBackground (const ModuleStyle& style, bool highlighted) noexcept = 0;
    // The three label operations redraw nothing while the colour layer already holds the text.
    virtual void LabelButton (const char* text, float grey, int lines, const ModuleStyle& style, bool pressed,
                              float shift) noexcept = 0;
    virtual void TabLabel (const char* text, float grey, int lines, const ModuleStyle& style, bool selected,
                           bool highlighted, bool lit, float shift) noexcept = 0;
    virtual void LabelPanel (const char* text) noexcept = 0;
    virtual void TitleBar (const char* text) noexcept = 0;
    virtual void LedButton (bool lit, const ModuleStyle& style, const char* text) noexcept = 0;
    virtual void RangeKnob (float start, float end, bool domed, bool noLevelArc) noexcept = 0;
    virtual void LevelStrip (float position, bool withTextB, const ModuleStyle& style, const char* textA,
                             const char* textB, bool marker) noexcept = 0;
    virtual void MeterBar (bool reversed, const ModuleStyle& style, const char* text) noexcept = 0;
    virtual void Knob (float value, bool showValue, const ModuleStyle& style, const char* label,
                       const char* valueText, int steps) noexcept = 0;
    virtual void RoundPanel (bool raised, const ModuleStyle& style) noexcept = 0;
    // Space and '4' draw a push button (ring mode 0 and 4), any other symbol a symbol button.
    virtual void SymbolButton (char symbol, bool pressed, bool marked, const ModuleStyle& style) noexcept = 0;
    virtual void Switch (bool on, const ModuleStyle& style) noexcept = 0;
    virtual void PlainPanel() noexcept = 0;
    virtual void SvgPath (const char* path, float x, float y, float w, float h) noexcept = 0;
    virtual void Icon (int id, float x, float y, float w, float h, float grey) noexcept = 0;
    virtual void TriangleButton (float x, float y, float w, float h, float spread, float apex, bool plain) noexcept = 0;
    virtual void TextBox (const char* text) noexcept = 0;
    virtual void ColourWheel (float hue, float saturation, float brightness) noexcept = 0;
    virtual void DrawRect (const Rect& rect, float corner, float thickness, float grey) noexcept = 0;
    virtual void LevelRect (const Rect& rect, float level) noexcept = 0;
    virtual void DrawEllipse (const Rect& rect, float thickness, float grey, bool alsoLevel) noexcept = 0;
    virtual void TextWithFont (const char* text, const Rect& rect, float grey, int lines, const char* fontName) noexcept = 0;
    virtual void Text (const char* text, const Rect& rect, float grey, int lines, int font) noexcept = 0;
    virtual void TextString (const std::string& text, const Rect& rect, float grey, int lines, int font) noexcept = 0;
    virtual void TextLeft (const char* text, const Rect& rect, float grey, int lines, int font) noexcept = 0;
    virtual void LevelText (const char* text, const Rect& rect, float grey, int lines, int font) noexcept = 0;
    virtual void DrawLine (float x1, float y1, float x2, float y2, float thickness, float grey) noexcept = 0;
    virtual void DrawPolygon (const PointF* points, int count, float thickness, float grey) noexcept = 0;
    virtual void BevelFrameXY (const Rect& rect, float corner, float depthX, float depthY, float from, float to) noexcept = 0;
    virtual void Grooves (const Rect& rect, float style, float level) noexcept = 0;
    // Takes the other texture's pixel width and height where its own are still 0.
    virtual void AdoptSize (const Texture& other) noexcept = 0;
    virtual int Columns() const noexcept = 0;
    virtual int Rows() const noexcept = 0;
    virtual std::uint8_t IsChanged() const noexcept = 0;
    // Whether the content fits the atlas cell it was given (see SecretTexture).
    virtual bool FitsCell() const noexcept = 0;
    // 2: level layer, 1: relief layer, anything else: colour layer.
    virtual DrawList& GetLayer (int index) noexcept = 0;
    virtual const DrawList& GetLayer (int index) const noexcept = 0;
    virtual bool FindText (const char* text) const noexcept = 0;
};

// The abstract layer between the interface handed to modules and its one implementation.
class TextureUI : public Texture
{
};

// The one texture implementation. Public fields: the module host API sets `mode` and
// `textureId`, the atlas reads the layers and the pixel size and writes the cell fields.
class SecretTexture final : public TextureUI
{
public:
    enum Mode : std::int32_t
    {
        shaded = 1,    // three layers combined by the lit renderer
        plain = 2,     // colour layer drawn as is by the shader-visual renderer
        codeOnly = 3   // no raster content, drawn from its fragment code alone
    };

    std::int32_t pixelWidth = 0;  // size at which the texture is shown on screen
    std::int32_t pixelHeight = 0;
    std::int32_t textureId = 0;   // modes 2 and 3: key of the texture's fragment code
    std::int32_t mode = shaded;
    std::array<DrawList, 3> layers; // colour, relief, level
    std::uint8_t columns = 1;     // divisors of the pixel size giving the atlas cell
    std::uint8_t rows = 1;
    std::int32_t serial;          // process-wide, from 1 upwards in construction order
    std::int32_t cellX = 0;       // the cell in the view's atlas, written by the atlas
    std::int32_t cellY = 0;
    std::int32_t cellWidth = 0;
    std::int32_t cellHeight = 0;

    // Takes the next serial; textures are built on loader threads and the GL thread at once. [any]
    SecretTexture();
    ~SecretTexture() override = default;

    // The atlas resets the cell size of every texture it knows when it redraws in full. [gl]
    void ResetCellSize() noexcept
    {
        cellWidth = 0;
        cellHeight = 0;
    }

    DrawList& Colour() noexcept { return layers[0]; }
    DrawList& Relief() noexcept { return layers[1]; }
    DrawList& Level() noexcept { return layers[2]; }

    std::int32_t GetSerial() const noexcept override { return serial; }
    void SetGrid (int columns, int rows) noexcept override;
    void SetPixelSize (float w, float h) noexcept override;
    void Clear() noexcept override;
    bool IsEmpty() const noexcept override;
    void InsetPanel (float x, float y, float w, float h) noexcept override;
    void LabelDisc (const char* text, const ModuleStyle& style) noexcept override;
    void TextButton (const char* text, bool selected, const ModuleStyle& style, int lines, int font) noexcept override;
    void FieldBar (float x, float y, float w, float h, const ModuleStyle& style) noexcept override;
    void PanelBackground (const ModuleStyle& style, bool highlighted) noexcept override;
    void LabelButton (const char* text, float grey, int lines, const ModuleStyle& style, bool pressed,
                      float shift) noexcept override;
    void TabLabel (const char* text, float grey, int lines, const ModuleStyle& style, bool selected,
                   bool highlighted, bool lit, float shift) noexcept override;
    void LabelPanel (const char* text) noexcept override;
    void TitleBar (const char* text) noexcept override;
    void LedButton (bool lit, const ModuleStyle& style, const char* text) noexcept override;
    void RangeKnob (float start, float end, bool domed, bool noLevelArc) noexcept override;
    void LevelStrip (float position, bool withTextB, const ModuleStyle& style, const char* textA,
                     const char* textB, bool marker) noexcept override;
    void MeterBar (bool reversed, const ModuleStyle& style, const char* text) noexcept override;
    void Knob (float value, bool showValue, const ModuleStyle& style, const char* label,
               const char* valueText, int steps) noexcept override;
    void RoundPanel (bool raised, const ModuleStyle& style) noexcept override;
    void SymbolButton (char symbol, bool pressed, bool marked, const ModuleStyle& style) noexcept override;
    void Switch (bool on, const ModuleStyle& style) noexcept override;
    void PlainPanel() noexcept override;
    void SvgPath (const char* path, float x, float y, float w, float h) noexcept override;
    void Icon (int id, float x, float y, float w, float h, float grey) noexcept override;
    void TriangleButton (float x, float y, float w, float h, float spread, float apex, bool plain) noexcept override;
    void TextBox (const char* text) noexcept override;
    void ColourWheel (float hue, float saturation, float brightness) noexcept override;
    void DrawRect (const Rect& rect, float corner, float thickness, float grey) noexcept override;
    void LevelRect (const Rect& rect, float level) noexcept override;
    void DrawEllipse (const Rect& rect, float thickness, float grey, bool alsoLevel) noexcept override;
    void TextWithFont (const char* text, const Rect& rect, float grey, int lines, const char* fontName) noexcept override;
    void Text (const char* text, const Rect& rect, float grey, int lines, int font) noexcept override;
    void TextString (const std::string& text, const Rect& rect, float grey, int lines, int font) noexcept override;
    void TextLeft (const char* text, const Rect& rect, float grey, int lines, int font) noexcept override;
    void LevelText (const char* text, const Rect& rect, float grey, int lines, int font) noexcept override;
    void DrawLine (float x1, float y1, float x2, float y2, float thickness, float grey) noexcept override;
    void DrawPolygon (const PointF* points, int count, float thickness, float grey) noexcept override;
    void BevelFrameXY (const Rect& rect, float corner, float depthX, float depthY, float from, float to) noexcept override;
    void Grooves (const Rect& rect, float style, float level) noexcept override;
    void AdoptSize (const Texture& other) noexcept override;
    int Columns() const noexcept override { return columns; }
    int Rows() const noexcept override { return rows; }
    std::uint8_t IsChanged() const noexcept override { return layers[0].changed; }
    // True when the colour layer's uniform is 3. Otherwise false when it varies along y and its
    // pixel height / rows exceeds the cell height; else, when pixel width / columns exceeds the
    // cell width, whether it is uniform along x; else true.
    bool FitsCell() const noexcept override;
    DrawList& GetLayer (int index) noexcept override;
    const DrawList& GetLayer (int index) const noexcept override;
    bool FindText (const char* text) const noexcept override { return layers[0].FindText (text); }
};
