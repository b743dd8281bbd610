// Records of TDBFDBase: navigation, reading and writing records, the common field value
// rules, whole-record insert and edit, and the rollback log (index maintenance is in
// index_maintenance.cpp).

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "contract/assert.h"
#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/index/index_sort.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_encoding.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/messages.h"

namespace xb {

using namespace dbf_bytes;

namespace {

// Written behind the last record by InsertRecord, and recognised by ReadRecord as the first byte
// of a record that is cut short.
constexpr std::uint8_t kEndOfFile = 0x1A;  // DBF_RECORD_EOF
// Sequential reads fetch this many bytes of records at once.
constexpr std::size_t kReadAheadBytes = 65536;

}  // namespace

// ---------------------------------------------------------------------------------------
// Navigation

void TDBFDBase::First() {
  // Record numbers start at 0, and -1 stands for no current record, which makes ReadRecord return
  // false on an empty table.
  rec_no_ = GetRecordCount() > 0 ? 0 : -1;
}

void TDBFDBase::SetRecordCount(std::int64_t count) {
  // Changes only the header in memory, bytes 4 to 7 with the low byte first. The file gets the new
  // count when WriteHeader runs. The cast keeps 32 bits, so InsertRecord checks the limit before
  // it adds a record.
  StoreLE32(header_.data() + 4, static_cast<std::uint32_t>(count));
}

int TDBFDBase::TagRecNo() const {
  // Tags number records from 1 in a signed 32-bit integer. Record 2147483646 still fits as
  // 2147483647, and the one after it throws here instead of wrapping to a negative number in the
  // cast below.
  if (rec_no_ + 1 > std::numeric_limits<std::int32_t>::max())
    throw EDatabaseError(Format(table_msg::kRecordPastTags, rec_no_ + 1, file_name_));
  return static_cast<int>(rec_no_ + 1);
}

// ---------------------------------------------------------------------------------------
// Reading and writing records

std::size_t TDBFDBase::FetchRecord(std::int64_t rec_no, std::uint8_t* out, std::size_t count) {
  // Position 0 is the start of the header, so no record can lie there and the value serves as the
  // failure sign.
  const std::uint64_t position = RecordPosition(rec_no);
  if (position == 0)
    throw EDatabaseError(table_msg::kSeekError);
  // A record inside the read-ahead window comes from memory.
  if (read_ahead_first_ >= 0 && rec_no >= read_ahead_first_ &&
      static_cast<std::size_t>(rec_no - read_ahead_first_ + 1) * count <= read_ahead_size_) {
    // The window test counts whole records. With 100-byte records, a window starting at record 10
    // and holding 65500 bytes serves records 10 to 664, as (664 - 10 + 1) * 100 is exactly 65500,
    // while record 665 goes to the file.
    std::memcpy(out,
                read_ahead_.data() + static_cast<std::size_t>(rec_no - read_ahead_first_) * count,
                count);
    // Hits move this mark too, so the first record behind the window still counts as sequential
    // and refills it.
    last_fetched_ = rec_no;
    return count;
  }
  // Only a fetch of the record right after the previous one starts a read-ahead, so jumping about
  // the table does not load a block for each record.
  const bool sequential = last_fetched_ >= 0 && rec_no == last_fetched_ + 1;
  last_fetched_ = rec_no;
  // The old window is dropped before the buffer is refilled. If the read throws or comes back
  // empty, no later call can take the buffer's bytes for the old records.
  read_ahead_size_ = 0;
  read_ahead_first_ = -1;
  // The last record is left to the plain read below, since nothing follows it that a window could
  // serve.
  if (sequential && count < kReadAheadBytes && rec_no + 1 < GetRecordCount()) {
    // Whole records only, and none past the header's count: 100-byte records give 65536 / 100 =
    // 655, or fewer near the end of the table.
    const std::size_t records = std::min<std::size_t>(
        kReadAheadBytes / count, static_cast<std::size_t>(GetRecordCount() - rec_no));
    // The buffer keeps its size between fills: growing it again would clear it first.
    if (read_ahead_.size() < records * count)
      read_ahead_.resize(records * count);
    const std::size_t got = stream_->ReadAt(position, read_ahead_.data(), records * count);
    // A cut record at the end is left out of the window: 250 bytes read with 100-byte records
    // leave 200 usable. When its turn comes, that record is read from the file and reported with
    // its true length.
    read_ahead_size_ = got - got % count;
    if (read_ahead_size_ != 0) {
      read_ahead_first_ = rec_no;
      std::memcpy(out, read_ahead_.data(), count);
      return count;
    }
  }
  // Random access, or a short file: read exactly this record.
  return stream_->ReadAt(position, out, count);
}

bool TDBFDBase::ReadRecord() {
  // No current record is a normal result and gives false, while a record that cannot be read in
  // full throws unless the data ends with the end-of-file byte.
  if (rec_no_ < 0)
    return false;
  XB_ASSERT_MSG(stream_ != nullptr, "ReadRecord on a table that is not open");
  const std::size_t length = record_buffer_.size();
  const std::size_t got = FetchRecord(rec_no_, record_buffer_.data(), length);
  // A short read has already overwritten the front of the buffer, so its first byte tells an early
  // end of data from a truncated record.
  if (got < length) {
    if (got >= 1 && record_buffer_[0] == kEndOfFile) {
      // The data ends early with the end-of-file byte: the header over-counts. The count
      // is corrected in memory only, as a read never writes; the next change of ours
      // writes the header with it. Tags counted against the old count must be counted
      // again.
      SetRecordCount(rec_no_);
      // An empty or negative state here means not known yet, so nothing derived from the old count
      // survives the correction.
      tag_stale_.clear();
      tag_sampled_.clear();
      live_records_ = -1;
      count_stamped_ = false;
      count_settled_ = false;
      counts_rechecked_ = false;
    } else {
      // Any other short record means that data the header promises is absent, and this is reported
      // with the bytes read and the bytes wanted.
      throw EDatabaseError(Format(table_msg::kReadShort, got, length));
    }
  }
  return true;
}

// Insert, edit, delete and rollback call this before they touch the buffer or an index, and
// WriteAt calls it again for each write. An empty text from WriteProblem means that writing may go
// ahead.
void TDBFDBase::CheckWritable() const {
  if (read_only_)
    throw EDatabaseError(Format(table_msg::kReadOnly, file_name_));
  XB_ASSERT_MSG(stream_ != nullptr, "write to a table that is not open");
  const std::string problem = WriteProblem();
  if (!problem.empty())
    throw EDatabaseError(problem);
}

void TDBFDBase::WriteAt(std::uint64_t position, const std::uint8_t* data, std::size_t count,
                        std::size_t first_part) {
  CheckWritable();
  // Any write may change bytes the read-ahead window holds.
  read_ahead_size_ = 0;
  // The window is dropped before the write, so even a write that fails halfway leaves no outdated
  // records in memory.
  read_ahead_first_ = -1;
  const std::size_t written = stream_->WriteAt(position, data, count);
  if (written != count) {
    // A refusal of the system (a file past the largest size the file system or the process
    // limit allows, a full disk) says why and where; the count alone would not.
    const std::string reason = stream_->LastErrorText();
    // first_part splits a write of two joined pieces for the message. For a 100-byte record with
    // its end mark, 60 bytes written are reported as 60 against 100, and 100 bytes written as 0
    // against 1, the missing mark. With first_part 0 the whole count is used.
    std::string message =
        first_part == 0 || written < first_part
            ? Format(table_msg::kWrittenShort, written, first_part == 0 ? count : first_part)
            : Format(table_msg::kWrittenShort, written - first_part, count - first_part);
    if (!reason.empty())
      message += " (" + file_name_ + ": " + reason + ")";
    throw EDatabaseError(message);
  }
}

void TDBFDBase::WriteRecord() {
  XB_ASSERT_MSG(rec_no_ >= 0, "WriteRecord without a current record");
  const std::uint64_t position = RecordPosition(rec_no_);
  if (position == 0)
    throw EDatabaseError(table_msg::kSeekError);
  // Writes the whole buffer, deletion flag included, over the record at rec_no_. Callers must have
  // loaded or blanked the full buffer first, not only the fields they change.
  WriteAt(position, record_buffer_.data(), record_buffer_.size());
}

void TDBFDBase::WriteHeader() {
  WriteAt(0, header_.data(), static_cast<std::size_t>(header_size_));
}

void TDBFDBase::WriteField(int field_no) {
  const std::span<const std::uint8_t> descriptor = GetField(field_no);
  // Descriptors follow the fixed header without gaps: with a 32-byte header and 32-byte
  // descriptors, field 2 starts at 32 + 2 * 32 = 96.
  WriteAt(static_cast<std::uint64_t>(header_size_) +
              static_cast<std::uint64_t>(field_no) * static_cast<std::uint64_t>(descriptor_size_),
          descriptor.data(), descriptor.size());
}

void TDBFDBase::SetRecordDeleted(bool deleted) {
  CheckWritable();
  if (!ReadRecord())
    throw EDatabaseError(Format(table_msg::kNoCurrentRecord, file_name_));
  // Both index checks run while the buffer still holds the stored bytes, before the flag changes.
  CheckIndexesMaintainable();
  CheckIndexEntriesOfBuffer();
  const TBytes before = record_buffer_;
  // The first byte of a record is its deletion flag. The record keeps its place and its field
  // bytes, so deleting can be undone by writing a blank here.
  record_buffer_[0] = deleted ? '*' : ' ';
  try {
    ReplaceIndexEntries(before);
    WriteRecord();
  } catch (...) {
    // Puts the stored bytes back so the buffer does not show a change whose write was not
    // completed, then passes the error on.
    record_buffer_ = before;
    throw;
  }
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionDelete, {}});
  change_pending_ = false;
}

