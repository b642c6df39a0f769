/*
 * Draws atlas quads as a lit or flat grey surface and keeps the two textures they sample. Quads go
 * from Add into CPU arrays, from there through Upload into two buffers, and Draw renders the range
 * an item names with that item's light, colour and threshold. Atlas pixels take a separate path:
 * BindAtlas chooses a texture, and UploadCell, UploadAtlas and TakeTextureAllocationFlag then act
 * on that choice. Both paths need Create first; a program name of 0 stops the drawing side, a
 * texture name of 0 the atlas side.
 */
#include "render/LitRenderer.h"

#include "render/GLProgram.h"
#include "render/ModuleStyle.h"
#include "render/QuadVertices.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>

namespace lit_renderer_detail
{
// Frame pixels (top left origin) to clip space.
constexpr const char* kVertexShader = "#version 330 core\n"
                                      "precision mediump float;\n"
                                      "in vec2 vert;\n"
                                      "in vec2 _uv;\n"
                                      "out vec2 uv;\n"
                                      "uniform float invWidth;\n"
                                      "uniform float invHeight;\n"
                                      "void main()\n"
                                      "{\n"
                                      "    gl_Position = vec4(vert.x * invWidth * 2.0 - 1.0, 1.0 - vert.y * invHeight * 2.0, 0.0, 1.0);\n"
                                      "    uv = _uv;\n"
                                      "}\n";

// The atlas texel: red relief, green level, blue grey tone, alpha coverage. The relief's
// neighbours give a surface normal that reflects the light; where the level exceeds the
// threshold the tint shows. The output is premultiplied by the coverage. The tint's square root
// is taken of a product that is never below 0.
constexpr const char* kLitFragmentShader =
    "#version 330 core\n"
    "precision mediump float;\n"
    "in vec2 uv;\n"
    "out vec4 fragmentColour;\n"
    "uniform sampler2D tex;\n"
    "uniform float pixelSize;\n"
    "uniform float invWidth;\n"
    "uniform float invHeight;\n"
    "uniform float meter;\n"
    "uniform vec3 ambientColor;\n"
    "uniform float lightIntensity;\n"
    "uniform float lightDistance;\n"
    "uniform float lightX;\n"
    "uniform float lightY;\n"
    "void main()\n"
    "{\n"
    "    vec4 c = texture(tex, uv);\n"
    "    float left = textureOffset(tex, uv, ivec2(-1, 0)).r;\n"
    "    float right = textureOffset(tex, uv, ivec2(1, 0)).r;\n"
    "    float below = textureOffset(tex, uv, ivec2(0, 1)).r;\n"
    "    float above = textureOffset(tex, uv, ivec2(0, -1)).r;\n"
    "    vec3 va = normalize(vec3(pixelSize, 0.0, left - right));\n"
    "    vec3 vb = normalize(vec3(0.0, pixelSize, below - above));\n"
    "    vec3 normal = cross(va, vb);\n"
    "    vec3 p = vec3(gl_FragCoord.x * invWidth - (lightX - 0.5), gl_FragCoord.y * invHeight + (lightY - 0.5),\n"
    "                  0.1 * lightDistance);\n"
    "    vec3 L = normalize(p + vec3(-0.5, -0.5, 0.0));\n"
    "    float s = dot(normalize(reflect(-L, normal)), vec3(0.0, 0.0, 1.0));\n"
    "    float grey = s * (1.0 - abs(s) * 0.5) + c.b;\n"
    "    vec4 colour = vec4(grey, grey, grey, 1.0);\n"
    "    if (c.g > meter)\n"
    "        colour = vec4(sqrt(max(grey * ambientColor, vec3(0.0))) * 2.0, 1.0);\n"
    "    fragmentColour = colour * c.a;\n"
    "}\n";

// Uses the same texel channels without normals or light: the grey tone shows as it is, and where
// the level exceeds meter, half the tint is added. Grey 0.2 with the tint (1.0, 0.5, 0.0) becomes
// (0.7, 0.45, 0.2) before the coverage is applied.
constexpr const char* kFlatFragmentShader = "#version 330 core\n"
                                            "precision mediump float;\n"
                                            "in vec2 uv;\n"
                                            "out vec4 fragmentColour;\n"
                                            "uniform sampler2D tex;\n"
                                            "uniform float meter;\n"
                                            "uniform vec3 ambientColor;\n"
                                            "void main()\n"
                                            "{\n"
                                            "    vec4 c = texture(tex, uv);\n"
                                            "    float grey = c.b;\n"
                                            "    vec4 colour = vec4(grey, grey, grey, 1.0);\n"
                                            "    if (c.g > meter)\n"
                                            "        colour = vec4(grey + ambientColor * 0.5, 1.0);\n"
                                            "    fragmentColour = colour * c.a;\n"
                                            "}\n";

} // namespace lit_renderer_detail

