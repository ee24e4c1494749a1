// Decoding a body while it arrives. The bytes are kept in one buffer as they come; once the
// body is known to be large, the outline walker follows them, and every batch of complete
// elements of a list of records goes to worker threads at once, so that when the last byte is
// in, only the last batch is left to decode. Finish gives exactly what decoding the whole body
// at once gives (the same record, the same first error); anything odd on the way (a buffer
// that had to move, a text that is not an object of the record's shape, nesting too deep)
// only stops the decoding ahead, and Finish then decodes the whole body as usual.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/buffer.h"
#include "platform/error.h"
#include "platform/json/read.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json {

// When to decode ahead: from kLargeDocument on (announced or received), or for any size (tests
// that compare it with the whole-body path on small texts).
enum class AheadFrom { LargeDocument, AnySize };

namespace detail {

class StreamDecoder {
 public:
  StreamDecoder(const ValueCodec& codec, AheadFrom from);
  ~StreamDecoder();  // waits for its workers
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // A new body begins; everything of an earlier one is dropped. `announced`: its length when
  // the peer said it beforehand.
  void Restart(std::optional<size_t> announced);
  // The next bytes; false when they cannot be held.
  [[nodiscard]] bool Append(std::string_view bytes);
  // The body is whole: decodes it into `out`, a value of the codec's type, as DecodeShared
  // would (records may keep the body).
  Error Finish(void* out);
  size_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace detail

template <class R>
class StreamingDecode {
 public:
  explicit StreamingDecode(AheadFrom from = AheadFrom::LargeDocument) : decoder_(detail::CodecOf<R>(), from) {}
  void Restart(std::optional<size_t> announced) { decoder_.Restart(announced); }
  [[nodiscard]] bool Append(std::string_view bytes) { return decoder_.Append(bytes); }
  Error Finish(R& out) { return decoder_.Finish(&out); }
  size_t size() const { return decoder_.size(); }

 private:
  detail::StreamDecoder decoder_;
};

}  // namespace tarnwick::platform::json
