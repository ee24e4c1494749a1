/*
 * Registers typed flags, parses an argument list into them, checks the constraints between them
 * and runs the action. Each flag is held twice: flags_ has the values of the current parse,
 * defaults_ the pristine copies that Parse restores first, so a setting changed after registration
 * has to be written to both. Values from the command line and from the environment go through the
 * same SetValue. The parsing and checking steps report failure as text, with the empty string for
 * success, and Parse turns the first failure into its outcome. The getters read what the last
 * Parse left behind.
 */
#include "platform/flags/flags.h"

#include <cstdlib>

#include <algorithm>
#include <charconv>

#include "platform/term/console.h"

namespace tarnwick::platform::flags {
namespace {

// Double-quoted, with inner quotes and backslashes escaped, so a value stays readable.
std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Bracketed(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ' ';
    out += names[i];
  }
  return out + "]";
}

// The sort key of a group: the members "a" and "b" give "a b".
std::string JoinedKey(const std::vector<std::string>& names) {
  std::string key;
  for (const auto& n : names) key += (key.empty() ? "" : " ") + n;
  return key;
}

// Groups of one kind are checked in the sorted order of their member lists.
template <class G>
std::vector<const G*> SortedGroups(const std::vector<G>& groups) {
  // The pointers refer to the caller's vector, so the result is valid while that vector is left
  // unchanged.
  std::vector<const G*> sorted;
  for (const auto& g : groups) sorted.push_back(&g);
  // Stable, so groups with equal member lists stay in the order they were added.
  std::stable_sort(sorted.begin(), sorted.end(), [](const G* a, const G* b) {
    return JoinedKey(a->members) < JoinedKey(b->members);
  });
  return sorted;
}

// The accepted spellings of a boolean value.
std::optional<bool> ParseBool(const std::string& s) {
  // Matched exactly: "yes", "on" or "tRUE" is no boolean here.
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue)
    if (s == t) return true;
  for (const char* f : kFalse)
    if (s == f) return false;
  return std::nullopt;
}

// A whole argument as an error message shows it: what follows "=" is masked, since a flag
// mistyped with one dash ("-client-secret=...", read as shorthands) may carry a secret, and
// error output ends up in terminals' scrollback and in job logs.
std::string Echoed(const std::string& arg) {
  size_t eq = arg.find('=');
  // "-ab=xyz" becomes "-ab=***"; an argument with nothing after the "=" has nothing to mask and is
  // returned whole.
  return eq == std::string::npos || eq + 1 == arg.size() ? arg : arg.substr(0, eq + 1) + "***";
}

// "-h, --help", or just "--name" for a flag without a shorthand.
std::string FlagTitle(const Flag& flag) {
  std::string title;
  if (flag.shorthand) title = std::string("-") + flag.shorthand + ", ";
  return title + "--" + flag.name;
}

}  // namespace

