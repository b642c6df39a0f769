/*
 * Queues textured quads on the CPU, copies them into three GL buffers and draws them with one
 * cached program per texture id. Create comes first, since Upload and Draw return early without a
 * vertex array. A frame then runs ResetCount, Add, Upload and Draw, the last with the vertex
 * ranges Add returned. Draw builds a missing program through BuildProgram and stamps its cache
 * entry with the frame number, which SweepPrograms compares to drop idle programs. The three
 * arrays run in step: a vertex has the same index in each.
 */
#include "render/ShaderVisualRenderer.h"

#include "render/GLProgram.h"
#include "render/MouseState.h"
#include "render/QuadVertices.h"
#include "render/ShaderVisualSources.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>
#include <cmath>

namespace shader_visual_detail
{
// The bounds array: four floats a vertex.
constexpr int kBoundsFloats = ShaderVisualRenderer::kTriangles * 12;
// Bounds take four floats a vertex where positions and coordinates take two, hence twice the
// bytes.
constexpr int kBoundsBytesPerTriangle = 2 * quad_vertices::kBytesPerTriangle;

// Every program's vertex stage: frame pixels to clip space, the coordinates, and the sprite's
// bounds without interpolation.
constexpr const char* kVertexShader = "#version 330 core\n"
                                      "precision mediump float;\n"
                                      "in vec2 vert;\n"
                                      "in vec2 _uv;\n"
                                      "in vec4 _bounds;\n"
                                      "out vec2 uv;\n"
                                      "flat out vec4 bounds;\n"
                                      "uniform float invWidth;\n"
                                      "uniform float invHeight;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    gl_Position = vec4(vert.x * invWidth * 2.0 - 1.0, 1.0 - vert.y * invHeight * 2.0, 0.0, 1.0);\n"
                                      "    uv = _uv;\n"
                                      "    bounds = _bounds;\n"
                                      "}\n";

constexpr float kNoParameters[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
} // namespace shader_visual_detail

// Unlike Obtain, a lookup here never inserts, so asking for an unknown id leaves the cache as it
// was. The pointer stays valid while other ids are added, but not once Sweep erases the entry.
ProgramCacheEntry* ProgramCache::Find (int textureId) noexcept
{
    auto found = entries.find (textureId);
    return found != entries.end() ? &found->second : nullptr;
}

ShaderVisualRenderer::ShaderVisualRenderer() : bounds (new float[(size_t) shader_visual_detail::kBoundsFloats]()) {}

// Makes no GL calls, so Release has to run earlier, on the GL thread, for the GL objects to be
// deleted.
ShaderVisualRenderer::~ShaderVisualRenderer() = default;

std::string ShaderVisualRenderer::Create()
{
    using namespace juce::gl;
    namespace d = shader_visual_detail;
    gl_program::ResetQuadState();

    // Every program binds vert, _uv and _bounds to locations 0, 1 and 2, so the vertex array is
    // set up once for all of them.
    const long bytes = (long) kTriangles * quad_vertices::kBytesPerTriangle;
    // The buffers are made for the full kTriangles capacity, while Upload later sends just the
    // queued part.
    glGenVertexArrays (1, &vertexArray);
    glBindVertexArray (vertexArray);
    gl_program::MakeArrayBuffer (positionBuffer, 0, 2, bytes, arrays.positions.get(), false);
    gl_program::MakeArrayBuffer (coordinateBuffer, 1, 2, bytes, arrays.coordinates.get(), false);
    gl_program::MakeArrayBuffer (boundsBuffer, 2, 4, (long) kTriangles * d::kBoundsBytesPerTriangle, bounds.get(), false);
    glBindVertexArray (0);
    // New buffers have not received the queued coordinates and bounds, so the next Upload with
    // triangles must send them along with the positions.
    arrays.dirty = true;
    return {};
}

std::string ShaderVisualRenderer::BuildProgram (int textureId, const std::string& fragmentSource, const float* parameters)
{
    using namespace juce::gl;
    namespace d = shader_visual_detail;
    std::string errors;
    const unsigned built = gl_program::Build (d::kVertexShader, fragmentSource.c_str(), { "vert", "_uv", "_bounds" }, errors);

    auto& entry = cache.Obtain (textureId);
    // A program built again (after a failed build) replaces the one before.
    gl_program::DeleteProgram (entry.program);
    // Resetting the whole entry keeps no uniform location of the old program; after a failed build
    // they all stay -1. It also zeroes lastUsedFrame, which Draw sets again right after building.
    entry = ProgramCacheEntry {};
    entry.program = built;
    entry.parameters = parameters;
    if (errors.empty())
    {
        const unsigned p = built;
        entry.invWidth = glGetUniformLocation (p, "invWidth");
        entry.invHeight = glGetUniformLocation (p, "invHeight");
        entry.mouse = glGetUniformLocation (p, "mouse");
        entry.resolution = glGetUniformLocation (p, "resolution");
        entry.beat = glGetUniformLocation (p, "beat");
        entry.param = glGetUniformLocation (p, "param");
        entry.note = glGetUniformLocation (p, "note");
        entry.meter = glGetUniformLocation (p, "meter");
    }
    return errors;
}

void ShaderVisualRenderer::Begin()
{
    using namespace juce::gl;
    if (cache.IsEmpty() || vertexArray == 0)
        return;
    glActiveTexture (GL_TEXTURE0);
    glBindVertexArray (vertexArray);
}

VertexRange ShaderVisualRenderer::Add (const SpriteBatch& batch, const Sprite* sprites, int, int frameHeight) noexcept
{
    namespace q = quad_vertices;
    const float H = (float) frameHeight;
    // Code-only textures need no atlas cell: their quad spans the whole texture square.
    auto take = [] (const SecretTexture& texture) { return texture.mode == SecretTexture::codeOnly || q::HasCell (texture); };
    return q::AddQuads (arrays, batch, sprites, take, [this, H] (const Sprite& sprite, const SecretTexture& texture, size_t at) {
        const bool codeOnly = texture.mode == SecretTexture::codeOnly;
        q::Write (arrays.coordinates.get() + at, codeOnly ? q::Edges { 0.0f, 1.0f, 0.0f, 1.0f } : q::CellCoordinates (texture));
        // The y axis is flipped because gl_FragCoord counts from the bottom. With a frame height
        // of 600, a sprite at y 100 and 50 high has its bottom at 600 - 150 = 450; a fragment at
        // 475 then gives Y() = (475 - 450) / 50 = 0.5.
        const float quadBounds[4] = { sprite.x, H - (sprite.y + sprite.h), 1.0f / sprite.w, 1.0f / sprite.h };
        // `at` counts floats in the two-float arrays, so the same vertex starts at twice that
        // offset here: 12 becomes 24.
        float* out = bounds.get() + 2 * at;
        // The shader input is flat and takes its value from a single vertex of each triangle, so
        // every vertex carries the same bounds.
        for (int v = 0; v < q::kVertices; ++v)
            std::copy (std::begin (quadBounds), std::end (quadBounds), out + 4 * v);
        q::Write (arrays.positions.get() + at, q::NearestPixels (sprite));
    });
}

void ShaderVisualRenderer::Upload()
{
    if (vertexArray == 0 || arrays.triangles == 0)
        return;
    const long bytes = (long) arrays.triangles * quad_vertices::kBytesPerTriangle;
    gl_program::ReplaceArrayData (positionBuffer, bytes, arrays.positions.get());
    if (arrays.dirty)
    {
        gl_program::ReplaceArrayData (coordinateBuffer, bytes, arrays.coordinates.get());
        gl_program::ReplaceArrayData (boundsBuffer, 2 * bytes, bounds.get());
        arrays.dirty = false;
    }
}

std::string ShaderVisualRenderer::Draw (const DrawItem& item, int frameWidth, int frameHeight, const MouseState& mouse,
                                        float time, int frameCounter, ShaderSourceLookup& sources, unsigned atlasTexture)
{
    using namespace juce::gl;
    if (vertexArray == 0)
        return {};
    std::string errors;
    auto* entry = cache.Find (item.textureId);
    // An entry can exist without a program, as Release leaves it, and is then rebuilt here like an
    // unknown id.
    if (entry == nullptr || entry->program == 0)
    {
        std::string source;
        const float* parameters = nullptr;
        sources.GetShaderSource (source, item.textureId, parameters);
        errors = BuildProgram (item.textureId, source, parameters);
        if (! errors.empty())
        {
            // The atlas image through the default program; its own failure is the one told.
            auto fallback = BuildProgram (item.textureId, DefaultFragmentShader, parameters);
            if (! fallback.empty())
                errors = std::move (fallback);
        }
        // BuildProgram has created the entry through Obtain by now, so this lookup cannot return
        // null.
        entry = cache.Find (item.textureId);
    }
    // Without this stamp a fresh entry would keep frame 0 and be swept once the counter passes
    // 1200.
    entry->lastUsedFrame = frameCounter;

    // Uniform calls act on the program in use, so this has to precede all of them.
    gl_program::UseForQuads (entry->program, false, item.clip, frameHeight);

    if (entry->resolution >= 0)
        glUniform2f (entry->resolution, std::floor (item.clip[2] + 0.5f), std::floor (item.clip[3] + 0.5f));
    gl_program::SetUniform (entry->beat, time);
    if (entry->mouse >= 0)
        glUniform2f (entry->mouse, (float) mouse.x, (float) mouse.y);
    gl_program::SetUniform (entry->meter, std::clamp (item.widthOrDepth, 0.0f, 1.0f));
    if (entry->param >= 0)
    {
        // Code that uses its parameters without having any reads zeros.
        const float* p = entry->parameters != nullptr ? entry->parameters : shader_visual_detail::kNoParameters;
        glUniform4f (entry->param, p[0], p[1], p[2], p[3]);
    }
    if (entry->note >= 0)
        glUniform4f (entry->note, item.colour.r, item.colour.g, item.colour.b, item.colour.a);
    // The vertex shader multiplies by these reciprocals. In a frame 800 wide, x 400 becomes 400 /
    // 800 * 2 - 1 = 0, the centre, and y 0 becomes 1, the top edge.
    gl_program::SetUniform (entry->invWidth, 1.0f / (float) frameWidth);
    gl_program::SetUniform (entry->invHeight, 1.0f / (float) frameHeight);

    gl_program::DrawTriangles (vertexArray, atlasTexture, item.firstVertex, item.vertexCount);
    glBindVertexArray (0);
    return errors;
}

// A program last used in frame 100 survives frame 1300, as 100 < 100 is false, and goes in frame
// 1301.
void ShaderVisualRenderer::SweepPrograms (int frameCounter)
{
    cache.Sweep (frameCounter, [] (unsigned program) { gl_program::DeleteProgram (program); });
}

// Kept entries hold program 0, so after another Create the next Draw of each id fetches its source
// and builds again.
void ShaderVisualRenderer::Release()
{
    gl_program::DeleteVertexArray (vertexArray, { &positionBuffer, &coordinateBuffer, &boundsBuffer });
    cache.ReleasePrograms ([] (unsigned program) { gl_program::DeleteProgram (program); });
}
