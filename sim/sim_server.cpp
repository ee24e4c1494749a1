/*
 * Plays a scenario as an HTTPS service with scripted faults, delays and limits. Bind loads the
 * accounts, sets up TLS and opens the ports, so it must come before Serve, which runs until Stop.
 * Dispatch counts and logs a request, adds latency, and then applies the login redirect, the rate
 * limit and the credential check in that order before it calls the handler of the route. Handlers
 * share accounts and tokens under mu_. Reload swaps the scenario and clears the counts while the
 * port stays open.
 */
#include "sim_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/log.h"
#include "platform/encoding/base64.h"
#include "platform/http/headers.h"
#include "platform/json/value.h"
#include "platform/json/write.h"
#include "platform/strfmt.h"
#include "platform/url/url.h"
#include "listing_delivery.h"
#include "self_signed_cert.h"

namespace tarnwick::sim {

namespace json = platform::json;

namespace {

// Whole seconds since the epoch, the unit in which token expiries are stored and compared.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

void Json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, "application/json");
}

// Wraps a single error in the list shape the answers use: {"errors":[{"code":...,"message":...}]}.
void JsonError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  json::Writer w;
  w.BeginObject();
  w.Key("errors");
  w.BeginArray();
  w.BeginObject();
  w.Key("code");
  w.String(code);
  w.Key("message");
  w.String(message);
  w.EndObject();
  w.EndArray();
  w.EndObject();
  Json(res, status, w.Take());
}

// Raw path segments of a target ("/a/b%2Fc?x" -> {"a", "b%2Fc"}) and its raw query.
std::pair<std::vector<std::string>, std::string> SplitTarget(const std::string& target) {
  // Without a '?' this is npos, and the substr below then takes the whole target as the path.
  size_t q = target.find('?');
  std::string path = target.substr(0, q);
  std::string query = q == std::string::npos ? "" : target.substr(q + 1);
  std::vector<std::string> segments;
  // Starts behind the leading slash. The "<=" in the loop keeps an empty last segment, so "/a/"
  // gives {"a", ""} and "/" gives {""}.
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    segments.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return {segments, query};
}

// Replaces ids by "{id}" so that counts and route latencies gather under one key per route. The
// result is also what Dispatch compares with.
std::string Route(const httplib::Request& req, const std::vector<std::string>& seg) {
  std::string path;
  for (const auto& s : seg) path += "/" + s;
  // The segment count tells a migrate call (7 segments) from the listing
  // "/v1/aigov/inventories/ai_usecases/migrate", which has the same beginning and end but 5
  // segments.
  if (path.starts_with("/v1/aigov/inventories/") && path.ends_with("/migrate") && seg.size() == 7)
    return req.method + " /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate";
  // The slash at the end of the prefix guarantees a third segment, possibly empty, which Dispatch
  // reads as seg[2].
  if (path.starts_with("/v2/assets/")) return req.method + " /v2/assets/{id}";
  return req.method + " " + path;
}

