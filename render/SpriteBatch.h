#pragma once

#include "render/Colour.h"
#include "render/Sprite.h"

#include <cstdint>
#include <vector>

class SecretTexture;

// One run of consecutive sprites of one view that one renderer call draws: textured quads of
// one texture, depth and tint (kind 0), one line strip (kinds 1 to 3, its rectangle record and
// its line record), or a light or clip record (4, 5) with the quads that continue it. The light
// and the clip in force when the run ended travel with it. [gl]
struct SpriteBatch
{
    // A clip of this width or height means no clip.
    static constexpr float kNoClip = 1000000.0f;
    // The batch depth is capped here, so the lit renderer's level threshold stays above 0.
    static constexpr float kMaxDepth = 0.98f;

    std::uint8_t kind = Sprite::quad;
    std::int32_t mode = 1;      // mode of the opening quad's texture (0: none); 2 and 3 have code
    std::int32_t textureId = 0; // that texture's id: the key of its fragment program
    std::int32_t first = 0;     // a range of the view's sprite list
    std::int32_t count = 0;
    float depth = -999.0f;
    ColourRGBA colour { 255, 0, 0, 255 };
    float light[4] { 0.5f, 0.5f, 0.5f, 0.5f };         // x, y, intensity, distance
    float clip[4] { 0.0f, 0.0f, kNoClip, kNoClip };    // x, y, w, h in frame pixels, top left origin

    bool IsLine() const noexcept { return kind >= Sprite::lineStrip && kind <= Sprite::lineStripDashed; }
    // Drawn by the shader-visual renderer (textures with fragment code of their own).
    bool HasCode() const noexcept { return mode == 2 || mode == 3; }
};

// The vertices one renderer's add wrote for a batch: the first one and how many.
struct VertexRange
{
    std::int64_t first = 0;
    std::int64_t count = 0;

    friend bool operator== (const VertexRange&, const VertexRange&) = default;
};

// One renderer call of a frame: a batch's draw state and the vertices its add wrote. [gl]
struct DrawItem
{
    std::uint8_t kind = Sprite::quad;
    std::int32_t mode = 0;
    std::int32_t textureId = 0;
    std::int32_t view = 0; // the atlas of the view the batch came from (0 base, 1 overlay)
    std::int64_t firstVertex = 0;
    std::int64_t vertexCount = 0;
    float widthOrDepth = 0.0f; // line kinds: the first line record's width; others: the batch depth
    ColourRGBA colour {};
    float light[4] {};
    float clip[4] {};

    bool IsLine() const noexcept { return kind >= Sprite::lineStrip && kind <= Sprite::lineStripDashed; }
    bool HasCode() const noexcept { return mode == 2 || mode == 3; }
};

// Splits a view's sprite list into batches, appended to `batches`, in one walk. A sprite
// followed by a line record always opens a line batch (it is the line's rectangle record). A
// light or clip record always opens a batch of its own; a quad continues a quad, light or clip
// batch of the same depth, the same shader group (modes 2 and 3 against the rest), the same
// red, green and blue (alpha is not compared) and the same texture id; a line record continues
// a line batch of the same red, green and blue; kinds above 5 only continue their own kind. A
// clip record sets the clip of the batches after it, a light record the light's intensity and
// distance and its x and y where they are not 0. A quad opening a batch gives it its texture's
// mode and id (0 and 0 without a texture); only a quad gives a batch its depth. Empty batches
// are not appended. Appends within the list's capacity allocate nothing. [gl]
void SplitIntoBatches (const std::vector<Sprite>& sprites, std::vector<SpriteBatch>& batches);

// The textures of a view's quads that go to the atlas this frame, once each and ordered by
// identity, into `textures` (emptied first): every textured quad's texture when the view
// changed, otherwise those that report a change and have colour commands. [gl]
void CollectTextures (const std::vector<Sprite>& sprites, bool viewChanged, std::vector<SecretTexture*>& textures);
