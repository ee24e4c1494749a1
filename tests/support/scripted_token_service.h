// A token service in memory for the authenticator tests: a ScriptedTransport whose answer
// (status, content type, body) the test changes between calls, so the authenticators and their
// token cache run without a server. The wire form and TLS stay with the loopback TokenServer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/scripted_transport.h"

namespace tarnwick::testing {

class ScriptedTokenService {
 public:
  struct Answer {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    // Held back this long before answering, so that tasks asking meanwhile pile up behind one
    // fetch (nothing waits on it for a result).
    int delay_ms = 0;
  };

  ScriptedTokenService();

  // What to hand to the authenticator. The script keeps its own state alive, so a background
  // fetch that outlives the test still finds it.
  std::shared_ptr<ScriptedTransport> transport() const { return transport_; }

  void SetAnswer(Answer answer);
  // Requests answered so far (counted once the answer is made, as a server counts).
  int requests() const;
  // Every request received, in order.
  std::vector<RecordedRequest> seen() const { return transport_->requests(); }
  // Waits (up to two minutes) until at least n requests were answered.
  bool WaitForRequests(int n) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<ScriptedTransport> transport_;
};

}  // namespace tarnwick::testing
