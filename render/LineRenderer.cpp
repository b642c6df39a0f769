/*
 * Turns line strips into shaded rectangles without building indices each frame: the CPU writes
 * only point positions, while corner numbers and element indices are made once in Create. Create
 * must succeed before anything draws. In a frame, ResetCount empties the queue, Add converts each
 * batch's points to clip space and answers the vertex range it wrote, Upload sends the store once
 * adding is done, and Draw turns a range back into element indices. The methods share count, the
 * fill level of the store, and whether a dash shows depends on a segment's place in that store,
 * not in its strip.
 */
#include "render/LineRenderer.h"

#include "render/GLProgram.h"

#include <juce_opengl/juce_opengl.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace line_renderer_detail
{
constexpr int kQuads = LineRenderer::kDrawableVertices / 4;
// The vertex after the last point's block: the end point of the last segment is read 4
// vertices ahead of its start.
constexpr int kReadAhead = 4;

// One block of four identical vertices per point; aStart reads the point of its block, aEnd the
// next block's. Corner i of a block sits at the end (i >= 2) or the start, to the left (even)
// or right (odd) of the segment, reaching uSize past both ends and to each side.
constexpr const char* kVertexShader = "#version 330 core\n"
                                      "in vec2 aStart;\n"
                                      "in vec2 aEnd;\n"
                                      "in float aIdx;\n"
                                      "uniform float uSize;\n"
                                      "out vec4 uvl;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    float corner = mod(aIdx, 4.0);\n"
                                      "    bool atEnd = corner >= 2.0;\n"
                                      "    float tangent = atEnd ? 1.0 : -1.0;\n"
                                      "    float side = mod(corner, 2.0) >= 1.0 ? 1.0 : -1.0;\n"
                                      "    vec2 delta = aEnd - aStart;\n"
                                      "    float L = length(delta);\n"
                                      "    vec2 d = L > 1e-6 ? delta / L : vec2(1.0, 0.0);\n"
                                      "    vec2 n = vec2(-d.y, d.x);\n"
                                      "    vec2 point = atEnd ? aEnd : aStart;\n"
                                      "    gl_Position = vec4(point + (tangent * d + side * n) * uSize, 0.0, 1.0);\n"
                                      "    uvl = vec4(tangent, side, L, mod(aIdx, 8.0));\n"
                                      "}\n";

// The error function after Abramowitz and Stegun 7.1.27, shared by both profiles.
#define TONVEXA_LINE_PROFILE_COMMON                                                                                    \
    "#version 330 core\n"                                                                                              \
    "precision highp float;\n"                                                                                         \
    "in vec4 uvl;\n"                                                                                                   \
    "uniform float uSize;\n"                                                                                           \
    "uniform vec4 uColor;\n"                                                                                           \
    "out vec4 fragmentColour;\n"                                                                                       \
    "const float SQRT2 = 1.4142135623730951;\n"                                                                        \
    "const float EPS = 1E-6;\n"                                                                                        \
    "float erfApprox(float x)\n"                                                                                       \
    "{\n"                                                                                                              \
    "    float a = abs(x);\n"                                                                                          \
    "    float q = 1.0 + 0.278393 * a + 0.230389 * x * x + 0.000972 * a * a * a + 0.078108 * x * x * x * x;\n"        \
    "    return sign(x) * (1.0 - 1.0 / (q * q * q * q));\n"                                                            \
    "}\n"

// A soft line: the edge along the segment, a Gaussian across it; a single point is a round dot.
constexpr const char* kSmoothFragmentShader =
    TONVEXA_LINE_PROFILE_COMMON "void main()\n"
                                "{\n"
                                "    float L = uvl.z;\n"
                                "    float a = (L / 2.0 + uSize) * uvl.x + L / 2.0;\n"
                                "    float b = uSize * uvl.y;\n"
                                "    float sigma = uSize / 4.0;\n"
                                "    float alpha;\n"
                                "    if (L < EPS)\n"
                                "        alpha = exp(-(a * a + b * b) / (2.0 * sigma * sigma)) / 2.0 / sqrt(uSize);\n"
                                "    else\n"
                                "        alpha = (erfApprox((L - a) / SQRT2 / sigma) + erfApprox(a / SQRT2 / sigma))\n"
                                "                * exp(-b * b / (2.0 * sigma * sigma)) / 2.0;\n"
                                "    fragmentColour = vec4(uColor.rgb, uColor.a * alpha);\n"
                                "}\n";

// Every second segment (by its vertex position) is left out; the colour's alpha is not applied.
constexpr const char* kDashedFragmentShader =
    TONVEXA_LINE_PROFILE_COMMON "void main()\n"
                                "{\n"
                                "    if (uvl.w > 3.9)\n"
                                "        discard;\n"
                                "    float L = uvl.z;\n"
                                "    float a = (L / 2.0 + uSize) * uvl.x + L / 2.0;\n"
                                "    float b = uSize * uvl.y;\n"
                                "    float sigma = uSize / 8.0;\n"
                                "    float alpha = (erfApprox((L - a) / SQRT2 / sigma) + erfApprox(a / SQRT2 / sigma))\n"
                                "                  * exp(-b * b / (2.0 * sigma)) / 2.0;\n"
                                "    fragmentColour = vec4(uColor.rgb, alpha);\n"
                                "}\n";

#undef TONVEXA_LINE_PROFILE_COMMON

// 0 and the failure appended to `errors` when a step fails.
unsigned BuildProgram (const char* fragmentSource, std::string& errors)
{
    using namespace juce::gl;
    // Both shaders are compiled before either result is looked at, so the two deletes at the end
    // serve success and failure alike. When both fail, only the vertex shader's log is reported.
    auto vertex = gl_program::Compile (GL_VERTEX_SHADER, kVertexShader);
    auto fragment = gl_program::Compile (GL_FRAGMENT_SHADER, fragmentSource);
    unsigned program = 0;
    if (! vertex.ok || ! fragment.ok)
    {
        errors += "\nError in compilation of shader:\n";
        errors += ! vertex.ok ? vertex.log : fragment.log;
    }
    else
    {
        // The names stand in the order of the attribute positions 0, 1 and 2 that Create sets up,
        // so the two must change together.
        auto linked = gl_program::Link (vertex.name, fragment.name, { "aStart", "aEnd", "aIdx" });
        if (linked.ok)
        {
            program = linked.name;
        }
        else
        {
            errors += "\nError in linking of shaders:\n";
            errors += linked.log;
            gl_program::DeleteProgram (linked.name);
        }
    }
    // A linked program keeps working without these names: GL holds an attached shader until the
    // program lets go of it.
    gl_program::DeleteShader (vertex.name);
    gl_program::DeleteShader (fragment.name);
    return program;
}

} // namespace line_renderer_detail

