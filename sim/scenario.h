// What the simulated service plays: accounts with their inventories and use cases, the
// credentials it accepts, token lifetimes, and per use case the answer to a migrate call.
// Read from a JSON file (or the built-in demo scenario).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/json/read.h"

namespace tarnwick::sim {

using platform::json::RawJson;
template <class R>
using RecordSchema = platform::json::Schema<R>;

struct ModelSpec {
  std::string id;
  std::string name;
  std::string type = "model";
  std::string container_type = "project";
  bool is_deleted = false;
  static const RecordSchema<ModelSpec>& Schema();
};

// The answer to a migrate call of one use case.
struct MigrateSpec {
  // "complete", "incomplete", "status" (answer `status` as it stands), "http_error",
  // "drop" (close the connection before answering) or "truncate" (cut the answer short).
  std::string outcome = "complete";
  std::string status;         // for "status"
  RawJson errors;             // for "incomplete": the "errors" array to answer
  // The "errors" array's entries are answered this many times over: a large answer from a
  // small scenario, which the simulator loads at once even when built with sanitizers.
  int64_t errors_repeat = 1;
  int64_t http_status = 500;  // for "http_error"
  std::string body;           // for "http_error"
  int64_t delay_ms = 0;       // before answering
  int64_t drop_attempts = 0;  // drop this many calls first, then answer as above
  static const RecordSchema<MigrateSpec>& Schema();
};

struct UsecaseSpec {
  std::string id;
  std::string name;
  std::string data_model = "v1";
  std::vector<ModelSpec> models;
  MigrateSpec migrate;
  static const RecordSchema<UsecaseSpec>& Schema();
};

struct InventorySpec {
  std::string id;
  std::vector<UsecaseSpec> usecases;
  static const RecordSchema<InventorySpec>& Schema();
};

struct HttpFault {
  int64_t http_status = 0;  // 0: no fault
  std::string body;
  static const RecordSchema<HttpFault>& Schema();
};

struct AccountSpec {
  std::string id;
  std::string catalog_migration_status = "completed";
  bool setup_complete = true;
  std::vector<InventorySpec> inventories;
  std::string listing_file;  // when set: the listing answer, served as it stands
  HttpFault listing_error;
  // How the listing body goes out, for clients that decode it while it arrives.
  // Above 0: in writes of odd, varying sizes (1, 2, 3, 5, 7, 11, ... up to this many bytes).
  int64_t listing_piece_bytes = 0;
  // The first `listing_drop_times` listing requests get the connection closed unanswered; the
  // next `listing_cut_times` get the headers (full Content-Length) and this many bytes of the
  // body, then the connection closes. 0: never cut. Later requests are answered whole.
  int64_t listing_cut_after_bytes = 0;
  int64_t listing_cut_times = 1;
  int64_t listing_drop_times = 0;
  // Above 0: the listing body goes out no faster than this, as over a network link of that
  // speed (the bench's network-bound case). 0: as fast as the machine allows.
  int64_t listing_bytes_per_second = 0;
  // The listing goes out gzip-compressed (at level 1, as a web server's compression does by
  // default) to a client whose request accepts gzip, under the compressed length; the pieces,
  // cuts and pace above then apply to the compressed bytes.
  bool listing_gzip = false;
  static const RecordSchema<AccountSpec>& Schema();
};

struct BasicCredential {
  std::string client_id;
  std::string client_secret;
  static const RecordSchema<BasicCredential>& Schema();
};

struct PlatformUser {
  std::string username;
  std::string password;
  std::string api_key;
  static const RecordSchema<PlatformUser>& Schema();
};

struct Credentials {
  std::vector<std::string> api_keys;
  std::vector<BasicCredential> basic;
  std::vector<PlatformUser> users;
  static const RecordSchema<Credentials>& Schema();
};

struct HeartbeatSpec {
  std::string status = "ok";
  int64_t http_status = 200;
  static const RecordSchema<HeartbeatSpec>& Schema();
};

struct Scenario {
  Credentials credentials;
  int64_t token_lifetime_seconds = 3600;
  HeartbeatSpec heartbeat;
  std::vector<AccountSpec> accounts;
  // 307 or 308: both token endpoints first send every login to themselves again with this
  // status (a moved identity service); 0: logins are answered where they arrive.
  int64_t login_redirect = 0;
  // Requests per second to the governance and catalog routes beyond which they are answered
  // 429 with Retry-After (a token bucket as deep as one second's worth); 0: no limit.
  int64_t rate_limit = 0;
  // Latency added before answering a route ("POST /v1/aigov/inventories/{id}/ai_usecases/{id}/migrate",
  // "GET /v1/aigov/inventories/ai_usecases/migrate", ... as the stats name them), in milliseconds.
  std::map<std::string, int64_t> route_latency_ms;
  static const RecordSchema<Scenario>& Schema();
};

// Reads and checks a scenario file; the error names the file and what is wrong.
platform::Result<Scenario> LoadScenario(const std::string& path);
// Parses and checks scenario text; `source` names it in errors.
platform::Result<Scenario> ParseScenario(const std::string& text, const std::string& source);
// The built-in demo scenario.
const std::string& DefaultScenarioText();

// The demo scenario's credentials and account, for the demo script and the README.
inline constexpr const char* kDemoApiKey = "demo-api-key";
inline constexpr const char* kDemoAccount = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

}  // namespace tarnwick::sim
