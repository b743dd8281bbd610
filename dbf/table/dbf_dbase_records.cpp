// Records of TDBFDBase: navigation, reading and writing records, the common field value
// rules, whole-record insert and edit with index maintenance, and the rollback log.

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

// The least sort memory a tag of a REINDEX gets, however many tags share the budget
// (capped by the budget itself, so a small budget set for a test stays small).
constexpr std::size_t kMinTagSortBudget = 64 * 1024;

// Tags are told apart by name without regard to ASCII letter case.
std::string UpperTagName(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

constexpr std::uint8_t kEndOfFile = 0x1A;  // DBF_RECORD_EOF
// Sequential reads fetch this many bytes of records at once.
constexpr std::size_t kReadAheadBytes = 32768;

}  // namespace

// ---------------------------------------------------------------------------------------
// Navigation

void TDBFDBase::First() {
  rec_no_ = GetRecordCount() > 0 ? 0 : -1;
}

void TDBFDBase::Next() {
  if (!Eof())
    ++rec_no_;
}

bool TDBFDBase::Eof() const {
  return rec_no_ >= GetRecordCount();
}

std::int64_t TDBFDBase::GetRecordCount() const {
  return LoadLE32(header_.data() + 4);
}

void TDBFDBase::SetRecordCount(std::int64_t count) {
  StoreLE32(header_.data() + 4, static_cast<std::uint32_t>(count));
}

int TDBFDBase::TagRecNo() const {
  if (rec_no_ + 1 > std::numeric_limits<std::int32_t>::max())
    throw EDatabaseError(Format(table_msg::kRecordPastTags, rec_no_ + 1, file_name_));
  return static_cast<int>(rec_no_ + 1);
}

std::uint64_t TDBFDBase::RecordPosition(std::int64_t rec_no) const {
  return static_cast<std::uint64_t>(GetHeaderLength()) +
         static_cast<std::uint64_t>(rec_no) * static_cast<std::uint64_t>(GetRecordLength());
}

// ---------------------------------------------------------------------------------------
// Reading and writing records

std::size_t TDBFDBase::FetchRecord(std::int64_t rec_no, std::uint8_t* out, std::size_t count) {
  const std::uint64_t position = RecordPosition(rec_no);
  if (position == 0)
    throw EDatabaseError(table_msg::kSeekError);
  // A record inside the read-ahead window comes from memory.
  if (rec_no >= read_ahead_first_ &&
      static_cast<std::size_t>(rec_no - read_ahead_first_ + 1) * count <= read_ahead_.size()) {
    std::memcpy(out,
                read_ahead_.data() + static_cast<std::size_t>(rec_no - read_ahead_first_) * count,
                count);
    last_fetched_ = rec_no;
    return count;
  }
  const bool sequential = last_fetched_ >= 0 && rec_no == last_fetched_ + 1;
  last_fetched_ = rec_no;
  read_ahead_.clear();
  read_ahead_first_ = -1;
  if (sequential && count < kReadAheadBytes && rec_no + 1 < GetRecordCount()) {
    const std::size_t records = std::min<std::size_t>(
        kReadAheadBytes / count, static_cast<std::size_t>(GetRecordCount() - rec_no));
    read_ahead_.resize(records * count);
    const std::size_t got = stream_->ReadAt(position, read_ahead_.data(), read_ahead_.size());
    read_ahead_.resize(got - got % count);
    if (!read_ahead_.empty()) {
      read_ahead_first_ = rec_no;
      std::memcpy(out, read_ahead_.data(), count);
      return count;
    }
  }
  // Random access, or a short file: read exactly this record.
  return stream_->ReadAt(position, out, count);
}

