/*
 * Implements the blob's byte access, text conversion and undo copy over one byte vector. Write,
 * Truncate and Assign call BeforeChange before they touch data_, so undo_ receives the content as
 * it was. The text setters convert to the stored form and go through Assign, which records the
 * change for them, while the text getters convert a copy and change nothing. A new method that
 * changes data_ must call BeforeChange first as well.
 */
#include "contract/blob.h"

#include <algorithm>
#include <cstring>

#include "contract/assert.h"
#include "contract/codepage.h"

namespace xb {

namespace {

// UTF-16 code units <-> little-endian bytes, whatever the host's byte order.
TBytes Utf16ToBytes(std::u16string_view text) {
  TBytes bytes(text.size() * 2);
  for (std::size_t unit_idx = 0; unit_idx < text.size(); ++unit_idx) {
    const auto unit = static_cast<std::uint16_t>(text[unit_idx]);
    bytes[unit_idx * 2] = static_cast<std::uint8_t>(unit & 0xFF);
    bytes[unit_idx * 2 + 1] = static_cast<std::uint8_t>(unit >> 8);
  }
  return bytes;
}

// An odd trailing byte cannot form a code unit and is dropped.
std::u16string BytesToUtf16(std::span<const std::uint8_t> bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t unit_idx = 0; unit_idx < text.size(); ++unit_idx) {
    text[unit_idx] = static_cast<char16_t>(bytes[unit_idx * 2] | (bytes[unit_idx * 2 + 1] << 8));
  }
  return text;
}

}  // namespace

std::size_t TBlob::Read(std::size_t position, std::size_t count, void* dest) const {
  if (position >= data_.size() || count == 0) {
    return 0;
  }
  // The check above guarantees position < size, so the subtraction cannot wrap. With 5 bytes held,
  // reading 10 at position 3 copies 2.
  const std::size_t n = std::min(count, data_.size() - position);
  std::memcpy(dest, data_.data() + position, n);
  return n;
}

std::size_t TBlob::Write(std::size_t position, const void* src, std::size_t count) {
  // An empty write inside the data or at its end changes nothing and must not create an undo copy.
  // Past the end it goes on and grows the blob: size 5, position 8, count 0 gives size 8.
  if (count == 0 && position <= data_.size()) {
    return 0;
  }
  // Comparing by subtraction avoids computing position + count before it is known not to wrap. The
  // check precedes BeforeChange, so a refused write leaves no undo copy.
  XB_ASSERT_MSG(count <= data_.max_size() && position <= data_.max_size() - count,
                "blob write past the largest possible size");
  BeforeChange();
  if (position + count > data_.size()) {
    data_.resize(position + count);  // a gap before `position` becomes zero bytes
  }
  if (count > 0) {
    std::memcpy(data_.data() + position, src, count);
  }
  return count;
}

void TBlob::Truncate(std::size_t size) {
  // Returning early here also keeps Modified() false when nothing is cut.
  if (size >= data_.size()) {
    return;
  }
  BeforeChange();
  data_.resize(size);
}

void TBlob::Assign(std::span<const std::uint8_t> bytes) {
  BeforeChange();
  data_.assign(bytes.begin(), bytes.end());
}

std::string TBlob::AsString() const {
  if (is_unicode_) {
    return UnicodeToAnsi(BytesToUtf16(data_));
  }
  return std::string(data_.begin(), data_.end());
}

std::u16string TBlob::AsWideString() const {
  if (is_unicode_) {
    return BytesToUtf16(data_);
  }
  return AnsiToUnicode(std::string_view(reinterpret_cast<const char*>(data_.data()), data_.size()));
}

void TBlob::SetAsString(std::string_view text) {
  if (is_unicode_) {
    const TBytes bytes = Utf16ToBytes(AnsiToUnicode(text));
    Assign(bytes);
  } else {
    Assign(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
}

void TBlob::SetAsWideString(std::u16string_view text) {
  if (is_unicode_) {
    Assign(Utf16ToBytes(text));
  } else {
    const std::string ansi = UnicodeToAnsi(text);
    Assign(std::span(reinterpret_cast<const std::uint8_t*>(ansi.data()), ansi.size()));
  }
}

void TBlob::SetRollback(bool enabled) {
  // Dropping the copy accepts the pending changes, so switching rollback on again starts from the
  // current content.
  if (!enabled) {
    undo_.reset();
  }
  rollback_enabled_ = enabled;
}

void TBlob::Rollback() {
  if (undo_.has_value()) {
    data_ = std::move(*undo_);
    // A moved-from optional still holds a value, so without the reset Modified() would stay true.
    undo_.reset();
  }
}

void TBlob::BeforeChange() {
  // Only the first change makes a copy. Later ones must not replace it, or Rollback() would return
  // to a half-changed state.
  if (rollback_enabled_ && !undo_.has_value()) {
    undo_ = data_;
  }
}

}  // namespace xb
