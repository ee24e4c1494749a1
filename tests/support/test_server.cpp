#include "support/test_server.h"

#include <chrono>

#include "self_signed_cert.h"

namespace tarnwick::testing {

TestServer::TestServer(Scheme scheme) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    sim::SelfSignedCert cert = sim::MakeSelfSignedCert();
    server_ = std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Enough workers for every keep-alive connection a test opens, and no early closing.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(100000);
  server_->set_tcp_nodelay(true);
  // Counted before the handler answers, so a client that has its answer sees the count.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    remote_ports_.insert(req.remote_port);
    ++requests_;
    targets_.push_back(req.target);
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

TestServer::~TestServer() { Stop(); }

SSL_CTX* TestServer::ssl_context() {
  if (scheme_ != Scheme::Https) return nullptr;
  return static_cast<httplib::SSLServer*>(server_.get())->ssl_context();
}

void TestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that came before the accept loop started would be lost; wait for it to run.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::Stop() {
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestServer::url() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(port_);
}

size_t TestServer::connections() const {
  std::lock_guard lock(mu_);
  return remote_ports_.size();
}

std::vector<std::string> TestServer::targets() const {
  std::lock_guard lock(mu_);
  return targets_;
}

size_t TestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace tarnwick::testing