bool TDBFDBase::ReadRecord() {
  if (rec_no_ < 0)
    return false;
  XB_ASSERT_MSG(stream_ != nullptr, "ReadRecord on a table that is not open");
  const std::size_t length = record_buffer_.size();
  const std::size_t got = FetchRecord(rec_no_, record_buffer_.data(), length);
  if (got < length) {
    if (got >= 1 && record_buffer_[0] == kEndOfFile) {
      // The data ends early with the end-of-file byte: the header over-counts. The count
      // is corrected in memory only, as a read never writes; the next change of ours
      // writes the header with it. Tags counted against the old count must be counted
      // again.
      SetRecordCount(rec_no_);
      tag_stale_.clear();
      live_records_ = -1;
      count_stamped_ = false;
      count_settled_ = false;
      counts_rechecked_ = false;
    } else {
      throw EDatabaseError(Format(table_msg::kReadShort, got, length));
    }
  }
  return true;
}

void TDBFDBase::CheckWritable() const {
  if (read_only_)
    throw EDatabaseError(Format(table_msg::kReadOnly, file_name_));
  XB_ASSERT_MSG(stream_ != nullptr, "write to a table that is not open");
  const std::string problem = WriteProblem();
  if (!problem.empty())
    throw EDatabaseError(problem);
}

void TDBFDBase::WriteAt(std::uint64_t position, const std::uint8_t* data, std::size_t count) {
  CheckWritable();
  // Any write may change bytes the read-ahead window holds.
  read_ahead_.clear();
  read_ahead_first_ = -1;
  const std::size_t written = stream_->WriteAt(position, data, count);
  if (written != count) {
    // A refusal of the system (a file past the largest size the file system or the process
    // limit allows, a full disk) says why and where; the count alone would not.
    const std::string reason = stream_->LastErrorText();
    std::string message = Format(table_msg::kWrittenShort, written, count);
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
  WriteAt(position, record_buffer_.data(), record_buffer_.size());
}

void TDBFDBase::WriteHeader() {
  WriteAt(0, header_.data(), static_cast<std::size_t>(header_size_));
}

void TDBFDBase::WriteField(int field_no) {
  const std::span<const std::uint8_t> descriptor = GetField(field_no);
  WriteAt(static_cast<std::uint64_t>(header_size_) +
              static_cast<std::uint64_t>(field_no) * static_cast<std::uint64_t>(descriptor_size_),
          descriptor.data(), descriptor.size());
}

bool TDBFDBase::GetRecordDeleted() const {
  return !record_buffer_.empty() && record_buffer_[0] == '*';
}

void TDBFDBase::SetRecordDeleted(bool deleted) {
  CheckWritable();
  if (!ReadRecord())
    throw EDatabaseError(Format(table_msg::kNoCurrentRecord, file_name_));
  CheckIndexesMaintainable();
  CheckIndexEntriesOfBuffer();
  const TBytes before = record_buffer_;
  record_buffer_[0] = deleted ? '*' : ' ';
  try {
    ReplaceIndexEntries(before);
    WriteRecord();
  } catch (...) {
    record_buffer_ = before;
    throw;
  }
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionDelete, {}});
  change_pending_ = false;
}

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
  const std::string text = dbf_values::Trimmed(FieldBytes(field_no));
  if (text.empty())
    return 0;
  std::int64_t block = 0;
  if (!dbf_values::ParseInteger(text, block)) {
    throw EConvertError(Format("'%s' is not a valid integer value", text));
  }
  if (block <= 0 || block > INT32_MAX)
    return 0;
  return static_cast<std::int32_t>(block);
}

