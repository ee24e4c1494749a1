// An immutable string of a decoded record that either owns its bytes or borrows them from
// the response body the record keeps alive. A gigabyte listing holds millions of strings;
// borrowing them from the body spares a copy, an allocation each and the page faults of a
// second gigabyte.
//
// Only the decoder makes borrowed texts, and only inside a record that holds a reference to
// the body. Copies always own their bytes, so a copied text outlives any body; a moved text
// keeps borrowing, so a record that borrows must move as a whole (with its body reference).
#pragma once

#include <cstddef>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwick::platform {

class Text {
 public:
  Text() = default;
  Text(std::string_view s) { Own(s); }    // NOLINT: records are filled from plain strings
  Text(const char* s) { Own(s); }         // NOLINT
  Text(const std::string& s) { Own(s); }  // NOLINT
  static Text Borrow(std::string_view s) {
    Text t;
    t.data_ = s.data();
    t.size_ = s.size();
    return t;
  }

  Text(const Text& other) { Own(other.view()); }
  Text(Text&& other) noexcept { swap(other); }
  Text& operator=(const Text& other) {
    if (this != &other) {
      Text copy(other);
      swap(copy);
    }
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~Text() {
    if (owned_) delete[] data_;
  }

  void swap(Text& other) noexcept {
    std::swap(data_, other.data_);
    size_t size = size_;
    size_ = other.size_;
    other.size_ = size;
    bool owned = owned_;
    owned_ = other.owned_;
    other.owned_ = owned;
  }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Whether the bytes belong to this text (false for borrowed and empty texts).
  bool owned() const { return owned_; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == b; }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

 private:
  void Own(std::string_view s) {
    if (s.empty()) return;
    char* bytes = new char[s.size()];
    std::memcpy(bytes, s.data(), s.size());
    data_ = bytes;
    size_ = s.size();
    owned_ = true;
  }

  const char* data_ = "";
  size_t size_ : 63 = 0;
  bool owned_ : 1 = false;
};

static_assert(sizeof(Text) == 16, "a text is a pointer and a length with its ownership bit");

}  // namespace tarnwick::platform
