// SHA-256 of a run of bytes, as 64 lower-case hex digits (what `sha256sum` prints).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::platform::encoding {

std::string Sha256Hex(std::string_view bytes);
// A digest as an operator writes it (64 hex digits in either case, with or without "sha256:")
// in the form Sha256Hex gives; nothing when it is not one.
std::optional<std::string> ParseSha256Hex(std::string_view text);

}  // namespace tarnwick::platform::encoding
