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
#include "contract/decimal_text.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/table_code_page.h"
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

// The field kinds this object reasons about when it decides constraints and index use.
enum class FieldKind { kText, kNumber, kOther };

FieldKind KindOf(TFieldType t) {
  switch (t) {
    case ftString:
    case ftFixedChar:
      return FieldKind::kText;
    case ftInt8:
    case ftInt16:
    case ftInt32:
    case ftInt64:
    case ftUInt8:
    case ftUInt16:
    case ftUInt32:
    case ftSingle:
    case ftDouble:
    case ftExtended:
    case ftCurrency:
    case ftBCD:
    case ftFmtBCD:
      return FieldKind::kNumber;
    default:
      // Dates, logicals, memos and binary values: how they compare in SQLite depends on
      // the form the module hands them over in (text, number, blob). The rows pass and
      // SQLite decides.
      return FieldKind::kOther;
  }
}

bool IsPlainAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b < 0x7F;
  });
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

// The UTF-8 text of a text value (Unicode, or 8-bit text of the system code page).
std::string Utf8Text(const Variant& value) {
  if (value.VarType() == varOleStr)
    return Utf16ToUtf8(value.AsWideString());
  return Utf16ToUtf8(AnsiToUnicode(value.AsAnsiString()));
}

std::string ValueText(const TVirtualValue& value) {
  return Utf8Text(value.Value);
}

bool IsTextType(TFieldType t) {
  return t == ftString || t == ftWideString || t == ftFixedChar || t == ftFixedWideChar ||
         t == ftMemo || t == ftWideMemo;
}

}  // namespace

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
    return;
  }
  GiveEmptyNamesAName(field_descs_);
  MakeColumnNamesUnique(field_descs_);
  text_fields_.assign(field_descs_.size(), false);
  for (std::size_t i = 0; i < field_descs_.size(); ++i)
    text_fields_[i] = IsTextType(field_descs_[i].DataType);
}

// ---------------------------------------------------------------------------------------
// Scanning

std::int64_t TDBFData::Open(const TVirtualConstraints& constraints) {
  EnsureOpen();
  table_->SetRecNo(-1);
  buffer_rec_ = -1;
  scans_.erase(&constraints);
  row_tests_.erase(&constraints);  // the values may be new
  return TVirtualData::Open(constraints);
}

void TDBFData::Close() {
  buffer_rec_ = -1;
  table_->Close();
  ClearSearchLists();
  row_tests_.clear();
  ascii_transparent_ = -1;
  TVirtualData::Close();
}

void TDBFData::CloseScan(const TVirtualConstraints& constraints) {
  scans_.erase(&constraints);
  row_tests_.erase(&constraints);
}

