#include "cmd/root.h"

#include <csignal>
#include <optional>

#include "cmd/audit_command.h"
#include "cmd/completion.h"
#include "cmd/registry_command.h"
#include "cmd/run.h"
#include "cmd/run_end.h"
#include "cmd/run_plan.h"
#include "cmd/run_registry.h"
#include "cmd/version.h"
#include "op/migration_options.h"
#include "op/progress.h"
#include "platform/term/console.h"
#include "platform/term/interrupt.h"
#include "platform/stdlog/stdlog.h"

namespace tarnwick::cmd {

using platform::flags::Command;

namespace {

// Where and as whom: the service, the credentials, the environment.
void AddConnectionFlags(Command& cmd, const std::string& url) {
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
}

// What the run works on and how: the scope, the threads, the switches.
void AddScopeFlags(Command& cmd) {
  cmd.AddString("filepath", 'f', "", "Path to file containing list of accounts");
  cmd.AddInt("thread-count", 'z', op::kDefaultThreadCount,
             "Cap max number of threads. Defaults to " + std::to_string(op::kDefaultThreadCount));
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
  cmd.AddInt("parallel-accounts", 0, 1,
             "Accounts of an account file migrated at once; together they keep to --thread-count calls");
  cmd.AddInt("max-rate", 0, 0,
             "At most this many requests per second to the governance and catalog services, across all "
             "tasks (default: no cap)");
  cmd.AddBool("retry-throttled", 0, false,
              "Retry answers 429, and 503 with Retry-After, after the delay the service asks for; every "
              "task waits it out");
}

// What the run leaves and keeps to: the summary file, the audit log, the plans, the trust.
void AddRecordFlags(Command& cmd) {
  cmd.AddString("summary-file", 0, "",
                "Write a JSON summary of the run to this file when it ends (counts per account, failures)");
  cmd.AddBool("detailed-exit-code", 0, false,
              "Exit with 2 when something is left to do (use cases to migrate, failed or partially migrated, "
              "a failed account), 0 when nothing is");
  cmd.AddString("audit-log", 0, "",
                "Append a hash-chained JSON Lines record of the run to this file (start, each migrate call, each "
                "account, end); check it with \"tarnwick audit verify\"");
  cmd.AddString("registry", 0, "",
                "Share the accounts' locks with the runs of other hosts through this PostgreSQL registry "
                "(postgres:// URL; libpq's PG* variables and ~/.pgpass are honoured; TLS unless on loopback)");
  cmd.AddString("registry-schema", 0, "tarnwick", "The registry's schema, created and upgraded by the tool");
  cmd.AddString("fleet", 0, "",
                "With --registry, a real run over --filepath works through the file together with every other "
                "process of this fleet, each account by one of them (default: a name derived from the file's accounts)");
  cmd.AddString("plan-out", 0, "",
                "On a dry run, write the plan of what the real run would migrate to this file (JSON), to be "
                "reviewed and then applied with --plan");
  cmd.AddString("plan", 0, "",
                "Migrate only what this plan (written by --plan-out) holds, each use case only while its models "
                "are as planned; refused when made for another server, environment or scope");
  cmd.AddString("plan-sha256", 0, "",
                "Refuse the --plan file unless its SHA-256 is this one (as \"plan written:\" printed it, with or "
                "without \"sha256:\")");
  cmd.AddString("plan-max-age", 0, "", "Refuse a --plan made longer ago than this, e.g. 90m, 24h, 1h30m");
  cmd.AddString("ca-cert", 0, "",
                "PEM bundle of the certificate authorities to trust (service, token service, proxy) instead "
                "of the system store; when not given, SSL_CERT_FILE (else CURL_CA_BUNDLE) and SSL_CERT_DIR are "
                "honoured");
  cmd.AddBool("version", 0, false, "Print the version and exit");
}

// The flags' own rules: minimums, checks of values, secrets from the environment.
void AddRules(Command& cmd) {
  // A run can never complete with fewer than one task, so refuse such counts up front.
  cmd.SetMinimum("thread-count", 1);
  cmd.SetMinimum("max-rate", 1);
  cmd.SetMinimum("parallel-accounts", 1);
  // The listing request carries the ids joined by commas, so an id holding one (a quoted field
  // may) would reach the service as two.
  cmd.SetCheck("inventory-ids", [](const std::string& id) -> std::string {
    if (id.find(',') == std::string::npos) return {};
    return "inventory id \"" + id + "\" holds a comma, which the listing request cannot carry";
  });

  cmd.SetCheck("plan-sha256", sha256Check);
  cmd.SetCheck("plan-max-age", durationCheck);
  cmd.SetCheck("registry-schema", registrySchemaCheck);

  // Secrets on the command line show in every user's process list; the variables do not.
  cmd.SetEnvironmentFallback("api-key", kApiKeyVariable);
  cmd.SetEnvironmentFallback("password", kPasswordVariable);
  cmd.SetEnvironmentFallback("client-secret", kClientSecretVariable);
  cmd.SetEnvironmentFallback("registry", kRegistryVariable);  // its URL may hold a password
}

// The environment the tool reads, after the flags in --help.
void AddEnvironmentHelp(Command& cmd) {
  cmd.SetHelpFooter(
      "Environment:\n"
      "  TARNWICK_API_KEY, TARNWICK_PASSWORD, TARNWICK_CLIENT_SECRET\n"
      "      the secrets of --api-key, --password and --client-secret, kept out of the process list\n"
      "  TARNWICK_IAM_URL\n"
      "      the IAM token service to use instead of the environment's (https, or http on loopback only)\n"
      "  HTTPS_PROXY, HTTP_PROXY, NO_PROXY (or in lower case)\n"
      "      the proxy for https and http requests, and the hosts reached without it\n"
      "  SSL_CERT_FILE (else CURL_CA_BUNDLE), SSL_CERT_DIR (directories separated by \":\")\n"
      "      the certificate authorities to trust when --ca-cert is not given\n"
      "  TARNWICK_REGISTRY\n"
      "      the URL of --registry; PGHOST, PGUSER, PGPASSWORD, PGSSLMODE, PGSSLROOTCERT and ~/.pgpass\n"
      "      fill what the URL leaves out\n"
      "  TERM\n"
      "      \"dumb\" keeps the live progress line off a terminal\n");
}

// Which flags are required, together or alone.
void AddGroups(Command& cmd) {
  cmd.MarkRequired("server");
  cmd.RequireTogether({"client-id", "client-secret"});
  cmd.MarkRequired("environment-name");
  cmd.MutuallyExclusive({"account", "filepath"});
  cmd.RequireOneOf({"account", "filepath"});
  cmd.RequireTogether({"inventory-id", "usecase-id"});
}

}  // namespace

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

