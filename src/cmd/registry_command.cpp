/*
 * Answers "registry status" from the arguments after "registry". Execute hands them over before
 * the root command's parser runs, so this code parses its own flags and repeats the environment
 * fallback for the URL. The parsed values go into a RunOptions so that the schema and URL checks
 * from run_registry can be used on them. Once those pass, the fleet's state is read and printed as
 * text or JSON on standard output; usage errors go to standard error with status 1.
 */
#include "cmd/registry_command.h"

#include <cstdlib>

#include "cmd/run_registry.h"
#include "op/registry/pg_registry.h"
#include "platform/json/write.h"
#include "platform/pg/registry_url.h"
#include "platform/term/console.h"

namespace tarnwick::cmd {

namespace {

const char* kUsage = "  tarnwick registry status [--account ID] [--json] [--registry URL] [--registry-schema NAME]\n";

// Returns the exit status itself, so a caller can refuse and leave in one statement.
int RegistryUsage(const std::string& why) {
  platform::term::Err("Error: " + why + "\nUsage:\n" + kUsage);
  return 1;
}

std::string JoinedHosts(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// One line per account, such as "a1: 3 done, 1 left, 0 failed; running on h1; hosts h1, h2". The
// host that runs it shows only while a run holds the account, and the hosts part is dropped when
// the list is empty.
std::string StatusText(const std::vector<op::registry::AccountStatus>& accounts) {
  std::string out;
  for (const auto& a : accounts) {
    out += a.account + ": " + std::to_string(a.done) + " done, " + std::to_string(a.left) + " left, " +
           std::to_string(a.failed) + " failed; " + (a.running ? "running on " + a.runningHost : "not running") +
           (a.hosts.empty() ? "" : "; hosts " + JoinedHosts(a.hosts)) + "\n";
  }
  if (accounts.empty()) out = "no account in the registry yet\n";
  return out;
}

// Each object carries the same keys whatever the account's state, and no accounts still give an
// array, so a script needs no special case for either.
std::string StatusJson(const std::vector<op::registry::AccountStatus>& accounts) {
  platform::json::Writer w;
  w.BeginArray();
  for (const auto& a : accounts) {
    w.BeginObject();
    w.Key("account"); w.String(a.account);
    w.Key("done"); w.Int(a.done);
    w.Key("left"); w.Int(a.left);
    w.Key("failed"); w.Int(a.failed);
    w.Key("running"); w.Bool(a.running);
    w.Key("running_on"); w.String(a.runningHost);
    w.Key("hosts");
    w.BeginArray();
    for (const auto& h : a.hosts) w.String(h);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  return w.Take() + "\n";
}

}  // namespace

std::string registryHelpText() {
  return std::string("Shows the fleet's state kept in a --registry\n\nUsage:\n") + kUsage +
         "\n"
         "Per account, its use cases by their latest outcome in any run: done (migrated, or a master copy),\n"
         "left (to migrate, or left alone by a plan) and failed (failed or partially migrated); whether a\n"
         "run holds it now and on which host; every host that has run it.\n"
         "\n"
         "Flags:\n"
         "      --account string           only this account\n"
         "      --json                     an array of objects: account, done, left, failed, running,\n"
         "                                 running_on, hosts\n"
         "      --registry string          the registry's postgres:// URL (default: TARNWICK_REGISTRY)\n"
         "      --registry-schema string   the registry's schema (default \"tarnwick\")\n"
         "  -h, --help                     help for registry\n";
}

// Help is looked for in all arguments first, so it answers even without a valid subcommand.
int runRegistryCommand(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      platform::term::Out(registryHelpText());
      return 0;
    }
  }
  if (args.empty()) return RegistryUsage("registry needs a subcommand");
  if (args[0] != "status") return RegistryUsage("unknown registry subcommand \"" + args[0] + "\"");
  RunOptions o;
  // The root command's flag defaults do not reach this parser, so the default schema is set here.
  o.registrySchema = "tarnwick";
  std::string account;
  bool json = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Handles both spellings of a flag. "--account a1" takes the next argument and moves i past
    // it, so the loop does not see a1 as a flag; "--account=a1" is cut after the 9 characters of
    // the name and the "=", leaving "a1". False means that no argument follows.
    auto value = [&](const std::string& flag, std::string& into) -> bool {
      if (a == flag) {
        if (i + 1 >= args.size()) return false;
        into = args[++i];
        return true;
      }
      into = a.substr(flag.size() + 1);
      return true;
    };
    if (a == "--json") {
      json = true;
    } else if (a == "--account" || a.starts_with("--account=")) {
      if (!value("--account", account)) return RegistryUsage("flag needs an argument: --account");
    } else if (a == "--registry" || a.starts_with("--registry=")) {
      if (!value("--registry", o.registry)) return RegistryUsage("flag needs an argument: --registry");
    } else if (a == "--registry-schema" || a.starts_with("--registry-schema=")) {
      if (!value("--registry-schema", o.registrySchema)) return RegistryUsage("flag needs an argument: --registry-schema");
    } else {
      return RegistryUsage("unknown argument: " + a);
    }
  }
  // An empty --registry= falls back to the variable too. getenv gives null for an unset variable,
  // which a std::string must not be built from.
  if (o.registry.empty()) {
    const char* env = std::getenv(kRegistryVariable);
    o.registry = env ? env : "";
  }
  if (o.registry.empty()) return RegistryUsage("registry status needs --registry URL (or TARNWICK_REGISTRY)");
  if (std::string why = registrySchemaCheck(o.registrySchema); !why.empty()) return RegistryUsage(why);
  if (platform::Error err = registryURLError(o)) return RegistryUsage(err->Error());
  op::registry::RegistrySettings settings;
  settings.url = o.registry;
  settings.schema = o.registrySchema;
  auto status = op::registry::ReadFleetStatus(settings, account);
  if (!status) return registryReadFailed(status.error());
  platform::term::Out(json ? StatusJson(*status) : StatusText(*status));
  return 0;
}

}  // namespace tarnwick::cmd
