#include "core/error_body.h"

#include <optional>

#include "platform/http/headers.h"
#include "platform/http/message.h"

namespace tarnwick::core {
namespace {

using platform::json::Value;

struct FirstError {
  std::string message;
  std::string code;
};

// Reads "errors" as a list of records with text fields "message" and "code", with the
// decoding rules of records: null is empty, keys match exactly or else without regard to
// case (the last match wins), other keys are ignored, any other shape fails (nullopt).
std::optional<FirstError> ReadErrorsList(const Value& object) {
  const Value* errors = object.Find("errors");
  if (!errors) return std::nullopt;
  if (errors->IsNull()) return FirstError{};
  if (!errors->IsArray()) return std::nullopt;
  std::optional<FirstError> first;
  for (const Value& entry : errors->Items()) {
    FirstError record;
    if (!entry.IsNull()) {
      if (!entry.IsObject()) return std::nullopt;
      for (const auto& [key, value] : entry.Members()) {
        std::string* field = nullptr;
        if (platform::http::EqualFold(key, "message")) field = &record.message;
        else if (platform::http::EqualFold(key, "code")) field = &record.code;
        if (!field || value.IsNull()) continue;
        if (!value.IsString()) return std::nullopt;
        // An exact key beats a key that matches only without regard to case.
        bool exact = key == "message" || key == "code";
        if (exact || !entry.Find(field == &record.message ? "message" : "code")) *field = value.Text();
      }
    }
    if (!first) first = record;
  }
  return first ? *first : FirstError{};
}

std::string TextMember(const Value& object, const char* key) {
  const Value* v = object.Find(key);
  return v && v->IsString() ? v->Text() : std::string();
}

bool HasTextMember(const Value& object, const char* key) {
  const Value* v = object.Find(key);
  return v && v->IsString();
}

}  // namespace

std::string getErrorCode(const Value& object) {
  if (auto first = ReadErrorsList(object)) return first->code;
  if (HasTextMember(object, "code")) return TextMember(object, "code");
  if (HasTextMember(object, "errorCode")) return TextMember(object, "errorCode");
  return {};
}

std::string getErrorMessage(const Value& object, int statusCode) {
  if (auto first = ReadErrorsList(object)) return first->message;
  for (const char* key : {"error", "message", "errorMessage"})
    if (HasTextMember(object, key)) return TextMember(object, key);
  return std::string(platform::http::StatusText(statusCode));
}

}  // namespace tarnwick::core
