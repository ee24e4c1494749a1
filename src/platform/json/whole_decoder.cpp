/*
 * Decodes one complete JSON text in a single on-demand pass. The root's type picks the path:
 * objects and arrays go through DecodeValue, null leaves `out` untouched, and any other scalar is
 * a type mismatch. Syntax errors are returned, while a mismatch goes to `type_error` and the
 * return value stays null.
 */
#include "platform/json/whole_decoder.h"

#include <string>
#include <string_view>

#include "platform/json/value_decoder.h"

namespace tarnwick::platform::json::detail {

Error DecodeWhole(const ValueCodec& codec, void* out, const char* data, size_t size, size_t capacity,
                  const std::shared_ptr<const memory::Buffer>* body, Error& type_error) {
  DecodeContext ctx{"", "", &type_error, body};
  // Other kinds leave the record name empty in type errors.
  if (codec.kind == Kind::Record) ctx.record = codec.TypeName();
  od::parser parser;
  od::document doc;
  if (auto err = parser.iterate(data, size, capacity).get(doc)) return SyntaxError(err);
  od::json_type type;
  if (auto err = doc.type().get(type)) return SyntaxError(err);
  // The parser tells the type from the first byte, so `nul` also gets here; only is_null() checks
  // the whole word.
  if (type == od::json_type::null) {
    bool is_null = false;
    if (doc.is_null().get(is_null) || !is_null) return SyntaxError(simdjson::N_ATOM_ERROR);
  } else if (type == od::json_type::object || type == od::json_type::array) {
    od::value root;
    if (auto err = doc.get_value().get(root)) return SyntaxError(err);
    if (Error e = DecodeValue(codec, root, out, ctx)) return e;
  } else {
    // A lone scalar where a value of another kind belongs: the type error, after checking it.
    std::string_view token = doc.raw_json_token().value_unsafe();
    if (FindSyntaxFault(token)) return SyntaxError(simdjson::TAPE_ERROR);
    type_error = NewError(std::string("json: cannot decode ") + JsonTypeName(type) + " into value of type " + ctx.record);
    return nullptr;
  }
  // Past the root value only the end may follow.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
    return NewError("json: invalid character after top-level value");
  return nullptr;
}

}  // namespace tarnwick::platform::json::detail