void TDBFData::ClearSearchLists() {
  scans_.clear();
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

bool TDBFData::GetNextRecord(const TVirtualConstraints& constraints) {
  EnsureOpen();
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
// Index lists

TDBFData::TSearchKind TDBFData::SearchKind(int tag_no) {
  const TDBFExpressionValue e = table_->IndexFile()->GetIndexExpression(tag_no);
  if (!e.Key)
    return kSearchNone;
  int kind = 0;
  if (e.Key->LeadingField(kind) < 0)
    return kSearchNone;
  switch (kind) {
    case 0:
    case 2:  // TRIM(field) keys are the field's own: padded back with blanks
      return kSearchPlain;
    case 1:
      return kSearchUpper;
    default:
      return kSearchPrefix;
  }
}

TBytes TDBFData::SearchKey(const TVirtualValue& value, int field_no, int tag_no) {
  if (SearchKind(tag_no) != kSearchUpper || value.ValueType != kVirtualText)
    return table_->GetIndexKeyData(value, field_no, tag_no);
  // UsableTag takes only printable ASCII text for a text field: its upper case is plain.
  TVirtualValue upper;
  upper.ValueType = kVirtualText;
  upper.Value = Variant(AsciiUpper(ValueText(value)));
  return table_->GetIndexKeyData(upper, field_no, tag_no);
}

int TDBFData::UsableTag(const TVirtualConstraint& c) {
  if (c.FieldIndex < 0 || c.FieldIndex >= table_->GetFieldCount())
    return -1;
  if (c.Operation > kOpLessEqual)
    return -1;  // <> and the pattern operators: no list
  if (!table_->VirtualContainsValue(c.Value))
    return -1;
  TDBFIndexFile* index = table_->IndexFile();
  // The key must be the field's own value, for every record (a unique tag keeps one record
  // per key; a filter other than "not deleted" leaves records out). Descending MDX tags are
  // not searched (their walks run the other way); CDX tags keep their keys ascending
  // whatever their flag says. Tags are found by their key expression, whatever their name
  // (CREATE INDEX byname ON t (NAME)); one named like the field is looked at first.
  auto order_kept = [&](int k) {
    const TIndexFilterKind filter = index->GetIndexFilterKind(k);
    return (filter == ifkNone || filter == ifkNotDeleted) && !index->GetIndexIsUnique(k) &&
           !index->GetIndexIsDescending(k);
  };
  auto usable = [&](int k) {
    if (k < 0 || !index->GetIndexIsValid(k))
      return false;
    const TDBFExpressionValue e = index->GetIndexExpression(k);
    if (!e.Key || e.Key->PlainField() != c.FieldIndex)
      return false;
    return order_kept(k);
  };
  // A tag of UPPER(field), TRIM(field) or field+... narrows a search on the field too:
  // its keys are a function of the field that keeps equal values together (see
  // SearchKind). Plain tags come first.
  auto usable_derived = [&](int k) {
    if (!index->GetIndexIsEvaluable(k) || index->GetIndexIsStale(k) || index->GetIndexNullable(k) ||
        index->GetIndexKeyType(k) != 'C' || SearchKind(k) == kSearchNone)
      return false;
    int kind = 0;
    return index->GetIndexExpression(k).Key->LeadingField(kind) == c.FieldIndex && order_kept(k);
  };
  int tag = index->GetIndexNo(table_->GetFieldName(c.FieldIndex));
  if (!usable(tag)) {
    tag = -1;
    for (int k = 0; k < index->GetIndexCount() && tag < 0; ++k)
      if (usable(k))
        tag = k;
    for (int k = 0; k < index->GetIndexCount() && tag < 0; ++k)
      if (usable_derived(k))
        tag = k;
  }
  if (tag < 0)
    return -1;
  if (static_cast<std::size_t>(c.FieldIndex) >= field_descs_.size())
    return -1;
  const TVirtualFieldDesc& desc = field_descs_[static_cast<std::size_t>(c.FieldIndex)];
  const char type = table_->GetFieldType(c.FieldIndex);
  switch (KindOf(desc.DataType)) {
    case FieldKind::kText: {
      // Tag order is the order of the stored bytes padded with blanks; SQLite orders the
      // decoded text without its trailing blanks. The two agree for a value of printable
      // ASCII without trailing blanks (see FillList for fields holding control bytes), and
      // the value's key bytes are then the same in every single-byte code page.
      if (type != 'C' || c.Value.ValueType != kVirtualText)
        return -1;
      const std::string text = ValueText(c.Value);
      if (!IsPlainAscii(text) || (!text.empty() && text.back() == ' '))
        return -1;
      return tag;
    }
    case FieldKind::kNumber: {
      // A text value may or may not become a number under SQLite's affinity rules.
      if (c.Value.ValueType != kVirtualInteger && c.Value.ValueType != kVirtualFloat)
        return -1;
      const double v = c.Value.Value.AsDouble();
      if (!std::isfinite(v) || std::fabs(v) >= 1e15)
        return -1;
      if (type == 'I' && (v < -2147483648.0 || v > 2147483647.0))
        return -1;
      if (std::strchr("NFIBY+O", type) == nullptr || type == 0)
        return -1;
      return tag;
    }
    case FieldKind::kOther:
      return -1;
  }
  return -1;
}

// An inclusive range of keys of one tag; a missing bound is open.
struct TDBFData::KeyRange {
  bool HasLow = false;   // Low bounds the range
  TBytes Low;            // lowest key taken
  bool HasHigh = false;  // High bounds the range
  TBytes High;           // highest key taken
};

// Appends the record numbers of the entries of tag `tag_no` whose keys lie in `range`, in
// tag order. Only the entries in the range are visited.
void TDBFData::FillRange(int tag_no, const KeyRange& range, std::vector<int>& list) {
  TDBFIndexFile& index = *table_->IndexFile();
  bool found_low = false;
  TDBFPath from(range.HasLow ? index.FindFirstEntry(tag_no, range.Low.data(), found_low)
                             : index.GetLeftmostEntry(tag_no));
  if (!from)
    return;
  TDBFPath to;
  if (!range.HasHigh) {
    // The first entry not below Low may lie past the last one: then it is in the last leaf,
    // where the fill finds nothing after it.
    to.Reset(index.GetRightmostEntry(tag_no));
  } else {
    bool found_high = false;
    TDBFPath above(index.FindFirstEntry(tag_no, range.High.data(), found_high));
    if (!above)
      return;
    if (found_high) {
      to.Reset(index.GetEqualRightEntry(above.get(), tag_no, found_high, range.High.data()));
    } else {
      // No entry equals High: the range ends just before the first entry above it, and is
      // empty when that is also the first entry not below Low (the walk must never start
      // after its end, or it would run on to the end of the tag).
      const PDBFLinkedListEntry a = LinkedListLeaf(above.get());
      const PDBFLinkedListEntry f = LinkedListLeaf(from.get());
      if (range.HasLow && a->BlockNo == f->BlockNo && a->EntryNo == f->EntryNo)
        return;
      if (!index.DecEntryNo(above.get(), tag_no))
        return;  // nothing below High
      to = std::move(above);
    }
  }
  if (to)
    index.FillListByEntries(from.get(), to.get(), list, tag_no);
}

void TDBFData::FillGroupList(const std::vector<const TVirtualConstraint*>& group, int tag_no,
                             const std::vector<TBytes>& keys, bool& restricts,
                             std::vector<int>& list) {
  TDBFIndexFile& index = *table_->IndexFile();
  const int field = group.front()->FieldIndex;
  const bool text = table_->GetFieldType(field) == 'C';
  const char key_type = index.GetIndexKeyType(tag_no);
  const int key_len = index.GetIndexKeyLength(tag_no);
  auto compare = [&](const TBytes& a, const TBytes& b) {
    return index.Compare(a.data(), b.data(), key_type, key_len);
  };
  auto raise_low = [&](KeyRange& r, const TBytes& k) {
    if (!r.HasLow || compare(k, r.Low) > 0) {
      r.HasLow = true;
      r.Low = k;
    }
  };
  auto lower_high = [&](KeyRange& r, const TBytes& k) {
    if (!r.HasHigh || compare(k, r.High) < 0) {
      r.HasHigh = true;
      r.High = k;
    }
  };
  auto empty = [&](const KeyRange& r) {
    return r.HasLow && r.HasHigh && compare(r.Low, r.High) > 0;
  };
  // A compound key field+...: the field is the first bytes of the key, and a bound on the
  // field takes every key that starts with them (the rest filled lowest or highest).
  const TSearchKind search = SearchKind(tag_no);
  const std::size_t prefix = search == kSearchPrefix
                                 ? static_cast<std::size_t>(table_->FieldLength(field))
                                 : static_cast<std::size_t>(key_len);
  auto fill_rest = [&](TBytes k, std::uint8_t with) {
    for (std::size_t b = prefix; b < k.size(); ++b)
      k[b] = with;
    return k;
  };
  // Each constraint alone takes a range that holds every row SQLite may keep for it (bounds
  // inclusive: number keys may round, and the extra rows are tested again); the rows that
  // pass all of them lie in the intersection.
  KeyRange all;    // every constraint of the group
  KeyRange equal;  // the equality constraints only
  bool order = false;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const TBytes& key = keys[i];
    switch (group[i]->Operation) {
      case kOpEqual:
        raise_low(all, fill_rest(key, 0));
        lower_high(all, fill_rest(key, 0xFF));
        raise_low(equal, fill_rest(key, 0));
        lower_high(equal, fill_rest(key, 0xFF));
        break;
      case kOpGreater:
      case kOpGreaterEqual: {
        // UPPER() keys do not keep the field's byte order: only equality narrows.
        if (search == kSearchUpper)
          break;
        // A field holding a byte below the blank after the value ("ab\x01") is greater
        // than the value for SQLite but sorts below its blank-padded key: start the range
        // at the value padded with zero bytes instead.
        TBytes low = key;
        if (text) {
          for (std::size_t k = low.size(); k > 0 && low[k - 1] == ' '; --k)
            low[k - 1] = 0;
        }
        raise_low(all, fill_rest(low, 0));
        order = true;
        break;
      }
      case kOpLess:
      case kOpLessEqual:
        if (search == kSearchUpper)
          break;
        lower_high(all, fill_rest(key, 0xFF));
        order = true;
        break;
      default:
        throw EDatabaseError(
            Format(engine_msg::kUnknownOperation, static_cast<int>(group[i]->Operation)));
    }
  }
  restricts = true;
  if (!text || !order) {
    if (!empty(all))
      FillRange(tag_no, all, list);
    return;
  }
  // Fields that read as numbers may compare as numbers with a join value (see
  // InternalCompareFieldValue): an order test also takes every key that starts like a
  // number, i.e. every key up to ":" (within the equality constraints' range).
  TVirtualValue colon;
  colon.ValueType = kVirtualText;
  colon.Value = Variant(":");
  const TBytes number_end = fill_rest(table_->GetIndexKeyData(colon, field, tag_no), 0xFF);
  if (static_cast<int>(number_end.size()) != key_len) {
    // Without that bound no range can be trusted: the tag does not narrow this field.
    restricts = false;
    return;
  }
  KeyRange numbers = equal;
  lower_high(numbers, number_end);
  const bool skip_all = empty(all);
  const bool skip_numbers = empty(numbers);
  if (skip_all && skip_numbers)
    return;
  if (skip_all || skip_numbers) {
    FillRange(tag_no, skip_all ? numbers : all, list);
    return;
  }
  // a <= b for bounds where a missing low is the lowest and a missing high the highest.
  auto low_le_high = [&](const KeyRange& a, const KeyRange& b) {
    return !a.HasLow || !b.HasHigh || compare(a.Low, b.High) <= 0;
  };
  if (low_le_high(all, numbers) && low_le_high(numbers, all)) {
    // Overlapping: one walk over both, so no record comes twice.
    KeyRange both;
    if (all.HasLow && numbers.HasLow) {
      both.HasLow = true;
      both.Low = compare(all.Low, numbers.Low) <= 0 ? all.Low : numbers.Low;
    }
    if (all.HasHigh && numbers.HasHigh) {
      both.HasHigh = true;
      both.High = compare(all.High, numbers.High) >= 0 ? all.High : numbers.High;
    }
    FillRange(tag_no, both, list);
    return;
  }
  // Disjoint: the lower range first, keeping tag order.
  const bool numbers_first = !numbers.HasLow || (all.HasLow && compare(numbers.Low, all.Low) < 0);
  FillRange(tag_no, numbers_first ? numbers : all, list);
  FillRange(tag_no, numbers_first ? all : numbers, list);
}

TDBFData::ScanState& TDBFData::PrepareSearchLists(const TVirtualConstraints& constraints) {
  ScanState& s = scans_[&constraints];
  s = ScanState();
  // The usable constraints grouped by field (all of a field's constraints use the tag named
  // like it), in the order of each field's first constraint.
  struct Group {
    int First = -1;                                // index of the group's first constraint
    int Tag = -1;                                  // the tag answering the field
    std::vector<const TVirtualConstraint*> Items;  // the field's usable constraints
    std::vector<TBytes> Keys;                      // their values' key bytes
  };
  std::vector<Group> groups;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const TVirtualConstraint& c = constraints[i];
    const int tag = UsableTag(c);
    if (tag < 0)
      continue;
    // Without key bytes for the value (a key type the table cannot build) the range could
    // only be empty, which would drop every row: the constraint restricts nothing then.
    TBytes key = SearchKey(c.Value, c.FieldIndex, tag);
    if (key.empty() || static_cast<int>(key.size()) != table_->IndexFile()->GetIndexKeyLength(tag))
      continue;
    auto g = std::find_if(groups.begin(), groups.end(), [&](const Group& x) {
      return x.Items.front()->FieldIndex == c.FieldIndex;
    });
    if (g == groups.end()) {
      groups.push_back(Group{static_cast<int>(i), tag, {}, {}});
      g = groups.end() - 1;
    }
    g->Items.push_back(&c);
    g->Keys.push_back(std::move(key));
  }
  const std::int64_t record_count = table_->GetRecordCount();
  std::vector<std::vector<int>> others;  // the other groups' lists, sorted
  for (Group& g : groups) {
    std::vector<int> list;
    bool restricts = false;
    FillGroupList(g.Items, g.Tag, g.Keys, restricts, list);
    if (!restricts)
      continue;
    s.HasSearchList = true;
    if (s.PrimaryList < 0) {
      // The primary list in tag order, each record once (a damaged tag may repeat one).
      s.PrimaryList = g.First;
      std::vector<bool> seen(static_cast<std::size_t>(std::max<std::int64_t>(record_count, 0)) + 1,
                             false);
      for (int rec : list) {
        if (rec < 1 || rec > record_count || seen[static_cast<std::size_t>(rec)])
          continue;
        seen[static_cast<std::size_t>(rec)] = true;
        s.Candidates.push_back(rec);
      }
    } else {
      std::sort(list.begin(), list.end());
      others.push_back(std::move(list));
    }
  }
  if (s.PrimaryList < 0)
    return s;
  ++index_scan_count_;
  // Keep the candidates every other restricting list holds as well.
  if (!others.empty()) {
    auto everywhere = [&](int rec) {
      return std::all_of(others.begin(), others.end(), [rec](const std::vector<int>& o) {
        return std::binary_search(o.begin(), o.end(), rec);
      });
    };
    s.Candidates.erase(std::remove_if(s.Candidates.begin(), s.Candidates.end(),
                                      [&](int rec) { return !everywhere(rec); }),
                       s.Candidates.end());
  }
  s.Candidates.shrink_to_fit();
  return s;
}

