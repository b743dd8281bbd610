#include "dbf/table/dbf_dbase.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "contract/assert.h"
#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_encoding.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/messages.h"
#include "dbf/table/table_code_page.h"

namespace xb {

using namespace dbf_bytes;

namespace {

// A type byte as messages show it: the letter, or its hex value when it is no printable
// character (a zero byte would end the message text).
std::string TypeText(char type) {
  const auto byte = static_cast<unsigned char>(type);
  if (byte > 0x20 && byte < 0x7F)
    return std::string(1, type);
  return Format("0x%.2X", static_cast<int>(byte));
}

constexpr std::uint8_t kDescriptorTerminator = 0x0D;
// Some writers end the descriptor list with a line feed instead.
constexpr std::uint8_t kAltDescriptorTerminator = 0x0A;

bool HasPathTrouble(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return true;
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
         name.find('\0') != std::string::npos;
}

}  // namespace

const char* DBFFormatName(TDBFFormat format) {
  switch (format) {
    case dfdBaseIII:
      return "dfdBaseIII";
    case dfdBaseIV:
      return "dfdBaseIV";
    case dfdBaseV:
      return "dfdBaseV";
    case dfdBaseVII:
      return "dfdBaseVII";
    case dfFoxPro2:
      return "dfFoxPro2";
    case dfVisualFoxPro:
      return "dfVisualFoxPro";
    case dfHiPerSix:
      return "dfHiPerSix";
  }
  return "";
}

TDBFFormat DBFFormatFromVersionByte(std::uint8_t version) {
  if (version == 0xE5)
    return dfHiPerSix;
  if ((version & 0x7F) == 0x75)
    return dfFoxPro2;
  if ((version & 0xF0) == 0x30)
    return dfVisualFoxPro;
  if ((version & 0x07) == 4)
    return dfdBaseVII;
  if (version & 0x08)
    return dfdBaseV;
  return dfdBaseIII;
}

TDBFDBase::TDBFDBase(TFileSystem& file_system, const std::string& path,
                     const std::string& table_name)
    : file_system_(file_system) {
  if (HasPathTrouble(table_name)) {
    throw EDatabaseError(Format(table_msg::kBadTableName, table_name, path));
  }
  file_name_ = JoinPath(path, table_name);
  if (ExtensionOf(file_name_).empty())
    file_name_ += ".DBF";
}

TDBFDBase::~TDBFDBase() {
  try {
    Close();
  } catch (...) {
    // Closing only frees objects; nothing to report from a destructor.
  }
}

// ---------------------------------------------------------------------------------------
// Opening

bool TDBFDBase::Open() {
  if (stream_)
    return true;
  stream_ =
      file_system_.OpenFile(file_name_, read_only_ ? OpenMode::kReadOnly : OpenMode::kReadWrite);
  try {
    header_.fill(0);
    stream_->SetPosition(0);
    const std::size_t got = stream_->Read(header_.data(), static_cast<std::size_t>(header_size_));
    if (got < 32) {
      throw EDatabaseError(
          Format(table_msg::kFileSizeReaded, static_cast<std::int64_t>(stream_->Size()), got));
    }
    if (header_[0] == 0x02)
      throw EDatabaseError(Format(table_msg::kDBaseII, file_name_));
    has_memo_ = (header_[0] & 0x80) != 0 ||
                ((format_ == dfFoxPro2 || format_ == dfVisualFoxPro) && (header_[28] & 0x02));
    XB_ASSERT_MSG(GetRecordLength() != 0, "record length 0 in the table header");
    if (GetHeaderLength() < header_size_) {
      // Records would overlap the header; writing one would destroy it.
      XB_ASSERT_MSG(false, Format("header length %d is smaller than the %d-byte header",
                                  GetHeaderLength(), header_size_));
    }
    record_buffer_.assign(static_cast<std::size_t>(GetRecordLength()), ' ');
    ResolveCodePage();
    ReadDescriptors();
    ComputeFieldLayout();
    CheckFileLength();
    CheckHeaderForWrites();
    if (!has_memo_)
      has_memo_ = MemoFileByName();
    OpenMemoFile();
    OpenIndexFile();
  } catch (...) {
    // A half-read structure must not look like an open table to the next Open.
    Close();
    throw;
  }
  return true;
}

void TDBFDBase::ResolveCodePage() {
  if (!code_page_option_.empty()) {
    if (IsSystemCodePageOption(code_page_option_)) {
      code_page_ = SystemCodePage();
      code_page_source_ = "system code page (CodePage=system)";
      return;
    }
    code_page_ = NormalizeCodePageName(code_page_option_);
    if (code_page_.empty())
      throw EDatabaseError(Format(table_msg::kUnknownCodePage, code_page_option_, file_name_));
    code_page_source_ = "CodePage option";
    return;
  }
  // A .cpg file is how GIS programs declare a page that no language-driver byte names
  // (UTF-8 above all); it is written deliberately, so it outranks the byte.
  const std::string cpg = CompanionFileName(file_name_, ".cpg");
  if (file_system_.FileExists(cpg)) {
    std::string text(256, '\0');
    try {
      std::unique_ptr<TFileStream> stream = file_system_.OpenFile(cpg, OpenMode::kReadOnly);
      text.resize(stream->Read(text.data(), text.size()));
    } catch (const Exception&) {
      text.clear();  // an unreadable .cpg declares nothing
    }
    text = text.substr(0, text.find_first_of("\r\n"));
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
      text.erase(0, 3);
    code_page_ = NormalizeCodePageName(text);
    if (!code_page_.empty()) {
      code_page_source_ = ".cpg file";
      return;
    }
  }
  code_page_ = CodePageOfLanguageDriver(header_[29]);
  if (!code_page_.empty()) {
    code_page_source_ = Format("language driver 0x%.2X", static_cast<int>(header_[29]));
    return;
  }
  if (format_ == dfdBaseVII) {
    const std::string name(reinterpret_cast<const char*>(header_.data() + 32),
                           strnlen(reinterpret_cast<const char*>(header_.data() + 32), 32));
    code_page_ = CodePageOfDriverName(name);
    if (!code_page_.empty()) {
      code_page_source_ = "language driver " + name;
      return;
    }
  }
  code_page_ = SystemCodePage();
  code_page_source_ = "system code page";
}

std::u16string TDBFDBase::DecodeText(std::string_view bytes) const {
  return AnsiToUnicode(bytes, code_page_.empty() ? SystemCodePage() : code_page_);
}

void TDBFDBase::ReadDescriptors() {
  field_descriptors_.clear();
  field_count_ = 0;
  const std::uint64_t header_length = static_cast<std::uint64_t>(GetHeaderLength());
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  std::uint64_t pos = static_cast<std::uint64_t>(header_size_);
  stream_->SetPosition(pos);
  TBytes descriptor(size);
  while (pos + size <= header_length) {
    const std::size_t got = stream_->Read(descriptor.data(), size);
    if (got >= 1 &&
        (descriptor[0] == kDescriptorTerminator || descriptor[0] == kAltDescriptorTerminator)) {
      pos += 1;
      break;
    }
    if (got < size)
      throw EDatabaseError(Format(table_msg::kReaded, got));
    field_descriptors_.insert(field_descriptors_.end(), descriptor.begin(), descriptor.end());
    ++field_count_;
    pos += size;
  }
  descriptors_end_ = pos;
}

void TDBFDBase::ComputeFieldLayout() {
  const int count = field_count_;
  const int record_length = GetRecordLength();
  field_offsets_.assign(static_cast<std::size_t>(count), 0);
  field_lengths_.assign(static_cast<std::size_t>(count), 0);
  key_fields_.assign(static_cast<std::size_t>(count), false);
  null_flags_field_no_ = -1;

  for (int i = 0; i < count; ++i) {
    const char type = GetFieldType(i);
    const int length = GetFieldLength(i);
    field_lengths_[static_cast<std::size_t>(i)] = length;
    // Reading takes every letter whose bytes it knows, whatever the dialect: real writers
    // put F in dBase III tables (shapefiles), I in 0x03 tables, O in Visual FoxPro tables.
    // IsAllowedFieldType stays the rule for creating fields.
    if (!IsReadableFieldType(type)) {
      throw EDatabaseError(
          Format(table_msg::kFieldTypeNotAllowed, TypeText(type), DBFFormatName(format_)));
    }
    auto size_check = [&](bool ok) {
      if (!ok)
        XB_ASSERT_MSG(false, Format(table_msg::kFieldSizeMismatch, TypeText(type), length));
    };
    switch (type) {
      case 'C':
        // 255 occurs in real files (spreadsheet exports); the length byte allows no more.
        size_check(length >= 1);
        break;
      case 'N':
      case 'F':
        size_check(length >= 1 && length <= 32);
        break;
      case 'Y':
      case '@':
      case 'D':
      case 'T':
        size_check(length == 8);
        break;
      case '+':
      case 'I':
        size_check(length == 4);
        break;
      case 'B':
        size_check(format_ == dfVisualFoxPro ? length == 8 : length >= 1);
        break;
      case 'L':
        size_check(length == 1);
        break;
      case 'M':
      case 'G':
      case 'P':
      case 'W':
        size_check(length >= 1);
        break;
      case 'O':
        size_check(length == 8);
        break;
      case 'Q':
      case 'V':
        size_check(length >= 1 && length <= 254);
        break;
      case '0':
        XB_ASSERT_MSG(length >= 1, "null flags field of length 0");
        null_flags_field_no_ = i;
        break;
      default:
        throw EDatabaseError(Format(table_msg::kUnknownType, TypeText(type)));
    }
  }

  // Fields follow each other from byte 1. Some FoxPro writers store a character length
  // above 255 with the decimals byte as its high byte; trust that only when the record
  // length adds up that way (a spreadsheet export puts other numbers there).
  auto sum_lengths = [&]() {
    long total = 1;
    for (int len : field_lengths_)
      total += len;
    return total;
  };
  if (sum_lengths() != record_length) {
    std::vector<int> plain = field_lengths_;
    for (int i = 0; i < count; ++i) {
      if (GetFieldType(i) == 'C' && GetField(i)[17] != 0) {
        field_lengths_[static_cast<std::size_t>(i)] =
            field_lengths_[static_cast<std::size_t>(i)] + 256 * GetField(i)[17];
      }
    }
    if (sum_lengths() != record_length)
      field_lengths_ = plain;
  }
  int running = 1;
  for (int i = 0; i < count; ++i) {
    field_offsets_[static_cast<std::size_t>(i)] = running;
    running += field_lengths_[static_cast<std::size_t>(i)];
  }

  // Visual FoxPro keeps each field's start in its descriptor. Writers other than the real
  // product leave it 0 or off by one, so it is used only when it forms a valid layout.
  if (format_ == dfVisualFoxPro && count > 0) {
    std::vector<std::pair<long, long>> spans;
    bool valid = true;
    for (int i = 0; i < count && valid; ++i) {
      const long start = static_cast<long>(LoadLE32(GetField(i).data() + 12));
      const long end = start + field_lengths_[static_cast<std::size_t>(i)];
      if (start < 1 || end > record_length)
        valid = false;
      spans.emplace_back(start, end);
    }
    if (valid) {
      std::sort(spans.begin(), spans.end());
      for (std::size_t k = 1; k < spans.size() && valid; ++k) {
        if (spans[k].first < spans[k - 1].second)
          valid = false;
      }
    }
    if (valid) {
      for (int i = 0; i < count; ++i) {
        field_offsets_[static_cast<std::size_t>(i)] =
            static_cast<int>(LoadLE32(GetField(i).data() + 12));
      }
    }
  }

  for (int i = 0; i < count; ++i) {
    const int end =
        field_offsets_[static_cast<std::size_t>(i)] + field_lengths_[static_cast<std::size_t>(i)];
    if (end > record_length) {
      throw EDatabaseError(
          Format(table_msg::kFieldPastRecord, GetFieldName(i), file_name_, end, record_length));
    }
  }
}

void TDBFDBase::CheckFileLength() {
  // A file shorter than its header promises is read up to an end-of-file byte that ends a
  // whole record (ReadRecord shortens the count there) or up to a last partial record
  // (reported when read). Anything shorter is not a table of records at all, such as the
  // compressed files some tools give a plain DBF header.
  const std::uint64_t size = stream_->Size();
  const std::uint64_t header_length = static_cast<std::uint64_t>(GetHeaderLength());
  const std::uint64_t record_length = static_cast<std::uint64_t>(GetRecordLength());
  const std::uint64_t expected =
      header_length + static_cast<std::uint64_t>(GetRecordCount()) * record_length;
  if (size >= expected || expected - size < record_length)
    return;
  if (size > header_length) {
    const std::uint64_t whole = (size - header_length) / record_length;
    std::uint8_t byte = 0;
    if (stream_->ReadAt(header_length + whole * record_length, &byte, 1) == 1 && byte == 0x1A) {
      return;
    }
  }
  throw EDatabaseError(Format(table_msg::kFileTooShort, file_name_, static_cast<std::int64_t>(size),
                              GetRecordCount(), GetRecordLength(), GetHeaderLength()));
}

bool TDBFDBase::MemoFileByName() const {
  // Some writers give a table memo fields and the memo file beside it but leave the memo
  // mark out of the header. The header stays as found; only this open uses the file.
  bool memo_field = false;
  for (int i = 0; i < field_count_ && !memo_field; ++i)
    memo_field = GetFieldTypeIsMemo(GetFieldType(i));
  return memo_field && file_system_.FileExists(CompanionFileName(file_name_, GetMemoExt()));
}

void TDBFDBase::CheckHeaderForWrites() {
  write_problem_.clear();
  const std::uint64_t size = stream_->Size();
  const std::uint64_t header_length = static_cast<std::uint64_t>(GetHeaderLength());
  const std::uint64_t record_length = static_cast<std::uint64_t>(GetRecordLength());
  // Records start at the header length: one that does not fit the descriptors would put
  // them over the descriptors (a deletion flag written into a field name) or across two
  // real records. Real files end the list with the terminator, a terminator and one more
  // byte, or nothing; Visual FoxPro adds its 263-byte back-link area (other writers of
  // its tables leave it out), dBase 7 its field properties.
  const std::uint64_t descriptors =
      static_cast<std::uint64_t>(header_size_) +
      static_cast<std::uint64_t>(field_count_) * static_cast<std::uint64_t>(descriptor_size_);
  bool header_fits = header_length >= descriptors && header_length <= descriptors + 2;
  std::uint64_t expected_header = descriptors + 1;
  // One byte off, the length still lies in that window, but every record is shifted: the
  // first would start on the terminator, or on the byte after it, which writers leave zero
  // and which is then a deletion flag instead.
  if (header_length == descriptors || header_length == descriptors + 2) {
    std::uint8_t byte = 0;
    const bool read = stream_->ReadAt(header_length == descriptors ? descriptors : descriptors + 1,
                                      &byte, 1) == 1;
    if (read && header_length == descriptors)
      header_fits = byte != kDescriptorTerminator && byte != kAltDescriptorTerminator;
    if (read && header_length == descriptors + 2)
      header_fits = byte != ' ' && byte != '*';
  }
  if (format_ == dfVisualFoxPro) {
    header_fits = header_fits || header_length == descriptors + 1 + 263;
  } else if (format_ == dfdBaseVII) {
    header_fits = header_length >= expected_header;
  }
  std::uint64_t fields = 1;
  for (int length : field_lengths_)
    fields += static_cast<std::uint64_t>(length);
  const std::uint64_t count = LoadLE32(header_.data() + 4);
  const std::uint64_t holds = size > header_length ? (size - header_length) / record_length : 0;
  if (count > 0x7FFFFFFFU && count > holds) {
    // The top bit is no flag of any writer: a count past 2^31 that the file does not bear
    // out is damage, not a table of 4 GB or more, so reads see the records the file holds
    // (in memory only). A file long enough for the count is taken at its word.
    StoreLE32(header_.data() + 4, static_cast<std::uint32_t>(holds));
  }
  if (!header_fits) {
    write_problem_ = Format(table_msg::kHeaderLengthMismatch, GetHeaderLength(),
                            static_cast<std::int64_t>(expected_header));
  } else if (fields != record_length) {
    write_problem_ = Format(table_msg::kRecordLengthMismatch, GetRecordLength(),
                            static_cast<std::int64_t>(fields));
  } else if (count > holds) {
    write_problem_ = Format(table_msg::kCountPastFile, static_cast<std::int64_t>(count),
                            static_cast<std::int64_t>(holds));
  }
}

std::string TDBFDBase::WriteProblem() const {
  if (!write_problem_.empty())
    return Format(table_msg::kTableNotWritable, file_name_, write_problem_);
  if (memo_file_ && !memo_file_->WriteProblem().empty()) {
    return Format(table_msg::kMemoNotWritable, memo_file_->FileName(), memo_file_->WriteProblem());
  }
  if (!index_problem_.empty())
    return Format(table_msg::kTableNotWritable, file_name_, index_problem_);
  if (index_file_ && !index_file_->WriteProblem().empty())
    return Format(table_msg::kIndexNotWritable, index_file_->FileName(),
                  index_file_->WriteProblem());
  return std::string();
}

void TDBFDBase::OpenMemoFile() {
  memo_file_.reset();
  memo_error_.clear();
  if (!has_memo_)
    return;
  const std::string memo_name = CompanionFileName(file_name_, GetMemoExt());
  const TDBFMemoClass memo_class = GetMemoClass();
  memo_file_ = memo_class.Create();
  try {
    memo_file_->Create(file_system_, memo_name, false, read_only_);
  } catch (const EFOpenError& e) {
    // Real tables travel without their memo file; the other fields stay readable and
    // every memo value names the missing file instead.
    memo_error_ = Format(table_msg::kMemoMissing, memo_name, file_name_, e.what());
    memo_file_.reset();
    return;
  }
  memo_file_->Open();
}

void TDBFDBase::OpenIndexFile() {
  key_fields_.assign(static_cast<std::size_t>(field_count_), false);
}

void TDBFDBase::AttachProductionIndex(int kind) {
  if ((header_[28] & 0x01) == 0)
    return;
  const std::string index_name = CompanionFileName(file_name_, GetIndexExt());
  if (!file_system_.FileExists(index_name))
    return;
  ReadContainerFieldNames();
  const TDBFIndexClass index_class = GetIndexClass();
  if (index_class.create == nullptr) {
    throw EDatabaseError(
        Format(table_msg::kIndexNotSupported, index_name, file_name_, GetIndexExt().substr(1)));
  }
  index_file_ = index_class.create(file_system_, index_name, this, false, TIndexFieldArray{});
  index_kind_ = kind;
  try {
    index_file_->Open();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    // The rows need no index: they are read without it, and changes stay refused, since
    // they would leave the index behind the table for every other program.
    index_problem_ = Format(table_msg::kIndexUnreadable, index_name, e.what());
    index_file_.reset();
    index_kind_ = 0;
    return;
  }
  std::vector<std::string> names;
  index_file_->GetIndexFields(names);
  for (const std::string& name : names) {
    for (int i = 0; i < field_count_; ++i) {
      if (SameNameIgnoringCase(GetFieldName(i), name))
        key_fields_[static_cast<std::size_t>(i)] = true;
    }
  }
}

void TDBFDBase::Close() {
  if (changed_records_ && !change_pending_ && !counts_unsure_ && index_file_)
    RememberCountsAfterChanges();
  stream_.reset();
  memo_file_.reset();
  index_file_.reset();
  index_problem_.clear();
  write_problem_.clear();
  index_kind_ = 0;
  tag_stale_.clear();
  tag_sampled_.clear();
  live_records_ = -1;
  count_stamped_ = false;
  count_settled_ = false;
  counts_rechecked_ = false;
  changed_records_ = false;
  change_pending_ = false;
  counts_unsure_ = false;
  transaction_data_.clear();
  read_ahead_.clear();
  read_ahead_size_ = 0;
  read_ahead_first_ = -1;
  last_fetched_ = -1;
}

// ---------------------------------------------------------------------------------------
// Dialect hooks, dBase III versions

void TDBFDBase::WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t /*size*/) {
  std::span<std::uint8_t> field = FieldBytes(field_no);
  std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(' '));
  if (block_no > 0) {
    const std::string digits = std::to_string(block_no);
    XB_ASSERT_MSG(digits.size() <= field.size(), Format("memo block %d does not fit into field %s",
                                                        block_no, GetFieldName(field_no)));
    std::memcpy(field.data() + field.size() - digits.size(), digits.data(), digits.size());
  }
}