// The trailing parentheses zero all 1200000 floats, so the read-ahead vertices that Upload sends
// past the last point are defined numbers even on the first frame.
LineRenderer::LineRenderer() : store (new float[(size_t) kStoreVertices * 2]()) {}

LineRenderer::~LineRenderer() = default;

std::string LineRenderer::Create()
{
    using namespace juce::gl;
    namespace d = line_renderer_detail;
    std::string errors;
    smoothProgram = d::BuildProgram (d::kSmoothFragmentShader, errors);
    // The error text doubles as the success flag: the dashed program is tried only while it is
    // empty.
    if (errors.empty())
        dashedProgram = d::BuildProgram (d::kDashedFragmentShader, errors);
    if (! errors.empty())
    {
        // Ready needs both programs, so a smooth one without its dashed partner is deleted and its
        // name zeroed, which keeps Upload and Draw idle.
        gl_program::DeleteProgram (smoothProgram);
        smoothProgram = 0;
        return errors;
    }
    smoothLocations = { glGetUniformLocation (smoothProgram, "uSize"), glGetUniformLocation (smoothProgram, "uColor") };
    dashedLocations = { glGetUniformLocation (dashedProgram, "uSize"), glGetUniformLocation (dashedProgram, "uColor") };

    // Vertex i carries the number i, from which the vertex shader takes the corner (i mod 4) and
    // the dash phase (i mod 8). The largest, 16383, fits a signed 16-bit value.
    std::vector<std::int16_t> indexValues ((size_t) kDrawableVertices);
    for (int i = 0; i < kDrawableVertices; ++i)
        indexValues[(size_t) i] = (std::int16_t) i;
    std::vector<std::uint16_t> elements ((size_t) d::kQuads * 6);
    for (int q = 0; q < d::kQuads; ++q)
    {
        // Corners 0 and 1 lie at the segment's start, 2 and 3 at its end, so the triangles 0-2-1
        // and 1-2-3 share the diagonal from 1 to 2. Quad 5 uses vertices 20 to 23; the last, quad
        // 4095, ends at 16383.
        const auto base = (std::uint16_t) (4 * q);
        const std::uint16_t quad[6] = { base, (std::uint16_t) (base + 2), (std::uint16_t) (base + 1),
                                        (std::uint16_t) (base + 1), (std::uint16_t) (base + 2), (std::uint16_t) (base + 3) };
        std::copy (std::begin (quad), std::end (quad), elements.begin() + 6 * q);
    }

    glGenVertexArrays (1, &vertexArray);
    // The vertex array records the attribute pointers and the element buffer binding made while it
    // is bound, so Draw only has to bind the array.
    glBindVertexArray (vertexArray);
    glGenBuffers (1, &indexValueBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, indexValueBuffer);
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) (indexValues.size() * sizeof (std::int16_t)), indexValues.data(), GL_STATIC_DRAW);
    // Not normalised, so the shader receives 7 as 7.0.
    glVertexAttribPointer (2, 1, GL_SHORT, GL_FALSE, 2, nullptr);
    glEnableVertexAttribArray (2);
    glGenBuffers (1, &elementBuffer);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    glBufferData (GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr) (elements.size() * sizeof (std::uint16_t)), elements.data(), GL_STATIC_DRAW);
    glGenBuffers (1, &vertexBuffer);
    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    // The 4 extra vertices are for the last quad, whose aEnd reads vertices 16384 to 16387.
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) ((kDrawableVertices + d::kReadAhead) * 8), nullptr, GL_DYNAMIC_DRAW);
    glVertexAttribPointer (0, 2, GL_FLOAT, GL_FALSE, 8, nullptr);
    glEnableVertexAttribArray (0);
    // aEnd reads the same buffer 32 bytes further on, which is 4 vertices of 8 bytes. Vertex 20
    // thus has point 5 as aStart and vertex 24, point 6, as aEnd; a change of the block size or
    // vertex layout must change this offset too.
    glVertexAttribPointer (1, 2, GL_FLOAT, GL_FALSE, 8, reinterpret_cast<const void*> (32));
    glEnableVertexAttribArray (1);
    glBindVertexArray (0);
    return {};
}

