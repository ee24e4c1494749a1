#include "cmd/audit_command.h"

#include <fstream>
#include <sstream>

#include "op/audit_log.h"
#include "platform/term/console.h"

namespace tarnwick::cmd {

namespace {

int Usage(const std::string& why) {
  platform::term::Err("Error: " + why + "\nUsage:\n  tarnwick audit verify PATH [--head HEX]\n");
  return 1;
}

}  // namespace

std::string auditHelpText() {
  return "Checks an audit log written with --audit-log\n"
         "\n"
         "Usage:\n"
         "  tarnwick audit verify PATH [--head HEX]\n"
         "\n"
         "Every line must be a JSON object whose \"prev\" is the SHA-256 of the line before it (64 zeros\n"
         "for the first line). Prints \"ok: N records\" and exits 0, or names the first bad line and why\n"
         "and exits 1.\n"
         "\n"
         "Flags:\n"
         "      --head string   also require a record whose SHA-256 is this (with or without \"sha256:\"),\n"
         "                      e.g. the \"audit log head\" a run logged and wrote into its summary file\n"
         "  -h, --help          help for audit\n";
}

int runAuditCommand(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      platform::term::Out(auditHelpText());
      return 0;
    }
  }
  if (args.empty()) return Usage("audit needs a subcommand");
  if (args[0] != "verify") return Usage("unknown audit subcommand \"" + args[0] + "\"");
  std::string path, head;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--head") {
      if (i + 1 >= args.size()) return Usage("flag needs an argument: --head");
      head = args[++i];
    } else if (a.starts_with("--head=")) {
      head = a.substr(7);
    } else if (a.starts_with("-") && a != "-") {
      return Usage("unknown flag: " + a);
    } else if (path.empty()) {
      path = a;
    } else {
      return Usage("audit verify takes one PATH");
    }
  }
  if (path.empty()) return Usage("audit verify needs the PATH of a log");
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