bool TDBFDBase::BaseGetFieldNull(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case 'C':
      return dbf_values::TrimmedRight(field).empty();
    case 'D': {
      // Some writers zero-fill a record and never store the date; "00000000" is no date.
      const std::string text = dbf_values::Trimmed(field);
      return text.empty() || text == "00000000";
    }
    case 'L':
      return !dbf_values::IsLogicalLetter(field[0]);
    case 'F':
    case 'N':
      // Blank, zero-filled, and all-'*' (a value that did not fit) hold no number.
      return dbf_values::IsBlankNumber(field);
    case 'M':
    case 'B':
    case 'G': {
      if (type == 'G' && format_ != dfFoxPro2)
        break;
      if (type == 'B' && IsBinaryDouble(field_no))
        return false;
      const std::string text = dbf_values::Trimmed(field);
      if (text.empty())
        return true;
      std::int64_t block = 0;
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
      return false;
    case 'B':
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
  throw EDatabaseError(Format(table_msg::kUnknownType, std::string(1, type)));
}

Variant TDBFDBase::ForeignFieldValue(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  auto need = [&](std::size_t size) {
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
      break;
    case 'Y':
      need(8);
      return Variant::FromCurrency(static_cast<std::int64_t>(LoadLE64(field.data())));
    case 'T':
      need(8);
      return Variant::FromDateTime(
          FoxDateTimeToDateTime(static_cast<std::int32_t>(LoadLE32(field.data())),
                                static_cast<std::int32_t>(LoadLE32(field.data() + 4))));
    case '@':
      need(8);
      return Variant::FromDateTime(DBaseTimeStampToDateTime(field));
    case '+':
      need(4);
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
      if (dbf_values::IsBlankNumber(field))
        return Variant(0);
      return Variant(dbf_values::Trimmed(field));
    }
    case 'D': {
      const std::string text = dbf_values::Trimmed(field);
      if (text.empty() || text == "00000000")
        return Variant::FromDateTime(0);
      return Variant::FromDateTime(dbf_values::DigitsToDate(text));
    }
    case 'L': {
      const int logical = dbf_values::LogicalValue(field[0]);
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
  if (value.VarType() != varOleStr)
    return value.AsAnsiString();
  const std::u16string& text = value.AsWideString();
  std::string bytes;
  char32_t missing = 0;
  if (TryUnicodeToAnsi(text, code_page_.empty() ? SystemCodePage() : code_page_, bytes, missing))
    return bytes;
  std::u16string shown;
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
  if (bytes <= capacity)
    return false;
  if (trim_long_text_)
    return true;
  // Characters are what a user counts; they differ from bytes only in multi-byte pages.
  std::size_t characters = bytes;
  if (value.VarType() == varOleStr) {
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
  if (!changed)
    return;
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
      if (text.empty()) {
        throw EDatabaseError(Format(table_msg::kNumberTooLong, value.Value.AsAnsiString(),
                                    GetFieldName(field_no), static_cast<int>(field.size())));
      }
      std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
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
        WriteMemoIndex(field_no, 0, 0);
      }
      return;
    }
    default:
      break;
  }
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
  const char type = GetFieldType(field_no);
  if (GetFieldTypeIsMemo(type))
    return true;
  if (format_ == dfdBaseVII && type == '+')
    return true;
  return format_ == dfVisualFoxPro && type == 'I' && (GetFieldFlags(field_no) & 0x08) != 0;
}

void TDBFDBase::BlankRecord() {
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
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < field_count_; ++i) {
      if (IsNullMaskFeild(i))
        continue;
      if (FieldHasFileEffects(i) != (pass == 1))
        continue;
      if (static_cast<std::size_t>(i) < values.size()) {
        // An unchanged field keeps its bytes (and its null flag) exactly.
        if (values[static_cast<std::size_t>(i)].NoChange && !inserting)
          continue;
        SetFieldValue(i, values[static_cast<std::size_t>(i)], inserting);
      } else if (inserting) {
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
  rec_no_ = GetRecordCount();
  try {
    BlankRecord();
    SetFieldValues(values, true);
    AddIndexEntries();
    WriteRecord();
    const std::uint8_t eof = kEndOfFile;
    WriteAt(RecordPosition(rec_no_ + 1), &eof, 1);
  } catch (...) {
    rec_no_ = old_rec_no;
    record_buffer_ = old_buffer;
    throw;
  }
  SetRecordCount(rec_no_ + 1);
  WriteHeader();
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionInsert, {}});
  change_pending_ = false;
}

