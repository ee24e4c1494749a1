// Where a value is being decoded, as every decoder of this folder passes it down: the names a
// type error gives, where the first one is kept, and where a record's texts and lists may live.
// Apart from the parser, so that the field rules (field_rules.h) need none of it.
#pragma once

#include <memory>

#include "platform/memory/arena.h"
#include "platform/memory/buffer.h"
#include "platform/error.h"

namespace tarnwick::platform::json::detail {

struct DecodeContext {
  const char* record = "";  // "SetupStatus"
  const char* key = "";     // "status"
  Error* first_type_error = nullptr;  // where the first type error is kept
  // The body being decoded in place, when the caller lets records keep it alive.
  const std::shared_ptr<const memory::Buffer>* body = nullptr;
  // Set inside a record that holds `body`: its texts may then point into the body.
  bool borrow = false;
  // The arena cursor this thread fills records through, when the caller lets records keep an
  // arena alive (the decoder of a large listing).
  const std::shared_ptr<memory::Arena::Cursor>* arena = nullptr;
  // Set inside a record that holds `arena`: its texts and lists are then allocated from it.
  bool in_arena = false;
};

}  // namespace tarnwick::platform::json::detail
