#include "platform/concurrency/line_batcher.h"

#include <utility>

namespace tarnwick::platform::concurrency {

LineBatcher::LineBatcher(Sink sink, size_t pieceLimit) : sink_(std::move(sink)), pieceLimit_(pieceLimit) {}

LineBatcher::~LineBatcher() { Flush(); }

void LineBatcher::Add(std::string_view line) {
  std::lock_guard lock(mu_);
  if (pending_.size() + line.size() > pieceLimit_) FlushLocked();
  if (line.size() > pieceLimit_) {
    // Nothing is pending now, so the oversized line keeps its place in the order.
    sink_(line);
    return;
  }
  // Reserved on first use only: a batcher that never gets a line costs no buffer.
  if (pending_.capacity() < pieceLimit_) pending_.reserve(pieceLimit_);
  pending_.append(line);
}

void LineBatcher::Flush() {
  std::lock_guard lock(mu_);
  FlushLocked();
}

void LineBatcher::FlushLocked() {
  if (pending_.empty()) return;
  sink_(pending_);
  pending_.clear();  // keeps the capacity for the next piece
}

}  // namespace tarnwick::platform::concurrency
