// An HTTPS (or plain HTTP) server on an ephemeral loopback port for unit tests, with a
// certificate made at start. It records the client port of every request, so tests can
// count the connections the client opened.
#pragma once

#include <httplib.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarnwick::testing {

class TestServer {
 public:
  enum class Scheme { Https, Http };
  explicit TestServer(Scheme scheme = Scheme::Https);
  ~TestServer();

  // Register routes before Start.
  httplib::Server& server() { return *server_; }
  // The OpenSSL context of an HTTPS server (to restrict its TLS versions, say).
  SSL_CTX* ssl_context();
  void Start();
  void Stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT"
  std::string url() const;
  // Distinct client connections that sent at least one request.
  size_t connections() const;
  size_t requests() const;
  // The request targets as they arrived on the wire (path and query, still escaped), in order.
  std::vector<std::string> targets() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  Scheme scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::set<int> remote_ports_;
  size_t requests_ = 0;
  std::vector<std::string> targets_;
};

}  // namespace tarnwick::testing
