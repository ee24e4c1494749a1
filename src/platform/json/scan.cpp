#include "platform/json/scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX512BW__) || defined(__AVX2__) || defined(__PCLMUL__)
#include <immintrin.h>
#endif

namespace tarnwick::platform::json::detail {
namespace {

struct BlockMasks {
  uint64_t quote = 0, backslash = 0, open = 0, close = 0;
};

// The quotes and backslashes among the kStringProbe bytes from a position, as bits: how a
// string's end is looked for, as many bytes at a step as the processor compares at once.
struct StringProbe {
  uint64_t quote = 0, backslash = 0;
};

// Setting bit 0x20 turns '[' into '{' and ']' into '}', and no other byte into either: one
// comparison each finds both kinds of bracket.
constexpr char kBracketFold = 0x20;

// The widest compare the processor has: `kWidth` bytes loaded at once, and the bits of those
// equal to a character. Classify and ProbeString below are written once over these.
#if defined(__AVX512BW__)
struct Lanes {
  using Bytes = __m512i;
  static constexpr size_t kWidth = 64;
  [[gnu::always_inline]] static Bytes Load(const char* p) { return _mm512_loadu_si512(p); }
  [[gnu::always_inline]] static Bytes Fold(Bytes b) {
    return _mm512_or_si512(b, _mm512_set1_epi8(kBracketFold));
  }
  [[gnu::always_inline]] static uint64_t Equal(Bytes b, char c) {
    return _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(c));
  }
};
#elif defined(__AVX2__)
struct Lanes {
  using Bytes = __m256i;
  static constexpr size_t kWidth = 32;
  [[gnu::always_inline]] static Bytes Load(const char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  [[gnu::always_inline]] static Bytes Fold(Bytes b) {
    return _mm256_or_si256(b, _mm256_set1_epi8(kBracketFold));
  }
  [[gnu::always_inline]] static uint64_t Equal(Bytes b, char c) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_set1_epi8(c))));
  }
};
#elif defined(__SSE2__)
struct Lanes {
  using Bytes = __m128i;
  static constexpr size_t kWidth = 16;
  [[gnu::always_inline]] static Bytes Load(const char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  [[gnu::always_inline]] static Bytes Fold(Bytes b) {
    return _mm_or_si128(b, _mm_set1_epi8(kBracketFold));
  }
  [[gnu::always_inline]] static uint64_t Equal(Bytes b, char c) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(c))));
  }
};
#else
struct Lanes {
  using Bytes = char;
  static constexpr size_t kWidth = 1;
  static Bytes Load(const char* p) { return *p; }
  static Bytes Fold(Bytes b) { return static_cast<char>(b | kBracketFold); }
  static uint64_t Equal(Bytes b, char c) { return b == c; }
};
#endif

[[gnu::always_inline]] inline BlockMasks Classify(const char* block) {
  BlockMasks m;
  for (size_t i = 0; i < 64; i += Lanes::kWidth) {
    Lanes::Bytes bytes = Lanes::Load(block + i);
    Lanes::Bytes folded = Lanes::Fold(bytes);
    m.quote |= Lanes::Equal(bytes, '"') << i;
    m.backslash |= Lanes::Equal(bytes, '\\') << i;
    m.open |= Lanes::Equal(folded, '{') << i;
    m.close |= Lanes::Equal(folded, '}') << i;
  }
  return m;
}

constexpr size_t kStringProbe = Lanes::kWidth;

[[gnu::always_inline]] inline StringProbe ProbeString(const char* p) {
  Lanes::Bytes bytes = Lanes::Load(p);
  return StringProbe{Lanes::Equal(bytes, '"'), Lanes::Equal(bytes, '\\')};
}

// Bits of the characters that a backslash escapes. `carry` says whether the first character
// of the block is escaped (by a backslash that ended the block before) and is updated for the
// next block. Backslashes are rare, so a plain walk over them is enough.
[[gnu::always_inline]] inline uint64_t Escaped(uint64_t backslash, bool& carry) {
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
[[gnu::always_inline]] inline uint64_t PrefixXor(uint64_t bits) {
#if defined(__PCLMUL__)
  // A carry-less product with all ones is exactly that running parity, in one instruction.
  __m128i product =
      _mm_clmulepi64_si128(_mm_set_epi64x(0, static_cast<int64_t>(bits)), _mm_set1_epi8(-1), 0);
  return static_cast<uint64_t>(_mm_cvtsi128_si64(product));
#else
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
#endif
}

// Walks a text 64 bytes at a time and gives, for each block, its brackets outside strings as
// bit masks; the string and escape state carries across blocks. A short last block is read
// through a copy padded with spaces.
class BracketBlocks {
 public:
  BracketBlocks(const char* text, size_t size, size_t from) : text_(text), size_(size), next_(from) {}

  // False at the end of the text; else the block's first position and its brackets.
  bool Next(size_t& base, uint64_t& opens, uint64_t& closes) {
    if (next_ >= size_) return false;
    base = next_;
    next_ += 64;
    const char* block = text_ + base;
    if (size_ - base < 64) {
      std::memset(tail_, ' ', sizeof tail_);
      std::memcpy(tail_, block, size_ - base);
      block = tail_;
    }
    BlockMasks m = Classify(block);
    uint64_t quotes = m.quote & ~Escaped(m.backslash, escape_carry_);
    uint64_t in_string = PrefixXor(quotes) ^ in_string_carry_;
    in_string_carry_ = static_cast<uint64_t>(static_cast<int64_t>(in_string) >> 63);
    opens = m.open & ~in_string;
    closes = m.close & ~in_string;
    return true;
  }

 private:
  const char* text_;
  size_t size_;
  size_t next_;
  bool escape_carry_ = false;
  uint64_t in_string_carry_ = 0;  // all ones while a string runs on from the block before
  char tail_[64];
};

}  // namespace