  AddConnectionFlags(cmd, url);
  AddScopeFlags(cmd);
  AddRecordFlags(cmd);
  AddRules(cmd);
  AddEnvironmentHelp(cmd);
  AddGroups(cmd);
  cmd.SetRun(std::move(run));
  return cmd;
}

int Execute(const std::vector<std::string>& args) {
  RunEnd end;  // however the run ends, its records are written once
  int refused = 0;  // the driver's own refusal of a flag's value, after parsing
  Command cmd = rootCmd([&refused, &end](const Command& c, const std::vector<std::string>& positional) {
    refused = runDriver(c, positional, end);
  });
  if (!args.empty() && args[0] == "completion") {
    std::optional<std::string> script = args.size() == 2 ? completionScript(cmd, args[1]) : std::nullopt;
    if (!script) {
      platform::term::Err(std::string("Error: usage: ") + cmd.Name() + " completion SHELL, where SHELL is one of " +
                             kCompletionShells + "\n");
      return 1;
    }
    platform::term::Out(*script);
    return 0;
  }
  if (!args.empty() && args[0] == "audit") return runAuditCommand({args.begin() + 1, args.end()});
  if (!args.empty() && args[0] == "registry") return runRegistryCommand({args.begin() + 1, args.end()});
  // As command-line tools do, --version answers before any other flag is looked at.
  for (const auto& arg : args) {
    if (arg == "--") break;
    if (arg == "--version") {
      platform::term::Out(std::string(cmd.Name()) + " " + kVersion + "\n");
      return 0;
    }
  }
  int status = cmd.Execute(args);
  if (status == 0) status = refused;
  if (platform::term::Interrupted()) status = platform::term::ExitStatusFor(platform::term::InterruptSignal());
  return end.Finish(status);  // a document that cannot be written makes a completed run fail
}

void installInterruptHandling() {
  // A second signal ends the process through the run's end (RunEnd sets that hook).
  platform::term::InstallInterruptHandling([](int signal) {
    platform::stdlog::Printf(
        "%s received: no new use case will start; %lld use case(s) in flight will finish. "
        "Interrupt again to stop at once.",
        signal == SIGINT ? "Interrupt (SIGINT)" : "Termination request (SIGTERM)",
        static_cast<long long>(op::UsecasesInFlight()));
  });
}

}  // namespace tarnwick::cmd
