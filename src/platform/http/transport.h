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
  // Whether sending the same request again could go otherwise. A refused connection, a timeout
  // or a reset may pass; a certificate that is not trusted or not for the host, a missing
  // certificate bundle, a proxy that refused its credentials (407) or a URL that cannot be used
  // fail the same way every time, and a proxy would count every try against a lockout.
  enum class Lasting { No, Yes };

  TransportError(int curl_code, std::string message, std::string url = {}, Lasting lasting = Lasting::No)
      : curl_code_(curl_code), message_(std::move(message)), url_(std::move(url)), lasting_(lasting) {}
  std::string Error() const override { return message_; }
  // libcurl's code for the failure; 0 when it did not come from libcurl.
  int curl_code() const { return curl_code_; }
  // The URL of the request that failed (a password in it unmasked: never for messages), ""
  // when not known.
  const std::string& url() const { return url_; }
  bool lasting() const { return lasting_ == Lasting::Yes; }
  // The proxy answered the tunnel request with 407: it wants credentials, or refused them.
  bool proxy_wants_credentials() const { return proxy_407_; }
  void set_proxy_wants_credentials() { proxy_407_ = true; }

 private:
  int curl_code_;
  std::string message_;
  std::string url_;
  Lasting lasting_;
  bool proxy_407_ = false;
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
