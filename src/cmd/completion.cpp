/*
 * Generates completion scripts for bash, zsh and fish from a command's own flag list, so that new
 * flags appear in them without a change here. completionScript picks the generator by shell name.
 * Bash and zsh fill placeholders in a fixed template, while fish is put together line by line. The
 * words and flags of the completion, audit and registry subcommands are written out by hand in
 * each of the three, so a change to a subcommand has to be made in all of them.
 */
#include "cmd/completion.h"

namespace tarnwick::cmd {
namespace {

using platform::flags::Command;
using platform::flags::Flag;
using platform::flags::FlagKind;

// The flags whose value is a file name.
bool IsFileFlag(const std::string& name) {
  // A flag that takes a file must be listed here, or the scripts stop offering file names for its
  // value; the flag's kind alone does not tell.
  return name == "filepath" || name == "summary-file" || name == "audit-log" || name == "ca-cert" ||
         name == "plan-out" || name == "plan";
}

// The search goes on after the inserted text, so a replacement may contain what it replaces: a
// quote turned into '\'' would otherwise be found again without end. `from` must not be empty,
// since an empty string matches everywhere and the loop would never finish.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// @NAME@, @FILE_FLAG@, @BOOL_FLAG@ and @FLAGS@ are filled in from the command.
constexpr const char* kBashTemplate = R"(# bash completion for @NAME@
_@NAME@() {
  local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
  # A boolean flag's value after "=": bash splits "--dry-run=fa" into "--dry-run", "=", "fa"
  # (or keeps it whole where "=" breaks no words).
  local flag="" prefix=""
  if [[ "$cur" == "=" ]]; then
    flag="$prev" cur=""
  elif [[ "$prev" == "=" && $COMP_CWORD -ge 2 ]]; then
    flag="${COMP_WORDS[COMP_CWORD-2]}"
  elif [[ "$cur" == -*=* ]]; then
    flag="${cur%%=*}" prefix="${cur%%=*}=" cur="${cur#*=}"
  fi
  if [[ -n "$flag" ]]; then
    case "$flag" in
      @BOOL_FLAG@)
        mapfile -t COMPREPLY < <(compgen -P "$prefix" -W "true false" -- "$cur")
        return 0 ;;
    esac
  fi
  case "$prev" in
    @FILE_FLAG@)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return 0 ;;
    completion)
      mapfile -t COMPREPLY < <(compgen -W "bash zsh fish" -- "$cur")
      return 0 ;;
    audit)
      mapfile -t COMPREPLY < <(compgen -W "verify" -- "$cur")
      return 0 ;;
    registry)
      mapfile -t COMPREPLY < <(compgen -W "status" -- "$cur")
      return 0 ;;
  esac
  if [[ $COMP_CWORD -eq 1 && "$cur" != -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "completion audit registry" -- "$cur")
    return 0
  fi
  if [[ "${COMP_WORDS[1]}" == registry ]]; then
    [[ "$cur" == -* ]] && mapfile -t COMPREPLY < <(compgen -W "--account --json --registry --registry-schema --help" -- "$cur")
    return 0
  fi
  if [[ "${COMP_WORDS[1]}" == audit ]]; then
    if [[ "$cur" == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "--head --registry --registry-schema --help" -- "$cur")
    elif [[ "$prev" != --head && "$prev" != --registry && "$prev" != --registry-schema ]]; then
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
    return 0
  fi
  mapfile -t COMPREPLY < <(compgen -W "@FLAGS@" -- "$cur")
}
complete -F _@NAME@ @NAME@
)";

// Collects three lists in one pass over the flags: all the words to offer, and the case patterns
// of the file flags and of the boolean flags. The command needs at least one flag of each of these
// two sorts, because bash rejects a case branch with an empty pattern.
std::string Bash(const Command& cmd) {
  std::string words, fileFlag, boolFlag;
  // Builds a case pattern by joining names with "|": a flag "plan" with shorthand "p" adds
  // "--plan|-p", and later flags follow after another "|".
  auto alternative = [](std::string& list, const Flag& f) {
    list += (list.empty() ? "--" : "|--") + f.name + (f.shorthand ? std::string("|-") + f.shorthand : "");
  };
  for (const Flag& f : cmd.Flags()) {
    words += " --" + f.name;
    if (f.shorthand) words += std::string(" -") + f.shorthand;
    if (IsFileFlag(f.name)) alternative(fileFlag, f);
    if (f.kind == FlagKind::Bool) alternative(boolFlag, f);
  }
  std::string script = Replace(kBashTemplate, "@FILE_FLAG@", fileFlag);
  script = Replace(script, "@BOOL_FLAG@", boolFlag);
  // Each word was added with a space before it, so the first character is dropped. With no flags
  // at all, substr(1) on the empty string would throw.
  script = Replace(script, "@FLAGS@", words.substr(1));
  return Replace(script, "@NAME@", cmd.Name());
}

// A description inside a single-quoted zsh option description: quotes closed and reopened, and
// the brackets and colons of the option syntax escaped.
std::string ZshText(const std::string& text) {
  // In single quotes a quote can only be written by leaving them: "don't" becomes don'\''t. The
  // later steps touch none of the characters added here. A text "[a:b]" comes out as \[a\:b\].
  std::string out = Replace(text, "'", "'\\''");
  out = Replace(out, "[", "\\[");
  out = Replace(out, "]", "\\]");
  return Replace(out, ":", "\\:");
}

