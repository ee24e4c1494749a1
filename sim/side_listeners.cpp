/*
 * Runs two background listeners, each on a port the system picks and with a thread of its own.
 * Bind opens the port, records it for url() and starts the thread; Stop ends the thread and is
 * also called by the destructor. One listener answers with a redirect, the other just collects
 * open connections.
 */
#include "side_listeners.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::sim {

// Defined here because the header only declares httplib::Server, and unique_ptr needs the full
// type.
HttpUpgradeListener::HttpUpgradeListener() = default;

HttpUpgradeListener::~HttpUpgradeListener() { Stop(); }

platform::Error HttpUpgradeListener::Bind(const std::string& host, const std::string& https_base) {
  server_ = std::make_unique<httplib::Server>();
  // Runs before routing, so no routes are registered; "/a?b=1" is sent to https_base + "/a?b=1".
  server_->set_pre_routing_handler([this, https_base](const httplib::Request& req, httplib::Response& res) {
    ++redirects_;
    res.status = 308;
    res.set_header("Location", https_base + req.target);
    return httplib::Server::HandlerResponse::Handled;
  });
  host_ = host;
  port_ = server_->bind_to_any_port(host);
  if (port_ <= 0) return platform::NewError("cannot listen for plain http on " + host);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return nullptr;
}

std::string HttpUpgradeListener::url() const { return "http://" + host_ + ":" + std::to_string(port_); }

void HttpUpgradeListener::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

StalledTlsListener::~StalledTlsListener() { Stop(); }

platform::Error StalledTlsListener::Bind(const std::string& host) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (listen_fd_ < 0 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 64) != 0)
    return platform::NewError("cannot listen for stalled TLS on " + host);
  socklen_t len = sizeof addr;
  // The bind asked for port 0, so the kernel chose one, and url() needs to know which.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  host_ = host;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { AcceptLoop(); });
  return nullptr;
}

std::string StalledTlsListener::url() const { return "https://" + host_ + ":" + std::to_string(port_); }

void StalledTlsListener::AcceptLoop() {
  // Polls with a short timeout so that Stop is seen without closing the descriptor under accept.
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mu_);
    held_.push_back(fd);
  }
}

void StalledTlsListener::Stop() {
  stopping_ = true;
  // The thread must be gone before the descriptors it uses are closed. It sees the flag within
  // about 100 ms.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mu_);
  for (int fd : held_) close(fd);
  held_.clear();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

}  // namespace tarnwick::sim
