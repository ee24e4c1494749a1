// The piecewise decoder, for answers of kLargeDocument and more: the outline walker cuts the
// outer object into its members, and each member (each element of a list of records, on
// several threads) goes to the parser on its own, so no index of the whole document is ever
// built. The decoder of a text still arriving decodes list elements ahead through the same
// functions and hands them in here.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/json/outline.h"
#include "platform/json/scan.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

struct DecodeContext;

// Decodes the padded text (`capacity` bytes readable from `data`), which the caller has found
// to start with '{', into `out`, a record of `codec`'s type that the caller has made empty;
// records that keep `body` may borrow from it. Returns the invalid JSON met, if any; the first
// type error in document order goes to `type_error` and does not stop the decoding.
Error DecodePiecewise(const RecordCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                      const std::shared_ptr<const memory::Buffer>* body, Error& type_error);

// The first elements of one split member, decoded ahead in batches: batch after batch in
// element order, each a list of `count` elements with the first syntax and type error met in it.
struct PrefetchedElements {
  struct Batch {
    size_t count = 0;
    std::shared_ptr<void> list;  // a list of the member's type
    Error syntax;
    Error type;
  };
  std::vector<Batch> batches;
};

// The same from an outline already walked; `ahead`, when given, holds per member (by index)
// the elements decoded ahead.
Error DecodeOutline(const RecordCodec& codec, void* out, const Outline& outline, const char* data, size_t capacity,
                    const std::shared_ptr<const memory::Buffer>* body, const std::vector<PrefetchedElements>* ahead,
                    Error& type_error);

// Decodes one element of a list of records cut out of the text into `slot`.
Error DecodeListElement(const ValueCodec& element, void* slot, Span span, const DecodeContext& ctx);

}  // namespace tarnwick::platform::json::detail
