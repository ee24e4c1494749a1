// Base64 text of bytes and back (RFC 4648): the standard alphabet with padding for
// Authorization headers and for bytes written into JSON; the URL-safe alphabet without
// padding for the segments of a JSON Web Token.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace tarnwick::platform::encoding {

// The last two of the 64 characters: "+/" (Standard) or "-_" (Url).
enum class Base64Alphabet { Standard, Url };

// Whether a text must fill its last group of four with '=' (Required), or may leave the
// padding out, in whole or in part (Optional), as JSON Web Tokens do.
enum class Base64Padding { Required, Optional };

// Standard alphabet, padded: "Zm9vYg==".
std::string Base64Encode(std::string_view bytes);

// URL-safe alphabet, unpadded: "Zm9vYg".
std::string Base64UrlEncode(std::string_view bytes);

// The bytes of a Base64 text. Anything outside the alphabet (white space too), '=' anywhere
// but in the padding, and a length that no padding can complete are refused with the error
// "illegal base64 data at input byte N", N the offset of the first byte that does not fit
// (the text's length when padding is missing). Bits left over in the last character are
// ignored. The empty text is zero bytes.
Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet, Base64Padding padding);

}  // namespace tarnwick::platform::encoding
