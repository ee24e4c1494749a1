// The quick way to decode one list element of a large answer: simdjson's DOM parser checks the
// whole element against the grammar in one tight pass and leaves a tape of typed values, which
// is then read into the record with every member's type checked as the on-demand decoder checks
// it. It takes only elements the on-demand decoder would accept, with the same record: anything
// it is not sure of (invalid JSON, a value of another type, an exact text to keep) makes it give
// up, and the caller decodes the element the usual way, which then finds the same first error it
// always found.
#pragma once

#include "platform/json/scan.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

struct DecodeContext;

// Decodes the object text `span` into `slot`, a default record of `codec`'s type; false when it
// gives up (the slot may then be half filled and must be reset before decoding it again).
bool DecodeFromTape(const RecordCodec& codec, void* slot, Span span, const DecodeContext& ctx);

}  // namespace tarnwick::platform::json::detail