LitRenderer::LitRenderer() = default;

LitRenderer::~LitRenderer() = default;

std::string LitRenderer::Create (const ModuleStyle& style)
{
    using namespace juce::gl;
    namespace d = lit_renderer_detail;
    gl_program::ResetQuadState();

    std::string errors;
    // The look is fixed here, since Draw does not consult the style: a change of style.flat shows
    // only after the program is built again. The attribute names stand in the order of the
    // positions 0 and 1 used for the buffers below.
    const unsigned built = gl_program::Build (d::kVertexShader, style.flat != 0 ? d::kFlatFragmentShader : d::kLitFragmentShader,
                                              { "vert", "_uv" }, errors);
    if (! errors.empty())
    {
        gl_program::DeleteProgram (built);
        return errors;
    }
    // The member is set only after a build without errors, because Ready takes any nonzero name as
    // usable.
    program = built;

    glGenTextures (2, atlasTextures);
    for (unsigned texture : atlasTextures)
    {
        glBindTexture (GL_TEXTURE_2D, texture);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
        // GL's default minifying filter expects mipmaps, which these textures do not have, so they
        // would be incomplete without this. Nearest sampling also keeps relief and level values
        // from mixing with those of neighbouring texels.
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        // Storage right away: a context made again while views are shown is packed and
        // rasterised before the frame's renderers begin.
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, kAtlasSize, kAtlasSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    // Storage made from a null pointer has undefined contents, so both atlases are marked as
    // needing a whole redraw.
    freshStorage[0] = freshStorage[1] = true;

    // A uniform the built program lacks has location -1; in the flat look that is so for pixelSize
    // and the light values.
    locations.invWidth = glGetUniformLocation (program, "invWidth");
    locations.invHeight = glGetUniformLocation (program, "invHeight");
    locations.pixelSize = glGetUniformLocation (program, "pixelSize");
    locations.meter = glGetUniformLocation (program, "meter");
    locations.ambientColor = glGetUniformLocation (program, "ambientColor");
    locations.lightIntensity = glGetUniformLocation (program, "lightIntensity");
    locations.lightDistance = glGetUniformLocation (program, "lightDistance");
    locations.lightX = glGetUniformLocation (program, "lightX");
    locations.lightY = glGetUniformLocation (program, "lightY");
    locations.tex = glGetUniformLocation (program, "tex");

    const long bytes = (long) kTriangles * quad_vertices::kBytesPerTriangle;
    glGenVertexArrays (1, &vertexArray);
    glBindVertexArray (vertexArray);
    gl_program::MakeArrayBuffer (positionBuffer, 0, 2, bytes, nullptr, true);
    gl_program::MakeArrayBuffer (coordinateBuffer, 1, 2, bytes, nullptr, false);
    glBindVertexArray (0);
    // The coordinates of whatever is queued go to the new buffer.
    arrays.dirty = true;
    return {};
}

void LitRenderer::Begin()
{
    using namespace juce::gl;
    if (! Ready())
        return;
    glUseProgram (program);
    // The shader has already multiplied the colour by the coverage, so the source factor is one.
    // Grey 0.8 at coverage 0.5 arrives as 0.4 and over a background of 0.2 gives 0.4 + 0.2 * 0.5 =
    // 0.5.
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (locations.tex >= 0)
        glUniform1i (locations.tex, 0);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, atlasTextures[0]);
    glBindVertexArray (vertexArray);
}

VertexRange LitRenderer::Add (const SpriteBatch& batch, const Sprite* sprites, int, int) noexcept
{
    namespace q = quad_vertices;
    // The frame size is not needed here: positions are queued in frame pixels, and the vertex
    // shader scales them with the sizes Draw passes. Coordinates and positions are written at the
    // same offset, so the two arrays stay in step vertex by vertex.
    return q::AddQuads (arrays, batch, sprites, q::HasCell, [this] (const Sprite& sprite, const SecretTexture& texture, size_t at) {
        q::Write (arrays.coordinates.get() + at, q::CellCoordinates (texture));
        q::Write (arrays.positions.get() + at, q::RoundedPixels (sprite));
    });
}

