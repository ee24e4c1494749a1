// The one request executor of the governance and catalog asset operations: service URL plus
// path, the JSON content type, a fresh Authenticate before each of up to five attempts with
// pauses of 2, 3, 4 and 5 s between them (the client's retry policy), and an error whose
// message is the body for every answer of 400 or above. When no attempt gets an answer the
// process ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client/auth/vellix_auth_client.h"
#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/http/headers.h"
#include "platform/http/message.h"

namespace tarnwick::client {

// How a call went, for whoever keeps a record of it (the audit log): the attempts sent, the
// status of the last answer (0: none came) and the service's request id of it, when it sent one.
struct CallFacts {
  int attempts = 0;
  int status_code = 0;
  std::string request_id;
};

// What one call returns: the body, and an error met while reading it (a status of 400 or
// above gives no body and an error instead).
struct ExecutorResult {
  platform::memory::Buffer body;
  platform::Error error;
  // The body went to the caller's sink as it arrived (`body` is then empty).
  bool body_in_sink = false;
  CallFacts facts;
};

// What an interrupt does to a call whose answer is still arriving. A call that may change the
// service always comes to its answer (Finish); a call that only reads, and whose answer nothing
// can use after an interrupt (a listing: no use case starts any more), is abandoned at once.
enum class OnInterrupt { Finish, Abandon };

// A call ended by an interrupt, between two attempts or (OnInterrupt::Abandon) while its
// answer arrived: no failure of the service, and never retried.
class InterruptedCall final : public platform::ErrorValue {
 public:
  explicit InterruptedCall(std::string message) : message_(std::move(message)) {}
  std::string Error() const override { return message_; }

 private:
  std::string message_;
};

// Runs before each attempt is sent (after its authentication), with the attempt's number from
// 1: whoever must record a request before it goes out (the audit log's intent record) does it
// here. An error keeps this attempt and every later one unsent; the call then ends with a
// NotSent error, its facts counting only the attempts that went out.
using BeforeSend = std::function<platform::Error(int attempt)>;

// A call whose attempt was not sent because BeforeSend refused it.
class NotSent final : public platform::ErrorValue {
 public:
  NotSent(int attempt, platform::Error why) : attempt_(attempt), why_(std::move(why)) {}
  std::string Error() const override {
    return "attempt " + std::to_string(attempt_) + " not sent: " + why_->Error();
  }
  std::vector<platform::Error> Unwrap() const override { return {why_}; }

 private:
  int attempt_;
  platform::Error why_;
};

// `sink`, when given, is offered each answer's body as it arrives (see BodySink); it must
// decline an answer of 400 or above, whose body becomes the error's message.
ExecutorResult executeRequestJson(const std::string& apiPath, const std::string& method,
                                  const std::string& data, const platform::http::Headers* header,
                                  const auth::VellixAuthClient& service, platform::http::BodySink* sink = nullptr,
                                  OnInterrupt onInterrupt = OnInterrupt::Finish, const BeforeSend& beforeSend = {});
}  // namespace tarnwick::client
