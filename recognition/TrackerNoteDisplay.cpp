/*
 * Prepares an instrument icon once, then draws the sounding voices and that icon each frame. Init
 * stores the instrument kind and the texture that the draw function later reads. The draw function
 * copies the atomics into local arrays, hands them to DrawStringLevels and then issues the icon
 * over the same band.
 */
#include "recognition/TrackerNoteDisplay.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/StringLevels.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>

float TrackerNoteDisplay::IconGrey (int kind, float backgroundGrey, bool flat) noexcept
{
    // With a background of 0.2, kind 50 gives 0.1 whether flat or not; other kinds give 0.15 when
    // flat and 0.1 otherwise.
    if (kind == 50)
        return backgroundGrey - 0.1f;
    return backgroundGrey - (flat ? 0.05f : 0.1f);
}

void TrackerNoteDisplay::Init (ModuleAPI& hostApi, int kind)
{
    api = &hostApi;
    instrumentKind = kind;
    texture = hostApi.NewTexture (1);
    // The texture stays null here, and drawing then leaves out the icon but still shows the
    // levels.
    if (texture == nullptr)
        return;
    const ModuleStyle* style = hostApi.GetStyle();
    const float background = style != nullptr ? style->backgroundGrey : 0.2f;
    const bool flat = style != nullptr && style->flat != 0;
    const float grey = IconGrey (kind, background, flat);
    // A negative size flips the icon.
    if (kind == 50)
        texture->Icon (50, -0.1f, 0.18f, -1.0f, 0.78f, grey);
    else if (kind == 10 || kind == 20)
        texture->Icon (1, 0.1f, 0.18f, 1.0f, -0.78f, grey);
    else
        texture->Icon (2, 0.1f, 0.18f, 1.0f, -0.78f, grey);
}

Sprite DrawTrackerNoteDisplay (TrackerNoteDisplay& display, DedoridModule& module, const Sprite& sprite,
                               const MouseState&, std::uint8_t lowestNote)
{
    // DrawStringLevels fills these buffers per voice, while the struct sizes them with plain
    // numbers. The two asserts stop the build if either side changes alone.
    static_assert (sizeof (TrackerNoteDisplay::needlePoints) / sizeof (float)
                   == TrackerNoteDisplay::kMaxVoices * StringLevels::kNeedleFloats);
    static_assert (sizeof (TrackerNoteDisplay::levelPoints) / sizeof (float)
                   == TrackerNoteDisplay::kMaxVoices * StringLevels::kLineFloats);
    const Sprite band = sprite.Sub (0.0f, 0.1f, 1.0f, 0.44f);
    // One snapshot of the tracking thread's atomics for the frame.
    const int count = std::clamp ((int) display.voiceCount.load (std::memory_order_relaxed), 0,
                                  TrackerNoteDisplay::kMaxVoices);
    // The count is clamped first, so the copy loop cannot run past the six entries; entries beyond
    // the count stay zero.
    float pitches[TrackerNoteDisplay::kMaxVoices] {};
    float pressures[TrackerNoteDisplay::kMaxVoices] {};
    for (int i = 0; i < count; ++i)
    {
        pitches[i] = display.pitch[i].load (std::memory_order_relaxed);
        pressures[i] = display.pressure[i].load (std::memory_order_relaxed);
    }
    DrawStringLevels (display.instrumentKind, module, band, lowestNote,
                      display.inputLevel.load (std::memory_order_relaxed), pitches, pressures, count, nullptr,
                      display.needlePoints, display.levelPoints);
    if (display.texture != nullptr && module.hostApi != nullptr)
        module.hostApi->DrawSprite (band, display.texture, 0.0f, 0.0f);
    return band;
}
