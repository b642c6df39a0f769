#pragma once

// Small texture widgets the mixer and expression panels share: a fader body, a strip of rising
// or falling ticks, a framed outline and a plain bar fill. Each paints into the caller's
// texture (cleared first) with the texture's own drawing operations. [gl]

class Texture;
struct ModuleStyle;

// A fader body: a rounded slab with a groove across its middle; lighter while highlighted.
// The value is not drawn.
void DrawFaderBody (Texture& texture, bool highlighted, const ModuleStyle& style) noexcept;
// A framed strip with 28 tick marks whose heights rise across it for kind 1 and fall for any
// other kind, and the text over it.
void DrawTickStrip (Texture& texture, int kind, const ModuleStyle& style, const char* text) noexcept;
// A shaded frame outline over the whole texture with an inner area inset by 2 %.
void DrawFramedOutline (Texture& texture) noexcept;
// The whole texture filled in grey 0.4, its relief at 0.5.
void DrawBarFill (Texture& texture) noexcept;