// Shared by Listing and Asset, so a model looks the same in both answers. The container is derived
// from the model: id "m1" gives "container-m1".
void WriteModels(json::Writer& w, const std::vector<ModelSpec>& models) {
  w.BeginArray();
  for (const auto& m : models) {
    w.BeginObject();
    w.Key("id"); w.String(m.id);
    w.Key("name"); w.String(m.name);
    w.Key("description"); w.String("");
    w.Key("type"); w.String(m.type);
    w.Key("container_id"); w.String("container-" + m.id);
    w.Key("container_name"); w.String("container of " + m.name);
    w.Key("container_type"); w.String(m.container_type);
    w.Key("is_deleted"); w.Bool(m.is_deleted);
    w.Key("version_details");
    w.BeginObject();
    w.Key("number"); w.String("1");
    w.EndObject();
    w.Key("deployments");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

SimServer::SimServer(Scenario scenario, SimOptions options)
    : scenario_(std::move(scenario)), options_(std::move(options)) {}

SimServer::~SimServer() { Stop(); }

// Rebuilds the account states from scenario_. It takes no lock itself: Bind calls it before the
// port is open, and Reload calls it with mu_ held.
void SimServer::LoadAccounts() {
  accounts_.clear();
  for (const auto& a : scenario_.accounts) {
    AccountState state;
    state.spec = a;
    for (const auto& inv : a.inventories) {
      for (const auto& u : inv.usecases) {
        std::string key = inv.id + "/" + u.id;
        // Listing walks this vector, which keeps the use cases in the order of the scenario.
        state.order.push_back(key);
        // The state holds its own copy of the use case, so a migration that changes data_model
        // leaves scenario_ as it was. The call count starts at 0.
        state.usecases[key] = UsecaseState{u, inv.id, 0};
      }
    }
    if (!a.listing_file.empty()) {
      std::ifstream in(a.listing_file, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Held by shared pointer, so an answer still using the bytes outlives a reload that drops
      // this state.
      state.listing = std::make_shared<const std::string>(std::move(body));
      // Compressed once, before the service answers: a gigabyte listing takes seconds.
      if (a.listing_gzip) state.listing_gzip = std::make_shared<const std::string>(Gzip(*state.listing));
    }
    accounts_[a.id] = std::move(state);
  }
}

// Returns the first failure as an error. The accounts are loaded first and the ports opened late,
// so a client cannot connect before the handlers and the log are ready.
platform::Error SimServer::Bind() {
  LoadAccounts();

  std::unique_ptr<httplib::SSLServer> ssl;
  if (!options_.cert_path.empty()) {
    ssl = std::make_unique<httplib::SSLServer>(options_.cert_path.c_str(), options_.key_path.c_str());
  } else {
    SelfSignedCert cert = MakeSelfSignedCert();
    // Only the certificate is written out, so a client can be told to trust it; the key stays in
    // memory.
    if (!options_.cert_out.empty()) {
      std::ofstream out(options_.cert_out, std::ios::binary | std::ios::trunc);
      out << cert.cert_pem;
      if (!out.flush()) return platform::NewError("cannot write the certificate to " + options_.cert_out);
    }
    ssl = std::make_unique<httplib::SSLServer>(cert.cert.get(), cert.key.get());
  }
  if (!ssl->is_valid()) return platform::NewError("cannot set up TLS with the given certificate and key");
  SSL_CTX* ctx = ssl->ssl_context();
  // OpenSSL takes a plain function pointer, so the callback cannot capture this and fetches it
  // from the context instead.
  SSL_CTX_set_app_data(ctx, this);
  SSL_CTX_set_info_callback(ctx, [](const SSL* s, int where, int) {
    if (where & SSL_CB_HANDSHAKE_DONE) {
      auto* self = static_cast<SimServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(s)));
      ++self->handshakes_;
    }
  });
  server_ = std::move(ssl);
  // httplib keeps a worker busy for as long as a connection is open, and the latency sleeps block
  // that worker too. Up to 128 connections are served at once and further ones wait.
  server_->new_task_queue = [] { return new httplib::ThreadPool(128); };
  // High enough that a long run can stay on one connection. An idle connection is closed after 90
  // seconds.
  server_->set_keep_alive_max_count(1000000);
  server_->set_keep_alive_timeout(90);
  server_->set_tcp_nodelay(true);
  // 64 << 20 is 64 MiB, the largest request body accepted, a posted scenario included.
  server_->set_payload_max_length(64 << 20);
  // One handler for every path of the five methods below, so Dispatch itself decides what is a
  // 404.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Dispatch(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);

  if (!options_.log_path.empty()) {
    // Appends to what an earlier run left, whereas Reload empties the file.
    log_.open(options_.log_path, std::ios::app);
    if (!log_) return platform::NewError("cannot open the request log " + options_.log_path);
  }
  // Port 0 lets the system pick. A fixed port yields itself or -1, so the one test below covers
  // failure in both cases.
  port_ = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                             : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port_ <= 0) return platform::NewError("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  // Must follow the bind above, because url() contains the port that was just found.
  if (options_.http_upgrade) {
    http_upgrade_ = std::make_unique<HttpUpgradeListener>();
    if (platform::Error err = http_upgrade_->Bind(options_.host, url())) return err;
  }
  if (options_.stalled_tls) {
    stalled_tls_ = std::make_unique<StalledTlsListener>();
    if (platform::Error err = stalled_tls_->Bind(options_.host)) return err;
  }
  return nullptr;
}

std::string SimServer::url() const { return "https://" + options_.host + ":" + std::to_string(port_); }

std::string SimServer::http_upgrade_url() const { return http_upgrade_ ? http_upgrade_->url() : ""; }

std::string SimServer::stalled_tls_url() const { return stalled_tls_ ? stalled_tls_->url() : ""; }

// Blocks the calling thread until Stop is called. Bind must have succeeded before.
void SimServer::Serve() { server_->listen_after_bind(); }

// The destructor calls this too, possibly after a Bind that failed halfway or did not run, hence
// the tests for null.
void SimServer::Stop() {
  if (server_) server_->stop();
  if (http_upgrade_) http_upgrade_->Stop();
  if (stalled_tls_) stalled_tls_->Stop();
}

// Gives prefix, serial number and 16 random bytes as 32 hex digits, such as "iam-7-" followed by
// the digits. A byte 0xAF becomes "af", high half first. The serial keeps tokens distinct.
std::string SimServer::IssueToken(const std::string& prefix) {
  unsigned char random[16];
  RAND_bytes(random, sizeof random);
  std::string token = prefix + "-" + std::to_string(++token_serial_) + "-";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char b : random) {
    token.push_back(kHex[b >> 4]);
    token.push_back(kHex[b & 0xF]);
  }
  ++tokens_issued_;
  return token;
}

