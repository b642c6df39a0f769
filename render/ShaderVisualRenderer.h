#pragma once

#include "render/QuadVertices.h"
#include "render/SpriteBatch.h"

#include <map>
#include <memory>
#include <string>

struct MouseState;

// Where the renderer finds the fragment code of a texture id: the program header plus the code
// registered for it, or the default program; `parameters` becomes the code's four parameter
// floats when it has any. The UI root keeps the code for the modules. [gl]
class ShaderSourceLookup
{
public:
    virtual ~ShaderSourceLookup() = default;
    virtual void GetShaderSource (std::string& out, int textureId, const float*& parameters) = 0;
};

// The cached program of one texture id with its uniform locations (-1 when the program has no
// such uniform) and the parameter floats given with its code (may be null).
struct ProgramCacheEntry
{
    unsigned program = 0;
    int lastUsedFrame = 0;
    int invWidth = -1, invHeight = -1, mouse = -1, resolution = -1, beat = -1, param = -1, note = -1, meter = -1;
    const float* parameters = nullptr;
};

// The programs of the textures with code, by texture id. A program unused for more than 1200
// frames is swept (the entry goes, the next draw builds it again); entries without a program
// stay. [gl]
class ProgramCache
{
public:
    static constexpr int kUnusedFrames = 1200;

    ProgramCacheEntry* Find (int textureId) noexcept;
    ProgramCacheEntry& Obtain (int textureId) { return entries[textureId]; }
    bool IsEmpty() const noexcept { return entries.empty(); }
    int Size() const noexcept { return (int) entries.size(); }

    // Removes every entry with a program last used before frameCounter - 1200, handing each
    // program to `release` first.
    template <typename Release>
    void Sweep (int frameCounter, Release&& release)
    {
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->second.program != 0 && it->second.lastUsedFrame < frameCounter - kUnusedFrames)
            {
                release (it->second.program);
                it = entries.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    // Hands every program to `release` and leaves the entries without one.
    template <typename Release>
    void ReleasePrograms (Release&& release)
    {
        for (auto& [id, entry] : entries)
        {
            release (entry.program);
            entry.program = 0;
        }
    }

private:
    std::map<int, ProgramCacheEntry> entries;
};

// Draws the quads whose texture carries fragment code of its own: mode 2 (an atlas image the
// code may sample as `image`) and mode 3 (code alone). Each texture id gets one program, the
// program header in front of its code, built at its first draw; code that does not build falls
// back to the default program (the atlas image), and the build error is answered once per build.
// Per draw the program gets the time (`beat`), the pointer (`mouse`), the code's parameters
// (`param`, zeros without any), the batch colour (`note`, bytes 0 to 255), its depth (`meter`)
// and the clip's size (`resolution`). Every quad carries its sprite's bounds (left and bottom
// in window pixels, reciprocal width and height) for the header's position helpers.
//
// The arrays are fixed at 20000 triangles; a batch that would pass them is refused whole.
// ResetCount and Add are plain CPU work (tests run them without GL); the other operations make
// GL calls on the GL thread. [gl]
class ShaderVisualRenderer
{
public:
    static constexpr int kTriangles = quad_vertices::kTriangles;
    static constexpr int kTriangleLimit = quad_vertices::kTriangleLimit;

    // [any] Fixed arrays, no GL objects.
    ShaderVisualRenderer();
    ~ShaderVisualRenderer();
    ShaderVisualRenderer (const ShaderVisualRenderer&) = delete;
    ShaderVisualRenderer& operator= (const ShaderVisualRenderer&) = delete;

    // [gl] Blending, the vertex array and its three buffers; no program yet. Empty on success.
    [[nodiscard]] std::string Create();
    // [gl] Builds the program of a texture id from a complete fragment source into its cache
    // entry (replacing the entry's program) with the parameter floats; the program is kept
    // whatever the outcome. Answers the compiler's and linker's errors, empty on success.
    [[nodiscard]] std::string BuildProgram (int textureId, const std::string& fragmentSource, const float* parameters);
    // [gl] Atlas unit 0 and the vertex array, once any program exists.
    void Begin();
    // [any] No triangles queued.
    void ResetCount() noexcept { arrays.triangles = 0; }
    // [any] Queues the textured quads among the batch's sprites (`sprites` points at the batch's
    // first one): mode 3 over the whole texture square, others over their atlas cell (skipped
    // without one). Refused whole (0, 0) when 2 triangles per sprite would pass the limit.
    VertexRange Add (const SpriteBatch& batch, const Sprite* sprites, int frameWidth, int frameHeight) noexcept;
    // [gl] Sends the queued positions, and the coordinates and bounds when they changed.
    void Upload();
    // [gl] Draws one item with the program of its texture id (built on first use, from
    // `sources`), sampling `atlasTexture`. `time` feeds `beat`; `frameCounter` marks the entry
    // used. Answers the build error of this draw, empty when nothing had to be built or it built.
    [[nodiscard]] std::string Draw (const DrawItem& item, int frameWidth, int frameHeight, const MouseState& mouse,
                                    float time, int frameCounter, ShaderSourceLookup& sources, unsigned atlasTexture);
    // [gl] The server's sweep: programs unused for more than 1200 frames are deleted.
    void SweepPrograms (int frameCounter);
    // [gl] Deletes the vertex array, the buffers and every entry's program (the entries stay).
    void Release();

    ProgramCache& Programs() noexcept { return cache; }

    // What Add queued, for tests. [any]
    int TriangleCount() const noexcept { return arrays.triangles; }
    const float* Positions() const noexcept { return arrays.positions.get(); }
    const float* Coordinates() const noexcept { return arrays.coordinates.get(); }
    const float* Bounds() const noexcept { return bounds.get(); }
    bool DataDirty() const noexcept { return arrays.dirty; }

private:
    unsigned vertexArray = 0;
    unsigned positionBuffer = 0;
    unsigned coordinateBuffer = 0;
    unsigned boundsBuffer = 0;
    // The queued quads; `dirty`: their coordinates and bounds changed since they were sent.
    quad_vertices::Arrays arrays;
    // Each vertex's sprite bounds, four floats a vertex.
    std::unique_ptr<float[]> bounds;
    ProgramCache cache;
};
