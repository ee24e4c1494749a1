// A growable byte buffer that always keeps spare bytes after its end, so that the JSON
// decoder can read a response body in place without copying it. Large buffers come straight
// from mmap with transparent huge pages requested, and their pages are committed in large
// steps ahead of the data: touching a gigabyte in 4 KiB page faults costs seconds. Reserving
// room takes address space only, so an announced length may be reserved whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::platform {

class Buffer {
 public:
  // Spare bytes kept after the data (at least what the JSON decoder asks for).
  static constexpr size_t kPadding = 64;

  Buffer() = default;
  explicit Buffer(std::string_view text) { Append(text); }
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  // Makes room for at least n bytes of data without further growth; throws std::bad_alloc
  // when the memory cannot be had.
  void Reserve(size_t n);
  void Append(std::string_view bytes);
  // The same without exceptions, for callers that must not throw (C callbacks): false when
  // the memory cannot be had, and the buffer is left as it was.
  [[nodiscard]] bool TryReserve(size_t n) noexcept;
  [[nodiscard]] bool TryAppend(std::string_view bytes) noexcept;
  void Clear() { size_ = 0; }
  // The bytes [from, to) of the data are no longer needed: they read as zeros from now on, and
  // the pages wholly inside the range go back to the system (a mapped buffer), so a large body
  // decoded while it arrives need not be held whole. The size stays as it was.
  void Forget(size_t from, size_t to) noexcept;

  const char* data() const { return data_ ? data_ : ""; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes usable after the data (never less than kPadding once anything was stored).
  size_t spare() const { return capacity_ - size_; }
  std::string_view view() const { return {data(), size_}; }
  std::string str() const { return std::string(view()); }

 private:
  void Release();
  // Commits the pages of a mapping at `base` up to `upto` bytes (and a step beyond); false
  // when the memory is not there.
  bool Populate(char* base, size_t upto, size_t capacity) noexcept;

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // usable bytes, padding included
  size_t populated_ = 0;  // bytes of a mapping whose pages are committed
  bool mapped_ = false;
};

}  // namespace tarnwick::platform
