// HTTP request and response values, and the body stream a request may carry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/memory/buffer.h"
#include "platform/error.h"
#include "platform/http/headers.h"

namespace tarnwick::platform::http {

// A request body read in pieces while the request is sent. A failure returned by Read
// aborts the exchange and becomes the request's error.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to `size` bytes; 0 means the end of the body.
  virtual Result<size_t> Read(char* into, size_t size) = 0;
  // Total length when known before sending.
  virtual std::optional<size_t> Length() const { return std::nullopt; }
  // The whole body when it is held in memory (a known-length body), else nullptr.
  virtual const std::string* InMemory() const { return nullptr; }
  // Starts the body over from its first byte, for a redirect that repeats the request;
  // false when the body cannot be read a second time.
  virtual bool Rewind() { return false; }
};

// A body held in memory.
class StringBody : public BodySource {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<size_t> Read(char* into, size_t size) override;
  std::optional<size_t> Length() const override { return bytes_.size(); }
  const std::string* InMemory() const override { return &bytes_; }
  bool Rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

// Reads a body stream to its end.
Result<std::string> ReadAll(BodySource& body);

struct HttpResponse;

// Takes the body of an answer as it arrives, in place of the response, for a caller that works
// on it meanwhile (decoding a large listing while it downloads).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The headers of a final answer are in; this also comes again after a redirect or a failed
  // attempt, and whatever the sink took before is then void. True: this answer's body goes to
  // Take; false: to the response, as without a sink.
  virtual bool Open(const HttpResponse& head) = 0;
  // The next bytes of the body; false when they cannot be held (the exchange then fails).
  virtual bool Take(std::string_view bytes) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers header;
  std::shared_ptr<BodySource> body;  // null: no body
  std::string host;                  // when set, sent as the Host header
  BodySink* body_sink = nullptr;     // not owned; when set, offered every answer's body
  // Asked before the request goes out and again while the exchange runs (at least once a
  // second, and as bytes come); true abandons the exchange at once with a CancelledError,
  // whatever the service made of the request. Null: the exchange runs to its end.
  bool (*cancelled)() = nullptr;
};

struct HttpResponse {
  int status_code = 0;
  std::string status;  // code and reason phrase, e.g. "404 Not Found"
  std::string proto = "HTTP/1.1";
  Headers header;
  memory::Buffer body;
  // The request's body sink took the body: `body` is empty, and what arrived is in the sink.
  bool body_in_sink = false;
  // Set when the exchange broke off after the headers arrived: `body` (or the sink) holds
  // what was read.
  Error body_error;
};

// The standard reason phrase of a status code ("Not Found"), or "" for codes without one.
std::string_view StatusText(int code);

}  // namespace tarnwick::platform::http