// Appends after what earlier calls queued, so an answered range stays valid until ResetCount. A
// batch without a usable strip answers a count of 0, which Draw ignores.
VertexRange LineRenderer::Add (const SpriteBatch& batch, const Sprite* sprites, int frameWidth, int frameHeight) noexcept
{
    const int first = count;
    const float W = (float) frameWidth, H = (float) frameHeight;
    // A last record without a partner is ignored.
    for (int pair = 0; pair + 1 < batch.count; pair += 2)
    {
        const Sprite& frame = sprites[pair];
        const Sprite& record = sprites[pair + 1];
        if (record.kind < Sprite::lineStrip || record.kind > Sprite::lineStripDashed)
            continue;
        const SpriteLines line = record.Lines();
        int n = line.count;
        // Halving shortens the strip rather than thinning it out: 1000 points become 500, then
        // 250, and the points after the first 250 are not drawn. A value strip still spans its
        // whole rectangle, because its x is spaced by the reduced n.
        while (n > kMaxPoints)
            n /= 2;
        const bool values = record.kind == Sprite::lineStrip;
        // A value strip needs two points because its x is u / (n - 1), which would divide by zero
        // for one. Counts of zero or less end here as well.
        if (line.points == nullptr || n < (values ? 2 : 1))
            continue;
        // Whole strips only, within what the element buffer reaches.
        if (count + 4 * n > kDrawableVertices)
            break;
        for (int u = 0; u < n; ++u)
        {
            const float px = values ? (float) u / (float) (n - 1) : line.points[2 * u];
            const float py = values ? line.points[u] : line.points[2 * u + 1];
            // Points are fractions of the rectangle, and y is flipped because frame pixels count
            // downwards and clip space upwards. In an 800 x 600 frame, px 0.5 in a rectangle at x
            // 100 with width 200 is pixel 200, so x is -0.5; py 0.5 with scale 1 and offset 0 in
            // one at y 0 with height 300 is pixel 150, so y is 0.5.
            const float x = (px * frame.w + frame.x) / W * 2.0f - 1.0f;
            const float y = (1.0f - ((py * line.yScale + line.yOffset) * frame.h + frame.y) / H) * 2.0f - 1.0f;
            float* out = store.get() + 2 * (size_t) count;
            // The four copies are equal here; the vertex shader moves them apart by their corner
            // number.
            for (int k = 0; k < 4; ++k)
            {
                out[2 * k] = x;
                out[2 * k + 1] = y;
            }
            count += 4;
        }
        dirty = true;
    }
    return { first, count - first };
}

