#include "platform/json/read.h"

#include <simdjson.h>

#include <string>

#include "platform/json/piecewise_decoder.h"
#include "platform/json/scan.h"
#include "platform/json/whole_decoder.h"

namespace tarnwick::platform::json::detail {
namespace {

// A document that is not an object where a record belongs: invalid JSON, the literal null
// (no error: an empty record) or a type error naming the record.
Error NotAnObject(const char* data, size_t size, const char* record) {
  if (FindSyntaxFault(std::string_view(data, size))) return InvalidJson(std::string_view(data, size), nullptr);
  const char* type = "number";
  switch (data[SkipSpace(data, size, 0)]) {
    case 'n': return nullptr;  // the literal null: an empty record
    case '[': type = "array"; break;
    case '"': type = "string"; break;
    case 't':
    case 'f': type = "bool"; break;
    default: break;
  }
  return NewError(std::string("json: cannot decode ") + type + " into value of type " + record);
}

// Decodes JSON text held with at least simdjson's padding to spare after `size` bytes.
// `body`, when given, is the buffer holding `data`, which records that keep it may borrow from.
Error DecodePadded(const ValueCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                   const std::shared_ptr<const memory::Buffer>* body, DecodePath path) {
  codec.Reset(out);
  // Before any parser walks the text: recursion over it is then bounded.
  if (NestsDeeperThan(data, size, kMaxDepth)) return NewError(kTooDeep);
  Error type_error, invalid;
  bool piecewise = false;
  if (codec.kind == Kind::Record) {
    size_t first = SkipSpace(data, size, 0);
    if (first == size || data[first] != '{') return NotAnObject(data, size, codec.TypeName());
    piecewise = path == DecodePath::Piecewise || (path == DecodePath::BySize && size >= kLargeDocument);
  }
  if (piecewise)
    invalid = DecodePiecewise(static_cast<const RecordCodec&>(codec), out, data, size, capacity, body, type_error);
  else
    invalid = DecodeWhole(codec, out, data, size, capacity, body, type_error);
  if (invalid) {
    codec.Reset(out);
    return InvalidJson(std::string_view(data, size), invalid);
  }
  return type_error;
}

}  // namespace

Error DecodeBuffer(const ValueCodec& codec, void* out, const memory::Buffer& body) {
  if (body.spare() >= simdjson::SIMDJSON_PADDING)
    return DecodePadded(codec, out, body.data(), body.size(), body.size() + body.spare(), nullptr, DecodePath::BySize);
  simdjson::padded_string copy(body.view());
  return DecodePadded(codec, out, copy.data(), copy.size(), copy.size() + simdjson::SIMDJSON_PADDING, nullptr,
                      DecodePath::BySize);
}

Error DecodeSharedBuffer(const ValueCodec& codec, void* out, const std::shared_ptr<const memory::Buffer>& body) {
  if (body->spare() < simdjson::SIMDJSON_PADDING) return DecodeBuffer(codec, out, *body);
  return DecodePadded(codec, out, body->data(), body->size(), body->size() + body->spare(), &body, DecodePath::BySize);
}

Error DecodeTextAs(const ValueCodec& codec, void* out, std::string_view text, DecodePath path) {
  simdjson::padded_string copy(text);
  return DecodePadded(codec, out, copy.data(), copy.size(), copy.size() + simdjson::SIMDJSON_PADDING, nullptr, path);
}

}  // namespace tarnwick::platform::json::detail
