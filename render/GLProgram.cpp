/*
 * Wraps the OpenGL calls that build shader programs, fill vertex buffers and set up and issue a
 * triangle draw. Build chains Compile and Link and gathers their logs; the other helpers work on
 * names the caller keeps. They act on the current context and its bindings, so the order of calls
 * matters: a vertex array is bound before its buffers are made, and a program is in use before its
 * uniforms are set.
 */
#include "render/GLProgram.h"

#include "render/SpriteBatch.h"

#include <juce_opengl/juce_opengl.h>

#include <algorithm>

namespace gl_program
{
Step Compile (unsigned stage, const char* source)
{
    using namespace juce::gl;
    Step step;
    step.name = glCreateShader ((GLenum) stage);
    // The null length array makes GL read the source up to its terminating zero.
    glShaderSource (step.name, 1, &source, nullptr);
    glCompileShader (step.name);
    GLint status = GL_FALSE;
    glGetShaderiv (step.name, GL_COMPILE_STATUS, &status);
    step.ok = status == GL_TRUE;
    if (! step.ok)
    {
        char log[kLogLimit + 1] = {};
        GLsizei length = 0;
        // The limit passed includes the terminator, so at most 511 characters of log come back;
        // `length` excludes it.
        glGetShaderInfoLog (step.name, kLogLimit, &length, log);
        step.log.assign (log, (size_t) std::max (0, std::min (length, (GLsizei) kLogLimit)));
    }
    return step;
}

Step Link (unsigned vertexShader, unsigned fragmentShader, std::initializer_list<const char*> inputs)
{
    using namespace juce::gl;
    Step step;
    step.name = glCreateProgram();
    glAttachShader (step.name, vertexShader);
    glAttachShader (step.name, fragmentShader);
    GLuint location = 0;
    // Must come before the link, since attribute bindings only take effect when the program is
    // linked.
    for (const char* input : inputs)
        glBindAttribLocation (step.name, location++, input);
    glLinkProgram (step.name);
    GLint status = GL_FALSE;
    glGetProgramiv (step.name, GL_LINK_STATUS, &status);
    step.ok = status == GL_TRUE;
    if (! step.ok)
    {
        GLint length = 0;
        glGetProgramiv (step.name, GL_INFO_LOG_LENGTH, &length);
        // Sized by the driver's reported length, terminator included, and kept at one byte or more
        // so the call has a buffer; the resize below trims it to what was written.
        step.log.resize ((size_t) std::max (length, 1));
        GLsizei written = 0;
        glGetProgramInfoLog (step.name, (GLsizei) step.log.size(), &written, step.log.data());
        step.log.resize ((size_t) std::max (0, written));
    }
    return step;
}

unsigned Build (const char* vertexSource, const char* fragmentSource, std::initializer_list<const char*> inputs,
                std::string& errors)
{
    using namespace juce::gl;
    auto append = [&errors] (const char* what, const std::string& log) {
        errors += what;
        errors += log;
        errors += '\n';
    };
    auto vertex = Compile (GL_VERTEX_SHADER, vertexSource);
    if (! vertex.ok)
        append ("Error in compilation of shader: ", vertex.log);
    auto fragment = Compile (GL_FRAGMENT_SHADER, fragmentSource);
    if (! fragment.ok)
        append ("Error in compilation of shader: ", fragment.log);
    // Linking goes ahead even after a failed compile, so one bad shader normally adds both its
    // compile log and a link error to `errors`.
    auto linked = Link (vertex.name, fragment.name, inputs);
    if (! linked.ok)
        append ("Error in linking of shaders: ", linked.log);
    // The shaders are still attached, so GL only marks them for deletion and frees them along with
    // the program.
    DeleteShader (vertex.name);
    DeleteShader (fragment.name);
    return linked.name;
}

void DeleteShader (unsigned shader)
{
    if (shader != 0)
        juce::gl::glDeleteShader (shader);
}

void DeleteProgram (unsigned program)
{
    if (program != 0)
        juce::gl::glDeleteProgram (program);
}

void DeleteVertexArray (unsigned& vertexArray, std::initializer_list<unsigned*> buffers)
{
    using namespace juce::gl;
    if (vertexArray != 0)
        glDeleteVertexArrays (1, &vertexArray);
    // Zeroing the names makes a second call harmless.
    vertexArray = 0;
    for (unsigned* buffer : buffers)
    {
        if (*buffer != 0)
            glDeleteBuffers (1, buffer);
        *buffer = 0;
    }
}

void MakeArrayBuffer (unsigned& buffer, unsigned location, int components, long bytes, const void* data, bool dynamic)
{
    using namespace juce::gl;
    glGenBuffers (1, &buffer);
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    glBufferData (GL_ARRAY_BUFFER, (GLsizeiptr) bytes, data, dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    // The attribute records the buffer bound at this moment, so the bind above must precede it;
    // binding another array buffer later does not change it. A stride of 0 means tightly packed
    // values.
    glVertexAttribPointer (location, components, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray (location);
}

void ReplaceArrayData (unsigned buffer, long bytes, const void* data)
{
    using namespace juce::gl;
    glBindBuffer (GL_ARRAY_BUFFER, buffer);
    // The buffer keeps its size, so `bytes` must not exceed what it was created with; otherwise GL
    // raises an error and leaves the contents unchanged.
    glBufferSubData (GL_ARRAY_BUFFER, 0, (GLsizeiptr) bytes, data);
}

void ResetQuadState()
{
    using namespace juce::gl;
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glFrontFace (GL_CCW);
    glEnable (GL_BLEND);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);
}

void SetUniform (int location, float value)
{
    // GL reports -1 for a uniform the linked program lacks, for instance one optimised away. The
    // value goes to the program currently in use.
    if (location >= 0)
        juce::gl::glUniform1f (location, value);
}

void ApplyClip (const float clip[4], int frameHeight)
{
    using namespace juce::gl;
    // One limited side is enough to switch the scissor on.
    if (clip[2] < SpriteBatch::kNoClip || clip[3] < SpriteBatch::kNoClip)
    {
        // GL counts scissor rows from the bottom, so the box starts at the clip's lower edge: in a
        // frame 600 high, y 100 with height 50 gives 600 - 150 = 450.
        glScissor ((GLint) clip[0], (GLint) ((float) frameHeight - (clip[1] + clip[3])), (GLsizei) clip[2], (GLsizei) clip[3]);
        glEnable (GL_SCISSOR_TEST);
    }
    else
    {
        glDisable (GL_SCISSOR_TEST);
    }
}

void UseForQuads (unsigned program, bool premultiplied, const float clip[4], int frameHeight)
{
    using namespace juce::gl;
    glUseProgram (program);
    // Premultiplied colour already contains its alpha, so multiplying by it again would darken
    // translucent edges.
    glBlendFunc (premultiplied ? GL_ONE : GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable (GL_CULL_FACE);
    glFrontFace (GL_CCW);
    glEnable (GL_BLEND);
    glDisable (GL_DEPTH_TEST);
    ApplyClip (clip, frameHeight);
}

void DrawTriangles (unsigned vertexArray, unsigned texture, std::int64_t first, std::int64_t count)
{
    using namespace juce::gl;
    glBindVertexArray (vertexArray);
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, texture);
    // `first` and `count` are in vertices, not triangles, and are narrowed to 32 bits here. The
    // vertex array and texture stay bound afterwards.
    glDrawArrays (GL_TRIANGLES, (GLint) first, (GLsizei) count);
}
} // namespace gl_program
