// Finding where a JSON object or array ends without parsing it: brackets are counted outside
// strings, 64 bytes at a time, with the string and escape state carried across blocks as bit
// masks. A gigabyte listing is cut into its elements this way before they are decoded (on
// several threads), so this scan is the one part of decoding that runs alone.
#pragma once

#include <cstddef>

namespace tarnwick::platform::json::detail {

// text[open] is '{' or '['. Returns the position just past the bracket that closes it, or
// npos when the text ends first. Brackets of either kind count alike: the scan only cuts
// the text, and the decoder checks the JSON itself afterwards.
size_t MatchingClose(const char* text, size_t size, size_t open);

}  // namespace tarnwick::platform::json::detail
