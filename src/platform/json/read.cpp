#include "platform/json/read.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/json/scan.h"

namespace tarnwick::platform::json::detail {

const char* JsonTypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

od::parser& PieceParser() {
  thread_local od::parser parser;
  return parser;
}

size_t SkipSpace(const char* text, size_t size, size_t pos) {
  while (pos < size && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t')) ++pos;
  return pos;
}

size_t ScanValue(const char* text, size_t size, size_t pos, size_t& start) {
  pos = SkipSpace(text, size, pos);
  start = pos;
  if (pos >= size) return std::string::npos;
  char c = text[pos];
  if (c == '"') {
    for (++pos; pos < size; ++pos) {
      const void* hit = std::memchr(text + pos, '"', size - pos);
      if (!hit) return std::string::npos;
      size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - text);
      size_t backslashes = 0;
      while (quote - backslashes > pos && text[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
      pos = quote;
    }
    return std::string::npos;
  }
  if (c != '{' && c != '[') {
    while (pos < size && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
           text[pos] != '\n' && text[pos] != '\r' && text[pos] != '\t')
      ++pos;
    return pos;
  }
  return MatchingClose(text, size, pos);
}

size_t ReadKey(const char* text, size_t size, size_t pos, std::string& key) {
  if (pos >= size || text[pos] != '"') return std::string::npos;
  size_t start = 0;
  size_t end = ScanValue(text, size, pos, start);
  if (end == std::string::npos) return end;
  // Checked as the whole-document parser checks every string: UTF-8, escapes, no raw controls.
  if (FindSyntaxFault(std::string_view(text + start, end - start))) return std::string::npos;
  std::string_view raw(text + start + 1, end - start - 2);
  if (raw.find('\\') == std::string_view::npos) {
    key.assign(raw);
    return end;
  }
  // The same unescaping as the whole-document decoder's, so both match the same fields.
  if (!Unescape(raw, key)) return std::string::npos;
  return end;
}

Error RawValue(od::value& v, std::string_view& raw) {
  od::json_type type;
  if (auto err = v.type().get(type)) return SyntaxError(err);
  simdjson::error_code err = simdjson::SUCCESS;
  if (type == od::json_type::object) {
    od::object obj;
    err = v.get_object().get(obj);
    if (!err) err = obj.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array arr;
    err = v.get_array().get(arr);
    if (!err) err = arr.raw_json().get(raw);
  } else {
    raw = v.raw_json_token();  // a scalar token; it may carry white space after it
    // A string must be stepped over here: left for the parser to skip, a string followed by
    // a colon would pass for a key and the members after it would be skipped unchecked.
    if (type == od::json_type::string) {
      od::raw_json_string ignored;
      err = v.get_raw_json_string().get(ignored);
    }
  }
  if (err) return SyntaxError(err);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  return nullptr;
}

// By the grammar alone, over the value's text: no recursion however deep the value nests, and
// no refusal of what the tool would never read (a number out of any range, a lone surrogate).
Error Validate(od::value v) {
  std::string_view raw;
  if (Error e = RawValue(v, raw)) return e;
  if (FindSyntaxFault(raw)) return SyntaxError(simdjson::TAPE_ERROR);
  return nullptr;
}

Error UnescapeToken(std::string_view raw, std::string& out) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' || FindSyntaxFault(raw) ||
      !Unescape(raw.substr(1, raw.size() - 2), out))
    return SyntaxError(simdjson::STRING_ERROR);
  return nullptr;
}

Error FieldKey(od::field& field, std::string& buf, std::string_view& key) {
  // The parser has found the closing quote of every string, and the text is padded.
  const char* body = field.key().raw();
  bool escaped = false;
  key = std::string_view(body, StringBodyLength(body, escaped));
  if (!escaped) return nullptr;
  if (!Unescape(key, buf)) return SyntaxError(simdjson::STRING_ERROR);
  key = buf;
  return nullptr;
}

Error DepthError() { return NewError(kTooDeep); }

Error Invalid(const char* data, size_t size, Error found) {
  auto fault = FindSyntaxFault(std::string_view(data, size));
  if (!fault) return found;
  return NewError("json: syntax error at offset " + std::to_string(fault->offset) + ": " + fault->reason);
}

Error NotAnObject(const char* data, size_t size, const char* record) {
  if (FindSyntaxFault(std::string_view(data, size))) return Invalid(data, size, nullptr);
  const char* type = "number";
  switch (data[SkipSpace(data, size, 0)]) {
    case 'n': return nullptr;  // the literal null: an empty record
    case '[': type = "array"; break;
    case '"': type = "string"; break;
    case 't':
    case 'f': type = "bool"; break;
    default: break;
  }
  return NewError(std::string("json: cannot decode ") + type + " into value of type " + record);
}

Error ArrayElements(Span span, std::vector<Span>& elements) {
  size_t pos = SkipSpace(span.data, span.size, 0) + 1;  // past the '['
  pos = SkipSpace(span.data, span.size, pos);
  if (pos < span.size && span.data[pos] == ']') return nullptr;
  while (pos < span.size) {
    size_t start = 0;
    size_t end = ScanValue(span.data, span.size, pos, start);
    if (end == std::string::npos || end == start) return SyntaxError(simdjson::TAPE_ERROR);
    elements.push_back(Span{span.data + start, end - start, span.capacity - start});
    pos = SkipSpace(span.data, span.size, end);
    if (pos < span.size && span.data[pos] == ',') {
      pos = SkipSpace(span.data, span.size, pos + 1);
      continue;
    }
    if (pos < span.size && span.data[pos] == ']') return nullptr;
    break;
  }
  return SyntaxError(simdjson::TAPE_ERROR);
}

unsigned ListDecodeThreads(size_t count) {
  constexpr size_t kElementsPerThread = 4096;
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::clamp<size_t>(count / kElementsPerThread, 1, std::min<size_t>(cores, 16)));
}

}  // namespace tarnwick::platform::json::detail
