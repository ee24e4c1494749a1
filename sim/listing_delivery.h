// How the simulator sends a listing body: whole, in many small writes of odd sizes (so that a
// client decoding while it downloads meets strings, escapes and numbers cut across its reads),
// broken off after some bytes with the connection closed, or paced like a network link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}  // namespace httplib

namespace tarnwick::sim {

// The sizes of successive writes, used in turn and then again: 1, then every prime up to
// `max_bytes` (1, 2, 3, 5, 7, 11, 13 for 13). Primes, so that the cuts drift across a body's
// repeating structure instead of landing on the same spot of every record.
std::vector<size_t> PieceSizes(int64_t max_bytes);

struct ListingDelivery {
  int64_t piece_bytes = 0;             // 0: writes as large as suits the server
  std::optional<size_t> cut_after{};   // set: only this many bytes, then the connection closes
  int64_t bytes_per_second = 0;        // above 0: never sent faster than this
};

// The gzip stream of `text` at compression level 1.
std::string Gzip(const std::string& text);

// Whether a request's Accept-Encoding value accepts gzip.
bool AcceptsGzip(const std::string& accept_encoding);

// Makes `res` send `body` under its full Content-Length, as `how` says.
void SendListingBody(httplib::Response& res, std::shared_ptr<const std::string> body, ListingDelivery how);

}  // namespace tarnwick::sim
