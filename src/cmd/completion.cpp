#include "cmd/completion.h"

namespace tarnwick::cmd {
namespace {

using platform::flags::Command;
using platform::flags::Flag;
using platform::flags::FlagKind;

// The flag whose value is a file name.
constexpr const char* kFileFlag = "filepath";

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string Bash(const Command& cmd) {
  std::string words, fileWords;
  for (const Flag& f : cmd.Flags()) {
    words += " --" + f.name;
    if (f.shorthand) words += std::string(" -") + f.shorthand;
    if (f.name == kFileFlag) fileWords = "--" + f.name + (f.shorthand ? std::string("|-") + f.shorthand : "");
  }
  return "# bash completion for " + cmd.Name() + "\n"
         "_" + cmd.Name() + "() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  case \"$prev\" in\n"
         "    " + fileWords + ")\n"
         "      compopt -o filenames 2>/dev/null\n"
         "      mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "      return 0 ;;\n"
         "    completion)\n"
         "      mapfile -t COMPREPLY < <(compgen -W \"bash zsh fish\" -- \"$cur\")\n"
         "      return 0 ;;\n"
         "  esac\n"
         "  if [[ $COMP_CWORD -eq 1 && \"$cur\" != -* ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"completion\" -- \"$cur\")\n"
         "    return 0\n"
         "  fi\n"
         "  mapfile -t COMPREPLY < <(compgen -W \"" + words.substr(1) + "\" -- \"$cur\")\n"
         "}\n"
         "complete -F _" + cmd.Name() + " " + cmd.Name() + "\n";
}

// A description inside a single-quoted zsh option spec: quotes closed and reopened, and the
// brackets and colons of the spec syntax escaped.
std::string ZshText(const std::string& text) {
  std::string out = Replace(text, "'", "'\\''");
  out = Replace(out, "[", "\\[");
  out = Replace(out, "]", "\\]");
  return Replace(out, ":", "\\:");
}

std::string Zsh(const Command& cmd) {
  std::string specs;
  for (const Flag& f : cmd.Flags()) {
    std::string firstLine = f.usage.substr(0, f.usage.find('\n'));
    std::string names = f.shorthand ? "'(-" + std::string(1, f.shorthand) + " --" + f.name + ")'{-" +
                                          std::string(1, f.shorthand) + ",--" + f.name + "}"
                                    : "'--" + f.name + "'";
    std::string spec = names + "'[" + ZshText(firstLine) + "]";
    if (f.kind != FlagKind::Bool) spec += f.name == kFileFlag ? ":file:_files" : ":" + f.name + ":";
    specs += "  " + spec + "' \\\n";
  }
  return "#compdef " + cmd.Name() + "\n"
         "# zsh completion for " + cmd.Name() + "\n"
         "_" + cmd.Name() + "() {\n"
         "  if (( CURRENT == 3 )) && [[ $words[2] == completion ]]; then\n"
         "    compadd bash zsh fish\n"
         "    return\n"
         "  fi\n"
         "  _arguments -s \\\n" + specs +
         "  '1::command:(completion)'\n"
         "}\n"
         "if [[ $zsh_eval_context[-1] == loadautofunc ]]; then\n"
         "  _" + cmd.Name() + " \"$@\"\n"
         "else\n"
         "  compdef _" + cmd.Name() + " " + cmd.Name() + "\n"
         "fi\n";
}

std::string Fish(const Command& cmd) {
  std::string out = "# fish completion for " + cmd.Name() + "\n";
  out += "complete -c " + cmd.Name() + " -n __fish_use_subcommand -f -a completion -d 'Print a shell completion script'\n";
  out += "complete -c " + cmd.Name() + " -n '__fish_seen_subcommand_from completion' -f -a 'bash zsh fish'\n";
  for (const Flag& f : cmd.Flags()) {
    std::string line = "complete -c " + cmd.Name();
    if (f.shorthand) line += std::string(" -s ") + f.shorthand;
    line += " -l " + f.name;
    if (f.kind != FlagKind::Bool) line += f.name == kFileFlag ? " -r -F" : " -x";
    std::string firstLine = f.usage.substr(0, f.usage.find('\n'));
    line += " -d '" + Replace(Replace(firstLine, "\\", "\\\\"), "'", "\\'") + "'";
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::optional<std::string> completionScript(const Command& cmd, const std::string& shell) {
  if (shell == "bash") return Bash(cmd);
  if (shell == "zsh") return Zsh(cmd);
  if (shell == "fish") return Fish(cmd);
  return std::nullopt;
}

}  // namespace tarnwick::cmd
