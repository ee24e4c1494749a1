// Escaping of values for paths and queries, and the masking of passwords in URLs: any bytes.
// Properties: every escaping decodes back to the value and holds no "/", "?" or "#" (a query
// escaping no "&" or "=" either), and a path escaping is never a dot segment; a path made
// from a template and the value has exactly the template's segments, the value whole in its
// own; a URL whose user information carries a password comes out of the redaction with exactly
// that password masked, whatever libcurl reads as its password lies inside the mask, and a URL
// without one comes out byte for byte.
#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/request_builder.h"
#include "platform/url/url.h"

namespace {

using namespace tarnwick;
namespace url = platform::url;

[[noreturn]] void Fail(const std::string& what, std::string_view input) {
  std::fprintf(stderr, "property violated: %s\ninput (%zu bytes): ", what.c_str(), input.size());
  for (unsigned char c : input) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

void CheckPathEscaping(const std::string& value, const std::string& escaped, const char* name) {
  if (url::Unescape(escaped, url::Plus::Literal) != value)
    Fail(std::string(name) + " does not decode back: " + escaped, value);
  if (escaped.find_first_of("/?#") != std::string::npos)
    Fail(std::string(name) + " leaves a path or query delimiter: " + escaped, value);
  if (url::IsDotSegment(escaped)) Fail(std::string(name) + " gives a dot segment: " + escaped, value);
}

std::vector<std::string> Split(std::string_view text, char at) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(at, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The template "/v1/{a}/x/{b}" with the value for both parameters: four segments, the value
// whole in the second and the fourth, nothing after the path.
void CheckTemplate(const std::string& value) {
  if (value.empty()) return;  // refused as an empty parameter
  core::RequestBuilder builder("GET");
  if (auto err = builder.ResolveRequestURL("https://h.example", "/v1/{a}/x/{b}", {{"a", value}, {"b", value}}))
    Fail("a value makes the URL unusable: " + err->Error(), value);
  auto parsed = url::Parse(builder.URL);
  if (!parsed) Fail("built URL does not parse: " + builder.URL, value);
  if (!parsed->query.empty() || builder.URL.find('#') != std::string::npos)
    Fail("value reaches past the path: " + builder.URL, value);
  std::vector<std::string> segments = Split(parsed->path, '/');
  if (segments.size() != 5 || !segments[0].empty())
    Fail("segment count changed: " + parsed->path, value);
  if (segments[1] != "v1" || segments[3] != "x") Fail("template segments moved: " + parsed->path, value);
  for (size_t i : {size_t{2}, size_t{4}}) {
    if (url::IsDotSegment(segments[i])) Fail("dot segment in path: " + parsed->path, value);
    if (url::Unescape(segments[i], url::Plus::Literal) != value)
      Fail("value not whole in its segment: " + parsed->path, value);
  }
}

// What libcurl, reading the text as a request URL, takes for the password (as written).
std::string CurlPassword(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(),
                   CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return {};
  char* password = nullptr;
  std::string out;
  if (curl_url_get(handle.get(), CURLUPART_PASSWORD, &password, 0) == CURLUE_OK && password) out = password;
  curl_free(password);
  return out;
}

// Any text as a URL: the redaction replaces exactly the password span, libcurl's password lies
// inside it, and a text without a password stays as it is.
void CheckRedactionOfAnyText(const std::string& text) {
  std::string redacted = url::Redacted(text);
  std::string_view password = url::PasswordOf(text);
  if (password.empty()) {
    if (redacted != text) Fail("text without password changed: " + redacted, text);
  } else {
    size_t begin = static_cast<size_t>(password.data() - text.data());
    std::string expected = text.substr(0, begin) + "***" + text.substr(begin + password.size());
    if (redacted != expected) Fail("redaction is not the password span masked: " + redacted, text);
  }
  if (text.find('\0') != std::string::npos) return;  // not a C string for libcurl
  std::string curl_password = CurlPassword(text);
  if (!curl_password.empty() && password.find(curl_password) == std::string_view::npos)
    Fail("libcurl's password \"" + curl_password + "\" is outside the mask: " + redacted, text);
}

std::string Without(std::string_view text, std::string_view banned) {
  std::string out;
  for (char c : text)
    if (banned.find(c) == std::string_view::npos && c != '\0') out.push_back(c);
  return out;
}

// A URL made of a user, a password, a host and a path: the output is that URL with the
// password, and only the password, replaced by "***".
void CheckRedactionOfCredentials(std::string_view input) {
  std::vector<std::string> parts = Split(input, '\n');
  parts.resize(4);
  std::string user = Without(parts[0], ":@/?#");
  std::string password = Without(parts[1], "@/?#");
  // A host of its own, so that the URL without credentials has an authority to keep.
  std::string host = Without(parts[2], ":@/?#");
  if (host.empty()) host = "h";
  std::string path = parts[3];
  if (password.empty()) return;
  for (std::string scheme : {"https://", "http:/", ""}) {
    std::string text = scheme + user + ":" + password + "@" + host + "/" + path;
    std::string want = scheme + user + ":***@" + host + "/" + path;
    if (url::Redacted(text) != want) Fail("credentials not masked as expected: " + url::Redacted(text), input);
    std::string plain = scheme + host + "/" + path;
    if (url::Redacted(plain) != plain) Fail("URL without credentials changed", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string value(reinterpret_cast<const char*>(data), size);

  CheckPathEscaping(value, url::EscapeValue(value), "EscapeValue");
  CheckPathEscaping(value, core::PathEscape(value), "PathEscape");
  std::string query = url::EscapeQuery(value);
  if (url::Unescape(query, url::Plus::Space) != value) Fail("EscapeQuery does not decode back: " + query, value);
  if (query.find_first_of("/?#&=") != std::string::npos) Fail("EscapeQuery leaves a delimiter: " + query, value);

  CheckTemplate(value);
  CheckRedactionOfAnyText(value);
  CheckRedactionOfCredentials(value);
  return 0;
}
