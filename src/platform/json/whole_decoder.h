// The whole-document decoder: one pass of the on-demand parser over the text, for answers
// below kLargeDocument.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

// Decodes the padded text (`capacity` bytes readable from `data`) into `out`, a value of
// `codec`'s type that the caller has made empty; records that keep `body` may borrow from
// it. Returns the invalid JSON the parser met, if any; the first type error goes to
// `type_error` and does not stop the decoding.
Error DecodeWhole(const ValueCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                  const std::shared_ptr<const memory::Buffer>* body, Error& type_error);

}  // namespace tarnwick::platform::json::detail
