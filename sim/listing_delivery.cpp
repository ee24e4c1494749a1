#include "listing_delivery.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tarnwick::sim {

std::vector<size_t> PieceSizes(int64_t max_bytes) {
  std::vector<size_t> sizes = {1};
  for (int64_t n = 2; n <= max_bytes; ++n) {
    bool prime = true;
    for (int64_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) sizes.push_back(static_cast<size_t>(n));
  }
  return sizes;
}

void SendListingBody(httplib::Response& res, std::shared_ptr<const std::string> body, ListingDelivery how) {
  // A megabyte at a time when whole: a gigabyte answer is never copied.
  auto sizes = std::make_shared<const std::vector<size_t>>(how.piece_bytes > 0 ? PieceSizes(how.piece_bytes)
                                                                                 : std::vector<size_t>{1 << 20});
  size_t end = std::min(how.cut_after.value_or(body->size()), body->size());
  bool cut = how.cut_after.has_value() && end < body->size();
  auto next = std::make_shared<size_t>(0);
  auto started = std::make_shared<std::chrono::steady_clock::time_point>();
  const int64_t rate = how.bytes_per_second;
  res.set_content_provider(body->size(), "application/json",
                           [body, sizes, end, cut, next, started, rate](size_t offset, size_t length,
                                                                        httplib::DataSink& sink) {
                             // Refusing to go on makes the server close the connection: the
                             // client has the headers and part of the body, never the rest.
                             if (cut && offset >= end) return false;
                             if (rate > 0) {
                               // Each write waits until the bytes before it would have crossed
                               // a link of that speed.
                               auto now = std::chrono::steady_clock::now();
                               if (offset == 0) *started = now;
                               auto due = *started + std::chrono::nanoseconds(static_cast<int64_t>(
                                                         static_cast<double>(offset) * 1e9 / static_cast<double>(rate)));
                               if (due > now) std::this_thread::sleep_until(due);
                             }
                             size_t n = (*sizes)[(*next)++ % sizes->size()];
                             n = std::min({n, length, end - offset});
                             return sink.write(body->data() + offset, n);
                           });
}

}  // namespace tarnwick::sim
