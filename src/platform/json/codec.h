// How the decoders and the encoder reach a member of any type without knowing the type: one
// codec per member type, made by the templates below where a field table names the member,
// and read by code compiled once (the decoders, which alone see the JSON parser).
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/memory/arena.h"
#include "platform/memory/buffer.h"
#include "platform/json/write.h"
#include "platform/memory/page_committer.h"
#include "platform/text.h"

namespace tarnwick::platform::json {

struct RawJson;  // an any-JSON field, in raw_json.h

template <class T>
concept HasSchema = requires { T::Schema(); };

// A record that keeps the body alive for the texts borrowed from it declares
//   std::shared_ptr<const platform::memory::Buffer> body;
template <class R>
concept KeepsBody = requires(R r) {
  { r.body } -> std::same_as<std::shared_ptr<const memory::Buffer>&>;
};

// A record whose texts and lists may come from an arena (a large listing's) declares
//   std::shared_ptr<const platform::memory::Arena> arena;
// as its first member, so that it is destroyed after the members whose memory it holds.
template <class R>
concept KeepsArena = requires(R r) {
  { r.arena } -> std::same_as<std::shared_ptr<const memory::Arena>&>;
};

namespace detail {

// The kinds of member the decoders know; each is read by its own rule.
enum class Kind { String, Text, Int64, Bool, Float32, Raw, List, Optional, Map, Record, Checked, Word };

// How the values of one member type are reset and written, whatever the type; the kind says
// which of the interfaces below it also has. One instance per type, never destroyed.
class ValueCodec {
 public:
  explicit ValueCodec(Kind kind) : kind(kind) {}
  const Kind kind;
  // The type a type error names: "string", "int64", "array", a record's name...
  virtual const char* TypeName() const = 0;
  // Back to the value a default-made one has.
  virtual void Reset(void* value) const = 0;
  virtual void Encode(const void* value, Writer& w) const = 0;

 protected:
  ~ValueCodec() = default;
};

class ListCodec : public ValueCodec {
 public:
  explicit ListCodec(const ValueCodec& element) : ValueCodec(Kind::List), element(element) {}
  const ValueCodec& element;
  const char* TypeName() const override { return "array"; }
  virtual void Reserve(void* list, size_t count) const = 0;
  // A new default element at the end.
  virtual void* Append(void* list) const = 0;
  // Exactly `count` default elements, to be filled in place (by several threads at once).
  virtual void Resize(void* list, size_t count) const = 0;
  virtual void* At(void* list, size_t i) const = 0;
  // A new empty list of this type, owned by the pointer (for elements decoded apart from the
  // record, then moved in with Splice).
  virtual std::shared_ptr<void> Make() const = 0;
  // Moves every element of `from` to the end of `to`, leaving `from` empty.
  virtual void Splice(void* to, void* from) const = 0;
  // For an empty list whose type can take its elements from an arena: takes them from
  // `cursor`'s from now on. Other lists ignore it.
  virtual void Place(void* list, const std::shared_ptr<memory::Arena::Cursor>& cursor) const = 0;

 protected:
  ~ListCodec() = default;
};

class OptionalCodec : public ValueCodec {
 public:
  explicit OptionalCodec(const ValueCodec& inner) : ValueCodec(Kind::Optional), inner(inner) {}
  const ValueCodec& inner;
  const char* TypeName() const override { return inner.TypeName(); }
  // Holds a default value from now on; returns it.
  virtual void* Emplace(void* optional) const = 0;

 protected:
  ~OptionalCodec() = default;
};

class MapCodec : public ValueCodec {
 public:
  explicit MapCodec(const ValueCodec& inner) : ValueCodec(Kind::Map), inner(inner) {}
  const ValueCodec& inner;
  const char* TypeName() const override { return "map"; }
  // The value under `key`, made default again when the key was there already.
  virtual void* Slot(void* map, std::string_view key) const = 0;

 protected:
  ~MapCodec() = default;
};

// A field that is checked against its type exactly as a member of type `inner` would be read,
// and not kept: a record that needs only a few fields of a large answer keeps those and still
// refuses what the full record would refuse, with the same first error.
class CheckedCodec final : public ValueCodec {
 public:
  explicit CheckedCodec(const ValueCodec& inner) : ValueCodec(Kind::Checked), inner(inner) {}
  const ValueCodec& inner;
  const char* TypeName() const override { return inner.TypeName(); }
  void Reset(void*) const override {}
  void Encode(const void*, Writer&) const override {}  // never written: EncodeFields skips it
};

// A text member whose values are mostly a few known words (a kind, a type): one of those is
// not copied but points at the word kept here, so a list of a million such values holds no
// copy of them. Any other value is read as a text member's is. Made once per field, never
// destroyed, like the field tables.
class WordCodec final : public ValueCodec {
 public:
  explicit WordCodec(std::vector<std::string> words) : ValueCodec(Kind::Word), words_(std::move(words)) {}
  const char* TypeName() const override { return "string"; }
  void Reset(void* value) const override { *static_cast<Text*>(value) = Text(); }
  void Encode(const void* value, Writer& w) const override { w.String(static_cast<const Text*>(value)->view()); }
  // The kept word equal to `s`, or null.
  const std::string* Find(std::string_view s) const {
    for (const std::string& w : words_)
      if (w == s) return &w;
    return nullptr;
  }

