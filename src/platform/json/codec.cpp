/*
 * Supplies the codecs for scalar members and the loop that writes a record. Each Get builds its
 * codec on first call and returns that same instance afterwards, pairing a Kind, which the
 * decoders switch on, with a function that writes the value. EncodeFields walks a field table and
 * hands each member to its codec; a nested record's codec calls EncodeFields again.
 */
#include "platform/json/codec.h"

#include <cstdint>
#include <cstdio>

#include "platform/json/raw_json.h"

namespace tarnwick::platform::json::detail {
namespace {

// The codec of a scalar member type: its kind, the name a type error gives it and how it is
// written.
template <class T, Kind K>
class ScalarCodec final : public ValueCodec {
 public:
  ScalarCodec(const char* type, void (*encode)(const T&, Writer&)) : ValueCodec(K), type_(type), encode_(encode) {}
  const char* TypeName() const override { return type_; }
  void Reset(void* value) const override { *static_cast<T*>(value) = T{}; }
  void Encode(const void* value, Writer& w) const override { encode_(*static_cast<const T*>(value), w); }

 private:
  const char* type_;
  void (*encode_)(const T&, Writer&);
};

// Nine significant digits are enough for any finite float to read back as the same float: 0.1f is
// written as 0.100000001.
void EncodeFloat(const float& f, Writer& w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(f));
  w.Raw(buf);
}

}  // namespace

const ValueCodec& CodecFor<std::string>::Get() {
  // Allocated and never deleted, so the reference stays valid even for code running during static
  // destruction.
  static const auto& codec = *new ScalarCodec<std::string, Kind::String>(
      "string", [](const std::string& s, Writer& w) { w.String(s); });
  return codec;
}

const ValueCodec& CodecFor<Text>::Get() {
  static const auto& codec =
      *new ScalarCodec<Text, Kind::Text>("string", [](const Text& s, Writer& w) { w.String(s.view()); });
  return codec;
}

const ValueCodec& CodecFor<int64_t>::Get() {
  static const auto& codec =
      *new ScalarCodec<int64_t, Kind::Int64>("int64", [](const int64_t& n, Writer& w) { w.Int(n); });
  return codec;
}

const ValueCodec& CodecFor<bool>::Get() {
  static const auto& codec = *new ScalarCodec<bool, Kind::Bool>("bool", [](const bool& b, Writer& w) { w.Bool(b); });
  return codec;
}

const ValueCodec& CodecFor<float>::Get() {
  static const auto& codec = *new ScalarCodec<float, Kind::Float32>("float32", EncodeFloat);
  return codec;
}

const ValueCodec& CodecFor<RawJson>::Get() {
  static const auto& codec = *new ScalarCodec<RawJson, Kind::Raw>("any", [](const RawJson& r, Writer& w) {
    // ReadRaw leaves the text empty for a null, so null is written back; writing nothing would
    // leave the key without a value.
    if (r.empty()) w.Null();
    else w.Raw(r.text);
  });
  return codec;
}

void EncodeFields(const RecordTable& table, const void* record, Writer& w) {
  // The table reaches members through a mutable record; nothing here writes to it.
  void* members = const_cast<void*>(record);
  w.BeginObject();
  for (const FieldEntry* f : table.fields) {
    // Skipped before the key is written, since a checked codec's Encode writes nothing.
    if (f->codec->kind == Kind::Checked) continue;  // read and checked, but not kept
    w.Key(f->key);
    f->codec->Encode(f->locate(members), w);
  }
  w.EndObject();
}

}  // namespace tarnwick::platform::json::detail
