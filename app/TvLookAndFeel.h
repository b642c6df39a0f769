#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look of the framework's own windows (dialogs, message boxes, hosted plug-in windows, the
// standalone window): the program's dark window background and its three fonts. The processor
// makes one with its first editor, installs it as the framework's default and deletes it with
// itself. [message]
class TvLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 kWindowBackground = 0xff202020;
    // The font names that select the built-in typefaces.
    static constexpr const char* kModuleFontName = "[Module]";
    static constexpr const char* kDefaultFontName = "[Default]";
    static constexpr const char* kLogoFontName = "[Logo]";

    // Framework defaults, the window background, and the three typefaces from the embedded
    // fonts. On Linux the framework draws its alert windows itself: there are no native ones.
    TvLookAndFeel();
    ~TvLookAndFeel() override;

    // "[Module]", "[Default]" and "[Logo]" give the built-in typefaces; any other name the
    // framework's lookup.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

private:
    juce::Typeface::Ptr moduleTypeface;
    juce::Typeface::Ptr defaultTypeface;
    juce::Typeface::Ptr logoTypeface;
};
