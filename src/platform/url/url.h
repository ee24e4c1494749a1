// URL parsing (libcurl's URL parser) and percent-encoding of values for their place.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::url {

struct URL {
  std::string scheme;
  std::string host;      // without brackets for IPv6
  std::string port;      // empty when not given
  std::string path;      // as written, "/" when empty
  std::string query;     // without "?"
  std::string Authority() const { return port.empty() ? host : host + ":" + port; }
  // Path and query as sent in a request line.
  std::string RequestURI() const { return query.empty() ? path : path + "?" + query; }
};

// Parses an absolute http(s) URL; anything else is an error.
Result<URL> Parse(const std::string& text);

// Letters, digits, "-", ".", "_", "~" stay; every other byte becomes %XX (upper-case hex).
// Used for path segments, query keys and query values alike, so a value can never add a
// segment or a parameter. A value that is exactly "." or ".." is escaped whole ("%2E",
// "%2E%2E"): as a segment it would otherwise remove itself or its parent from the path.
std::string EscapeValue(std::string_view value);

// Whether a path segment is "." or "..", which every URL resolver removes or resolves.
bool IsDotSegment(std::string_view segment);
// "%2E" for ".", "%2E%2E" for ".."; other values unchanged.
std::string EscapeDotSegment(std::string value);

// The URL for messages and logs: a password in its user information becomes "***", the user
// name stays ("https://user:***@host/path"). Everything between the first ":" of the user
// information and the last "@" of the authority counts as password, whichever way a parser
// splits it. A URL without a password comes back byte for byte.
std::string Redacted(std::string_view url);
// The password part of a URL's user information as Redacted sees it, or "" when none.
std::string_view PasswordOf(std::string_view url);

// Query escaping of form fields: like EscapeValue, but a space becomes "+".
std::string EscapeQuery(std::string_view value);

// How Unescape reads "+": as itself (paths) or as a space (query and form values).
enum class Plus { Literal, Space };
// Turns every "%XX" back into its byte; a "%" without two hex digits stays as it is.
std::string Unescape(std::string_view text, Plus plus);

}  // namespace tarnwick::platform::url
