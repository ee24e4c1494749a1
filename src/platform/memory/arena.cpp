#include "platform/memory/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <tuple>

#include "platform/memory/page_committer.h"
#include "platform/memory/pages.h"

namespace tarnwick::platform::memory {
namespace {

// Large enough that committing it is one call for many records, small enough that the part of
// the last chunk of each cursor left unused is nothing beside a large listing.
constexpr size_t kChunk = size_t{2} << 20;

}  // namespace

void* Arena::Cursor::Allocate(size_t bytes, size_t align) {
  std::lock_guard lock(mu_);
  auto next = reinterpret_cast<uintptr_t>(next_);
  auto end = reinterpret_cast<uintptr_t>(end_);
  uintptr_t at = RoundUp(next, align);
  if (next_ == nullptr || at > end || end - at < bytes) {
    // A value larger than a quarter chunk gets a chunk of its own, so the rest of the current
    // one is not thrown away for it.
    if (bytes > kChunk / 4) return arena_.NewChunk(bytes).first;
    std::tie(next_, end_) = arena_.NewChunk(kChunk);
    at = reinterpret_cast<uintptr_t>(next_);  // a chunk starts on a page
  }
  next_ = reinterpret_cast<char*>(at + bytes);
  return reinterpret_cast<void*>(at);
}

std::string_view Arena::Cursor::Copy(std::string_view s) {
  if (s.empty()) return {};
  auto* bytes = static_cast<char*>(Allocate(s.size(), 1));
  std::memcpy(bytes, s.data(), s.size());
  return {bytes, s.size()};
}

Arena::~Arena() {
  for (auto [p, n] : chunks_) munmap(p, n);
}

std::shared_ptr<Arena::Cursor> Arena::Take() {
  std::lock_guard lock(mu_);
  Cursor* c;
  if (idle_.empty()) {
    idle_.reserve(cursors_.size() + 1);  // so that giving it back never allocates
    c = &cursors_.emplace_back(*this);
  } else {
    c = idle_.back();
    idle_.pop_back();
  }
  return std::shared_ptr<Cursor>(shared_from_this(), c);
}

void Arena::Give(const std::shared_ptr<Cursor>& cursor) noexcept {
  std::lock_guard lock(mu_);
  idle_.push_back(cursor.get());
}

size_t Arena::reserved() const {
  std::lock_guard lock(mu_);
  size_t total = 0;
  for (const auto& chunk : chunks_) total += chunk.second;
  return total;
}

std::pair<char*, char*> Arena::NewChunk(size_t bytes) {
  if (bytes > SIZE_MAX / 2) throw std::bad_alloc();
  size_t size = RoundUp(std::max(bytes, kChunk), kPageBytes);
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  {
    std::lock_guard lock(mu_);
    try {
      chunks_.emplace_back(p, size);
    } catch (...) {
      munmap(p, size);
      throw;
    }
  }
  CommitPages(p, size);
  auto* first = static_cast<char*>(p);
  return {first, first + size};
}

}  // namespace tarnwick::platform::memory
