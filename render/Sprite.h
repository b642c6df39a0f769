#pragma once

#include "render/Colour.h"
#include "render/Rect.h"

#include <cmath>
#include <cstdint>
#include <cstring>

class Texture;

// Payload of a line-strip sprite (kinds 1 to 3). It shares its storage with the geometry and
// texture fields of the sprite. The renderer maps each point's y through y * yScale + yOffset
// into the rectangle of the sprite that precedes the line sprite in its list.
struct SpriteLines
{
    const float* points = nullptr; // kind 1: y values spread over the width; kinds 2, 3: (x, y) pairs
    std::int32_t count = 0;
    float width = 0.0f;
    float yScale = 0.0f;
    float yOffset = 0.0f;
};
static_assert (sizeof (SpriteLines) == 24);

// The drawing record every view and module panel places: a rectangle of the frame with a
// texture shown in it (kind 0), a line strip (1 to 3), a light (4: x, y, intensity, distance
// in place of the rectangle) or a clip rectangle for the sprites after it (5).
// A value record of 40 bytes, copied freely. Every operation here is an inline value operation
// without allocation; they run thousands of times a frame on the GL thread. [gl]
//
// Sizes given as fractions follow one rule: a fraction f of the parent's extent P gives 0 for
// f == 0, f * P for f > 0 and -f pixels for f < 0 (an absolute size). Positions are always
// fractions of the parent's rectangle. Nothing is clamped.
struct Sprite : Rect
{
    enum Kind : std::uint8_t
    {
        quad = 0,
        lineStrip = 1,
        lineStripXY = 2,
        lineStripDashed = 3,
        light = 4,
        clip = 5
    };

    Texture* texture = nullptr; // kind 0: what is shown in the rectangle, or none
    float depth = 0.0f;         // kind 0: relief depth handed to the renderers
    std::uint8_t kind = quad;
    ColourRGBA colour {};

    static float SizeOf (float fraction, float parentExtent) noexcept
    {
        if (fraction == 0.0f)
            return 0.0f;
        return fraction > 0.0f ? fraction * parentExtent : -fraction;
    }

    // --- constructors ---------------------------------------------------------------------
    static Sprite FromSize (int width, int height) noexcept
    {
        Sprite s;
        s.w = static_cast<float> (width);
        s.h = static_cast<float> (height);
        return s;
    }

    // A sub-rectangle of the parent showing the given texture (may be none), which is told its
    // new pixel size. Kind 0, colour 0, depth 0.
    static Sprite Child (const Sprite& parent, Texture* texture, float fx, float fy, float fw, float fh) noexcept;

    // As Child without a texture.
    static Sprite At (const Sprite& parent, float fx, float fy, float fw, float fh) noexcept
    {
        Sprite s;
        s.x = parent.x + fx * parent.w;
        s.y = parent.y + fy * parent.h;
        s.w = SizeOf (fw, parent.w);
        s.h = SizeOf (fh, parent.h);
        return s;
    }

    // A line-strip sprite of the given kind (1 to 3) over the caller's points; the points must
    // outlive the frame. The width is not clamped here.
    static Sprite MakeLines (std::uint8_t lineKind, const float* points, int count, float width,
                             float yOffset, float yScale) noexcept
    {
        Sprite s;
        s.SetLines ({ points, count, width, yScale, yOffset });
        s.kind = lineKind;
        return s;
    }

    // --- line payload ---------------------------------------------------------------------
    SpriteLines Lines() const noexcept
    {
        SpriteLines l;
        std::memcpy (&l, static_cast<const void*> (this), sizeof l);
        return l;
    }

    void SetLines (const SpriteLines& l) noexcept { std::memcpy (static_cast<void*> (this), &l, sizeof l); }

    // --- derived sprites: copies with new geometry -----------------------------------------
    // Sub, parts, slices, rows and columns clear the texture; scalings and fits keep it.
    Sprite Sub (float fx, float fy, float fw, float fh) const noexcept
    {
        Sprite s = *this;
        s.x = x + fx * w;
        s.y = y + fy * h;
        s.w = SizeOf (fw, w);
        s.h = SizeOf (fh, h);
        s.texture = nullptr;
        return s;
    }

    Sprite SubF (float fx, float fy, float fw, float fh) const noexcept { return Sub (fx, fy, fw, fh); }

