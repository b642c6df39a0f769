/*
 * Splits a script's texture name into a base and a pixel size, and tests whether a base is a web
 * address or a confined relative path. The tests judge the text alone and keep no state.
 */
#include "modules/script/LuaTextures.h"

#include <algorithm>
#include <cctype>

namespace lua_textures_detail
{
// Leading decimal digits after optional blanks and a sign; 0 when there are none.
int LeadingInt (std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    // Clamping to 1000000 at each digit keeps v from overflowing, however long the run of digits.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + (text[i] - '0') > 1000000 ? 1000000 : v * 10 + (text[i] - '0');
    return (int) (negative ? -v : v);
}

bool StartsWith (std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // Only the text is lowered, so the prefix has to be passed in lower case.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower ((unsigned char) text[i]) != prefix[i])
            return false;
    return true;
}
} // namespace lua_textures_detail

using namespace lua_textures_detail;

TextureName SplitTextureName (std::string_view name)
{
    const auto slash = name.rfind ('/');
    TextureName out;
    out.base = std::string (slash == std::string_view::npos ? name : name.substr (0, slash));
    const auto size = slash == std::string_view::npos ? name : name.substr (slash + 1);
    const auto colon = size.rfind (':');
    out.width = LeadingInt (colon == std::string_view::npos ? size : size.substr (0, colon));
    out.height = LeadingInt (colon == std::string_view::npos ? size : size.substr (colon + 1));
    // For "dir/pic.png" the part after the slash has no leading digits and reads as 0, so the
    // split is undone and the base keeps its slash.
    if (out.height == 0)
    {
        out.base = std::string (name);
        out.width = 0;
    }
    return out;
}

bool IsWebTextureName (std::string_view base) { return StartsWith (base, "http:") || StartsWith (base, "https:"); }

bool IsConfinedTextureName (std::string_view base)
{
    // The explicit length 3 keeps the NUL in the searched set.
    if (base.empty() || base[0] == '/' || base.find_first_of (std::string_view ("\\:\0", 3)) != std::string_view::npos)
        return false;
    std::size_t start = 0;
    // Whole segments are compared: "a/.." fails, "a/..b" passes.
    while (start <= base.size())
    {
        const auto end = std::min (base.find ('/', start), base.size());
        if (base.substr (start, end - start) == "..")
            return false;
        start = end + 1;
    }
    return true;
}
