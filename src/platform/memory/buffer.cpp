#include "platform/memory/buffer.h"

#include <sys/mman.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/memory/pages.h"

namespace tarnwick::platform::memory {
namespace {

constexpr size_t kMapThreshold = size_t{32} << 20;  // from here on: mmap with huge pages
constexpr size_t kHugePage = size_t{2} << 20;
// Pages of a mapped buffer are committed up to this far ahead of its data, in one call: faulting
// them in one by one as bytes arrive costs more than copying the bytes (on a virtual machine
// several times more).
constexpr size_t kPopulateStep = size_t{8} << 20;

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and pages fault in as before
#endif
#ifndef MREMAP_DONTUNMAP
#define MREMAP_DONTUNMAP 4  // Linux 5.7; older kernels refuse it and pages go back as before
#endif

// Address space for `cap` bytes starting on a huge-page boundary, so that whole huge pages can be
// moved within it; MAP_FAILED when there is none.
void* MapAligned(size_t cap) {
  void* mem = mmap(nullptr, cap + kHugePage, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mem == MAP_FAILED) return mem;
  auto start = reinterpret_cast<uintptr_t>(mem);
  uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(mem, aligned - start);
  if (size_t tail = start + cap + kHugePage - (aligned + cap))
    munmap(reinterpret_cast<void*>(aligned + cap), tail);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

Buffer::~Buffer() { Release(); }

Buffer::Buffer(Buffer&& other) noexcept { *this = std::move(other); }

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    populated_ = std::exchange(other.populated_, 0);
    mapped_ = std::exchange(other.mapped_, false);
    run_from_ = std::exchange(other.run_from_, 0);
    run_to_ = std::exchange(other.run_to_, 0);
    recycle_from_ = std::exchange(other.recycle_from_, 0);
    recycled_to_ = std::exchange(other.recycled_to_, 0);
    recycled_bytes_ = std::exchange(other.recycled_bytes_, 0);
    can_move_pages_ = std::exchange(other.can_move_pages_, true);
    pages_moved_ = std::exchange(other.pages_moved_, false);
  }
  return *this;
}

void Buffer::Release() {
  if (!data_) return;
  if (mapped_) munmap(data_, capacity_);
  else std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = populated_ = 0;
  mapped_ = false;
  run_from_ = run_to_ = recycle_from_ = recycled_to_ = recycled_bytes_ = 0;
  can_move_pages_ = true;
  pages_moved_ = false;
}

void Buffer::Clear() noexcept {
  size_ = 0;
  run_from_ = run_to_ = recycle_from_ = recycled_to_ = 0;
}

void Buffer::Reserve(size_t n) {
  if (!TryReserve(n)) throw std::bad_alloc();
}

void Buffer::Append(std::string_view bytes) {
  if (!TryAppend(bytes)) throw std::bad_alloc();
}

bool Buffer::TryReserve(size_t n) noexcept {
  // A size near the top of size_t (a peer's absurd announcement) must not wrap around into a
  // small request that looks satisfied.
  if (n > SIZE_MAX - kPadding - kHugePage) return false;
  size_t wanted = n + kPadding;
  if (wanted <= capacity_) return true;
  if (wanted < kMapThreshold) {
    size_t cap = RoundUp(wanted, 64);
    void* grown = std::realloc(data_, cap);
    if (!grown) return false;
    data_ = static_cast<char*>(grown);
    capacity_ = cap;
    return true;
  }
  size_t cap = RoundUp(wanted, kHugePage);
  void* mem;
  if (mapped_) {
    mem = Remap(cap);
  } else {
    // Address space only: pages are committed as the data reaches them (Populate), so room
    // reserved for an announced length costs nothing until the bytes come.
    mem = MapAligned(cap);
  }
  if (mem == MAP_FAILED) return false;
  madvise(mem, cap, MADV_HUGEPAGE);
  if (!mapped_) {
    populated_ = 0;
    if (data_) {
      if (!Populate(static_cast<char*>(mem), size_, cap)) {
        munmap(mem, cap);
        return false;
      }
      std::memcpy(mem, data_, size_);
      std::free(data_);
    }
  }
  data_ = static_cast<char*>(mem);
  capacity_ = cap;
  mapped_ = true;
  return true;
}

bool Buffer::TryAppend(std::string_view bytes) noexcept {
  if (bytes.empty() && data_) return true;
  if (bytes.size() > SIZE_MAX / 2 - size_) return false;
  if (size_ + bytes.size() + kPadding > capacity_) {
    size_t grow = capacity_ + capacity_ / 2;  // geometric, so appends stay amortised O(1)
    if (!TryReserve(std::max(size_ + bytes.size(), grow))) {
      // Half again may be more than there is; exactly what is needed may still fit.
      if (!TryReserve(size_ + bytes.size())) return false;
    }
  }
  if (mapped_ && !Populate(data_, size_ + bytes.size(), capacity_)) return false;
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

void* Buffer::Remap(size_t cap) noexcept {
  if (!pages_moved_) return mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
  // Pages moved within the mapping made it several, which mremap cannot take whole: a new one,
  // with the data copied but for the pages known to read as zeros (they do in the new one too).
  void* mem = MapAligned(cap);
  if (mem == MAP_FAILED) return mem;
  auto* to = static_cast<char*>(mem);
  size_t zero_from = size_, zero_to = size_;
  if (recycled_to_ > recycle_from_) zero_from = recycle_from_, zero_to = recycled_to_;
  std::memcpy(to, data_, zero_from);
  std::memcpy(to + zero_to, data_ + zero_to, size_ - zero_to);
  munmap(data_, capacity_);
  pages_moved_ = false;
  // The copy committed the pages up to the end of the data, and none past it.
  populated_ = std::min(cap, RoundUp(size_, kHugePage));
  return mem;
}

void Buffer::Forget(size_t from, size_t to) noexcept {
  to = std::min(to, size_);
  if (from >= to) return;
  if (!mapped_ || !can_move_pages_ || populated_ == SIZE_MAX ||
      reinterpret_cast<uintptr_t>(data_) % kHugePage != 0) {
    Zero(from, to);
    return;
  }
  if (from >= run_from_ && from <= run_to_ && run_to_ > run_from_) {
    if (to <= run_to_) return;  // forgotten already
    from = run_to_;             // goes on from the run's end
  } else {
    // A new run: what the last one left (bytes sharing a page with bytes then still needed)
    // goes the old way.
    if (run_to_ > recycled_to_) Zero(recycled_to_, run_to_);
    run_from_ = from;
    recycle_from_ = recycled_to_ = RoundUp(from, kHugePage);
  }
  run_to_ = to;
  // Bytes before the run's first whole page share theirs with bytes still needed for good.
  if (from < recycle_from_) Zero(from, std::min(to, recycle_from_));
  for (size_t end = RoundDown(to, kHugePage); recycled_to_ < end; recycled_to_ += kHugePage)
    if (!MoveAhead(recycled_to_)) Zero(recycled_to_, recycled_to_ + kHugePage);
}

bool Buffer::MoveAhead(size_t offset) noexcept {
  size_t dest = populated_;  // a whole number of huge pages, past the data
  if (!can_move_pages_ || dest < size_ || dest + kHugePage > capacity_) return false;
  void* moved = mremap(data_ + offset, kHugePage, kHugePage,
                       MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, data_ + dest);
  if (moved == MAP_FAILED) {
    can_move_pages_ = false;
    return false;
  }
  populated_ = dest + kHugePage;
  recycled_bytes_ += kHugePage;
  pages_moved_ = true;
  return true;
}

void Buffer::Zero(size_t from, size_t to) noexcept {
  if (from >= to) return;
  size_t first = RoundUp(reinterpret_cast<uintptr_t>(data_ + from), kPageBytes) -
                 reinterpret_cast<uintptr_t>(data_);
  size_t last = RoundDown(reinterpret_cast<uintptr_t>(data_ + to), kPageBytes) -
                reinterpret_cast<uintptr_t>(data_);
  // A page given back reads as zeros when touched again; the bytes around it are zeroed so the
  // whole range reads the same.
  if (mapped_ && first < last && madvise(data_ + first, last - first, MADV_DONTNEED) == 0) {
    std::memset(data_ + from, 0, first - from);
    std::memset(data_ + last, 0, to - last);
    return;
  }
  std::memset(data_ + from, 0, to - from);
}

bool Buffer::Populate(char* base, size_t upto, size_t capacity) noexcept {
  if (upto <= populated_) return true;
  size_t from = RoundDown(populated_, kHugePage);
  // The step grows with what is held, so a small body in a large reservation commits little.
  size_t step = std::clamp(populated_, kHugePage, kPopulateStep);
  size_t to = std::min(capacity, RoundUp(std::max(upto, populated_ + step), kHugePage));
  if (madvise(base + from, to - from, MADV_POPULATE_WRITE) == 0) {
    populated_ = to;
    return true;
  }
  if (errno == ENOMEM) return false;  // the memory is not there: the bytes cannot be held
  populated_ = SIZE_MAX;  // not supported here: pages fault in as they are touched
  return true;
}

}  // namespace tarnwick::platform::memory
