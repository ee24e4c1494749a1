#include "client/request_executor.h"

#include <mutex>

#include "platform/term/console.h"
#include "platform/http/message.h"
#include "platform/term/interrupt.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"
#include "platform/url/url.h"

namespace tarnwick::client {

namespace http = platform::http;

namespace {

std::mutex pause_mutex;
RetryPause& Pause() {
  // An interrupt cuts the pause short, so a stop is never kept waiting by a retry.
  static RetryPause pause = [](std::chrono::seconds s) { platform::term::SleepUnlessInterrupted(s); };
  return pause;
}

}  // namespace

void SetRetryPause(RetryPause pause) {
  std::lock_guard lock(pause_mutex);
  Pause() = std::move(pause);
}

ExecutorResult executeRequestJson(const std::string& apiPath, const std::string& method,
                                  const std::string& data, const http::Headers* header,
                                  const auth::VellixAuthClient& service) {
  const std::string url = service.GetServiceURL() + apiPath;
  http::HttpRequest request;
  request.method = method;
  request.url = url;
  if (header) request.header = *header;
  if (!request.header.Has("Content-Type")) request.header.Set("Content-Type", "application/json");

  auto authenticator = service.BaseService->Options->Authenticator;
  auto& client = *service.BaseService->Client;
  platform::Result<http::HttpResponse> response = std::unexpected(platform::NewError(""));
  bool answered = false;
  for (int attempt = 1; attempt <= kMaxAttempts && !answered; ++attempt) {
    if (attempt >= 2) {
      RetryPause pause;
      {
        std::lock_guard lock(pause_mutex);
        pause = Pause();
      }
      pause(std::chrono::seconds(attempt));
      if (platform::term::Interrupted()) {
        return {platform::Buffer(), platform::NewError("interrupted before attempt " + std::to_string(attempt) +
                                                       ": " + response.error()->Error())};
      }
    }
    // Each attempt sends the same request with current credentials; the body is made anew
    // so that a later attempt sends it whole.
    request.body = data.empty() ? nullptr : std::make_shared<http::StringBody>(data);
    platform::Error failure = authenticator->Authenticate(request);
    if (!failure) {
      response = client.Do(request);
      if (response) answered = true;
      else failure = response.error();
    }
    if (!answered) {
      platform::term::Out(platform::Sprintf("Attempt %d/%d failed: %s. Retrying...\n", attempt,
                                               kMaxAttempts, failure->Error().c_str()));
      response = std::unexpected(failure);
    }
  }
  if (!answered) {
    platform::stdlog::Fatalf("Error processing HTTP request: %s", response.error()->Error().c_str());
  }

  if (response->status_code < 400) return {std::move(response->body), response->body_error};
  std::string body = response->body.str();
  platform::stdlog::Printf("Error executing request. Method: %s URL: %s. Response: %s %s",
                           method.c_str(), platform::url::Redacted(url).c_str(), response->status.c_str(),
                           body.c_str());
  return {platform::Buffer(), platform::NewError(body)};
}

}  // namespace tarnwick::client