 private:
  const std::vector<std::string> words_;
};

// One member of a record as the decoders see it, whatever the record's type.
struct FieldEntry {
  const char* key;
  size_t key_length;
  const ValueCodec* codec;
  // The member inside a record, given the record's address.
  std::function<void*(void*)> locate;
};

// A record's fields in table order, for the decoders and the encoder.
struct RecordTable {
  const char* name = "";
  std::vector<const FieldEntry*> fields;
  // No two fields have the same key, and none holds a quote or a backslash: a key's raw bytes
  // followed by its closing quote are then that key, with no escapes to look for, and it is that
  // field's wherever the field stands.
  bool plain_keys = false;
  // With plain keys: each key shorter than kQuotedKey bytes followed by its closing quote, the
  // rest zero, so that a key in the text is compared with it in one step (ExpectedField).
  static constexpr size_t kQuotedKey = 32;
  std::vector<std::array<char, kQuotedKey>> quoted_keys;
};

class RecordCodec : public ValueCodec {
 public:
  RecordCodec() : ValueCodec(Kind::Record) {}
  virtual const RecordTable& Table() const = 0;
  // For a record that keeps the body: keeps it and returns true (its texts may then borrow).
  virtual bool KeepBody(void* record, const std::shared_ptr<const memory::Buffer>& body) const = 0;
  // Whether records of this type keep the body (so that their texts may borrow from it).
  virtual bool KeepsBodyAlive() const = 0;
  // For a record that keeps an arena: keeps `cursor`'s and returns true (its texts and lists
  // may then be allocated from it).
  virtual bool KeepArena(void* record, const std::shared_ptr<memory::Arena::Cursor>& cursor) const = 0;

 protected:
  ~RecordCodec() = default;
};

// Writes a record's members in table order.
void EncodeFields(const RecordTable& table, const void* record, Writer& w);

// The codec of a member type; specialised below for every type a member may have.
template <class T>
struct CodecFor;

template <class T>
const ValueCodec& CodecOf() {
  return CodecFor<T>::Get();
}

// The scalar types: one codec each, made in schema.cpp.
template <>
struct CodecFor<std::string> {
  static const ValueCodec& Get();
};
template <>
struct CodecFor<Text> {
  static const ValueCodec& Get();
};
template <>
struct CodecFor<int64_t> {
  static const ValueCodec& Get();
};
template <>
struct CodecFor<bool> {
  static const ValueCodec& Get();
};
template <>
struct CodecFor<float> {
  static const ValueCodec& Get();
};
// Kept as its exact text once the grammar accepts it.
template <>
struct CodecFor<RawJson> {
  static const ValueCodec& Get();
};

// A list of T; with an arena allocator, one whose elements a record may take from an arena.
template <class T, class A = std::allocator<T>>
class ListOf final : public ListCodec {
  using Vector = std::vector<T, A>;

 public:
  ListOf() : ListCodec(CodecOf<T>()) {}
  void Reset(void* value) const override { List(value) = {}; }
  void Encode(const void* value, Writer& w) const override {
    w.BeginArray();
    for (const T& item : *static_cast<const Vector*>(value)) element.Encode(&item, w);
    w.EndArray();
  }
  void Reserve(void* list, size_t count) const override {
    auto& v = List(list);
    v.reserve(count);
    memory::CommitPages(v.data(), v.capacity() * sizeof(T));  // a large list is filled whole next
  }
  void* Append(void* list) const override { return &List(list).emplace_back(); }
  void Resize(void* list, size_t count) const override {
    auto& v = List(list);
    if (count > v.capacity()) Reserve(list, count);
    v.resize(count);
  }
  void* At(void* list, size_t i) const override { return &List(list)[i]; }
  std::shared_ptr<void> Make() const override { return std::make_shared<Vector>(); }
  void Splice(void* to, void* from) const override {
    auto& source = List(from);
    auto& target = List(to);
    target.insert(target.end(), std::make_move_iterator(source.begin()), std::make_move_iterator(source.end()));
    source.clear();
  }
  void Place([[maybe_unused]] void* list,
             [[maybe_unused]] const std::shared_ptr<memory::Arena::Cursor>& cursor) const override {
    if constexpr (std::same_as<A, memory::ArenaAllocator<T>>) List(list) = Vector(A(cursor));
  }

