// A body sink that decodes an answer into a record while it downloads, so that a large
// listing is decoded by the time its last byte is in. An error answer (400 and above) is left
// to the response, whose body becomes the call's error message.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

#include "platform/http/message.h"
#include "platform/json/stream_decoder.h"

namespace tarnwick::client {

template <class R>
class DecodingSink final : public platform::http::BodySink {
 public:
  bool Open(const platform::http::HttpResponse& head) override {
    if (head.status_code >= 400) return false;
    decode_.Restart(AnnouncedLength(head));
    return true;
  }
  bool Take(std::string_view bytes) override { return decode_.Append(bytes); }
  // The body is whole: the record, as decoding the whole body at once would give it.
  platform::Error Finish(R& out) { return decode_.Finish(out); }

 private:
  // The length of the bytes that will arrive, when the answer says it: a compressed answer's
  // Content-Length counts the compressed bytes, not the ones the sink gets.
  static std::optional<size_t> AnnouncedLength(const platform::http::HttpResponse& head) {
    if (head.header.Has("Content-Encoding")) return std::nullopt;
    std::string length = head.header.Get("Content-Length");
    size_t value = 0;
    auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), value);
    if (ec != std::errc() || end != length.data() + length.size() || length.empty()) return std::nullopt;
    return value;
  }

  platform::json::StreamingDecode<R> decode_;
};

}  // namespace tarnwick::client
