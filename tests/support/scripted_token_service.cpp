/*
 * Answers token requests in memory through a ScriptedTransport whose script reads a shared,
 * mutex-guarded state. SetAnswer changes what later requests get, while requests() and
 * WaitForRequests follow the count that the script raises for each answer.
 */
#include "support/scripted_token_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::testing {

namespace http = platform::http;

struct ScriptedTokenService::State {
  mutable std::mutex mu;
  std::condition_variable answered_cv;
  Answer answer;
  int answered = 0;
};

ScriptedTokenService::ScriptedTokenService() : state_(std::make_shared<State>()) {
  // Captures the shared pointer rather than `this`, so the script can run after this object is
  // gone.
  transport_ = std::make_shared<ScriptedTransport>([state = state_](const RecordedRequest&, size_t) {
    Answer answer;
    {
      std::lock_guard lock(state->mu);
      // Copied under the lock, so the delay below holds up neither SetAnswer nor other requests,
      // and a request already waiting keeps the answer it started with.
      answer = state->answer;
    }
    if (answer.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(answer.delay_ms));
    http::HttpResponse response;
    response.status_code = answer.status;
    response.status = std::to_string(answer.status) + " " + std::string(http::StatusText(answer.status));
    // As a server sends it: a content type only with a body.
    if (!answer.body.empty()) {
      response.header.Set("Content-Type", answer.content_type);
      response.body.Append(answer.body);
    }
    {
      std::lock_guard lock(state->mu);
      ++state->answered;
    }
    state->answered_cv.notify_all();
    return ScriptedTransport::Reply(std::move(response));
  });
}

void ScriptedTokenService::SetAnswer(Answer answer) {
  std::lock_guard lock(state_->mu);
  state_->answer = std::move(answer);
}

int ScriptedTokenService::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->answered;
}

bool ScriptedTokenService::WaitForRequests(int n) const {
  std::unique_lock lock(state_->mu);
  // The predicate is checked before sleeping, so a count already reached returns at once.
  return state_->answered_cv.wait_for(lock, std::chrono::minutes(2), [&] { return state_->answered >= n; });
}

}  // namespace tarnwick::testing