// @NAME@ and @SPECS@ are filled in from the command.
constexpr const char* kZshTemplate = R"(#compdef @NAME@
# zsh completion for @NAME@
_@NAME@() {
  if (( CURRENT == 3 )) && [[ $words[2] == completion ]]; then
    compadd bash zsh fish
    return
  fi
  if [[ $words[2] == audit ]]; then
    if (( CURRENT == 3 )); then compadd verify; else _arguments '--head[hash the log must hold]:hash:' \
      '--registry[check the registry trail]:url:' '--registry-schema[its schema]:schema:' '*:log:_files'; fi
    return
  fi
  if [[ $words[2] == registry ]]; then
    if (( CURRENT == 3 )); then compadd status; else _arguments '--account[only this account]:account:' \
      '--json[an array of objects]' '--registry[the registry URL]:url:' '--registry-schema[its schema]:schema:'; fi
    return
  fi
  _arguments -s \
@SPECS@  '1::command:(completion audit registry)'
}
if [[ $zsh_eval_context[-1] == loadautofunc ]]; then
  _@NAME@ "$@"
else
  compdef _@NAME@ @NAME@
fi
)";

// Writes one _arguments spec for each flag. A flag "plan" with shorthand "p" that takes a file
// becomes '(-p --plan)'{-p,--plan}'[text]:file:_files'.
std::string Zsh(const Command& cmd) {
  std::string specs;
  for (const Flag& f : cmd.Flags()) {
    // Without a line break find returns npos, and substr then keeps the whole text.
    std::string firstLine = f.usage.substr(0, f.usage.find('\n'));
    std::string s(1, f.shorthand);
    // The braces stand outside the quotes so that zsh expands them into two specs, one for each
    // spelling. The names in parentheses keep either spelling from being offered once the other is
    // on the line.
    std::string names = f.shorthand ? "'(-" + s + " --" + f.name + ")'{-" + s + ",--" + f.name + "}"
                                    : "'--" + f.name + "'";
    std::string spec = names + "'[" + ZshText(firstLine) + "]";
    // A boolean flag gets no value part, so zsh does not wait for an argument after it. Other
    // flags show their name as the message, and only file flags have an action that completes.
    if (f.kind != FlagKind::Bool) spec += IsFileFlag(f.name) ? ":file:_files" : ":" + f.name + ":";
    // Closes the quote and continues the shell line. The template's last argument follows the
    // final spec, so the last backslash also has a line to join.
    specs += "  " + spec + "' \\\n";
  }
  return Replace(Replace(kZshTemplate, "@SPECS@", specs), "@NAME@", cmd.Name());
}

// Builds the script as separate `complete` lines whose -n conditions decide when each one applies.
std::string Fish(const Command& cmd) {
  const std::string c = "complete -c " + cmd.Name();
  std::string out = "# fish completion for " + cmd.Name() + "\n";
  // The words after a subcommand are its own: a run's flags and files only where none is given.
  out += c + " -f -n '__fish_seen_subcommand_from completion audit registry'\n";
  out += c + " -n __fish_use_subcommand -f -a completion -d 'Print a shell completion script'\n";
  out += c + " -n '__fish_seen_subcommand_from completion' -f -a 'bash zsh fish'\n";
  out += c + " -n __fish_use_subcommand -f -a audit -d 'Check an audit log written with --audit-log'\n";
  // Offered only until "verify" is typed; the status word of registry works the same way.
  out += c + " -n '__fish_seen_subcommand_from audit; and not __fish_seen_subcommand_from verify' -f -a verify" +
         " -d 'Check the hash chain of an audit log'\n";
  // Turns file names back on, which the rule for all the subcommands above switched off, because
  // verify takes the path of a log.
  out += c + " -n '__fish_seen_subcommand_from verify' -F\n";
  out += c + " -n '__fish_seen_subcommand_from verify' -l head -x -d 'Hash the log must hold'\n";
  out += c + " -n __fish_use_subcommand -f -a registry -d 'Show the fleet kept in a --registry'\n";
  out += c + " -n '__fish_seen_subcommand_from registry; and not __fish_seen_subcommand_from status' -f -a status" +
         " -d 'Done, left, failed and running per account'\n";
  out += c + " -n '__fish_seen_subcommand_from status' -l account -x -d 'Only this account'\n";
  out += c + " -n '__fish_seen_subcommand_from status' -l json -d 'An array of objects'\n";
  for (const Flag& f : cmd.Flags()) {
    // The opposite of the condition on the first rule, so a run's flags disappear once a
    // subcommand is typed.
    std::string line = c + " -n 'not __fish_seen_subcommand_from completion audit registry'";
    if (f.shorthand) line += std::string(" -s ") + f.shorthand;
    line += " -l " + f.name;
    // Both forms demand a value: -r -F completes it with file names, while -x also keeps file
    // names out.
    if (f.kind != FlagKind::Bool) line += IsFileFlag(f.name) ? " -r -F" : " -x";
    std::string firstLine = f.usage.substr(0, f.usage.find('\n'));
    // Backslashes are doubled first; done second, this would also double the ones put before
    // quotes. The text "it's" becomes it\'s.
    line += " -d '" + Replace(Replace(firstLine, "\\", "\\\\"), "'", "\\'") + "'";
    out += line + "\n";
  }
  return out;
}

}  // namespace

// Shell names must match exactly, so "Bash" gives nothing, and the caller has to handle the empty
// result.
std::optional<std::string> completionScript(const Command& cmd, const std::string& shell) {
  if (shell == "bash") return Bash(cmd);
  if (shell == "zsh") return Zsh(cmd);
  if (shell == "fish") return Fish(cmd);
  return std::nullopt;
}

}  // namespace tarnwick::cmd