void TDBFDBase::EditRecord(TVirtualValues& values) {
  CheckWritable();
  if (!ReadRecord())
    throw EDatabaseError(Format(table_msg::kNoCurrentRecord, file_name_));
  CheckIndexesMaintainable();
  CheckIndexEntriesOfBuffer();
  const TBytes before = record_buffer_;
  try {
    SetFieldValues(values, false);
    ReplaceIndexEntries(before);
    WriteRecord();
  } catch (...) {
    record_buffer_ = before;
    throw;
  }
  if (in_transaction_)
    transaction_data_.push_back({rec_no_, kTransactionEdit, before});
  change_pending_ = false;
}

void TDBFDBase::RollbackTransaction() {
  CheckWritable();
  CheckIndexesMaintainable();
  for (auto entry = transaction_data_.rbegin(); entry != transaction_data_.rend(); ++entry) {
    rec_no_ = entry->RecNo;
    ReadRecord();
    const TBytes before = record_buffer_;
    switch (entry->Action) {
      case kTransactionInsert:
        record_buffer_[0] = '*';
        break;
      case kTransactionEdit:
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
    ReplaceIndexEntries(before);
    WriteRecord();
  }
  change_pending_ = false;
}

// ---------------------------------------------------------------------------------------
// Index maintenance

void TDBFDBase::CheckIndexesMaintainable(bool stale_too) {
  if (index_kind_ == 0 || !index_file_)
    return;
  if (stale_too && !counts_rechecked_) {
    // Answers found for a search may be older than another program's change since: before
    // the first change of ours the files must still be in the state they were counted in.
    const index_counts::TCountFiles counted = count_files_;
    const bool was_stamped = count_stamped_;
    StampCountFiles();
    if (!was_stamped || !count_stamped_ || !(counted.table_stamp == count_files_.table_stamp) ||
        !(counted.index_stamp == count_files_.index_stamp)) {
      tag_stale_.clear();
      live_records_ = -1;
    }
    counts_rechecked_ = true;
  }
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    std::string reason;
    if (!index_file_->GetIndexIsEvaluable(tag)) {
      reason = index_file_->GetIndexNotEvaluableReason(tag);
    } else if (stale_too) {
      reason = TagStaleReason(tag);
    }
    if (!reason.empty()) {
      throw EDatabaseError(Format(table_msg::kIndexNotMaintainable, file_name_,
                                  index_file_->GetIndexName(tag), index_file_->FileName(), reason));
    }
  }
  if (stale_too) {
    // The change that follows keeps every tag in step; one that failed part-way may not
    // have, and nothing learnt in this open is remembered for others then.
    if (change_pending_)
      counts_unsure_ = true;
    changed_records_ = true;
    change_pending_ = true;
    live_records_ = -1;
    count_stamped_ = false;  // our writes move the stamps: nothing to recall under the old
  }
}

void TDBFDBase::StampCountFiles() {
  count_files_.table = file_name_;
  count_files_.index = index_file_->FileName();
  count_stamped_ = file_system_.GetFileStamp(count_files_.table, count_files_.table_stamp) &&
                   file_system_.GetFileStamp(count_files_.index, count_files_.index_stamp);
  // A file written within the clock tick of its stamp can be written again in that tick
  // without a new stamp. Two seconds cover coarse kernel ticks and two-second file systems.
  constexpr std::int64_t kSettleNs = 2'000'000'000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  count_settled_ = count_stamped_ && now - count_files_.table_stamp.modified_ns >= kSettleNs &&
                   now - count_files_.index_stamp.modified_ns >= kSettleNs;
}

bool TDBFDBase::GetIndexOwnerTagStale(int tag_no) {
  return index_file_ && !TagStaleReason(tag_no).empty();
}

