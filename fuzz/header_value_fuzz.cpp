// The header set under any sequence of Set, Add and Del with any bytes as names and values.
// Properties:
// - an operation is refused exactly when its name holds CR, LF, NUL or a colon, or its value
//   CR, LF or NUL, and a refused one changes nothing;
// - everything else is kept byte for byte, in the order a plain model of the set gives;
// - rendered as the client puts them on the wire ("name: value" per value), the headers make
//   exactly one line per value, each of which reads back as the name it was stored under.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/headers.h"

namespace {

using tarnwick::platform::http::EqualFold;
using tarnwick::platform::http::Headers;

[[noreturn]] void Fail(const std::string& what, std::string_view input) {
  std::fprintf(stderr, "property violated: %s\ninput (%zu bytes): ", what.c_str(), input.size());
  for (unsigned char c : input) std::fprintf(stderr, "%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

bool Refused(std::string_view name, std::string_view value) {
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0' || c == ':') return true;
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

// What the set should hold: the same operations on a plain list.
struct Model {
  std::vector<Headers::Entry> entries;
  void Put(const std::string& name, const std::string& value, bool append) {
    for (auto& [n, values] : entries) {
      if (n == name) {
        if (append) values.push_back(value);
        else values = {value};
        return;
      }
    }
    entries.push_back({name, {value}});
  }
  void Del(std::string_view name) {
    std::erase_if(entries, [&](const Headers::Entry& e) { return EqualFold(e.first, name); });
  }
};

// Reads a length-prefixed piece (length modulo what is left).
std::string Take(std::string_view& rest) {
  if (rest.empty()) return {};
  size_t length = static_cast<unsigned char>(rest.front()) % rest.size();
  std::string piece(rest.substr(1, length));
  rest.remove_prefix(1 + length);
  return piece;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  Headers headers;
  Model model;
  while (!rest.empty()) {
    const unsigned op = static_cast<unsigned char>(rest.front()) % 3;
    rest.remove_prefix(1);
    std::string name = Take(rest);
    std::string value = op == 2 ? std::string() : Take(rest);
    if (op == 2) {
      headers.Del(name);
      model.Del(name);
    } else {
      auto err = op == 0 ? headers.Set(name, value) : headers.Add(name, value);
      bool refused = Refused(name, value);
      if (static_cast<bool>(err) != refused)
        Fail(refused ? "forbidden byte let through" : "ordinary header refused", input);
      if (err && err->Error().empty()) Fail("refusal without a message", input);
      if (!refused) model.Put(name, value, op == 1);
    }
    if (headers.Entries() != model.entries) Fail("entries differ from the model", input);
  }

  size_t values = 0;
  std::string wire;
  for (const auto& [name, list] : headers.Entries()) {
    for (const auto& value : list) {
      ++values;
      std::string line = name + ": " + value;
      if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        Fail("a line break or NUL reaches the wire", input);
      if (line.substr(0, line.find(':')) != name) Fail("a line reads back as another name", input);
      wire += line + "\r\n";
    }
  }
  size_t lines = 0;
  for (size_t at = 0; (at = wire.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
  if (lines != values) Fail("headers make more lines than values", input);
  return 0;
}
