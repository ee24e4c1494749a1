// A growable byte buffer that always keeps spare bytes after its end, so that the JSON
// decoder can read a response body in place without copying it. Large buffers come straight
// from mmap with transparent huge pages requested, and their pages are committed in large
// steps ahead of the data: touching a gigabyte in 4 KiB page faults costs seconds. Reserving
// room takes address space only, so an announced length may be reserved whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::platform::memory {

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
  void Clear() noexcept;
  // The bytes [from, to) of the data are no longer needed, so a large body decoded while it
  // arrives need not be held whole; the size stays as it was. In a mapped buffer the huge pages
  // wholly inside the bytes forgotten so far (calls that go on from each other's end) are moved
  // past the data, where bytes to come will be written, and read as zeros where they were:
  // fresh pages would have to be faulted in and zeroed, which for a gigabyte body costs more
  // than decoding it. The bytes of a page also holding bytes still needed stay as they are until
  // a later call lets the rest of it go. Elsewhere the bytes read as zeros at once, so a stray
  // read of them shows.
  void Forget(size_t from, size_t to) noexcept;
  // The bytes moved past the data so far, in whole pages (tests).
  size_t recycled() const { return recycled_bytes_; }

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
  // Grows a mapping to `cap` bytes: in place or moved whole by the kernel, or, when its pages
  // were moved about (Forget), into a new mapping with the data copied.
  void* Remap(size_t cap) noexcept;
  // Moves the huge page at `offset` to the end of the committed pages; false when it cannot be.
  bool MoveAhead(size_t offset) noexcept;
  // The bytes of [from, to) read as zeros; whole small pages among them go back to the system.
  void Zero(size_t from, size_t to) noexcept;

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // usable bytes, padding included
  size_t populated_ = 0;  // bytes of a mapping whose pages are committed
  bool mapped_ = false;
  // The run of bytes forgotten by calls that went on from each other's end: [run_from_, run_to_);
  // the huge pages in [recycle_from_, recycled_to_) were moved ahead and now read as zeros.
  size_t run_from_ = 0;
  size_t run_to_ = 0;
  size_t recycle_from_ = 0;
  size_t recycled_to_ = 0;
  size_t recycled_bytes_ = 0;
  bool can_move_pages_ = true;  // cleared when the kernel refuses
  bool pages_moved_ = false;    // the mapping is several since, which mremap cannot grow
};

}  // namespace tarnwick::platform::memory
