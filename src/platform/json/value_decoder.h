// Reading one JSON value into a member of any type, over simdjson's on-demand parser. Both
// decoders read through it: the whole-document one for the whole text, the piecewise one for
// each member or list element it has cut out. Only the decoder files of this folder include
// this header (and so the parser's).
#pragma once

#include <simdjson.h>

#include <string>

#include "platform/error.h"
#include "platform/json/decode_context.h"
#include "platform/json/scan.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

namespace od = simdjson::ondemand;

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

// Decodes `v` into `out`, a value of `codec`'s type, by the field rules (field_rules.h). A value
// of another JSON type keeps the first type error in the context and is stepped over; only
// invalid JSON is returned.
Error DecodeValue(const ValueCodec& codec, od::value& v, void* out, const DecodeContext& ctx);

}  // namespace tarnwick::platform::json::detail
