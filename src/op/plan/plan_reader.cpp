/*
 * Parses the bytes as JSON, then checks and copies them into a Plan from the top down: format and
 * version first, then the plain texts, the scope, the accounts, and last the search for repeated
 * use cases. Small helpers fetch one typed member each and return an error that starts with where
 * it was found. The first error ends the reading and is handed up unchanged, so a caller gets
 * either a whole plan or one message, not a partly filled plan.
 */
#include "op/plan/plan_reader.h"

#include "platform/datetime/utc_time.h"

#include <cctype>
#include <ctime>
#include <map>
#include <tuple>

#include "platform/json/value.h"

namespace tarnwick::op::plan {

namespace json = platform::json;
using platform::NewError;
using platform::Result;

namespace {

// Every field is required and of one kind: a plan is written whole by this tool, so a missing
// or mistyped field means the file is something else, or was edited.
Result<const json::Value*> Member(const json::Value& object, const char* key, json::Value::Kind kind,
                                  const std::string& where) {
  // A key that is there with the wrong kind gets a different message from a missing one, so both
  // lookups are checked apart.
  const json::Value* v = object.Find(key);
  if (!v) return std::unexpected(NewError(where + "\"" + key + "\" is missing"));
  // The last branch stands for Number, the one other kind asked for in this reader; a new kind
  // needs its own words here.
  if (v->kind() != kind) return std::unexpected(NewError(where + "\"" + key + "\" is not " +
                                                         (kind == json::Value::Kind::String   ? "a string"
                                                          : kind == json::Value::Kind::Array  ? "an array"
                                                          : kind == json::Value::Kind::Object ? "an object"
                                                                                              : "a number")));
  // Points into the parsed document, so it must not outlive the root value held by ParsePlan.
  return v;
}

Result<std::string> String(const json::Value& object, const char* key, const std::string& where) {
  auto v = Member(object, key, json::Value::Kind::String, where);
  if (!v) return std::unexpected(v.error());
  return (*v)->Text();
}

// An empty array is accepted and gives an empty list; a single item of another kind refuses the
// whole list.
Result<std::vector<std::string>> Strings(const json::Value& object, const char* key, const std::string& where) {
  auto v = Member(object, key, json::Value::Kind::Array, where);
  if (!v) return std::unexpected(v.error());
  std::vector<std::string> out;
  for (const auto& item : (*v)->Items()) {
    if (!item.IsString())
      return std::unexpected(NewError(where + "\"" + key + "\" holds a value that is not a string"));
    out.push_back(item.Text());
  }
  return out;
}

// Upper-case digits are refused because the plan's fingerprint is later compared as plain text
// with a lower-case hash, and would not match even for unchanged models.
bool IsHex64(const std::string& s) {
  if (s.size() != 64) return false;
  // The cast matters: isdigit is undefined for negative values, which bytes above 127 can be where
  // char is signed.
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  return true;
}

// Each of the five members must be present whatever the kind is. A scope that has no use for one
// carries it as an empty text or empty list, which passes.
Result<PlanScope> ReadScope(const json::Value& root) {
  const std::string where = "scope: ";
  auto v = Member(root, "scope", json::Value::Kind::Object, "");
  if (!v) return std::unexpected(v.error());
  const json::Value& s = **v;
  PlanScope scope;
  auto kind = String(s, "kind", where);
  if (!kind) return std::unexpected(kind.error());
  if (*kind != "account" && *kind != "account_file" && *kind != "usecase")
    return std::unexpected(NewError(where + "\"kind\" is not one of account, account_file, usecase"));
  scope.kind = *kind;
  auto accounts = Strings(s, "accounts", where);
  if (!accounts) return std::unexpected(accounts.error());
  scope.accounts = std::move(*accounts);
  auto inventories = Strings(s, "inventory_ids", where);
  if (!inventories) return std::unexpected(inventories.error());
  scope.inventoryIds = std::move(*inventories);
  auto inventory = String(s, "inventory_id", where);
  if (!inventory) return std::unexpected(inventory.error());
  scope.inventoryId = *inventory;
  auto usecase = String(s, "usecase_id", where);
  if (!usecase) return std::unexpected(usecase.error());
  scope.usecaseId = *usecase;
  return scope;
}

Result<PlanUsecase> ReadUsecase(const json::Value& u, const std::string& where) {
  if (!u.IsObject()) return std::unexpected(NewError(where + "is not an object"));
  PlanUsecase out;
  // Pairs each JSON key with the member it fills, so all of them go through the same check; a new
  // text field needs one more row here and one more key in the writer.
  struct Field {
    const char* key;
    std::string PlanUsecase::*member;
  } fields[] = {{"inventory_id", &PlanUsecase::inventoryId},
                {"usecase_id", &PlanUsecase::usecaseId},
                {"name", &PlanUsecase::name},
                {"data_model", &PlanUsecase::dataModel},
                {"fingerprint", &PlanUsecase::fingerprint}};
  for (const Field& f : fields) {
    auto text = String(u, f.key, where);
    if (!text) return std::unexpected(text.error());
    out.*f.member = std::move(*text);
  }
  // Checked after the loop, so a missing or mistyped field is reported before a malformed
  // fingerprint.
  if (!IsHex64(out.fingerprint))
    return std::unexpected(NewError(where + "\"fingerprint\" is not 64 lower-case hex digits"));
  return out;
}

// Both list levels keep the document's order, and either may be empty.
Result<std::vector<PlanAccount>> ReadAccounts(const json::Value& root) {
  auto v = Member(root, "accounts", json::Value::Kind::Array, "");
  if (!v) return std::unexpected(v.error());
  std::vector<PlanAccount> accounts;
  for (size_t i = 0; i < (*v)->Items().size(); ++i) {
    const json::Value& a = (*v)->Items()[i];
    // Positions count from zero and build up: the third use case of the first account gives
    // "accounts[0]: usecases[2]: " before the message.
    const std::string where = "accounts[" + std::to_string(i) + "]: ";
    if (!a.IsObject()) return std::unexpected(NewError(where + "is not an object"));
    PlanAccount account;
    auto id = String(a, "account", where);
    if (!id) return std::unexpected(id.error());
    account.accountId = *id;
    auto usecases = Member(a, "usecases", json::Value::Kind::Array, where);
    if (!usecases) return std::unexpected(usecases.error());
    for (size_t j = 0; j < (*usecases)->Items().size(); ++j) {
      auto u = ReadUsecase((*usecases)->Items()[j], where + "usecases[" + std::to_string(j) + "]: ");
      if (!u) return std::unexpected(u.error());
      account.usecases.push_back(std::move(*u));
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

// A use case (account, inventory, id) in the plan more than once: which entry would the run
// follow? This tool never writes one twice (an account run twice keeps its last run), so a
// repeat, even an identical one, means the file was edited or put together: refused either way.
platform::Error RepeatedUsecase(const std::vector<PlanAccount>& accounts) {
  // The values point into `accounts`, which is not changed while the map lives.
  std::map<std::tuple<std::string, std::string, std::string>, const std::string*> seen;  // to its fingerprint
  for (const auto& a : accounts) {
    for (const auto& u : a.usecases) {
      // emplace leaves an existing entry alone, so on a repeat `at` leads to the first one's
      // fingerprint.
      auto [at, added] = seen.emplace(std::tuple{a.accountId, u.inventoryId, u.usecaseId}, &u.fingerprint);
      if (added) continue;
      return NewError("use case " + u.usecaseId + " of inventory " + u.inventoryId + " (account " + a.accountId +
                      ") appears twice" + (*at->second == u.fingerprint ? "" : " with different fingerprints"));
    }
  }
  return nullptr;
}

}  // namespace

// The format is checked before the version, and both before anything else, so a foreign file or
// another version is named as such and not as a plan with some field missing.
Result<Plan> ParsePlan(std::string_view bytes) {
  auto root = json::Parse(bytes);
  if (!root) return std::unexpected(NewError("not JSON: " + root.error()->Error()));
  if (!root->IsObject()) return std::unexpected(NewError("not a JSON object"));
  auto format = String(*root, "format", "");
  if (!format) return std::unexpected(format.error());
  if (*format != kPlanFormat)
    return std::unexpected(NewError("\"format\" is not \"" + std::string(kPlanFormat) + "\""));
  auto version = Member(*root, "format_version", json::Value::Kind::Number, "");
  if (!version) return std::unexpected(version.error());
  // Compared as text, with no conversion to an integer that could overflow or round.
  if ((*version)->Text() != std::to_string(kPlanFormatVersion))
    return std::unexpected(NewError("format_version " + (*version)->Text() + " is not one this tool reads (" +
                                    std::to_string(kPlanFormatVersion) + ")"));
  Plan plan;
  plan.formatVersion = kPlanFormatVersion;
  struct Field {
    const char* key;
    std::string Plan::*member;
  } fields[] = {{"tool_version", &Plan::toolVersion},
                {"created_at", &Plan::createdAt},
                {"server", &Plan::server},
                {"environment", &Plan::environment}};
  for (const Field& f : fields) {
    auto text = String(*root, f.key, "");
    if (!text) return std::unexpected(text.error());
    plan.*f.member = std::move(*text);
  }
  // Parsed only to check it; the plan keeps the text as it was written.
  if (auto created = platform::datetime::ParseUtcTime(plan.createdAt); !created)
    return std::unexpected(NewError("\"created_at\": " + created.error()->Error()));
  auto scope = ReadScope(*root);
  if (!scope) return std::unexpected(scope.error());
  plan.scope = std::move(*scope);
  auto accounts = ReadAccounts(*root);
  if (!accounts) return std::unexpected(accounts.error());
  // Needs the complete list, since a repeat may sit in two separate entries of the same account,
  // and runs before the list is moved into the plan.
  if (platform::Error repeated = RepeatedUsecase(*accounts)) return std::unexpected(repeated);
  plan.accounts = std::move(*accounts);
  return plan;
}

}  // namespace tarnwick::op::plan
