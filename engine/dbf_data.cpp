#include "engine/dbf_data.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/decimal_text.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/table_code_page.h"
#include "engine/index_scan.h"
#include "engine/messages.h"

namespace xb {

namespace {

// The bookmarks (rowids) a scan's rowid constraints leave, first to last. Only integer
// values narrow the range: a real or a text value may still compare in ways SQLite decides,
// so those rows go to the row test.
struct RowidRange {
  std::int64_t first = 1;                                        // lowest bookmark allowed
  std::int64_t last = std::numeric_limits<std::int64_t>::max();  // highest bookmark allowed
};

RowidRange RowidRangeOf(const TVirtualConstraints& constraints) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  RowidRange range;
  for (const TVirtualConstraint& c : constraints) {
    if (c.FieldIndex != kRowidFieldIndex || c.Value.ValueType != kVirtualInteger)
      continue;
    const std::int64_t v = c.Value.Value.AsInt64();
    switch (c.Operation) {
      case kOpEqual:
        range.first = std::max(range.first, v);
        range.last = std::min(range.last, v);
        break;
      case kOpGreater:
        if (v == kMax)
          range.last = 0;  // nothing is greater
        else
          range.first = std::max(range.first, v + 1);
        break;
      case kOpGreaterEqual:
        range.first = std::max(range.first, v);
        break;
      case kOpLess:
        range.last = std::min(range.last, v == kMin ? 0 : v - 1);
        break;
      case kOpLessEqual:
        range.last = std::min(range.last, v);
        break;
      default:
        break;
    }
  }
  return range;
}

// Optional sign, digits, optional point and digits, at least one digit: a numeric field's
// text as writers store it.
bool IsPlainDecimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+'))
    ++i;
  bool digit = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c == '.' && !point)
      point = true;
    else
      return false;
  }
  return digit;
}

// The write lock covers the area where programs of the xBase family lock records and
// whole files with fcntl (one byte per record counted down from 0x7FFFFFFE, or up from
// 1,000,000,000): they wait for a statement of ours, and it waits for their locks. The
// area lies past the data, so the bytes stay readable for everyone.
constexpr std::uint64_t kLockAreaStart = 1000000000;
constexpr std::uint64_t kLockAreaLength = 0x80000000ULL - kLockAreaStart;
// How long a statement waits for another program's lock before it fails.
constexpr int kLockWaitMs = 5000;

bool BadTableName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return true;
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

// Whether SQLite's numeric affinity might turn the text into a number: after leading
// blanks it starts like a number. A superset of the texts that convert.
bool MayReadAsNumber(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r'))
    ++i;
  if (i == s.size())
    return false;
  const char c = s[i];
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A column name as SQLite compares it: its UTF-8 text with ASCII letters folded.
std::string ColumnKey(const std::string& name) {
  std::string key = name;
  for (char& c : key)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

// A field without a name (all zero bytes) would make the column declaration invalid SQL:
// it gets the name "FIELD" followed by its 1-based position.
void GiveEmptyNamesAName(TVirtualFieldDescs& descs) {
  for (std::size_t i = 0; i < descs.size(); ++i) {
    if (descs[i].Name.empty())
      descs[i].Name = "FIELD" + std::to_string(i + 1);
  }
}

// Some writers repeat a field name; SQLite refuses a declaration with a repeated column.
// The first field keeps its name, the next ones get "#2", "#3", ... (a number that no other
// column uses yet). Columns keep their positions, so column i is still field i.
void MakeColumnNamesUnique(TVirtualFieldDescs& descs) {
  std::unordered_set<std::string> used;
  for (const TVirtualFieldDesc& d : descs)
    used.insert(ColumnKey(d.Name));
  std::unordered_set<std::string> seen;
  for (TVirtualFieldDesc& d : descs) {
    if (seen.insert(ColumnKey(d.Name)).second)
      continue;
    for (int n = 2;; ++n) {
      const std::string candidate = d.Name + "#" + std::to_string(n);
      if (used.insert(ColumnKey(candidate)).second) {
        d.Name = candidate;
        seen.insert(ColumnKey(candidate));
        break;
      }
    }
  }
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftFixedChar || t == ftFixedWideChar ||
         t == ftMemo || t == ftWideMemo;
}

}  // namespace

// The UTF-8 text of a text value (Unicode, or 8-bit text of the system code page).
std::string Utf8Text(const Variant& value) {
  if (value.VarType() == varOleStr)
    return Utf16ToUtf8(value.AsWideString());
  return AnsiToUtf8(value.AsAnsiString());
}

FieldKind KindOf(TFieldType t) {
  if (t == ftString || t == ftFixedChar)
    return FieldKind::kText;
  // Every number but the unsigned 64-bit one, which SQLite's integers may not hold.
  if (IsNumberType(t) && t != ftUInt64)
    return FieldKind::kNumber;
  // Dates, logicals, memos and binary values: how they compare in SQLite depends on the
  // form the module hands them over in (text, number, blob). The rows pass and SQLite
  // decides.
  return FieldKind::kOther;
}

void CheckCodePageOption(const std::string& value) {
  if (value.empty() || IsSystemCodePageOption(value))
    return;
  if (NormalizeCodePageName(value).empty())
    throw EDatabaseError(Format(engine_msg::kUnknownCodePage, value));
}

namespace {

// Rethrows the exception being handled with its message passed through `wrap`, keeping its
// kind (callers and SQLite's result codes tell errors apart by it). Call inside a catch.
template <class Wrap>
[[noreturn]] void RethrowWrapped(Wrap&& wrap) {
  try {
    throw;
  } catch (const ESQLiteError& e) {
    throw ESQLiteError(wrap(e.what()), e.ErrorCode());
  } catch (const EFOpenError& e) {
    throw EFOpenError(wrap(e.what()));
  } catch (const EAssertionFailed& e) {
    throw EAssertionFailed(wrap(e.what()));
  } catch (const EConvertError& e) {
    throw EConvertError(wrap(e.what()));
  } catch (const EVirtualQueryError& e) {
    throw EVirtualQueryError(wrap(e.what()));
  } catch (const EDatabaseError& e) {
    throw EDatabaseError(wrap(e.what()));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw EDatabaseError(wrap(e.what()));
  }
}

[[noreturn]] void RethrowWithPrefix(const std::string& prefix) {
  RethrowWrapped([&](const char* message) { return prefix + message; });
}

// Field bytes as a user can compare them with the file: quoted, printable ASCII as it is,
// every other byte as \xNN.
std::string BytesText(std::span<const std::uint8_t> bytes) {
  std::string out = "\"";
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out += static_cast<char>(b);
    } else {
      out += Format("\\x%.2X", static_cast<int>(b));
    }
  }
  return out + "\"";
}

}  // namespace

