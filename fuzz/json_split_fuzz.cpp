// The element splitter of large lists (the outline walker, cutting a list of records that is a
// member's value), against a plain byte-by-byte walk written here: for any text after a '[',
// the same element boundaries, or both refuse, whether the walker gets the text at once or in
// pieces as it would arrive (sizes taken from the text). Also the nesting bound checked before
// decoding, against the same walk's depth.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/json/outline.h"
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

// A record with a list of records: its list is what the walker cuts into elements.
struct Holder {
  std::vector<Holder> items;
  static const tarnwick::platform::json::Schema<Holder>& Schema() {
    static const auto& s = *new tarnwick::platform::json::Schema<Holder>{"Holder", {Field("items", &Holder::items)}};
    return s;
  }
};

// The list's elements as the walker finds them in `{"items":` + list + `}`, as (offset in the
// list, length); false when it finds no closed list. With `pieces`, the text is fed a few bytes
// at a time before the whole of it.
bool WalkerElements(const std::string& list, bool pieces, std::vector<std::pair<size_t, size_t>>& out) {
  const std::string prefix = R"({"items":)";
  const std::string doc = prefix + list + "}";
  detail::OutlineWalker walker(static_cast<const detail::RecordCodec&>(detail::CodecOf<Holder>()).Table(), false);
  if (pieces) {
    for (size_t at = 0; at < doc.size(); at += 1 + static_cast<unsigned char>(doc[at]) % 7)
      if (walker.Walk(doc.data(), at, /*complete=*/false) == detail::OutlineWalker::Step::Invalid) break;
  }
  walker.Walk(doc.data(), doc.size(), /*complete=*/true);
  if (walker.outline().members.empty()) return false;
  const detail::OutlineMember& member = walker.outline().members.front();
  for (const detail::Extent& e : member.elements) out.emplace_back(e.begin - prefix.size(), e.end - e.begin);
  return member.split && member.value.end != 0;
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
  std::vector<std::pair<size_t, size_t>> walked;
  bool walk_ok = WalkElements(text, walked);
  for (bool pieces : {false, true}) {
    std::vector<std::pair<size_t, size_t>> elements;
    bool accepted = WalkerElements(text, pieces, elements);
    const std::string how = pieces ? " (in pieces)" : "";
    if (walk_ok != accepted)
      Fail(std::string("the splitter ") + (accepted ? "accepts" : "refuses") + " what the walk " +
               (walk_ok ? "accepts" : "refuses") + how,
           text);
    if (!walk_ok) continue;
    if (walked.size() != elements.size())
      Fail(std::to_string(elements.size()) + " elements against " + std::to_string(walked.size()) + how, text);
    for (size_t k = 0; k < walked.size(); ++k) {
      if (elements[k] != walked[k])
        Fail("element " + std::to_string(k) + " at " + std::to_string(elements[k].first) + "+" +
                 std::to_string(elements[k].second) + " against " + std::to_string(walked[k].first) + "+" +
                 std::to_string(walked[k].second) + how,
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
