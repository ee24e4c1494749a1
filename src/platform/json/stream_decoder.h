// Decoding a body while it arrives. The bytes are kept in one buffer as they come; once the
// body is known to be large, the outline walker follows them, and every batch of complete
// elements of a list of records goes to worker threads at once, so that when the last byte is
// in, only the last batch is left to decode. The bytes of the elements decoded are let go as
// the decoding moves on (the receiving thread lends a hand when the workers fall behind), so
// the body is never held whole. Finish gives exactly what decoding the whole body at once
// gives (the same record, the same first error). A buffer that must grow waits for the
// batches handed out, then moves; anything else odd on the way (a text that is not an object
// of the record's shape, nesting too deep) only stops the decoding ahead, and Finish then
// decodes the whole body as usual, or, when some of it is gone already, finds the first
// error in what is left (what went was decoded and had none).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/json/read.h"
#include "platform/json/schema.h"

namespace tarnwick::platform::json {

// When to decode ahead: from kLargeDocument on (announced or received), or for any size (tests
// that compare it with the whole-body path on small texts).
enum class AheadFrom { LargeDocument, AnySize };

// How the bytes of list elements decoded ahead are let go (Buffer::Forget), so that a large
// listing is never held whole: what is held is its records and a window of bytes in flight.
// Tests make both small, so that every element's bytes go as soon as it is decoded and a later
// read of them would show.
struct LetGo {
  // Decoded bytes go once this many have gathered: a few system calls per gigabyte.
  size_t step = size_t{2} << 20;
  // The most bytes received past the elements decoded in order before the receiving thread
  // decodes batches itself (and so reads no more for a while).
  size_t window = size_t{8} << 20;
};

namespace detail {

class StreamDecoder {
 public:
  StreamDecoder(const ValueCodec& codec, AheadFrom from, LetGo let_go);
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
  // The bytes of this body let go so far.
  size_t let_go() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace detail

template <class R>
class StreamingDecode {
 public:
  explicit StreamingDecode(AheadFrom from = AheadFrom::LargeDocument, LetGo let_go = {})
      : decoder_(detail::CodecOf<R>(), from, let_go) {}
  void Restart(std::optional<size_t> announced) { decoder_.Restart(announced); }
  [[nodiscard]] bool Append(std::string_view bytes) { return decoder_.Append(bytes); }
  Error Finish(R& out) { return decoder_.Finish(&out); }
  size_t size() const { return decoder_.size(); }
  size_t let_go() const { return decoder_.let_go(); }

 private:
  detail::StreamDecoder decoder_;
};

}  // namespace tarnwick::platform::json
