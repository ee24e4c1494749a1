// Two listeners beside the simulated service, for rehearsing transport faults that a real
// deployment shows: a plain-http port that upgrades every request to the https service, and
// a port that accepts connections and never completes (or even starts) the TLS handshake.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"

namespace httplib {
class Server;
}

namespace tarnwick::sim {

// Answers every request with 308 to the same target on `https_base`, as a service that
// moved to https does; 308 so that a POST and its body go along unchanged.
class HttpUpgradeListener {
 public:
  HttpUpgradeListener();
  ~HttpUpgradeListener();
  platform::Error Bind(const std::string& host, const std::string& https_base);
  std::string url() const;
  int64_t redirects() const { return redirects_.load(); }
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
  std::atomic<int64_t> redirects_{0};
};

// Accepts connections and holds them open without reading or writing a byte, so a client's
// TLS handshake never gets its server hello.
class StalledTlsListener {
 public:
  ~StalledTlsListener();
  platform::Error Bind(const std::string& host);
  std::string url() const;
  int64_t accepted() const { return accepted_.load(); }
  void Stop();

 private:
  void AcceptLoop();

  int listen_fd_ = -1;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;  // guards held_
  std::vector<int> held_;
  std::atomic<int64_t> accepted_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace tarnwick::sim
