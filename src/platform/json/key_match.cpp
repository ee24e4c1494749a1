/*
 * Maps a JSON key to a field by linear passes over the record's table, exact bytes first and
 * folded ASCII case second. The overload with `next` runs the plain one and then looks up the
 * index of its result.
 */
#include "platform/json/key_match.h"

#include <algorithm>
#include <cstring>

namespace tarnwick::platform::json::detail {
namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

const FieldEntry* MatchField(const RecordTable& table, std::string_view key) {
  for (const FieldEntry* f : table.fields)
    if (key.size() == f->key_length && std::memcmp(key.data(), f->key, f->key_length) == 0) return f;
  // A pass of its own, so an exact match late in the table beats a folded one before it: with
  // fields "ID" and "id", the key "id" gets the second.
  for (const FieldEntry* f : table.fields)
    if (EqualFoldAscii(key, std::string_view(f->key, f->key_length))) return f;
  return nullptr;
}

const FieldEntry* MatchField(const RecordTable& table, std::string_view key, size_t& next) {
  const FieldEntry* match = MatchField(table, key);
  // An unknown key leaves `next` as it was.
  if (match) {
    auto at = std::find(table.fields.begin(), table.fields.end(), match);
    next = static_cast<size_t>(at - table.fields.begin()) + 1;
  }
  return match;
}

}  // namespace tarnwick::platform::json::detail