TDBFData::TDBFData(UnreadableTag, TFileSystem& file_system, const std::string& path,
                   const std::string& table_name, const std::string& reason)
    : file_system_(file_system), path_(path), table_name_(table_name), unreadable_(reason) {
  if (BadTableName(table_name))
    throw EDatabaseError(Format(engine_msg::kBadTableName, table_name));
  table_ = CreateDBFTable(dfdBaseIII, file_system_, path_, table_name_);
}

std::unique_ptr<TDBFData> TDBFData::MakeUnreadable(TFileSystem& file_system,
                                                   const std::string& path,
                                                   const std::string& table_name,
                                                   const std::string& reason) {
  return std::unique_ptr<TDBFData>(
      new TDBFData(UnreadableTag{}, file_system, path, table_name, reason));
}

std::string TDBFData::SQLName() const {
  return table_name_.substr(0, table_name_.size() - ExtensionOf(table_name_).size());
}

std::string TDBFData::InContext(const std::string& message) const {
  return Format(engine_msg::kTableContext, SQLName(), table_name_) + message;
}

TDBFData::TDBFData(TFileSystem& file_system, const std::string& path, const std::string& table_name,
                   TDBFFormat format)
    : file_system_(file_system), path_(path), table_name_(table_name) {
  if (static_cast<int>(format) < dfdBaseIII || static_cast<int>(format) > dfHiPerSix) {
    throw EDatabaseError(
        Format(engine_msg::kUnknownDBFFormat, std::to_string(static_cast<int>(format))));
  }
  if (BadTableName(table_name)) {
    throw EDatabaseError(Format(engine_msg::kBadTableName, table_name));
  }
  const TDBFFormat f = GetDBFFormat(format);
  table_ = CreateDBFTable(f, file_system_, path_, table_name_);
}

TDBFData::~TDBFData() {
  if (transactions_ != nullptr)
    transactions_->Forget(this);
}

TDBFFormat TDBFData::GetDBFFormat(TDBFFormat default_format) {
  if (table_)
    return table_->GetDBFFormat();
  std::string file = JoinPath(path_, table_name_);
  if (ExtensionOf(file).empty())
    file += ".DBF";
  if (!file_system_.FileExists(file))
    return default_format;
  std::uint8_t header[32] = {};
  std::size_t got = 0;
  std::uint64_t size = 0;
  {
    std::unique_ptr<TFileStream> stream = file_system_.OpenFile(file, OpenMode::kReadWrite);
    size = stream->Size();
    got = stream->Read(header, sizeof header);
  }
  if (got < sizeof header) {
    throw EDatabaseError(Format(engine_msg::kFileStreamSize, static_cast<std::int64_t>(size),
                                static_cast<std::int64_t>(got)));
  }
  // Tables without memo often carry the dBase III version byte and keep their production
  // index (.MDX or .CDX) beside them; opened as dBase III the index would be ignored and go
  // stale for every other program after an SQL change.
  return DBFFormatOfTable(file_system_, file, header);
}

void TDBFData::SetTableOptions(const TDBFTableOptions& options) {
  table_->SetCodePageOption(options.CodePage);
  table_->SetTrimLongText(options.TrimLongText);
  table_->SetReadOnly(options.ReadOnly);
  bad_values_null_ = options.BadValuesNull;
}

void TDBFData::BadValue(int index) {
  const std::int64_t rec_no = table_->RecNo();
  if (bad_values_null_) {
    try {
      throw;
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception&) {
      // Counted once per value of a record read, though several callers may ask for it.
      if (last_bad_ != std::pair<std::int64_t, int>{rec_no, index} && bad_value_counter_ != nullptr)
        ++*bad_value_counter_;
      last_bad_ = {rec_no, index};
      return;
    }
  }
  std::string name;
  std::string bytes;
  try {
    name = Utf16ToUtf8(table_->DecodeText(table_->GetFieldName(index)));
    const std::span<const std::uint8_t> record = table_->RecordBuffer();
    const auto offset = static_cast<std::size_t>(table_->GetFieldOffset(index));
    const auto length = static_cast<std::size_t>(table_->FieldLength(index));
    if (offset + length <= record.size())
      bytes = BytesText(record.subspan(offset, length));
  } catch (const Exception&) {
    // The context is a help; the value's own error is what must be reported.
  }
  RethrowWrapped([&](const char* message) {
    return InContext(
        Format(engine_msg::kValueContext, std::string(message), rec_no + 1, name, bytes));
  });
}

bool TDBFData::IsTextField(int index) const {
  return index >= 0 && static_cast<std::size_t>(index) < text_fields_.size() &&
         text_fields_[static_cast<std::size_t>(index)];
}

void TDBFData::EnsureOpen() {
  if (!unreadable_.empty())
    throw EDatabaseError(InContext(unreadable_));
  if (table_->Active())
    return;
  try {
    table_->Open();
  } catch (...) {
    RethrowWithPrefix(InContext(""));
  }
}

double TDBFData::PrepareConstraints(const TVirtualConstraints& constraints, int start_index,
                                    int count) {
  if (!unreadable_.empty())
    throw EDatabaseError(InContext(unreadable_));
  return TVirtualData::PrepareConstraints(constraints, start_index, count);
}

// ---------------------------------------------------------------------------------------
// Describing

