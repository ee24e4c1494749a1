/*
 * Turns the collected method, URL, headers, query and form into one request ready to send.
 * ResolveRequestURL sets URL, the JSON setters fill Body and AddFormData fills Form; Build comes
 * last because it reads them all. A non-empty form replaces Body, gzip then wraps the result, and
 * the URL's own query is merged with Query. Build writes the final Body and its headers back into
 * the builder.
 */
#include "core/request_builder.h"

#include <re2/re2.h>

#include <algorithm>

#include "core/base_service.h"
#include "core/sdk_problem.h"
#include "platform/url/url.h"

namespace tarnwick::core {

namespace http = platform::http;
using platform::Error;

namespace {

// Works byte by byte, so a UTF-8 character gives one escape per byte: C3 A9 becomes "%C3%A9". The
// bytes are unsigned because a negative char would index outside kHex. "%" is not kept, so text
// that is already escaped is escaped again: "%20" becomes "%2520".
std::string EscapeSegment(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty pattern matches at every position.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// A method is a token: visible characters without separators.
bool ValidMethod(const std::string& method) {
  // all_of is true for an empty range, so the empty method needs its own test.
  if (method.empty()) return false;
  return std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return c > 32 && c < 127 && std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) ==
                                    std::string_view::npos;
  });
}

// "a=1&b=2" encoded again with names in ascending order, values of a name in their order.
std::string EncodeQuery(const std::multimap<std::string, std::string>& pairs) {
  // A name with an empty value still gets its "=", so "flag" comes out as "flag=".
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += platform::url::EscapeQuery(name) + "=" + platform::url::EscapeQuery(value);
  }
  return out;
}

// The pointer leads into `contents` or the string it shares and owns nothing. Null means a stream,
// a file, a JSON entry or an empty shared pointer; Build reports them alike.
const std::string* TextOf(const FormContents& contents) {
  if (auto* s = std::get_if<std::string>(&contents)) return s;
  if (auto* p = std::get_if<std::shared_ptr<const std::string>>(&contents)) return p->get();
  return nullptr;
}

}  // namespace

// The order matters: EscapeSegment would turn the "%" of a finished "%2E" into "%25", and it
// leaves dots alone, so the dot test still sees them.
std::string PathEscape(const std::string& value) {
  // "." and ".." are dot segments, which would drop themselves or the segment before them
  // from the path: they are escaped whole. Values that merely contain dots stay as they are.
  return platform::url::EscapeDotSegment(EscapeSegment(value));
}

// An escape already in the path cannot turn into a slash here: "%2F" is first escaped to "%252F",
// which the replacements don't match. The braces come back so that ResolveRequestURL can find its
// "{name}" placeholders.
std::string EscapePathForURL(const std::string& path) {
  std::string out = EscapeSegment(path);
  ReplaceAll(out, "%2F", "/");
  ReplaceAll(out, "%7B", "{");
  ReplaceAll(out, "%7D", "}");
  return out;
}

// Service path "/v1/" with path "/keys/{id}" and id "a/b" ends in "/v1/keys/a%2Fb". URL is
// assigned only after the result has parsed, so a failure leaves its former value. With an empty
// path the parameters are not looked at.
Error RequestBuilder::ResolveRequestURL(const std::string& serviceURL, const std::string& path,
                                        const std::map<std::string, std::string>& pathParams) {
  if (serviceURL.empty()) {
    return SDKErrorf(platform::NewError("service URL is empty"), "", "service-url-missing",
                     coreComponent());
  }
  std::string urlText = serviceURL;
  if (!path.empty()) {
    std::string escaped = EscapePathForURL(path);
    for (const auto& [name, value] : pathParams) {
      // An empty value is refused even when the path has no placeholder of that name.
      if (value.empty()) {
        return SDKErrorf(platform::NewError("path parameter '" + name + "' is empty"), "",
                         "empty-path-param", coreComponent());
      }
      // PathEscape also escapes braces, so a value such as "{b}" cannot pass for the placeholder
      // of a later parameter.
      ReplaceAll(escaped, "{" + name + "}", PathEscape(value));
    }
    // Leaves one slash at the seam: "/v1/" and "/keys" lose one, "/v1" and "keys" gain one, and
    // the two mixed cases fit as they are.
    bool urlSlash = serviceURL.ends_with('/');
    bool pathSlash = escaped.starts_with('/');
    if (urlSlash && pathSlash) escaped.erase(0, 1);
    else if (!urlSlash && !pathSlash) escaped.insert(0, "/");
    urlText += escaped;
  }
  auto parsed = platform::url::Parse(urlText);
  if (!parsed) {
    // The parser's message quotes the URL with any password masked.
    return SDKErrorf(platform::NewError("error parsing service URL: " + parsed.error()->Error()), "",
                     "bad-url", coreComponent());
  }
  URL = urlText;
  return nullptr;
}

