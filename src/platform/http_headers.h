// Header fields of a request or response: names with their values, in the order first set.
// Set, Add and the builder's direct assignments work on the exact name; the lookups (Get,
// Has, Values, Del) ignore letter case, as header names do on the wire.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::platform::http {

class Headers {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Replaces the values of exactly this name (or adds the name).
  void Set(const std::string& name, std::string value);
  // Appends one value to exactly this name.
  void Add(const std::string& name, std::string value);
  // First value of the first name that matches without regard to case; empty if none.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // All values of every name that matches without regard to case.
  std::vector<std::string> Values(std::string_view name) const;
  // Removes every name that matches without regard to case.
  void Del(std::string_view name);

  const std::vector<Entry>& Entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  // "content-type" -> "Content-Type": the canonical form of a received header name.
  static std::string Canonical(std::string_view name);

 private:
  std::vector<Entry> entries_;
};

// Whether two header names are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tarnwick::platform::http
