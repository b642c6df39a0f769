/*
 * Implements the style record's move assignment, which takes over the source's texts and copies
 * everything else.
 */
#include "render/ModuleStyle.h"

#include <utility>

ModuleStyle& ModuleStyle::operator= (ModuleStyle&& other) noexcept
{
    mouseLight = other.mouseLight;
    flat = other.flat;
    captionGrey = other.captionGrey;
    backgroundGrey = other.backgroundGrey;
    foregroundGrey = other.foregroundGrey;
    knobGrey = other.knobGrey;
    knobFont = other.knobFont;
    reserveScale = other.reserveScale;
    shading = other.shading;
    lineHeight = other.lineHeight;
    dragSpan = other.dragSpan;
    frameCap = other.frameCap;
    // Self-assignment must skip this block, because the clears would wipe the record's own texts;
    // the plain copies outside it do no harm then.
    if (this != &other)
    {
        moduleFont = std::move (other.moduleFont);
        defaultFont = std::move (other.defaultFont);
        arrowKeys = std::move (other.arrowKeys);
        // A moved-from string is valid but has unspecified contents, so the clears make it
        // reliably empty.
        other.moduleFont.clear();
        other.defaultFont.clear();
        other.arrowKeys.clear();
    }
    tooltips = other.tooltips;
    thumbs = other.thumbs;
    return *this;
}