// Reduces the many variant types to the five kinds the virtual table code handles. Dates count as
// floats because they are held as a number of days, and a type not listed becomes null.
TVirtualValueType TDBFDBase::GetVirtualValueType(const Variant& value) {
  switch (value.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:  // a logical field's value; SQLite keeps it as 0 or 1
      return kVirtualInteger;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDate:
      return kVirtualFloat;
    case varOleStr:
    case varString:
      return kVirtualText;
    case varByRef:
      return kVirtualBlob;
    default:
      return kVirtualNull;
  }
}

// ---------------------------------------------------------------------------------------
// Field bytes

std::span<std::uint8_t> TDBFDBase::FieldBytes(int field_no) {
  // Offsets count from the start of the record, with the deletion flag at 0, so the first field
  // normally starts at 1. The span points into record_buffer_ and must not be kept once that
  // buffer is resized.
  const int offset = GetFieldOffset(field_no);
  return std::span<std::uint8_t>(record_buffer_)
      .subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(FieldLength(field_no)));
}

std::span<const std::uint8_t> TDBFDBase::FieldBytes(int field_no) const {
  const int offset = GetFieldOffset(field_no);
  return std::span<const std::uint8_t>(record_buffer_)
      .subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(FieldLength(field_no)));
}

std::uint8_t* TDBFDBase::MutableField(int field_no) {
  return FieldBytes(field_no).data();
}

