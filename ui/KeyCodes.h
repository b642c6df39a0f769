#pragma once

#include "render/KeyState.h"

#include <cstdint>

// The key codes views and module panels receive, whatever the platform's framework reports:
// letters as 'A' to 'Z' (with or without Shift), digits and other printable keys as their
// character, Backspace 8, Tab 9, Return 13, Escape 27 and the cursor and page keys as below.
// Keys without a value here (function keys, Insert, Delete, keypad keys) keep the framework's
// code. Modifier flags are the framework's keyboard flags only (Shift 1, Ctrl 2, Alt 4; the
// mouse buttons are dropped), so a key alone has 0.
namespace ViewKeys
{
constexpr std::int32_t backspace = 8;
constexpr std::int32_t tab = 9;
constexpr std::int32_t returnKey = 13;
constexpr std::int32_t escape = 27;
constexpr std::int32_t pageUp = 65569;
constexpr std::int32_t pageDown = 65570;
constexpr std::int32_t end = 65571;
constexpr std::int32_t home = 65572;
constexpr std::int32_t left = 65573;
constexpr std::int32_t up = 65574;
constexpr std::int32_t right = 65575;
constexpr std::int32_t down = 65576;
} // namespace ViewKeys

// The framework's key press (its key code, raw modifier flags and typed character) as views
// receive it; the character stays as typed. Pure, allocation-free; applying it again to its own
// result changes nothing. [any]
Keys::KeyPress NormaliseKeyPress (int frameworkKeyCode, int frameworkModifiers, std::uint32_t character) noexcept;

// The key code part of NormaliseKeyPress. [any]
std::int32_t NormaliseKeyCode (int frameworkKeyCode) noexcept;
