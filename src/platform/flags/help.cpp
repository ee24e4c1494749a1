// Help and usage text of a Command: the flag list sorted by name, each flag with its
// shorthand, its type word, its usage text and any default that is not empty, false or zero.
#include <algorithm>

#include "platform/flags/flags.h"

namespace tarnwick::platform::flags {
namespace {

const char* TypeWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::String:
      return "string";
    case FlagKind::Int:
      return "int";
    case FlagKind::StringList:
      return "strings";
    case FlagKind::Bool:
      return "";  // a boolean takes no value, so no type word is shown
  }
  return "";
}

std::string LeftColumn(const Flag& f) {
  std::string left = f.shorthand ? std::string("  -") + f.shorthand + ", --" : "      --";
  left += f.name;
  if (const char* word = TypeWord(f.kind); *word) left += std::string(" ") + word;
  return left;
}

std::string TrimTrailingSpace(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

}  // namespace

std::string Command::UsageText() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : defaults_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  size_t width = 0;
  for (const Flag* f : sorted) width = std::max(width, LeftColumn(*f).size());

  std::string out = "Usage:\n  " + use_ + " [flags]\n\nFlags:\n";
  for (const Flag* f : sorted) {
    std::string left = LeftColumn(*f);
    out += left + std::string(width - left.size() + 3, ' ') + f->usage;
    if (!f->default_text.empty()) out += " (default " + f->default_text + ")";
    out += '\n';
  }
  return out;
}

std::string Command::HelpText() const {
  const std::string& about = long_description_.empty() ? short_description_ : long_description_;
  std::string text = TrimTrailingSpace(about) + "\n\n" + UsageText();
  if (!help_footer_.empty()) text += "\n" + help_footer_;
  return text;
}

}  // namespace tarnwick::platform::flags
