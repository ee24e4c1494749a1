/*
 * Renders a request or a response as HTTP/1.1 text: first line, headers, blank line, then the
 * whole body.
 */
#include "platform/http/dump.h"

#include "platform/url/url.h"

namespace tarnwick::platform::http {

Result<std::string> DumpRequest(HttpRequest& request) {
  auto target = url::Parse(request.url);
  if (!target) return std::unexpected(target.error());
  std::string body;
  if (request.body) {
    if (const std::string* held = request.body->InMemory()) {
      body = *held;
    } else {
      // Reading uses up a streamed body, so the request gets an in-memory copy in its place and
      // can still be sent after the dump.
      auto all = ReadAll(*request.body);
      if (!all) return std::unexpected(all.error());
      body = *all;
      request.body = std::make_shared<StringBody>(body);
    }
  }
  std::string out = (request.method.empty() ? "GET" : request.method) + " " +
                    target->RequestURI() + " HTTP/1.1\r\n";
  // A host set on the request wins over the one in its URL.
  out += "Host: " + (request.host.empty() ? target->Authority() : request.host) + "\r\n";
  for (const auto& [name, values] : request.header.Entries())
    for (const auto& value : values) out += name + ": " + value + "\r\n";
  // A 5-byte body gives "Content-Length: 5", an empty one 0; without a body object the line is
  // left out.
  if (request.body && !request.header.Has("Content-Length"))
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string DumpResponse(const HttpResponse& response) {
  std::string out = response.proto + " " + response.status + "\r\n";
  // Only stored headers are printed; no length is worked out here.
  for (const auto& [name, values] : response.header.Entries())
    for (const auto& value : values) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out.append(response.body.view());
  return out;
}

}  // namespace tarnwick::platform::http
