/*
 * Cuts JSON text into keys and elements by position and checks parsed values by reading them
 * through. ArrayElements steps along a list with ScanValue, which finds the end of strings and
 * scalars itself and leaves objects and arrays to MatchingClose; ReadKey uses the same scan for a
 * member's name. Positions are offsets into the given text, just past the piece found, with npos
 * for one that does not close. Cutting does not prove a piece valid: a scalar simply runs to the
 * next delimiter.
 */
#include "platform/json_read.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/json_scan.h"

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
  // One parser per thread keeps its buffers between pieces and needs no lock. A document from it
  // must be finished with before the same thread iterates again.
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
      // An even run of backslashes escapes only itself, so the quote closes the string: in "a\\"
      // the run is 2, in "a\" it is 1 and the search goes on.
      if (backslashes % 2 == 0) return quote + 1;
      // The loop's increment then steps past this escaped quote, which also bounds the next
      // backslash count.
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
  // Drops both quotes: "id" at start 0 ends at 4, leaving 2 bytes.
  std::string_view raw(text + start + 1, end - start - 2);
  if (raw.find('\\') == std::string_view::npos) {
    key.assign(raw);
    return end;
  }
  // An escaped key is rare: let the parser unescape it.
  std::string quoted(text + start, end - start);
  simdjson::padded_string padded(quoted);
  simdjson::dom::parser p;
  std::string_view unescaped;
  if (p.parse(padded).get_string().get(unescaped)) return std::string::npos;
  // The view points into the local parser's buffer, so it must be copied before returning.
  key.assign(unescaped);
  return end;
}

// The on-demand parser checks a value only when it is read, so each one is read here and its
// result dropped. Recursion goes one call deeper per nesting level.
Error Validate(od::value v) {
  od::json_type type;
  if (auto err = v.type().get(type)) return SyntaxError(err);
  switch (type) {
    case od::json_type::object: {
      od::object obj;
      if (auto err = v.get_object().get(obj)) return SyntaxError(err);
      for (auto field : obj) {
        std::string_view key;
        // Unescaping the key is what brings a bad escape in it to light.
        if (auto err = field.unescaped_key().get(key)) return SyntaxError(err);
        if (Error e = Validate(field.value())) return e;
      }
      return nullptr;
    }
    case od::json_type::array: {
      od::array arr;
      if (auto err = v.get_array().get(arr)) return SyntaxError(err);
      for (auto item : arr) {
        od::value element;
        if (auto err = item.get(element)) return SyntaxError(err);
        if (Error e = Validate(element)) return e;
      }
      return nullptr;
    }
    case od::json_type::number: {
      od::number n;
      if (auto err = v.get_number().get(n)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto err = v.get_string().get(s)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::boolean: {
      bool b;
      if (auto err = v.get_bool().get(b)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (auto err = v.is_null().get(is_null)) return SyntaxError(err);
      if (!is_null) return SyntaxError(simdjson::N_ATOM_ERROR);
      return nullptr;
    }
  }
  return nullptr;
}

// The span must begin with an array. Elements are appended as views into its text, which must
// outlive them; on an error those already found stay in the vector.
Error ArrayElements(Span span, std::vector<Span>& elements) {
  size_t pos = SkipSpace(span.data, span.size, 0) + 1;  // past the '['
  pos = SkipSpace(span.data, span.size, pos);
  if (pos < span.size && span.data[pos] == ']') return nullptr;
  while (pos < span.size) {
    size_t start = 0;
    size_t end = ScanValue(span.data, span.size, pos, start);
    if (end == std::string::npos) return SyntaxError(simdjson::TAPE_ERROR);
    // Capacity counts readable bytes from the element's own start: with 1000 for the span, an
    // element at 10 has 990.
    elements.push_back(Span{span.data + start, end - start, span.capacity - start});
    pos = SkipSpace(span.data, span.size, end);
    if (pos < span.size && span.data[pos] == ',') {
      pos = SkipSpace(span.data, span.size, pos + 1);
      continue;
    }
    if (pos < span.size && span.data[pos] == ']') return nullptr;
    break;
  }
  // Reached when the text ends before ']' or something other than a comma follows an element.
  return SyntaxError(simdjson::TAPE_ERROR);
}

unsigned ListDecodeThreads(size_t count) {
  constexpr size_t kElementsPerThread = 4096;
  // hardware_concurrency() may return 0; the floor of 1 keeps clamp's upper bound from falling
  // below its lower one.
  size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With 8 cores, 10000 elements give 2 threads, 100 give 1 and 100000 are capped at 8.
  return static_cast<unsigned>(std::clamp<size_t>(count / kElementsPerThread, 1, std::min<size_t>(cores, 16)));
}

}  // namespace tarnwick::platform::json::detail
