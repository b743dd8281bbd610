#pragma once

// TBlob: the growable byte container that carries memo and binary values between
// the table, memo and SQL layers. A blob handed out inside a by-reference Variant
// belongs to the receiver (the Variant holds a std::shared_ptr<TBlob>).
//
// Rollback switch. While rollback is on, the first change after a Commit (or
// after construction, or after switching rollback on) keeps a copy of the
// content as it was, and Rollback() restores that copy; Commit() accepts the
// changes and drops it. While rollback is off, changes are not recorded: a memo
// reader filling a fresh blob switches it off so that no undo copy of a possibly
// large value is kept, and switches it on again afterwards. Switching rollback
// off commits whatever was pending, so content written while it is off is never
// undone by a later Rollback(). Default: on.
//
// Text. An 8-bit blob holds text in the system code page; a Unicode blob holds
// UTF-16 code units, little-endian. The text views convert through the code-page
// module, so either kind can be read and set as 8-bit or as UTF-16 text.
//
// Not thread-safe: one thread at a time, as every value of the system.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xb {

using TBytes = std::vector<std::uint8_t>;

class TBlob {
 public:
  // An empty blob; `is_unicode` selects how text is stored (see above).
  explicit TBlob(bool is_unicode = false) : is_unicode_(is_unicode) {}

  // Bytes held.
  std::size_t Size() const { return data_.size(); }
  bool IsUnicode() const { return is_unicode_; }
  // Changes only how later text is stored and read; the bytes stay as they are.
  void SetIsUnicode(bool value) { is_unicode_ = value; }

  // Copies up to `count` bytes starting at `position` into `dest` and returns
  // how many were copied: fewer at the end of the data, 0 when `position` is at
  // or past the end. `dest` must have room for `count` bytes.
  std::size_t Read(std::size_t position, std::size_t count, void* dest) const;
  std::size_t Read(std::size_t position, std::span<std::uint8_t> dest) const {
    return Read(position, dest.size(), dest.data());
  }

  // Writes `count` bytes from `src` at `position`, growing the blob as needed,
  // and returns `count`. A position past the end fills the gap with zero bytes.
  // Appending is Write(Size(), ...).
  std::size_t Write(std::size_t position, const void* src, std::size_t count);
  std::size_t Write(std::size_t position, std::span<const std::uint8_t> src) {
    return Write(position, src.data(), src.size());
  }

  // Cuts the data to `size` bytes; a larger `size` leaves the blob unchanged.
  void Truncate(std::size_t size);
  // Removes all bytes.
  void Clear() { Truncate(0); }

  // Replaces the content with a copy of `bytes`.
  void Assign(std::span<const std::uint8_t> bytes);
  // A copy of the content.
  TBytes AsBytes() const { return data_; }
  // The content in place; valid until the next change of the blob.
  std::span<const std::uint8_t> Bytes() const { return data_; }

  // Text in the system code page. A Unicode blob is converted from UTF-16.
  std::string AsString() const;
  std::string AsAnsiString() const { return AsString(); }
  // Text as UTF-16. An 8-bit blob is converted from the system code page.
  std::u16string AsWideString() const;
  // Replace the content with text, stored as this blob's kind requires.
  void SetAsString(std::string_view text);
  void SetAsAnsiString(std::string_view text) { SetAsString(text); }
  void SetAsWideString(std::u16string_view text);

  // The rollback switch (see above).
  bool RollbackEnabled() const { return rollback_enabled_; }
  void SetRollback(bool enabled);
  // True when there are changes that Rollback() would undo.
  bool Modified() const { return undo_.has_value(); }
  // Restores the content from before the first recorded change; no effect when
  // nothing was recorded.
  void Rollback();
  // Accepts the changes: a later Rollback() returns to the current content.
  void Commit() { undo_.reset(); }

 private:
  // Called before every change: keeps the undo copy when rollback is on and no
  // copy is held yet.
  void BeforeChange();

  TBytes data_;                   // the content
  bool is_unicode_;               // text stored as UTF-16LE instead of 8-bit
  bool rollback_enabled_ = true;  // record changes for Rollback()
  std::optional<TBytes> undo_;    // content before the first recorded change
};

}  // namespace xb
