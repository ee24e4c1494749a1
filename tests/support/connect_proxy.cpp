/*
 * One thread accepts connections and hands each to a thread of its own, which reads the request
 * head, records the target, connects to its port and copies bytes both ways until a read ends or a
 * write falls short. The mutex guards the target and worker lists, while the stop flag and the
 * tunnel count are atomic. The destructor ends the accepting thread first and then joins the
 * workers.
 */
#include "support/connect_proxy.h"

#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tarnwick::testing {

ConnectProxy::ConnectProxy() {
  listen_fd_ = ListenOnLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  stopping_ = true;
  // Wakes the accept() that the acceptor may be blocked in; it then fails and AcceptLoop()
  // returns.
  shutdown(listen_fd_, SHUT_RDWR);
  close(listen_fd_);
  // After this join nothing adds to workers_, so the loop below can walk it without the lock.
  acceptor_.join();
  for (auto& w : workers_) w.join();
}

std::vector<std::string> ConnectProxy::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

void ConnectProxy::AcceptLoop() {
  while (!stopping_) {
    int client = accept(listen_fd_, nullptr, nullptr);
    if (client < 0) return;
    std::lock_guard lock(mu_);
    workers_.emplace_back([this, client] { Serve(client); });
  }
}

void ConnectProxy::Serve(int client) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && read(client, &c, 1) == 1) head += c;
  // "CONNECT host:port HTTP/1.1"
  size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
  std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
  {
    std::lock_guard lock(mu_);
    targets_.push_back(target);
  }
  int port = std::atoi(target.substr(target.rfind(':') + 1).c_str());
  int upstream = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!head.starts_with("CONNECT ") ||
      connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const char* refuse = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    (void)!write(client, refuse, strlen(refuse));
    close(upstream);
    close(client);
    return;
  }
  ++tunnels_;
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  (void)!write(client, ok, strlen(ok));
  pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
  char buf[16384];
  while (!stopping_) {
    // The 200 ms limit bounds how long an idle tunnel takes to notice stopping_.
    if (poll(fds, 2, 200) <= 0) continue;
    bool done = false;
    for (int i = 0; i < 2 && !done; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0 || write(fds[1 - i].fd, buf, static_cast<size_t>(n)) != n) done = true;
    }
    if (done) break;
  }
  close(upstream);
  close(client);
}

}  // namespace tarnwick::testing