RequestBuilder& RequestBuilder::AddFormData(const std::string& fieldName, std::string fileName,
                                            std::string contentType, FormContents contents) {
  // `file` points into `contents`, so the name has to be taken before the contents are moved into
  // the entry. "/tmp/a.json" gives "a.json"; a name passed by the caller wins.
  if (auto* file = std::get_if<OpenFile>(&contents); file && fileName.empty()) {
    size_t slash = file->path.find_last_of('/');
    fileName = slash == std::string::npos ? file->path : file->path.substr(slash + 1);
  }
  Form[fieldName].push_back({std::move(fileName), std::move(contentType), std::move(contents)});
  return *this;
}

// Body changes only when the encoder succeeds. A non-empty Form still replaces this body in Build.
Error RequestBuilder::SetBodyContentJSON(const JsonEncoder& encode) {
  platform::json::Writer w;
  if (Error err = encode(w)) {
    return SDKErrorf(platform::NewError("Could not encode JSON body:\n" + err->Error()), "",
                     "bad-encode", coreComponent());
  }
  Body = std::make_shared<http::StringBody>(w.Take() + "\n");
  return nullptr;
}

Error RequestBuilder::SetBodyContentJSON(const platform::json::Value& value) {
  return SetBodyContentJSON([&](platform::json::Writer& w) -> Error {
    w.WriteValue(value);
    return nullptr;
  });
}

platform::Result<http::HttpRequest> RequestBuilder::Build() {
  if (!Form.empty()) {
    auto contentTypes = Header.Values("Content-Type");
    // The comparison is exact and looks at the first value only; any other content type leads to
    // the multipart branch.
    if (!contentTypes.empty() && contentTypes.front() == "application/x-www-form-urlencoded") {
      std::multimap<std::string, std::string> pairs;
      for (const auto& [name, entries] : Form) {
        for (const auto& entry : entries) {
          const std::string* text = TextOf(entry.contents);
          if (!text) {
            return std::unexpected(SDKErrorf(
                platform::NewError("form field '" + name + "' is not a text"), "",
                "create-form-error", coreComponent()));
          }
          // Only name and text are sent in this form; an entry's file name and content type are
          // not used.
          pairs.emplace(name, *text);
        }
      }
      Body = std::make_shared<http::StringBody>(EncodeQuery(pairs));
    } else {
      auto multipart = createMultipartFormRequestBody();
      if (!multipart) {
        return std::unexpected(RepurposeSDKProblem(multipart.error(), "create-multipart-error"));
      }
      Body = multipart->first;
      // The header must name the same boundary as the body, so it replaces a content type set
      // earlier.
      Header.Set("Content-Type", multipart->second);
    }
  }
  // Runs after the form step, which decides the body to compress. A "gzip" already among the
  // encodings marks the body as compressed, so it is not wrapped again.
  if (Body && EnableGzipCompression) {
    auto encodings = Header.Values("Content-Encoding");
    if (std::find(encodings.begin(), encodings.end(), "gzip") == encodings.end()) {
      Body = NewGzipCompressionReader(Body);
      Header.Add("Content-Encoding", "gzip");
    }
  }
  if (!ValidMethod(Method)) {
    auto cause = platform::NewError("net/http: invalid method \"" + Method + "\"");
    return std::unexpected(SDKErrorf(cause, "Failed to build request:\n" + cause->Error(),
                                     "new-request-error", coreComponent()));
  }
  // URL is a public field and may have been set without ResolveRequestURL, so it is parsed here
  // too.
  auto parsed = platform::url::Parse(URL);
  if (!parsed) {
    return std::unexpected(SDKErrorf(parsed.error(), "Failed to build request:\n" +
                                     parsed.error()->Error(), "new-request-error", coreComponent()));
  }

  http::HttpRequest request;
  request.method = Method;
  request.header = Header;
  request.body = Body;
  if (std::string host = Header.Get("Host"); !host.empty()) request.host = host;

  // A multimap keeps equal names in insertion order, so the URL's values come before those of
  // Query: "?b=2&a=1" with a=3 in Query gives "a=1&a=3&b=2".
  std::multimap<std::string, std::string> query;
  std::string_view raw = parsed->query;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (pair.empty()) continue;
    // The pair is split before it is decoded, so an escaped "&" or "=" stays part of its name or
    // value. Without "=" the whole pair is the name.
    size_t eq = pair.find('=');
    query.emplace(platform::url::Unescape(pair.substr(0, eq), platform::url::Plus::Space),
                  eq == std::string_view::npos ? std::string() : platform::url::Unescape(pair.substr(eq + 1), platform::url::Plus::Space));
  }
  for (const auto& [name, values] : Query)
    for (const auto& value : values) query.emplace(name, value);
  // Drops the old query, which is already merged, and any fragment; without either, find_first_of
  // gives npos and the whole URL stays.
  std::string base = URL.substr(0, URL.find_first_of("?#"));
  std::string encoded = EncodeQuery(query);
  request.url = encoded.empty() ? base : base + "?" + encoded;
  return request;
}

bool IsJSONPatchMimeType(const std::string& mimeType) {
  if (mimeType.empty()) return false;
  // Compiled once, on the first call that gets here. The anchors make PartialMatch cover the whole
  // text: a suffix is accepted only after ";".
  static const RE2 kPatch(R"((?i)^application\/json\-patch\+json(\s*;.*)?$)");
  return RE2::PartialMatch(mimeType, kPatch);
}

}  // namespace tarnwick::core
