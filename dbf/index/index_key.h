#pragma once

// The key bytes of one index node entry. A tag's keys are short (at most 240 bytes; dates,
// numbers and most character keys take 8 to 32), and a node holds dozens of entries: a key of
// up to kInline bytes is kept in the entry itself, so that reading a node does not allocate
// once per entry, nor freeing it free once per entry. Longer keys live on the heap. kInline
// is no larger because cached nodes keep room for more entries than they hold (CopyNode):
// at 48 bytes that room alone made a 100k-row insert's peak memory 15% larger. The interface
// is the part of std::vector<std::uint8_t> that index code uses.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "contract/blob.h"

namespace xb {

class TIndexKey {
 public:
  static constexpr std::size_t kInline = 32;

  TIndexKey() = default;
  TIndexKey(const std::uint8_t* first, const std::uint8_t* last) { assign(first, last); }
  explicit TIndexKey(std::span<const std::uint8_t> bytes) {
    assign(bytes.data(), bytes.data() + bytes.size());
  }
  TIndexKey(const TIndexKey& other) { assign(other.begin(), other.end()); }
  TIndexKey(TIndexKey&& other) noexcept { Take(other); }
  TIndexKey& operator=(const TIndexKey& other) {
    if (this != &other)
      assign(other.begin(), other.end());
    return *this;
  }
  TIndexKey& operator=(TIndexKey&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  TIndexKey& operator=(std::span<const std::uint8_t> bytes) {
    assign(bytes.data(), bytes.data() + bytes.size());
    return *this;
  }
  ~TIndexKey() { Release(); }

  const std::uint8_t* data() const { return heap_ != nullptr ? heap_ : inline_; }
  std::uint8_t* data() { return heap_ != nullptr ? heap_ : inline_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // Bytes held without allocating again: kInline, or the heap block's size.
  std::size_t capacity() const { return heap_ != nullptr ? heap_capacity_ : kInline; }
  const std::uint8_t* begin() const { return data(); }
  const std::uint8_t* end() const { return data() + size_; }
  std::uint8_t& operator[](std::size_t i) { return data()[i]; }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }
  operator std::span<const std::uint8_t>() const { return {data(), size_}; }
  TBytes Bytes() const { return TBytes(begin(), end()); }

  // `first`..`last` may lie inside this key.
  void assign(const std::uint8_t* first, const std::uint8_t* last) {
    const auto n = static_cast<std::size_t>(last - first);
    if (n > capacity()) {
      Regrow(n, first, n);
      return;
    }
    if (n != 0)
      std::memmove(data(), first, n);
    size_ = static_cast<std::uint32_t>(n);
  }
  // New bytes are zero.
  void resize(std::size_t n) {
    if (n > capacity())
      Regrow(n, data(), size_);
    if (n > size_)
      std::memset(data() + size_, 0, n - size_);
    size_ = static_cast<std::uint32_t>(n);
  }
  void clear() { size_ = 0; }

  friend bool operator==(const TIndexKey& a, const TIndexKey& b) {
    return a.size_ == b.size_ && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }
  friend bool operator==(const TIndexKey& a, const TBytes& b) {
    return a.size_ == b.size() && (a.size_ == 0 || std::memcmp(a.data(), b.data(), a.size_) == 0);
  }

 private:
  // Takes a heap block of `n` bytes holding the `count` bytes at `bytes` (which may lie in
  // this key's old block, freed only afterwards).
  void Regrow(std::size_t n, const std::uint8_t* bytes, std::size_t count) {
    auto* block = new std::uint8_t[n];
    if (count != 0)
      std::memcpy(block, bytes, count);
    delete[] heap_;
    heap_ = block;
    heap_capacity_ = static_cast<std::uint32_t>(n);
    size_ = static_cast<std::uint32_t>(count);
  }
  void Release() {
    delete[] heap_;
    heap_ = nullptr;
    heap_capacity_ = 0;
    size_ = 0;
  }
  // Requires this key empty of heap bytes; leaves `other` empty.
  void Take(TIndexKey& other) noexcept {
    size_ = other.size_;
    if (other.heap_ != nullptr) {
      heap_ = std::exchange(other.heap_, nullptr);
      heap_capacity_ = std::exchange(other.heap_capacity_, 0);
    } else if (size_ != 0) {
      std::memcpy(inline_, other.inline_, size_);
    }
    other.size_ = 0;
  }

  std::uint8_t* heap_ = nullptr;  // owned; null while the bytes fit inline_
  std::uint32_t size_ = 0;
  std::uint32_t heap_capacity_ = 0;
  std::uint8_t inline_[kInline];
};

}  // namespace xb
