#include "platform/json/value_decoder.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "platform/json/key_match.h"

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

bool IsNullToken(od::value& v) {
  std::string_view token = v.raw_json_token();
  return token.size() >= 4 && token.substr(0, 4) == "null" &&
         SkipSpace(token.data(), token.size(), 4) == token.size();
}

namespace {

// The exact JSON text of a value (without the white space after it), stepping over it.
Error RawValue(od::value& v, std::string_view& raw) {
  od::json_type type;
  if (auto err = v.type().get(type)) return SyntaxError(err);
  simdjson::error_code err = simdjson::SUCCESS;
  if (type == od::json_type::object) {
    od::object obj;
    err = v.get_object().get(obj);
    if (!err) err = obj.raw_json().get(raw);
  } else if (type == od::json_type::array) {
    od::array arr;
    err = v.get_array().get(arr);
    if (!err) err = arr.raw_json().get(raw);
  } else {
    raw = v.raw_json_token();  // a scalar token; it may carry white space after it
    // A string must be stepped over here: left for the parser to skip, a string followed by
    // a colon would pass for a key and the members after it would be skipped unchecked.
    if (type == od::json_type::string) {
      od::raw_json_string ignored;
      err = v.get_raw_json_string().get(ignored);
    }
  }
  if (err) return SyntaxError(err);
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  return nullptr;
}

// Checks a value the decoder does not read by the JSON grammar alone, and steps over it: no
// recursion however deep the value nests, and no refusal of what the tool would never read
// (a number out of any range, a lone surrogate).
Error Validate(od::value v) {
  std::string_view raw;
  if (Error e = RawValue(v, raw)) return e;
  if (FindSyntaxFault(raw)) return SyntaxError(simdjson::TAPE_ERROR);
  return nullptr;
}

// Keeps the first type error and steps over the value; only invalid JSON is returned.
Error TypeError(od::value& v, const DecodeContext& ctx, const char* want) {
  auto t = v.type();
  if (t.error()) return NewError(std::string("json: ") + simdjson::error_message(t.error()));
  if (ctx.first_type_error && !*ctx.first_type_error) {
    std::string got = JsonTypeName(t.value_unsafe());
    std::string record = ctx.record;
    std::string into = *ctx.key == '\0' ? "value of type " + record
                                         : "field " + record + "." + ctx.key + " of type " + want;
    *ctx.first_type_error = NewError("json: cannot decode " + got + " into " + into);
  }
  return Validate(v);
}

// A string token that simdjson would not unescape (a lone surrogate escape): unescaped here,
// the surrogate replaced by U+FFFD.
Error UnescapeToken(std::string_view raw, std::string& out) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t'))
    raw.remove_suffix(1);
  if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"' || FindSyntaxFault(raw) ||
      !Unescape(raw.substr(1, raw.size() - 2), out))
    return SyntaxError(simdjson::STRING_ERROR);
  return nullptr;
}

// The key of an object member, unescaped into `buf` when it holds escapes.
Error FieldKey(od::field& field, std::string& buf, std::string_view& key) {
  // The parser has found the closing quote of every string, and the text is padded.
  const char* body = field.key().raw();
  bool escaped = false;
  key = std::string_view(body, StringBodyLength(body, escaped));
  if (!escaped) return nullptr;
  if (!Unescape(key, buf)) return SyntaxError(simdjson::STRING_ERROR);
  key = buf;
  return nullptr;
}

Error ReadString(od::value& v, std::string& out, const DecodeContext& ctx) {
  std::string_view raw = v.raw_json_token();
  std::string_view s;
  auto err = v.get_string().get(s);
  if (err == simdjson::INCORRECT_TYPE) return TypeError(v, ctx, "string");
  if (err) return UnescapeToken(raw, out);
  out.assign(s);
  return nullptr;
}

// A text borrows from the body when the context allows and the string has no escapes (its
// unescaped bytes are then exactly the bytes between its quotes); otherwise it is kept apart.
Error ReadText(od::value& v, Text& out, const DecodeContext& ctx,
               const WordCodec* words = nullptr) {
  std::string_view raw = v.raw_json_token();
  std::string_view s;
  auto err = v.get_string().get(s);
  if (err == simdjson::INCORRECT_TYPE) return TypeError(v, ctx, "string");
  if (err) {
    std::string own;
    if (Error e = UnescapeToken(raw, own)) return e;
    out = KeepText(own, ctx, words);
    return nullptr;
  }
  // No backslash before the closing quote: the bytes between the quotes are the string.
  if (ctx.borrow && raw.size() > s.size() + 1 && raw[0] == '"' && raw[s.size() + 1] == '"' &&
      std::memchr(raw.data() + 1, '\\', s.size()) == nullptr) {
    out = Text::Borrow(raw.substr(1, s.size()));
  } else {
    out = KeepText(s, ctx, words);
  }
  return nullptr;
}

