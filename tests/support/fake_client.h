// A service client for unit tests: a fake authenticator (which can fail its first calls) in
// front of the real base service, over the libcurl client with certificate checks off or over
// a scripted transport; its retries never sleep, and the last failed attempt ends the call,
// not the process.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "client/auth/vellix_auth_client.h"
#include "core/authenticator.h"

namespace tarnwick::testing {

class FakeAuthenticator : public core::Authenticator {
 public:
  explicit FakeAuthenticator(int failures = 0) : failures_(failures) {}
  platform::Error Authenticate(platform::http::HttpRequest& request) override {
    int n = ++calls_;
    if (n <= failures_) return platform::NewError("token service unreachable");
    request.header.Set("Authorization", "Bearer fake-" + std::to_string(n));
    return nullptr;
  }
  std::string AuthenticationType() const override { return "fake"; }
  platform::Error Validate() const override { return nullptr; }
  int calls() const { return calls_; }

 private:
  int failures_;
  std::atomic<int> calls_{0};
};

// A client for `url` whose requests are signed by `auth` and sent by `transport` (the
// libcurl client when null).
std::shared_ptr<client::auth::VellixAuthClient> MakeClient(
    const std::string& url, std::shared_ptr<core::Authenticator> auth,
    std::shared_ptr<platform::http::Transport> transport = nullptr);

}  // namespace tarnwick::testing
