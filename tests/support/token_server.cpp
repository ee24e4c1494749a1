/*
 * Serves one POST path on a loopback server, recording each request and replying with the answer
 * set at that moment. MakeJWT builds unsigned tokens for such answers.
 */
#include "support/token_server.h"

#include <openssl/evp.h>

#include <chrono>
#include <thread>

#include "support/wait.h"

namespace tarnwick::testing {

TokenServer::TokenServer(const std::string& path) {
  server_.server().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
    Answer a;
    {
      std::lock_guard lock(mu_);
      seen_.push_back({req.path, req.body, req.headers});
      a = answer_;
    }
    // Sleeps outside the lock, so a request shows in seen() before its delay, but in requests()
    // only after it.
    if (a.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(a.delay_ms));
    res.status = a.status;
    if (!a.body.empty()) res.set_content(a.body, a.content_type.c_str());
    ++requests_;
  });
  server_.Start();
}

void TokenServer::SetAnswer(Answer a) {
  std::lock_guard lock(mu_);
  answer_ = std::move(a);
}

std::vector<TokenServer::Seen> TokenServer::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

bool TokenServer::WaitForRequests(int n) const {
  WaitUntil([&] { return requests_.load() >= n; });
  return requests_.load() >= n;
}

std::string MakeJWT(const std::string& payload_json) {
  auto b64url = [](const std::string& in) {
    // Four characters for every three bytes begun, plus the null that EVP_EncodeBlock writes. The
    // 14-byte header needs 4 * 5 + 1 = 21; resizing leaves 20, and dropping its one '=' leaves 19.
    std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    out.resize(static_cast<size_t>(n));
    for (char& c : out) {
      // The URL-safe alphabet of JWTs replaces '+' and '/' and carries no padding.
      if (c == '+') c = '-';
      if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
  };
  return b64url(R"({"alg":"none"})") + "." + b64url(payload_json) + ".sig";
}

}  // namespace tarnwick::testing
