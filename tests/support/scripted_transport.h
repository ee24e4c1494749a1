// A transport that answers from a script instead of the network and records every request,
// so the executor and the engine run in a unit test without a server or a child process.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/transport.h"

namespace tarnwick::testing {

struct RecordedRequest {
  std::string method;
  std::string url;
  platform::http::Headers header;
  std::string body;
  bool (*cancelled)() = nullptr;  // the request's probe, if it carried one
};

class ScriptedTransport : public platform::http::Transport {
 public:
  using Reply = platform::Result<platform::http::HttpResponse>;
  // Answers one request; `index` counts the requests from 0 in the order they arrived. Runs
  // on the caller's thread, outside the transport's lock, so it may block to hold a call in
  // flight.
  using Script = std::function<Reply(const RecordedRequest& request, size_t index)>;

  // Without a script every request is answered 200 with "{}".
  explicit ScriptedTransport(Script script = {});

  // A response with the status and body; a transport failure with the message.
  static Reply Answer(int status, std::string body = "{}");
  static Reply Failure(std::string message);

  Reply Do(const platform::http::HttpRequest& request) override;
  void DisableTLSVerification() override { tls_verification_disabled_ = true; }

  std::vector<RecordedRequest> requests() const;
  size_t in_flight() const { return in_flight_.load(); }
  size_t max_in_flight() const { return max_in_flight_.load(); }
  bool tls_verification_disabled() const { return tls_verification_disabled_.load(); }

 private:
  Script script_;
  mutable std::mutex mu_;  // guards requests_
  std::vector<RecordedRequest> requests_;
  std::atomic<size_t> in_flight_{0};
  std::atomic<size_t> max_in_flight_{0};
  std::atomic<bool> tls_verification_disabled_{false};
};

}  // namespace tarnwick::testing
