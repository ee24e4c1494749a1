// Strict decoding of JSON text into plain records (see schema.h for their field tables).
//
// Rules: the text is one JSON value with nothing but white space around it, valid UTF-8 and
// nested at most 1,024 levels deep; the literal null gives an empty record; unknown keys are
// skipped, their values checked by the JSON grammar alone (so a number of any size or a lone
// surrogate escape there is fine); a key fills the field whose key it equals, or else one it
// equals without regard to case; when several keys fill one field the last wins; null leaves
// a field empty; a value of another JSON type than the field's, a number with a fraction for
// an integer, or a number outside the field's range fails with a message naming the record,
// the key and the expected type. Such a type error does not stop the decoding: the other
// fields are still filled and the first type error is returned at the end, so a caller may
// show what was read. Text that is not valid JSON stops it and leaves the record empty; its
// message names the offset of the first fault, so that both decoders (whole document and
// piecewise) give the same one.
//
// The templates below only name the record's codec; the decoding itself is compiled once, in
// the decoder files of this folder, and is the only code that sees the JSON parser.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json {

// Documents from this size on are decoded member by member (and lists element by element),
// so that no index of the whole document is ever built: a gigabyte answer would otherwise
// need several more gigabytes of parser memory.
inline constexpr size_t kLargeDocument = size_t{8} << 20;

// Which decoder reads a record: the whole-document one below kLargeDocument and the piecewise
// one from there on, or one of them whatever the size (for tests that compare the two).
enum class DecodePath { BySize, Whole, Piecewise };

namespace detail {

// The same entry points for a value of `codec`'s type at `out`.
Error DecodeBuffer(const ValueCodec& codec, void* out, const memory::Buffer& body);
Error DecodeSharedBuffer(const ValueCodec& codec, void* out, const std::shared_ptr<const memory::Buffer>& body);
Error DecodeTextAs(const ValueCodec& codec, void* out, std::string_view text, DecodePath path);

}  // namespace detail

// Decodes a buffer in place (its padding spares the copy).
template <class R>
Error Decode(const memory::Buffer& body, R& out) {
  return detail::DecodeBuffer(detail::CodecOf<R>(), &out, body);
}

// Decodes a body that the records may keep alive: the texts of a record that holds `body`
// point into it instead of copying.
template <class R>
Error DecodeShared(const std::shared_ptr<const memory::Buffer>& body, R& out) {
  return detail::DecodeSharedBuffer(detail::CodecOf<R>(), &out, body);
}

// Decodes text (copied once into a padded buffer).
template <class R>
Error DecodeText(std::string_view text, R& out, DecodePath path = DecodePath::BySize) {
  return detail::DecodeTextAs(detail::CodecOf<R>(), &out, text, path);
}

}  // namespace tarnwick::platform::json
