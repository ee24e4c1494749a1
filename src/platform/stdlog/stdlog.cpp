#include "platform/stdlog/stdlog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/term/console.h"
#include "platform/strfmt.h"

namespace tarnwick::platform::stdlog {

std::string Prefix(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  // A dry run logs a line per use case, a hundred thousand in a second or two: the text is
  // formatted again only when the local time shown changes.
  thread_local std::tm cached_tm{};
  thread_local std::string cached_text;
  if (!cached_text.empty() && local.tm_sec == cached_tm.tm_sec && local.tm_min == cached_tm.tm_min &&
      local.tm_hour == cached_tm.tm_hour && local.tm_mday == cached_tm.tm_mday && local.tm_mon == cached_tm.tm_mon &&
      local.tm_year == cached_tm.tm_year)
    return cached_text;
  char buf[96];  // roomy enough for any int fields, which keeps the compiler sure of it
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  cached_tm = local;
  cached_text = buf;
  return cached_text;
}

std::string Line(std::string_view message) {
  std::string line = Prefix(std::time(nullptr));
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  return line;
}

void Print(std::string_view message) { term::Err(Line(message)); }

void Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  Print(message);
}

namespace {
// Held by the first fatal end while its hook runs: a concurrent fatal end waits for the hook
// to finish before ending the process; the hook's own thread may re-enter and finds none.
std::recursive_mutex fatal_mutex;
std::function<void(std::string_view)> fatal_hook;  // guarded by fatal_mutex
}  // namespace

void SetFatalHook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(fatal_mutex);
  fatal_hook = std::move(hook);
}

void Fatal(std::string_view message) { Fatal(message, {}); }

void Fatal(std::string_view message, std::string_view hint) {
  term::EndTransientLine();
  Print(message);
  if (!hint.empty()) Print("hint: " + std::string(hint));
  std::lock_guard lock(fatal_mutex);
  if (auto hook = std::exchange(fatal_hook, nullptr)) hook(message);
  // _Exit, not exit: other tasks may still be running, and static destructors must not
  // race with them. Everything written so far went straight to its file descriptor.
  std::_Exit(1);
}

void Fatalf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = VSprintf(format, args);
  va_end(args);
  Fatal(message);
}

}  // namespace tarnwick::platform::stdlog