bool TDBFDBase::IsNullMaskFeild(int field_no) const {
  return null_flags_field_no_ >= 0 && field_no == null_flags_field_no_;
}

bool TDBFDBase::IsAllowedFieldType(char type) const {
  return std::strchr("CDLMN", type) != nullptr && type != 0;
}

bool TDBFDBase::IsReadableFieldType(char type) {
  return type != 0 && std::strchr("CNFDLMIOBYT@+VQWGP0", type) != nullptr;
}

bool TDBFDBase::IsAllowedIndexType(char type) const {
  return std::strchr("CDN", type) != nullptr && type != 0;
}

void TDBFDBase::SetHasMemo(bool value) {
  has_memo_ = value;
  if (value) {
    header_[0] = static_cast<std::uint8_t>(header_[0] | 0x80);
  } else {
    header_[0] = static_cast<std::uint8_t>(header_[0] & 0x7F);
  }
}

TDBFMemoClass TDBFDBase::GetMemoClass() const {
  return MakeClassRef<TDBFMemoFile, TDBFMemoFile>("TDBFMemoFile");
}

TDBFIndexClass TDBFDBase::GetIndexClass() const {
  return {"TDBFIndexFile", nullptr};
}

bool TDBFDBase::VirtualContainsValue(const TVirtualValue& value) const {
  return value.ValueType != kVirtualNull && !value.Value.IsEmptyOrNull();
}

