#include "listing_delivery.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <thread>

namespace tarnwick::sim {

std::vector<size_t> PieceSizes(int64_t max_bytes) {
  std::vector<size_t> sizes = {1};
  for (int64_t n = 2; n <= max_bytes; ++n) {
    bool prime = true;
    for (int64_t d = 2; d * d <= n && prime; ++d) prime = n % d != 0;
    if (prime) sizes.push_back(static_cast<size_t>(n));
  }
  return sizes;
}

std::string Gzip(const std::string& text) {
  z_stream z{};
  // 15 + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  // In steps, since a z_stream counts in 32 bits and a listing may pass 4 GiB.
  int rc = Z_OK;
  size_t in_left = text.size(), out_left = out.size();
  while (rc == Z_OK) {
    uInt in_step = static_cast<uInt>(std::min<size_t>(in_left, 1u << 30));
    uInt out_step = static_cast<uInt>(std::min<size_t>(out_left, 1u << 30));
    z.avail_in = in_step;
    z.avail_out = out_step;
    rc = deflate(&z, in_step == in_left ? Z_FINISH : Z_NO_FLUSH);
    in_left -= in_step - z.avail_in;
    out_left -= out_step - z.avail_out;
  }
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return {};
  out.resize(out.size() - out_left);
  return out;
}

bool AcceptsGzip(const std::string& accept_encoding) {
  // A list of codings, each perhaps with a weight; gzip refused only by a weight of 0.
  size_t at = 0;
  while (at < accept_encoding.size()) {
    size_t end = accept_encoding.find(',', at);
    if (end == std::string::npos) end = accept_encoding.size();
    std::string item = accept_encoding.substr(at, end - at);
    at = end + 1;
    item.erase(0, item.find_first_not_of(" \t"));
    std::string coding = item.substr(0, item.find_first_of(" \t;"));
    for (char& c : coding) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (coding != "gzip" && coding != "x-gzip") continue;
    size_t q = item.find("q=");
    return q == std::string::npos || std::strtod(item.c_str() + q + 2, nullptr) > 0;
  }
  return false;
}

void SendListingBody(httplib::Response& res, std::shared_ptr<const std::string> body, ListingDelivery how) {
  // A megabyte at a time when whole: a gigabyte answer is never copied.
  auto sizes = std::make_shared<const std::vector<size_t>>(how.piece_bytes > 0 ? PieceSizes(how.piece_bytes)
                                                                                 : std::vector<size_t>{1 << 20});
  size_t end = std::min(how.cut_after.value_or(body->size()), body->size());
  bool cut = how.cut_after.has_value() && end < body->size();
  auto next = std::make_shared<size_t>(0);
  auto started = std::make_shared<std::chrono::steady_clock::time_point>();
  const int64_t rate = how.bytes_per_second;
  res.set_content_provider(body->size(), "application/json",
                           [body, sizes, end, cut, next, started, rate](size_t offset, size_t length,
                                                                        httplib::DataSink& sink) {
                             // Refusing to go on makes the server close the connection: the
                             // client has the headers and part of the body, never the rest.
                             if (cut && offset >= end) return false;
                             if (rate > 0) {
                               // Each write waits until the bytes before it would have crossed
                               // a link of that speed.
                               auto now = std::chrono::steady_clock::now();
                               if (offset == 0) *started = now;
                               auto due = *started + std::chrono::nanoseconds(static_cast<int64_t>(
                                                         static_cast<double>(offset) * 1e9 / static_cast<double>(rate)));
                               if (due > now) std::this_thread::sleep_until(due);
                             }
                             size_t n = (*sizes)[(*next)++ % sizes->size()];
                             n = std::min({n, length, end - offset});
                             return sink.write(body->data() + offset, n);
                           });
}

}  // namespace tarnwick::sim