// ---------------------------------------------------------------------------------------
// Common value rules

std::int32_t TDBFDBase::TextMemoBlock(int field_no) const {
  // Reads a memo reference kept as right-aligned digits, for example nine blanks and a 1 for block
  // 1. Blank text means no memo, and text that is not a number throws.
  const std::string text = dbf_values::Trimmed(FieldBytes(field_no));
  if (text.empty())
    return 0;
  std::int64_t block = 0;
  if (!dbf_values::ParseInteger(text, block)) {
    throw EConvertError(Format("'%s' is not a valid integer value", text));
  }
  // Zero, negative and over-large numbers all come back as 0, so callers need only one test for no
  // memo.
  if (block <= 0 || block > INT32_MAX)
    return 0;
  return static_cast<std::int32_t>(block);
}

bool TDBFDBase::BaseGetFieldNull(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  // A negative result means that this helper does not decide the type; otherwise 1 is null and 0
  // is not null.
  const int fixed = dbf_values::FixedFieldNull(type, field);
  if (fixed >= 0)
    return fixed == 1;
  switch (type) {
    case 'M':
    case 'B':
    case 'G': {
      // Outside FoxPro 2 a 'G' field does not use the digit layout, so it leaves the switch for
      // ForeignFieldNull.
      if (type == 'G' && format_ != dfFoxPro2)
        break;
      if (type == 'B' && IsBinaryDouble(field_no))
        return false;
      const std::string text = dbf_values::Trimmed(field);
      if (text.empty())
        return true;
      std::int64_t block = 0;
      // Text that is not a number counts as not null. The damaged reference then raises its error
      // in TextMemoBlock when the value is read, instead of passing for an empty memo.
      return dbf_values::ParseInteger(text, block) && block <= 0;
    }
    default:
      break;
  }
  return ForeignFieldNull(field_no);
}

