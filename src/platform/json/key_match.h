// The one rule that maps a JSON key to a record's field, for both decoders: the first field
// whose key it equals, else the first it equals without regard to ASCII case; none for an
// unknown key (whose value is then only checked and skipped). A key met twice maps to the
// same field twice, so the later value wins.
#pragma once

#include <string_view>

#include "platform/json/schema.h"

namespace tarnwick::platform::json::detail {

const FieldEntry* MatchField(const RecordTable& table, std::string_view key);

// The same, and `next` becomes the place after the field matched: the field the decoder expects
// next, since an object's keys mostly come in the order of the record's fields.
const FieldEntry* MatchField(const RecordTable& table, std::string_view key, size_t& next);

}  // namespace tarnwick::platform::json::detail