void TDBFData::DescribeFields(TVirtualTypeList& type_list) {
  if (unreadable_.empty()) {
    try {
      if (!table_->Active())
        table_->Open();
      const int count = table_->GetFieldCount();
      field_descs_.assign(static_cast<std::size_t>(count), TVirtualFieldDesc());
      int bit_no = 1;
      for (int i = 0; i < count; ++i) {
        TVirtualFieldDesc& desc = field_descs_[static_cast<std::size_t>(i)];
        table_->DescribeField(i, bit_no, desc);
        // Field names are bytes of the table's code page like its text.
        desc.Name = Utf16ToUtf8(table_->DecodeText(desc.Name));
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& e) {
      // One damaged file must not stop every statement of its folder: the table stays
      // nameable and each statement that touches it reports why it cannot be read.
      unreadable_ = e.what();
      table_->Close();
    }
  }
  TVirtualData::DescribeFields(type_list);
  if (!unreadable_.empty()) {
    TVirtualFieldDesc placeholder;
    placeholder.Name = "unreadable";
    placeholder.DataType = ftString;
    placeholder.Length = 1;
    field_descs_.assign(1, placeholder);
    text_fields_.assign(1, false);
    direct_fields_.clear();
    return;
  }
  GiveEmptyNamesAName(field_descs_);
  MakeColumnNamesUnique(field_descs_);
  text_fields_.assign(field_descs_.size(), false);
  for (std::size_t i = 0; i < field_descs_.size(); ++i)
    text_fields_[i] = IsTextType(field_descs_[i].DataType);
  direct_fields_.clear();
}

// ---------------------------------------------------------------------------------------
// Scanning

void TDBFData::StartScan(const TVirtualConstraints& constraints) {
  EnsureOpen();
  table_->SetRecNo(-1);
  buffer_rec_ = -1;
  // Another program may have changed the index since the last statement.
  if (table_->IndexFile() != nullptr)
    table_->IndexFile()->ForgetNodes();
  scans_.erase(&constraints);
  ordered_.erase(&constraints);
  row_tests_.erase(&constraints);  // the values may be new
}

std::int64_t TDBFData::Open(const TVirtualConstraints& constraints) {
  StartScan(constraints);
  return TVirtualData::Open(constraints);
}

void TDBFData::Close() {
  buffer_rec_ = -1;
  table_->Close();
  ClearSearchLists();
  row_tests_.clear();
  ascii_transparent_ = -1;
  unique_bytes_.clear();
  byte_page_ = -1;
  direct_fields_.clear();
  TVirtualData::Close();
}

void TDBFData::CloseScan(const TVirtualConstraints& constraints) {
  scans_.erase(&constraints);
  ordered_.erase(&constraints);
  row_tests_.erase(&constraints);
}

void TDBFData::ClearSearchLists() {
  scans_.clear();
  // Ordered scans stay, to refuse going on (their order cannot be rebuilt mid-way).
  ++generation_;
}

bool TDBFData::ScanUsesIndex(const TVirtualConstraints& constraints) const {
  auto it = scans_.find(&constraints);
  return it != scans_.end() && it->second.HasSearchList && it->second.PrimaryList >= 0;
}

void TDBFData::InternalNext() {
  table_->Next();
}

void TDBFData::GotoBookmark(std::int64_t bookmark) {
  if (bookmark == -1)
    return;
  EnsureOpen();
  // A bookmark past the records must not wrap into a small record number: it stands where
  // the records end (no record), as one below the first stands before them.
  const std::int64_t rec_no = bookmark < 1 ? -1 : std::min(bookmark - 1, table_->GetRecordCount());
  // Another cursor over this table may have read a different record since: the values
  // asked for next must come from this record.
  if (rec_no == buffer_rec_ && table_->RecNo() == rec_no)
    return;
  table_->SetRecNo(rec_no);
  ReadCurrent();
}

void TDBFData::ReadCurrent() {
  buffer_rec_ = -1;
  last_bad_ = {-1, -1};
  const std::int64_t rec_no = table_->RecNo();
  if (rec_no < 0 || rec_no >= table_->GetRecordCount())
    return;
  table_->ReadRecord();
  if (table_->RecNo() < table_->GetRecordCount())
    buffer_rec_ = table_->RecNo();
}

bool TDBFData::BookmarkExists(std::int64_t bookmark) {
  EnsureOpen();
  if (bookmark < 1 || bookmark > table_->GetRecordCount())
    return false;
  const std::int64_t saved = table_->RecNo();
  table_->SetRecNo(bookmark - 1);
  ReadCurrent();
  const bool live = buffer_rec_ >= 0 && !table_->GetRecordDeleted();
  table_->SetRecNo(saved);
  ReadCurrent();
  return live;
}

std::int64_t TDBFData::Next(std::int64_t bookmark, const TVirtualConstraints& constraints) {
  // The step of a scan without conditions or order, asked once per row: while the table
  // still stands on the bookmark's record (no other cursor moved it), going on is the
  // sequential step alone, without positioning again.
  if (constraints.empty() && ordered_.empty() && bookmark > 0 && buffer_rec_ == bookmark - 1 &&
      table_->RecNo() == buffer_rec_ && unreadable_.empty() && table_->Active()) {
    // Records the read-ahead window holds are copied from it here, without the calls of
    // positioning and reading that SequentialNext makes for every record.
    while (table_->NextFromReadAhead()) {
      buffer_rec_ = table_->RecNo();
      last_bad_ = {-1, -1};
      if (scan_progress_ != nullptr && *scan_progress_ && (buffer_rec_ & 0xFF) == 0)
        (*scan_progress_)(SQLName(), buffer_rec_, table_->GetRecordCount());
      if (!table_->GetRecordDeleted())
        return GetBookmark();
    }
    return SequentialNext(constraints) ? GetBookmark() : -1;
  }
  return TVirtualData::Next(bookmark, constraints);
}

bool TDBFData::GetNextRecord(const TVirtualConstraints& constraints) {
  EnsureOpen();
  if (!ordered_.empty()) {
    const auto ordered = ordered_.find(&constraints);
    if (ordered != ordered_.end())
      return OrderedNext(*ordered->second, constraints);
  }
  const bool index_path = (table_->IndexKind() == 1 || table_->IndexKind() == 2) &&
                          !constraints.empty() && table_->IndexFile() != nullptr;
  if (!index_path)
    return SequentialNext(constraints);
  const std::int64_t current = table_->RecNo();
  auto it = scans_.find(&constraints);
  ScanState* state = nullptr;
  if (it != scans_.end()) {
    state = &it->second;
  } else {
    state = &PrepareSearchLists(constraints);
    // A scan whose state was dropped (the table was closed and reopened under it) goes on
    // after its current record in the rebuilt candidates.
    if (current >= 0 && state->HasSearchList && state->PrimaryList >= 0) {
      auto pos = std::find(state->Candidates.begin(), state->Candidates.end(), current + 1);
      state->SearchPos = pos == state->Candidates.end()
                             ? state->Candidates.size()
                             : static_cast<std::size_t>(pos - state->Candidates.begin()) + 1;
    }
  }
  if (!state->HasSearchList || state->PrimaryList < 0)
    return SequentialNext(constraints);
  for (;;) {
    if (state->SearchPos >= state->Candidates.size()) {
      state->Candidates.clear();
      state->Candidates.shrink_to_fit();
      return false;
    }
    const int rec = state->Candidates[state->SearchPos++];
    if (rec < 1 || rec > table_->GetRecordCount())
      continue;
    table_->SetRecNo(rec - 1);
    ReadCurrent();
    if (buffer_rec_ != rec - 1 || table_->GetRecordDeleted())
      continue;
    if (RowPasses(constraints))
      return true;
  }
}

bool TDBFData::SequentialNext(const TVirtualConstraints& constraints) {
  // A scan from a late rowid starts at its record instead of reading every record before
  // it, and ends after the last rowid allowed: on a table of gigabytes that is the
  // difference between a few reads and the whole file.
  const RowidRange range = RowidRangeOf(constraints);
  for (;;) {
    const std::int64_t next = table_->RecNo() + 2;  // the bookmark of the next record
    if (next < range.first) {
      if (range.first > table_->GetRecordCount())
        return false;
      table_->SetRecNo(range.first - 2);
    }
    table_->Next();
    if (table_->Eof())
      return false;
    if (table_->RecNo() + 1 > range.last)
      return false;
    // Seldom enough that a scan nobody watches pays nothing worth measuring.
    if (scan_progress_ != nullptr && *scan_progress_ && (table_->RecNo() & 0xFF) == 0)
      (*scan_progress_)(SQLName(), table_->RecNo(), table_->GetRecordCount());
    ReadCurrent();
    // The end-of-file recovery of ReadRecord may shrink the count to this record.
    if (buffer_rec_ < 0)
      return false;
    if (table_->GetRecordDeleted())
      continue;
    if (RowPasses(constraints))
      return true;
  }
}

// ---------------------------------------------------------------------------------------
// Comparing

bool TDBFData::RowPasses(const TVirtualConstraints& constraints) {
  const RowTests& tests = RowTestsFor(constraints);
  if (tests.Never)
    return false;
  if (!tests.Bytes.empty()) {
    const std::span<const std::uint8_t> record = table_->RecordBuffer();
    for (const BytesTest& e : tests.Bytes) {
      if (e.Offset + e.Length > record.size())
        return true;  // no record of this layout: SQLite decides
      const int passes = BytesTestPasses(e, record.data() + e.Offset);
      if (passes == 0 || (passes < 0 && !CompareFieldValue(constraints[e.Constraint])))
        return false;
    }
  }
  if (!tests.Numbers.empty()) {
    const std::span<const std::uint8_t> record = table_->RecordBuffer();
    for (const NumberTest& n : tests.Numbers) {
      const int passes = NumberTestPasses(n, record);
      if (passes == 0 || (passes < 0 && !CompareFieldValue(constraints[n.Constraint])))
        return false;
    }
  }
  // The base test lets through every constraint whose converted value could make this
  // object disagree with SQLite; InternalCompareFieldValue adds the field-side cases.
  for (const std::size_t i : tests.Others)
    if (!CompareFieldValue(constraints[i]))
      return false;
  return true;
}

const TDBFData::RowTests& TDBFData::RowTestsFor(const TVirtualConstraints& constraints) {
  static const RowTests kNone;
  if (constraints.empty())
    return kNone;
  const auto found = row_tests_.find(&constraints);
  if (found != row_tests_.end())
    return found->second;
  RowTests& tests = row_tests_[&constraints];
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const TVirtualConstraint& c = constraints[i];
    const int field = c.FieldIndex;
    // A character field read as text (its value is its bytes without the trailing pad
    // bytes, decoded) compared for equality with a non-empty text, or for order with any
    // ASCII text, where the table's bytes for the text stand for it (AsciiTransparent,
    // UniqueBytesOf). Anything else, among it a text ending in a blank that no such value
    // can equal, is compared decoded.
    const bool equal = c.Operation == kOpEqual;
    const bool order = c.Operation == kOpLess || c.Operation == kOpLessEqual ||
                       c.Operation == kOpGreater || c.Operation == kOpGreaterEqual;
    bool bytes = (equal || order) && c.Value.ValueType == kVirtualText && field >= 0 &&
                 field < table_->GetFieldCount() && table_->GetFieldType(field) == 'C' &&
                 IsTextField(field);
    std::string text;  // the bytes the record's field is compared with
    bool utf8_order = false;
    std::u32string chars;  // order in a page of single bytes: the text's characters
    if (bytes) {
      const std::string utf8 = Utf8Text(c.Value.Value);
      if (std::all_of(utf8.begin(), utf8.end(),
                      [](char ch) { return ch > 0 && static_cast<unsigned char>(ch) < 0x80; })) {
        text = utf8;
        bytes = (order || (!text.empty() && text.back() != ' ')) && AsciiTransparent();
      } else if (equal) {
        // A zero byte inside or a blank at the end of the bytes is padding there, which no
        // value keeps.
        bytes = UniqueBytesOf(utf8, text) && !text.empty() && text.back() != ' ' &&
                text.find('\0') == std::string::npos;
      } else if (IsUtf8Page()) {
        // Order in UTF-8: UTF-8 orders as its characters do. Fields whose bytes are no UTF-8
        // read otherwise: they are the general test's (BytesTestPasses).
        utf8_order = Utf8UnitPrefix(utf8) != std::string_view::npos;
        bytes = utf8_order && AsciiTransparent();
        text = utf8;
      } else {
        // Order in a page of single bytes: the page's byte order is not the characters'
        // order, so each byte is compared as the character it reads as.
        bytes = ReadsByteAtATime() && AsciiTransparent() &&
                Utf8UnitPrefix(utf8) != std::string_view::npos;
        if (bytes)
          chars = Utf8ToCodePoints(utf8);
      }
    }
    NumberTest number;
    if (MakeNumberTest(c, number)) {
      number.Constraint = i;
      tests.Numbers.push_back(number);
      continue;
    }
    if (bytes) {
      BytesTest e;
      e.Offset = static_cast<std::size_t>(table_->GetFieldOffset(field));
      e.Length = static_cast<std::size_t>(table_->FieldLength(field));
      e.Operation = c.Operation;
      e.Constraint = i;
      e.WellFormed = utf8_order;
      if (!chars.empty()) {
        e.Chars = std::move(chars);
        e.Units = byte_units_.data();
      }
      // No value of the field has more characters than the field has bytes.
      tests.Never = tests.Never || (equal && text.size() > e.Length);
      e.Text = std::move(text);
      tests.Bytes.push_back(std::move(e));
    } else {
      tests.Others.push_back(i);
    }
  }
  return tests;
}