// Accepts a bearer token this server has issued and that has not expired, or a basic pair from the
// scenario. Other schemes, or no header, give false.
bool SimServer::Authorized(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  std::lock_guard lock(mu_);
  if (auth.starts_with("Bearer ")) {
    auto it = tokens_.find(auth.substr(7));
    return it != tokens_.end() && Now() < it->second;
  }
  if (auth.starts_with("Basic ")) {
    // Text that fails to decode becomes empty and matches no entry, since each expected pair
    // contains at least the colon.
    std::string pair = platform::encoding::Base64Decode(auth.substr(6), platform::encoding::Base64Alphabet::Standard,
                                              platform::encoding::Base64Padding::Required)
                           .value_or("");
    for (const auto& b : scenario_.credentials.basic)
      if (pair == b.client_id + ":" + b.client_secret) return true;
  }
  return false;
}

// Writes one JSON object per line for a request, and does nothing when no log was opened.
void SimServer::Log(const httplib::Request& req) {
  if (!log_.is_open()) return;
  json::Writer w;
  w.BeginObject();
  w.Key("time");
  w.Int(Now());
  w.Key("method");
  w.String(req.method);
  w.Key("path");
  w.String(req.target);
  w.Key("headers");
  w.BeginObject();
  for (const auto& [name, value] : req.headers) {
    w.Key(name);
    bool secret = platform::http::EqualFold(name, "Authorization") || platform::http::EqualFold(name, "Cookie");
    w.String(secret ? value.substr(0, value.find(' ')) + " [redacted]" : value);
  }
  w.EndObject();
  w.Key("body");
  w.String(core::RedactSecrets(req.body));
  w.EndObject();
  // The line is composed before the lock is taken, so other requests wait only for the write. The
  // flush lets a reader follow the log while the server runs.
  std::lock_guard lock(mu_);
  log_ << w.str() << "\n";
  log_.flush();
}

