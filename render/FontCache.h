#pragma once

#include <memory>
#include <string>

namespace juce
{
class Font;
class String;
} // namespace juce

class TextLayoutObserver;

// Turns a font name of the draw commands ("[Module]", "[Default]", "[Logo]", "Courier New",
// "<Sanf-Serif>" or a family name written by a module) into a plain font of the given pixel
// height through the framework's typeface lookup, which the editor's look-and-feel extends with
// the program's own typefaces once it is the default one. A name that finds no typeface there
// (no such family, or no look-and-feel yet, as in headless tests) falls back to the framework's
// default sans-serif font, "Courier New" to its default monospaced one. [gl]
juce::Font ResolveFont (const juce::String& name, float height);

// The rasteriser's fonts, owned by the sprite server and touched only on the GL thread.
//
// The module font and the default font are created once at height 30 from the style's two font
// names; each keeps a map from an integer pixel size to a font of that height, filled on first
// use, so no font is built twice for one size. Fonts chosen by name (index 2 and above, or a
// name in the command) are kept per name and size as well; that map is emptied when it reaches
// 256 entries, which only a stream naming hundreds of different fonts can cause. Nothing is
// removed otherwise while the cache lives. [gl]
class FontCache
{
public:
    // Fonts "[Module]" and "[Default]". [message or gl]
    FontCache();
    // Fonts named by the style's module-font and default-font fields. [message or gl]
    FontCache (const std::string& moduleFont, const std::string& defaultFont);
    ~FontCache();
    FontCache (const FontCache&) = delete;
    FontCache& operator= (const FontCache&) = delete;

    // Font of a text command by its index byte and integer size: 0 the module font, 1 the default
    // font, 2 "[Logo]", 3 "Courier New", 4 and above "<Sanf-Serif>". [gl]
    const juce::Font& IndexedFont (int index, int size);
    // A plain font of the given name at an integer size. [gl]
    const juce::Font& NamedFont (const juce::String& name, int size);
    // The name a font index stands for: the style's names for 0 and 1. [gl]
    juce::String IndexedFontName (int index) const;

    // Fonts created so far through the resolver or from a base font. [gl]
    int FontsCreated() const noexcept;

    // Receives a report of every text command's layout; tests install one, the program none. [gl]
    void SetTextObserver (TextLayoutObserver* observer) noexcept;
    TextLayoutObserver* TextObserver() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