std::string TDBFDBase::TagStaleReason(int tag_no) {
  if (index_kind_ == 0 || !index_file_)
    return std::string();
  const std::string name = UpperTagName(index_file_->GetIndexName(tag_no));
  auto known = tag_stale_.find(name);
  if (known != tag_stale_.end())
    return known->second;
  if (!count_stamped_)
    StampCountFiles();
  std::string reason;
  if (count_stamped_ && index_counts::Recall(count_files_, name, reason)) {
    tag_stale_[name] = reason;
    return reason;
  }
  const TIndexFilterKind filter = index_file_->GetIndexFilterKind(tag_no);
  // Other filters, and unique tags (one entry per distinct key), give no expected count.
  if ((filter == ifkNone || filter == ifkNotDeleted) && !index_file_->GetIndexIsUnique(tag_no)) {
    std::int64_t expected = GetRecordCount();
    if (filter == ifkNotDeleted) {
      if (live_records_ < 0) {
        // Searches ask in the middle of scans: the current record and its bytes stay.
        const std::int64_t saved_rec_no = rec_no_;
        const TBytes saved_buffer = record_buffer_;
        std::int64_t live = 0;
        try {
          for (rec_no_ = 0; rec_no_ < GetRecordCount(); ++rec_no_) {
            ReadRecord();
            if (rec_no_ < GetRecordCount() && !GetRecordDeleted())
              ++live;
          }
        } catch (...) {
          rec_no_ = saved_rec_no;
          record_buffer_ = saved_buffer;
          throw;
        }
        rec_no_ = saved_rec_no;
        record_buffer_ = saved_buffer;
        live_records_ = live;
      }
      expected = live_records_;
    }
    const int keys = index_file_->CountTagEntries(tag_no);
    if (keys != expected)
      reason = Format(table_msg::kIndexStale, keys, expected);
  }
  if (reason.empty())
    reason = FirstKeyReason(tag_no);
  tag_stale_[name] = reason;
  if (count_stamped_ && count_settled_)
    index_counts::Remember(count_files_, name, reason);
  return reason;
}

std::string TDBFDBase::FirstKeyReason(int tag_no) {
  if (!index_file_->GetIndexIsEvaluable(tag_no))
    return std::string();
  TDBFPath first(index_file_->GetLeftmostEntry(tag_no));
  TIndexNodeEntry entry;
  if (!first || !index_file_->GetPathEntry(first.get(), tag_no, entry) || entry.RecNo < 1 ||
      entry.RecNo > GetRecordCount())
    return std::string();
  const std::int64_t saved = rec_no_;
  const TBytes buffer = record_buffer_;
  TBytes key;
  bool member = false;
  try {
    rec_no_ = entry.RecNo - 1;
    ReadRecord();
    member = TagKeyOfBuffer(tag_no, key);
  } catch (...) {
    rec_no_ = saved;
    record_buffer_ = buffer;
    throw;
  }
  rec_no_ = saved;
  record_buffer_ = buffer;
  if (member && key.size() == entry.Key.size() &&
      index_file_->CompareTagKeys(tag_no, key.data(), entry.Key.data()) == 0)
    return std::string();
  return Format(table_msg::kIndexKeyRule, entry.RecNo);
}

void TDBFDBase::RememberCountsAfterChanges() {
  std::map<std::string, std::string> reasons;
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    const std::string name = UpperTagName(index_file_->GetIndexName(tag));
    auto known = tag_stale_.find(name);
    if (known == tag_stale_.end())
      return;  // a tag added since the counts: unknown
    reasons[name] = known->second;
  }
  index_counts::TCountFiles files;
  files.table = file_name_;
  files.index = index_file_->FileName();
  if (file_system_.GetFileStamp(files.table, files.table_stamp) &&
      file_system_.GetFileStamp(files.index, files.index_stamp)) {
    index_counts::RememberAll(files, reasons);
  }
}

