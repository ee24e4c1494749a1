// The standard logger: each message becomes one line on standard error, prefixed by the
// local date and time as "YYYY/MM/DD HH:MM:SS ", with a line break added unless the message
// already ends with one. The fatal forms write the line and end the process with status 1;
// they are safe to call from any thread.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tarnwick::platform::stdlog {

// The prefix for the given moment in local time: "2025/11/12 21:00:45 ".
std::string Prefix(std::time_t when);
// The complete line for a message written now: prefix, message, line break if missing.
std::string Line(std::string_view message);

// Writes one log line.
void Print(std::string_view message);
// Formats like printf, then writes one log line.
void Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs `hook` (once) when a fatal form ends the process, after its line is written, on the
// thread that ended it and with the message that ended it: the place to leave a last record of
// the run. It runs under the fatal lock; it must not wait for a lock whose holder may end the
// process through a fatal form. An empty hook removes it.
void SetFatalHook(std::function<void(std::string_view message)> hook);

// Writes one log line and ends the process with status 1 at once.
[[noreturn]] void Fatal(std::string_view message);
// Fatal, with one more line after the message: "hint: " and what the operator can do about it
// (none when empty).
[[noreturn]] void Fatal(std::string_view message, std::string_view hint);
// Formats like printf, writes one log line and ends the process with status 1 at once.
[[noreturn]] void Fatalf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tarnwick::platform::stdlog
