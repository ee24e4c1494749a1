// The rate-limited transport shared by several threads: every request passes once, to its own
// caller, and together they keep to the rate.
#include "platform/http/rate_limited_transport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scripted_transport.h"

namespace tarnwick::platform::http {
namespace {

using testing::RecordedRequest;
using testing::ScriptedTransport;
using Clock = std::chrono::steady_clock;

// Four threads send ten requests each at 40 a second. Each request reaches the inner
// transport once and its caller gets the answer to it (the inner transport echoes the URL).
// The rate: start times are handed out 25 ms apart and each request waits for its own, so the
// k-th request to reach the inner transport does so no earlier than k times 25 ms after the
// first could have, however late some of them wake.
TEST(RateLimitedTransportConcurrencyTest, ThreadsSharingItKeepToTheRate) {
  constexpr int kThreads = 4, kEach = 10, kPerSecond = 40;
  std::mutex mu;
  std::vector<Clock::time_point> starts;
  auto inner = std::make_shared<ScriptedTransport>([&](const RecordedRequest& request, size_t) {
    {
      std::lock_guard lock(mu);
      starts.push_back(Clock::now());
    }
    return ScriptedTransport::Answer(200, request.url);
  });
  RateLimitedTransport limited(inner, kPerSecond);
  std::vector<std::string> wrong[kThreads];  // per thread: answers not to its own request
  const Clock::time_point first_possible = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HttpRequest request;
        request.url = "https://svc/" + std::to_string(t) + "/" + std::to_string(i);
        auto response = limited.Do(request);
        if (!response || response->body.view() != request.url) wrong[t].push_back(request.url);
      }
    });
  }
  for (auto& t : threads) t.join();

  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(wrong[t].empty()) << "thread " << t << ": " << wrong[t].front();
  auto sent = inner->requests();
  std::vector<std::string> urls;
  for (const auto& r : sent) urls.push_back(r.url);
  std::sort(urls.begin(), urls.end());
  EXPECT_EQ(std::unique(urls.begin(), urls.end()), urls.end()) << "a request passed twice";
  EXPECT_EQ(urls.size(), static_cast<size_t>(kThreads * kEach));

  std::sort(starts.begin(), starts.end());
  const auto spacing = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kPerSecond;
  for (size_t k = 0; k < starts.size(); ++k)
    EXPECT_GE(starts[k], first_possible + static_cast<int64_t>(k) * spacing) << "request " << k << " came early";
}

}  // namespace
}  // namespace tarnwick::platform::http
