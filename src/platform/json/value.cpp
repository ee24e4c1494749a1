/*
 * Turns JSON text into a tree of values that owns all its data, and measures a leading object or
 * array without building one. Parsing checks nesting depth first, then lets simdjson parse the
 * text, and finally copies the result recursively through the factory functions. Syntax errors and
 * excessive depth come back as errors.
 */
#include "platform/json/value.h"

#include <simdjson.h>

#include "platform/json/scan.h"

namespace tarnwick::platform::json {

Value Value::Bool(bool b) {
  Value v;
  v.kind_ = Kind::Bool;
  v.bool_ = b;
  return v;
}

Value Value::Number(std::string literal) {
  Value v;
  v.kind_ = Kind::Number;
  v.text_ = std::move(literal);
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.kind_ = Kind::String;
  v.text_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::Array;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::map<std::string, Value> members) {
  Value v;
  v.kind_ = Kind::Object;
  v.members_ = std::move(members);
  return v;
}

// Gives nullptr when the key is absent. The pointer leads into this value's own map, so it must
// not outlive that member.
const Value* Value::Find(std::string_view key) const {
  auto it = members_.find(std::string(key));
  return it == members_.end() ? nullptr : &it->second;
}

namespace {

// Strings are copied because the element's texts belong to the parser, which ends with the call to
// Parse.
Value FromElement(simdjson::dom::element el) {
  using simdjson::dom::element_type;
  switch (el.type()) {
    case element_type::NULL_VALUE:
      return Value();
    case element_type::BOOL:
      return Value::Bool(bool(el.get_bool()));
    case element_type::STRING:
      return Value::String(std::string(std::string_view(el.get_string())));
    // Numbers are kept as text written anew from the parsed value, not as the source spelled them:
    // 1.50 becomes 1.5.
    case element_type::INT64:
      return Value::Number(std::to_string(int64_t(el.get_int64())));
    case element_type::UINT64:
      return Value::Number(std::to_string(uint64_t(el.get_uint64())));
    case element_type::DOUBLE:
      return Value::Number(simdjson::to_string(el));
    case element_type::ARRAY: {
      std::vector<Value> items;
      for (auto child : el.get_array()) items.push_back(FromElement(child));
      return Value::Array(std::move(items));
    }
    case element_type::OBJECT: {
      std::map<std::string, Value> members;
      // A repeated key keeps its last value: {"a":1,"a":2} yields 2 for a.
      for (auto field : el.get_object())
        members.insert_or_assign(std::string(field.key), FromElement(field.value));
      return Value::Object(std::move(members));
    }
  }
  return Value();
}

}  // namespace

Result<Value> Parse(std::string_view text) {
  // Error bodies are untrusted like any answer; the walk below recurses once per level.
  if (detail::NestsDeeperThan(text.data(), text.size(), detail::kMaxDepth))
    return std::unexpected(NewError(detail::kTooDeep));
  // The parser owns what root refers to, so it must live until FromElement has returned.
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root); err) {
    return std::unexpected(NewError(simdjson::error_message(err)));
  }
  return FromElement(root);
}

// Gives 0 when the text is empty or blank, starts with a scalar, or never closes its first
// bracket.
size_t FirstCompositeValueLength(std::string_view text) {
  size_t open = detail::SkipSpace(text.data(), text.size(), 0);
  if (open == text.size() || (text[open] != '{' && text[open] != '[')) return 0;
  size_t end = detail::MatchingClose(text.data(), text.size(), open);
  return end == std::string::npos ? 0 : end;
}

}  // namespace tarnwick::platform::json
