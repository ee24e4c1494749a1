#include "platform/json_read.h"

namespace tarnwick::platform::json::detail {

const char* JsonTypeName(od::json_type t) {
  switch (t) {
    case od::json_type::array: return "array";
    case od::json_type::object: return "object";
    case od::json_type::number: return "number";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::null: return "null";
  }
  return "value";
}

Error Validate(od::value v) {
  od::json_type type;
  if (auto err = v.type().get(type)) return SyntaxError(err);
  switch (type) {
    case od::json_type::object: {
      od::object obj;
      if (auto err = v.get_object().get(obj)) return SyntaxError(err);
      for (auto field : obj) {
        std::string_view key;
        if (auto err = field.unescaped_key().get(key)) return SyntaxError(err);
        if (Error e = Validate(field.value())) return e;
      }
      return nullptr;
    }
    case od::json_type::array: {
      od::array arr;
      if (auto err = v.get_array().get(arr)) return SyntaxError(err);
      for (auto item : arr) {
        od::value element;
        if (auto err = item.get(element)) return SyntaxError(err);
        if (Error e = Validate(element)) return e;
      }
      return nullptr;
    }
    case od::json_type::number: {
      od::number n;
      if (auto err = v.get_number().get(n)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::string: {
      std::string_view s;
      if (auto err = v.get_string().get(s)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::boolean: {
      bool b;
      if (auto err = v.get_bool().get(b)) return SyntaxError(err);
      return nullptr;
    }
    case od::json_type::null: {
      bool is_null = false;
      if (auto err = v.is_null().get(is_null)) return SyntaxError(err);
      if (!is_null) return SyntaxError(simdjson::N_ATOM_ERROR);
      return nullptr;
    }
  }
  return nullptr;
}

}  // namespace tarnwick::platform::json::detail
