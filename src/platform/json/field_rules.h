// What JSON value a member of each kind takes and how it is read, stated once for the decoders
// that read a value at a time: the on-demand one (value_decoder.cpp) and the tape one
// (tape_decoder.cpp). Each reads through a source of its own, a thin adapter that says how its
// values are asked for; the rules below say what is asked and what follows. Reading into a member
// and checking a value against a member's type without keeping it (a checked field) are the same
// walk (`kKeep`), so that both meet the same first error.
//
// The source S gives:
//   Value, Array, Object, Key, KeyScratch: how its values, containers and member keys are held;
//   Stop: why reading stops, false or null when it goes on (invalid JSON; the tape also stops
//     where it is not sure, and its caller then reads the value the on-demand way);
//   IsNull(v); Mismatch(v, ctx, want): a value of another type than the member takes (the
//     on-demand source keeps the first type error and steps over the value);
//   Int64(v, n), Bool(v, b), Number(v, d): whether v is held as that type, and its value;
//   ExactZero(v): stops when a zero's sign is not known;
//   String(v, s, text): finds a string (with `text` false, one without escapes may be stepped
//     over, its text left empty); Unescape(s, out): a string found with Escapes, unescaped;
//   InBody(s, bytes): the bytes of a string without escapes where they lie in the body;
//   Borrowing(): stops when the source cannot give a text its place in the body;
//   ExactText(v, out): a value's exact JSON text; Skip(v): checks it by the grammar alone;
//   GetArray(v, a), Count(a, n), ForEachElement(a, f(Value));
//   GetObject(v, o), ForEachMember(o, f(Key&, Value)), KeyIs(key, table, i): whether the key is
//     exactly field i's (a table of plain keys), KeyText(key, scratch, text): the key unescaped.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/json/decode_context.h"
#include "platform/json/key_match.h"
#include "platform/json/schema.h"
#include "platform/text.h"

namespace tarnwick::platform::json::detail {

// What a source finds where a string is asked for.
enum class Found : uint8_t {
  Value,      // a string
  OtherType,  // a value of another type
  Escapes,    // a string the parser does not unescape (a lone surrogate escape)
};

// A string as a source finds it.
struct StringValue {
  std::string_view text;  // unescaped; empty when the string was only stepped over
  std::string_view raw;   // its token, quotes and all, where the source has one
};

// The text of a string that is not borrowed from the body: one of the codec's words when it is
// one (`words`, for a word member), else a copy, in the record's arena when it keeps one.
inline Text KeepText(std::string_view s, const DecodeContext& ctx, const WordCodec* words) {
  if (words)
    if (const std::string* word = words->Find(s)) return Text::Borrow(*word);
  if (ctx.in_arena) return Text::Borrow((*ctx.arena)->Copy(s));
  return Text(s);
}

template <class S>
class FieldRules {
  using Value = typename S::Value;
  using Stop = typename S::Stop;

 public:
  // Reads v into `out`, a value of codec's type; with kKeep false only checks it (`out` unused):
  // the same walk meeting the same first error, but nothing stored, no list or record built, and
  // a string without escapes only stepped over. A null member or element is not read: it stays
  // as reset.
  template <bool kKeep>
  static Stop Read(const ValueCodec& codec, Value v, void* out, const DecodeContext& ctx) {
    switch (codec.kind) {
      case Kind::String: return ReadString<kKeep>(v, out, ctx);
      case Kind::Text: return ReadText<kKeep>(v, out, ctx, nullptr);
      case Kind::Word: return ReadText<kKeep>(v, out, ctx, &static_cast<const WordCodec&>(codec));
      case Kind::Int64: return ReadInt64<kKeep>(v, out, ctx);
      case Kind::Bool: return ReadBool<kKeep>(v, out, ctx);
      case Kind::Float32: return ReadFloat32<kKeep>(v, out, ctx);
      case Kind::Raw: return ReadRaw<kKeep>(v, out);
      case Kind::List: return ReadList<kKeep>(static_cast<const ListCodec&>(codec), v, out, ctx);
      case Kind::Optional: {
        const auto& optional = static_cast<const OptionalCodec&>(codec);
        void* inner = nullptr;
        if constexpr (kKeep) inner = optional.Emplace(out);
        return Read<kKeep>(optional.inner, v, inner, ctx);
      }
      case Kind::Map: return ReadMap<kKeep>(static_cast<const MapCodec&>(codec), v, out, ctx);
      case Kind::Record: return ReadRecord<kKeep>(static_cast<const RecordCodec&>(codec), v, out, ctx);
      // Read as its type is read, kept nowhere.
      case Kind::Checked: return Read<false>(static_cast<const CheckedCodec&>(codec).inner, v, nullptr, ctx);
    }
    return {};
  }