// Each round of the loop starts with i on the first character of a field and ends on the comma
// after it or at the end of the text. For example, a,"b,c", gives three fields: a, then b,c and
// then an empty one.
Result<std::vector<std::string>> SplitCsvFields(const std::string& value) {
  std::vector<std::string> fields;
  if (value.empty()) return fields;
  std::string field;
  size_t i = 0;
  while (true) {
    field.clear();
    // A quote opens a quoted field only as the field's first character; further on in an unquoted
    // field it is an error.
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        if (value[i] == '"') {
          // A doubled quote stands for one quote and leaves the field open; a single one closes
          // it.
          if (i + 1 < value.size() && value[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += value[i++];
      }
      if (!closed) return std::unexpected(NewError("extraneous or missing \" in quoted-field"));
      if (i < value.size() && value[i] != ',')
        return std::unexpected(NewError("extraneous or missing \" in quoted-field"));
    } else {
      while (i < value.size() && value[i] != ',') {
        if (value[i] == '"') return std::unexpected(NewError("bare \" in non-quoted-field"));
        field += value[i++];
      }
    }
    fields.push_back(field);
    if (i >= value.size()) break;
    ++i;  // the comma; a trailing comma yields one more, empty field
    if (i == value.size()) {
      fields.emplace_back();
      break;
    }
  }
  return fields;
}

Command::Command(std::string use, std::string short_description, std::string long_description)
    : use_(std::move(use)),
      short_description_(std::move(short_description)),
      long_description_(std::move(long_description)) {
  // Built from use_, because the parameter has already been moved from. Registering help first
  // also means that Find meets it before a later flag of the same name.
  AddBool("help", 'h', false, "help for " + use_);
}

Flag& Command::Register(const std::string& name, char shorthand, FlagKind kind,
                        std::string usage) {
  Flag flag;
  flag.name = name;
  flag.shorthand = shorthand;
  flag.kind = kind;
  flag.usage = std::move(usage);
  flags_.push_back(std::move(flag));
  // The reference points into a vector that the next registration may reallocate, so callers must
  // finish with it before adding another flag.
  return flags_.back();
}

void Command::AddString(const std::string& name, char shorthand, std::string def,
                        std::string usage) {
  Flag& f = Register(name, shorthand, FlagKind::String, std::move(usage));
  f.string_value = def;
  if (!def.empty()) f.default_text = Quoted(def);
  // Copied last, so that the pristine copy includes the default value and its help text.
  defaults_.push_back(f);
}

void Command::AddInt(const std::string& name, char shorthand, int64_t def, std::string usage) {
  Flag& f = Register(name, shorthand, FlagKind::Int, std::move(usage));
  f.int_value = def;
  // A default of 0 leaves the text empty, which keeps it out of the help.
  if (def != 0) f.default_text = std::to_string(def);
  defaults_.push_back(f);
}

void Command::AddBool(const std::string& name, char shorthand, bool def, std::string usage) {
  Flag& f = Register(name, shorthand, FlagKind::Bool, std::move(usage));
  f.bool_value = def;
  if (def) f.default_text = "true";
  defaults_.push_back(f);
}

void Command::AddStringList(const std::string& name, char shorthand, std::string usage) {
  Flag& f = Register(name, shorthand, FlagKind::StringList, std::move(usage));
  defaults_.push_back(f);
}

// The flag must already be registered: a name that matches nothing is ignored without notice. The
// same holds for SetCheck and SetEnvironmentFallback.
void Command::SetMinimum(const std::string& name, int64_t minimum) {
  for (auto* list : {&flags_, &defaults_})
    for (auto& f : *list)
      if (f.name == name) f.minimum = minimum;
}

void Command::SetCheck(const std::string& name, std::function<std::string(const std::string&)> check) {
  for (auto* list : {&flags_, &defaults_})
    for (auto& f : *list)
      if (f.name == name) f.check = check;
}

// Names are stored as given here and looked up when the constraints are checked. One that is not
// registered is then skipped as a required flag, but counts as not given inside a group.
void Command::MarkRequired(const std::string& name) { required_.push_back(name); }
void Command::RequireTogether(std::vector<std::string> names) {
  together_.push_back({std::move(names)});
}
void Command::RequireOneOf(std::vector<std::string> names) { one_of_.push_back({std::move(names)}); }
void Command::MutuallyExclusive(std::vector<std::string> names) {
  exclusive_.push_back({std::move(names)});
}

Flag* Command::Find(const std::string& name) {
  for (auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

const Flag* Command::Find(const std::string& name) const {
  for (const auto& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

Flag* Command::FindShort(char shorthand) {
  // Zero means no shorthand, so a NUL character in an argument must not match such a flag.
  for (auto& f : flags_)
    if (f.shorthand && f.shorthand == shorthand) return &f;
  return nullptr;
}

const Flag* Command::LongFlagSpelledBy(char shorthand, const std::string& attached) const {
  for (const auto& f : flags_) {
    // One-letter names are passed over: their rest would be empty, and "-a=5" for a flag named "a"
    // would then be refused as a mistyped long flag.
    if (f.name.size() < 2 || f.name[0] != shorthand) continue;
    std::string_view rest = std::string_view(f.name).substr(1);
    // The rest of the name has to end the word or be followed by "=", so for "api-key" the text
    // "pi-keys" does not match.
    if (attached == rest || (attached.starts_with(rest) && attached.size() > rest.size() && attached[rest.size()] == '='))
      return &f;
  }
  return nullptr;
}

// Clears values and changed marks together. Without it, a second Parse would append to the lists
// of the first.
void Command::Reset() { flags_ = defaults_; }

// Returns the error message, or empty text on success. A refused value leaves the flag as it was,
// since each kind stores its value after its last test.
std::string Command::SetValue(Flag& flag, const std::string& value, const std::string& shown_as) {
  auto invalid = [&](const std::string& why) {
    return "invalid argument " + Quoted(value) + " for " + Quoted(shown_as) + " flag: " + why;
  };
  switch (flag.kind) {
    case FlagKind::String:
      if (flag.check)
        if (std::string why = flag.check(value); !why.empty()) return invalid(why);
      flag.string_value = value;
      break;
    case FlagKind::Int: {
      int64_t parsed = 0;
      const char* begin = value.data();
      const char* end = begin + value.size();
      // from_chars takes a minus sign but no plus sign, so a leading plus is stepped over: "+5"
      // gives 5.
      if (begin != end && *begin == '+') ++begin;
      auto [ptr, ec] = std::from_chars(begin, end, parsed);
      if (value.empty() || ec == std::errc::result_out_of_range)
        return invalid(value.empty() ? "not a whole number" : "value out of range");
      // from_chars stops at the first character it can't use, so "10x" would pass as 10 without
      // the test for the end.
      if (ec != std::errc() || ptr != end) return invalid("not a whole number");
      if (flag.minimum && parsed < *flag.minimum)
        return invalid("must be at least " + std::to_string(*flag.minimum));
      flag.int_value = parsed;
      break;
    }
    case FlagKind::Bool: {
      auto parsed = ParseBool(value);
      if (!parsed) return invalid("not a boolean (use true or false)");
      flag.bool_value = *parsed;
      break;
    }
    case FlagKind::StringList: {
      auto fields = SplitCsvFields(value);
      if (!fields) return invalid(fields.error()->Error());
      // All fields are checked before the first is stored, so one bad field keeps the whole value
      // out.
      if (flag.check)
        for (const auto& field : *fields)
          if (std::string why = flag.check(field); !why.empty()) return invalid(why);
      // Appended rather than replaced: a list flag given as "a,b" and again as "c" ends up holding
      // a, b and c.
      flag.list_value.insert(flag.list_value.end(), fields->begin(), fields->end());
      break;
    }
  }
  flag.changed = true;
  return {};
}

// Stops at the first error; flags set by earlier arguments keep their values until the next Reset.
std::string Command::ParseArgs(const std::vector<std::string>& args,
                               std::vector<std::string>& positional) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      // After "--" everything is positional, even words that begin with a dash.
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.size() > 2 && arg.starts_with("--")) {
      std::string body = arg.substr(2);
      // The first "=" separates name from value, so the value may contain more: "--x=a=b" sets x
      // to "a=b".
      size_t eq = body.find('=');
      std::string name = body.substr(0, eq);
      Flag* flag = Find(name);
      if (!flag) return "unknown flag: --" + name;
      std::string shown = FlagTitle(*flag);
      if (eq != std::string::npos) {
        if (auto err = SetValue(*flag, body.substr(eq + 1), shown); !err.empty()) return err;
      } else if (flag->kind == FlagKind::Bool) {
        // A boolean doesn't take the next argument as its value: "--x false" sets x to true and
        // leaves "false" as a positional. Turning it off takes "--x=false".
        SetValue(*flag, "true", shown);
      } else if (i + 1 < args.size()) {
        // The next argument is consumed whatever it looks like, even when it begins with a dash.
        if (auto err = SetValue(*flag, args[++i], shown); !err.empty()) return err;
      } else {
        return "flag needs an argument: --" + name;
      }
      continue;
    }
    // A lone "-" fails the length test and ends up as a positional.
    if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
      std::string shorts = arg.substr(1);
      // Walks the letters of one word. With a boolean v and an integer n, "-vn5" sets v, then
      // gives n the rest of the word, "5".
      for (size_t j = 0; j < shorts.size(); ++j) {
        char c = shorts[j];
        Flag* flag = FindShort(c);
        if (!flag) return std::string("unknown shorthand flag: '") + c + "' in " + Echoed(arg);
        std::string shown = FlagTitle(*flag);
        bool has_rest = j + 1 < shorts.size();
        if (flag->kind == FlagKind::Bool) {
          if (has_rest && shorts[j + 1] == '=') {
            if (auto err = SetValue(*flag, shorts.substr(j + 2), shown); !err.empty()) return err;
            break;
          }
          SetValue(*flag, "true", shown);  // -dx: several booleans in one word
          continue;
        }
        if (has_rest) {
          // "-api-key=S" would be -a with the value "pi-key=S": the secret would become an
          // account id, logged and sent in a URL. A value that spells the rest of a long flag's
          // name is that flag with one dash lost.
          if (const Flag* meant = LongFlagSpelledBy(c, shorts.substr(j + 1)))
            return "mistyped flag " + Echoed(arg) + ": did you mean --" + meant->name + "?";
          std::string value = shorts.substr(j + 1);
          // Both "-n5" and "-n=5" are accepted. One "=" is dropped, so "-n==5" passes on "=5".
          if (value.starts_with('=')) value.erase(0, 1);
          if (auto err = SetValue(*flag, value, shown); !err.empty()) return err;
        } else if (i + 1 < args.size()) {
          if (auto err = SetValue(*flag, args[++i], shown); !err.empty()) return err;
        } else {
          return std::string("flag needs an argument: '") + c + "' in " + Echoed(arg);
        }
        // The value used up the rest of the word or the next argument, so no letters are left to
        // read.
        break;
      }
      continue;
    }
    positional.push_back(arg);
  }
  return {};
}

std::string Command::CheckRequired() const {
  std::vector<std::string> missing;
  for (const auto& name : required_) {
    const Flag* f = Find(name);
    // By now Parse has applied the environment, so a flag filled from its variable is not missing.
    if (f && !f->changed) missing.push_back(name);
  }
  if (missing.empty()) return {};
  // Sorted so that the message does not depend on the order of the MarkRequired calls.
  std::sort(missing.begin(), missing.end());
  std::string list;
  for (const auto& m : missing) list += (list.empty() ? "" : ", ") + Quoted(m);
  return "required flag(s) " + list + " not set";
}

std::string Command::CheckGroups() const {
  auto given = [&](const Group& g) {
    std::vector<std::string> set, unset;
    // What counts is whether a flag was given, not its value: a boolean given as "--x=false" is in
    // the set half.
    for (const auto& name : g.members) (Changed(name) ? set : unset).push_back(name);
    std::sort(set.begin(), set.end());
    std::sort(unset.begin(), unset.end());
    return std::pair{set, unset};
  };
  for (const Group* g : SortedGroups(together_)) {
    auto [set, unset] = given(*g);
    // None given is fine and all given is fine; a mixture is the error. With a and b together, a
    // alone reports b as missing.
    if (!set.empty() && !unset.empty())
      return "if any flags in the group " + Bracketed(g->members) +
             " are set they must all be set; missing " + Bracketed(unset);
  }
  for (const Group* g : SortedGroups(one_of_)) {
    if (given(*g).first.empty())
      return "at least one of the flags in the group " + Bracketed(g->members) + " is required";
  }
  for (const Group* g : SortedGroups(exclusive_)) {
    auto set = given(*g).first;
    // This check accepts no member at all; a group that needs exactly one is also registered with
    // RequireOneOf.
    if (set.size() > 1)
      return "if any flags in the group " + Bracketed(g->members) +
             " are set none of the others can be; " + Bracketed(set) + " were all set";
  }
  return {};
}

void Command::SetEnvironmentFallback(const std::string& name, std::string variable) {
  for (auto* list : {&flags_, &defaults_})
    for (Flag& f : *list)
      if (f.name == name) f.environment = variable;
}

ParseOutcome Command::Parse(const std::vector<std::string>& args) {
  Reset();
  ParseOutcome outcome;
  auto fail = [&](std::string message) {
    outcome.kind = ParseOutcome::Kind::Error;
    outcome.error = std::move(message);
    return outcome;
  };
  if (auto err = ParseArgs(args, outcome.positional); !err.empty()) return fail(err);
  for (Flag& flag : flags_) {
    // The command line wins over the environment: a flag already given is not looked up.
    if (flag.changed || flag.environment.empty()) continue;
    const char* value = std::getenv(flag.environment.c_str());
    if (!value || !*value) continue;
    // This runs before the test for help, so a bad value in a variable is reported even when
    // --help was given.
    if (auto err = SetValue(flag, value, "$" + flag.environment); !err.empty()) return fail(err);
    flag.changed = true;
  }
  // Tested before the constraints, so help can be shown without the required flags.
  if (GetBool("help").value_or(false)) {
    outcome.kind = ParseOutcome::Kind::Help;
    return outcome;
  }
  if (auto err = CheckRequired(); !err.empty()) return fail(err);
  if (auto err = CheckGroups(); !err.empty()) return fail(err);
  return outcome;
}

// Returns 1 for a parse or constraint error and 0 otherwise. The run action returns nothing, so
// its own failures don't show in this status.
int Command::Execute(const std::vector<std::string>& args) {
  ParseOutcome outcome = Parse(args);
  switch (outcome.kind) {
    case ParseOutcome::Kind::Error:
      term::Err("Error: " + outcome.error + "\n" + UsageText());
      return 1;
    case ParseOutcome::Kind::Help:
      term::Out(HelpText());
      return 0;
    case ParseOutcome::Kind::Run:
      // The action gets the command itself and reads its flags through the getters. Without an
      // action, a valid command line does nothing and returns 0.
      if (run_) run_(*this, outcome.positional);
      return 0;
  }
  return 0;
}

bool Command::Changed(const std::string& name) const {
  const Flag* f = Find(name);
  return f && f->changed;
}

namespace {
// The member pointer selects the field that holds the value, and kind guards it, so each getter
// must pass a matching pair. The value is returned as a copy.
template <class T>
Result<T> Lookup(const Flag* f, const std::string& name, FlagKind kind, T Flag::*member) {
  if (!f) return std::unexpected(NewError("flag accessed but not defined: " + name));
  if (f->kind != kind)
    return std::unexpected(NewError("trying to get a value of another type from flag: " + name));
  return f->*member;
}
}  // namespace

// A flag that was not given yields its default here, not an error; Changed tells the two apart.
Result<std::string> Command::GetString(const std::string& name) const {
  return Lookup(Find(name), name, FlagKind::String, &Flag::string_value);
}
Result<int64_t> Command::GetInt(const std::string& name) const {
  return Lookup(Find(name), name, FlagKind::Int, &Flag::int_value);
}
Result<bool> Command::GetBool(const std::string& name) const {
  return Lookup(Find(name), name, FlagKind::Bool, &Flag::bool_value);
}
Result<std::vector<std::string>> Command::GetStringList(const std::string& name) const {
  return Lookup(Find(name), name, FlagKind::StringList, &Flag::list_value);
}

}  // namespace tarnwick::platform::flags
