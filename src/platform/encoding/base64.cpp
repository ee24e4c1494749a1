#include "platform/encoding/base64.h"

#include <openssl/evp.h>

#include <cstdint>

namespace tarnwick::platform::encoding {
namespace {

// The value of one character of the alphabet, or -1.
int Sextet(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  char c62 = alphabet == Base64Alphabet::Url ? '-' : '+';
  char c63 = alphabet == Base64Alphabet::Url ? '_' : '/';
  if (c == c62) return 62;
  if (c == c63) return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a NUL
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// Decoding is a loop of its own: EVP_DecodeBlock reads '=' anywhere as a zero sextet, skips
// white space around the text, knows only the standard alphabet, needs the padding, and does
// not say where a text went wrong. Checking all that first would take a pass that already
// holds every sextet.
Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding) {
  // Missing padding is read as '=' when it may be left out, and as a byte outside the
  // alphabet when it may not, so that the error points at the end of the text.
  const char implied = padding == Base64Padding::Optional ? '=' : '\0';
  const size_t total = (text.size() + 3) / 4 * 4;
  std::string out;
  out.reserve(total / 4 * 3);
  for (size_t i = 0; i < total; i += 4) {
    const bool last_group = i + 4 == total;
    uint32_t bits = 0;
    int pads = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = i + k < text.size() ? text[i + k] : implied;
      int value;
      if (c == '=' && last_group && k >= 2) {
        value = 0;
        ++pads;
      } else {
        value = pads ? -1 : Sextet(c, alphabet);  // nothing but '=' after the first '='
      }
      if (value < 0) return std::unexpected(NewError("illegal base64 data at input byte " + std::to_string(i + k)));
      bits = bits << 6 | static_cast<uint32_t>(value);
    }
    out.push_back(static_cast<char>(bits >> 16));
    if (pads < 2) out.push_back(static_cast<char>(bits >> 8 & 0xFF));
    if (pads < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return out;
}

}  // namespace tarnwick::platform::encoding