bool TDBFData::MakeNumberTest(const TVirtualConstraint& c, NumberTest& test) {
  if (c.Operation > kOpLessEqual || c.FieldIndex < 0)
    return false;
  if (direct_fields_.empty())
    PlanDirectFields();
  const auto field = static_cast<std::size_t>(c.FieldIndex);
  if (field >= direct_fields_.size() || field >= field_descs_.size() ||
      direct_fields_[field].kind != TDirectField::kNumber)
    return false;
  // Only the columns whose values the module hands over from the digits (see
  // GetFieldValue): there SQLite compares exactly the number read here.
  const TFieldType type = field_descs_[field].DataType;
  const bool wide_integer = type == ftInt64 || type == ftUInt32 || type == ftUInt64;
  const bool real = type >= ftSingle && type <= ftFmtBCD;
  if (!wide_integer && !real)
    return false;
  // Values of up to 15 digits and constraints a double holds exactly compare as doubles
  // just as SQLite compares them, integer with real included.
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  if (c.Value.ValueType == kVirtualInteger) {
    const std::int64_t v = c.Value.Value.AsInt64();
    if (v > kExact || v < -kExact)
      return false;
    test.Value = static_cast<double>(v);
  } else if (c.Value.ValueType == kVirtualFloat) {
    test.Value = c.Value.Value.AsDouble();
    if (!std::isfinite(test.Value))
      return false;
  } else {
    return false;
  }
  test.Field = field;
  test.Operation = c.Operation;
  return true;
}

