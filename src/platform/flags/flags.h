// The command-line parser: one command with persistent typed flags, one-letter shorthands,
// required flags, flag groups, generated help, and "Error: " messages followed by the usage.
//
// Processing order of Execute, the first failing step stops it:
//   1. parse the flags (unknown flags, missing values and bad values are errors), then give
//      each flag that was not given the value of its environment variable, if one is set;
//   2. print the help and stop when --help/-h was given;
//   3. required flags;
//   4. groups: all required-together groups, then at-least-one, then mutually exclusive,
//      each kind in the sorted order of its member names;
//   5. the run action.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::flags {

enum class FlagKind { String, Int, Bool, StringList };

// One registered flag with its current value.
struct Flag {
  std::string name;
  char shorthand = 0;  // 0: no shorthand
  FlagKind kind = FlagKind::String;
  std::string usage;
  std::optional<int64_t> minimum;  // Int flags only: smaller values are parse errors
  // String and list flags: a value (each field of a list) for which it says why not is a parse
  // error; empty means accepted.
  std::function<std::string(const std::string&)> check;
  bool changed = false;            // given on the command line, whatever its value

  std::string string_value;
  int64_t int_value = 0;
  bool bool_value = false;
  std::vector<std::string> list_value;

  std::string default_text;  // as shown in help; empty means "do not show"
  std::string environment;   // a variable read when the flag is not given; empty: none
};

// What one parse produced, before the run action.
struct ParseOutcome {
  enum class Kind { Run, Help, Error } kind = Kind::Run;
  std::string error;                    // Kind::Error: the message after "Error: "
  std::vector<std::string> positional;  // accepted and handed to the run action
};

class Command {
 public:
  using RunAction = std::function<void(const Command&, const std::vector<std::string>&)>;

  Command(std::string use, std::string short_description, std::string long_description);

  // Registration; flags are kept in registration order. The help flag is added by the parser.
  void AddString(const std::string& name, char shorthand, std::string def, std::string usage);
  void AddInt(const std::string& name, char shorthand, int64_t def, std::string usage);
  void AddBool(const std::string& name, char shorthand, bool def, std::string usage);
  void AddStringList(const std::string& name, char shorthand, std::string usage);
  // Values below `minimum` of an Int flag are refused while parsing.
  void SetMinimum(const std::string& name, int64_t minimum);
  // Values of a string flag, or fields of a list flag, for which `check` returns a reason are
  // refused while parsing, with that reason.
  void SetCheck(const std::string& name, std::function<std::string(const std::string&)> check);

  // A flag that is not given takes the value of this environment variable when it is set and
  // not empty, and then counts as given for the required flags and the groups.
  void SetEnvironmentFallback(const std::string& name, std::string variable);
  // Constraints, checked after parsing in the documented order.
  void MarkRequired(const std::string& name);
  void RequireTogether(std::vector<std::string> names);
  void RequireOneOf(std::vector<std::string> names);
  void MutuallyExclusive(std::vector<std::string> names);

  void SetRun(RunAction run) { run_ = std::move(run); }

  // Parses, prints help or errors, runs the action; returns the process exit status.
  int Execute(const std::vector<std::string>& args);
  // Steps 1 to 4 of Execute without printing or running; resets earlier values first.
  ParseOutcome Parse(const std::vector<std::string>& args);

  // Lookups by long name; an unknown name or a flag of another type is an error.
  Result<std::string> GetString(const std::string& name) const;
  Result<int64_t> GetInt(const std::string& name) const;
  Result<bool> GetBool(const std::string& name) const;
  Result<std::vector<std::string>> GetStringList(const std::string& name) const;
  // Whether the flag was present on the command line.
  bool Changed(const std::string& name) const;

  // "Usage:" block with the flag list, as printed after errors.
  std::string UsageText() const;
  // Long description, blank line, usage block: what --help prints.
  std::string HelpText() const;
  // Text that --help prints after the flag list (the environment the command reads, say); the
  // usage shown after an error stays the flag list alone.
  void SetHelpFooter(std::string footer) { help_footer_ = std::move(footer); }

  const std::string& Name() const { return use_; }
  // The registered flags in registration order, the help flag included once parsed.
  const std::vector<Flag>& Flags() const { return flags_; }

 private:
  struct Group {
    std::vector<std::string> members;  // in registration order
  };

  Flag& Register(const std::string& name, char shorthand, FlagKind kind, std::string usage);
  Flag* Find(const std::string& name);
  const Flag* Find(const std::string& name) const;
  Flag* FindShort(char shorthand);
  // The long flag whose name is `shorthand` followed by `attached` (up to an "="), if any.
  const Flag* LongFlagSpelledBy(char shorthand, const std::string& attached) const;
  void Reset();
  std::string ParseArgs(const std::vector<std::string>& args, std::vector<std::string>& positional);
  std::string SetValue(Flag& flag, const std::string& value, const std::string& shown_as);
  std::string CheckRequired() const;
  std::string CheckGroups() const;

  std::string use_;
  std::string short_description_;
  std::string long_description_;
  std::string help_footer_;
  std::vector<Flag> flags_;
  std::vector<Flag> defaults_;  // pristine copies, restored by Reset
  std::vector<std::string> required_;
  std::vector<Group> together_;
  std::vector<Group> one_of_;
  std::vector<Group> exclusive_;
  RunAction run_;
};

// Splits one value by CSV field rules (fields separated by commas, a field may be quoted
// with double quotes, "" inside quotes is one quote). An empty value gives no fields.
Result<std::vector<std::string>> SplitCsvFields(const std::string& value);

}  // namespace tarnwick::platform::flags
