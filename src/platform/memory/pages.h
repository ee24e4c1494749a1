// The page size and the rounding that the files mapping and committing memory share.
#pragma once

#include <cstddef>

namespace tarnwick::platform::memory {

// The smallest page on every Linux the tool runs on; a larger one only makes our rounding finer
// than needed, never wrong.
inline constexpr size_t kPageBytes = 4096;

// `n` rounded up to a multiple of `to`.
constexpr size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// `n` rounded down to a multiple of `to`.
constexpr size_t RoundDown(size_t n, size_t to) { return n / to * to; }

}  // namespace tarnwick::platform::memory