int TDBFData::BytesTestPasses(const BytesTest& test, const std::uint8_t* field) {
  const std::size_t k = test.Text.size();
  if (test.Operation == kOpEqual) {
    if (std::memcmp(field, test.Text.data(), k) != 0)
      return 0;
    for (std::size_t i = k; i < test.Length; ++i)
      if (field[i] != ' ' && field[i] != 0)
        return 0;
    return 1;
  }
  // The value's bytes: the field without its trailing pad bytes. A blank field (NULL in
  // some dialects, empty text in others) is the general test's.
  std::size_t n = test.Length;
  while (n > 0 && (field[n - 1] == ' ' || field[n - 1] == 0))
    --n;
  if (n == 0)
    return -1;
  // Against a column of numeric affinity (a join) SQLite compares a value that reads as a
  // number as that number, before every text: SQLite's to judge.
  const std::string_view value(reinterpret_cast<const char*>(field), n);
  if (ReadsAsSQLiteNumber(value))
    return 1;
  // Bytes that are no UTF-8 read as other characters (U+FFFD): the decoded test decides.
  if (test.WellFormed && !IsAsciiText(value) && Utf8UnitPrefix(value) == std::string_view::npos)
    return -1;
  int order = 0;
  if (test.Units != nullptr) {
    // A page of single bytes: byte by byte, the characters they read as (one each), in
    // SQLite's order of characters. A zero byte inside is the general test's.
    if (std::memchr(field, 0, n) != nullptr)
      return -1;
    const std::size_t chars = test.Chars.size();
    for (std::size_t i = 0; i < n && i < chars && order == 0; ++i) {
      const char32_t c = test.Units[field[i]];
      if (c != test.Chars[i])
        order = c < test.Chars[i] ? -1 : 1;
    }
    if (order == 0)
      order = n < chars ? -1 : (n > chars ? 1 : 0);
    return OrderPasses(test.Operation, order);
  }
  // Up to the first byte where the value and the ASCII text differ both are the same ASCII
  // characters; a byte past ASCII there is a character past ASCII, whose UTF-8 bytes all lie
  // above ASCII too. So the bytes are in SQLite's order of the decoded text.
  order = std::memcmp(field, test.Text.data(), std::min(n, k));
  if (order == 0)
    order = n < k ? -1 : (n > k ? 1 : 0);
  return OrderPasses(test.Operation, order);
}

int TDBFData::OrderPasses(TVirtualOperation operation, int order) {
  switch (operation) {
    case kOpLess:
      return order < 0 ? 1 : 0;
    case kOpLessEqual:
      return order <= 0 ? 1 : 0;
    case kOpGreater:
      return order > 0 ? 1 : 0;
    case kOpGreaterEqual:
      return order >= 0 ? 1 : 0;
    default:
      return -1;
  }
}

int TDBFData::NumberTestPasses(const NumberTest& test, std::span<const std::uint8_t> record) const {
  const TDirectField& f = direct_fields_[test.Field];
  if (f.offset + f.length > record.size())
    return -1;
  PlainDecimal plain;
  // Blank (NULL in some dialects, not in others) and every other shape: the general test.
  if (!ReadPlainDecimal(dbf_values::TrimmedView(record.subspan(f.offset, f.length)), plain))
    return -1;
  const double v = plain.value;
  switch (test.Operation) {
    case kOpEqual:
      return v == test.Value ? 1 : 0;
    case kOpGreater:
      return v > test.Value ? 1 : 0;
    case kOpLess:
      return v < test.Value ? 1 : 0;
    case kOpGreaterEqual:
      return v >= test.Value ? 1 : 0;
    case kOpLessEqual:
      return v <= test.Value ? 1 : 0;
    default:
      return -1;
  }
}

bool TDBFData::IsUtf8Page() const {
  return (table_->CodePage().empty() ? SystemCodePage() : table_->CodePage()) == "UTF-8";
}

bool TDBFData::ReadsByteAtATime() {
  if (byte_page_ >= 0)
    return byte_page_ == 1;
  byte_page_ = 0;
  // Each byte on its own, then all of them in a row: a page that reads some bytes together
  // (a lead byte and the next) reads the row differently.
  std::u16string singles;
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) {
    all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    const std::u16string one =
        table_->DecodeText(std::string_view(&all[static_cast<std::size_t>(b)], 1));
    if (one.size() != 1 || (one[0] >= 0xD800 && one[0] < 0xE000))
      return false;
    singles += one;
  }
  if (table_->DecodeText(all) != singles)
    return false;
  std::copy(singles.begin(), singles.end(), byte_units_.begin());
  std::vector<std::pair<char16_t, std::uint8_t>> read;
  for (int b = 0; b < 256; ++b)
    read.emplace_back(singles[static_cast<std::size_t>(b)], static_cast<std::uint8_t>(b));
  std::sort(read.begin(), read.end());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const bool shared = (i > 0 && read[i - 1].first == read[i].first) ||
                        (i + 1 < read.size() && read[i + 1].first == read[i].first);
    // U+FFFD stands for bytes the page has no character for, and for malformed text.
    if (!shared && read[i].first != 0xFFFD)
      unique_bytes_.push_back(read[i]);
  }
  byte_page_ = 1;
  return true;
}

bool TDBFData::UniqueBytesOf(std::string_view text, std::string& bytes) {
  if (IsUtf8Page()) {
    // The page's reading refuses overlong forms, surrogates and bytes out of place, each of
    // which reads as U+FFFD: bytes that read as a text without U+FFFD are its UTF-8.
    if (Utf8UnitPrefix(text) == std::string_view::npos ||
        text.find("\xEF\xBF\xBD") != std::string_view::npos)
      return false;
    bytes = text;
    return true;
  }
  if (!ReadsByteAtATime() || unique_bytes_.empty() ||
      Utf8UnitPrefix(text) == std::string_view::npos)
    return false;
  bytes.clear();
  for (const char16_t unit : Utf8ToUtf16(text)) {
    const auto at = std::lower_bound(unique_bytes_.begin(), unique_bytes_.end(),
                                     std::make_pair(unit, std::uint8_t{0}));
    if (at == unique_bytes_.end() || at->first != unit)
      return false;
    bytes += static_cast<char>(at->second);
  }
  return true;
}