 private:
  // Any JSON string; `keep(s)` stores it. One the parser does not unescape is unescaped here, a
  // lone surrogate becoming U+FFFD, and then has no token: nothing of it lies in the body as it
  // reads.
  template <bool kKeep, class Keep>
  static Stop ReadAnyString(Value v, const DecodeContext& ctx, [[maybe_unused]] Keep&& keep) {
    StringValue s;
    switch (S::String(v, s, kKeep)) {
      case Found::Value:
        if constexpr (kKeep) keep(s);
        return {};
      case Found::OtherType: return S::Mismatch(v, ctx, "string");
      case Found::Escapes: break;
    }
    std::string own;
    if (Stop stop = S::Unescape(s, own)) return stop;
    if constexpr (kKeep) keep(StringValue{own, {}});
    return {};
  }

  template <bool kKeep>
  static Stop ReadString(Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    return ReadAnyString<kKeep>(v, ctx, [&](const StringValue& s) { static_cast<std::string*>(out)->assign(s.text); });
  }

  // A text borrows its bytes from the body when its record keeps the body and the string has no
  // escapes (its unescaped bytes are then exactly those between its quotes); otherwise it is
  // kept apart (KeepText).
  template <bool kKeep>
  static Stop ReadText(Value v, [[maybe_unused]] void* out, const DecodeContext& ctx,
                       [[maybe_unused]] const WordCodec* words) {
    return ReadAnyString<kKeep>(v, ctx, [&](const StringValue& s) {
      Text& text = *static_cast<Text*>(out);
      std::string_view bytes;
      if (ctx.borrow && S::InBody(s, bytes)) text = Text::Borrow(bytes);
      else text = KeepText(s.text, ctx, words);
    });
  }

  // Only a value held as a 64-bit signed integer: not 1.0, not 2^63.
  template <bool kKeep>
  static Stop ReadInt64(Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    int64_t n;
    if (!S::Int64(v, n)) return S::Mismatch(v, ctx, "int64");
    if constexpr (kKeep) *static_cast<int64_t*>(out) = n;
    return {};
  }

  template <bool kKeep>
  static Stop ReadBool(Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    bool b;
    if (!S::Bool(v, b)) return S::Mismatch(v, ctx, "bool");
    if constexpr (kKeep) *static_cast<bool*>(out) = b;
    return {};
  }

  // Any number within a float's range, integer or not; "-0" is -0.0.
  template <bool kKeep>
  static Stop ReadFloat32(Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    double d;
    if (!S::Number(v, d) || std::fabs(d) > std::numeric_limits<float>::max()) return S::Mismatch(v, ctx, "float32");
    if constexpr (kKeep) {
      if (d == 0)
        if (Stop stop = S::ExactZero(v)) return stop;
      *static_cast<float*>(out) = static_cast<float>(d);
    }
    return {};
  }

  // Any value, kept as its exact text once the grammar accepts it: the tool does not read it, so
  // a number of any size or a lone surrogate escape is fine. A null keeps it empty.
  template <bool kKeep>
  static Stop ReadRaw(Value v, [[maybe_unused]] void* out) {
    if (S::IsNull(v)) {
      if constexpr (kKeep) static_cast<RawJson*>(out)->text.clear();
      return {};
    }
    if constexpr (kKeep) return S::ExactText(v, static_cast<RawJson*>(out)->text);
    return S::Skip(v);
  }

