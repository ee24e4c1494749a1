// The field tables of plain records: beside each record, the JSON key of every member. This
// is all a record's own files need; the decoders that read JSON text into records (and the
// parser under them) are compiled in a few files of this folder only, and reach the members
// of any record through these tables and the codecs of codec.h.
//
// A record type R opts in with:  static const platform::json::Schema<R>& Schema();
// Schemas are made once and never destroyed (`*new`), so a detached task that still decodes
// while the process ends never meets a destroyed table.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/json/codec.h"
#include "platform/json/raw_json.h"
#include "platform/json/write.h"
#include "platform/text.h"

namespace tarnwick::platform::json {

// One field of record R: its JSON key, its member's codec and where the member sits.
template <class R>
struct FieldDef : detail::FieldEntry {};

template <class R>
struct Schema {
  const char* name;
  std::vector<FieldDef<R>> fields;
};

// One field of a record: its JSON key and its member.
template <class R, class T>
FieldDef<R> Field(const char* key, T R::*member) {
  return FieldDef<R>{{key, std::strlen(key), &detail::CodecOf<T>(),
                      [member](void* record) -> void* { return &(static_cast<R*>(record)->*member); }}};
}

// A field read and type-checked as a member of type T would be, but kept nowhere (see
// CheckedCodec): the record that declares it stays small.
template <class R, class T>
FieldDef<R> Checked(const char* key) {
  return FieldDef<R>{{key, std::strlen(key), &detail::CheckedCodecOf<T>(), [](void* record) -> void* { return record; }}};
}

// A text field whose values are mostly one of `words` (see WordCodec): those are not copied.
template <class R>
FieldDef<R> WordField(const char* key, Text R::*member, std::vector<std::string> words) {
  return FieldDef<R>{{key, std::strlen(key), new detail::WordCodec(std::move(words)),
                      [member](void* record) -> void* { return &(static_cast<R*>(record)->*member); }}};
}

// The fields of an embedded record, whose keys stand directly in the outer record's object.
template <class Outer, class Inner>
std::vector<FieldDef<Outer>> Embedded(Inner Outer::*member) {
  std::vector<FieldDef<Outer>> fields;
  for (const FieldDef<Inner>& f : Inner::Schema().fields) {
    fields.push_back(FieldDef<Outer>{{f.key, f.key_length, f.codec, [member, inner = f.locate](void* record) {
                                        return inner(&(static_cast<Outer*>(record)->*member));
                                      }}});
  }
  return fields;
}

// The compact JSON of a record.
template <class R>
std::string EncodeRecord(const R& r) {
  Writer w;
  detail::CodecOf<R>().Encode(&r, w);
  return w.Take();
}

}  // namespace tarnwick::platform::json
