/*
 * Turns the command line into one RunOptions value and derives from it the account, the scope and
 * a JSON record. readRunOptions fills the struct, and the other functions only read it.
 * runAccountId settles the account and feeds scopeOf, while writeRunOptions records the options
 * themselves, not the choices derived from them. No error is reported from here: a lookup that
 * fails becomes a fallback value.
 */
#include "cmd/run_options.h"

#include "op/account_id.h"
#include "platform/pg/registry_url.h"
#include "platform/url/url.h"

namespace tarnwick::cmd {

// The fallbacks replace the struct's own defaults: a thread count that cannot be read comes out as
// 0, not as op::kDefaultThreadCount.
RunOptions readRunOptions(const platform::flags::Command& cmd) {
  RunOptions o;
  auto str = [&](const char* name) { return cmd.GetString(name).value_or(""); };
  auto flag = [&](const char* name) { return cmd.GetBool(name).value_or(false); };
  o.serverURL = str("server");
  o.accountId = str("account");
  o.apiKey = str("api-key");
  o.username = str("username");
  o.password = str("password");
  o.clientId = str("client-id");
  o.clientSecret = str("client-secret");
  o.disableSSLVerification = flag("disable-ssl-verification");
  o.environmentName = str("environment-name");
  o.filePath = str("filepath");
  o.dryRun = flag("dry-run");
  o.skipValidation = flag("skip-validation");
  o.threadCount = cmd.GetInt("thread-count").value_or(0);
  o.inventoryIds = cmd.GetStringList("inventory-ids").value_or(std::vector<std::string>{});
  o.inventoryId = str("inventory-id");
  o.usecaseId = str("usecase-id");
  o.skipCatalogMigrationCheck = flag("skip-catalog-migration-check");
  o.maxRate = cmd.GetInt("max-rate").value_or(0);
  // One, not zero as for the other integers, so a failed lookup still leaves one account at a
  // time.
  o.parallelAccounts = cmd.GetInt("parallel-accounts").value_or(1);
  o.retryThrottled = flag("retry-throttled");
  o.caCert = str("ca-cert");
  o.summaryFile = str("summary-file");
  o.detailedExitCode = flag("detailed-exit-code");
  o.auditLog = str("audit-log");
  o.planOut = str("plan-out");
  o.plan = str("plan");
  o.planSha256 = str("plan-sha256");
  o.planMaxAge = str("plan-max-age");
  o.registry = str("registry");
  o.registrySchema = str("registry-schema");
  o.fleet = str("fleet");
  return o;
}

// The match is exact: "vrk" with --account 42 gives op::kOnPremisesAccountId, while "VRK" gives
// 42.
std::string runAccountId(const RunOptions& o) {
  // The on-premises platform runs under its one account id.
  if (o.environmentName == "dunmora" || o.environmentName == "vrk") return std::string(op::kOnPremisesAccountId);
  return o.accountId;
}

void writeRunOptions(platform::json::Writer& w, const RunOptions& o) {
  w.BeginObject();
  w.Key("server"); w.String(platform::url::Redacted(o.serverURL));
  w.Key("environment_name"); w.String(o.environmentName);
  // The member as it stands at the call, not runAccountId, so an on-premises run may show an empty
  // or different id here.
  w.Key("account"); w.String(o.accountId);
  w.Key("filepath"); w.String(o.filePath);
  w.Key("inventory_ids");
  w.BeginArray();
  for (const auto& id : o.inventoryIds) w.String(id);
  w.EndArray();
  w.Key("inventory_id"); w.String(o.inventoryId);
  w.Key("usecase_id"); w.String(o.usecaseId);
  w.Key("dry_run"); w.Bool(o.dryRun);
  w.Key("thread_count"); w.Int(o.threadCount);
  w.Key("parallel_accounts"); w.Int(o.parallelAccounts);
  w.Key("max_rate"); w.Int(o.maxRate);
  w.Key("retry_throttled"); w.Bool(o.retryThrottled);
  w.Key("skip_validation"); w.Bool(o.skipValidation);
  w.Key("skip_catalog_migration_check"); w.Bool(o.skipCatalogMigrationCheck);
  w.Key("disable_ssl_verification"); w.Bool(o.disableSSLVerification);
  w.Key("detailed_exit_code"); w.Bool(o.detailedExitCode);
  w.Key("username"); w.String(o.username);
  w.Key("client_id"); w.String(o.clientId);
  if (!o.auditLog.empty()) {
    w.Key("audit_log"); w.String(o.auditLog);
  }
  // Keys from here on appear only when their option is set, and the fleet only beside a registry.
  // The registry URL is masked because it can carry a password.
  if (!o.registry.empty()) {
    w.Key("registry"); w.String(platform::pg::RedactedURL(o.registry));
    w.Key("registry_schema"); w.String(o.registrySchema);
    if (!o.fleet.empty()) {
      w.Key("fleet"); w.String(o.fleet);
    }
  }
  if (!o.planOut.empty()) {
    w.Key("plan_out"); w.String(o.planOut);
  }
  if (!o.plan.empty()) {
    w.Key("plan"); w.String(o.plan);
    w.Key("plan_max_age"); w.String(o.planMaxAge);
  }
  w.EndObject();
}

op::RunScope scopeOf(const RunOptions& o) {
  op::RunScope scope;
  // A file wins over every other choice; accountId stays empty, as the ids come from the file.
  if (!o.filePath.empty()) {
    scope.kind = op::RunScope::Kind::AccountFile;
    scope.filePath = o.filePath;
    return scope;
  }
  scope.accountId = runAccountId(o);
  // Both ids are needed: an inventory id alone falls through to the account scope, which takes its
  // inventories from inventoryIds only.
  if (!o.inventoryId.empty() && !o.usecaseId.empty()) {
    scope.kind = op::RunScope::Kind::Usecase;
    scope.inventoryId = o.inventoryId;
    scope.usecaseId = o.usecaseId;
    return scope;
  }
  scope.kind = scope.accountId.empty() ? op::RunScope::Kind::None : op::RunScope::Kind::Account;
  scope.inventoryIds = o.inventoryIds;
  return scope;
}

}  // namespace tarnwick::cmd
