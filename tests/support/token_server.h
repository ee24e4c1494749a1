// An HTTPS token service on loopback for the authenticator tests: it records every request
// and answers with whatever the test put in `next` (status, content type, body), so tests can
// change the answer between calls.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_server.h"

namespace tarnwick::testing {

class TokenServer {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    int delay_ms = 0;
  };
  struct Seen {
    std::string path;
    std::string body;
    httplib::Headers headers;
  };

  // path: the endpoint to serve ("/identity/token", "/brellum-api/v1/authorize").
  explicit TokenServer(const std::string& path);

  void SetAnswer(Answer a);
  std::string url() const { return server_.url(); }
  int requests() const { return requests_.load(); }
  std::vector<Seen> seen() const;
  // Waits (up to kPatience) until at least n requests were answered.
  bool WaitForRequests(int n) const;

 private:
  TestServer server_;
  mutable std::mutex mu_;
  Answer answer_;
  std::vector<Seen> seen_;
  std::atomic<int> requests_{0};
};

// A JSON Web Token whose payload is the given JSON (header and signature are dummies).
std::string MakeJWT(const std::string& payload_json);

}  // namespace tarnwick::testing
