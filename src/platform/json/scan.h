// Reading JSON text without building values. Finding where an object or array ends: brackets
// are counted outside strings, 64 bytes at a time, with the string and escape state carried
// across blocks as bit masks. A gigabyte listing is cut into its elements this way (by the
// outline walker, as the bytes arrive) for decoding on several threads; every other place that needs the end of a value (a member of a large document, the first
// value of an error body) asks the same walk.
// The same blocks bound the nesting of a whole answer before any parser walks it. And a plain
// byte walk checks the syntax of values the tool skips, so that an odd value it never reads
// (a huge number, a lone surrogate escape) cannot stop a migration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::json::detail {

// Deeper nesting than this is refused before any parser sees the text: answers nest a few
// levels, and recursion over a hostile answer must stay far from the end of a thread's stack.
inline constexpr size_t kMaxDepth = 1024;
inline constexpr const char* kTooDeep = "json: nesting deeper than 1024 levels";

// text[open] is '{' or '['. Returns the position just past the bracket that closes it, or
// npos when the text ends first. Brackets of either kind count alike: the scan only cuts
// the text, and the decoder checks the JSON itself afterwards. With a `limit`, the same walk
// also bounds the nesting: a value nested deeper than `limit` (its own bracket counting as 1)
// gives npos and sets `too_deep`.
size_t MatchingClose(const char* text, size_t size, size_t open, size_t limit = SIZE_MAX, bool* too_deep = nullptr);

// The first position at or after pos that is not JSON white space.
size_t SkipSpace(const char* text, size_t size, size_t pos);

// The end of the JSON value that starts at text[pos] (after white space), found by matching
// brackets and strings only; npos when the value is not closed. Sets `start` to its first
// byte. A string ends at its closing quote, an object or array where MatchingClose says, and
// any other token at the next comma, closing bracket or white space. `limit` and `too_deep`
// as for MatchingClose.
size_t ScanValue(const char* text, size_t size, size_t pos, size_t& start, size_t limit = SIZE_MAX,
                 bool* too_deep = nullptr);

// A span of JSON text inside a padded buffer: `capacity` bytes are readable from `data`.
struct Span {
  const char* data;
  size_t size;
  size_t capacity;
};

// Whether brackets outside strings nest deeper than `limit` anywhere in the text. Either kind
// counts alike, and a closing bracket with none open is passed over (the text is then not
// JSON, which the decoder finds).
bool NestsDeeperThan(const char* text, size_t size, size_t limit);

// Where and why a text is not exactly one JSON value with nothing but white space around it.
struct SyntaxFault {
  size_t offset;
  const char* reason;
};

// The first fault of the text, by the JSON grammar alone: structure, string escapes (a lone
// surrogate escape is well-formed), UTF-8 (invalid bytes are refused in strings as everywhere
// else), literals and numbers (of any size). Nesting deeper than kMaxDepth is a fault too.
std::optional<SyntaxFault> FindSyntaxFault(std::string_view text);

// The error that names a fault: "json: syntax error at offset N: why".
Error SyntaxFaultError(const SyntaxFault& fault);

// The error of invalid JSON text: its first fault by the grammar, the same whichever decoder met
// which fault first; `found` (the decoder's own) when the grammar finds none.
Error InvalidJson(std::string_view text, Error found);

// The length of a string's text up to its closing quote, from just after the opening one, and
// whether it holds escapes. The string must be closed, with 63 bytes readable after the quote
// (simdjson's padding, and the buffer's, is 64).
size_t StringBodyLength(const char* body, bool& escaped);

// The text of a JSON string between its quotes, unescaped; a lone surrogate escape becomes
// U+FFFD. False when an escape is malformed.
bool Unescape(std::string_view quoted_body, std::string& out);

}  // namespace tarnwick::platform::json::detail