bool TDBFData::AsciiTransparent() {
  if (ascii_transparent_ < 0 && IsUtf8Page()) {
    // UTF-8 keeps ASCII as itself, and no byte above it stands for ASCII (each is part of
    // a longer sequence, or unreadable); asking the decoder 255 times proves no more.
    ascii_transparent_ = 1;
  }
  if (ascii_transparent_ < 0) {
    bool ok = true;
    for (int b = 1; b < 0x100 && ok; ++b) {
      const char byte = static_cast<char>(b);
      const std::u16string decoded = table_->DecodeText(std::string_view(&byte, 1));
      ok = b < 0x80
               ? decoded == std::u16string(1, static_cast<char16_t>(b))
               : std::none_of(decoded.begin(), decoded.end(), [](char16_t u) { return u < 0x80; });
    }
    ascii_transparent_ = ok ? 1 : 0;
  }
  return ascii_transparent_ == 1;
}

bool TDBFData::InternalCompareFieldValue(int field_index, TVirtualOperation operation,
                                         const Variant& value) {
  if (operation > kOpNotEqual)
    return true;
  Variant a;
  if (!table_->GetFieldNull(field_index))
    a = GetFieldValue(field_index);
  else
    a = Variant::Null();
  const Variant b = value.IsEmpty() ? Variant::Null() : value;
  const TVirtualFieldDesc* desc = static_cast<std::size_t>(field_index) < field_descs_.size()
                                      ? &field_descs_[static_cast<std::size_t>(field_index)]
                                      : nullptr;
  const TFieldType type = desc != nullptr ? desc->DataType : ftUnknown;
  int relation = 0;  // -1 less, 0 equal, 1 greater
  bool comparable = true;
  // A text compared with a column of numeric affinity (a join term such as NAME < DT)
  // is converted to a number when it reads as one, and every number sorts before every
  // text. The value handed over does not tell where it came from, so an order test on a
  // field that may read as a number is left to SQLite. Equality is safe: such a number
  // never equals a text, and other texts compare alike either way.
  if (KindOf(type) == FieldKind::kText && operation != kOpEqual && a.IsText() &&
      MayReadAsNumber(Utf8Text(a))) {
    return true;
  }
  if (type == ftFixedChar && table_->GetDBFFormat() != dfVisualFoxPro &&
      (a.IsNull() || (a.IsText() && a.AsString().empty())) &&
      (b.IsNull() || (b.IsText() && b.AsString().empty()))) {
    relation = 0;
  } else if (KindOf(type) == FieldKind::kText && a.IsText() && b.IsText()) {
    // SQLite compares the UTF-8 bytes it was handed (BINARY collation).
    const int c = Utf8Text(a).compare(Utf8Text(b));
    relation = c < 0 ? -1 : (c > 0 ? 1 : 0);
  } else if (KindOf(type) == FieldKind::kNumber) {
    if (a.IsNull() || b.IsNull()) {
      comparable = false;
    } else {
      double x = 0;
      double y = 0;
      try {
        x = a.AsDouble();
        y = b.AsDouble();
      } catch (const EConvertError&) {
        return true;  // a value SQLite may see otherwise: let the row through
      }
      if (std::isnan(x) || std::isnan(y))
        return true;
      // The module hands SQLite a converted number (single precision for floats, a
      // rounded integer, ...): values this close may compare either way there, so the
      // row goes on to SQLite's own test.
      const double scale = std::max(std::fabs(x), std::fabs(y));
      if (x == y) {
        relation = 0;
      } else if (std::fabs(x - y) <= scale * 1e-9) {
        return true;
      } else {
        relation = x < y ? -1 : 1;
      }
    }
  } else {
    switch (VariantCompare(a, b)) {
      case VariantRelation::kLess:
        relation = -1;
        break;
      case VariantRelation::kEqual:
        relation = 0;
        break;
      case VariantRelation::kGreater:
        relation = 1;
        break;
      case VariantRelation::kNotComparable:
        comparable = false;
        break;
    }
  }
  if (a.IsByRef())
    FreeFieldValue(a);
  // NULL against a value: only "anything but equal" holds (SQLite rejects the row itself).
  if (!comparable)
    return operation == kOpNotEqual;
  return RelationMeets(relation, operation);
}

// ---------------------------------------------------------------------------------------
// Values and changes

std::int32_t TDBFData::GetRecordCount() {
  EnsureOpen();
  // The row-source interface counts in 32 signed bits; a header may count up to 2^32 - 1.
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(table_->GetRecordCount(), std::numeric_limits<std::int32_t>::max()));
}

bool TDBFData::GetFieldNull(int index) {
  if (direct_fields_.empty())
    PlanDirectFields();
  const int fixed = FixedNull(index);
  if (fixed >= 0)
    return fixed == 1;
  return TableFieldNull(index);
}

int TDBFData::FixedNull(int index) {
  // In the dialects whose NULL is the bytes' own (no null flags, no binary layouts), a
  // directly read field is decided on its bytes, without a copy or a virtual call.
  if (!bytes_decide_null_ || index < 0 || static_cast<std::size_t>(index) >= direct_fields_.size())
    return -1;
  const TDirectField& f = direct_fields_[static_cast<std::size_t>(index)];
  const std::span<const std::uint8_t> record = table_->RecordBuffer();
  if (f.kind == TDirectField::kNone || f.kind == TDirectField::kMemo ||
      f.offset + f.length > record.size())
    return -1;
  static constexpr char kLetter[] = {0, 'C', 'N', 'D', 'L'};
  return dbf_values::FixedFieldNull(kLetter[f.kind], record.subspan(f.offset, f.length));
}

bool TDBFData::TableFieldNull(int index) {
  try {
    return table_->GetFieldNull(index);
  } catch (...) {
    BadValue(index);
    return true;
  }
}