size_t MatchingClose(const char* text, size_t size, size_t open, size_t limit, bool* too_deep) {
  const auto most = static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX));
  int64_t depth = 0;
  BracketBlocks blocks(text, size, open);
  size_t base = 0;
  uint64_t opens = 0, closes = 0;
  while (blocks.Next(base, opens, closes)) {
    int64_t opening = __builtin_popcountll(opens), closing = __builtin_popcountll(closes);
    // The value cannot end in this block, nor nest past the limit: only the count matters.
    if (closing < depth && depth + opening <= most) {
      depth += opening - closing;
      continue;
    }
    for (uint64_t brackets = opens | closes; brackets; brackets &= brackets - 1) {
      int i = __builtin_ctzll(brackets);
      if (opens >> i & 1) {
        if (++depth > most) {
          if (too_deep) *too_deep = true;
          return std::string::npos;
        }
      } else if (--depth == 0) {
        return base + static_cast<size_t>(i) + 1;
      }
    }
  }
  return std::string::npos;
}

bool NestsDeeperThan(const char* text, size_t size, size_t limit) {
  const auto most = static_cast<int64_t>(limit);
  int64_t depth = 0;
  BracketBlocks blocks(text, size, 0);
  size_t base = 0;
  uint64_t opens = 0, closes = 0;
  while (blocks.Next(base, opens, closes)) {
    int64_t opening = __builtin_popcountll(opens), closing = __builtin_popcountll(closes);
    if (depth + opening <= most && depth - closing >= 0) {  // neither bound is reached here
      depth += opening - closing;
      continue;
    }
    for (uint64_t brackets = opens | closes; brackets; brackets &= brackets - 1) {
      int i = __builtin_ctzll(brackets);
      if (opens >> i & 1) {
        if (++depth > most) return true;
      } else if (depth > 0) {
        --depth;
      }
    }
  }
  return false;
}

