// The command line: any argv (the input split at NUL bytes) through the tool's own command.
// Property: a parse ends in a run, the help or an error with a message; a run has every
// required flag, keeps every group rule and a thread count of at least one; parsing the same
// argv again gives the same outcome (nothing of one parse leaks into the next).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/root.h"

namespace {

using namespace tarnwick;
using platform::flags::Command;
using platform::flags::ParseOutcome;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "property violated: %s\n", what.c_str());
  std::abort();
}

Command& Root() {
  static Command* cmd = [] {
    // Only the command line may decide the outcome here.
    unsetenv(cmd::kApiKeyVariable);
    unsetenv(cmd::kPasswordVariable);
    unsetenv(cmd::kClientSecretVariable);
    return new Command(cmd::rootCmd([](const Command&, const std::vector<std::string>&) {}));
  }();
  return *cmd;
}

std::string Describe(const ParseOutcome& o) {
  std::string text = std::to_string(static_cast<int>(o.kind)) + "|" + o.error;
  for (const auto& p : o.positional) text += "|" + p;
  return text;
}

void CheckRun(const Command& c) {
  auto given = [&](const char* name) { return c.Changed(name); };
  if (!given("server") || !given("environment-name")) Fail("a run without a required flag");
  if (given("account") == given("filepath")) Fail("a run without exactly one of --account and --filepath");
  if (given("client-id") != given("client-secret")) Fail("--client-id without --client-secret or the reverse");
  if (given("inventory-id") != given("usecase-id")) Fail("--inventory-id without --usecase-id or the reverse");
  auto threads = c.GetInt("thread-count");
  if (!threads || *threads < 1) Fail("a run with a thread count below one");
  for (const auto& flag : c.Flags()) {
    bool ok = true;
    switch (flag.kind) {
      case platform::flags::FlagKind::String: ok = c.GetString(flag.name).has_value(); break;
      case platform::flags::FlagKind::Int: ok = c.GetInt(flag.name).has_value(); break;
      case platform::flags::FlagKind::Bool: ok = c.GetBool(flag.name).has_value(); break;
      case platform::flags::FlagKind::StringList: ok = c.GetStringList(flag.name).has_value(); break;
    }
    if (!ok) Fail("flag --" + flag.name + " cannot be read as its own kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(bytes[i]));
    }
  }
  if (size > 0) args.push_back(current);
  if (args.size() > 64) return 0;

  Command& c = Root();
  ParseOutcome first = c.Parse(args);
  if (first.kind == ParseOutcome::Kind::Error && first.error.empty()) Fail("an error without a message");
  if (first.kind == ParseOutcome::Kind::Run) CheckRun(c);
  ParseOutcome again = c.Parse(args);
  if (Describe(first) != Describe(again)) Fail("the same argv parsed twice gave two outcomes");
  return 0;
}