// Runs on httplib's worker threads, many at a time. The order of the steps decides what a request
// costs: one that is redirected or gets a 404, for example, takes nothing from the rate limit.
void SimServer::Dispatch(const httplib::Request& req, httplib::Response& res) {
  auto [seg, query] = SplitTarget(req.target);
  std::string route = Route(req, seg);
  // A new scenario makes a fresh service on the same port: it is neither counted nor logged.
  if (route == "POST /__sim/scenario") return Reload(req, res);
  {
    std::lock_guard lock(mu_);
    ++route_counts_[route];
    // Address and port identify a connection, so requests on one kept-alive connection add a
    // single entry.
    peers_.insert(req.remote_addr + ":" + std::to_string(req.remote_port));
  }
  Log(req);
  // Every answer names its request, as the service's do, so a client can quote it.
  res.set_header("X-Request-Id", "sim-" + std::to_string(++request_ids_));
  if (route == "GET /__sim/stats") return Stats(res);
  // A migrate call is in flight from its arrival to its answer, latency included.
  bool migrate = route == "POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate";
  // Stays 0 for other routes, which ends the loop below at once.
  int64_t now_in_flight = migrate ? ++migrate_in_flight_ : 0;
  // Raises the maximum without a lock. When another thread gets in first, the exchange reloads
  // seen and the test runs again: with a maximum of 3 and calls at 4 and 5, if 5 is stored first,
  // the other sees 5 and stops.
  for (int64_t seen = migrate_in_flight_max_.load();
       now_in_flight > seen && !migrate_in_flight_max_.compare_exchange_weak(seen, now_in_flight);) {
  }
  // The destructor takes the call off the count on whichever return ends Dispatch. The pointer is
  // null for other routes.
  struct Leave {
    std::atomic<int64_t>* n;
    ~Leave() {
      if (n) --*n;
    }
  } leave{migrate ? &migrate_in_flight_ : nullptr};
  // The general latency and the one of the route add up: 20 ms and 50 ms delay an answer by 70 ms.
  // No lock is held while sleeping.
  if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));
  if (auto it = scenario_.route_latency_ms.find(route); it != scenario_.route_latency_ms.end())
    std::this_thread::sleep_for(std::chrono::milliseconds(it->second));

  // A moved login: the same endpoint again, marked so the second arrival is answered.
  bool login = route == "POST /identity/token" || route == "POST /brellum-api/v1/authorize";
  if (login && scenario_.login_redirect != 0 && !req.has_param("sim_redirected")) {
    res.status = static_cast<int>(scenario_.login_redirect);
    // req.path carries no query, so this gives for instance "/identity/token?sim_redirected=1".
    // Without the mark the client would be redirected again and again.
    res.set_header("Location", req.path + "?sim_redirected=1");
    return;
  }
  // Logins are answered ahead of the rate limit and the credential check, as their callers have no
  // token yet.
  if (route == "POST /identity/token") return IamToken(req, res);
  if (route == "POST /brellum-api/v1/authorize") return PlatformToken(req, res);

  bool governance = route == "GET /v1/aigov/vellix/heartbeat" ||
                    route == "GET /v1/aigov/vellix/migration/status" ||
                    route == "GET /v1/aigov/vellix/complete_setup" ||
                    route == "GET /v1/aigov/inventories/ai_usecases/migrate" ||
                    route == "POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate" ||
                    route == "GET /v2/assets/{id}";
  if (!governance) return JsonError(res, 404, "not_found", "no route for " + req.method + " " + req.path);
  // Comes before the credential check, so a request that ends in 401 has used up part of the rate
  // as well.
  if (!WithinRate()) {
    res.set_header("Retry-After", "1");
    return JsonError(res, 429, "too_many_requests", "more than " + std::to_string(scenario_.rate_limit) +
                                                        " requests per second");
  }
  if (!Authorized(req)) return JsonError(res, 401, "unauthorized", "missing or invalid credentials");

  std::string account = req.get_param_value("bss_account_id");
  if (route == "GET /v1/aigov/vellix/heartbeat") return Heartbeat(res);
  if (route == "GET /v1/aigov/vellix/migration/status") return Status(account, false, res);
  if (route == "GET /v1/aigov/vellix/complete_setup") return Status(account, true, res);
  if (route == "GET /v1/aigov/inventories/ai_usecases/migrate") return Listing(req, res);
  // Segments are unescaped only now, after the split, so an id sent as "a%2Fb" arrives as "a/b"
  // and not as two segments.
  if (route == "GET /v2/assets/{id}") return Asset(req, platform::url::Unescape(seg[2], platform::url::Plus::Literal), res);
  return Migrate(req, platform::url::Unescape(seg[3], platform::url::Plus::Literal), platform::url::Unescape(seg[5], platform::url::Plus::Literal), res);
}

// The status text and the HTTP status come from the scenario independently, so an unhealthy text
// can go out with 200. Apart from the timestamp, the other values are fixed.
void SimServer::Heartbeat(httplib::Response& res) {
  json::Writer w;
  w.BeginObject();
  w.Key("status"); w.String(scenario_.heartbeat.status);
  w.Key("service_name"); w.String("tarnwick-sim");
  w.Key("version"); w.String("1.0.0");
  w.Key("timestamp"); w.String(std::to_string(Now()));
  w.Key("VESK_RABBITMQ");
  w.BeginObject();
  w.Key("status"); w.String("up");
  w.EndObject();
  w.Key("message"); w.String("");
  w.EndObject();
  Json(res, static_cast<int>(scenario_.heartbeat.http_status), w.Take());
}

// Serves two routes: with setup it answers a boolean under "status", otherwise the scenario's text
// under "migration_status".
void SimServer::Status(const std::string& account, bool setup, httplib::Response& res) {
  std::lock_guard lock(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) {
    return JsonError(res, 404, "account_not_found", "account " + account + " is not known");
  }
  json::Writer w;
  w.BeginObject();
  if (setup) {
    w.Key("status");
    w.Bool(it->second.spec.setup_complete);
  } else {
    w.Key("migration_status");
    w.String(it->second.spec.catalog_migration_status);
  }
  w.EndObject();
  Json(res, 200, w.Take());
}

