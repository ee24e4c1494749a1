/*
 * Sends one JSON call to a service and repeats it under the client's RetryPolicy until an answer
 * stands or a stop condition ends it. Each pass of the loop waits, authenticates, asks beforeSend
 * and then sends. A failed authentication or transport leads to the next pass unless the failure
 * is lasting, and an answer ends the loop unless it is throttled and attempts remain. A throttled
 * answer sets the policy's ThrottleGate, which also holds back other calls sharing that gate. The
 * facts are gathered along the way and go out with whichever result ends the call.
 */
#include "client/request_executor.h"

#include "client/connection_hint.h"

#include "platform/term/console.h"
#include "platform/http/message.h"
#include "platform/term/interrupt.h"
#include "platform/stdlog/stdlog.h"
#include "platform/strfmt.h"
#include "platform/url/url.h"

namespace tarnwick::client {

namespace http = platform::http;

namespace {

// An answer that asks the caller to slow down: 429, or 503 with a Retry-After.
bool IsThrottled(const http::HttpResponse& response) {
  return response.status_code == 429 || (response.status_code == 503 && response.header.Has("Retry-After"));
}

}  // namespace

ExecutorResult executeRequestJson(const std::string& apiPath, const std::string& method,
                                  const std::string& data, const http::Headers* header,
                                  const auth::VellixAuthClient& service, http::BodySink* sink,
                                  OnInterrupt onInterrupt, const BeforeSend& beforeSend) {
  const std::string url = service.GetServiceURL() + apiPath;
  http::HttpRequest request;
  request.method = method;
  request.url = url;
  request.body_sink = sink;
  if (onInterrupt == OnInterrupt::Abandon) request.cancelled = &platform::term::Interrupted;
  if (header) request.header = *header;
  // A content type given by the caller stands; JSON is only the default.
  if (!request.header.Has("Content-Type")) request.header.Set("Content-Type", "application/json");

  auto authenticator = service.BaseService->Options->Authenticator;
  http::Transport& transport = *service.BaseService->Client;
  const RetryPolicy& retry = service.Retry;
  // Starts as an error so that a policy with no attempts still has one to read after the loop.
  platform::Result<http::HttpResponse> response = std::unexpected(platform::NewError(""));
  bool answered = false;
  std::string last_failure;
  bool throttled = false;  // the last attempt was answered "too many requests" and is retried
  CallFacts facts;
  // Moves `facts` out, so it may run only once in a call, as part of a return.
  auto withFacts = [&facts](platform::memory::Buffer body, platform::Error error, bool inSink = false) {
    return ExecutorResult{std::move(body), std::move(error), inSink, std::move(facts)};
  };
  auto reportAttempt = [&](int attempt, const std::string& why) {
    platform::term::Out(
        platform::Sprintf("Attempt %d/%d failed: %s. Retrying...\n", attempt, retry.attempts, why.c_str()));
  };
  for (int attempt = 1; attempt <= retry.attempts && !answered; ++attempt) {
    // A throttled attempt waits for the service's quiet period instead of the own pause.
    if (attempt >= 2 && !throttled) retry.pause(std::chrono::seconds(attempt));
    // This comes before the first attempt too, since another call may already have set the gate.
    if (retry.throttle) retry.throttle->Wait();
    // The default pause and the gate both return early on an interrupt, so the check has to follow
    // them: placed before, it would let an interrupt during the wait still lead to another send.
    // The first attempt is not checked here.
    if (attempt >= 2 && platform::term::Interrupted()) {
      return withFacts(platform::memory::Buffer(), std::make_shared<InterruptedCall>("interrupted before attempt " +
                                                                    std::to_string(attempt) + ": " + last_failure));
    }
    throttled = false;
    // Each attempt sends the same request with current credentials; the body is made anew
    // so that a later attempt sends it whole.
    request.body = data.empty() ? nullptr : std::make_shared<http::StringBody>(data);
    // A failed authentication uses up a pass of the loop and is retried, but leaves facts.attempts
    // as it was because nothing was sent.
    platform::Error failure = authenticator->Authenticate(request);
    if (!failure && beforeSend) {
      if (platform::Error refused = beforeSend(attempt))
        return withFacts(platform::memory::Buffer(), std::make_shared<NotSent>(attempt, std::move(refused)));
    }
    if (!failure) {
      // Set before the send, so an attempt that ends in a transport error counts as well.
      facts.attempts = attempt;
      response = transport.Do(request);
      if (response) {
        answered = true;
        // Only an answer overwrites these two: a 429 followed by a lost connection leaves 429 and
        // its request id in the facts.
        facts.status_code = response->status_code;
        facts.request_id = response->header.Get("X-Request-Id");
      } else {
        failure = response.error();
      }
      if (!answered && platform::FindInChain<http::CancelledError>(failure)) {
        return withFacts(platform::memory::Buffer(), std::make_shared<InterruptedCall>(
                                                  "interrupted during attempt " + std::to_string(attempt) + ": " +
                                                  failure->Error()));
      }
    }
    // The last attempt is left out: its 429 stays the answer and ends below as an error with the
    // body. A throttled pass therefore has another one after it, and `response` holds an error
    // whenever the loop ends unanswered.
    if (answered && retry.throttle && attempt < retry.attempts && IsThrottled(*response)) {
      auto now = ThrottleGate::Clock::now();
      // With no readable Retry-After, a throttled attempt 2 holds for 3 s, as long as the default
      // pause before attempt 3; a value of "10" holds for 10 s.
      auto delay = RetryAfterDelay(response->header.Get("Retry-After"), now)
                       .value_or(std::chrono::seconds(attempt + 1));  // the pause before the next attempt
      retry.throttle->HoldUntil(now + delay);
      last_failure = response->status;
      reportAttempt(attempt, last_failure);
      answered = false;
      throttled = true;
      continue;
    }
    if (!answered) {
      last_failure = failure->Error();
      response = std::unexpected(failure);
      // Nothing changes between attempts that could mend it (a certificate, a proxy's verdict
      // on the credentials): retrying only waits, and a proxy counts each try to a lockout.
      if (auto transport = platform::FindInChain<http::TransportError>(failure); transport && transport->lasting()) {
        platform::term::Out(platform::Sprintf("Attempt %d/%d failed: %s. Not retrying: another attempt would fail the "
                                              "same way.\n",
                                              attempt, retry.attempts, last_failure.c_str()));
        break;
      }
      reportAttempt(attempt, last_failure);
    }
  }
  if (!answered) {
    std::string line = "Error processing HTTP request: " + response.error()->Error();
    // The hint goes to give_up alone; the returned error carries just the line.
    retry.give_up(line, ConnectionHint(response.error(), url));
    return withFacts(platform::memory::Buffer(), platform::NewError(line));
  }

  // A 3xx counts as success here too. An error met while reading the body travels with it, so the
  // caller must look at `error` before using `body`.
  if (response->status_code < 400)
    return withFacts(std::move(response->body), response->body_error, response->body_in_sink);
  std::string body = response->body.str();
  // The status text goes only to the log: the error is the bare body, and the caller finds the
  // code in the facts.
  platform::stdlog::Printf("Error executing request. Method: %s URL: %s. Response: %s %s",
                           method.c_str(), platform::url::Redacted(url).c_str(), response->status.c_str(),
                           body.c_str());
  return withFacts(platform::memory::Buffer(), platform::NewError(body));
}

}  // namespace tarnwick::client
