// A tiny HTTP CONNECT proxy on a loopback port: it tunnels each CONNECT to 127.0.0.1 at the
// requested port (whatever host name was asked for) and counts the tunnels it opened.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int tunnels() const { return tunnels_; }
  // The CONNECT targets asked for, such as "service.example:443".
  std::vector<std::string> targets() const;

 private:
  void AcceptLoop();
  void Serve(int client);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> tunnels_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::vector<std::thread> workers_;
};

}  // namespace tarnwick::testing
