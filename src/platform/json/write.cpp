/*
 * Builds JSON text in one growing string. Each value or key first passes through BeforeValue,
 * which decides from the innermost open level and the after-key flag whether a comma or line break
 * is due. Strings go through AppendQuoted, which escapes them and replaces bytes that are not
 * valid UTF-8. The writer does not check nesting, so callers must pair every Begin with its End
 * and follow each Key with one value.
 */
#include "platform/json/write.h"

namespace tarnwick::platform::json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid (overlong forms,
// surrogates and values above U+10FFFF count as invalid).
size_t ValidUtf8Length(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t len;
  uint32_t cp;
  if (c < 0x80) return 1;
  // C0, C1 and F5 to FF fall through to 0, since no valid sequence starts with them, and so do
  // stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
  else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
  else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
  else return 0;
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone cannot rule these out: E0 80 80 passes the loop with cp 0, and F4 90 80 80
  // with 0x110000.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return len;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = ValidUtf8Length(s, i);
    if (len == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) break JavaScript string literals; escape them.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out += (s[i + 2] == static_cast<char>(0xA8)) ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, len));
    }
    i += len;
  }
  out.push_back('"');
}

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

void Writer::NewLine() {
  out_.push_back('\n');
  out_.append(levels_.size() * static_cast<size_t>(indent_), ' ');
}

// A value right after its key takes neither comma nor line break, because the key already took
// them and was counted. Top-level values get no separator.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  if (levels_.back().count++ > 0) out_.push_back(',');
  if (indent_) NewLine();
}

void Writer::BeginObject() {
  BeforeValue();
  out_.push_back('{');
  levels_.push_back({});
}

void Writer::BeginArray() {
  BeforeValue();
  out_.push_back('[');
  levels_.push_back({});
}

void Writer::Close(char bracket) {
  bool had_members = levels_.back().count > 0;
  // Popped before NewLine so that the bracket lines up with the line that opened it; an empty
  // object stays {} even when indenting.
  levels_.pop_back();
  if (indent_ && had_members) NewLine();
  out_.push_back(bracket);
}

void Writer::EndObject() { Close('}'); }
void Writer::EndArray() { Close(']'); }

void Writer::Key(std::string_view key) {
  BeforeValue();
  AppendQuoted(out_, key);
  out_ += indent_ ? ": " : ":";
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendQuoted(out_, s);
}

void Writer::Int(int64_t n) {
  BeforeValue();
  out_ += std::to_string(n);
}

void Writer::Bool(bool b) {
  BeforeValue();
  out_ += b ? "true" : "false";
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

// Copied unchecked and unchanged, so an indenting writer does not re-indent it.
void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_.append(json);
}

void Writer::WriteValue(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: Null(); break;
    case Value::Kind::Bool: Bool(v.AsBool()); break;
    // The literal goes out as it was read, so 1.0 or a very long integer keeps its digits.
    case Value::Kind::Number: Raw(v.Text()); break;
    case Value::Kind::String: String(v.Text()); break;
    case Value::Kind::Array:
      BeginArray();
      for (const auto& item : v.Items()) WriteValue(item);
      EndArray();
      break;
    case Value::Kind::Object:
      BeginObject();
      for (const auto& [key, member] : v.Members()) {
        Key(key);
        WriteValue(member);
      }
      EndObject();
      break;
  }
}

std::string Encode(const Value& v) {
  Writer w;
  w.WriteValue(v);
  return w.Take();
}

}  // namespace tarnwick::platform::json