size_t SkipSpace(const char* text, size_t size, size_t pos) {
  while (pos < size && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\r' || text[pos] == '\t')) ++pos;
  return pos;
}

size_t ScanValue(const char* text, size_t size, size_t pos, size_t& start, size_t limit, bool* too_deep) {
  pos = SkipSpace(text, size, pos);
  start = pos;
  if (pos >= size) return std::string::npos;
  char c = text[pos];
  if (c == '"') {
    for (++pos; pos < size; ++pos) {
      const void* hit = std::memchr(text + pos, '"', size - pos);
      if (!hit) return std::string::npos;
      size_t quote = static_cast<size_t>(static_cast<const char*>(hit) - text);
      size_t backslashes = 0;
      while (quote - backslashes > pos && text[quote - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return quote + 1;
      pos = quote;
    }
    return std::string::npos;
  }
  if (c != '{' && c != '[') {
    while (pos < size && text[pos] != ',' && text[pos] != '}' && text[pos] != ']' && text[pos] != ' ' &&
           text[pos] != '\n' && text[pos] != '\r' && text[pos] != '\t')
      ++pos;
    return pos;
  }
  return MatchingClose(text, size, pos, limit, too_deep);
}

size_t StringBodyLength(const char* body, bool& escaped) {
  escaped = false;
  size_t i = 0;
  for (;;) {
    StringProbe probe = ProbeString(body + i);
    uint64_t either = probe.quote | probe.backslash;
    if (either == 0) {
      i += kStringProbe;
      continue;
    }
    auto first = static_cast<unsigned>(__builtin_ctzll(either));
    if (probe.quote >> first & 1) return i + first;
    escaped = true;
    i += first + 2;  // the backslash and the character it escapes
  }
}

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at s[i..i+4), or -1.
int32_t Hex4(std::string_view s, size_t i) {
  if (i > s.size() || s.size() - i < 4) return -1;
  int32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = HexValue(static_cast<unsigned char>(s[i + k]));
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The length of the well-formed UTF-8 sequence at s[i] (a byte of 0x80 or more), or 0: no
// overlong forms, no encoded surrogates, nothing above U+10FFFF.
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  unsigned char c = at(0);
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// A walk over the text with an explicit stack of open brackets, so hostile nesting costs
// memory bounded by kMaxDepth and no recursion.
class SyntaxWalk {
 public:
  explicit SyntaxWalk(std::string_view text) : s_(text) {}

  std::optional<SyntaxFault> Run() {
    Space();
    while (true) {
      if (!Value()) return fault_;
      // After a value: close brackets, or a comma and the next value.
      while (true) {
        Space();
        if (open_.empty()) {
          if (i_ != s_.size()) return Fail("data after the value");
          return std::nullopt;
        }
        char want = open_.back() == '{' ? '}' : ']';
        if (i_ < s_.size() && s_[i_] == want) {
          open_.pop_back();
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          Space();
          if (open_.back() == '{' && !Key()) return fault_;
          break;
        }
        return Fail(open_.back() == '{' ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
  }

 private:
  std::optional<SyntaxFault> Fail(const char* reason) {
    if (!fault_) fault_ = SyntaxFault{i_, i_ < s_.size() ? reason : "unexpected end of input"};
    return fault_;
  }
  bool Failed(const char* reason) {
    Fail(reason);
    return false;
  }
  void Space() {
    while (i_ < s_.size() && IsSpace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }

  // A key, its colon and the white space after it.
  bool Key() {
    if (i_ >= s_.size() || s_[i_] != '"') return Failed("expected a string key");
    if (!String()) return false;
    Space();
    if (i_ >= s_.size() || s_[i_] != ':') return Failed("expected ':'");
    ++i_;
    Space();
    return true;
  }

  // A scalar, or the opening of an object or array (whose first member or element it also
  // reads up to its value); true when a value ends at i_ or an empty one was closed.
  bool Value() {
    while (true) {
      if (i_ >= s_.size()) return Failed("unexpected end of input");
      char c = s_[i_];
      if (c == '{' || c == '[') {
        if (open_.size() >= kMaxDepth) return Failed("nesting deeper than 1024 levels");
        open_.push_back(c);
        ++i_;
        Space();
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          open_.pop_back();
          ++i_;
          return true;
        }
        if (c == '{' && !Key()) return false;
        continue;  // the first value inside
      }
      if (c == '"') return String();
      if (c == 't') return Literal("true");
      if (c == 'f') return Literal("false");
      if (c == 'n') return Literal("null");
      if (c == '-' || IsDigit(static_cast<unsigned char>(c))) return Number();
      return Failed("unexpected character");
    }
  }

  bool Literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return Failed("invalid literal");
    i_ += word.size();
    return true;
  }

  bool Number() {
    auto digit = [&] { return i_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[i_])); };
    if (s_[i_] == '-') ++i_;
    if (!digit()) return Failed("invalid number");
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digit()) return Failed("invalid number");
      while (digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digit()) return Failed("invalid number");
      while (digit()) ++i_;
    }
    return true;
  }

  bool String() {
    ++i_;  // the opening quote
    while (i_ < s_.size()) {
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return Failed("control character in string");
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) break;
        char e = s_[i_ + 1];
        if (e == 'u') {
          if (Hex4(s_, i_ + 2) < 0) return Failed("invalid escape in string");
          i_ += 6;
        } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                   e == 't') {
          i_ += 2;
        } else {
          return Failed("invalid escape in string");
        }
        continue;
      }
      if (c < 0x80) {
        ++i_;
        continue;
      }
      size_t n = Utf8Length(s_, i_);
      if (n == 0) return Failed("invalid UTF-8");
      i_ += n;
    }
    return Failed("unexpected end of input");
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<char> open_;
  std::optional<SyntaxFault> fault_;
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::optional<SyntaxFault> FindSyntaxFault(std::string_view text) { return SyntaxWalk(text).Run(); }

bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return false;
    char e = s[i + 1];
    i += 2;
    switch (e) {
      case '"': out += '"'; continue;
      case '\\': out += '\\'; continue;
      case '/': out += '/'; continue;
      case 'b': out += '\b'; continue;
      case 'f': out += '\f'; continue;
      case 'n': out += '\n'; continue;
      case 'r': out += '\r'; continue;
      case 't': out += '\t'; continue;
      case 'u': break;
      default: return false;
    }
    int32_t unit = Hex4(s, i);
    if (unit < 0) return false;
    i += 4;
    auto cp = static_cast<uint32_t>(unit);
    if (cp >= 0xD800 && cp <= 0xDBFF) {  // a high surrogate counts only with a low one after it
      int32_t low = i + 1 < s.size() && s[i] == '\\' && s[i + 1] == 'u' ? Hex4(s, i + 2) : -1;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
        i += 6;
      } else {
        cp = 0xFFFD;
      }
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return true;
}

Error SyntaxFaultError(const SyntaxFault& fault) {
  return NewError("json: syntax error at offset " + std::to_string(fault.offset) + ": " + fault.reason);
}

Error InvalidJson(std::string_view text, Error found) {
  auto fault = FindSyntaxFault(text);
  if (!fault) return found;
  return SyntaxFaultError(*fault);
}

}  // namespace tarnwick::platform::json::detail
