// Draw-command streams come from module libraries and scripts as well as from the program's own
// writers. This target plays arbitrary bytes as an atlas stream through both playbacks — into one
// small image and into one image per cell — on ARGB and single-channel targets, as the atlas does
// for colour, relief and level streams.

#include "render/DrawList.h"
#include "render/FontCache.h"

#include <juce_events/juce_events.h>
#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static const auto* const juceInit = new juce::ScopedJuceInitialiser_GUI();
    (void) juceInit;
    if (size > static_cast<size_t> (std::numeric_limits<std::int32_t>::max() / 2))
        return 0;

    DrawList stream;
    stream.AppendBytes (data, static_cast<std::int32_t> (size));
    FontCache fonts;
    // Half scale, so that fine grooves are drawn too.
    constexpr float inverseScale = 0.5f;
    // Cells beyond this many pixels end a per-cell playback, which keeps one input's work small.
    constexpr std::int64_t cellPixels = 128 * 128;

    for (const auto format : { juce::Image::ARGB, juce::Image::SingleChannel })
    {
        juce::Image image (format, 64, 64, true, juce::SoftwareImageType());
        stream.RenderAll (image, inverseScale, fonts);

        std::vector<juce::Image> images;
        std::vector<CellRect> cells;
        stream.RenderCells (images, cells, format == juce::Image::SingleChannel, inverseScale, fonts, cellPixels);
    }
    return 0;
}