// Answers from the listing file when the account has one, otherwise from the use cases in their
// current state, which includes migrations done since loading.
void SimServer::Listing(const httplib::Request& req, httplib::Response& res) {
  std::string account = req.get_param_value("bss_account_id");
  // Empty means no filter. "a,b" selects the inventories a and b.
  std::set<std::string> wanted;
  if (req.has_param("inventory_ids")) {
    std::string ids = req.get_param_value("inventory_ids");
    size_t start = 0;
    while (true) {
      size_t comma = ids.find(',', start);
      // At the last id comma is npos, and the length computed from it reaches to the end of the
      // string.
      wanted.insert(ids.substr(start, comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::unique_lock lock(mu_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) {
    return JsonError(res, 404, "account_not_found", "account " + account + " is not known");
  }
  AccountState& state = it->second;
  const AccountSpec& spec = state.spec;
  // Drops come first, then cuts, then whole answers.
  int64_t call = ++state.listing_calls;
  if (call <= spec.listing_drop_times) {
    lock.unlock();
    return DropConnection(req);
  }
  // Comes after the drops, so a scenario can drop some calls first and answer later ones with this
  // error.
  if (spec.listing_error.http_status) {
    return Json(res, static_cast<int>(spec.listing_error.http_status), spec.listing_error.body);
  }
  ListingDelivery how{spec.listing_piece_bytes, std::nullopt, spec.listing_bytes_per_second};
  // With listing_drop_times 2 and listing_cut_times 1, calls 1 and 2 are dropped, call 3 is cut
  // because 3 - 2 <= 1, and call 4 goes out whole.
  if (spec.listing_cut_after_bytes > 0 && call - spec.listing_drop_times <= spec.listing_cut_times)
    how.cut_after = static_cast<size_t>(spec.listing_cut_after_bytes);
  // Needs both the scenario's wish and a client that accepts gzip; otherwise the body goes out
  // plain.
  const bool gzip = spec.listing_gzip && AcceptsGzip(req.get_header_value("Accept-Encoding"));
  if (gzip) res.set_header("Content-Encoding", "gzip");
  // A listing file is sent as it is, so inventory_ids does not filter it.
  if (state.listing) {
    // Served from memory without a copy: a gigabyte answer must not double the footprint.
    auto body = gzip ? state.listing_gzip : state.listing;
    // The shared pointer taken above keeps the bytes alive, so sending needs no lock and a reload
    // in the meantime cannot remove them.
    lock.unlock();
    return SendListingBody(res, std::move(body), how);
  }
  json::Writer w;
  w.BeginObject();
  w.Key("results");
  w.BeginArray();
  for (const auto& key : state.order) {
    const UsecaseState& u = state.usecases.at(key);
    if (!wanted.empty() && !wanted.contains(u.inventory)) continue;
    w.BeginObject();
    w.Key("name"); w.String(u.spec.name);
    w.Key("usecase_id"); w.String(u.spec.id);
    w.Key("inventory_id"); w.String(u.inventory);
    w.Key("data_model"); w.String(u.spec.data_model);
    w.Key("physical_models");
    WriteModels(w, u.spec.models);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  // A generated listing can change with each migration, so it is compressed anew for the request.
  if (gzip) return SendListingBody(res, std::make_shared<const std::string>(Gzip(w.Take())), how);
  // With no pieces, cut or pace to apply, an ordinary answer will do.
  if (how.piece_bytes == 0 && !how.cut_after && how.bytes_per_second == 0) return Json(res, 200, w.Take());
  SendListingBody(res, std::make_shared<const std::string>(w.Take()), how);
}

// Searches descriptors 3 to 4095, leaving out the standard streams 0 to 2. If none matches, it
// returns without cutting anything.
void SimServer::DropConnection(const httplib::Request& req) {
  // Find this request's socket by its two ports and cut it, so the client gets no answer.
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // Fails for numbers that are closed or are no sockets. The getpeername below also rules out
    // listening sockets, which have no peer.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    auto* l = reinterpret_cast<sockaddr_in*>(&local);
    auto* p = reinterpret_cast<sockaddr_in*>(&peer);
    if (ntohs(l->sin_port) == port_ && ntohs(p->sin_port) == req.remote_port) {
      // Shuts the connection down but does not close it: the descriptor belongs to httplib, which
      // closes it later. If it were closed here, its number could be reused and the later close
      // would hit another connection.
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Works in three steps: copy the scripted answer under the lock, wait and build the answer without
// it, then lock again to record a completed migration.
void SimServer::Migrate(const httplib::Request& req, const std::string& inventory, const std::string& usecase,
                        httplib::Response& res) {
  std::string account = req.get_param_value("bss_account_id");
  MigrateSpec spec;  // unknown use cases migrate completely (benchmark listings)
  int64_t call = 0;
  {
    std::lock_guard lock(mu_);
    auto acc = accounts_.find(account);
    if (acc != accounts_.end()) {
      auto uc = acc->second.usecases.find(inventory + "/" + usecase);
      if (uc != acc->second.usecases.end()) {
        spec = uc->second.spec.migrate;
        // Calls are counted per use case. For an unknown use case call stays 0, so drop_attempts
        // does not apply.
        call = ++uc->second.calls;
      }
    }
  }
  if (spec.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(spec.delay_ms));
  // Outcome "drop" cuts every call, while drop_attempts 2 cuts calls 1 and 2 and lets call 3 get
  // the outcome. The delay above comes before a cut too.
  if (spec.outcome == "drop" || (call > 0 && call <= spec.drop_attempts)) return DropConnection(req);
  if (spec.outcome == "http_error") return Json(res, static_cast<int>(spec.http_status), spec.body);
  if (spec.outcome == "truncate") {
    // The full 35 bytes are announced but 35 / 2 = 17 are sent, ending in "comple". The lambda
    // holds the shared pointer because httplib calls it after Migrate has returned.
    auto body = std::make_shared<std::string>(R"({"status":"complete","errors":null})");
    res.set_content_provider(body->size(), "application/json",
                             [body](size_t, size_t, httplib::DataSink& sink) {
                               sink.write(body->data(), body->size() / 2);
                               return false;  // cut off: the client sees half an answer
                             });
    return;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("status");
  // Just "complete", "incomplete" and "status" get this far, and the first two are sent as their
  // own names.
  w.String(spec.outcome == "status" ? spec.status : spec.outcome);
  w.Key("errors");
  auto errors = spec.outcome == "incomplete" && !spec.errors.empty() ? json::Parse(spec.errors.text)
                                                                       : platform::Result<json::Value>();
  // Two entries with errors_repeat 3 give six, in the order a, b, a, b, a, b; 0 gives an empty
  // array. A value that is no array is written once, whatever the count.
  if (errors && errors->IsArray() && spec.errors_repeat != 1) {
    w.BeginArray();
    for (int64_t r = 0; r < spec.errors_repeat; ++r)
      for (const json::Value& e : errors->Items()) w.WriteValue(e);
    w.EndArray();
  } else if (errors) {
    w.WriteValue(*errors);  // compact, whatever the scenario's layout
  } else {
    w.Null();
  }
  w.EndObject();
  // Later listings and asset answers then show the new data model. The use case is looked up again
  // because the lock was released in between and a reload may have replaced the accounts.
  if (spec.outcome == "complete") {
    std::lock_guard lock(mu_);
    auto acc = accounts_.find(account);
    if (acc != accounts_.end()) {
      auto uc = acc->second.usecases.find(inventory + "/" + usecase);
      if (uc != acc->second.usecases.end()) uc->second.spec.data_model = "mastercopy";
    }
  }
  Json(res, 200, w.Take());
}

// Finds the use case by catalog_id, which plays the inventory's part, and id. An unknown account
// and an unknown asset get the same 404.
void SimServer::Asset(const httplib::Request& req, const std::string& id, httplib::Response& res) {
  std::string account = req.get_param_value("bss_account_id");
  std::string inventory = req.get_param_value("catalog_id");
  // Held until the answer is written, because u points into accounts_, which Migrate and Reload
  // change.
  std::lock_guard lock(mu_);
  auto acc = accounts_.find(account);
  const UsecaseState* u = nullptr;
  if (acc != accounts_.end()) {
    auto it = acc->second.usecases.find(inventory + "/" + id);
    if (it != acc->second.usecases.end()) u = &it->second;
  }
  if (!u) return JsonError(res, 404, "asset_not_found", "asset " + id + " was not found in catalog " + inventory);
  json::Writer w;
  w.BeginObject();
  w.Key("metadata");
  w.BeginObject();
  w.Key("name"); w.String(u->spec.name);
  w.Key("asset_type"); w.String("model_entry");
  w.Key("catalog_id"); w.String(u->inventory);
  w.Key("asset_id"); w.String(u->spec.id);
  w.Key("version"); w.Raw("2.0");
  w.Key("rating"); w.Raw("0");
  w.EndObject();
  w.Key("entity");
  w.BeginObject();
  w.Key("model_entry");
  w.BeginObject();
  w.Key("data_model"); w.String(u->spec.data_model);
  w.Key("status"); w.String("approved");
  w.EndObject();
  w.Key("modelfacts_global");
  w.BeginObject();
  w.Key("physical_models");
  WriteModels(w, u->spec.models);
  w.EndObject();
  w.EndObject();
  w.Key("href"); w.String("/v2/assets/" + u->spec.id);
  w.Key("asset_id"); w.String(u->spec.id);
  w.EndObject();
  Json(res, 200, w.Take());
}

// Takes an API key or a refresh token and answers with a new pair of tokens. Both grants lead back
// to an API key, which the new refresh token remembers.
void SimServer::IamToken(const httplib::Request& req, httplib::Response& res) {
  std::string grant = req.get_param_value("grant_type");
  // Stays empty when neither grant finds a key, and that is what the 400 below tests.
  std::string apikey;
  {
    std::lock_guard lock(mu_);
    if (grant == "urn:kestro:params:oauth:grant-type:apikey") {
      std::string given = req.get_param_value("apikey");
      for (const auto& k : scenario_.credentials.api_keys)
        if (k == given) apikey = k;
    } else if (grant == "refresh_token") {
      auto it = refresh_.find(req.get_param_value("refresh_token"));
      if (it != refresh_.end()) apikey = it->second;
    }
  }
  if (apikey.empty()) {
    return Json(res, 400, R"({"errorCode":"BXNIM0415E","errorMessage":"Provided API key could not be found."})");
  }
  int64_t lifetime = scenario_.token_lifetime_seconds;
  int64_t expiration = Now() + lifetime;
  std::string access = IssueToken("iam"), refresh = IssueToken("refresh");
  --tokens_issued_;  // a refresh token is not an access token
  {
    std::lock_guard lock(mu_);
    // Authorized compares this with the clock: issued at second 1000 with lifetime 3600, the token
    // works up to second 4599 and is refused from 4600.
    tokens_[access] = expiration;
    refresh_[refresh] = apikey;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("access_token"); w.String(access);
  w.Key("refresh_token"); w.String(refresh);
  w.Key("token_type"); w.String("Bearer");
  w.Key("expires_in"); w.Int(lifetime);
  w.Key("expiration"); w.Int(expiration);
  w.EndObject();
  Json(res, 200, w.Take());
}

// Checks a user name with a password or API key and answers with a signed JWT, which is also
// entered in tokens_ for Authorized to find.
void SimServer::PlatformToken(const httplib::Request& req, httplib::Response& res) {
  auto body = json::Parse(req.body);
  if (!body || !body->IsObject()) return Json(res, 400, R"({"message":"the body must be a JSON object"})");
  // A key that is absent or not a string reads as empty.
  auto text = [&](const char* key) {
    const json::Value* v = body->Find(key);
    return v && v->IsString() ? v->Text() : std::string();
  };
  std::string user = text("username"), password = text("password"), key = text("api_key");
  bool ok = false;
  for (const auto& u : scenario_.credentials.users) {
    if (u.username != user) continue;
    // The tests for empty matter: a user configured without a password would otherwise be let in
    // by a request that leaves the password out.
    if ((!password.empty() && password == u.password) || (!key.empty() && key == u.api_key)) ok = true;
  }
  if (!ok) return Json(res, 401, R"({"_messageCode_":"401","message":"invalid user name or credentials"})");
  int64_t iat = Now(), exp = iat + scenario_.token_lifetime_seconds;
  // IssueToken supplies a unique id, so two logins of one user in the same second still get
  // different tokens, and it counts the token as issued.
  std::string payload = R"({"sub":")" + user + R"(","iat":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(exp) +
                        R"(,"jti":")" + IssueToken("jwt") + "\"}";
  std::string unsigned_token =
      platform::encoding::Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + platform::encoding::Base64UrlEncode(payload);
  // Drawn once per process, on the first successful login. Authorized looks a token up by its
  // whole text, so the key is not needed outside this function.
  static const std::string kKey = [] {
    unsigned char k[32];
    RAND_bytes(k, sizeof k);
    return std::string(reinterpret_cast<char*>(k), sizeof k);
  }();
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), kKey.data(), static_cast<int>(kKey.size()),
       reinterpret_cast<const unsigned char*>(unsigned_token.data()), unsigned_token.size(), mac, &mac_len);
  std::string token =
      unsigned_token + "." + platform::encoding::Base64UrlEncode(std::string_view(reinterpret_cast<char*>(mac), mac_len));
  {
    std::lock_guard lock(mu_);
    tokens_[token] = exp;
  }
  json::Writer w;
  w.BeginObject();
  w.Key("token"); w.String(token);
  w.Key("_messageCode_"); w.String("200");
  w.Key("message"); w.String("success");
  w.EndObject();
  Json(res, 200, w.Take());
}

// A token bucket that holds at most one second's worth of requests. It also keeps the numbers for
// Stats, and does so before the limit is looked at, so they exist without a limit and include
// refused requests.
bool SimServer::WithinRate() {
  auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  if (counted_requests_++ == 0) first_request_ = now;
  last_request_ = now;
  if (scenario_.rate_limit <= 0) return true;
  double limit = static_cast<double>(scenario_.rate_limit);
  // A zero time marks the first request since the start or a reload, which finds the bucket full.
  if (rate_refilled_ == std::chrono::steady_clock::time_point{}) {
    rate_tokens_ = limit;
  } else {
    // Refills by the time passed: with limit 10, 3 tokens left and 0.25 s gone, 3 + 2.5 gives 5.5.
    // The cap stops a long pause from saving up more than 10.
    rate_tokens_ = std::min(limit, rate_tokens_ + limit * std::chrono::duration<double>(now - rate_refilled_).count());
  }
  rate_refilled_ = now;
  if (rate_tokens_ < 1) {
    ++throttled_;
    return false;
  }
  rate_tokens_ -= 1;
  return true;
}

// Parses before it locks or changes anything, so a bad scenario gets a 400 and the running one
// plays on. Tokens are cleared too, so clients must log in again.
void SimServer::Reload(const httplib::Request& req, httplib::Response& res) {
  auto scenario = ParseScenario(req.body, "(posted)");
  if (!scenario) return JsonError(res, 400, "bad_scenario", scenario.error()->Error());
  std::lock_guard lock(mu_);
  scenario_ = std::move(*scenario);
  // Reads scenario_, so it must follow the assignment above.
  LoadAccounts();
  tokens_.clear();
  refresh_.clear();
  route_counts_.clear();
  peers_.clear();
  rate_tokens_ = 0;
  // The zero time makes WithinRate fill the bucket on the next request, so the 0 tokens above do
  // not throttle it.
  rate_refilled_ = {};
  first_request_ = last_request_ = {};
  counted_requests_ = 0;
  throttled_ = 0;
  handshakes_ = 0;
  tokens_issued_ = 0;
  // Only the maximum is reset. Calls still in flight will each lower migrate_in_flight_ when they
  // end, so clearing that as well would drive it below zero.
  migrate_in_flight_max_ = 0;
  if (log_.is_open()) {
    // An open stream cannot be opened again, hence the close. Truncating starts the log of the new
    // scenario empty.
    log_.close();
    log_.open(options_.log_path, std::ios::trunc);
  }
  Json(res, 200, "{}");
}

void SimServer::Stats(httplib::Response& res) {
  json::Writer w(2);
  w.BeginObject();
  w.Key("requests_by_route");
  w.BeginObject();
  std::lock_guard lock(mu_);
  // Dispatch counts before it calls this method, so the stats request itself is included.
  for (const auto& [route, n] : route_counts_) {
    w.Key(route);
    w.Int(n);
  }
  w.EndObject();
  w.Key("connections"); w.Int(static_cast<int64_t>(peers_.size()));
  w.Key("tls_handshakes"); w.Int(handshakes_.load());
  w.Key("max_migrate_in_flight"); w.Int(migrate_in_flight_max_.load());
  w.Key("tokens_issued"); w.Int(tokens_issued_.load());
  // Governance and catalog requests per second, from the first to the last one seen.
  double span = std::chrono::duration<double>(last_request_ - first_request_).count();
  // n requests span n - 1 intervals: 11 requests over 2 seconds give 10 / 2 = 5.00. A single
  // request or a span of zero gives 0 and avoids a division by zero.
  double rate = counted_requests_ > 1 && span > 0 ? static_cast<double>(counted_requests_ - 1) / span : 0;
  w.Key("requests_per_second"); w.Raw(platform::Sprintf("%.2f", rate));
  w.Key("throttled"); w.Int(throttled_);
  if (http_upgrade_) {
    w.Key("http_upgrade_url"); w.String(http_upgrade_->url());
    w.Key("http_upgrade_redirects"); w.Int(http_upgrade_->redirects());
  }
  if (stalled_tls_) {
    w.Key("stalled_tls_url"); w.String(stalled_tls_->url());
    w.Key("stalled_tls_connections"); w.Int(stalled_tls_->accepted());
  }
  w.EndObject();
  Json(res, 200, w.Take());
}

}  // namespace tarnwick::sim
