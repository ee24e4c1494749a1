// The one rule that maps a JSON key to a record's field, for both decoders: the first field
// whose key it equals, else the first it equals without regard to ASCII case; none for an
// unknown key (whose value is then only checked and skipped). A key met twice maps to the
// same field twice, so the later value wins.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

const FieldEntry* MatchField(const RecordTable& table, std::string_view key);

// The same, and `next` becomes the place after the field matched: the field the decoder expects
// next, since an object's keys mostly come in the order of the record's fields.
const FieldEntry* MatchField(const RecordTable& table, std::string_view key, size_t& next);

// Whether the first `length` bytes at `text` are those of `padded` (at most 32), compared 32 bytes
// at once: keys are matched once per member, some forty times per model of a listing. Both must
// be readable 32 bytes on (a key of a record's table is kept so, and the parser's texts are
// padded).
[[gnu::always_inline]] inline bool BytesAre(const char* text, const char* padded, size_t length) {
#if defined(__SSE2__)
  auto equal = [&](size_t at) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(padded + at));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b))));
  };
  uint64_t same = equal(0) | equal(16) << 16;
  uint64_t wanted = (uint64_t{1} << length) - 1;
  return (same & wanted) == wanted;
#else
  return std::memcmp(text, padded, length) == 0;
#endif
}

}  // namespace tarnwick::platform::json::detail