std::string TDBFDBase::GetMemoExt() const {
  return ".DBT";
}

std::string TDBFDBase::GetIndexExt() const {
  return "";
}

char TDBFDBase::GetFieldType(int field_no) const {
  return static_cast<char>(GetField(field_no)[11]);
}

int TDBFDBase::GetFieldDBFType(int field_no) const {
  const char type = GetFieldType(field_no);
  switch (type) {
    case 'C':
      return kDBFTypeChar;
    case 'M':
      return kDBFTypeMemo;
    case 'N':
      return kDBFTypeNumeric;
    case 'D':
      return kDBFTypeDate;
    case 'L':
      return kDBFTypeLogical;
    // Letters of other dialects, read with the layout of the dialect that defines them.
    case 'F':
      return kDBFTypeNumeric;
    case 'I':
      return kDBFTypeInteger;
    case 'O':
      return kDBFTypeDouble;
    case 'B':
      return IsBinaryDouble(field_no) ? kDBFTypeDouble : kDBFTypeBlob;
    case 'Y':
      return kDBFTypeCurrency;
    case 'T':
    case '@':
      return kDBFTypeTime;
    case '+':
      return kDBFTypeAutoIncrement;
    case 'V':
      return kDBFTypeVarChar;
    case '0':
      return kDBFTypeVarBinary;
    case 'G':
    case 'P':
    case 'Q':
    case 'W':
      return kDBFTypeBlob;
    default:
      throw EDatabaseError(Format(table_msg::kUnknownFieldType, TypeText(type)));
  }
}

