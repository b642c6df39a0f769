#pragma once

#include "render/AtlasUpload.h"
#include "render/QuadVertices.h"
#include "render/SpriteBatch.h"

#include <cstdint>
#include <string>

struct ModuleStyle;

// Draws the textured quads of every view whose texture has no fragment code of its own: each
// quad samples its texture's cell in its view's atlas (relief, level, grey tone and coverage)
// and the fragment shader turns that into the program's look, a grey surface lit from the
// batch's light over the relief, with the parts whose level exceeds the threshold the batch's
// depth sets drawn in the batch's colour. The flat variant (the style's flat look when the
// renderer is built) skips the lighting.
//
// The renderer also owns the two 4096 x 4096 atlas textures, which the atlas fills through the
// upload interface and the shader-visual renderer samples too. Create gives them storage, and
// each atlas's first rasterisation after that is a whole redraw; before Create uploads do
// nothing.
//
// The vertex arrays are fixed at 20000 triangles; a batch that would pass them is refused whole.
// ResetCount and Add are plain CPU work (tests run them without GL); the other operations make
// GL calls on the GL thread. [gl]
class LitRenderer final : public AtlasUpload
{
public:
    static constexpr int kTriangles = quad_vertices::kTriangles;
    // A batch of n sprites is taken only while triangles + 2n stays at or below this.
    static constexpr int kTriangleLimit = quad_vertices::kTriangleLimit;
    static constexpr int kAtlasSize = 4096;

    // [any] Fixed arrays, no GL objects.
    LitRenderer();
    ~LitRenderer() override;

    // [gl] Blending, the program (the flat one in the flat look), the two atlas textures with
    // their storage, the vertex array and its two buffers. Answers the compiler's and
    // linker's errors, empty on success; after an error nothing else is made and nothing draws.
    [[nodiscard]] std::string Create (const ModuleStyle& style);
    // [gl] The program, premultiplied blending, atlas 0 on unit 0, the vertex array.
    void Begin();
    // [any] No triangles queued.
    void ResetCount() noexcept { arrays.triangles = 0; }
    // [any] Queues the textured quads among the batch's sprites (`sprites` points at the batch's
    // first one) that have an atlas cell; answers their vertices. Refused whole (0, 0) when
    // 2 triangles per sprite of the batch would pass the triangle limit.
    VertexRange Add (const SpriteBatch& batch, const Sprite* sprites, int frameWidth, int frameHeight) noexcept;
    // [gl] Sends the queued positions, and the atlas coordinates when they changed.
    void Upload();
    // [gl] Draws one item with its view's atlas, its clip, depth, colour and light.
    void Draw (const DrawItem& item, int frameWidth, int frameHeight, float pixelSize);
    // [gl] Deletes every GL object; Create makes them again.
    void Release();

    // [gl] The atlas texture of view index 0 or 1 (0 before Create).
    unsigned AtlasTexture (int index) const noexcept;

    // The atlas's upload interface. [gl]
    void BindAtlas (int index) override;
    void UploadAtlas (const std::uint8_t* pixels, int width, int height) override;
    void UploadCell (int x, int y, int w, int h, const std::uint8_t* pixels) override;
    bool TakeTextureAllocationFlag() override;
    void MarkCoordinatesDirty() override { arrays.dirty = true; }

    // What Add queued, for tests. [any]
    int TriangleCount() const noexcept { return arrays.triangles; }
    const float* Positions() const noexcept { return arrays.positions.get(); }
    const float* Coordinates() const noexcept { return arrays.coordinates.get(); }
    bool CoordinatesDirty() const noexcept { return arrays.dirty; }

private:
    bool Ready() const noexcept { return program != 0; }

    // Per atlas: its texture got new storage and was not redrawn since (taken by the atlas).
    bool freshStorage[2] { false, false };
    unsigned program = 0;
    unsigned vertexArray = 0;
    unsigned positionBuffer = 0;
    unsigned coordinateBuffer = 0;
    // The queued quads; `dirty`: their coordinates changed since they were sent.
    quad_vertices::Arrays arrays;
    unsigned atlasTextures[2] { 0, 0 };
    int boundAtlas = 0;
    struct Locations
    {
        int invWidth = -1, invHeight = -1, pixelSize = -1, meter = -1, ambientColor = -1;
        int lightIntensity = -1, lightDistance = -1, lightX = -1, lightY = -1, tex = -1;
    } locations;
};
