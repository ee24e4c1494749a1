// A transport that spaces the requests it passes on: at most `per_second` requests start in
// any second, across every thread that sends through it. Requests are given start times
// 1/rate apart in the order they arrive and wait for theirs, so the rate holds exactly over
// any stretch of time and no burst can exceed it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/http/transport.h"

namespace tarnwick::platform::http {

class RateLimitedTransport final : public Transport {
 public:
  RateLimitedTransport(std::shared_ptr<Transport> inner, int64_t per_second);

  Result<HttpResponse> Do(const HttpRequest& request) override;
  void DisableTLSVerification() override { inner_->DisableTLSVerification(); }

 private:
  using Clock = std::chrono::steady_clock;
  // Reserves the next start time and returns it.
  Clock::time_point NextStart();

  std::shared_ptr<Transport> inner_;
  const Clock::duration spacing_;
  std::mutex mu_;  // guards next_
  Clock::time_point next_{};
};

}  // namespace tarnwick::platform::http
