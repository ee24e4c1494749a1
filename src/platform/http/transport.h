// The seam between the service clients and the network: one request out, one response or a
// typed transport error back. The libcurl client implements it for the tool; tests put a
// scripted fake in its place, so the executor and the engine run without a server.
#pragma once

#include "platform/error.h"
#include "platform/http/message.h"

namespace tarnwick::platform::http {

// A failure to get any response: connection refused, TLS failure, timeout, protocol error.
class TransportError : public ErrorValue {
 public:
  TransportError(int curl_code, std::string message)
      : curl_code_(curl_code), message_(std::move(message)) {}
  std::string Error() const override { return message_; }
  // libcurl's code for the failure; 0 when it did not come from libcurl.
  int curl_code() const { return curl_code_; }

 private:
  int curl_code_;
  std::string message_;
};

// The request's `cancelled` probe said to give the exchange up; no answer, or not all of it,
// arrived, and what did is dropped.
class CancelledError : public TransportError {
 public:
  using TransportError::TransportError;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Sends the request and reads the whole answer, following redirects. An error (a
  // TransportError, or the request body's own failure) means no response arrived; a response
  // whose body broke off carries `body_error` instead. Safe to call from many threads at once.
  virtual Result<HttpResponse> Do(const HttpRequest& request) = 0;
  // Switches certificate verification off for later requests; TLS 1.2 stays the minimum.
  virtual void DisableTLSVerification() = 0;
};

}  // namespace tarnwick::platform::http
