#pragma once

#include <cstdint>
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
// [gl] Compiles both stages and links them with the named inputs (as Link), then deletes the
// shaders. A failed compile appends "Error in compilation of shader: ", its log and a newline to
// `errors`, a failed link "Error in linking of shaders: ", its log and a newline. Answers the
// program whatever the outcome (0 only when none could be made).
unsigned Build (const char* vertexSource, const char* fragmentSource, std::initializer_list<const char*> inputs,
                std::string& errors);
// [gl] Deletes a shader or program name when it is not 0.
void DeleteShader (unsigned shader);
void DeleteProgram (unsigned program);
// [gl] Deletes a vertex array and its buffers, skipping names of 0, and sets every name to 0.
void DeleteVertexArray (unsigned& vertexArray, std::initializer_list<unsigned*> buffers);
// [gl] The state a quad renderer is made in: straight alpha blending on, counter-clockwise front
// faces, no depth or scissor test.
void ResetQuadState();
// [gl] A new array buffer of `bytes` bytes (from `data`, or undefined when null), bound to the
// bound vertex array's input `location` as `components` floats a vertex.
void MakeArrayBuffer (unsigned& buffer, unsigned location, int components, long bytes, const void* data, bool dynamic);
// [gl] Replaces the first `bytes` bytes of an array buffer.
void ReplaceArrayData (unsigned buffer, long bytes, const void* data);
// [gl] Sets a float uniform when the program has it (location 0 or more).
void SetUniform (int location, float value);
// [gl] A clip rectangle (x, y, w, h in frame pixels, top left origin) as the scissor box, each
// value truncated; a width and height of 1000000 or more (no clip) switch the scissor test off.
void ApplyClip (const float clip[4], int frameHeight);
// [gl] The state a quad renderer draws one item in: the program, blending (premultiplied colour,
// else straight alpha), no face culling, counter-clockwise front faces, no depth test, the clip.
void UseForQuads (unsigned program, bool premultiplied, const float clip[4], int frameHeight);
// [gl] Draws `count` vertices from `first` of the vertex array as triangles, with `texture` on
// unit 0.
void DrawTriangles (unsigned vertexArray, unsigned texture, std::int64_t first, std::int64_t count);
} // namespace gl_program
