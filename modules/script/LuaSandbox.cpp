#include "modules/script/LuaSandbox.h"

#include "framework/DedoridFrame.h"

#include <lua.hpp>
#include <luajit.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lua_sandbox_detail
{
// The prelude: runs once with the state's own globals and the two arguments (the script's
// environment E and the table C of C functions), fills E and keeps its lists as locals that
// only its own closures see. It must stay free of calls the script could redirect: it reads
// nothing from E after the script ran except the script's entry points. Its chunk is named
// apart from the script's ("prelude"), so that a message raised in it can be told apart and
// given the script's line instead.
constexpr const char* kPrelude = R"lua(local E, C = ...
local floor, pairs, type = math.floor, pairs, type
local function copy (t, skip)
    local r = {}
    for k, v in pairs (t) do if k ~= skip then r[k] = v end end
    return r
end
local sstring = copy (string, "dump")
sstring.find, sstring.match, sstring.gmatch, sstring.gsub, sstring.rep = C.find, C.match, C.gmatch, C.gsub, C.rep
sstring.upper, sstring.lower, sstring.reverse, sstring.sub, sstring.format = C.upper, C.lower, C.reverse, C.sub, C.format
getmetatable ("").__index = sstring
local stable, sort, next = copy (table), table.sort, next
local function less (a, b) return a < b end
stable.concat, stable.insert, stable.remove = C.concat, C.insert, C.remove
stable.sort = function (t, f) return sort (t, f or less) end
stable.maxn = function (t)
    local m = 0
    for k in next, t do
        if type (k) == "number" and k > m then m = k end
    end
    return m
end
local commands, shaders, textures = {}, {}, {}
local function Round (x)
    if x >= 0 then return floor (x + 0.5) end
    return -floor (-x + 0.5)
end
local function Hoover (mouse)
    local x, y, w, h = C.last ()
    if x == nil then return false end
    return x < mouse.x and mouse.x < x + w and y < mouse.y and mouse.y < y + h
end
E.Round = Round
E.NewNote = function (pitch, pressure, brightness)
    return { nid = C.noteid (), pitch = pitch, pressure = pressure, brightness = brightness, age = 0 }
end
E.Color, E.Rect, E.Text, E.Draw = C.Color, C.Rect, C.Text, C.Draw
E.Texture = function (shader, name)
    textures[#textures + 1] = { shader, name }
    return #textures
end
E.Shader = function (code)
    shaders[#shaders + 1] = code
    return #shaders
end
E.ModuleDescription, E.GetModuleDescription, E.Param = C.desc, C.desc, C.param
E.Hoover = Hoover
E.Clicked = function (mouse) return (mouse.click and Hoover (mouse)) and true or false end
E.Command = function (text) commands[#commands + 1] = text end
E.print = function () end
E.pairs, E.ipairs, E.next, E.unpack, E.type, E.select = pairs, ipairs, next, unpack, type, select
E.error, E.assert, E.tostring, E.tonumber = error, assert, tostring, C.tonumber
E.pcall, E.xpcall = C.pcall, C.xpcall
E.math, E.table, E.string = copy (math), stable, sstring
E.knobShader, E.selectorShader, E.beamShader = -1, -2, -20
E._Initialize = function ()
    C.reset ()
    local initialize = E.Initialize
    initialize ()
    return C.count ()
end
E.GetShaders = function () return shaders end
E.GetTextures = function () return textures end
E._Process = function (time, beat, notes)
    commands = {}
    local process = E.Process
    return process (time, beat, notes)
end
E._Render = function (time, beat, window, mouse, keys, notes)
    C.reset ()
    local render = E.Render
    render (time, beat, window, mouse, keys, notes)
    return C.count ()
end
E.GetCommands = function () return commands end
)lua";

LuaSandbox& Self (lua_State* L) { return *static_cast<LuaSandbox*> (lua_touserdata (L, lua_upvalueindex (1))); }

float Number (lua_State* L, int index, float fallback = 0.0f)
{
    return lua_isnumber (L, index) ? (float) lua_tonumber (L, index) : fallback;
}

int Byte (lua_State* L, int index, int fallback, int low, int high)
{
    if (! lua_isnumber (L, index))
        return fallback;
    const double v = lua_tonumber (L, index);
    if (! (v == v))
        return fallback;
    return (int) std::clamp (v, (double) low, (double) high);
}

// The next free record, or none once 1,000 were written in this call.
LuaSprite* NextRecord (LuaSandbox& s, int kind)
{
    if (s.spriteCount >= ScriptLimits::kSpriteRecords)
        return nullptr;
    auto& r = s.sprites[s.spriteCount++];
    r = LuaSprite {};
    r.kind = (std::uint8_t) kind;
    return &r;
}

void Rectangle (lua_State* L, int first, LuaSprite& r)
{
    r.xx = Number (L, first);
    r.yy = Number (L, first + 1);
    r.ww = Number (L, first + 2);
    r.hh = Number (L, first + 3);
}

int ColourRecord (lua_State* L)
{
    if (auto* r = NextRecord (Self (L), 100))
        Rectangle (L, 1, *r); // red, green, blue, alpha in that order
    return 0;
}

int RectRecord (lua_State* L)
{
    if (auto* r = NextRecord (Self (L), 102))
    {
        r->texture = (std::uint8_t) Byte (L, 1, 0, 0, 255);
        Rectangle (L, 2, *r);
    }
    return 0;
}

int TextRecord (lua_State* L)
{
    if (lua_isnoneornil (L, 6))
        return 0;
    std::size_t length = 0;
    const char* text = lua_tolstring (L, 6, &length);
    if (text == nullptr)
        return 0;
    if (auto* r = NextRecord (Self (L), 106))
    {
        r->texture = (std::uint8_t) Byte (L, 1, 0, 0, 255);
        Rectangle (L, 2, *r);
        length = std::min (length, sizeof (r->text) - 1);
        std::memcpy (r->text, text, length);
        r->text[length] = 0;
    }
    return 0;
}

int DrawRecord (lua_State* L)
{
    if (lua_isnoneornil (L, 1))
        return 0;
    auto& s = Self (L);
    if (auto* r = NextRecord (s, 1))
    {
        r->texture = (std::uint8_t) Byte (L, 1, 0, 0, 255);
        Rectangle (L, 2, *r);
        r->aspect = (std::int8_t) Byte (L, 6, 0, -128, 127);
        r->alignment = (std::int8_t) Byte (L, 7, 0, -128, 127);
        r->meter = (std::uint8_t) Byte (L, 8, 1, 0, 255);
        r->shaderString = (std::uint8_t) Byte (L, 9, 255, 0, 255);
        s.lastDrawn = s.spriteCount - 1;
    }
    return 0;
}

int LastDrawn (lua_State* L)
{
    auto& s = Self (L);
    if (s.spriteCount == 0 || s.lastDrawn < 0)
        return 0;
    const auto& r = s.sprites[s.lastDrawn];
    lua_pushnumber (L, r.xx);
    lua_pushnumber (L, r.yy);
    lua_pushnumber (L, r.ww);
    lua_pushnumber (L, r.hh);
    return 4;
}

int ResetRecords (lua_State* L)
{
    auto& s = Self (L);
    s.spriteCount = 0;
    s.lastDrawn = -1;
    return 0;
}

int CountRecords (lua_State* L)
{
    lua_pushinteger (L, Self (L).spriteCount);
    return 1;
}

int ParameterValue (lua_State* L)
{
    const int i = lua_isnumber (L, 1) ? (int) lua_tointeger (L, 1) : -1;
    lua_pushnumber (L, i >= 0 && i < ScriptLimits::kParameters ? Self (L).parameters[i] : 0.0);
    return 1;
}

int Description (lua_State* L)
{
    const int i = lua_isnumber (L, 1) ? (int) lua_tointeger (L, 1) : -1;
    if (i < 0 || i >= ScriptLimits::kModuleDescriptions)
        return 0;
    const auto& d = Self (L).descriptions[i];
    lua_createtable (L, 0, 2);
    lua_pushnumber (L, d.moduleId);
    lua_setfield (L, -2, "moduleId");
    lua_pushstring (L, d.name);
    lua_setfield (L, -2, "name");
    return 1;
}

int NoteId (lua_State* L)
{
    lua_pushinteger (L, TakeNoteId());
    return 1;
}

// pcall that cannot swallow a stop: once the budget or the memory cap is passed, the error goes on.
int GuardedPcall (lua_State* L)
{
    luaL_checkany (L, 1);
    const int status = lua_pcall (L, lua_gettop (L) - 1, LUA_MULTRET, 0);
    if (Self (L).AbortReason() != nullptr)
        return lua_error (L);
    lua_pushboolean (L, status == 0);
    lua_insert (L, 1);
    return lua_gettop (L);
}

int GuardedXpcall (lua_State* L)
{
    luaL_checkany (L, 2);
    lua_settop (L, 2);
    lua_insert (L, 1); // handler below the function
    const int status = lua_pcall (L, 0, LUA_MULTRET, 1);
    if (Self (L).AbortReason() != nullptr)
        return lua_error (L);
    lua_pushboolean (L, status == 0);
    lua_replace (L, 1);
    return lua_gettop (L);
}

// --- checked string and table functions -----------------------------------------------------
// Each calls the library's own function (upvalue 1) after checking that the C loop it starts
// stays short; a refused call raises a Lua error at the script's line. Arguments of the wrong
// kind are left to the original, which reports them.

LuaSandbox& Owner (lua_State* L)
{
    void* self = nullptr;
    lua_getallocf (L, &self);
    return *static_cast<LuaSandbox*> (self);
}

int CallOriginal (lua_State* L)
{
    const int arguments = lua_gettop (L);
    lua_pushvalue (L, lua_upvalueindex (1));
    lua_insert (L, 1);
    lua_call (L, arguments, LUA_MULTRET);
    return lua_gettop (L);
}

bool IsText (lua_State* L, int index) { return lua_type (L, index) == LUA_TSTRING || lua_type (L, index) == LUA_TNUMBER; }

// Refuses a subject over the cap and a pattern whose estimated steps over it pass the limit;
// answers the subject's length (0 when it is no text).
std::size_t CheckPattern (lua_State* L, const char* name, bool plain, bool anchorable)
{
    if (! IsText (L, 1) || ! IsText (L, 2))
        return 0;
    std::size_t subject = 0, length = 0;
    lua_tolstring (L, 1, &subject);
    const char* pattern = lua_tolstring (L, 2, &length);
    if (subject > ScriptLimits::kPatternSubjectBytes)
        luaL_error (L, "string.%s: subject of %d bytes is over the %d-byte limit", name, (int) subject,
                    (int) ScriptLimits::kPatternSubjectBytes);
    const double steps = LuaSandbox::PatternSteps (pattern, length, subject, plain, anchorable);
    if (steps > ScriptLimits::kPatternSteps)
        luaL_error (L, "string.%s: pattern too complex for a subject of %d bytes", name, (int) subject);
    Owner (L).Charge (L, steps);
    return subject;
}

void CheckBuilt (lua_State* L, const char* name, double bytes)
{
    if (bytes > (double) ScriptLimits::kBuiltStringBytes)
        luaL_error (L, "%s: result of up to %.0f bytes is over the %d-byte limit", name, bytes,
                    (int) ScriptLimits::kBuiltStringBytes);
}

// table.insert and table.remove move the elements after the position: as many steps as the
// table is long.
int ChargedShift (lua_State* L)
{
    if (lua_istable (L, 1))
        Owner (L).Charge (L, (double) lua_objlen (L, 1));
    return CallOriginal (L);
}

int CheckedFind (lua_State* L)
{
    CheckPattern (L, "find", lua_toboolean (L, 4) != 0, true);
    return CallOriginal (L);
}

int CheckedMatch (lua_State* L)
{
    CheckPattern (L, "match", false, true);
    return CallOriginal (L);
}

int CheckedGmatch (lua_State* L)
{
    CheckPattern (L, "gmatch", false, false);
    return CallOriginal (L);
}

int CheckedGsub (lua_State* L)
{
    const double subject = (double) CheckPattern (L, "gsub", false, true);
    if (IsText (L, 1) && IsText (L, 2) && IsText (L, 3))
    {
        // Every match adds the replacement's literal bytes; each capture reference adds at
        // most the subject once over all matches (matches do not overlap), a position at most
        // a few digits per match.
        std::size_t length = 0;
        const char* replacement = lua_tolstring (L, 3, &length);
        double literal = 0.0, references = 0.0;
        for (std::size_t i = 0; i < length; ++i)
        {
            if (replacement[i] == '%' && i + 1 < length)
            {
                ++i;
                if (replacement[i] >= '0' && replacement[i] <= '9')
                {
                    references += 1.0;
                    continue;
                }
            }
            literal += 1.0;
        }
        double matches = subject + 1.0;
        if (lua_type (L, 4) == LUA_TNUMBER)
            matches = std::clamp (lua_tonumber (L, 4), 0.0, matches);
        const double bytes = subject + matches * literal + references * (subject + 8.0 * matches);
        CheckBuilt (L, "string.gsub", bytes);
        Owner (L).Charge (L, bytes);
    }
    return CallOriginal (L);
}

int CheckedRep (lua_State* L)
{
    if (IsText (L, 1) && lua_type (L, 2) == LUA_TNUMBER)
    {
        std::size_t length = 0, separator = 0;
        lua_tolstring (L, 1, &length);
        if (IsText (L, 3))
            lua_tolstring (L, 3, &separator);
        const double count = std::floor (lua_tonumber (L, 2));
        if (count >= 1.0)
        {
            const double bytes = count * (double) length + (count - 1.0) * (double) separator;
            CheckBuilt (L, "string.rep", bytes);
            Owner (L).Charge (L, bytes);
        }
    }
    return CallOriginal (L);
}

int CheckedConcat (lua_State* L)
{
    if (lua_istable (L, 1))
    {
        // Walks the elements the original would join, up to the first that is no text (the
        // original reports it); every element also counts a fixed size, so that a long run of
        // empty texts is refused too.
        std::size_t separator = 0;
        if (IsText (L, 2))
            lua_tolstring (L, 2, &separator);
        const double first = lua_isnumber (L, 3) ? std::floor (lua_tonumber (L, 3)) : 1.0;
        const double last = lua_isnumber (L, 4) ? std::floor (lua_tonumber (L, 4)) : (double) lua_objlen (L, 1);
        double bytes = 0.0;
        for (double k = first; k <= last && k >= -2.0e9 && k <= 2.0e9; k += 1.0)
        {
            lua_rawgeti (L, 1, (int) k);
            const int type = lua_type (L, -1);
            std::size_t length = 24; // a number's text
            if (type == LUA_TSTRING)
                lua_tolstring (L, -1, &length);
            lua_pop (L, 1);
            if (type != LUA_TSTRING && type != LUA_TNUMBER)
                break;
            bytes += (double) (length + separator + ScriptLimits::kConcatElementBytes);
            CheckBuilt (L, "table.concat", bytes);
        }
        Owner (L).Charge (L, bytes);
    }
    return CallOriginal (L);
}

// string.upper, lower and reverse walk the whole string (byte by byte, slower than a copy).
int ChargedWhole (lua_State* L)
{
    if (IsText (L, 1))
    {
        std::size_t length = 0;
        lua_tolstring (L, 1, &length);
        Owner (L).Charge (L, (double) length);
    }
    return CallOriginal (L);
}

// string.sub copies the part it returns, as Lua's own sub cuts it.
int ChargedSub (lua_State* L)
{
    if (IsText (L, 1) && lua_isnumber (L, 2))
    {
        std::size_t length = 0;
        lua_tolstring (L, 1, &length);
        const double n = (double) length;
        auto position = [n] (double p) { return p < 0.0 ? n + p + 1.0 : p; };
        const double first = std::max (1.0, position (std::floor (lua_tonumber (L, 2))));
        const double last = std::min (n, lua_isnumber (L, 3) ? position (std::floor (lua_tonumber (L, 3))) : n);
        if (last >= first)
            Owner (L).Charge (L, last - first + 1.0);
    }
    return CallOriginal (L);
}

// tonumber reads its whole text (leading blanks included).
int ChargedToNumber (lua_State* L)
{
    if (lua_type (L, 1) == LUA_TSTRING)
    {
        std::size_t length = 0;
        lua_tolstring (L, 1, &length);
        Owner (L).Charge (L, (double) length);
    }
    return CallOriginal (L);
}

// string.format copies its texts (%s), and quotes them byte by byte (%q, several times slower):
// a quoted text is refused over 64 KB, the rest counts its bytes.
int CheckedFormat (lua_State* L)
{
    if (! IsText (L, 1))
        return CallOriginal (L);
    std::size_t length = 0;
    const char* format = lua_tolstring (L, 1, &length);
    double bytes = (double) length;
    int argument = 1;
    for (std::size_t i = 0; i < length; ++i)
    {
        if (format[i] != '%')
            continue;
        if (++i < length && format[i] == '%')
            continue;
        while (i < length && std::strchr ("-+ #0123456789.", format[i]) != nullptr)
            ++i;
        if (i >= length)
            break;
        const char conversion = format[i];
        ++argument;
        std::size_t text = 32; // a number's text, or a value the original refuses
        if ((conversion == 's' || conversion == 'q') && lua_type (L, argument) == LUA_TSTRING)
            lua_tolstring (L, argument, &text);
        if (conversion == 'q')
        {
            if (text > ScriptLimits::kQuotedBytes)
                luaL_error (L, "string.format: %%q of %d bytes is over the %d-byte limit", (int) text,
                            (int) ScriptLimits::kQuotedBytes);
            bytes += 4.0 * (double) text;
        }
        else
            bytes += (double) text;
    }
    Owner (L).Charge (L, bytes);
    return CallOriginal (L);
}

// The message handler of every call: a stop (budget, deadline, memory) and a message raised
// in the prelude get the innermost script line on the stack as their position, or none. The
// script's chunk is named "line" (so its positions read 'line"]:N:'), the prelude's "prelude".
constexpr const char* kScriptChunk = "line";
constexpr const char* kPreludeChunk = "=prelude";
constexpr const char* kPreludeSource = "prelude:";

int StopPosition (lua_State* L)
{
    const char* reason = Owner (L).AbortReason();
    const char* message = lua_type (L, 1) == LUA_TSTRING ? lua_tostring (L, 1) : nullptr;
    const bool fromPrelude = message != nullptr && std::strncmp (message, kPreludeSource, std::strlen (kPreludeSource)) == 0;
    if (reason == nullptr && ! fromPrelude)
        return 1;
    const char* text = reason;
    if (text == nullptr)
    {
        // "prelude:N: text" -> "text"
        text = message + std::strlen (kPreludeSource);
        while (*text >= '0' && *text <= '9')
            ++text;
        if (*text == ':')
            ++text;
        if (*text == ' ')
            ++text;
    }
    lua_Debug frame {};
    for (int level = 0; level < 64 && lua_getstack (L, level, &frame) != 0; ++level)
    {
        if (lua_getinfo (L, "Sl", &frame) != 0 && frame.currentline > 0 && frame.source != nullptr
            && std::strcmp (frame.source, kScriptChunk) == 0)
        {
            lua_pushfstring (L, "%s:%d: %s", frame.short_src, frame.currentline, text);
            return 1;
        }
    }
    lua_pushstring (L, text);
    return 1;
}

void OpenLibrary (lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction (L, open);
    lua_pushstring (L, name);
    lua_call (L, 1, 0);
}

// LuaJIT's string object, as the sandbox checks it on a fresh state before relying on it: a
// 24-byte header (the object header with the type byte at 9, then an id, the hash and the
// length at 20), the bytes, a zero, and room up to a multiple of four.
constexpr std::size_t kStringHeaderBytes = 24;
constexpr std::size_t kStringTypeAt = 9;
constexpr unsigned char kStringType = 4; // the type byte of strings
constexpr std::size_t kStringLengthAt = 20;

std::size_t StringBlockBytes (std::size_t length) noexcept { return kStringHeaderBytes + ((length + 4) & ~(std::size_t) 3); }

bool IsLuaString (const void* block, std::size_t bytes) noexcept
{
    const auto* p = static_cast<const unsigned char*> (block);
    if (bytes < kStringHeaderBytes + 4 || p[kStringTypeAt] != kStringType)
        return false;
    std::uint32_t length = 0;
    std::memcpy (&length, p + kStringLengthAt, sizeof (length));
    return StringBlockBytes (length) == bytes && p[kStringHeaderBytes + length] == 0;
}

int PreludeLineCount()
{
    return (int) std::count (kPrelude, kPrelude + std::strlen (kPrelude), '\n');
}
} // namespace lua_sandbox_detail

using namespace lua_sandbox_detail;

void* LuaSandbox::Allocate (void* self, void* block, std::size_t oldSize, std::size_t newSize) noexcept
{
    auto& s = *static_cast<LuaSandbox*> (self);
    const std::size_t old = block != nullptr ? oldSize : 0;
    if (newSize == 0)
    {
        if (old >= ScriptLimits::kLongBlockBytes)
            s.longBlocks.Gone (block);
        s.heap.Free (block);
        s.memoryUsed.fetch_sub (old, std::memory_order_relaxed);
        return nullptr;
    }
    const std::size_t used = s.memoryUsed.load (std::memory_order_relaxed);
    if (newSize > old && (used - old + newSize > ScriptLimits::kMemoryCapBytes || newSize > ScriptLimits::kLargestBlockBytes))
    {
        s.Abort (kMemoryLimitText);
        return nullptr;
    }
    // Big blocks come from C loops (concatenation, buffers, table growth) that the count hook
    // may not see for a while: they look at the clock themselves.
    if (newSize > old && newSize >= ScriptLimits::kClockedAllocationBytes && s.calling && s.deadline != 0
        && s.TimeIsUp())
    {
        s.StopForTime();
        return nullptr;
    }
    void* grown = s.heap.Resize (block, newSize);
    if (grown == nullptr)
    {
        // The pool holds the cap with room for block headers; a pool too cut up to give a
        // block of this size stops the script as the cap does.
        if (newSize > old)
            s.Abort (kMemoryLimitText);
        return nullptr;
    }
    // Relaxed: the count is read only for reports; the state is used by one thread at a time.
    s.memoryUsed.store (used - old + newSize, std::memory_order_relaxed);
    // A resized block is no string; a block made in one piece may be one, and a long one makes
    // the hook look at the clock more often from the next instruction on.
    if (block != nullptr && old >= ScriptLimits::kLongBlockBytes)
        s.longBlocks.Gone (block);
    if (block == nullptr && s.longBlocks.Made (grown, newSize))
        s.FollowLongBlocks();
    return grown;
}

void LuaSandbox::Hook (lua_State* L, lua_Debug*)
{
    auto& s = Owner (L);
    s.executed += s.hookEvery;
    // Between two instructions every object is complete: long blocks that are no strings drop
    // out, and with them (or with strings freed since) the hook may look less often.
    s.SortLongBlocks();
    if (s.executed > s.budget)
        s.Abort (kBudgetText);
    else if (s.deadline != 0 && s.TimeIsUp())
        s.StopForTime();
    if (s.abortReason != nullptr)
        luaL_error (L, "%s", s.abortReason);
}

int LuaSandbox::ReasonRef (const char* reason) const noexcept
{
    for (int i = 0; i < kReasons; ++i)
        if (std::strcmp (reason, kReasonTexts[i]) == 0)
            return reasonRefs[i];
    return reasonRefs[0];
}

void LuaSandbox::Abort (const char* reason) noexcept
{
    // Only inside a call: a refused allocation while the state is made or closed is Lua's own.
    if (calling && abortReason == nullptr)
        abortReason = reason;
}

void LuaSandbox::StopForTime() noexcept
{
    if (calling && abortReason == nullptr)
    {
        abortReason = kTimeLimitText;
    }
}

void LuaSandbox::Charge (lua_State* L, double steps)
{
    if (deadline == 0)
        return;
    charged += steps;
    if (charged >= ScriptLimits::kStepsPerClock)
    {
        charged = 0.0;
        if (TimeIsUp())
            StopForTime();
    }
    if (abortReason != nullptr)
        luaL_error (L, "%s", abortReason);
}

bool LuaSandbox::TimeIsUp() noexcept
{
    const std::int64_t now = clock.Now();
    const std::int64_t start = deadline - allowance;
    const std::int64_t quarter = allowance / 4;
    if (now - start < quarter)
        return false;
    if (threadClockDeadline != deadline)
    {
        // The first look past a quarter of the time in this block: the thread's own clock
        // from here on, with that quarter counted as used.
        threadClockDeadline = deadline;
        threadClockStart = clock.ThreadNow();
    }
    if (now <= deadline)
        return false;
    return quarter + (clock.ThreadNow() - threadClockStart) > allowance;
}

void LuaSandbox::SortLongBlocks() noexcept
{
    if (stringLayoutKnown && longBlocks.HasUnsorted())
        longBlocks.Sort (&IsLuaString);
    FollowLongBlocks();
}

void LuaSandbox::FollowLongBlocks() noexcept
{
    const int wanted = longBlocks.InstructionsPerLook();
    if (state == nullptr || wanted == hookEvery)
        return;
    // Sets the countdown too, so a shorter interval holds from the next instruction on (also
    // when this runs inside an allocation in the middle of an instruction).
    hookEvery = wanted;
    lua_sethook (state, &LuaSandbox::Hook, LUA_MASKCOUNT, hookEvery);
}

namespace lua_sandbox_detail
{
// The end of a set item "[...]" that starts at `i`, as Lua's matcher reads it (the first
// member may be "]"); the pattern's end when it is not closed.
std::size_t SetEnd (const char* p, std::size_t m, std::size_t i) noexcept
{
    std::size_t j = i + 1;
    if (j < m && p[j] == '^')
        ++j;
    do
    {
        if (j >= m)
            return m;
        if (p[j++] == '%' && j < m)
            ++j;
    } while (j < m && p[j] != ']');
    return j < m ? j + 1 : m;
}
} // namespace lua_sandbox_detail

double LuaSandbox::PatternSteps (const char* p, std::size_t m, std::size_t subjectBytes, bool plain,
                                 bool anchorable) noexcept
{
    const double n = (double) subjectBytes;
    if (plain)
        return ((double) m + 1.0) * n + 1.0;
    std::size_t i = 0;
    const bool anchored = anchorable && m > 0 && p[0] == '^';
    if (anchored)
        i = 1;
    int items = 0, varying = 0, optional = 0;
    bool lastQuantified = false; // a trailing *, + or - runs once: it cannot fail after matching
    while (i < m)
    {
        const char c = p[i];
        if (c == '(' || c == ')' || (c == '$' && i + 1 == m))
        {
            ++i;
            continue;
        }
        ++items;
        lastQuantified = false;
        std::size_t end = i + 1; // the end of a one-character item
        if (c == '%' && i + 1 < m)
        {
            const char d = p[i + 1];
            if (d == 'b' || (d >= '0' && d <= '9'))
            {
                ++varying; // a balance or a back reference scans up to the subject's length
                i = std::min (m, i + (d == 'b' ? 4 : 2));
                continue;
            }
            if (d == 'f')
            {
                i = i + 2 < m && p[i + 2] == '[' ? SetEnd (p, m, i + 2) : std::min (m, i + 2);
                continue;
            }
            end = i + 2;
        }
        else if (c == '[')
            end = SetEnd (p, m, i);
        if (end < m && (p[end] == '*' || p[end] == '+' || p[end] == '-'))
        {
            ++varying;
            lastQuantified = true;
            ++end;
        }
        else if (end < m && p[end] == '?')
        {
            ++optional;
            ++end;
        }
        i = end;
    }
    if (lastQuantified)
        --varying;
    // n^depth / depth! ways to place the varying items' ends (and the start), each running the
    // items after them.
    const int depth = varying + (anchored ? 0 : 1);
    double steps = (double) items + 1.0;
    for (int k = 1; k <= depth; ++k)
        steps *= n / (double) k;
    return steps * std::ldexp (1.0, std::min (optional, 64)) + n;
}

LuaSandbox::LuaSandbox (ScriptClock& scriptClock) : clock (scriptClock)
{
    state = lua_newstate (&LuaSandbox::Allocate, this);
    if (state == nullptr)
        return;
    luaJIT_setmode (state, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    OpenLibrary (state, luaopen_base, "");
    OpenLibrary (state, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary (state, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary (state, luaopen_math, LUA_MATHLIBNAME);
    // Whether this LuaJIT's strings have the layout IsLuaString reads: a long string made now
    // must be a kept block of the expected size whose bytes follow its header. When they do
    // not, every long block counts as a string (the hook looks more often than needed).
    {
        char probe[ScriptLimits::kLongBlockBytes + 37];
        for (std::size_t i = 0; i < sizeof (probe); ++i)
            probe[i] = (char) ('a' + i % 23);
        lua_pushlstring (state, probe, sizeof (probe));
        const char* text = lua_tostring (state, -1);
        const void* block = text - kStringHeaderBytes;
        stringLayoutKnown = longBlocks.KeptBytes (block) == StringBlockBytes (sizeof (probe))
                            && IsLuaString (block, StringBlockBytes (sizeof (probe)));
        lua_pop (state, 1);
        lua_gc (state, LUA_GCCOLLECT, 0); // the probe goes now, not in a script's call
    }
    SortLongBlocks();
    hookEvery = longBlocks.InstructionsPerLook();
    lua_sethook (state, &LuaSandbox::Hook, LUA_MASKCOUNT, hookEvery);
    lua_pushcfunction (state, StopPosition);
    handlerRef = luaL_ref (state, LUA_REGISTRYINDEX);
    for (int i = 0; i < kReasons; ++i)
    {
        lua_pushstring (state, kReasonTexts[i]);
        reasonRefs[i] = luaL_ref (state, LUA_REGISTRYINDEX);
    }
    for (auto& d : descriptions)
        d = LuaModuleDesc {};
}

LuaSandbox::~LuaSandbox()
{
    if (state != nullptr)
        lua_close (state);
}

int LuaSandbox::PreludeLines() noexcept
{
    static const int count = PreludeLineCount();
    return count;
}

void LuaSandbox::PushEnvironment() noexcept { lua_rawgeti (state, LUA_REGISTRYINDEX, environmentRef); }

void LuaSandbox::PushEntry (const char* name) noexcept
{
    PushEnvironment();
    lua_getfield (state, -1, name);
    lua_remove (state, -2);
}

int LuaSandbox::Call (int arguments, int results, std::int64_t callBudget, std::int64_t deadlineNs,
                      std::int64_t allowanceNs) noexcept
{
    executed = 0;
    charged = 0.0;
    budget = callBudget;
    deadline = deadlineNs;
    allowance = std::max<std::int64_t> (allowanceNs, 1);
    abortReason = nullptr;
    stopped = false;
    SortLongBlocks();
    calling = true;
    // The message handler goes below the function (the handler is kept in the registry, so
    // pushing it allocates nothing).
    const int function = lua_gettop (state) - arguments;
    lua_rawgeti (state, LUA_REGISTRYINDEX, handlerRef);
    lua_insert (state, function);
    const int status = lua_pcall (state, arguments, results, function);
    lua_remove (state, function);
    calling = false;
    deadline = 0;
    if (status != 0 && abortReason != nullptr)
    {
        // A refused allocation skips the handler: the reason alone then.
        const char* message = lua_type (state, -1) == LUA_TSTRING ? lua_tostring (state, -1) : nullptr;
        if (message == nullptr || std::strstr (message, abortReason) == nullptr)
        {
            // The reasons are kept in the registry since the state was made: pushing one
            // allocates nothing (the state may be at its cap right now).
            lua_pop (state, 1);
            lua_rawgeti (state, LUA_REGISTRYINDEX, ReasonRef (abortReason));
        }
    }
    stopped = abortReason != nullptr;
    abortReason = nullptr;
    return status;
}

std::string LuaSandbox::Load (const std::string& scriptText)
{
    if (state == nullptr)
        return "Lua: the script state could not be made";
    if (! scriptText.empty() && scriptText[0] == LUA_SIGNATURE[0])
        return "Lua: compiled scripts are not accepted, only script text";

    auto* L = state;
    lua_newtable (L); // the script's environment
    environmentRef = luaL_ref (L, LUA_REGISTRYINDEX);

    if (luaL_loadbufferx (L, kPrelude, std::strlen (kPrelude), kPreludeChunk, "t") != 0)
        return std::string ("Lua: ") + lua_tostring (L, -1);
    PushEnvironment();
    lua_newtable (L);
    const luaL_Reg functions[] = { { "Color", ColourRecord },  { "Rect", RectRecord },     { "Text", TextRecord },
                                   { "Draw", DrawRecord },     { "last", LastDrawn },     { "reset", ResetRecords },
                                   { "count", CountRecords },  { "param", ParameterValue }, { "desc", Description },
                                   { "noteid", NoteId },       { "pcall", GuardedPcall }, { "xpcall", GuardedXpcall } };
    for (const auto& f : functions)
    {
        lua_pushlightuserdata (L, this);
        lua_pushcclosure (L, f.func, 1);
        lua_setfield (L, -2, f.name);
    }
    // The checked string and table functions, each around the library's own.
    struct Checked
    {
        const char* library;
        const char* name;
        lua_CFunction check;
    };
    const Checked checked[] = { { LUA_STRLIBNAME, "find", CheckedFind },     { LUA_STRLIBNAME, "match", CheckedMatch },
                                { LUA_STRLIBNAME, "gmatch", CheckedGmatch }, { LUA_STRLIBNAME, "gsub", CheckedGsub },
                                { LUA_STRLIBNAME, "rep", CheckedRep },       { LUA_TABLIBNAME, "concat", CheckedConcat },
                                { LUA_TABLIBNAME, "insert", ChargedShift },  { LUA_TABLIBNAME, "remove", ChargedShift },
                                { LUA_STRLIBNAME, "upper", ChargedWhole },   { LUA_STRLIBNAME, "lower", ChargedWhole },
                                { LUA_STRLIBNAME, "reverse", ChargedWhole }, { LUA_STRLIBNAME, "sub", ChargedSub },
                                { LUA_STRLIBNAME, "format", CheckedFormat }, { nullptr, "tonumber", ChargedToNumber } };
    for (const auto& f : checked)
    {
        if (f.library != nullptr)
        {
            lua_getglobal (L, f.library);
            lua_getfield (L, -1, f.name);
            lua_remove (L, -2);
        }
        else
            lua_getglobal (L, f.name);
        lua_pushcclosure (L, f.check, 1);
        lua_setfield (L, -2, f.name);
    }
    // The prelude and the script's text share the load's time.
    const std::int64_t loadDeadline = clock.Now() + ScriptLimits::kLoadTimeNs;
    if (Call (2, 0, ScriptLimits::kCallBudget, loadDeadline, ScriptLimits::kLoadTimeNs) != 0)
        return std::string ("Lua: ") + lua_tostring (L, -1);

    // The script's lines follow the prelude's in Lua's messages.
    std::string chunk (PreludeLines(), '\n');
    chunk += scriptText;
    if (luaL_loadbufferx (L, chunk.data(), chunk.size(), kScriptChunk, "t") != 0)
    {
        std::string message = std::string ("Lua: ") + lua_tostring (L, -1);
        lua_pop (L, 1);
        return message;
    }
    PushEnvironment();
    lua_setfenv (L, -2);
    if (Call (0, 0, ScriptLimits::kCallBudget, loadDeadline, ScriptLimits::kLoadTimeNs) != 0)
    {
        std::string message = std::string ("Lua: ") + lua_tostring (L, -1);
        lua_pop (L, 1);
        return message;
    }
    return {};
}
