#pragma once

#include <initializer_list>
#include <string>

// Building GL programs for the sprite server's renderers: one compile or link step with its log,
// which each renderer turns into its own error text. [gl]
namespace gl_program
{
// Logs are cut to this many characters.
constexpr int kLogLimit = 512;

struct Step
{
    unsigned name = 0; // the shader or program; made even when the step failed
    bool ok = false;
    std::string log;   // the compiler's or linker's log when it failed
};

// [gl] Compiles one shader of the given stage (GL_VERTEX_SHADER, GL_FRAGMENT_SHADER).
Step Compile (unsigned stage, const char* source);
// [gl] A new program from the two shaders, with the named vertex inputs bound to locations 0, 1,
// ... in the order given, linked. The shaders stay; the caller deletes them.
Step Link (unsigned vertexShader, unsigned fragmentShader, std::initializer_list<const char*> inputs);
// [gl] Deletes a shader or program name when it is not 0.
void DeleteShader (unsigned shader);
void DeleteProgram (unsigned program);
// [gl] A clip rectangle (x, y, w, h in frame pixels, top left origin) as the scissor box, each
// value truncated; a width and height of 1000000 or more (no clip) switch the scissor test off.
void ApplyClip (const float clip[4], int frameHeight);
// [gl] The state a quad renderer draws one item in: the program, blending (premultiplied colour,
// else straight alpha), no face culling, counter-clockwise front faces, no depth test, the clip.
void UseForQuads (unsigned program, bool premultiplied, const float clip[4], int frameHeight);
} // namespace gl_program