Variant TDBFData::GetFieldValue(int index) {
  Variant value;
  try {
    value = table_->GetFieldValue(index);
    // Numeric fields hand their text on as it is stored; text that is no number fails here,
    // where the record and field are known, rather than in SQLite's column callback.
    if (value.IsText() && static_cast<std::size_t>(index) < field_descs_.size() &&
        KindOf(field_descs_[static_cast<std::size_t>(index)].DataType) == FieldKind::kNumber) {
      DecimalDigits digits;
      if (!ParseDecimalText(value.AsAnsiString(), digits))
        static_cast<void>(value.AsDouble());
    }
  } catch (...) {
    BadValue(index);
    return Variant::Null();
  }
  if (!IsTextField(index))
    return value;
  // Text leaves the table as Unicode, decoded with the table's own code page.
  if (value.IsByRef()) {
    const std::shared_ptr<TBlob> blob = value.AsBlob();
    if (!blob)
      return value;
    const auto bytes = blob->Bytes();
    return Variant(table_->DecodeText(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  if (value.VarType() == varString)
    return Variant(table_->DecodeText(value.AsAnsiString()));
  return value;
}

void TDBFData::PlanDirectFields() {
  const int count = table_->GetFieldCount();
  direct_fields_.assign(static_cast<std::size_t>(count), TDirectField{});
  const TDBFFormat format = table_->GetDBFFormat();
  bytes_decide_null_ =
      format == dfdBaseIII || format == dfdBaseIV || format == dfdBaseV || format == dfFoxPro2;
  if (!AsciiTransparent())
    return;
  for (int i = 0; i < count; ++i) {
    const char type = table_->GetFieldType(i);
    const bool text = IsTextField(i);
    TDirectField& f = direct_fields_[static_cast<std::size_t>(i)];
    if (type == 'C' && text) {
      f.kind = TDirectField::kText;
    } else if ((type == 'N' || type == 'F') && !text) {
      f.kind = TDirectField::kNumber;
    } else if (type == 'D' && !text) {
      f.kind = TDirectField::kDate;
    } else if (type == 'L' && !text) {
      f.kind = TDirectField::kLogical;
    } else if (type == 'M' && text) {
      f.kind = TDirectField::kMemo;
    }
    f.offset = static_cast<std::size_t>(table_->GetFieldOffset(i));
    f.length = static_cast<std::size_t>(table_->FieldLength(i));
    if (f.length == 0)
      f.kind = TDirectField::kNone;
  }
}

TVirtualFieldText TDBFData::GetFieldText(int index) {
  TVirtualFieldText out;
  // Asked for every cell: the field's kind and place are worked out once per opening.
  if (direct_fields_.empty())
    PlanDirectFields();
  if (index < 0 || static_cast<std::size_t>(index) >= direct_fields_.size())
    return out;
  const TDirectField& field = direct_fields_[static_cast<std::size_t>(index)];
  if (field.kind == TDirectField::kNone)
    return out;
  const std::span<const std::uint8_t> record = table_->RecordBuffer();
  const std::size_t offset = field.offset;
  const std::size_t length = field.length;
  if (offset + length > record.size())
    return out;
  if (field.kind == TDirectField::kMemo)
    return MemoFieldText(index);
  // NULL is decided as GetFieldNull decides it. Where the bytes alone say, the decoding
  // says it: a field that reads as a plain value is not blank; only one that does not is
  // tested for NULL. Elsewhere the table's null flags decide first.
  if (!bytes_decide_null_ && TableFieldNull(index)) {
    out.Type = TVirtualFieldText::kNull;
    return out;
  }
  const std::span<const std::uint8_t> stored = record.subspan(offset, length);
  // The value did not decode: NULL when the bytes say so, else the usual way decides.
  auto undecoded = [&](char letter) {
    if (bytes_decide_null_ && dbf_values::FixedFieldNull(letter, stored) == 1)
      out.Type = TVirtualFieldText::kNull;
    return out;
  };
  const char* bytes = reinterpret_cast<const char*>(record.data()) + offset;
  switch (field.kind) {
    case TDirectField::kLogical: {
      const int value = dbf_values::LogicalValue(static_cast<std::uint8_t>(bytes[0]));
      if (value < 0)
        return undecoded('L');
      out.Type = TVirtualFieldText::kInteger;
      out.Integer = value;
      return out;
    }
    case TDirectField::kDate:
      out = DateFieldText(std::string_view(bytes, length));
      return out.Type != TVirtualFieldText::kNone ? out : undecoded('D');
    case TDirectField::kNumber: {
      const std::string_view value = dbf_values::TrimmedView(stored);
      PlainDecimal plain;
      if (ReadPlainDecimal(value, plain)) {
        out.Type = TVirtualFieldText::kDecimal;
        out.Real = plain.value;
        out.Integer = plain.integer;
        out.Whole = plain.whole;
      } else if (IsPlainDecimal(value)) {
        // More digits than a double holds: the text goes on, to be handed over exactly.
        out.Type = TVirtualFieldText::kNumberText;
        out.Text = value;
      } else {
        // Blank or stars, or anything else (an exponent, a stray letter), which the usual
        // way reports as a bad value with its record and field.
        return undecoded('N');
      }
      return out;
    }
    default:
      break;
  }
  const std::string_view value = dbf_values::TrimmedRightView(stored);
  if (value.empty() && bytes_decide_null_) {
    out.Type = TVirtualFieldText::kNull;  // blank
    return out;
  }
  return AsciiFieldText(value);
}

TVirtualFieldText TDBFData::MemoFieldText(int index) {
  TVirtualFieldText out;
  // A memo has no NULL in its bytes: the table decides, as GetFieldNull does.
  if (TableFieldNull(index)) {
    out.Type = TVirtualFieldText::kNull;
    return out;
  }
  Variant value;
  try {
    value = table_->GetFieldValue(index);
  } catch (...) {
    return out;  // the usual way reads it again and reports it
  }
  const std::shared_ptr<TBlob> blob = value.IsByRef() ? value.AsBlob() : nullptr;
  if (!blob)
    return out;
  const std::span<const std::uint8_t> bytes = blob->Bytes();
  return AsciiFieldText(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TVirtualFieldText TDBFData::AsciiFieldText(std::string_view value) {
  TVirtualFieldText out;
  // The text is copied with a terminator, which spares SQLite adding one to its own copy
  // (an allocation per cell whenever the value is read back as text), and looked at for
  // bytes past ASCII and for NULs, eight bytes at a time.
  const std::size_t n = value.size();
  if (text_copy_.size() < n + 1)
    text_copy_.resize(n + 1);
  char* copy = text_copy_.data();
  if (n != 0)  // an empty memo's text has no bytes to point at
    std::memcpy(copy, value.data(), n);
  copy[n] = '\0';
  constexpr std::uint64_t kLow = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t high = 0;
  bool nul = false;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, copy + i, sizeof word);
    high |= word;
    nul |= ((word - kLow) & ~word & kHigh) != 0;  // some byte of the word is 0
  }
  for (; i < n; ++i) {
    high |= static_cast<unsigned char>(copy[i]);
    nul |= copy[i] == 0;
  }
  // ASCII reads as itself in this table's code page and is UTF-8 already; other text is
  // decoded on the usual way.
  if ((high & kHigh) != 0)
    return out;
  out.Type = TVirtualFieldText::kText;
  // A NUL inside stays counted text. The copy, not `value`, is handed on: a memo's bytes
  // go with the value they were read into.
  out.Text = std::string_view(copy, value.size());
  out.Terminated = !nul;
  return out;
}

// The stored "yyyymmdd" of an existing calendar date, in the form SQLite's date functions
// read; anything else (blank, zeros, a bad digit, 30 February) goes the usual way, which
// decides between NULL and a bad value.
TVirtualFieldText TDBFData::DateFieldText(std::string_view stored) {
  TVirtualFieldText out;
  if (!dbf_values::AreDateDigits(stored))
    return out;
  std::memcpy(date_text_, stored.data(), 4);
  date_text_[4] = '-';
  std::memcpy(date_text_ + 5, stored.data() + 4, 2);
  date_text_[7] = '-';
  std::memcpy(date_text_ + 8, stored.data() + 6, 2);
  date_text_[10] = '\0';
  out.Type = TVirtualFieldText::kDateText;
  out.Text = std::string_view(date_text_, sizeof date_text_ - 1);
  out.Terminated = true;
  return out;
}

bool TDBFData::SameAsStored(int index, const TVirtualValue& value) {
  if (index < 0 || index >= table_->GetFieldCount())
    return false;
  const bool stored_null = table_->GetFieldNull(index);
  if (value.ValueType == kVirtualNull)
    return stored_null;
  if (stored_null)
    return false;
  const Variant stored = GetFieldValue(index);
  if (IsTextField(index)) {
    if (value.ValueType != kVirtualText || !stored.IsText())
      return false;
    return Utf8Text(stored) == Utf8Text(value.Value);
  }
  const TFieldType type = field_descs_.size() > static_cast<std::size_t>(index)
                              ? field_descs_[static_cast<std::size_t>(index)].DataType
                              : ftUnknown;
  if (KindOf(type) != FieldKind::kNumber ||
      (value.ValueType != kVirtualInteger && value.ValueType != kVirtualFloat))
    return false;
  try {
    if (value.ValueType == kVirtualInteger) {
      // Compared as integers where both are whole numbers, so no digit beyond a double's
      // 53 bits is lost in the comparison.
      const double d = stored.AsDouble();
      if (std::fabs(d) < 9.2e18 && d == std::floor(d) && stored.VarType() != varDouble &&
          stored.VarType() != varSingle)
        return stored.AsInt64() == value.Value.AsInt64();
      return d == static_cast<double>(value.Value.AsInt64()) && std::fabs(d) < 9007199254740992.0;
    }
    return stored.AsDouble() == value.Value.AsDouble();
  } catch (const EConvertError&) {
    return false;
  }
}

void TDBFData::FreeFieldValue(Variant& value) {
  // The blob is shared: dropping this holder frees it when no one else holds it.
  if (value.IsByRef())
    value = Variant();
}

// Every change leaves the changed record in the table's buffer (or, when it fails, the
// record as it was); the buffer is marked unknown around it so a failure is safe too.
void TDBFData::EditRecord(const TVirtualValues& values) {
  EnsureWriteLock();
  ++generation_;
  TVirtualValues copy = values;
  // An assigned value equal to what the field holds leaves its bytes as they are: a
  // value read imperfectly (undecodable text, "5000.00" read as 5000) is not rewritten.
  if (buffer_rec_ != table_->RecNo())
    ReadCurrent();
  for (std::size_t i = 0; i < copy.size(); ++i) {
    if (!copy[i].NoChange && SameAsStored(static_cast<int>(i), copy[i]))
      copy[i].NoChange = true;
  }
  buffer_rec_ = -1;
  table_->EditRecord(copy);
  buffer_rec_ = table_->RecNo();
}

void TDBFData::InsertRecord(const TVirtualValues& values) {
  EnsureWriteLock();
  ++generation_;
  EnsureOpen();
  buffer_rec_ = -1;
  TVirtualValues copy = values;
  table_->InsertRecord(copy);
  buffer_rec_ = table_->RecNo();
}

void TDBFData::DeleteRecord() {
  EnsureWriteLock();
  ++generation_;
  buffer_rec_ = -1;
  table_->SetRecordDeleted(true);
  buffer_rec_ = table_->RecNo();
}

// ---------------------------------------------------------------------------------------
// Transactions

void TDBFData::StartTransactionNoSQLite() {
  if (transactions_ != nullptr) {
    transactions_->Start();
    return;
  }
  table_->ClearTransactionData();
  table_->SetInTransaction(true);
}

void TDBFData::CommitNoSQLite() {
  if (transactions_ != nullptr) {
    transactions_->Commit();
    return;
  }
  table_->ClearTransactionData();
  table_->SetInTransaction(false);
}

void TDBFData::RollbackNoSQLite() {
  if (transactions_ != nullptr) {
    transactions_->Rollback();
    return;
  }
  buffer_rec_ = -1;
  if (table_->InTransaction())
    table_->RollbackTransaction();
  table_->ClearTransactionData();
  table_->SetInTransaction(false);
}

bool TDBFData::InTransaction() {
  return transactions_ != nullptr ? transactions_->Started() : table_->InTransaction();
}

void TDBFData::StartTransaction() {
  if (transactions_ == nullptr)
    return;
  transactions_->SQLiteBegin();
  // SQLite begins a table's transaction before the statement's scan of it: the lock and
  // the fresh look at the files come before any row is chosen.
  EnsureWriteLock();
}

void TDBFData::EnsureWriteLock() {
  if (write_locked_ || transactions_ == nullptr || !transactions_->Active())
    return;
  EnsureOpen();
  if (table_->ReadOnly())
    return;  // nothing will be written: the table refuses changes itself
  if (!lock_stream_)
    lock_stream_ = file_system_.OpenFile(table_->FileName(), OpenMode::kReadWrite);
  if (!lock_stream_->Lock(kLockAreaStart, kLockAreaLength, true, kLockWaitMs)) {
    throw EDatabaseError(Format(engine_msg::kTableLocked, table_->FileName(), kLockWaitMs));
  }
  write_locked_ = true;
  transactions_->AddLockHolder(this);
  // Record count, memo free pointers and index nodes come from the files as they are now.
  RereadFiles();
}

void TDBFData::ReleaseWriteLock() {
  if (!write_locked_)
    return;
  write_locked_ = false;
  if (lock_stream_)
    lock_stream_->Unlock(kLockAreaStart, kLockAreaLength);
}

void TDBFData::SyncTransaction() {
  if (transactions_ != nullptr)
    transactions_->SQLiteSync();
}

void TDBFData::CommitTransaction() {
  if (transactions_ != nullptr)
    transactions_->SQLiteCommit();
}

void TDBFData::RollbackTransaction() {
  if (transactions_ != nullptr)
    transactions_->SQLiteRollback();
}

void TDBFData::Savepoint(int savepoint) {
  if (transactions_ != nullptr)
    transactions_->SQLiteSavepoint(savepoint);
}

void TDBFData::ReleaseSavepoint(int savepoint) {
  if (transactions_ != nullptr)
    transactions_->SQLiteRelease(savepoint);
}

void TDBFData::RollbackToSavepoint(int savepoint) {
  if (transactions_ != nullptr)
    transactions_->SQLiteRollbackTo(savepoint);
}

void TDBFData::RereadFiles() {
  ++generation_;
  buffer_rec_ = -1;
  if (!table_->Active())
    return;
  table_->Close();
  table_->Open();
}

}  // namespace xb