// Letters of other dialects (see IsReadableFieldType), with the layout of the dialect that
// defines each.
bool TDBFDBase::ForeignFieldNull(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  auto all_zero = [&] {
    return std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == 0; });
  };
  switch (type) {
    case 'I':
    case 'Y':
    case '+':
    case 'Q':
    case '0':
      // Every bit pattern of these types is a value, zero included, so their own bytes cannot
      // express null.
      return false;
    case 'B':
      // The same letter stands for a binary double or a memo reference; only the reference can be
      // null here.
      return !IsBinaryDouble(field_no) && ForeignMemoBlock(field_no) <= 0;
    case 'O':  // 0.0 is stored as 80 00 ... 00: eight zero bytes were never written
    case 'T':
    case '@':
      return all_zero();
    case 'V':
      return dbf_values::TrimmedRight(field).empty();
    case 'G':
    case 'P':
    case 'W':
      return ForeignMemoBlock(field_no) <= 0;
    default:
      break;
  }
  // An unknown letter throws here too, so a caller that asks for null first never gets an answer
  // about bytes nobody can read.
  throw EDatabaseError(Format(table_msg::kUnknownType, std::string(1, type)));
}

Variant TDBFDBase::ForeignFieldValue(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  auto need = [&](std::size_t size) {
    // Each fixed layout is checked before its bytes are loaded, since the loads below read 4 or 8
    // bytes whatever length the descriptor gives.
    XB_ASSERT_MSG(field.size() == size, Format(table_msg::kFieldSizeMismatch, std::string(1, type),
                                               static_cast<int>(field.size())));
  };
  switch (type) {
    case 'I':
      need(4);
      return Variant(static_cast<std::int32_t>(LoadLE32(field.data())));
    case 'O':
      need(8);
      return Variant(DBase7DataToDouble(field));
    case 'B':
      if (IsBinaryDouble(field_no)) {
        need(8);
        return Variant(std::bit_cast<double>(LoadLE64(field.data())));
      }
      // As a memo reference, 'B' joins 'G', 'P' and 'W' at the block lookup after the switch.
      break;
    case 'Y':
      need(8);
      // The integer is scaled by 10000: a stored 123450 is the amount 12.345.
      return Variant::FromCurrency(static_cast<std::int64_t>(LoadLE64(field.data())));
    case 'T':
      need(8);
      // The first four bytes are the Julian day and the next four the milliseconds of that day, so
      // 2451545 and 3600000 give 2000-01-01 01:00:00.
      return Variant::FromDateTime(
          FoxDateTimeToDateTime(static_cast<std::int32_t>(LoadLE32(field.data())),
                                static_cast<std::int32_t>(LoadLE32(field.data() + 4))));
    case '@':
      need(8);
      return Variant::FromDateTime(DBaseTimeStampToDateTime(field));
    case '+':
      need(4);
      // The stored form has its sign bit flipped and the high byte first, so 80 00 00 05 reads as
      // 5.
      return Variant(static_cast<std::int64_t>(DBase7AutoIncToInteger(field)));
    case 'V':
      return Variant(dbf_values::TrimmedRight(field));
    case 'Q': {
      auto blob = std::make_shared<TBlob>(false);
      blob->Write(0, field.data(), field.size());
      return Variant(blob);
    }
    case '0':
      return Variant(TBytes(field.begin(), field.end()));
    case 'G':
    case 'P':
    case 'W':
      break;
    default:
      throw EDatabaseError(Format(table_msg::kUnknownType, std::string(1, type)));
  }
  // Memo letters ('B' as a memo reference included).
  const std::int32_t block = ForeignMemoBlock(field_no);
  if (block <= 0)
    return Variant();
  return ReadMemo(field_no, block, 0);
}

