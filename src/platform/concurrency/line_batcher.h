// Collects whole lines and hands them to a sink in large pieces: many lines per write instead
// of one write each. A piece is never more than the limit (64 KiB unless told otherwise) and
// never ends inside a line; a line longer than the limit goes out alone, whole. Lines leave in
// the order they were added. Safe to use from several threads: the sink is called under the
// batcher's lock, so pieces never overlap and never overtake one another.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tarnwick::platform::concurrency {

class LineBatcher {
 public:
  // Receives one piece: one or more whole lines.
  using Sink = std::function<void(std::string_view piece)>;

  // 64 KiB: enough lines per write that the calls stop mattering, small enough that a pipe
  // reader sees output steadily.
  static constexpr size_t kDefaultPieceLimit = 64 * 1024;

  explicit LineBatcher(Sink sink, size_t pieceLimit = kDefaultPieceLimit);
  // Hands over what is still pending, so that no path out of the owner's scope loses lines.
  ~LineBatcher();
  LineBatcher(const LineBatcher&) = delete;
  LineBatcher& operator=(const LineBatcher&) = delete;

  // Adds one complete line (with its line break); the text is never split.
  void Add(std::string_view line);
  // Hands over everything pending as one piece; nothing happens when nothing is pending.
  void Flush();

 private:
  void FlushLocked();

  const Sink sink_;
  const size_t pieceLimit_;
  std::mutex mu_;
  std::string pending_;  // guarded by mu_
};

}  // namespace tarnwick::platform::concurrency
