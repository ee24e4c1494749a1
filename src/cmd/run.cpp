#include "cmd/run.h"

namespace tarnwick::cmd {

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
  return o;
}

void runDriver(const platform::flags::Command& cmd, const std::vector<std::string>&) {
  // The service client and the migration scopes are not wired in yet; reading the flags is
  // all the driver does so far.
  (void)readRunOptions(cmd);
}

}  // namespace tarnwick::cmd
