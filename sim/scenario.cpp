/*
 * Turns JSON text into a Scenario and refuses one that breaks the rules the simulator relies on.
 * LoadScenario reads a whole file and passes its text to ParseScenario, which decodes it through
 * the field tables given by the Schema methods and then runs Check on the result. A caller gets
 * either a scenario that passed both steps or one error that starts with "scenario" and the source
 * name.
 */
#include "scenario.h"

#include <fstream>
#include <set>
#include <sstream>

namespace tarnwick::sim {

using platform::json::Field;

// The table is built on the first call, which C++ makes thread-safe for a local static, and it is
// not freed, so it stays usable while other statics are destroyed at exit. The other Schema
// methods follow the same pattern.
const RecordSchema<ModelSpec>& ModelSpec::Schema() {
  using R = ModelSpec;
  // The strings are the JSON keys. A member added to the struct also needs an entry here before
  // this table can fill it.
  static const auto& s = *new RecordSchema<R>{"ModelSpec",
                                 {Field("id", &R::id), Field("name", &R::name), Field("type", &R::type),
                                  Field("container_type", &R::container_type), Field("is_deleted", &R::is_deleted)}};
  return s;
}

const RecordSchema<MigrateSpec>& MigrateSpec::Schema() {
  using R = MigrateSpec;
  // "errors" is held as raw JSON text, and SimServer::Migrate parses it when it builds an answer.
  static const auto& s = *new RecordSchema<R>{"MigrateSpec",
                                 {Field("outcome", &R::outcome), Field("status", &R::status),
                                  Field("errors", &R::errors), Field("http_status", &R::http_status),
                                  Field("body", &R::body), Field("delay_ms", &R::delay_ms),
                                  Field("drop_attempts", &R::drop_attempts),
                                  Field("errors_repeat", &R::errors_repeat)}};
  return s;
}

const RecordSchema<UsecaseSpec>& UsecaseSpec::Schema() {
  using R = UsecaseSpec;
  static const auto& s = *new RecordSchema<R>{"UsecaseSpec",
                                 {Field("id", &R::id), Field("name", &R::name), Field("data_model", &R::data_model),
                                  Field("models", &R::models), Field("migrate", &R::migrate)}};
  return s;
}

const RecordSchema<InventorySpec>& InventorySpec::Schema() {
  using R = InventorySpec;
  static const auto& s = *new RecordSchema<R>{"InventorySpec", {Field("id", &R::id), Field("usecases", &R::usecases)}};
  return s;
}

const RecordSchema<HttpFault>& HttpFault::Schema() {
  using R = HttpFault;
  static const auto& s = *new RecordSchema<R>{"HttpFault", {Field("http_status", &R::http_status), Field("body", &R::body)}};
  return s;
}

const RecordSchema<AccountSpec>& AccountSpec::Schema() {
  using R = AccountSpec;
  static const auto& s = *new RecordSchema<R>{
      "AccountSpec",
      {Field("id", &R::id), Field("catalog_migration_status", &R::catalog_migration_status),
       Field("setup_complete", &R::setup_complete), Field("inventories", &R::inventories),
       Field("listing_file", &R::listing_file), Field("listing_error", &R::listing_error),
       Field("listing_piece_bytes", &R::listing_piece_bytes),
       Field("listing_cut_after_bytes", &R::listing_cut_after_bytes),
       Field("listing_cut_times", &R::listing_cut_times), Field("listing_drop_times", &R::listing_drop_times),
       Field("listing_bytes_per_second", &R::listing_bytes_per_second), Field("listing_gzip", &R::listing_gzip)}};
  return s;
}

const RecordSchema<BasicCredential>& BasicCredential::Schema() {
  using R = BasicCredential;
  static const auto& s = *new RecordSchema<R>{"BasicCredential",
                                 {Field("client_id", &R::client_id), Field("client_secret", &R::client_secret)}};
  return s;
}

const RecordSchema<PlatformUser>& PlatformUser::Schema() {
  using R = PlatformUser;
  static const auto& s = *new RecordSchema<R>{"PlatformUser", {Field("username", &R::username),
                                                  Field("password", &R::password), Field("api_key", &R::api_key)}};
  return s;
}

const RecordSchema<Credentials>& Credentials::Schema() {
  using R = Credentials;
  static const auto& s = *new RecordSchema<R>{"Credentials", {Field("api_keys", &R::api_keys), Field("basic", &R::basic),
                                                 Field("users", &R::users)}};
  return s;
}

const RecordSchema<HeartbeatSpec>& HeartbeatSpec::Schema() {
  using R = HeartbeatSpec;
  static const auto& s = *new RecordSchema<R>{"HeartbeatSpec", {Field("status", &R::status), Field("http_status", &R::http_status)}};
  return s;
}

const RecordSchema<Scenario>& Scenario::Schema() {
  using R = Scenario;
  static const auto& s = *new RecordSchema<R>{"Scenario",
                                 {Field("credentials", &R::credentials),
                                  Field("token_lifetime_seconds", &R::token_lifetime_seconds),
                                  Field("heartbeat", &R::heartbeat), Field("accounts", &R::accounts),
                                  Field("login_redirect", &R::login_redirect),
                                  Field("rate_limit", &R::rate_limit),
                                  Field("route_latency_ms", &R::route_latency_ms)}};
  return s;
}

namespace {

// Returns the first problem found as text, or an empty string when there is none. Ids are tested
// for emptiness before they are used in a key or a message.
std::string Check(const Scenario& s) {
  // These must match the strings SimServer::Migrate compares with. It sends an outcome it does not
  // recognise as the status text, so without this set a misspelt "complet" would be answered with
  // 200 and status "complet".
  static const std::set<std::string> kOutcomes = {"complete", "incomplete", "status", "http_error", "drop",
                                                  "truncate"};
  // A token is accepted while the current second is below its expiry. With lifetime 0, one issued
  // at second 1000 would expire at 1000 and be refused at once.
  if (s.token_lifetime_seconds <= 0) return "token_lifetime_seconds must be at least 1";
  // Both codes make a client repeat the POST with its body, which carries the login. 0 turns the
  // redirect off.
  if (s.login_redirect != 0 && s.login_redirect != 307 && s.login_redirect != 308)
    return "login_redirect must be 307 or 308";
  if (s.rate_limit < 0) return "rate_limit must not be negative";
  for (const auto& [route, ms] : s.route_latency_ms)
    if (ms < 0) return "route_latency_ms of \"" + route + "\" must not be negative";
  std::set<std::string> accounts;
  for (const auto& a : s.accounts) {
    if (a.id.empty()) return "an account has no id";
    // The server keeps accounts in a map by id, where a second entry would replace the first.
    if (!accounts.insert(a.id).second) return "account " + a.id + " is listed twice";
    // The set starts anew for each account, so two accounts may hold the same use case.
    std::set<std::string> usecases;
    for (const auto& inv : a.inventories) {
      if (inv.id.empty()) return "account " + a.id + " has an inventory without id";
      for (const auto& u : inv.usecases) {
        if (u.id.empty()) return "inventory " + inv.id + " has a use case without id";
        // Uses the same "inventory/usecase" key as SimServer::LoadAccounts. "i1/u1" and "i2/u1"
        // can stand side by side, while a second "i1/u1" is refused, even from another inventory
        // entry with id "i1".
        if (!usecases.insert(inv.id + "/" + u.id).second) return "use case " + u.id + " is listed twice";
        if (!kOutcomes.contains(u.migrate.outcome))
          return "use case " + u.id + ": unknown migrate outcome \"" + u.migrate.outcome + "\"";
        // The status counts for this outcome alone, so other outcomes may carry any value here.
        // 404 passes, 200 does not.
        if (u.migrate.outcome == "http_error" && (u.migrate.http_status < 400 || u.migrate.http_status > 599))
          return "use case " + u.id + ": http_status must be from 400 to 599";
        // 0 is allowed and gives an empty array. The upper bound matters because the answer is
        // built in memory: 3 entries repeated 1000000 times are already 3 million.
        if (u.migrate.errors_repeat < 0 || u.migrate.errors_repeat > 1000000)
          return "use case " + u.id + ": errors_repeat must be from 0 to 1000000";
      }
    }
    // The first entry names std::pair and so fixes the element type, to which the braced entries
    // convert. Zero passes for each of these fields.
    for (const auto& [field, value] : {std::pair{"listing_piece_bytes", a.listing_piece_bytes},
                                       {"listing_cut_after_bytes", a.listing_cut_after_bytes},
                                       {"listing_cut_times", a.listing_cut_times},
                                       {"listing_drop_times", a.listing_drop_times},
                                       {"listing_bytes_per_second", a.listing_bytes_per_second}})
      if (value < 0) return "account " + a.id + ": " + field + " must not be negative";
    // Opens the file just to learn whether it can be read. SimServer::LoadAccounts reads the
    // contents later, and a relative path depends on the working directory both times.
    if (!a.listing_file.empty() && !std::ifstream(a.listing_file))
      return "account " + a.id + ": cannot read listing_file " + a.listing_file;
  }
  return {};
}

}  // namespace

platform::Result<Scenario> ParseScenario(const std::string& text, const std::string& source) {
  Scenario s;
  // DecodeText fills a scenario that already holds the defaults from the header.
  if (platform::Error err = platform::json::DecodeText(text, s))
    return std::unexpected(platform::NewError("scenario " + source + ": " + err->Error()));
  // Runs after decoding has succeeded, so Check sees a complete record.
  if (std::string problem = Check(s); !problem.empty())
    return std::unexpected(platform::NewError("scenario " + source + ": " + problem));
  return s;
}

platform::Result<Scenario> LoadScenario(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(platform::NewError("scenario " + path + ": cannot be read"));
  std::stringstream text;
  // An empty file adds nothing to the stream, and ParseScenario then gets an empty text to judge.
  text << in.rdbuf();
  return ParseScenario(text.str(), path);
}

}  // namespace tarnwick::sim
