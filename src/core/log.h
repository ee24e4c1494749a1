// The core's own levelled logger and the masking of credentials in logged text.
// The logger stays at level 1 (errors only) for the whole run, so the core's debug lines and
// request dumps are never written unless a developer raises the level.
#pragma once

#include <memory>
#include <string>

namespace tarnwick::core {

using LogLevel = int;
inline constexpr LogLevel LevelNone = 0;
inline constexpr LogLevel LevelError = 1;
inline constexpr LogLevel LevelWarn = 2;
inline constexpr LogLevel LevelInfo = 3;
inline constexpr LogLevel LevelDebug = 4;

class Logger {
 public:
  virtual ~Logger() = default;
  void Debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual LogLevel GetLogLevel() const = 0;
  void Info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool IsLogLevelEnabled(LogLevel level) const { return GetLogLevel() >= level; }
  void Log(LogLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void SetLogLevel(LogLevel level) = 0;
  void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));

 protected:
  // Writes one finished message of the given level (already filtered by level).
  virtual void Write(LogLevel level, const std::string& message) = 0;
};

// The process-wide core logger (level 1).
Logger& sdkLogger();

// Masks credentials in a request or response dump: Authorization and X-Auth* header values,
// name=value settings and JSON fields whose name contains a secret-looking keyword.
std::string RedactSecrets(const std::string& text);

}  // namespace tarnwick::core