    Sprite ScaleCentred (float s) const noexcept
    {
        Sprite r = *this;
        r.x += w * (1.0f - s) * 0.5f;
        r.y += h * (1.0f - s) * 0.5f;
        r.w *= s;
        r.h *= s;
        return r;
    }

    Sprite ScaleWidthCentred (float s) const noexcept
    {
        Sprite r = *this;
        r.x += (1.0f - s) * w * 0.5f;
        r.w *= s;
        return r;
    }

    Sprite ScaleHeightCentred (float s) const noexcept
    {
        Sprite r = *this;
        r.y += (1.0f - s) * h * 0.5f;
        r.h *= s;
        return r;
    }

    // Largest rectangle of width / height ratio r centred in this one; r == 0 changes nothing.
    // At exactly the ratio the height branch runs, which changes nothing either.
    Sprite FitAspect (float r) const noexcept
    {
        if (r == 0.0f)
            return *this;
        Sprite s = *this;
        if (w / h > r)
            s.FitWidthCentred (r);
        else
            s.FitHeightCentred (r);
        return s;
    }

    Sprite FitAspectLeft (float r) const noexcept
    {
        Sprite s = *this;
        if (w / h > r)
            s.w = h * r;
        else
            s.FitHeightCentred (r);
        return s;
    }

    Sprite FitAspectRight (float r) const noexcept
    {
        Sprite s = *this;
        if (w / h > r)
        {
            s.x += w - h * r;
            s.w = h * r;
        }
        else
        {
            s.FitHeightCentred (r);
        }
        return s;
    }

    Sprite FitAspectTop (float r) const noexcept
    {
        Sprite s = *this;
        if (w / h > r)
            s.FitWidthCentred (r);
        else
            s.h = w / r;
        return s;
    }

    Sprite LeftPart (float k) const noexcept { return Cleared (x, y, w * k, h); }
    Sprite RightPart (float k) const noexcept { return Cleared (x + (1.0f - k) * w, y, w * k, h); }
    Sprite TopPartOf (float k) const noexcept { return Cleared (x, y, w, h * k); }
    Sprite BottomPart (float k) const noexcept { return Cleared (x, y + (1.0f - k) * h, w, h * k); }
    Sprite SliceX (float start, float size) const noexcept { return Cleared (x + start * w, y, w * size, h); }
    Sprite SliceY (float start, float size) const noexcept { return Cleared (x, y + start * h, w, h * size); }

    Sprite Column (int i, int n) const noexcept
    {
        return Cleared (x + static_cast<float> (i) * w / static_cast<float> (n), y,
                        w * (1.0f / static_cast<float> (n)), h);
    }

    Sprite Row (int i, float n) const noexcept
    {
        return Cleared (x, y + static_cast<float> (i) * h / n, w, h * (1.0f / n));
    }

    // As Row with the offset rounded to whole pixels (halves away from zero).
    Sprite RowRounded (float i, float n) const noexcept
    {
        return Cleared (x, y + std::round (i * h / n), w, h * (1.0f / n));
    }

    // --- queries ----------------------------------------------------------------------------
    float Aspect() const noexcept { return std::fabs (h) < 0.001f ? 0.0f : w / h; }

    float RelativeY (float py) const noexcept { return (py - y) / h; }

    // The pointer relative to this sprite. With withDrag set and a button down, the drag
    // offset is added to the integer position first. MouseLike is the frame's MouseState
    // (fields x, y, dragX, dragY, buttonDown).
    template <typename MouseLike>
    PointF RelativeMouse (const MouseLike& mouse, bool withDrag) const noexcept
    {
        int px = mouse.x;
        int py = mouse.y;
        if (withDrag && mouse.buttonDown != 0)
        {
            px += mouse.dragX;
            py += mouse.dragY;
        }
        return RelativePoint ({ static_cast<float> (px), static_cast<float> (py) });
    }

private:
    Sprite Cleared (float nx, float ny, float nw, float nh) const noexcept
    {
        Sprite s = *this;
        s.x = nx;
        s.y = ny;
        s.w = nw;
        s.h = nh;
        s.texture = nullptr;
        return s;
    }

    void FitWidthCentred (float r) noexcept
    {
        const float newWidth = h * r;
        x += (w - newWidth) * 0.5f;
        w = newWidth;
    }

    void FitHeightCentred (float r) noexcept
    {
        const float newHeight = w / r;
        y += (h - newHeight) * 0.5f;
        h = newHeight;
    }
};
static_assert (sizeof (Sprite) == 40);