Variant TDBFDBase::BaseGetFieldValue(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case 'C':
      return Variant(dbf_values::TrimmedRight(field));
    case 'N':
    case 'F': {
      // A blank number reads as 0 here; callers that must tell blank from zero ask GetFieldNull.
      if (dbf_values::IsBlankNumber(field))
        return Variant(0);
      // Numbers are handed on as their trimmed text, so "  1.50" gives "1.50" and keeps the digits
      // as stored instead of rounding them through a double.
      return Variant(dbf_values::Trimmed(field));
    }
    case 'D': {
      const std::string text = dbf_values::Trimmed(field);
      // Blank and all-zero dates both give day 0 instead of being parsed, as neither names a
      // calendar day.
      if (text.empty() || text == "00000000")
        return Variant::FromDateTime(0);
      return Variant::FromDateTime(dbf_values::DigitsToDate(text));
    }
    case 'L': {
      const int logical = dbf_values::LogicalValue(field[0]);
      // A negative result is a byte that is neither true nor false, which becomes an empty
      // variant.
      if (logical < 0)
        return Variant();
      return Variant(logical == 1);
    }
    case 'M':
    case 'B':
    case 'G': {
      if (type == 'G' && format_ != dfFoxPro2)
        break;
      if (type == 'B' && IsBinaryDouble(field_no))
        break;
      const std::int32_t block = TextMemoBlock(field_no);
      if (block <= 0)
        return Variant();
      return ReadMemo(field_no, block, 0);
    }
    default:
      break;
  }
  return ForeignFieldValue(field_no);
}

Variant TDBFDBase::ReadMemo(int field_no, std::int32_t block_no, std::int64_t size) {
  // A memo file that could not be opened does not stop the table from opening. The kept reason is
  // raised only when a memo field is used, so the other fields stay readable.
  if (!memo_file_) {
    if (!memo_error_.empty())
      throw EDatabaseError(memo_error_);
    throw EDatabaseError(Format(table_msg::kNoMemoFile, file_name_, GetFieldName(field_no)));
  }
  auto blob = std::make_shared<TBlob>(false);
  memo_file_->Read(*blob, block_no, static_cast<int>(size));
  return Variant(blob);
}

std::string TDBFDBase::EncodeFieldText(int field_no, const Variant& value) const {
  // Only wide text needs converting; every other value is taken as bytes that are already in the
  // table's form.
  if (value.VarType() != varOleStr)
    return value.AsAnsiString();
  std::string bytes;
  char32_t missing = 0;
  const std::string& page = code_page_.empty() ? SystemCodePage() : code_page_;
  // Text that came as UTF-8 is encoded from it, without its UTF-16 form.
  std::string_view utf8;
  const bool encoded = value.Utf8View(utf8)
                           ? TryUtf8ToAnsi(utf8, page, bytes, missing)
                           : TryUnicodeToAnsi(value.AsWideString(), page, bytes, missing);
  if (encoded)
    return bytes;
  std::u16string shown;
  // Builds the character for the message in UTF-16, with a pair above 0xFFFF. For U+1F600 the rest
  // is 0xF600, whose upper bits give 0xD83D and lower ten bits 0xDE00.
  if (missing >= 0x10000) {
    shown.push_back(static_cast<char16_t>(0xD800 + ((missing - 0x10000) >> 10)));
    shown.push_back(static_cast<char16_t>(0xDC00 + ((missing - 0x10000) & 0x3FF)));
  } else {
    shown.push_back(static_cast<char16_t>(missing));
  }
  throw EDatabaseError(Format(table_msg::kCharNotInCodePage, GetFieldName(field_no),
                              Utf16ToUtf8(shown), static_cast<std::int64_t>(missing), code_page_,
                              file_name_));
}

