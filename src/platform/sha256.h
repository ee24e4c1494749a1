// SHA-256 of a run of bytes, as 64 lower-case hex digits (what `sha256sum` prints).
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

std::string Sha256Hex(std::string_view bytes);

}  // namespace tarnwick::platform
