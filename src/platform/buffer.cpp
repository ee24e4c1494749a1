#include "platform/buffer.h"

#include <sys/mman.h>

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

size_t RoundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

}  // namespace

Buffer::~Buffer() { Release(); }

Buffer::Buffer(Buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

void Buffer::Release() {
  if (!data_) return;
  if (mapped_) munmap(data_, capacity_);
  else std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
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
    mem = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (mem == MAP_FAILED) return false;
  madvise(mem, cap, MADV_HUGEPAGE);
  if (!mapped_ && data_) {
    std::memcpy(mem, data_, size_);
    std::free(data_);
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
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace tarnwick::platform