bool TDBFDBase::CheckTextFits(int field_no, std::size_t bytes, std::size_t capacity,
                              const Variant& value) const {
  // Returns false when the text fits and true when it is too long but trim_long_text_ allows
  // cutting it. Without that permission, too long a text throws.
  if (bytes <= capacity)
    return false;
  if (trim_long_text_)
    return true;
  // Characters are what a user counts; they differ from bytes only in multi-byte pages.
  std::size_t characters = bytes;
  if (value.VarType() == varOleStr) {
    // The second half of a surrogate pair is not counted, so such a pair is one character. Three
    // characters of two bytes each give 3 and 6, which selects the message that names both
    // figures.
    characters = 0;
    for (char16_t c : value.AsWideString())
      characters += (c >= 0xDC00 && c <= 0xDFFF) ? 0 : 1;
  }
  if (characters == bytes) {
    throw EDatabaseError(Format(table_msg::kTextTooLong, static_cast<std::int64_t>(bytes),
                                GetFieldName(field_no), static_cast<std::int64_t>(capacity)));
  }
  throw EDatabaseError(Format(table_msg::kTextTooLongBytes, static_cast<std::int64_t>(characters),
                              static_cast<std::int64_t>(bytes), code_page_, GetFieldName(field_no),
                              static_cast<std::int64_t>(capacity)));
}

void TDBFDBase::WriteMemoValue(int field_no, const TVirtualValue& given) {
  if (!memo_file_) {
    if (!memo_error_.empty())
      throw EDatabaseError(memo_error_);
    throw EDatabaseError(Format(table_msg::kNoMemoFile, file_name_, GetFieldName(field_no)));
  }
  // Unicode text goes into a text memo in the table's code page, into a binary memo as
  // its UTF-8 bytes.
  TVirtualValue value = given;
  // Conversion comes before the comparison below, so that old and new content are compared in the
  // bytes the memo would really hold.
  if (given.ValueType == kVirtualText && given.Value.VarType() == varOleStr) {
    if (GetFieldType(field_no) == 'M') {
      value.Value = Variant(EncodeFieldText(field_no, given.Value));
    } else {
      const std::string utf8 = Utf16ToUtf8(given.Value.AsWideString());
      value = TVirtualValue{kVirtualBlob, Variant(TBytes(utf8.begin(), utf8.end()))};
    }
  }
  const TBytes bytes = GetVirtualTypeAsBytes(value);
  bool changed = true;
  if (!GetFieldNull(field_no)) {
    try {
      const Variant old = GetFieldValue(field_no);
      const TBytes old_bytes = old.IsByRef() ? old.AsBlob()->AsBytes() : TBytes{};
      changed = old_bytes != bytes;
    } catch (const Exception&) {
      // An unreadable old memo is simply replaced.
      changed = true;
    }
  }
  // The same content writes nothing, so the field keeps its block number and the memo file does
  // not change.
  if (!changed)
    return;
  // The memo goes first because only its write yields the block number that the field must store.
  // The buffer still has to be written by the caller before the record in the file refers to it.
  const int block = memo_file_->Write(value);
  WriteMemoIndex(field_no, block, static_cast<std::int64_t>(bytes.size()));
}