Error ReadInt64(od::value& v, int64_t& out, const DecodeContext& ctx) {
  if (v.get_int64().get(out)) return TypeError(v, ctx, "int64");
  return nullptr;
}

Error ReadBool(od::value& v, bool& out, const DecodeContext& ctx) {
  if (v.get_bool().get(out)) return TypeError(v, ctx, "bool");
  return nullptr;
}

Error ReadFloat32(od::value& v, float& out, const DecodeContext& ctx) {
  double d;
  if (v.get_double().get(d) || std::fabs(d) > std::numeric_limits<float>::max())
    return TypeError(v, ctx, "float32");
  out = static_cast<float>(d);
  return nullptr;
}

// Kept as its exact text once the grammar accepts it: the tool does not read it, so a number
// of any size or a lone surrogate escape is fine.
Error ReadRaw(od::value& v, RawJson& out) {
  if (IsNull(v)) {
    out.text.clear();
    return nullptr;
  }
  std::string_view raw;
  if (Error e = RawValue(v, raw)) return e;
  if (FindSyntaxFault(raw)) return SyntaxError(simdjson::TAPE_ERROR);
  out.text.assign(raw);
  return nullptr;
}

Error ReadList(const ListCodec& codec, od::value& v, void* out, const DecodeContext& ctx) {
  od::array arr;
  if (v.get_array().get(arr)) return TypeError(v, ctx, codec.TypeName());
  codec.Reset(out);
  if (ctx.in_arena) codec.Place(out, *ctx.arena);
  // Counting first (a quick walk over the index, after which the array starts again) spares
  // the growth steps: one allocation per list instead of one per doubling.
  // A count that fails has met invalid JSON, which must not pass as an empty list.
  size_t count = 0;
  if (auto err = arr.count_elements().get(count)) return SyntaxError(err);
  codec.Reserve(out, count);
  for (auto item : arr) {
    if (auto err = item.error()) return SyntaxError(err);
    od::value& element = item.value_unsafe();
    void* slot = codec.Append(out);
    if (IsNull(element)) continue;
    if (Error e = DecodeValue(codec.element, element, slot, ctx)) return e;
  }
  return nullptr;
}

Error ReadOptional(const OptionalCodec& codec, od::value& v, void* out, const DecodeContext& ctx) {
  return DecodeValue(codec.inner, v, codec.Emplace(out), ctx);
}

// Walks the entries of a map's object as decoding and checking both do: `on_entry(key, value)`
// reads or checks each value.
template <class OnEntry>
Error ForEachEntry(od::object& obj, OnEntry&& on_entry) {
  std::string buf;
  for (auto member : obj) {
    if (auto err = member.error()) return SyntaxError(err);
    // In place: a copy out costs a stalled load per member.
    od::field& field = member.value_unsafe();
    std::string_view key;
    if (Error e = FieldKey(field, buf, key)) return e;
    od::value& element = field.value();
    if (Error e = on_entry(key, element)) return e;
  }
  return nullptr;
}

Error ReadMap(const MapCodec& codec, od::value& v, void* out, const DecodeContext& ctx) {
  od::object obj;
  if (v.get_object().get(obj)) return TypeError(v, ctx, codec.TypeName());
  codec.Reset(out);
  return ForEachEntry(obj, [&](std::string_view key, od::value& element) -> Error {
    void* slot = codec.Slot(out, key);  // a null value still makes its entry
    if (IsNull(element)) return nullptr;
    return DecodeValue(codec.inner, element, slot, ctx);
  });
}

