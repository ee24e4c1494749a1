#include "platform/http/rate_limited_transport.h"

#include <algorithm>
#include <thread>

namespace tarnwick::platform::http {

RateLimitedTransport::RateLimitedTransport(std::shared_ptr<Transport> inner, int64_t per_second)
    : inner_(std::move(inner)),
      spacing_(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / std::max<int64_t>(per_second, 1)) {}

RateLimitedTransport::Clock::time_point RateLimitedTransport::NextStart() {
  std::lock_guard lock(mu_);
  // A quiet spell earns no credit: the first request after it starts now, not in a burst.
  Clock::time_point start = std::max(Clock::now(), next_);
  next_ = start + spacing_;
  return start;
}

Result<HttpResponse> RateLimitedTransport::Do(const HttpRequest& request) {
  // A request waits for its turn even after an interrupt: it is already in flight for the
  // caller, which lets every call in flight finish.
  std::this_thread::sleep_until(NextStart());
  return inner_->Do(request);
}

}  // namespace tarnwick::platform::http
