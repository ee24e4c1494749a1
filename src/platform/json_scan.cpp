#include "platform/json_scan.h"

#include <cstdint>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnwick::platform::json::detail {
namespace {

struct BlockMasks {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

#if defined(__SSE2__)
uint64_t Mask16(__m128i bytes, char c, int shift) {
  auto hits = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)));
  return static_cast<uint64_t>(static_cast<uint32_t>(hits)) << shift;
}
#endif

BlockMasks Classify(const char* block) {
  BlockMasks m;
#if defined(__SSE2__)
  for (int i = 0; i < 4; ++i) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    m.quote |= Mask16(bytes, '"', 16 * i);
    m.backslash |= Mask16(bytes, '\\', 16 * i);
    m.open |= Mask16(bytes, '{', 16 * i) | Mask16(bytes, '[', 16 * i);
    m.close |= Mask16(bytes, '}', 16 * i) | Mask16(bytes, ']', 16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    uint64_t bit = uint64_t{1} << i;
    switch (block[i]) {
      case '"':
        m.quote |= bit;
        break;
      case '\\':
        m.backslash |= bit;
        break;
      case '{':
      case '[':
        m.open |= bit;
        break;
      case '}':
      case ']':
        m.close |= bit;
        break;
      default:
        break;
    }
  }
#endif
  return m;
}

// Bits of the characters that a backslash escapes. `carry` says whether the first character
// of the block is escaped (by a backslash that ended the block before) and is updated for the
// next block. Backslashes are rare, so a plain walk over them is enough.
uint64_t Escaped(uint64_t backslash, bool& carry) {
  uint64_t escaped = carry ? 1 : 0;
  carry = false;
  while (backslash) {
    int i = __builtin_ctzll(backslash);
    backslash &= backslash - 1;
    if (escaped >> i & 1) continue;  // an escaped backslash escapes nothing
    if (i == 63)
      carry = true;
    else
      escaped |= uint64_t{1} << (i + 1);
  }
  return escaped;
}

// Bit i set when an odd number of bits 0..i are set: inside a string, from its opening quote
// up to (not including) its closing one.
uint64_t PrefixXor(uint64_t bits) {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}

}  // namespace

size_t MatchingClose(const char* text, size_t size, size_t open) {
  int64_t depth = 0;
  bool escape_carry = false;
  uint64_t in_string_carry = 0;  // all ones while a string runs on from the block before
  char tail[64];
  for (size_t base = open; base < size; base += 64) {
    const char* block = text + base;
    if (size - base < 64) {  // the last short block, padded with spaces
      std::memset(tail, ' ', sizeof tail);
      std::memcpy(tail, block, size - base);
      block = tail;
    }
    BlockMasks m = Classify(block);
    uint64_t quotes = m.quote & ~Escaped(m.backslash, escape_carry);
    uint64_t in_string = PrefixXor(quotes) ^ in_string_carry;
    in_string_carry = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    uint64_t opens = m.open & ~in_string, closes = m.close & ~in_string;
    int64_t closing = __builtin_popcountll(closes);
    if (closing < depth) {  // the value cannot end in this block
      depth += __builtin_popcountll(opens) - closing;
      continue;
    }
    for (uint64_t brackets = opens | closes; brackets; brackets &= brackets - 1) {
      int i = __builtin_ctzll(brackets);
      if (opens >> i & 1)
        ++depth;
      else if (--depth == 0)
        return base + static_cast<size_t>(i) + 1;
    }
  }
  return std::string::npos;
}

}  // namespace tarnwick::platform::json::detail
