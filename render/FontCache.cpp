/*
 * Resolves font names to JUCE fonts and keeps the results by integer size, so a repeated request
 * costs only a map lookup. Indices 0 and 1 rescale one of two base fonts resolved at construction,
 * while other indices are turned into a name and go through the bounded map of named fonts. Both
 * paths return references into the cache's maps, so the cache must outlive their use.
 */
#include "render/FontCache.h"

#include "render/RasterCommand.h"

#include <juce_graphics/juce_graphics.h>

#include <map>
#include <utility>

namespace font_cache_detail
{
// Only a starting height: Sized replaces it with the requested size before a font is handed out.
constexpr float baseHeight = 30.0f;
constexpr std::size_t namedFontLimit = 256;

// Whether the font found a typeface of its own: for a family it cannot find the framework hands
// out a typeface without a name that borrows every glyph from a fallback font.
bool Found (const juce::Font& font)
{
    const auto typeface = font.getTypefacePtr();
    return typeface != nullptr && typeface->getName().isNotEmpty();
}
} // namespace font_cache_detail

juce::Font ResolveFont (const juce::String& name, float height)
{
    if (name.isNotEmpty())
    {
        juce::Font font (name, height, juce::Font::plain);
        if (font_cache_detail::Found (font))
            return font;
    }
    // Reached for an empty name too, which skips the lookup and ends at the sans-serif default.
    const bool monospaced = name == "Courier New";
    return juce::Font (monospaced ? juce::Font::getDefaultMonospacedFontName() : juce::Font::getDefaultSansSerifFontName(),
                       height, juce::Font::plain);
}

struct FontCache::Impl
{
    // The names must stay declared before the base fonts: members are initialised in declaration
    // order, and the bases are resolved from these names.
    juce::String moduleName;
    juce::String defaultName;
    juce::Font moduleBase;
    juce::Font defaultBase;
    std::map<int, juce::Font> moduleSizes;
    std::map<int, juce::Font> defaultSizes;
    std::map<std::pair<juce::String, int>, juce::Font> named;
    int created = 0;
    // Not owned: whoever installs it keeps it alive or sets null again.
    TextLayoutObserver* observer = nullptr;

    Impl (const std::string& moduleFont, const std::string& defaultFont)
        : moduleName (raster::StreamString (moduleFont.c_str())),
          defaultName (raster::StreamString (defaultFont.c_str())),
          moduleBase (ResolveFont (moduleName, font_cache_detail::baseHeight)),
          defaultBase (ResolveFont (defaultName, font_cache_detail::baseHeight))
    {
        created = 2;
    }

    const juce::Font& Sized (std::map<int, juce::Font>& sizes, const juce::Font& base, int size)
    {
        auto found = sizes.find (size);
        // Map nodes do not move on insertion, so references returned earlier survive new sizes.
        if (found == sizes.end())
        {
            found = sizes.emplace (size, base.withHeight (static_cast<float> (size))).first;
            ++created;
        }
        return found->second;
    }
};

FontCache::FontCache() : FontCache ("[Module]", "[Default]")
{
}

FontCache::FontCache (const std::string& moduleFont, const std::string& defaultFont)
    : impl (std::make_unique<Impl> (moduleFont, defaultFont))
{
}

FontCache::~FontCache() = default;

const juce::Font& FontCache::IndexedFont (int index, int size)
{
    if (index == 0)
        return impl->Sized (impl->moduleSizes, impl->moduleBase, size);
    if (index == 1)
        return impl->Sized (impl->defaultSizes, impl->defaultBase, size);
    // Sizes are part of the key, but indices are not: 4 and 9 at size 12 share one entry.
    return NamedFont (IndexedFontName (index), size);
}

const juce::Font& FontCache::NamedFont (const juce::String& name, int size)
{
    auto key = std::make_pair (name, size);
    auto found = impl->named.find (key);
    if (found == impl->named.end())
    {
        // Runs only on a miss, before the insertion, so the 257th distinct pair empties the map
        // and then becomes its sole entry. References returned earlier by this method dangle from
        // then on; fonts resolved again count again in `created`.
        if (impl->named.size() >= font_cache_detail::namedFontLimit)
            impl->named.clear();
        found = impl->named.emplace (std::move (key), ResolveFont (name, static_cast<float> (size))).first;
        ++impl->created;
    }
    return found->second;
}

juce::String FontCache::IndexedFontName (int index) const
{
    switch (index)
    {
        case 0: return impl->moduleName;
        case 1: return impl->defaultName;
        case 2: return "[Logo]";
        case 3: return "Courier New";
        default: return "<Sanf-Serif>";
    }
}

int FontCache::FontsCreated() const noexcept
{
    return impl->created;
}

void FontCache::SetTextObserver (TextLayoutObserver* observer) noexcept
{
    impl->observer = observer;
}

TextLayoutObserver* FontCache::TextObserver() const noexcept
{
    return impl->observer;
}
