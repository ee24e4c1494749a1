// The piecewise decoder, for answers of kLargeDocument and more: the scanner cuts the outer
// object into its members, and each member (each element of a list of records, on several
// threads) goes to the parser on its own, so no index of the whole document is ever built.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/buffer.h"
#include "platform/error.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

// Decodes the padded text (`capacity` bytes readable from `data`), which the caller has found
// to start with '{', into `out`, a record of `codec`'s type that the caller has made empty;
// records that keep `body` may borrow from it. Returns the invalid JSON met, if any; the first
// type error in document order goes to `type_error` and does not stop the decoding.
Error DecodePiecewise(const RecordCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                      const std::shared_ptr<const Buffer>* body, Error& type_error);

}  // namespace tarnwick::platform::json::detail