bool TDBFDBase::IsBinaryDouble(int field_no) const {
  // Visual FoxPro stores B as an 8-byte double; the dBase dialects as a memo reference of
  // 10 characters.
  return GetFieldType(field_no) == 'B' &&
         (format_ == dfVisualFoxPro ||
          (format_ != dfdBaseV && format_ != dfdBaseVII && FieldLength(field_no) == 8));
}

int TDBFDBase::GetFieldLength(int field_no) const {
  return GetField(field_no)[16];
}

int TDBFDBase::FieldLength(int field_no) const {
  CheckFieldNo(field_no);
  if (static_cast<std::size_t>(field_no) < field_lengths_.size()) {
    return field_lengths_[static_cast<std::size_t>(field_no)];
  }
  return GetFieldLength(field_no);
}

int TDBFDBase::GetFieldNumDecimal(int field_no) const {
  // A decimals byte that served as the high byte of a character length is no scale.
  if (GetFieldType(field_no) == 'C' && FieldLength(field_no) > 255)
    return 0;
  return GetField(field_no)[17];
}

std::uint8_t TDBFDBase::GetFieldFlags(int /*field_no*/) const {
  return 0;
}

bool TDBFDBase::GetFieldNullable(int /*field_no*/) const {
  return false;
}

bool TDBFDBase::GetFieldTypeIsMemo(char type) const {
  return type == 'G' || type == 'M';
}

