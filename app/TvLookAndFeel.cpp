#include "app/TvLookAndFeel.h"

#include "patch/EmbeddedResources.h"

namespace tv_look_and_feel_detail
{
// A typeface from an embedded font file (its bytes live for the whole process); null when the
// file is missing or not a font.
juce::Typeface::Ptr LoadEmbedded (const char* codeName)
{
    int size = 0;
    const auto* data = findEmbeddedResource (codeName, size);
    if (data == nullptr || size <= 0)
        return {};
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}
} // namespace tv_look_and_feel_detail

TvLookAndFeel::TvLookAndFeel()
{
    using namespace tv_look_and_feel_detail;
    const juce::Colour background (kWindowBackground);
    // The scheme's window background colours every window kind the scheme sets up.
    auto scheme = getCurrentColourScheme();
    scheme.setUIColour (ColourScheme::UIColour::windowBackground, background);
    setColourScheme (scheme);
    setColour (juce::ResizableWindow::backgroundColourId, background);
    // Free stand-ins of the program's fonts (see the embedded set's licences): a condensed
    // display face for module captions, a serif bold for general text, a sans bold for the logo.
    moduleTypeface = LoadEmbedded ("BebasNeueRegular_ttf");
    defaultTypeface = LoadEmbedded ("OPTIMA_B_TTF");
    logoTypeface = LoadEmbedded ("Prosto_ttf");
}

TvLookAndFeel::~TvLookAndFeel() = default;

juce::Typeface::Ptr TvLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    const auto& name = font.getTypefaceName();
    juce::Typeface::Ptr chosen;
    if (name == kModuleFontName)
        chosen = moduleTypeface;
    else if (name == kDefaultFontName)
        chosen = defaultTypeface;
    else if (name == kLogoFontName)
        chosen = logoTypeface;
    return chosen != nullptr ? chosen : LookAndFeel_V4::getTypefaceForFont (font);
}
