/*
 * Renders ordered pairs as YAML text by walking them recursively into one emitter. RenderYaml
 * starts the walk with EmitMaps, which hands each value to EmitValue; that goes back to EmitMaps
 * for nested mappings and to EmitJson for decoded JSON. The emitter keeps its own error state, so
 * the walk checks nothing and RenderYaml tests the outcome once at the end.
 */
#include "core/ordered_maps.h"

#include <yaml-cpp/yaml.h>

namespace tarnwick::core {
namespace {

void EmitJson(YAML::Emitter& out, const platform::json::Value& v) {
  using Kind = platform::json::Value::Kind;
  switch (v.kind()) {
    case Kind::Null: out << YAML::Null; break;
    case Kind::Bool: out << v.AsBool(); break;
    // The held text is written without a conversion to a C++ number, so no digits are rounded
    // here.
    case Kind::Number: out << v.Text(); break;
    case Kind::String: out << v.Text(); break;
    case Kind::Array:
      out << YAML::BeginSeq;
      for (const auto& item : v.Items()) EmitJson(out, item);
      out << YAML::EndSeq;
      break;
    case Kind::Object:
      out << YAML::BeginMap;
      for (const auto& [key, member] : v.Members()) {
        out << YAML::Key << key << YAML::Value;
        EmitJson(out, member);
      }
      out << YAML::EndMap;
      break;
  }
}

// Declared early because EmitValue and EmitMaps call each other.
void EmitMaps(YAML::Emitter& out, const OrderedMaps& maps);

void EmitValue(YAML::Emitter& out, const OrderedValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          out << v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out << v;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<OrderedMaps>>) {
          if (v) EmitMaps(out, *v);
          else out << YAML::Null;
        } else if constexpr (std::is_same_v<T, std::vector<OrderedMaps>>) {
          if (v.empty()) out << YAML::Flow;  // "[]" on the key's own line
          out << YAML::BeginSeq;
          for (const auto& m : v) EmitMaps(out, m);
          out << YAML::EndSeq;
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          if (v.empty()) out << YAML::Flow;
          out << YAML::BeginSeq;
          for (const auto& s : v) out << s;
          out << YAML::EndSeq;
        } else {
          // Only the JSON alternative is left here; a type added to OrderedValue needs a branch of
          // its own above.
          EmitJson(out, v);
        }
      },
      value);
}

void EmitMaps(YAML::Emitter& out, const OrderedMaps& maps) {
  if (maps.GetMaps().empty()) out << YAML::Flow;  // "{}"
  out << YAML::BeginMap;
  // Keys are not compared with each other, so one added twice is written twice.
  for (const auto& [key, value] : maps.GetMaps()) {
    out << YAML::Key << key << YAML::Value;
    EmitValue(out, value);
  }
  out << YAML::EndMap;
}

}  // namespace

platform::Result<std::string> RenderYaml(const OrderedMaps& maps) {
  YAML::Emitter out;
  out.SetIndent(4);
  EmitMaps(out, maps);
  if (!out.good()) return std::unexpected(platform::NewError(out.GetLastError()));
  std::string text = out.c_str();
  // The emitter does not end its text with a line break. Adding one lets a closing "---" start on
  // its own line.
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  return text;
}

}  // namespace tarnwick::core
