#pragma once

// The fixed texts of the shader-visual renderer's fragment programs (GLSL 330 core).
//
// A texture with its own fragment code gets `ShaderProgramHeader` in front of that code. The
// header declares what the code can use: the inputs `uv` and flat `bounds` (sprite left and
// bottom in window pixels, then the reciprocals of its width and height), the uniforms `image`,
// `resolution`, `mouse`, `beat`, `param`, `meter` and `note`, the output `o` (starting at
// (0, 0, 0, 0)), `fc` (the fragment's window position, origin bottom left) and the position
// helpers `X`, `Y`, `XY`, `XYFromCenter`, `XYFromTop` and `XYFromCenterTop` (0 to 1 across the
// sprite, `Y` from the bottom). The code supplies `main` and writes `o`.
//
// `DefaultFragmentShader` is a complete program without the header: it shows the atlas image,
// channels (g, b, r) scaled by alpha, and serves textures without code of their own and code
// that does not build.
extern const char* const ShaderProgramHeader;
extern const char* const DefaultFragmentShader;
