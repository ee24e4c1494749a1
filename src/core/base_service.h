// What every service client shares: its options (service URL, authenticator), the transport
// that sends its requests and a user agent; plus the turning of failed HTTP answers into
// problems.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "core/authenticator.h"
#include "core/detailed_response.h"
#include "core/sdk_problem.h"
#include "platform/http/client.h"
#include "platform/json/value.h"

namespace tarnwick::core {

struct ServiceOptions {
  std::string URL;
  std::shared_ptr<core::Authenticator> Authenticator;
  bool EnableGzipCompression = false;  // carried, never read
};

struct BaseService {
  std::shared_ptr<ServiceOptions> Options;  // the record given to NewBaseService
  platform::http::Headers DefaultHeaders;   // stays empty
  std::shared_ptr<platform::http::Transport> Client;  // the one given to NewBaseService, or a default client
  std::string UserAgent;

  const std::string& GetServiceURL() const { return Options->URL; }
  // Stores the user agent (an empty text is replaced by the built one).
  void SetUserAgent(std::string userAgent);
  // "kestro-corvale-5.21.0 (arch=...; os=...; ...)".
  std::string buildUserAgent() const;
  // Switches certificate checks off for this service's transport only; TLS 1.2 stays the minimum.
  void DisableSSLVerification();
};

// Validates the options (URL characters, authenticator present and valid) and builds the
// service over `transport`, which the caller built with its final settings (none: a new default
// HTTP client), so that nothing is built only to be replaced.
platform::Result<std::shared_ptr<BaseService>> NewBaseService(
    std::shared_ptr<ServiceOptions> options, std::shared_ptr<platform::http::Transport> transport = nullptr);

// A new HTTP client with the default settings (no overall time limit).
std::shared_ptr<platform::http::HttpClient> DefaultHTTPClient();

// "(arch=amd64; os=linux; gcc=12.2.0)": the system part of every user agent.
std::string SystemInfo();

// The detailed response of an answer and its Content-Type.
std::pair<std::shared_ptr<DetailedResponse>, std::string> getDetailedResponseAndContentType(
    const platform::http::HttpResponse* response);

// Turns an answer with a status outside 200..299 into its detailed response and a problem.
std::pair<std::shared_ptr<DetailedResponse>, std::shared_ptr<SDKProblem>> processErrorResponse(
    const platform::http::HttpResponse& response);

// Decodes the first JSON value of the bytes, which must be an object.
platform::Result<platform::json::Value> decodeAsMap(std::string_view bytes);

// application/json, application/merge-patch+json or application/vnd.*+json, with parameters.
bool IsJSONMimeType(const std::string& mimeType);

// True for an empty pointer.
template <class T>
bool IsNil(const std::shared_ptr<T>& value) {
  return value == nullptr;
}
template <class T>
bool IsNil(const T* value) {
  return value == nullptr;
}

}  // namespace tarnwick::core
