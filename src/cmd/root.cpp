#include "cmd/root.h"

#include "cmd/run.h"

namespace tarnwick::cmd {

using platform::flags::Command;

Command rootCmd(Command::RunAction run) {
  const std::string url = kExampleServerURL;
  Command cmd("tarnwick", "Migrates usecases to mastercopy model",
              "Migrates all usecases in a given account to mastercopy model\n"
              "Usage example:\n"
              "\n"
              "For a single account:\n"
              "./tarnwick --server " + url + " -k <apikey> -e tilmar -a <account_id>\n"
              "\n"
              "For a list of new-line separated accounts in a file:\n"
              "./tarnwick --server " + url + " -k <apikey> -e tilmar -f <file.txt>\n");

  cmd.AddString("server", 's', "", "Server URL e.g " + url);
  cmd.AddString("account", 'a', "", "BSS Account ID");
  cmd.AddString("api-key", 'k', "", "API Key");
  cmd.AddString("username", 'u', "", "Username");
  cmd.AddString("password", 'p', "", "Password");
  cmd.AddString("client-id", 'i', "", "Client ID");
  cmd.AddString("client-secret", 't', "", "Client Secret");
  cmd.AddBool("disable-ssl-verification", 'v', false, "Disable SSL Verification");
  cmd.AddString("environment-name", 'e', "",
                "Environment Name. Examples: tilmar, dunmora, fenrow, galdis");
  cmd.AddString("filepath", 'f', "", "Path to file containing list of accounts");
  cmd.AddInt("thread-count", 'z', 20, "Cap max number of threads. Defaults to 20");
  cmd.AddStringList("inventory-ids", 0,
                    "Inventory IDs. Comma separated strings of inventory ids to run AI Usecase "
                    "migration");
  cmd.AddString("inventory-id", 0, "",
                "Inventory ID. Inventory ID for the single usecase to be migrated");
  cmd.AddString("usecase-id", 0, "", "Usecase ID. Usecase ID of the single usecase to be migrated");
  cmd.AddBool("dry-run", 'd', true,
              "List all usecases to be migrated without performing the migration");
  cmd.AddBool("skip-validation", 'x', false, "Skip complete setup validation");
  cmd.AddBool("skip-catalog-migration-check", 0, false, "Skip catalog migration check");

  // A run can never complete with fewer than one task, so refuse such counts up front.
  cmd.SetMinimum("thread-count", 1);

  cmd.MarkRequired("server");
  cmd.RequireTogether({"client-id", "client-secret"});
  cmd.MarkRequired("environment-name");
  cmd.MutuallyExclusive({"account", "filepath"});
  cmd.RequireOneOf({"account", "filepath"});
  cmd.RequireTogether({"inventory-id", "usecase-id"});

  cmd.SetRun(std::move(run));
  return cmd;
}

int Execute(const std::vector<std::string>& args) {
  Command cmd = rootCmd(runDriver);
  return cmd.Execute(args);
}

}  // namespace tarnwick::cmd
