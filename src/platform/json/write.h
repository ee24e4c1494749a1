// JSON writing with the escaping rules of the service's own encoder: no white space between
// tokens in the compact form; inside strings "<", ">" and "&" become \u003c, \u003e, \u0026,
// U+2028 and U+2029 are escaped, and invalid UTF-8 becomes \ufffd. The indented form puts
// each member and element on its own line, indented by a fixed number of spaces per level.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/value.h"

namespace tarnwick::platform::json {

// Appends s as a JSON string literal, quotes included.
void AppendQuoted(std::string& out, std::string_view s);
// s as a JSON string literal.
std::string Quote(std::string_view s);

// Streaming writer; it places the commas, colons and (when indenting) line breaks.
class Writer {
 public:
  // indent: spaces per level; 0 writes the compact form.
  explicit Writer(int indent = 0) : indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t n);
  void Bool(bool b);
  void Null();
  // Text that is already valid JSON (a number literal, a raw any-JSON value).
  void Raw(std::string_view json);
  void WriteValue(const Value& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void NewLine();
  void Close(char bracket);

  struct Level {
    size_t count = 0;
  };
  int indent_;
  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

// Compact encoding of a generic value.
std::string Encode(const Value& v);

}  // namespace tarnwick::platform::json
