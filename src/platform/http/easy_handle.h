// One libcurl easy handle together with what libcurl keeps pointers to while the handle is
// configured: its error buffer and its request header list. They live and die together, so a
// pointer libcurl holds never outlives what it points to.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace tarnwick::platform::http {

class EasyHandle {
 public:
  EasyHandle();
  ~EasyHandle();
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  // Whether libcurl could make the handle.
  bool ok() const { return curl_ != nullptr; }
  CURL* get() const { return curl_; }

  // Clears every option for the next request, keeping the handle's open connections, DNS
  // cache and TLS sessions, and points libcurl at this holder's error buffer again.
  void Reset();
  // libcurl's message for the last failure; empty when it gave none.
  const char* error() const { return error_; }
  // The request's header lines ("Name: value", "Name;" for an empty value, "Name:" to drop
  // one of libcurl's own), kept until the next Reset. False when libcurl could not hold them
  // all (out of memory); then none are set, since a request must not go out half-dressed.
  bool SetHeaders(const std::vector<std::string>& lines);

 private:
  void FreeHeaders();

  CURL* curl_ = nullptr;
  curl_slist* headers_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {0};
};

}  // namespace tarnwick::platform::http
