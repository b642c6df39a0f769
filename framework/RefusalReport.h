#pragma once

// Telling the user that outside content was refused: a file that cannot be read (an impulse
// response, a sample, a backing track, a bank, a model), a tuning that cannot be built, a
// script that was stopped. One call reaches every place a user looks:
// - the log: one line "Error: <text>" in the data folder's log file and on the console;
// - the host's notification <text>: the standalone shows it in its warning box, the harness
//   prints it as a "notice" line.
// The module's panel shows its own text as before; this does not touch it.
//
// The call only logs one line through the host API (ModuleAPI::Log), marked by a leading code
// byte. The host API's implementation recognises the code and does the rest: on a thread that
// may wait, at once; on a real-time thread the marked line waits in the host's real-time log
// queue like any other line, and the thread that drains that queue (the message thread's
// timer, or any later Log call) writes the text and posts the notification. So the call is
// the same on every thread, allocates nothing and never waits.

#include <cstddef>
#include <initializer_list>
#include <string_view>

struct ModuleAPI;

namespace refusal_report
{
// The code a refusal's log line starts with (ASCII record separator: never part of a text).
inline constexpr char kLineCode = '\x1e';
// The level the log line carries.
inline constexpr const char* kLogLevel = "Error: ";
// The longest text reported whole (the real-time log queue cuts its lines shorter).
inline constexpr std::size_t kMaxTextBytes = 1000;
} // namespace refusal_report

// [any; on the audio thread too] Reports the refusal. `text` names the file (or script, or
// model) and the reason, e.g. "Impulse response /x/Hall.wav: not a sound file"; longer texts
// than refusal_report::kMaxTextBytes are cut. An empty text reports nothing.
void ReportRefusal (ModuleAPI& api, std::string_view text) noexcept;
// [any; on the audio thread too] The same for a text made of pieces, joined on the stack:
// ReportRefusal (api, { "Lua script ", name, ": ", cause }).
void ReportRefusal (ModuleAPI& api, std::initializer_list<std::string_view> pieces) noexcept;

// [any] Whether a log line is a refusal's (starts with the code); `text` then holds the text
// without the code.
bool IsRefusalLine (std::string_view line, std::string_view& text) noexcept;
