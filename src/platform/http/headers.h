// Header fields of a request or response: names with their values, in the order first set.
// Set, Add and the builder's direct assignments work on the exact name; the lookups (Get,
// Has, Values, Del) ignore letter case, as header names do on the wire.
//
// Set and Add are the only way in, so they are where a header that would forge another one is
// stopped: a refused name or value is never stored, and nothing it carried can reach the wire.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tarnwick::platform::http {

class Headers {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  // Replaces the values of exactly this name (or adds the name). A name or value that
  // ValidateHeader refuses changes nothing and comes back as the error.
  Error Set(const std::string& name, std::string value);
  // Appends one value to exactly this name; refuses as Set does.
  Error Add(const std::string& name, std::string value);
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

// Refuses what would start a line of its own on the wire, or cut one short: CR, LF or NUL in
// the name or the value, and a colon in the name (the wire would show what comes before it as
// the name, so "Authorization: x" would pass every lookup of "Authorization" by). The message
// never repeats the value, nor a refused name: either may carry a credential.
Error ValidateHeader(std::string_view name, std::string_view value);

// Whether two header names are equal without regard to ASCII case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace tarnwick::platform::http
