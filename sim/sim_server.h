// The simulated service: one HTTPS server on loopback that plays the governance service, the
// catalog asset service, the IAM token service and the platform's authorization endpoint,
// from a scenario. It checks credentials as the real services would, remembers what was
// migrated, and counts what it saw for /__sim/stats.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/error.h"
#include "scenario.h"
#include "side_listeners.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace tarnwick::sim {

struct SimOptions {
  std::string host = "127.0.0.1";
  int port = 0;          // 0: any free port
  int latency_ms = 0;    // added before every answer
  std::string log_path;  // one JSON object per request
  std::string cert_path, key_path;  // empty: a self-signed certificate made at start
  std::string cert_out;  // where the self-signed certificate is written (PEM), for a client to trust
  bool http_upgrade = false;  // also a plain-http port that answers 308 to the https one
  bool stalled_tls = false;   // also a port that accepts and never completes a TLS handshake
};

class SimServer {
 public:
  SimServer(Scenario scenario, SimOptions options);
  ~SimServer();

  // Loads listing files, makes the certificate and binds the port.
  platform::Error Bind();
  // "https://127.0.0.1:PORT"
  std::string url() const;
  // The side listeners' URLs, empty when not asked for.
  std::string http_upgrade_url() const;
  std::string stalled_tls_url() const;
  // Serves until Stop.
  void Serve();
  void Stop();

 private:
  struct UsecaseState {
    UsecaseSpec spec;
    std::string inventory;
    int64_t calls = 0;
  };
  struct AccountState {
    AccountSpec spec;
    std::vector<std::string> order;           // "inventory/usecase" in scenario order
    std::map<std::string, UsecaseState> usecases;
    std::shared_ptr<const std::string> listing;  // served as it stands, when a file was named
    std::shared_ptr<const std::string> listing_gzip;  // the same compressed, with listing_gzip
    int64_t listing_calls = 0;  // listing requests that reached the account, dropped and cut ones too
  };

  void Dispatch(const httplib::Request& req, httplib::Response& res);
  bool Authorized(const httplib::Request& req);
  void Heartbeat(httplib::Response& res);
  void Status(const std::string& account, bool setup, httplib::Response& res);
  void Listing(const httplib::Request& req, httplib::Response& res);
  void Migrate(const httplib::Request& req, const std::string& inventory, const std::string& usecase,
               httplib::Response& res);
  void Asset(const httplib::Request& req, const std::string& id, httplib::Response& res);
  void IamToken(const httplib::Request& req, httplib::Response& res);
  void PlatformToken(const httplib::Request& req, httplib::Response& res);
  void Stats(httplib::Response& res);
  // POST /__sim/scenario: the posted scenario replaces the running one, and every count, token
  // and the request log start again, as a new simulator on the same port would. Only between
  // runs: requests in flight meanwhile may see either scenario.
  void Reload(const httplib::Request& req, httplib::Response& res);
  // The accounts' state as the scenario describes it, listing files read.
  void LoadAccounts();
  // Takes one request from the rate limit's bucket; false when it is empty.
  bool WithinRate();
  void Log(const httplib::Request& req);
  void DropConnection(const httplib::Request& req);
  std::string IssueToken(const std::string& prefix);

  Scenario scenario_;
  SimOptions options_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::unique_ptr<HttpUpgradeListener> http_upgrade_;
  std::unique_ptr<StalledTlsListener> stalled_tls_;

  std::mutex mu_;  // guards the state below
  std::map<std::string, AccountState> accounts_;
  std::map<std::string, int64_t> tokens_;         // bearer token -> expiry
  std::map<std::string, std::string> refresh_;    // refresh token -> API key
  std::map<std::string, int64_t> route_counts_;
  std::set<std::string> peers_;                   // "address:port" of every connection seen
  double rate_tokens_ = 0;                        // the rate limit's bucket
  std::chrono::steady_clock::time_point rate_refilled_{};
  std::chrono::steady_clock::time_point first_request_{}, last_request_{};  // of the counted routes
  int64_t counted_requests_ = 0;
  int64_t throttled_ = 0;
  std::ofstream log_;

  std::atomic<int64_t> handshakes_{0};
  std::atomic<int64_t> tokens_issued_{0};
  std::atomic<int64_t> migrate_in_flight_{0};
  std::atomic<int64_t> migrate_in_flight_max_{0};
  std::atomic<int64_t> request_ids_{0};  // the last X-Request-Id given
  std::atomic<int64_t> token_serial_{0};
};

}  // namespace tarnwick::sim