// The field expected next when the key is exactly its key: an object's keys mostly come in the
// record's order, and this spares looking for escapes in them. Null otherwise (then matched as
// usual). The key is compared in place: the text is padded past any key this long.
const FieldEntry* ExpectedField(const RecordTable& table, od::field& field, size_t& next) {
  if (!table.plain_keys || next >= table.fields.size()) return nullptr;
  const FieldEntry* f = table.fields[next];
  const char* raw = field.key().raw();
  bool same;
  if (f->key_length < RecordTable::kQuotedKey) {
    same = BytesAre(raw, table.quoted_keys[next].data(), f->key_length + 1);  // the key and its quote
  } else {
    same = f->key_length < simdjson::SIMDJSON_PADDING &&
           std::memcmp(raw, f->key, f->key_length) == 0 && raw[f->key_length] == '"';
  }
  if (!same) return nullptr;
  ++next;
  return f;
}

// Walks the members of a record's object as decoding and checking both do, so that both meet
// the same first error: each key unescaped and matched, an unknown key's value checked by the
// grammar alone; `on_field(field, value)` reads or checks a known field's value.
template <class OnField>
Error ForEachField(const RecordTable& table, od::object& obj, OnField&& on_field) {
  std::string buf;
  size_t next_field = 0;
  for (auto member : obj) {
    if (auto err = member.error()) return SyntaxError(err);
    // In place: a copy out costs a stalled load per member.
    od::field& field = member.value_unsafe();
    const FieldEntry* match = ExpectedField(table, field, next_field);
    if (!match) {
      std::string_view key;
      if (Error e = FieldKey(field, buf, key)) return e;
      match = MatchField(table, key, next_field);
    }
    od::value& value = field.value();
    if (!match) {
      if (Error e = Validate(value)) return e;
      continue;
    }
    if (Error e = on_field(*match, value)) return e;
  }
  return nullptr;
}

// Opens a record's object and sets the context its fields are read in; false when the value is
// of another type (the type error kept, and `stepped` what stepping over the value met).
bool OpenRecord(const RecordTable& table, od::value& v, const DecodeContext& outer, od::object& obj,
                DecodeContext& ctx, Error& stepped) {
  if (v.get_object().get(obj)) {
    stepped = TypeError(v, outer, table.name);
    return false;
  }
  ctx = outer;
  ctx.record = table.name;
  ctx.key = "";
  return true;
}

Error ReadRecord(const RecordCodec& codec, od::value& v, void* out, const DecodeContext& outer) {
  const RecordTable& table = codec.Table();
  od::object obj;
  DecodeContext ctx;
  if (Error stepped; !OpenRecord(table, v, outer, obj, ctx, stepped)) return stepped;
  if (outer.body && codec.KeepBody(out, *outer.body)) ctx.borrow = true;
  if (outer.arena && codec.KeepArena(out, *outer.arena)) ctx.in_arena = true;
  return ForEachField(table, obj, [&](const FieldEntry& match, od::value& value) -> Error {
    // A key met again fills its field again: the later value wins.
    void* slot = match.locate(out);
    match.codec->Reset(slot);
    if (IsNull(value)) return nullptr;
    ctx.key = match.key;
    return DecodeValue(*match.codec, value, slot, ctx);
  });
}

// A text that is one of the codec's words points at the word; any other is read as a text.
Error ReadWord(const WordCodec& codec, od::value& v, Text& out, const DecodeContext& ctx) {
  return ReadText(v, out, ctx, &codec);
}

// Checking a value against a member type without keeping it (a checked field): the same calls
// on the parser as decoding makes, in the same order, so the first type error and the first
// syntax error are those decoding would meet, but nothing is stored: no list or record is
// built, and a string without escapes is not copied out. A large listing checks some twenty
// strings per model, which decoding into a scratch value would allocate and copy for nothing.
Error CheckValue(const ValueCodec& codec, od::value& v, const DecodeContext& ctx);

// A string member: one without escapes is stepped over (the parser has already found it whole
// and valid UTF-8); any other is read as decoding reads it.
Error CheckString(od::value& v, const DecodeContext& ctx) {
  std::string_view raw = v.raw_json_token();
  if (!raw.empty() && raw[0] == '"') {
    bool escaped = false;
    (void)StringBodyLength(raw.data() + 1, escaped);  // the text is padded past the closing quote
    if (!escaped) {
      od::raw_json_string ignored;
      if (auto err = v.get_raw_json_string().get(ignored)) return SyntaxError(err);
      return nullptr;
    }
  }
  std::string scratch;
  return ReadString(v, scratch, ctx);
}