void TDBFDBase::BaseSetFieldValue(int field_no, TVirtualValue& value, bool /*inserting*/) {
  const char type = GetFieldType(field_no);
  const bool present = VirtualContainsValue(value);
  const std::span<std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case 'C': {
      const std::string text = present ? EncodeFieldText(field_no, value.Value) : std::string();
      // Throws before the field is touched if the text is too long and may not be cut; an absent
      // value arrives here as empty text.
      CheckTextFits(field_no, text.size(), field.size(), value.Value);
      dbf_values::StoreText(field, text);
      return;
    }
    case 'N':
    case 'F': {
      if (!present) {
        std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
        return;
      }
      const std::string text = dbf_values::FormatNumberForField(
          value.Value, static_cast<int>(field.size()), GetFieldNumDecimal(field_no));
      // An empty result means that the number cannot be shown in the field's width, and failing is
      // preferred to storing altered digits.
      if (text.empty()) {
        throw EDatabaseError(Format(table_msg::kNumberTooLong, value.Value.AsAnsiString(),
                                    GetFieldName(field_no), static_cast<int>(field.size())));
      }
      std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
      // Numbers are right-aligned: "1.50" in a six-byte field gets two blanks in front.
      std::memcpy(field.data() + field.size() - text.size(), text.data(), text.size());
      return;
    }
    case 'D': {
      if (!present) {
        std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
        return;
      }
      const std::string digits = dbf_values::DateDigitsOf(value.Value);
      if (digits.empty()) {
        throw EDatabaseError(
            Format(table_msg::kDateTooShort, value.Value.AsAnsiString(), GetFieldName(field_no)));
      }
      std::memcpy(field.data(), digits.data(), std::min(field.size(), digits.size()));
      return;
    }
    case 'L': {
      // A blank is the stored form of an absent logical value, distinct from 'F'.
      field[0] = present ? (dbf_values::AsLogical(value.Value) ? 'T' : 'F') : ' ';
      return;
    }
    case 'M':
    case 'B':
    case 'G': {
      if (type == 'G' && format_ != dfFoxPro2)
        break;
      if (present) {
        WriteMemoValue(field_no, value);
      } else {
        // Block 0 is the reference that the null tests read as no memo.
        WriteMemoIndex(field_no, 0, 0);
      }
      return;
    }
    default:
      break;
  }
  // Writing has no fallback like ForeignFieldValue, so a letter such as 'V' that can be read
  // through the base rules is refused here.
  throw EDatabaseError(Format(table_msg::kUnknownType, std::string(1, type)));
}

bool TDBFDBase::GetFieldNull(int field_no) {
  return BaseGetFieldNull(field_no);
}

Variant TDBFDBase::GetFieldValue(int field_no) {
  return BaseGetFieldValue(field_no);
}

void TDBFDBase::SetFieldValue(int field_no, TVirtualValue& value, bool inserting) {
  BaseSetFieldValue(field_no, value, inserting);
}

// ---------------------------------------------------------------------------------------
// Whole records

bool TDBFDBase::FieldHasFileEffects(int field_no) const {
  // Tells SetFieldValues which fields may change more than the record buffer when they are set,
  // and so must wait for the second pass.
  const char type = GetFieldType(field_no);
  if (GetFieldTypeIsMemo(type))
    return true;
  if (format_ == dfdBaseVII && type == '+')
    return true;
  return format_ == dfVisualFoxPro && type == 'I' && (GetFieldFlags(field_no) & 0x08) != 0;
}

void TDBFDBase::BlankRecord() {
  // Blanks the deletion flag as well, which marks the record as not deleted. Types whose empty
  // form is binary zero are then cleared one by one, since blanks in them would read as a value.
  std::fill(record_buffer_.begin(), record_buffer_.end(), static_cast<std::uint8_t>(' '));
  for (int i = 0; i < field_count_; ++i) {
    const char type = GetFieldType(i);
    if (type != 0 && BlankIsZero(type)) {
      std::span<std::uint8_t> field = FieldBytes(i);
      std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(0));
    }
  }
}

void TDBFDBase::SetFieldValues(TVirtualValues& values, bool inserting) {
  // Values that only change the buffer go first: a bad number or date then fails before
  // any memo is appended or autoincrement counter consumed.
  TVirtualValue missing;
  // With fields NAME 'C', NOTES 'M' and AMOUNT 'N', pass 0 sets NAME and AMOUNT and pass 1 sets
  // NOTES, so a bad AMOUNT fails while the memo file is untouched.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < field_count_; ++i) {
      if (IsNullMaskFeild(i))
        continue;
      if (FieldHasFileEffects(i) != (pass == 1))
        continue;
      // The list may be shorter than the field list: an edit leaves the remaining fields as they
      // are, while an insert sets each of them to an absent value.
      if (static_cast<std::size_t>(i) < values.size()) {
        // An unchanged field keeps its bytes (and its null flag) exactly.
        if (values[static_cast<std::size_t>(i)].NoChange && !inserting)
          continue;
        SetFieldValue(i, values[static_cast<std::size_t>(i)], inserting);
      } else if (inserting) {
        // Reset for each field, because SetFieldValue takes the value by reference and may change
        // it.
        missing = TVirtualValue{};
        SetFieldValue(i, missing, inserting);
      }
    }
  }
}