TVirtualValue TDBFDBase::StoredValue(int field_no) {
  // A null value keys as null (a null marker in tags that have one), a blank date as no
  // date rather than the date 1899-12-30 it reads as.
  if (GetFieldNull(field_no) ||
      (GetFieldType(field_no) == 'D' && dbf_values::Trimmed(FieldBytes(field_no)).empty())) {
    return TVirtualValue{kVirtualNull, Variant::Null()};
  }
  Variant value = GetFieldValue(field_no);
  return TVirtualValue{GetVirtualValueType(value), std::move(value)};
}

dbf_keys::KeyRequest TDBFDBase::IndexKeyRequest(int tag_no) const {
  XB_ASSERT_MSG(index_file_ != nullptr, Format("table %s has no index file", file_name_));
  dbf_keys::KeyRequest r;
  r.key_type = index_file_->GetIndexKeyType(tag_no);
  r.key_length = index_file_->GetIndexKeyLength(tag_no);
  r.nullable = index_file_->GetIndexNullable(tag_no);
  r.expression = index_file_->GetIndexExpression(tag_no);
  // The evaluator already applied every function of an expression tag: the key builders
  // take its value as it is.
  if (r.expression.Key && r.expression.Key->PlainField() < 0)
    r.expression = TDBFExpressionValue();
  r.tag_name = index_file_->GetIndexName(tag_no);
  return r;
}

void TDBFDBase::ReindexTable() {
  if (!Active() && !Open())
    throw EDatabaseError(Format(table_msg::kCannotOpen, file_name_));
  if (index_kind_ == 0 || !index_file_)
    return;
  CheckWritable();
  CheckIndexesMaintainable(/*stale_too=*/false);
  const std::int64_t saved = rec_no_;
  // Until the rebuild completes the tags are in no known state.
  changed_records_ = false;
  tag_stale_.clear();
  count_stamped_ = false;
  counts_rechecked_ = false;
  index_file_->ZapIndex();
  // Each tag is built bottom-up from its entries in key order, node by node, instead of
  // one tree insert per record: the entries are sorted in a fixed budget (runs beyond it
  // go to scratch files beside the index file, removed afterwards, also on failure).
  const int tags = index_file_->GetIndexCount();
  const std::size_t share =
      std::max(reindex_sort_budget_ / static_cast<std::size_t>(std::max(tags, 1)),
               std::min(kMinTagSortBudget, reindex_sort_budget_));
  std::vector<std::unique_ptr<TIndexEntrySorter>> sorters;
  for (int tag = 0; tag < tags; ++tag) {
    sorters.push_back(std::make_unique<TIndexEntrySorter>(
        *index_file_, tag, file_system_, index_file_->FileName() + ".run" + std::to_string(tag + 1),
        share));
  }
  std::vector<TBytes> keys(static_cast<std::size_t>(tags));
  std::vector<bool> member(static_cast<std::size_t>(tags), false);
  for (rec_no_ = 0; rec_no_ < GetRecordCount(); ++rec_no_) {
    ReadRecord();
    if (rec_no_ >= GetRecordCount())
      break;
    for (std::size_t tag = 0; tag < keys.size(); ++tag)
      member[tag] = TagKeyOfBuffer(static_cast<int>(tag), keys[tag]);
    for (std::size_t tag = 0; tag < keys.size(); ++tag) {
      if (member[tag])
        sorters[tag]->Add(keys[tag].data(), TagRecNo());
    }
  }
  for (std::unique_ptr<TIndexEntrySorter>& sorter : sorters) {
    sorter->BuildTag();
    sorter.reset();
  }
  rec_no_ = saved;
  tag_stale_.clear();
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag)
    tag_stale_[UpperTagName(index_file_->GetIndexName(tag))] = std::string();
  live_records_ = -1;
  counts_rechecked_ = true;
  changed_records_ = true;
  change_pending_ = false;
}

