// A generic JSON value: what an any-JSON field or an error body decodes into when no record
// describes it. Objects keep one value per key (the last occurrence wins) in key order, which
// is also the order in which they are encoded again.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::json {

class Value {
 public:
  enum class Kind { Null, Bool, Number, String, Array, Object };

  Value() = default;
  static Value Bool(bool b);
  // `literal` is the number exactly as it stood in the JSON text.
  static Value Number(std::string literal);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items = {});
  static Value Object(std::map<std::string, Value> members = {});

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsObject() const { return kind_ == Kind::Object; }
  bool IsString() const { return kind_ == Kind::String; }
  bool IsArray() const { return kind_ == Kind::Array; }

  bool AsBool() const { return bool_; }
  // String value, or the literal of a number.
  const std::string& Text() const { return text_; }
  const std::vector<Value>& Items() const { return items_; }
  const std::map<std::string, Value>& Members() const { return members_; }
  std::map<std::string, Value>& Members() { return members_; }
  // Member by exact key, or nullptr.
  const Value* Find(std::string_view key) const;

  bool operator==(const Value&) const = default;

 private:
  Kind kind_ = Kind::Null;
  bool bool_ = false;
  std::string text_;
  std::vector<Value> items_;
  std::map<std::string, Value> members_;
};

// Parses text that must be exactly one JSON value with nothing but white space around it.
Result<Value> Parse(std::string_view text);

// The length of the first JSON value at the start of `text` (after leading white space),
// found by the decoders' bracket scanner (bracket and string matching only); 0 when it does
// not start with an object or an array or the value is not closed. Lets a caller decode the
// first value and ignore the rest.
size_t FirstCompositeValueLength(std::string_view text);

}  // namespace tarnwick::platform::json
