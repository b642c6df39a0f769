#pragma once

#include <cstdint>
#include <string>

// The one look record of the user interface: grey levels (0 black .. 1 white), sizes, the two
// font names and a few interface switches. A plain value record: the host API keeps one
// instance and hands it out by reference; copying it is the only way it changes as a whole.
// Numeric fields are read on the GL thread and by module constructors on the patch-loading
// thread; the strings are read and written on the GL thread only.
struct ModuleStyle
{
    std::uint8_t mouseLight = 0;     // the rack's views place their light at the pointer
    std::uint8_t flat = 0;           // flat look: no relief, flat widget layouts
    float captionGrey = 0.85f;       // caption drawn with a knob; knob pointers
    float backgroundGrey = 0.2f;     // panel, control-body and texture backgrounds
    float foregroundGrey = 0.85f;    // label, button and knob value texts
    float knobGrey = 0.3f;           // knob bodies and rims; lighter and darker parts +/- 0.05
    std::int32_t knobFont = 1;       // draw-command font index of knob captions and values
    float reserveScale = 1.0f;       // carried and copied
    std::int32_t shading = 2;        // relief level: the lit look's relief scale (its shader's pixel size)
    float lineHeight = 1.0f;         // multiplier of list rows and selector heights (0.5 .. 2)
    float dragSpan = 5.0f;           // centimetres of pointer travel for a parameter's 0 .. 1
    std::uint8_t frameCap = 1;       // cap the GL frame rate at 60 frames a second
    std::string moduleFont = "[Module]";
    std::string defaultFont = "[Default]";
    std::string arrowKeys = "patchchange"; // or "navigation"
    std::uint8_t tooltips = 1;
    std::uint8_t thumbs = 0;

    ModuleStyle() = default;
    ModuleStyle (const ModuleStyle&) = default;

    // Copies every field. [gl]
    ModuleStyle& operator= (const ModuleStyle& other) = default;
    // Copies the scalar fields, moves the three texts (the source's become empty) and copies
    // the two trailing flags. [gl, or the controller's construction]
    ModuleStyle& operator= (ModuleStyle&& other) noexcept;
};
