#pragma once

#include "render/SpriteBatch.h"

#include <memory>
#include <string>

// Draws the line strips of every view, straight from their points each frame: each segment
// between two consecutive points becomes one screen-aligned rectangle that the fragment shader
// shades with an anti-aliased profile (an error-function edge along the segment, a Gaussian
// across it). A positive width adds the line onto the frame as glow; a negative one blends it
// normally at the absolute width. Kind 3 strips are dashed: every second segment is left out.
//
// Every point is stored as four identical vertices; the element buffer's quad q joins the
// vertices of points q and q + 1. The element and index buffers cover 16384 vertices, so Add
// writes a strip only while the frame's vertices stay within them and drops the strips after
// one that does not fit. A strip uses at most its first 256 points (halving its count until it
// is at most 256).
//
// ResetCount and Add are plain CPU work (tests run them without GL); the other operations make
// GL calls on the GL thread. [gl]
class LineRenderer
{
public:
    static constexpr int kStoreVertices = 600000;
    // The vertices the element and index-value buffers reach.
    static constexpr int kDrawableVertices = 16384;
    static constexpr int kMaxPoints = 256;

    // [any] The fixed vertex store, no GL objects.
    LineRenderer();
    ~LineRenderer();
    LineRenderer (const LineRenderer&) = delete;
    LineRenderer& operator= (const LineRenderer&) = delete;

    // [gl] The smooth and the dashed program, then the vertex array with its index-value,
    // element and vertex buffers. Answers the compiler's and linker's errors, empty on success;
    // after an error nothing else is made and nothing draws.
    [[nodiscard]] std::string Create();
    // [any] No vertices queued.
    void ResetCount() noexcept { count = 0; }
    // [any] Queues the strips of a line batch (`sprites` points at its first record: pairs of a
    // rectangle record and a line record) in clip space; answers their vertices.
    VertexRange Add (const SpriteBatch& batch, const Sprite* sprites, int frameWidth, int frameHeight) noexcept;
    // [gl] Sends the queued vertices.
    void Upload();
    // [gl] Draws the segments of one item in its colour and width.
    void Draw (const DrawItem& item, int frameWidth, int frameHeight);
    // [gl] Deletes every GL object; Create makes them again.
    void Release();

    // What Add queued, for tests: (x, y) per vertex in clip space. [any]
    int VertexCount() const noexcept { return count; }
    const float* Vertices() const noexcept { return store.get(); }
    bool Dirty() const noexcept { return dirty; }

private:
    bool Ready() const noexcept { return smoothProgram != 0 && dashedProgram != 0; }

    unsigned vertexArray = 0;
    unsigned smoothProgram = 0;
    unsigned dashedProgram = 0;
    std::unique_ptr<float[]> store;
    int count = 0;
    bool dirty = false;
    unsigned indexValueBuffer = 0;
    unsigned elementBuffer = 0;
    unsigned vertexBuffer = 0;
    struct Locations
    {
        int size = -1;
        int colour = -1;
    } smoothLocations, dashedLocations;
};
