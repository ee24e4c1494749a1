/*
 * Builds the service object that clients share and turns failed HTTP answers into problems.
 * NewBaseService checks the options before it creates anything, then sets the transport and the
 * user agent. For a failed answer, processErrorResponse copies status and headers into a
 * DetailedResponse, then picks the problem by what the body allows: unreadable, a JSON object,
 * other content, or empty. Each case has its own discriminator, so callers can tell them apart.
 */
#include "core/base_service.h"

#include <re2/re2.h>

#include "core/error_body.h"
#include "core/log.h"
#include "platform/strfmt.h"

namespace tarnwick::core {

namespace http = platform::http;

std::string SystemInfo() {
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  return platform::Sprintf("(arch=%s; os=linux; gcc=%d.%d.%d)", arch, __GNUC__, __GNUC_MINOR__,
                           __GNUC_PATCHLEVEL__);
}

std::shared_ptr<http::HttpClient> DefaultHTTPClient() {
  return std::make_shared<http::HttpClient>(http::ClientSettings{});
}

std::string BaseService::buildUserAgent() const {
  return platform::Sprintf("%s-%s %s", "kestro-corvale", kCoreVersion, SystemInfo().c_str());
}

void BaseService::SetUserAgent(std::string userAgent) {
  // An empty text restores the built user agent, so the field never ends up empty.
  if (userAgent.empty()) userAgent = buildUserAgent();
  UserAgent = std::move(userAgent);
  sdkLogger().Debug("Set User-Agent: %s\n", UserAgent.c_str());
}

void BaseService::DisableSSLVerification() {
  // A BaseService made without NewBaseService may have no transport yet; it gets one here so that
  // the setting has somewhere to go.
  if (!Client) Client = DefaultHTTPClient();
  Client->DisableTLSVerification();
  sdkLogger().Debug("Disabled SSL verification in HTTP client");
}

platform::Result<std::shared_ptr<BaseService>> NewBaseService(std::shared_ptr<ServiceOptions> options,
                                                              std::shared_ptr<http::Transport> transport) {
  // The checks run in a fixed order and the first failure is returned: URL, then authenticator
  // present, then authenticator valid. The presence check must come before Validate(), which is
  // called through that pointer.
  if (HasBadFirstOrLastChar(options->URL)) {
    return std::unexpected(
        SDKErrorf(platform::NewError(InvalidPropertyMessage("URL")), "", "bad-char", coreComponent()));
  }
  if (IsNil(options->Authenticator)) {
    return std::unexpected(SDKErrorf(
        platform::NewError("Authentication information was not properly configured."), "",
        "missing-auth", coreComponent()));
  }
  if (platform::Error err = options->Authenticator->Validate()) {
    return std::unexpected(RepurposeSDKProblem(err, "auth-validation-failed"));
  }
  auto service = std::make_shared<BaseService>();
  // From here the service holds the options, and the local pointer is empty; the checks above had
  // to finish first.
  service->Options = std::move(options);
  service->Client = transport ? std::move(transport) : DefaultHTTPClient();
  service->SetUserAgent(service->buildUserAgent());
  return service;
}

std::pair<std::shared_ptr<DetailedResponse>, std::string> getDetailedResponseAndContentType(
    const http::HttpResponse* response) {
  if (!response) return {nullptr, ""};
  auto detailed = std::make_shared<DetailedResponse>();
  detailed->StatusCode = response->status_code;
  detailed->Headers = response->header;
  return {detailed, response->header.Get("Content-Type")};
}

std::pair<std::shared_ptr<DetailedResponse>, std::shared_ptr<SDKProblem>> processErrorResponse(
    const http::HttpResponse& response) {
  auto [detailed, contentType] = getDetailedResponseAndContentType(&response);
  std::string reason(http::StatusText(response.status_code));
  // Tested before the body itself, because a failed read can leave part of a body that would
  // otherwise be taken for the whole answer.
  if (response.body_error) {
    return {detailed,
            SDKErrorf(httpErrorf(reason, detailed),
                      "An error occurred while reading the response body: " +
                          response.body_error->Error(),
                      "cant-read-error-body", coreComponent())};
  }
  if (!response.body.empty()) {
    // A JSON content type is not enough: when the body does not decode to an object, control falls
    // through and it is kept as raw text, with the status text as the message.
    if (IsJSONMimeType(contentType)) {
      if (auto object = decodeAsMap(response.body.view())) {
        detailed->Result = *object;
        std::string message = getErrorMessage(*object, response.status_code);
        return {detailed, SDKErrorf(httpErrorf(message, detailed), "", "json-error-body",
                                    coreComponent())};
      }
    }
    detailed->RawResult = response.body.str();
    return {detailed,
            SDKErrorf(httpErrorf(reason, detailed), "", "non-json-error-body", coreComponent())};
  }
  return {detailed, SDKErrorf(httpErrorf(reason, detailed), "", "no-error-body", coreComponent())};
}

platform::Result<platform::json::Value> decodeAsMap(std::string_view bytes) {
  // Only the first object or array is parsed, so text after it does no harm: for {"a":1} followed
  // by other text, the first 7 bytes are decoded. A length of 0 sends all the bytes to the parser.
  size_t length = platform::json::FirstCompositeValueLength(bytes);
  auto decoded = length ? platform::json::Parse(bytes.substr(0, length))
                        : platform::json::Parse(bytes);  // for the decoder's own error text
  if (decoded && decoded->IsObject()) return *decoded;
  // Two failures meet here: bytes that did not parse keep the parser's error, while a value such
  // as [1] parsed well but is no object and gets a message of its own.
  platform::Error cause =
      decoded ? platform::NewError("cannot decode a JSON value that is not an object into a map")
              : decoded.error();
  return std::unexpected(SDKErrorf(cause, "", "decode-error", coreComponent()));
}

bool IsJSONMimeType(const std::string& mimeType) {
  if (mimeType.empty()) return false;
  // Compiled once, on first use. Case is ignored and both ends are anchored: "Application/JSON;
  // charset=utf-8" and "application/vnd.x+json" match, while "application/jsonp" does not, since
  // only a parameter may follow the type.
  static const RE2 kJson(
      R"((?i)^application\/((json)|(merge\-patch\+json)|(vnd\..*\+json))(\s*;.*)?$)");
  return RE2::PartialMatch(mimeType, kJson);
}

}  // namespace tarnwick::core
