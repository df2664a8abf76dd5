// A byte buffer for key material: overwritten with zeros when released.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quorvel {

// Zeroes memory in a way the optimiser may not remove.
void secure_zero(void* p, size_t n);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(size_t n) : bytes_(n, 0) {}
  explicit SecretBytes(std::span<const uint8_t> b) : bytes_(b.begin(), b.end()) {}
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) {
      wipe();
      bytes_ = o.bytes_;
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& o) noexcept {
    if (this != &o) {
      wipe();
      bytes_ = std::move(o.bytes_);
      o.bytes_.clear();
    }
    return *this;
  }
  ~SecretBytes() { wipe(); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  std::span<uint8_t> span() { return bytes_; }
  std::span<const uint8_t> span() const { return bytes_; }
  bool operator==(const SecretBytes& o) const { return bytes_ == o.bytes_; }

  // Zeroes the content and empties the buffer.
  void wipe() {
    if (!bytes_.empty()) secure_zero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A text that holds a secret (a keying statement, a recovery key, a password); zeroed when
// released. Its text is always kept on the heap, never in the string's inline buffer: a move
// hands the heap buffer over whole, and the moved-from object keeps no byte of the secret.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) {
    keep_on_heap(s.size());
    s_.assign(s);
    secure_zero(s.data(), s.size());
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.wipe(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe();
      s_ = std::move(o.s_);
      o.wipe();
    }
    return *this;
  }
  ~SecretString() { wipe(); }
  const std::string& str() const { return s_; }
  // The text to build in place. Reserve what it will hold first: growing past the capacity
  // leaves the old buffer unzeroed.
  std::string& mut() {
    keep_on_heap(0);
    return s_;
  }
  void wipe() {
    if (!s_.empty()) secure_zero(s_.data(), s_.size());
    s_.clear();
  }

 private:
  // The longest text a std::string holds inline, without a heap buffer.
  static inline const size_t kInlineChars = std::string().capacity();
  // Moves an empty text to a heap buffer of at least `chars`; a text is only ever written there.
  void keep_on_heap(size_t chars) {
    if (s_.capacity() <= kInlineChars || s_.capacity() < chars) s_.reserve(std::max(chars, kInlineChars + 1));
  }
  std::string s_;
};

}  // namespace quorvel
