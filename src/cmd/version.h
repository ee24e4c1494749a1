// The tool's version, the one its package carries.
#pragma once

namespace tarnwick::cmd {

inline constexpr const char* kVersion = TARNWICK_VERSION;

}  // namespace tarnwick::cmd