Error CheckList(const ListCodec& codec, od::value& v, const DecodeContext& ctx) {
  od::array arr;
  if (v.get_array().get(arr)) return TypeError(v, ctx, codec.TypeName());
  size_t count = 0;  // counted as decoding counts, which may meet invalid JSON first
  if (auto err = arr.count_elements().get(count)) return SyntaxError(err);
  for (auto item : arr) {
    if (auto err = item.error()) return SyntaxError(err);
    od::value& element = item.value_unsafe();
    if (IsNull(element)) continue;
    if (Error e = CheckValue(codec.element, element, ctx)) return e;
  }
  return nullptr;
}

Error CheckMap(const MapCodec& codec, od::value& v, const DecodeContext& ctx) {
  od::object obj;
  if (v.get_object().get(obj)) return TypeError(v, ctx, codec.TypeName());
  return ForEachEntry(obj, [&](std::string_view, od::value& element) -> Error {
    if (IsNull(element)) return nullptr;
    return CheckValue(codec.inner, element, ctx);
  });
}

Error CheckRecord(const RecordCodec& codec, od::value& v, const DecodeContext& outer) {
  const RecordTable& table = codec.Table();
  od::object obj;
  DecodeContext ctx;
  if (Error stepped; !OpenRecord(table, v, outer, obj, ctx, stepped)) return stepped;
  return ForEachField(table, obj, [&](const FieldEntry& match, od::value& value) -> Error {
    if (IsNull(value)) return nullptr;
    ctx.key = match.key;
    return CheckValue(*match.codec, value, ctx);
  });
}

Error CheckValue(const ValueCodec& codec, od::value& v, const DecodeContext& ctx) {
  switch (codec.kind) {
    case Kind::String:
    case Kind::Text:
    case Kind::Word: return CheckString(v, ctx);
    case Kind::Int64: {
      int64_t scratch;
      return ReadInt64(v, scratch, ctx);
    }
    case Kind::Bool: {
      bool scratch;
      return ReadBool(v, scratch, ctx);
    }
    case Kind::Float32: {
      float scratch;
      return ReadFloat32(v, scratch, ctx);
    }
    case Kind::Raw: return IsNull(v) ? nullptr : Validate(v);  // what ReadRaw checks
    case Kind::List: return CheckList(static_cast<const ListCodec&>(codec), v, ctx);
    case Kind::Optional: return CheckValue(static_cast<const OptionalCodec&>(codec).inner, v, ctx);
    case Kind::Map: return CheckMap(static_cast<const MapCodec&>(codec), v, ctx);
    case Kind::Record: return CheckRecord(static_cast<const RecordCodec&>(codec), v, ctx);
    case Kind::Checked: return CheckValue(static_cast<const CheckedCodec&>(codec).inner, v, ctx);
  }
  return nullptr;
}

}  // namespace

Text KeepText(std::string_view s, const DecodeContext& ctx, const WordCodec* words) {
  if (words)
    if (const std::string* word = words->Find(s)) return Text::Borrow(*word);
  if (ctx.in_arena) return Text::Borrow((*ctx.arena)->Copy(s));
  return Text(s);
}

Error DecodeValue(const ValueCodec& codec, od::value& v, void* out, const DecodeContext& ctx) {
  switch (codec.kind) {
    case Kind::String: return ReadString(v, *static_cast<std::string*>(out), ctx);
    case Kind::Text: return ReadText(v, *static_cast<Text*>(out), ctx);
    case Kind::Int64: return ReadInt64(v, *static_cast<int64_t*>(out), ctx);
    case Kind::Bool: return ReadBool(v, *static_cast<bool*>(out), ctx);
    case Kind::Float32: return ReadFloat32(v, *static_cast<float*>(out), ctx);
    case Kind::Raw: return ReadRaw(v, *static_cast<RawJson*>(out));
    case Kind::List: return ReadList(static_cast<const ListCodec&>(codec), v, out, ctx);
    case Kind::Optional: return ReadOptional(static_cast<const OptionalCodec&>(codec), v, out, ctx);
    case Kind::Map: return ReadMap(static_cast<const MapCodec&>(codec), v, out, ctx);
    case Kind::Record: return ReadRecord(static_cast<const RecordCodec&>(codec), v, out, ctx);
    case Kind::Checked: return CheckValue(static_cast<const CheckedCodec&>(codec).inner, v, ctx);
    case Kind::Word: return ReadWord(static_cast<const WordCodec&>(codec), v, *static_cast<Text*>(out), ctx);
  }
  return nullptr;
}

}  // namespace tarnwick::platform::json::detail
