#include "platform/url/url.h"

#include <curl/curl.h>

#include <memory>

namespace tarnwick::platform::url {
namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

std::string Escape(std::string_view value, bool space_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (unsigned char c : value) {
    if (Unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && space_as_plus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// Where the authority of a URL begins: after "scheme:" and its slashes (libcurl takes one to
// three as well as two, and any letters, digits, "+", "-" and "." as a scheme, a digit first
// included), after the slashes of a "//host" reference, else at the start, since libcurl
// completes a URL written without scheme ("user:secret@host/x").
size_t AuthorityStart(std::string_view url) {
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
  };
  size_t i = 0;
  while (i < url.size() && scheme_char(url[i])) ++i;
  if (i > 0 && i + 1 < url.size() && url[i] == ':' && url[i + 1] == '/') ++i;
  else i = 0;
  while (i < url.size() && url[i] == '/') ++i;
  return i;
}

// Where the password of a URL's user information lies: [begin, end) in the text, or an empty
// range when there is none. The authority ends at the first "/", "?" or "#". From the first
// ":" to the last "@" of the authority: whether a parser splits user information at the first
// or the last "@", the password lies inside.
struct Span {
  size_t begin = 0, end = 0;
};

Span PasswordSpan(std::string_view url) {
  size_t start = AuthorityStart(url);
  size_t stop = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, stop == std::string_view::npos ? url.npos : stop - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return {};
  return {start + colon + 1, start + at};
}

}  // namespace

bool IsDotSegment(std::string_view segment) { return segment == "." || segment == ".."; }

std::string EscapeDotSegment(std::string value) {
  if (value == ".") return "%2E";
  if (value == "..") return "%2E%2E";
  return value;
}

std::string EscapeValue(std::string_view value) { return EscapeDotSegment(Escape(value, false)); }

std::string_view PasswordOf(std::string_view url) {
  Span s = PasswordSpan(url);
  return url.substr(s.begin, s.end - s.begin);
}

std::string Redacted(std::string_view url) {
  Span s = PasswordSpan(url);
  if (s.begin == s.end) return std::string(url);
  std::string out;
  out.reserve(url.size() + 3);
  out.append(url.substr(0, s.begin)).append("***").append(url.substr(s.end));
  return out;
}

std::string Unescape(std::string_view s, Plus plus) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plus == Plus::Space) {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}
std::string EscapeQuery(std::string_view value) { return Escape(value, true); }

Result<URL> Parse(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS | CURLU_ALLOW_SPACE);
  if (rc != CURLUE_OK) {
    return std::unexpected(NewError("parse \"" + Redacted(text) + "\": " + curl_url_strerror(rc)));
  }
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  URL u;
  u.scheme = part(CURLUPART_SCHEME);
  u.host = part(CURLUPART_HOST);
  u.port = part(CURLUPART_PORT);
  u.path = part(CURLUPART_PATH);
  u.query = part(CURLUPART_QUERY);
  if (u.host.size() > 1 && u.host.front() == '[') u.host = u.host.substr(1, u.host.size() - 2);
  if (u.path.empty()) u.path = "/";
  return u;
}

}  // namespace tarnwick::platform::url
