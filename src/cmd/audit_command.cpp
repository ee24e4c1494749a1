/*
 * Checks the hash chain of an audit log file or of a registry's audit trail and reports the
 * verdict as one line and an exit status. runAuditCommand reads the arguments and settles on one
 * source; a file is read whole and verified here, while a registry goes through VerifyRegistry. A
 * good verdict goes to standard output with status 0. A bad one goes to standard error with status
 * 1, as do wrong arguments, which also print the usage.
 */
#include "cmd/audit_command.h"

#include <fstream>
#include <sstream>

#include "cmd/run_registry.h"
#include "op/audit_log.h"
#include "op/registry/pg_registry.h"
#include "platform/pg/registry_url.h"
#include "platform/term/console.h"

namespace tarnwick::cmd {

namespace {

// Returns the exit status so that a caller can report and leave in one statement.
int Usage(const std::string& why) {
  platform::term::Err("Error: " + why +
                      "\nUsage:\n  tarnwick audit verify PATH [--head HEX]\n"
                      "  tarnwick audit verify --registry URL [--registry-schema NAME] [--head HEX]\n");
  return 1;
}

// The registry's trail: refused as a run refuses the URL; its verdict said as a file's is.
int VerifyRegistry(const std::string& url, const std::string& schema, const std::string& head) {
  // The options are filled with the URL alone, just to pass it through the check that takes a
  // RunOptions.
  RunOptions o;
  o.registry = url;
  if (std::string why = registrySchemaCheck(schema); !why.empty()) return Usage(why);
  if (platform::Error err = registryURLError(o)) return Usage(err->Error());
  op::registry::RegistrySettings settings;
  settings.url = url;
  settings.schema = schema;
  auto verdict = op::registry::VerifyRegistryAudit(settings, head);
  // No verdict means the trail could not be checked at all; a verdict that is not ok, below, means
  // it was checked and found wrong.
  if (!verdict) return registryReadFailed(verdict.error());
  if (verdict->ok) {
    platform::term::Out(verdict->text + "\n");
    return 0;
  }
  // The URL may carry a password, so it is printed in its redacted form.
  platform::term::Err(platform::pg::RedactedURL(url) + " (schema " + schema + "): " + verdict->text + "\n");
  return 1;
}

}  // namespace

std::string auditHelpText() {
  return "Checks an audit log written with --audit-log\n"
         "\n"
         "Usage:\n"
         "  tarnwick audit verify PATH [--head HEX]\n"
         "  tarnwick audit verify --registry URL [--registry-schema NAME] [--head HEX]\n"
         "\n"
         "Every line must be a JSON object whose \"prev\" is the SHA-256 of the line before it (64 zeros\n"
         "for the first line). Prints \"ok: N records\" and exits 0, or names the first bad line and why\n"
         "and exits 1. With --registry, the same for the registry's audit trail, whose rows are numbered\n"
         "1, 2, ... (a missing row, or a row whose record no longer matches its hash, is named).\n"
         "\n"
         "Flags:\n"
         "      --head string   also require a record whose SHA-256 is this (with or without \"sha256:\"),\n"
         "                      e.g. the \"audit log head\" a run logged and wrote into its summary file\n"
         "      --registry string          check the audit trail of this registry instead of a file\n"
         "      --registry-schema string   the registry's schema (default \"tarnwick\")\n"
         "  -h, --help          help for audit\n";
}

int runAuditCommand(const std::vector<std::string>& args) {
  // Help is looked for before anything is parsed, so it wins even over wrong arguments and in the
  // place of a flag's value: "verify --head --help" prints the help and returns 0.
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      platform::term::Out(auditHelpText());
      return 0;
    }
  }
  if (args.empty()) return Usage("audit needs a subcommand");
  if (args[0] != "verify") return Usage("unknown audit subcommand \"" + args[0] + "\"");
  std::string path, head, registry, schema = "tarnwick";
  // A flag given twice keeps its last value, while a second path is refused.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--head") {
      // The next argument is taken as the value whatever it looks like, even when it starts with
      // "-".
      if (i + 1 >= args.size()) return Usage("flag needs an argument: --head");
      head = args[++i];
    } else if (a.starts_with("--head=")) {
      // The number is the length of the prefix with its "=": "--head=ab12" leaves "ab12". The two
      // cut-offs below follow the same rule and must change with their flag's name.
      head = a.substr(7);
    } else if (a == "--registry" || a == "--registry-schema") {
      if (i + 1 >= args.size()) return Usage("flag needs an argument: " + a);
      (a == "--registry" ? registry : schema) = args[++i];
    } else if (a.starts_with("--registry=")) {
      registry = a.substr(11);
    } else if (a.starts_with("--registry-schema=")) {
      schema = a.substr(18);
    } else if (a.starts_with("-") && a != "-") {
      // A lone "-" is not a flag; it goes on as a path and is opened as a file of that name.
      return Usage("unknown flag: " + a);
    } else if (path.empty()) {
      path = a;
    } else {
      return Usage("audit verify takes one PATH");
    }
  }
  // An empty value, as in "--registry=", counts as no registry, and the command then asks for a
  // path.
  if (!registry.empty()) {
    if (!path.empty()) return Usage("audit verify takes a PATH or --registry, not both");
    return VerifyRegistry(registry, schema, head);
  }
  if (path.empty()) return Usage("audit verify needs the PATH of a log");
  // Binary mode keeps line ends as they are in the file; the chain is made of hashes of the lines,
  // so a translated byte could break it.
  std::ifstream in(path, std::ios::binary);
  if (!in) return Usage("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Usage("cannot read " + path);
  op::AuditVerdict verdict = op::VerifyAuditLog(bytes.view(), head);
  if (verdict.ok) {
    platform::term::Out(op::AuditVerdictText(verdict) + "\n");
    return 0;
  }
  platform::term::Err(path + ": " + op::AuditVerdictText(verdict) + "\n");
  return 1;
}

}  // namespace tarnwick::cmd