TKeyValue TDBFDBase::KeyFieldValue(int field_no) {
  TKeyValue v;
  const char type = GetFieldType(field_no);
  switch (type) {
    case 'C':
    case 'V':
      v.Type = 'C';
      break;
    case 'D':
      v.Type = 'D';
      break;
    case 'L':
      v.Type = 'L';
      break;
    case 'T':
    case '@':
      v.Type = 'T';
      break;
    default:
      v.Type = 'N';
      break;
  }
  if (GetFieldNull(field_no)) {
    v.Null = true;
    return v;
  }
  const std::span<const std::uint8_t> bytes = std::as_const(*this).FieldBytes(field_no);
  const std::string raw(bytes.begin(), bytes.end());
  switch (type) {
    case 'C':
      v.Text = raw;
      return v;
    case 'V': {
      Variant value = GetFieldValue(field_no);
      v.Text = value.IsEmptyOrNull() ? std::string() : value.AsAnsiString();
      return v;
    }
    case 'N':
    case 'F': {
      const std::string text = dbf_values::Trimmed(bytes);
      v.Number = text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
      v.Decimals = GetIndexOwnerFieldDecimals(field_no);
      return v;
    }
    case 'D': {
      const std::string digits = dbf_values::Trimmed(bytes);
      int y = 0, m = 0, d = 0;
      v.BlankDate =
          !(digits.size() == 8 && std::sscanf(digits.c_str(), "%4d%2d%2d", &y, &m, &d) == 3 &&
            TryEncodeDate(y, m, d, v.Date));
      return v;
    }
    case 'L':
      v.Logical = !raw.empty() && std::strchr("TtYy", raw[0]) != nullptr && raw[0] != 0;
      return v;
    default:
      break;
  }
  Variant value = GetFieldValue(field_no);
  if (value.IsEmptyOrNull())
    return v;
  if (v.Type == 'T') {
    v.Date = value.AsDateTime();
    v.BlankDate = false;
  } else {
    v.Number = value.AsDouble();
    v.Decimals = type == 'Y' ? 4 : GetIndexOwnerFieldDecimals(field_no);
  }
  return v;
}

namespace {

// The value an evaluated key expression hands to the key builders.
TVirtualValue KeyInput(const TKeyValue& v) {
  if (v.Null)
    return TVirtualValue{kVirtualNull, Variant::Null()};
  switch (v.Type) {
    case 'C':
      return TVirtualValue{kVirtualText, Variant(v.Text)};
    case 'N':
      return TVirtualValue{kVirtualFloat, Variant(v.Number)};
    case 'L':
      return TVirtualValue{kVirtualInteger, Variant(v.Logical)};
    default:
      if (v.BlankDate)
        return TVirtualValue{kVirtualNull, Variant::Null()};
      return TVirtualValue{kVirtualFloat, Variant::FromDateTime(v.Date)};
  }
}

}  // namespace

bool TDBFDBase::TagKeyOfBuffer(int tag, TBytes& key) {
  const TDBFExpressionValue e = index_file_->GetIndexExpression(tag);
  if (!e.Key)
    return false;
  if (e.Filter && !e.Filter->IsTrue(*this))
    return false;
  const int field_no = e.Key->PlainField();
  if (field_no >= 0)
    key = GetIndexKeyData(StoredValue(field_no), field_no, tag);
  else
    key = GetIndexKeyData(KeyInput(e.Key->Evaluate(*this)), -1, tag);
  return !key.empty();
}

void TDBFDBase::PromoteUniqueKey(int tag, int rec_no, const TBytes& key) {
  const std::int64_t saved = rec_no_;
  const TBytes buffer = record_buffer_;
  int heir = 0;
  TBytes other;
  try {
    for (rec_no_ = 0; rec_no_ < GetRecordCount() && heir == 0; ++rec_no_) {
      if (rec_no_ + 1 == rec_no)
        continue;
      ReadRecord();
      if (TagKeyOfBuffer(tag, other) && other == key)
        heir = TagRecNo();
    }
  } catch (...) {
    rec_no_ = saved;
    record_buffer_ = buffer;
    throw;
  }
  rec_no_ = saved;
  record_buffer_ = buffer;
  if (heir > 0)
    index_file_->Add(tag, heir, key.data());
}

