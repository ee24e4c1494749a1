#include "platform/http/headers.h"

#include <algorithm>

namespace tarnwick::platform::http {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Error ValidateHeader(std::string_view name, std::string_view value) {
  if (name.find_first_of(std::string_view("\r\n\0:", 4)) != std::string_view::npos)
    return NewError("header name refused: it holds a line break, a NUL or a colon");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return NewError("value of header \"" + std::string(name) + "\" refused: it holds a line break or a NUL");
  return nullptr;
}

Error Headers::Set(const std::string& name, std::string value) {
  if (Error err = ValidateHeader(name, value)) return err;
  for (auto& [n, values] : entries_) {
    if (n == name) {
      values = {std::move(value)};
      return nullptr;
    }
  }
  entries_.push_back({name, {std::move(value)}});
  return nullptr;
}

Error Headers::Add(const std::string& name, std::string value) {
  if (Error err = ValidateHeader(name, value)) return err;
  for (auto& [n, values] : entries_) {
    if (n == name) {
      values.push_back(std::move(value));
      return nullptr;
    }
  }
  entries_.push_back({name, {std::move(value)}});
  return nullptr;
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [n, values] : entries_)
    if (EqualFold(n, name) && !values.empty()) return values.front();
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& [n, values] : entries_)
    if (EqualFold(n, name) && !values.empty()) return true;
  return false;
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [n, values] : entries_)
    if (EqualFold(n, name)) all.insert(all.end(), values.begin(), values.end());
  return all;
}

void Headers::Del(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return EqualFold(e.first, name); });
}

std::string Headers::Canonical(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = (c == '-');
  }
  return out;
}

}  // namespace tarnwick::platform::http
