// Memory for the many small values of one large decoded answer, which live and die together:
// the names, ids and model lists of a hundred thousand use cases. Taken from the system in
// chunks committed whole (one call per chunk instead of a page fault per 4 KiB, which on a
// virtual machine costs more than filling the page), handed out by moving a pointer, and given
// back all at once when the last record holding the arena goes.
//
// Records keep the arena alive by holding a shared pointer to it, as they once kept the body
// their texts pointed into; the same rule holds: a record whose texts come from an arena moves
// as a whole (a copied text owns its bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnwick::platform::memory {

class Arena : public std::enable_shared_from_this<Arena> {
 public:
  // One place to allocate from: a thread fills records through a cursor of its own, so threads
  // do not wait on each other. Allocating is still safe from any thread (a list of a decoded
  // record may grow later), at the price of an uncontended lock.
  class Cursor {
   public:
    explicit Cursor(Arena& arena) : arena_(arena) {}
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    // `bytes` bytes aligned to `align` (a power of two, at most 64); throws std::bad_alloc when
    // the system has no more.
    void* Allocate(size_t bytes, size_t align);
    // A copy of `s` in the arena.
    std::string_view Copy(std::string_view s);
    Arena& arena() const { return arena_; }

   private:
    Arena& arena_;
    std::mutex mu_;
    char* next_ = nullptr;  // guarded by mu_
    char* end_ = nullptr;   // guarded by mu_
  };

  Arena() = default;
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // A cursor no other thread holds until it is given back. The pointer shares ownership of the
  // arena (the arena must be owned by a shared pointer).
  std::shared_ptr<Cursor> Take();
  void Give(const std::shared_ptr<Cursor>& cursor) noexcept;
  // The bytes taken from the system so far.
  size_t reserved() const;

 private:
  // A fresh chunk of at least `bytes` bytes, committed; [first, second) of it is free.
  std::pair<char*, char*> NewChunk(size_t bytes);

  mutable std::mutex mu_;
  std::vector<std::pair<void*, size_t>> chunks_;  // guarded by mu_
  std::deque<Cursor> cursors_;                    // guarded by mu_; never shrinks
  std::vector<Cursor*> idle_;                     // guarded by mu_
};

// A standard allocator over an arena cursor, for the lists of records decoded into an arena; a
// default one allocates from the heap. It holds the arena alive, so a list is safe on its own
// wherever it moves: a moved list takes its allocator along, a copy allocates from the heap, and
// an assigned copy stays where its target's elements were.
template <class T>
class ArenaAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  ArenaAllocator() noexcept = default;
  explicit ArenaAllocator(std::shared_ptr<Arena::Cursor> cursor) noexcept
      : cursor_(std::move(cursor)) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept
      : cursor_(other.cursor()) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    if (!cursor_) return std::allocator<T>().allocate(n);
    static_assert(alignof(T) <= 64, "arena memory is aligned to at most 64 bytes");
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(cursor_->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, size_t n) noexcept {
    if (!cursor_) std::allocator<T>().deallocate(p, n);  // arena memory goes with the arena
  }
  ArenaAllocator select_on_container_copy_construction() const noexcept { return {}; }

  const std::shared_ptr<Arena::Cursor>& cursor() const noexcept { return cursor_; }
  const Arena* arena() const noexcept { return cursor_ ? &cursor_->arena() : nullptr; }

  // Memory from one can be given back through the other: both the heap, or the same arena.
  template <class U>
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator<U>& b) noexcept {
    return a.arena() == b.arena();
  }

 private:
  std::shared_ptr<Arena::Cursor> cursor_;
};

template <class T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

}  // namespace tarnwick::platform::memory