void TDBFDBase::InsertRecord(TVirtualValues& values) {
  CheckWritable();
  CheckIndexesMaintainable();
  const std::int64_t old_rec_no = rec_no_;
  const TBytes old_buffer = record_buffer_;
  // The header counts records in 32 bits: one more would wrap the count to 0.
  if (GetRecordCount() >= std::numeric_limits<std::uint32_t>::max())
    throw EDatabaseError(
        Format(table_msg::kTableFull, file_name_, static_cast<std::uint32_t>(GetRecordCount())));
  // Numbers start at 0, so the new record's number equals the old count. It must be set before the
  // index entries are added, since AddIndexEntries is given no record number.
  rec_no_ = GetRecordCount();
  try {
    BlankRecord();
    SetFieldValues(values, true);
    AddIndexEntries();
    // The record and the end-of-file mark behind it in one write.
    append_buffer_.assign(record_buffer_.begin(), record_buffer_.end());
    append_buffer_.push_back(kEndOfFile);
    WriteAt(RecordPosition(rec_no_), append_buffer_.data(), append_buffer_.size(),
            record_buffer_.size());
  } catch (...) {
    // Returns to the previous record and its bytes. The count has not been raised yet, so the
    // header does not include the failed record.
    rec_no_ = old_rec_no;
    record_buffer_ = old_buffer;
    throw;
  }
  // The count goes up only once the record is in the file: with 40 records, the new one is number
  // 40 and the header then says 41.
  SetRecordCount(rec_no_ + 1);
  WriteHeader();
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionInsert, {}});
  change_pending_ = false;
}

void TDBFDBase::EditRecord(TVirtualValues& values) {
  CheckWritable();
  // Loads the record afresh, so fields that the caller does not change are written back with their
  // stored bytes.
  if (!ReadRecord())
    throw EDatabaseError(Format(table_msg::kNoCurrentRecord, file_name_));
  CheckIndexesMaintainable();
  CheckIndexEntriesOfBuffer();
  // This copy serves three ends: finding the old index keys, restoring the buffer after a failure,
  // and feeding the rollback log.
  const TBytes before = record_buffer_;
  try {
    SetFieldValues(values, false);
    ReplaceIndexEntries(before);
    WriteRecord();
  } catch (...) {
    record_buffer_ = before;
    throw;
  }
  // The log keeps the whole record as it was before the edit, and only after the write has
  // succeeded, so failed edits are not rolled back.
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionEdit, before});
  change_pending_ = false;
}

void TDBFDBase::RollbackTransaction() {
  CheckWritable();
  CheckIndexesMaintainable();
  // Undone from newest to oldest. When a record was edited twice, the second entry brings back the
  // bytes after the first edit, and the first entry then brings back the original ones.
  for (auto entry = transaction_data_.rbegin(); entry != transaction_data_.rend(); ++entry) {
    rec_no_ = entry->RecNo;
    ReadRecord();
    const TBytes before = record_buffer_;
    switch (entry->Action) {
      case kTransactionInsert:
        // An inserted record is not removed from the file; it is marked deleted and still counts
        // in the header, so later records keep their numbers.
        record_buffer_[0] = '*';
        break;
      case kTransactionEdit:
        // Logged bytes fit only the same record length; with another length the field offsets and
        // the write would no longer match the table.
        XB_ASSERT_MSG(entry->Data.size() == record_buffer_.size(),
                      "rollback record of another record length");
        record_buffer_ = entry->Data;
        break;
      case kTransactionDelete:
        record_buffer_[0] = ' ';
        break;
      default:
        throw EDatabaseError(Format(table_msg::kUnknownAction, static_cast<int>(entry->Action)));
    }
    // The keys are compared with the record as just read, not with the log, so the entries
    // replaced are those of its current content.
    ReplaceIndexEntries(before);
    WriteRecord();
  }
  change_pending_ = false;
}

}  // namespace xb
