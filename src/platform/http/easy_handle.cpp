#include "platform/http/easy_handle.h"

namespace tarnwick::platform::http {

EasyHandle::EasyHandle() : curl_(curl_easy_init()) {}

EasyHandle::~EasyHandle() {
  if (curl_) curl_easy_cleanup(curl_);
  FreeHeaders();
}

void EasyHandle::Reset() {
  if (!curl_) return;
  curl_easy_reset(curl_);
  FreeHeaders();
  error_[0] = '\0';
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
}

bool EasyHandle::SetHeaders(const std::vector<std::string>& lines) {
  FreeHeaders();
  for (const auto& line : lines) {
    curl_slist* longer = curl_slist_append(headers_, line.c_str());
    if (!longer) {
      FreeHeaders();
      return false;
    }
    headers_ = longer;
  }
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
  return true;
}

void EasyHandle::FreeHeaders() {
  if (curl_ && headers_) curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers_);
  headers_ = nullptr;
}

}  // namespace tarnwick::platform::http
