#include "render/FontCache.h"

#include "render/RasterCommand.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <map>
#include <utility>

namespace font_cache_detail
{
// Release on store and acquire on load: a resolver installed on the message thread is seen
// whole by the GL thread, together with whatever it set up before it was installed.
std::atomic<FontResolver> installedResolver { nullptr };

constexpr float baseHeight = 30.0f;
constexpr std::size_t namedFontLimit = 256;
} // namespace font_cache_detail

void SetFontResolver (FontResolver resolver) noexcept
{
    font_cache_detail::installedResolver.store (resolver, std::memory_order_release);
}

FontResolver GetFontResolver() noexcept
{
    const FontResolver resolver = font_cache_detail::installedResolver.load (std::memory_order_acquire);
    return resolver != nullptr ? resolver : &DefaultFontResolver;
}

juce::Font DefaultFontResolver (const juce::String& name, float height)
{
    // The framework scans the font folders once; the list is read-only afterwards.
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    if (name.isNotEmpty() && installed.contains (name))
        return juce::Font (name, height, juce::Font::plain);
    const bool monospaced = name == "Courier New";
    return juce::Font (monospaced ? juce::Font::getDefaultMonospacedFontName()
                                  : juce::Font::getDefaultSansSerifFontName(),
                       height, juce::Font::plain);
}

struct FontCache::Impl
{
    juce::String moduleName;
    juce::String defaultName;
    juce::Font moduleBase;
    juce::Font defaultBase;
    std::map<int, juce::Font> moduleSizes;
    std::map<int, juce::Font> defaultSizes;
    std::map<std::pair<juce::String, int>, juce::Font> named;
    int created = 0;
    TextLayoutObserver* observer = nullptr;

    Impl (const std::string& moduleFont, const std::string& defaultFont)
        : moduleName (raster::StreamString (moduleFont.c_str())),
          defaultName (raster::StreamString (defaultFont.c_str())),
          moduleBase (GetFontResolver() (moduleName, font_cache_detail::baseHeight)),
          defaultBase (GetFontResolver() (defaultName, font_cache_detail::baseHeight))
    {
        created = 2;
    }

    const juce::Font& Sized (std::map<int, juce::Font>& sizes, const juce::Font& base, int size)
    {
        auto found = sizes.find (size);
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
    return NamedFont (IndexedFontName (index), size);
}

const juce::Font& FontCache::NamedFont (const juce::String& name, int size)
{
    auto key = std::make_pair (name, size);
    auto found = impl->named.find (key);
    if (found == impl->named.end())
    {
        if (impl->named.size() >= font_cache_detail::namedFontLimit)
            impl->named.clear();
        found = impl->named.emplace (std::move (key), GetFontResolver() (name, static_cast<float> (size))).first;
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
