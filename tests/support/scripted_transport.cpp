/*
 * Passes each request through Do, which records a copy, runs the script on it and tracks how many
 * calls are in flight and their peak. Answer and Failure build the two kinds of reply a script can
 * return.
 */
#include "support/scripted_transport.h"

namespace tarnwick::testing {

namespace http = platform::http;

ScriptedTransport::ScriptedTransport(Script script) : script_(std::move(script)) {
  if (!script_) script_ = [](const RecordedRequest&, size_t) { return Answer(200); };
}

ScriptedTransport::Reply ScriptedTransport::Answer(int status, std::string body) {
  http::HttpResponse response;
  response.status_code = status;
  response.status = std::to_string(status) + " " + std::string(http::StatusText(status));
  response.header.Set("Content-Type", "application/json");
  response.body.Append(body);
  return response;
}

ScriptedTransport::Reply ScriptedTransport::Failure(std::string message) {
  return std::unexpected(std::make_shared<http::TransportError>(0, std::move(message)));
}

ScriptedTransport::Reply ScriptedTransport::Do(const http::HttpRequest& request) {
  RecordedRequest recorded{request.method, request.url, request.header, "", request.cancelled};
  if (request.body) {
    auto body = http::ReadAll(*request.body);
    // A body that fails to read ends the call before it is recorded, so it takes no index.
    if (!body) return std::unexpected(body.error());
    recorded.body = std::move(*body);
  }
  size_t index;
  {
    std::lock_guard lock(mu_);
    // Index and insertion share one lock, so index i is always requests()[i].
    index = requests_.size();
    requests_.push_back(recorded);
  }
  size_t now = ++in_flight_;
  // Raises the peak without a lock: a failed exchange reloads `seen`, and the loop ends once the
  // peak is at least `now`.
  for (size_t seen = max_in_flight_.load(); now > seen && !max_in_flight_.compare_exchange_weak(seen, now);) {
  }
  Reply reply = script_(recorded, index);
  --in_flight_;
  return reply;
}

std::vector<RecordedRequest> ScriptedTransport::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace tarnwick::testing
