// The element splitter of large lists, against a plain byte-by-byte walk written here: for
// any text after a '[', the same element boundaries, or both refuse. Also the nesting bound
// checked before decoding, against the same walk's depth.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/json/scan.h"

namespace {

using namespace tarnwick::platform::json;

[[noreturn]] void Fail(const std::string& what, const std::string& text) {
  std::fprintf(stderr, "property violated: %s\ninput: %s\n", what.c_str(), text.c_str());
  std::abort();
}

bool Space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The end of the value at text[i], one byte at a time, or npos. A backslash escapes a quote or
// a backslash after it wherever it stands, as in the splitter: outside strings it is not JSON,
// and the decoder refuses it afterwards.
size_t WalkValue(const std::string& text, size_t i) {
  if (i >= text.size()) return std::string::npos;
  char c = text[i];
  if (c != '"' && c != '{' && c != '[') {
    while (i < text.size() && !Space(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
  }
  int depth = 0;
  bool in_string = false;
  for (; i < text.size(); ++i) {
    char b = text[i];
    if (in_string) {
      if (b == '\\') {
        ++i;
      } else if (b == '"') {
        in_string = false;
        if (depth == 0) return i + 1;
      }
    } else if (b == '\\') {
      if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
    } else if (b == '"') {
      in_string = true;
    } else if (b == '{' || b == '[') {
      ++depth;
    } else if ((b == '}' || b == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string::npos;
}

// The elements as (offset, length), or false when the list is not closed or not separated by
// commas.
bool WalkElements(const std::string& text, std::vector<std::pair<size_t, size_t>>& out) {
  size_t i = 1;
  while (i < text.size() && Space(text[i])) ++i;
  if (i < text.size() && text[i] == ']') return true;
  while (true) {
    while (i < text.size() && Space(text[i])) ++i;
    size_t end = WalkValue(text, i);
    if (end == std::string::npos || end == i) return false;
    out.emplace_back(i, end - i);
    i = end;
    while (i < text.size() && Space(text[i])) ++i;
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    return i < text.size() && text[i] == ']';
  }
}

// The deepest nesting of brackets outside strings, a closing bracket with none open passed over.
size_t WalkDepth(const std::string& text) {
  size_t depth = 0, most = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char b = text[i];
    if (in_string) {
      if (b == '\\') ++i;
      else if (b == '"') in_string = false;
    } else if (b == '\\') {
      if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
    } else if (b == '"') {
      in_string = true;
    } else if (b == '{' || b == '[') {
      most = std::max(most, ++depth);
    } else if ((b == '}' || b == ']') && depth > 0) {
      --depth;
    }
  }
  return most;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = "[" + std::string(reinterpret_cast<const char*>(data), size);
  std::vector<detail::Span> elements;
  bool accepted = detail::ArrayElements(detail::Span{text.data(), text.size(), text.size()}, elements);
  std::vector<std::pair<size_t, size_t>> walked;
  bool walk_ok = WalkElements(text, walked);
  if (walk_ok != accepted)
    Fail(std::string("the splitter ") + (accepted ? "accepts" : "refuses") + " what the walk " +
             (walk_ok ? "accepts" : "refuses"),
         text);
  if (walk_ok) {
    if (walked.size() != elements.size())
      Fail(std::to_string(elements.size()) + " elements against " + std::to_string(walked.size()), text);
    for (size_t k = 0; k < walked.size(); ++k) {
      auto offset = static_cast<size_t>(elements[k].data - text.data());
      if (offset != walked[k].first || elements[k].size != walked[k].second)
        Fail("element " + std::to_string(k) + " at " + std::to_string(offset) + "+" +
                 std::to_string(elements[k].size) + " against " + std::to_string(walked[k].first) + "+" +
                 std::to_string(walked[k].second),
             text);
    }
  }
  size_t depth = WalkDepth(text);
  for (size_t limit : {depth - 1, depth, size_t{1}, size_t{3}}) {
    if (limit > depth + 1) continue;  // depth - 1 of zero
    if (detail::NestsDeeperThan(text.data(), text.size(), limit) != (depth > limit))
      Fail("the nesting bound " + std::to_string(limit) + " misjudges a depth of " + std::to_string(depth), text);
  }
  return 0;
}
