// Starts build/tarnwick-sim as a child process with a scenario on a free port, waits for its
// URL line, reads its stats and request log, and stops it.
#pragma once

#include <string>
#include <vector>

#include "platform/json/value.h"
#include "support/temp_dir.h"

namespace tarnwick::testing {

class SimProcess {
 public:
  // scenario_json empty: the built-in scenario. extra_args: more flags for the simulator.
  explicit SimProcess(const std::string& scenario_json = "", std::vector<std::string> extra_args = {});
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool ok() const { return !url_.empty(); }
  const std::string& url() const { return url_; }
  // GET /__sim/stats, decoded.
  platform::json::Value Stats() const;
  // Requests per route ("POST /identity/token"), from the stats.
  int64_t Requests(const std::string& route) const;
  // The request log, one decoded object per request.
  std::vector<platform::json::Value> LogEntries() const;
  // Replaces the scenario of the running simulator, every count and the request log starting
  // again: a new service at the same URL, whose port nobody else could take meanwhile.
  // False when the simulator refused the scenario.
  bool Reload(const std::string& scenario_json);
  // Stops the simulator with SIGTERM and returns its exit status.
  int Stop();
  std::string stderr_text() const;

 private:
  TempDir dir_;
  int pid_ = -1;
  int out_fd_ = -1;
  std::string url_;
};

}  // namespace tarnwick::testing
