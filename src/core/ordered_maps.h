// Key/value pairs in insertion order: the shape of a problem's console and debug reports,
// rendered as one YAML block mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/json/value.h"

namespace tarnwick::core {

struct OrderedMaps;

// A value of a pair: text, integer, a nested mapping, a sequence of mappings, a sequence of
// texts, or a decoded JSON value.
using OrderedValue = std::variant<std::string, int64_t, std::shared_ptr<OrderedMaps>,
                                  std::vector<OrderedMaps>, std::vector<std::string>,
                                  platform::json::Value>;

struct OrderedMaps {
  std::vector<std::pair<std::string, OrderedValue>> maps;

  // Appends one pair.
  void Add(std::string key, OrderedValue value) { maps.emplace_back(std::move(key), std::move(value)); }
  const std::vector<std::pair<std::string, OrderedValue>>& GetMaps() const { return maps; }
};

// The pairs as a YAML block mapping (ending with a line break), or the emitter's error.
platform::Result<std::string> RenderYaml(const OrderedMaps& maps);

}  // namespace tarnwick::core