void LineRenderer::Upload()
{
    using namespace juce::gl;
    if (! Ready() || count == 0)
        return;
    // The read-ahead vertices are whatever the store holds there; no drawn segment uses them.
    const int vertices = count + line_renderer_detail::kReadAhead;
    glBindBuffer (GL_ARRAY_BUFFER, vertexBuffer);
    // The same buffer name gets new storage, so the attribute pointers recorded in Create stay
    // valid although the size changes from frame to frame.
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) vertices * 8, store.get(), GL_DYNAMIC_DRAW);
    dirty = false;
}

void LineRenderer::Draw (const DrawItem& item, int, int frameHeight)
{
    using namespace juce::gl;
    if (! Ready())
        return;
    // A point has 4 vertices and a segment 6 indices, so n points need 6 * (n - 1): 5 points have
    // 20 vertices and give 30 - 6 = 24 indices, or 4 segments. A single point gives 0 and an empty
    // range -6, and both return before any state is set.
    const auto indices = (GLsizei) (item.vertexCount * 3 / 2 - 6);
    if (indices <= 0)
        return;
    const bool dashed = item.kind == Sprite::lineStripDashed;
    const auto& locations = dashed ? dashedLocations : smoothLocations;
    const float width = item.widthOrDepth;
    glUseProgram (dashed ? dashedProgram : smoothProgram);
    // The sign of the width only picks the blending, so the shader gets the absolute value, in
    // clip space units: 0.01 in a frame 800 pixels wide reaches 4 pixels to either side of a
    // vertical line. A dashed line gets a quarter of it, 0.0025.
    gl_program::SetUniform (locations.size, std::fabs (width) * (dashed ? 0.25f : 1.0f));
    if (locations.colour >= 0)
        glUniform4f (locations.colour, item.colour.r / 255.0f, item.colour.g / 255.0f, item.colour.b / 255.0f,
                     item.colour.a / 255.0f);
    glBindVertexArray (vertexArray);
    glEnable (GL_BLEND);
    // The profile's alpha scales the source in both modes; a width of exactly 0 counts as
    // positive.
    glBlendFunc (GL_SRC_ALPHA, width >= 0.0f ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA);
    gl_program::ApplyClip (item.clip, frameHeight);
    // The offset is in bytes: vertex 20 starts quad 5, whose first index is number 30 and, at 2
    // bytes each, lies at byte 60 = 20 * 3. This relies on firstVertex being a multiple of 4, as
    // it is in the ranges Add answers.
    glDrawElements (GL_TRIANGLES, indices, GL_UNSIGNED_SHORT, reinterpret_cast<const void*> ((std::intptr_t) item.firstVertex * 3));
    glBindVertexArray (0);
    glUseProgram (0);
}

void LineRenderer::Release()
{
    gl_program::DeleteVertexArray (vertexArray, { &vertexBuffer, &indexValueBuffer, &elementBuffer });
    gl_program::DeleteProgram (smoothProgram);
    gl_program::DeleteProgram (dashedProgram);
    // With both names at 0, Ready is false, so Upload and Draw return early until Create succeeds
    // again. The points in the store and their count stay.
    smoothProgram = dashedProgram = 0;
}
