/*
 * Formats levelled messages for the console and masks credentials in text. The public Logger
 * methods drop a message whose level is not enabled, expand the printf arguments, and pass the
 * finished text to the virtual Write, where errors go to standard error and the rest to standard
 * output. Redaction stands apart from this path: the logger never calls RedactSecrets, so whoever
 * logs a request or response dump has to pass it through that function first.
 */
#include "core/log.h"

#include <re2/re2.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

#include "platform/term/console.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"

namespace tarnwick::core {
namespace {

// Writes whole lines to one stream, with the standard logger's date and time in front.
class LineWriter {
 public:
  explicit LineWriter(bool to_stderr) : to_stderr_(to_stderr) {}
  void Println(const std::string& message) const {
    std::string line = platform::stdlog::Line(message);
    if (to_stderr_) platform::term::Err(line);
    else platform::term::Out(line);
  }

 private:
  bool to_stderr_;
};

class SDKLoggerImpl : public Logger {
 public:
  explicit SDKLoggerImpl(LogLevel level) : logLevel(level) {}
  // Relaxed ordering is enough because the level guards no other data; a thread may go by the
  // previous level for a moment after a change.
  LogLevel GetLogLevel() const override { return logLevel.load(std::memory_order_relaxed); }
  void SetLogLevel(LogLevel level) override { logLevel.store(level, std::memory_order_relaxed); }

 protected:
  void Write(LogLevel level, const std::string& message) override {
    if (level == LevelError) {
      // Each writer is made on the first message for its stream, and call_once keeps threads that
      // log at the same moment from making it twice.
      std::call_once(errorInit, [this] { errorLogger = std::make_unique<LineWriter>(true); });
      errorLogger->Println(message);
    } else {
      std::call_once(infoInit, [this] { infoLogger = std::make_unique<LineWriter>(false); });
      infoLogger->Println(message);
    }
  }

 private:
  std::atomic<LogLevel> logLevel;
  std::unique_ptr<LineWriter> infoLogger;
  std::unique_ptr<LineWriter> errorLogger;
  std::once_flag infoInit;
  std::once_flag errorInit;
};

// A bare alternation without parentheses of its own, so a pattern that splices it in has to put a
// group around it.
const char* const kRedactedTokens =
    "apikey|api_key|passcode|password|token|aadClientId|aadClientSecret|auth|"
    "auth_provider_x509_cert_url|auth_uri|client_email|client_id|client_x509_cert_url|key|"
    "project_id|secret|subscriptionId|tenantId|thumbprint|token_uri";

struct RedactionPatterns {
  RE2 reAuthHeader{R"re((?m)^(Authorization|X-Auth\S*): .*)re"};
  RE2 rePropertySetting{std::string("(?i)(") + kRedactedTokens + ")=[^&]*(&|$)"};
  RE2 reJsonField{std::string(R"re((?i)"([^"]*()re") + kRedactedTokens +
                  R"re()[^"_]*)":\s*"[^\,]*")re"};
};

// Never destroyed: a background token fetch may still log while the process ends.
const RedactionPatterns& Patterns() {
  static const RedactionPatterns& patterns = *new RedactionPatterns;
  return patterns;
}

// Built with the program, before any work: a bad pattern would stop it at start.
[[maybe_unused]] const bool kPatternsReady = [] {
  const auto& p = Patterns();
  if (!p.reAuthHeader.ok() || !p.rePropertySetting.ok() || !p.reJsonField.ok()) std::abort();
  return true;
}();

}  // namespace

// Works only inside a variadic function whose last named parameter is called format. The level
// test comes first, so a disabled message costs no formatting. The prefix becomes part of the
// format string and so must not contain a percent sign.
#define TARNWICK_LOG_FORWARD(level, prefix)                  \
  if (!IsLogLevelEnabled(level)) return;                      \
  va_list args;                                               \
  va_start(args, format);                                     \
  std::string message = platform::VSprintf((std::string(prefix) + format).c_str(), args); \
  va_end(args);                                               \
  Write(level, message);

void Logger::Debug(const char* format, ...) { TARNWICK_LOG_FORWARD(LevelDebug, "[Debug] ") }
void Logger::Error(const char* format, ...) { TARNWICK_LOG_FORWARD(LevelError, "[Error] ") }
void Logger::Info(const char* format, ...) { TARNWICK_LOG_FORWARD(LevelInfo, "[Info] ") }
void Logger::Warn(const char* format, ...) { TARNWICK_LOG_FORWARD(LevelWarn, "[Warn] ") }

void Logger::Log(LogLevel level, const char* format, ...) {
  if (!IsLogLevelEnabled(level)) return;
  va_list args;
  va_start(args, format);
  std::string message = platform::VSprintf(format, args);
  va_end(args);
  Write(level, message);
}

#undef TARNWICK_LOG_FORWARD

Logger& sdkLogger() {
  static SDKLoggerImpl& logger = *new SDKLoggerImpl(LevelError);  // never destroyed, as above
  return logger;
}

// The three passes run in turn on one copy. "Authorization: Bearer abc" becomes "Authorization:
// [redacted]", and "apikey=abc&x=1" becomes "apikey=[redacted]&x=1", where the second group puts
// the separator back.
std::string RedactSecrets(const std::string& text) {
  const auto& p = Patterns();
  std::string out = text;
  RE2::GlobalReplace(&out, p.reAuthHeader, R"(\1: [redacted])");
  RE2::GlobalReplace(&out, p.rePropertySetting, R"(\1=[redacted]\2)");
  // The space after the colon is not kept: {"password": "x"} becomes {"password":"[redacted]"}.
  RE2::GlobalReplace(&out, p.reJsonField, R"("\1":"[redacted]")");
  return out;
}

}  // namespace tarnwick::core
