#include "render/ShaderVisualSources.h"

// GLSL 330 allows no initialiser on an output, so the header keeps `o` as a plain global that
// starts at zero and its own main hands it to the real output after the code's main, which the
// define renames.
const char* const ShaderProgramHeader =
    "#version 330 core\n"
    "precision mediump float;\n"
    "in vec2 uv;\n"
    "flat in vec4 bounds;\n"
    "uniform sampler2D image;\n"
    "uniform vec2 resolution;\n"
    "uniform vec2 mouse;\n"
    "uniform float beat;\n"
    "uniform vec4 param;\n"
    "uniform float meter;\n"
    "uniform vec4 note;\n"
    "out vec4 fragmentColour;\n"
    "vec4 o = vec4(0.0);\n"
    "vec2 fc;\n"
    "float X() { return (fc.x - bounds.x) * bounds.z; }\n"
    "float Y() { return (fc.y - bounds.y) * bounds.w; }\n"
    "vec2 XY() { return (fc - bounds.xy) * bounds.zw; }\n"
    "vec2 XYFromCenter() { return XY() * 2.0 - 1.0; }\n"
    "vec2 XYFromTop() { return vec2(X(), 1.0 - Y()); }\n"
    "vec2 XYFromCenterTop() { return vec2(X() * 2.0 - 1.0, 1.0 - Y()); }\n"
    "void visualMain();\n"
    "void main() { fc = gl_FragCoord.xy; visualMain(); fragmentColour = o; }\n"
    "#define main visualMain\n";

const char* const DefaultFragmentShader =
    "#version 330 core\n"
    "precision mediump float;\n"
    "in vec2 uv;\n"
    "uniform sampler2D image;\n"
    "out vec4 o;\n"
    "void main()\n"
    "{\n"
    "    vec4 c = texture(image, uv);\n"
    "    o = vec4(c.g, c.b, c.r, 1.0) * c.a;\n"
    "}\n";