 private:
  static Vector& List(void* value) { return *static_cast<Vector*>(value); }
};

template <class T, class A>
struct CodecFor<std::vector<T, A>> {
  static const ValueCodec& Get() {
    static const auto& codec = *new ListOf<T, A>();
    return codec;
  }
};

// A value that may be absent: null or a missing key leave it empty, and it is written as null.
template <class T>
class OptionalOf final : public OptionalCodec {
 public:
  OptionalOf() : OptionalCodec(CodecOf<T>()) {}
  void Reset(void* value) const override { *static_cast<std::optional<T>*>(value) = std::nullopt; }
  void Encode(const void* value, Writer& w) const override {
    const auto& o = *static_cast<const std::optional<T>*>(value);
    if (o) inner.Encode(&*o, w);
    else w.Null();
  }
  void* Emplace(void* optional) const override { return &static_cast<std::optional<T>*>(optional)->emplace(); }
};

template <class T>
struct CodecFor<std::optional<T>> {
  static const ValueCodec& Get() {
    static const auto& codec = *new OptionalOf<T>();
    return codec;
  }
};

template <class T>
class MapOf final : public MapCodec {
 public:
  MapOf() : MapCodec(CodecOf<T>()) {}
  void Reset(void* value) const override { Map(value) = {}; }
  void Encode(const void* value, Writer& w) const override {
    w.BeginObject();
    for (const auto& [k, item] : *static_cast<const std::map<std::string, T>*>(value)) {
      w.Key(k);
      inner.Encode(&item, w);
    }
    w.EndObject();
  }
  void* Slot(void* map, std::string_view key) const override {
    T& slot = Map(map)[std::string(key)];
    slot = T{};
    return &slot;
  }

 private:
  static std::map<std::string, T>& Map(void* value) { return *static_cast<std::map<std::string, T>*>(value); }
};

template <class T>
struct CodecFor<std::map<std::string, T>> {
  static const ValueCodec& Get() {
    static const auto& codec = *new MapOf<T>();
    return codec;
  }
};

template <class T>
const ValueCodec& CheckedCodecOf() {
  static const auto& codec = *new CheckedCodec(CodecOf<T>());
  return codec;
}

template <HasSchema R>
class RecordOf final : public RecordCodec {
 public:
  const char* TypeName() const override { return R::Schema().name; }
  // The schema's fields in order, indexed once (and, like the schema, never destroyed).
  const RecordTable& Table() const override {
    static const auto& table = *new RecordTable(Index(R::Schema()));
    return table;
  }
  void Reset(void* value) const override { *static_cast<R*>(value) = R{}; }
  void Encode(const void* value, Writer& w) const override { EncodeFields(Table(), value, w); }
  bool KeepsBodyAlive() const override { return KeepsBody<R>; }
  bool KeepBody([[maybe_unused]] void* record,
                [[maybe_unused]] const std::shared_ptr<const memory::Buffer>& body) const override {
    if constexpr (KeepsBody<R>) {
      static_cast<R*>(record)->body = body;
      return true;
    } else {
      return false;
    }
  }
  bool KeepArena([[maybe_unused]] void* record,
                 [[maybe_unused]] const std::shared_ptr<memory::Arena::Cursor>& cursor) const override {
    if constexpr (KeepsArena<R>) {
      static_cast<R*>(record)->arena = std::shared_ptr<const memory::Arena>(cursor, &cursor->arena());
      return true;
    } else {
      return false;
    }
  }

 private:
  template <class S>
  static RecordTable Index(const S& schema) {
    RecordTable table;
    table.name = schema.name;
    table.fields.reserve(schema.fields.size());
    for (const auto& f : schema.fields) table.fields.push_back(&f);
    table.plain_keys = true;
    for (size_t i = 0; i < table.fields.size(); ++i) {
      std::string_view key(table.fields[i]->key, table.fields[i]->key_length);
      if (key.find_first_of("\"\\") != std::string_view::npos) table.plain_keys = false;
      for (size_t j = 0; j < i; ++j)
        if (key == std::string_view(table.fields[j]->key, table.fields[j]->key_length))
          table.plain_keys = false;
    }
    for (const FieldEntry* f : table.fields) {
      std::array<char, RecordTable::kQuotedKey> quoted{};
      if (f->key_length < quoted.size()) {
        std::copy_n(f->key, f->key_length, quoted.begin());
        quoted[f->key_length] = '"';
      }
      table.quoted_keys.push_back(quoted);
    }
    return table;
  }
};

template <HasSchema R>
struct CodecFor<R> {
  static const ValueCodec& Get() {
    static const auto& codec = *new RecordOf<R>();
    return codec;
  }
};

}  // namespace detail

}  // namespace tarnwick::platform::json
