#include "platform/buffer.h"

#include <sys/mman.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tarnwick::platform {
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

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Buffer::~Buffer() { Release(); }

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      populated_(std::exchange(other.populated_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    populated_ = std::exchange(other.populated_, 0);
    mapped_ = std::exchange(other.mapped_, false);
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
    mem = mremap(data_, capacity_, cap, MREMAP_MAYMOVE);
  } else {
    // Address space only: pages are committed as the data reaches them (Populate), so room
    // reserved for an announced length costs nothing until the bytes come.
    mem = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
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

void Buffer::Forget(size_t from, size_t to) noexcept {
  to = std::min(to, size_);
  if (from >= to) return;
  constexpr size_t kPage = 4096;
  size_t first = RoundUp(reinterpret_cast<uintptr_t>(data_ + from), kPage) - reinterpret_cast<uintptr_t>(data_);
  size_t last = (reinterpret_cast<uintptr_t>(data_ + to) / kPage * kPage) - reinterpret_cast<uintptr_t>(data_);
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
  size_t from = populated_ / kHugePage * kHugePage;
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

}  // namespace tarnwick::platform