  // An array; a null element stays a default element.
  template <bool kKeep>
  static Stop ReadList(const ListCodec& codec, Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    typename S::Array arr;
    if (!S::GetArray(v, arr)) return S::Mismatch(v, ctx, codec.TypeName());
    if constexpr (kKeep) {
      codec.Reset(out);
      if (ctx.in_arena) codec.Place(out, *ctx.arena);
    }
    // Counting first spares the growth steps: one allocation per list instead of one per
    // doubling. A count that fails has met invalid JSON, which must not pass as an empty list.
    size_t count = 0;
    if (Stop stop = S::Count(arr, count)) return stop;
    if constexpr (kKeep) codec.Reserve(out, count);
    return S::ForEachElement(arr, [&](Value element) -> Stop {
      void* slot = nullptr;
      if constexpr (kKeep) slot = codec.Append(out);
      if (S::IsNull(element)) return {};
      return Read<kKeep>(codec.element, element, slot, ctx);
    });
  }

  // An object of any keys; a key met twice: the later value wins; a null value still makes its
  // entry.
  template <bool kKeep>
  static Stop ReadMap(const MapCodec& codec, Value v, [[maybe_unused]] void* out, const DecodeContext& ctx) {
    typename S::Object obj;
    if (!S::GetObject(v, obj)) return S::Mismatch(v, ctx, codec.TypeName());
    if constexpr (kKeep) codec.Reset(out);
    typename S::KeyScratch scratch;
    return S::ForEachMember(obj, [&](typename S::Key& key, Value element) -> Stop {
      std::string_view text;
      if (Stop stop = S::KeyText(key, scratch, text)) return stop;
      void* slot = nullptr;
      if constexpr (kKeep) slot = codec.Slot(out, text);
      if (S::IsNull(element)) return {};
      return Read<kKeep>(codec.inner, element, slot, ctx);
    });
  }

  // An object read field by field: a null leaves its field reset, and a key met twice fills its
  // field again, so the later value wins. A record that keeps the body lets its texts borrow
  // from it; one that keeps an arena takes its texts and lists from the decoding thread's cursor.
  template <bool kKeep>
  static Stop ReadRecord(const RecordCodec& codec, Value v, [[maybe_unused]] void* out, const DecodeContext& outer) {
    const RecordTable& table = codec.Table();
    typename S::Object obj;
    if (!S::GetObject(v, obj)) return S::Mismatch(v, outer, table.name);
    DecodeContext ctx = outer;
    ctx.record = table.name;
    ctx.key = "";
    if constexpr (kKeep) {
      if (outer.body && codec.KeepBody(out, *outer.body)) ctx.borrow = true;
      if (ctx.borrow)
        if (Stop stop = S::Borrowing()) return stop;
      if (outer.arena && codec.KeepArena(out, *outer.arena)) ctx.in_arena = true;
    }
    return ForEachField(table, obj, [&](const FieldEntry& field, Value value) -> Stop {
      void* slot = nullptr;
      if constexpr (kKeep) {
        slot = field.locate(out);
        field.codec->Reset(slot);
      }
      if (S::IsNull(value)) return {};
      ctx.key = field.key;
      return Read<kKeep>(*field.codec, value, slot, ctx);
    });
  }

  // Calls on_field(field, value) for each member whose key names a field: the field expected
  // next when the key is exactly its key (an object's keys mostly come in the record's order, and
  // this spares unescaping them), else the one MatchField finds. An unknown key's value is
  // checked by the grammar alone.
  template <class OnField>
  static Stop ForEachField(const RecordTable& table, typename S::Object& obj, OnField&& on_field) {
    typename S::KeyScratch scratch;
    size_t next = 0;
    return S::ForEachMember(obj, [&](typename S::Key& key, Value value) -> Stop {
      const FieldEntry* match;
      if (table.plain_keys && next < table.fields.size() && S::KeyIs(key, table, next)) {
        match = table.fields[next++];
      } else {
        std::string_view text;
        if (Stop stop = S::KeyText(key, scratch, text)) return stop;
        match = MatchField(table, text, next);
      }
      if (!match) return S::Skip(value);
      return on_field(*match, value);
    });
  }
};

}  // namespace tarnwick::platform::json::detail