// ---------------------------------------------------------------------------------------
// Comparing

bool TDBFData::RowPasses(const TVirtualConstraints& constraints) {
  const RowTests& tests = RowTestsFor(constraints);
  if (tests.Never)
    return false;
  if (!tests.Equal.empty()) {
    const std::span<const std::uint8_t> record = table_->RecordBuffer();
    for (const BytesEqual& e : tests.Equal) {
      if (e.Offset + e.Length > record.size())
        return true;  // no record of this layout: SQLite decides
      const std::uint8_t* field = record.data() + e.Offset;
      if (std::memcmp(field, e.Text.data(), e.Text.size()) != 0)
        return false;
      for (std::size_t i = e.Text.size(); i < e.Length; ++i)
        if (field[i] != ' ' && field[i] != 0)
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
    // bytes, decoded) compared for equality with a non-empty ASCII text. Anything else,
    // among it a text ending in a blank that no such value can equal, is compared decoded.
    bool bytes = c.Operation == kOpEqual && c.Value.ValueType == kVirtualText && field >= 0 &&
                 field < table_->GetFieldCount() && table_->GetFieldType(field) == 'C' &&
                 IsTextField(field);
    std::string text;
    if (bytes) {
      text = Utf8Text(c.Value.Value);
      bytes = !text.empty() && text.back() != ' ' &&
              std::all_of(text.begin(), text.end(),
                          [](char ch) { return ch > 0 && static_cast<unsigned char>(ch) < 0x80; });
    }
    if (bytes && AsciiTransparent()) {
      BytesEqual e;
      e.Offset = static_cast<std::size_t>(table_->GetFieldOffset(field));
      e.Length = static_cast<std::size_t>(table_->FieldLength(field));
      // No value of the field has more characters than the field has bytes.
      tests.Never = tests.Never || text.size() > e.Length;
      e.Text = std::move(text);
      tests.Equal.push_back(std::move(e));
    } else {
      tests.Others.push_back(i);
    }
  }
  return tests;
}

bool TDBFData::AsciiTransparent() {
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

TVirtualFieldText TDBFData::GetFieldText(int index) {
  TVirtualFieldText out;
  if (index < 0 || index >= table_->GetFieldCount() || !AsciiTransparent())
    return out;
  const char type = table_->GetFieldType(index);
  const bool text = type == 'C' && IsTextField(index);
  const bool number = (type == 'N' || type == 'F') && !IsTextField(index);
  if (!text && !number)
    return out;
  const std::span<const std::uint8_t> record = table_->RecordBuffer();
  const auto offset = static_cast<std::size_t>(table_->GetFieldOffset(index));
  const auto length = static_cast<std::size_t>(table_->FieldLength(index));
  if (offset + length > record.size())
    return out;
  const char* bytes = reinterpret_cast<const char*>(record.data()) + offset;
  std::size_t begin = 0;
  std::size_t end = length;
  while (end > 0 && (bytes[end - 1] == ' ' || bytes[end - 1] == 0))
    --end;
  if (number) {
    while (begin < end && (bytes[begin] == ' ' || bytes[begin] == 0))
      ++begin;
  }
  const std::string_view value(bytes + begin, end - begin);
  if (text) {
    // ASCII reads as itself in this table's code page and is UTF-8 already; other text is
    // decoded on the usual way.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return out;
    out.Type = TVirtualFieldText::kText;
  } else {
    // Plain decimals only; anything else (an exponent, a stray letter) goes the usual way,
    // which reports a bad value with its record and field.
    if (!IsPlainDecimal(value))
      return out;
    out.Type = TVirtualFieldText::kNumberText;
  }
  out.Text = value;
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
  EnsureOpen();
  buffer_rec_ = -1;
  TVirtualValues copy = values;
  table_->InsertRecord(copy);
  buffer_rec_ = table_->RecNo();
}

void TDBFData::DeleteRecord() {
  EnsureWriteLock();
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
  buffer_rec_ = -1;
  if (!table_->Active())
    return;
  table_->Close();
  table_->Open();
}

}  // namespace xb