void TDBFDBase::AddIndexEntries() {
  if (index_kind_ == 0 || !index_file_)
    return;
  // Every key first: a value no tag can key then fails before any tag changed.
  const int count = index_file_->GetIndexCount();
  std::vector<TBytes> keys(static_cast<std::size_t>(count));
  std::vector<bool> member(static_cast<std::size_t>(count), false);
  for (int tag = 0; tag < count; ++tag)
    member[static_cast<std::size_t>(tag)] =
        TagKeyOfBuffer(tag, keys[static_cast<std::size_t>(tag)]);
  for (int tag = 0; tag < count; ++tag) {
    if (member[static_cast<std::size_t>(tag)])
      index_file_->Add(tag, TagRecNo(), keys[static_cast<std::size_t>(tag)].data());
  }
}

void TDBFDBase::CheckIndexEntriesOfBuffer() {
  if (index_kind_ == 0 || !index_file_)
    return;
  // A tag without the entry of the record as stored means another program changed the
  // record without its index (the entry count still matching): a change would leave the
  // old key behind, so it stops before anything is written.
  for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
    TBytes key;
    if (!TagKeyOfBuffer(tag, key) || index_file_->HasEntry(tag, TagRecNo(), key.data()))
      continue;
    // A unique tag holds a key once, for another record with it.
    bool found = false;
    if (index_file_->GetIndexIsUnique(tag)) {
      TDBFPath path(index_file_->FindFirstEntry(tag, key.data(), found));
    }
    if (!found) {
      throw EDatabaseError(
          Format(table_msg::kIndexOutOfStep, index_file_->GetIndexName(tag), file_name_));
    }
  }
}

void TDBFDBase::ReplaceIndexEntries(const TBytes& before) {
  if (index_kind_ == 0 || !index_file_)
    return;
  // Keys are built from the stored bytes on both sides, so the entry removed is exactly the
  // one an earlier change added. All keys are built before any tag changes.
  const TBytes after = record_buffer_;
  const int count = index_file_->GetIndexCount();
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<TBytes> old_keys(n);
  std::vector<TBytes> new_keys(n);
  std::vector<bool> old_member(n, false);
  std::vector<bool> new_member(n, false);
  record_buffer_ = before;
  try {
    for (std::size_t tag = 0; tag < n; ++tag)
      old_member[tag] = TagKeyOfBuffer(static_cast<int>(tag), old_keys[tag]);
  } catch (...) {
    record_buffer_ = after;
    throw;
  }
  record_buffer_ = after;
  for (std::size_t tag = 0; tag < n; ++tag)
    new_member[tag] = TagKeyOfBuffer(static_cast<int>(tag), new_keys[tag]);
  for (std::size_t tag = 0; tag < n; ++tag) {
    if (new_member[tag] && old_member[tag] && new_keys[tag] == old_keys[tag])
      continue;
    const int t = static_cast<int>(tag);
    bool promote = false;
    if (old_member[tag]) {
      // Only the record that owns a unique key has its entry; losing it hands the key on.
      promote = index_file_->GetIndexIsUnique(t) &&
                index_file_->HasEntry(t, TagRecNo(), old_keys[tag].data());
      index_file_->Delete(t, TagRecNo(), old_keys[tag].data());
    }
    if (new_member[tag])
      index_file_->Add(t, TagRecNo(), new_keys[tag].data());
    if (promote)
      PromoteUniqueKey(t, TagRecNo(), old_keys[tag]);
  }
}

}  // namespace xb
