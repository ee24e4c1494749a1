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
// segment or a parameter.
std::string EscapeValue(std::string_view value);

// Query escaping of form fields: like EscapeValue, but a space becomes "+".
std::string EscapeQuery(std::string_view value);

// How Unescape reads "+": as itself (paths) or as a space (query and form values).
enum class Plus { Literal, Space };
// Turns every "%XX" back into its byte; a "%" without two hex digits stays as it is.
std::string Unescape(std::string_view text, Plus plus);

}  // namespace tarnwick::platform::url