void LitRenderer::Upload()
{
    // With nothing queued the dirty mark stays set, so changed coordinates still go out with the
    // next upload that has triangles.
    if (! Ready() || arrays.triangles == 0)
        return;
    const long bytes = (long) arrays.triangles * quad_vertices::kBytesPerTriangle;
    gl_program::ReplaceArrayData (positionBuffer, bytes, arrays.positions.get());
    // The buffer keeps the coordinates last sent, so whatever changes the queued ones has to set
    // dirty, or quads would sample their earlier cells.
    if (arrays.dirty)
    {
        gl_program::ReplaceArrayData (coordinateBuffer, bytes, arrays.coordinates.get());
        arrays.dirty = false;
    }
}

void LitRenderer::Draw (const DrawItem& item, int frameWidth, int frameHeight, float pixelSize)
{
    using namespace juce::gl;
    using gl_program::SetUniform;
    if (! Ready())
        return;
    gl_program::UseForQuads (program, true, item.clip, frameHeight);

    // The relief's slope is the difference between neighbouring texels divided by this size: a
    // difference of 0.5 is a slope of 0.5 at size 1 and 0.25 at size 2. Equal neighbours give the
    // normal (0, 0, 1).
    SetUniform (locations.pixelSize, pixelSize);
    SetUniform (locations.invWidth, 1.0f / (float) frameWidth);
    SetUniform (locations.invHeight, 1.0f / (float) frameHeight);
    // Depth lowers the level a texel must exceed to show the tint. Depth 0 gives 0.99, which only
    // levels of 253 and above out of 255 pass; 0.5 gives 0.49; 1 gives -0.01, clamped to 0, so any
    // level above 0 passes. A depth of -0.5 clamps to 1, which no texel exceeds.
    SetUniform (locations.meter, std::max (0.0f, std::min (0.99f - item.widthOrDepth, 1.0f)));
    if (locations.ambientColor >= 0)
        glUniform3f (locations.ambientColor, item.colour.r / 255.0f, item.colour.g / 255.0f, item.colour.b / 255.0f);
    SetUniform (locations.lightIntensity, item.light[2]);
    SetUniform (locations.lightDistance, item.light[3]);
    // The light's position is a fraction of the frame, counted from the left and from the top:
    // (0.25, 0.25) puts it straight over the point a quarter across and a quarter down.
    SetUniform (locations.lightX, item.light[0]);
    SetUniform (locations.lightY, item.light[1]);

    gl_program::DrawTriangles (vertexArray, AtlasTexture (item.view), item.firstVertex, item.vertexCount);
}

void LitRenderer::Release()
{
    gl_program::DeleteVertexArray (vertexArray, { &positionBuffer, &coordinateBuffer });
    for (unsigned& texture : atlasTextures)
        if (texture != 0)
            juce::gl::glDeleteTextures (1, &texture);
    gl_program::DeleteProgram (program);
    program = 0;
    // Zeroed names make UploadCell and BindAtlas skip their GL calls until Create makes textures
    // again.
    atlasTextures[0] = atlasTextures[1] = 0;
}

unsigned LitRenderer::AtlasTexture (int index) const noexcept
{
    // An index other than 1 falls back to the first atlas, the same rule as in BindAtlas.
    return index == 1 ? atlasTextures[1] : atlasTextures[0];
}

void LitRenderer::BindAtlas (int index)
{
    // The choice is remembered even before the textures exist, because the allocation flag is
    // looked up by it.
    boundAtlas = index == 1 ? 1 : 0;
    if (atlasTextures[boundAtlas] != 0)
        juce::gl::glBindTexture (juce::gl::GL_TEXTURE_2D, atlasTextures[boundAtlas]);
}

void LitRenderer::UploadAtlas (const std::uint8_t* pixels, int width, int height)
{
    UploadCell (0, 0, width, height, pixels);
}

void LitRenderer::UploadCell (int x, int y, int w, int h, const std::uint8_t* pixels)
{
    using namespace juce::gl;
    // Only the name is checked here, while the pixels go to whatever texture is bound on the
    // active unit, so BindAtlas has to come before the uploads, with no other texture bound in
    // between.
    if (atlasTextures[boundAtlas] == 0 || w <= 0 || h <= 0)
        return;
    // Rows are read as tightly packed, w * 4 bytes each, which is a multiple of 4 for any width.
    // Both values are set each time because they are context-wide state that other uploads may
    // have changed.
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    // This writes into existing storage and never enlarges it, so the rectangle has to lie within
    // the 4096 x 4096 texels.
    glTexSubImage2D (GL_TEXTURE_2D, 0, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
}

bool LitRenderer::TakeTextureAllocationFlag()
{
    // Answers true once per atlas after Create. Reading clears the mark, so a caller that gets
    // true must redraw that whole atlas; the next call will not ask for it again.
    const bool fresh = freshStorage[boundAtlas];
    freshStorage[boundAtlas] = false;
    return fresh;
}
