// Reading one JSON value into a member of any type, over simdjson's on-demand parser. Both
// decoders read through it: the whole-document one for the whole text, the piecewise one for
// each member or list element it has cut out. Only the decoder files of this folder include
// this header (and so the parser's).
#pragma once

#include <simdjson.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/arena.h"
#include "platform/buffer.h"
#include "platform/error.h"
#include "platform/json/scan.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

namespace od = simdjson::ondemand;

// Where a value is being decoded, for the message of a type error, and whether its texts may
// borrow their bytes from the body.
struct DecodeContext {
  const char* record = "";  // "SetupStatus"
  const char* key = "";     // "status"
  Error* first_type_error = nullptr;  // where the first type error is kept
  // The body being decoded in place, when the caller lets records keep it alive.
  const std::shared_ptr<const Buffer>* body = nullptr;
  // Set inside a record that holds `body`: its texts may then point into the body.
  bool borrow = false;
  // The arena cursor this thread fills records through, when the caller lets records keep an
  // arena alive (the decoder of a large listing).
  const std::shared_ptr<Arena::Cursor>* arena = nullptr;
  // Set inside a record that holds `arena`: its texts and lists are then allocated from it.
  bool in_arena = false;
};

inline Error SyntaxError(simdjson::error_code code) {
  return NewError(std::string("json: ") + simdjson::error_message(code));
}

const char* JsonTypeName(od::json_type t);

// Whether a value whose first byte is 'n' is the literal null exactly.
bool IsNullToken(od::value& v);

// The literal null exactly: "nul" or "nullx" are not null but invalid JSON, found when the
// value is decoded. Asked of every member's value, so the common answer (its first byte is not
// 'n') is given inline.
[[gnu::always_inline]] inline bool IsNull(od::value& v) {
  auto t = v.type();
  if (t.error() || t.value_unsafe() != od::json_type::null) [[likely]] return false;
  return IsNullToken(v);
}

// The text of a string that is not borrowed from the body: one of the codec's words when it is
// one (`words`, for a word member), else a copy, in the record's arena when it keeps one.
Text KeepText(std::string_view s, const DecodeContext& ctx, const WordCodec* words);

// Decodes `v` into `out`, a value of `codec`'s type. A value of another JSON type keeps the
// first type error in the context and is stepped over; only invalid JSON is returned.
Error DecodeValue(const ValueCodec& codec, od::value& v, void* out, const DecodeContext& ctx);

}  // namespace tarnwick::platform::json::detail
