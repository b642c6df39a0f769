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
// nothing from E after the script ran except the script's entry points.
constexpr const char* kPrelude = R"lua(local E, C = ...
local floor, pairs, type = math.floor, pairs, type
local function copy (t, skip)
    local r = {}
    for k, v in pairs (t) do if k ~= skip then r[k] = v end end
    return r
end
local sstring = copy (string, "dump")
getmetatable ("").__index = sstring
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
E.error, E.assert, E.tostring, E.tonumber = error, assert, tostring, tonumber
E.pcall, E.xpcall = C.pcall, C.xpcall
E.math, E.table, E.string = copy (math), copy (table), sstring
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

void OpenLibrary (lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction (L, open);
    lua_pushstring (L, name);
    lua_call (L, 1, 0);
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
        if (block != nullptr)
            ++s.heapCalls;
        std::free (block);
        s.memoryUsed.fetch_sub (old, std::memory_order_relaxed);
        return nullptr;
    }
    const std::size_t used = s.memoryUsed.load (std::memory_order_relaxed);
    if (newSize > old && used - old + newSize > ScriptLimits::kMemoryCapBytes)
    {
        s.Abort ("memory limit exceeded");
        return nullptr;
    }
    ++s.heapCalls;
    void* grown = std::realloc (block, newSize);
    if (grown == nullptr)
        return nullptr;
    // Relaxed: the count is read only for reports; the state is used by one thread at a time.
    s.memoryUsed.store (used - old + newSize, std::memory_order_relaxed);
    return grown;
}

void LuaSandbox::Hook (lua_State* L, lua_Debug*)
{
    void* self = nullptr;
    lua_getallocf (L, &self);
    auto& s = *static_cast<LuaSandbox*> (self);
    s.executed += ScriptLimits::kHookEvery;
    if (s.executed > s.budget)
        s.Abort ("instruction budget exceeded");
    if (s.abortReason != nullptr)
        luaL_error (L, "%s", s.abortReason);
}

void LuaSandbox::Abort (const char* reason) noexcept
{
    // Only inside a call: a refused allocation while the state is made or closed is Lua's own.
    if (calling && abortReason == nullptr)
        abortReason = reason;
}

LuaSandbox::LuaSandbox()
{
    state = lua_newstate (&LuaSandbox::Allocate, this);
    if (state == nullptr)
        return;
    luaJIT_setmode (state, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    OpenLibrary (state, luaopen_base, "");
    OpenLibrary (state, luaopen_table, LUA_TABLIBNAME);
    OpenLibrary (state, luaopen_string, LUA_STRLIBNAME);
    OpenLibrary (state, luaopen_math, LUA_MATHLIBNAME);
    lua_sethook (state, &LuaSandbox::Hook, LUA_MASKCOUNT, ScriptLimits::kHookEvery);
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

int LuaSandbox::Call (int arguments, int results, std::int64_t callBudget) noexcept
{
    executed = 0;
    budget = callBudget;
    abortReason = nullptr;
    calling = true;
    const int status = lua_pcall (state, arguments, results, 0);
    calling = false;
    if (status != 0 && abortReason != nullptr)
    {
        lua_pop (state, 1);
        lua_pushstring (state, abortReason);
    }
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

    if (luaL_loadbufferx (L, kPrelude, std::strlen (kPrelude), "line", "t") != 0)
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
    if (Call (2, 0, ScriptLimits::kCallBudget) != 0)
        return std::string ("Lua: ") + lua_tostring (L, -1);

    // The script's lines follow the prelude's in Lua's messages.
    std::string chunk (PreludeLines(), '\n');
    chunk += scriptText;
    if (luaL_loadbufferx (L, chunk.data(), chunk.size(), "line", "t") != 0)
    {
        std::string message = std::string ("Lua: ") + lua_tostring (L, -1);
        lua_pop (L, 1);
        return message;
    }
    PushEnvironment();
    lua_setfenv (L, -2);
    if (Call (0, 0, ScriptLimits::kCallBudget) != 0)
    {
        std::string message = std::string ("Lua: ") + lua_tostring (L, -1);
        lua_pop (L, 1);
        return message;
    }
    return {};
}