std::int32_t TDBFDBase::ForeignMemoBlock(int field_no) const {
  // Visual FoxPro keeps a memo's block number in 4 binary bytes, the other dialects as
  // decimal text (usually 10 characters).
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  if (field.size() == 4)
    return static_cast<std::int32_t>(LoadLE32(field.data()));
  return TextMemoBlock(field_no);
}

std::string TDBFDBase::GetFieldName(int field_no) const {
  return DB3NameToString(GetField(field_no));
}

TBytes TDBFDBase::GetIndexKeyData(const TVirtualValue& /*value*/, int /*field_no*/,
                                  int /*tag_no*/) {
  return {};
}

int TDBFDBase::GetNullableFieldCount() const {
  return 0;
}

int TDBFDBase::GetNullFlagsLength(int count) const {
  if (count <= 0)
    return 0;
  return count / 8 + (count % 8 > 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Describing fields

void TDBFDBase::BaseDescribeField(int field_no, TVirtualFieldDesc& desc) {
  const std::uint8_t flags = GetFieldFlags(field_no);
  const char type = GetFieldType(field_no);
  int code = GetFieldDBFType(field_no);
  if (format_ == dfVisualFoxPro && (flags & 0x08))
    code = kDBFTypeAutoIncrement;
  desc.Name = GetFieldName(field_no);
  desc.Length = 0;
  if (std::strchr("CFNQV", type) != nullptr && type != 0) {
    desc.Length = static_cast<std::uint16_t>(FieldLength(field_no));
  }
  desc.Scale = static_cast<std::uint16_t>(GetFieldNumDecimal(field_no));
  switch (code) {
    case kDBFTypeCurrency:
      desc.DataType = ftCurrency;
      break;
    case kDBFTypeAutoIncrement:
    case kDBFTypeInteger:
      desc.DataType = ftInt32;
      break;
    case kDBFTypeChar:
      desc.DataType = ftFixedChar;
      break;
    case kDBFTypeVarChar:
      desc.DataType = ftString;
      break;
    case kDBFTypeMemo:
      // A Visual FoxPro memo flagged binary holds bytes (no code page applies to it): it
      // goes to SQLite and to readers as a blob, so it comes back byte for byte.
      desc.DataType = format_ == dfVisualFoxPro && (flags & 0x04) != 0 ? ftBlob : ftMemo;
      break;
    case kDBFTypeFloat:
      desc.DataType = ftSingle;
      break;
    case kDBFTypeDouble:
      desc.DataType = ftDouble;
      break;
    case kDBFTypeNumeric:
      desc.DataType = desc.Scale == 0 ? ftInt64 : ftDouble;
      break;
    case kDBFTypeDate:
      desc.DataType = ftDate;
      break;
    case kDBFTypeTime:
      desc.DataType = ftDateTime;
      break;
    case kDBFTypeTimeStamp:
      desc.DataType = ftSQLTimeStamp;
      break;
    case kDBFTypeLogical:
      desc.DataType = ftBoolean;
      break;
    case kDBFTypeVarBinary:
      desc.DataType = ftVarBytes;
      break;
    case kDBFTypeBlob:
      desc.DataType = ftBlob;
      break;
    default:
      throw EDatabaseError(Format(table_msg::kUnknownDbfType, code));
  }
  desc.IsKey = GetFieldIsKey(field_no);
  desc.IsAutoIncrement = code == kDBFTypeAutoIncrement;
  desc.Required = (flags & 0x02) == 0;
  desc.Hidden = (flags & 0x01) != 0;
}

void TDBFDBase::DescribeField(int field_no, int& /*bit_no*/, TVirtualFieldDesc& desc) {
  BaseDescribeField(field_no, desc);
}

// ---------------------------------------------------------------------------------------
// Structure queries

std::span<const std::uint8_t> TDBFDBase::GetField(int field_no) const {
  CheckFieldNo(field_no);
  return std::span<const std::uint8_t>(field_descriptors_)
      .subspan(static_cast<std::size_t>(field_no) * static_cast<std::size_t>(descriptor_size_),
               static_cast<std::size_t>(descriptor_size_));
}

int TDBFDBase::GetFieldCount() const {
  // Asked for every field of every row: a division by a constant, not by a variable.
  const std::size_t bytes = field_descriptors_.size();
  return static_cast<int>(descriptor_size_ == 48 ? bytes / 48 : bytes / 32);
}

int TDBFDBase::GetFieldNo(const std::string& name) const {
  for (int i = 0; i < GetFieldCount(); ++i) {
    if (SameNameIgnoringCase(GetFieldName(i), name))
      return i;
  }
  return -1;
}

bool TDBFDBase::GetFieldIsKey(int field_no) const {
  CheckFieldNo(field_no);
  return static_cast<std::size_t>(field_no) < key_fields_.size() &&
         key_fields_[static_cast<std::size_t>(field_no)];
}

int TDBFDBase::GetFieldOffset(int field_no) const {
  CheckFieldNo(field_no);
  XB_ASSERT(static_cast<std::size_t>(field_no) < field_offsets_.size());
  return field_offsets_[static_cast<std::size_t>(field_no)];
}

int TDBFDBase::NullBit(int field_no) const {
  if (field_no < 0 || static_cast<std::size_t>(field_no) >= null_bits_.size())
    return 0;
  return null_bits_[static_cast<std::size_t>(field_no)];
}

int TDBFDBase::VarLengthBit(int field_no) const {
  if (field_no < 0 || static_cast<std::size_t>(field_no) >= var_length_bits_.size())
    return 0;
  return var_length_bits_[static_cast<std::size_t>(field_no)];
}

void TDBFDBase::CheckFieldNo(int field_no) const {
  if (field_no < 0 || field_no >= GetFieldCount()) {
    throw EDatabaseError(Format(table_msg::kFieldNoRange, field_no, GetFieldCount(), file_name_));
  }
}

TDateTime TDBFDBase::InternalStrToDateTime(const std::string& text) const {
  TDateTime result = 0;
  if (!TryStrToDateTime(text, result, date_separator_, time_separator_))
    return 0;
  return result;
}

// ---------------------------------------------------------------------------------------
// TDBFIndexOwner

int TDBFDBase::GetIndexOwnerFieldCount() const {
  const int count = GetFieldCount();
  return null_flags_field_no_ >= 0 ? count - 1 : count;
}

int TDBFDBase::GetIndexOwnerFieldNo(const std::string& name) const {
  const int field_no = GetFieldNo(name);
  if (field_no < 0) {
    for (std::size_t i = 0; i < long_field_names_.size(); ++i) {
      if (SameNameIgnoringCase(long_field_names_[i], name))
        return static_cast<int>(i);
    }
  }
  return IsNullMaskFeild(field_no) ? -1 : field_no;
}

void TDBFDBase::ReadContainerFieldNames() {
  long_field_names_.clear();
  if (format_ != dfVisualFoxPro || !stream_)
    return;
  const std::uint64_t end =
      static_cast<std::uint64_t>(header_size_) +
      static_cast<std::uint64_t>(field_count_) * static_cast<std::uint64_t>(descriptor_size_) + 1;
  if (static_cast<std::uint64_t>(GetHeaderLength()) < end + 263)
    return;
  std::string link(263, '\0');
  if (stream_->ReadAt(end, link.data(), link.size()) != link.size())
    return;
  link.resize(std::min(link.find('\0'), link.size()));
  const std::size_t slash = link.find_last_of("\\/");
  if (slash != std::string::npos)
    link = link.substr(slash + 1);
  const std::string folder = FolderOf(file_name_);
  if (link.empty() || !file_system_.FileExists(JoinPath(folder, link)))
    return;
  // The container names a table like its file, blanks written as underscores.
  auto container_name = [](std::string name) {
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
  };
  std::string stem = FileNameOf(file_name_);
  stem = container_name(stem.substr(0, stem.size() - ExtensionOf(stem).size()));
  std::vector<std::string> names;
  try {
    auto dbc = CreateDBFTable(dfVisualFoxPro, file_system_, folder, link);
    dbc->SetReadOnly(true);
    dbc->Open();
    const int type_f = dbc->GetFieldNo("OBJECTTYPE");
    const int name_f = dbc->GetFieldNo("OBJECTNAME");
    const int id_f = dbc->GetFieldNo("OBJECTID");
    const int parent_f = dbc->GetFieldNo("PARENTID");
    if (type_f < 0 || name_f < 0 || id_f < 0 || parent_f < 0)
      return;
    auto text = [&](int f) { return dbf_values::Trimmed(dbc->FieldBytes(f)); };
    std::int64_t table_id = -1;
    for (std::int64_t rec = 0; rec < dbc->GetRecordCount(); ++rec) {
      dbc->SetRecNo(rec);
      dbc->ReadRecord();
      if (dbc->GetRecordDeleted())
        continue;
      const std::string type = text(type_f);
      if (table_id < 0 && type == "Table" &&
          SameNameIgnoringCase(container_name(text(name_f)), stem))
        table_id = dbc->GetFieldValue(id_f).AsInt64();
      else if (table_id >= 0 && type == "Field" &&
               dbc->GetFieldValue(parent_f).AsInt64() == table_id)
        names.push_back(text(name_f));
    }
  } catch (const Exception&) {
    return;  // no names: tags that use them stay refused, naming the unknown field
  }
  if (static_cast<int>(names.size()) == GetIndexOwnerFieldCount())
    long_field_names_ = std::move(names);
}

std::string TDBFDBase::GetIndexOwnerFieldName(int field_no) const {
  return GetFieldName(field_no);
}

char TDBFDBase::GetIndexOwnerFieldType(int field_no) const {
  return GetFieldType(field_no);
}

int TDBFDBase::GetIndexOwnerFieldLength(int field_no) const {
  return FieldLength(field_no);
}

int TDBFDBase::GetIndexOwnerFieldDecimals(int field_no) const {
  return GetFieldNumDecimal(field_no);
}

std::int64_t TDBFDBase::GetIndexOwnerRecordCount() {
  return GetRecordCount();
}

}  // namespace xb
