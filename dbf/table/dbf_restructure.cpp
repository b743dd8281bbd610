// Creating tables and changing their structure: CREATE TABLE, ALTER TABLE, CREATE/DROP
// INDEX, PACK, ZAP, DROP TABLE. Every change that rewrites a file builds the new files in a
// work folder and swaps them in at the end (table_work_folder.h), so a failure at any step
// leaves the table exactly as it was.

#include <algorithm>
#include <cstring>
#include <functional>

#include "contract/ascii_text.h"
#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/stamp_date.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/dbf_visual_foxpro.h"
#include "dbf/table/messages.h"
#include "dbf/table/table_code_page.h"
#include "dbf/table/table_work_folder.h"

namespace xb {

using namespace dbf_bytes;

namespace {

constexpr std::uint8_t kTerminator = 0x0D;
constexpr std::uint8_t kEndOfFileByte = 0x1A;
// One MiB, the unit of both buffered writing and file copying. FinishStructure and CreateTable
// refuse records above 65535 bytes, so a whole record fits into an empty buffer, which
// TBufferedWriter::Append depends on.
constexpr std::size_t kWriteBufferBytes = 1 << 20;

struct TypeNameEntry {
  const char* name;
  char letter;
};

// The type names a column may carry and the field letter each one makes.
constexpr TypeNameEntry kTypeNames[] = {
    {"CHAR", 'C'},      {"CURRENCY", 'Y'},  {"NUMBER", 'N'},   {"NUMERIC", 'N'},   {"FLOAT", 'F'},
    {"DATE", 'D'},      {"TIME", 'T'},      {"DATETIME", 'T'}, {"TIMESTAMP", '@'}, {"BINARY", 'B'},
    {"VARCHAR", 'V'},   {"INT", 'I'},       {"INTEGER", 'I'},  {"LOGICAL", 'L'},   {"MEMO", 'M'},
    {"GENERAL", 'G'},   {"PICTURE", 'P'},   {"AUTOINC", '+'},  {"DOUBLE", 'O'},    {"BLOB", 'W'},
    {"VARBINARY", 'Q'}, {"NULLFLAGS", '0'},
};

// The match ignores ASCII case but takes the whole name, so "varchar" gives 'V' while
// "VARCHAR(20)" gives nothing: the length has to arrive in the column's own Length. The result 0
// means an unknown name, and both SetFieldDef versions turn it into an error.
char SQLTypeToDBFType(const std::string& type_name) {
  const std::string upper = AsciiUpper(type_name);
  for (const TypeNameEntry& e : kTypeNames)
    if (upper == e.name)
      return e.letter;
  return 0;
}

// Length of a field of this letter when the column gives none; -1 when there is no such
// length and the column must give one.
int DBFFieldTypeToFieldLen(char letter) {
  // FieldMeasures asks this only for a column without a positive length, and lets FixedFieldLength
  // overrule the answer. The values therefore decide the outcome just for N and F, which become 20
  // wide; C, V, Q and the flags letter '0' reach the default and must bring a length.
  switch (letter) {
    case 'N':
    case 'F':
      return 20;
    case 'M':
    case 'G':
    case 'B':
      return 10;
    case 'L':
      return 1;
    case 'D':
    case '@':
    case 'O':
    case 'Y':
    case 'T':
      return 8;
    case 'I':
    case '+':
      return 4;
    default:
      return -1;
  }
}

// The length a field of this letter must have whatever the column says (0: the column's
// length counts). Other lengths would give files no program reads back.
int FixedFieldLength(char letter, TDBFFormat format) {
  // The memo letters hold a reference, not the data: 4 bytes in Visual FoxPro and 10 in the other
  // dialects, the size the HiPer-Six memo code asserts. B also depends on the dialect, since in
  // Visual FoxPro it is an 8-byte double and elsewhere a 10-byte memo reference.
  switch (letter) {
    case 'D':
    case '@':
    case 'O':
    case 'Y':
    case 'T':
      return 8;
    case 'L':
      return 1;
    case 'I':
    case '+':
      return 4;
    case 'M':
    case 'G':
    case 'W':
    case 'P':
      return format == dfVisualFoxPro ? 4 : 10;
    case 'B':
      return format == dfVisualFoxPro ? 8 : 10;
    default:
      return 0;
  }
}

// Longest length a field of a variable-length letter may have.
int MaxFieldLength(char letter) {
  // The length is stored in one descriptor byte, so 255 is the most it could carry. The flags
  // field may use that whole range, while numbers stop at 20 characters.
  switch (letter) {
    case 'N':
    case 'F':
      return 20;
    case '0':
      return 255;
    default:
      return 254;  // C, V, Q
  }
}

// Length and decimals of a new field of `letter` from its column: the column's length, or
// the letter's default; fixed-length letters always take their own. Raises for a length or
// scale the letter cannot hold, naming the field.
int FieldMeasures(char letter, const TColumnInfo& column, TDBFFormat format, int& decimals) {
  // W and P have no default length, so length can be -1 here although the letter is fine. That is
  // why the check below raises only when the fixed length is missing too. CHAR without a length
  // fails both and raises.
  int length = column.Length > 0 ? column.Length : DBFFieldTypeToFieldLen(letter);
  const int fixed = FixedFieldLength(letter, format);
  if (length <= 0 && fixed <= 0)
    throw EDatabaseError(Format(table_msg::kUnknownFieldLength, column.Name, column.TypeName));
  decimals = 0;
  // Leaving here drops the column's own length and scale for fixed letters without an error:
  // INTEGER with length 11 still makes a 4-byte field with 0 decimals.
  if (fixed > 0)
    return fixed;
  const int max = MaxFieldLength(letter);
  if (length < 1 || length > max)
    throw EDatabaseError(
        Format(table_msg::kFieldLengthRange, column.Name, length, max, column.TypeName));
  // The width counts the point, so NUMERIC with length 10 and scale 2 passes (2 <= 8), while
  // length 5 with scale 4 raises, because 4 is more than 5 - 2. A scale of zero or below leaves
  // decimals at 0.
  if ((letter == 'N' || letter == 'F') && column.Scale > 0) {
    decimals = column.Scale;
    // Room for at least the digit before the point and the point itself.
    if (decimals > 15 || decimals > length - 2)
      throw EDatabaseError(
          Format(table_msg::kFieldScaleRange, column.Name, decimals, length, column.TypeName));
  }
  return length;
}

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Only ASCII letters, digits and the underscore pass, and a digit may not come first: "_A1" is
// accepted, "1A" and the empty name are not. Length is not judged here; CheckFieldNames deals with
// names that are cut.
bool IsValidFieldName(const std::string& name) {
  if (name.empty() || !IsNameStart(name[0]))
    return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); });
}

// Writes a file front to back through a buffer (records are small; one write call each
// would dominate a rewrite of a large table).
class TBufferedWriter {
 public:
  // The writer keeps a reference, so the stream must outlive it. There is no flush on destruction:
  // whoever uses the writer has to call Flush at the end, as WriteNewTableFile does, or the last
  // buffered bytes are lost.
  explicit TBufferedWriter(TFileStream& stream) : stream_(stream) {
    buffer_.reserve(kWriteBufferBytes);
  }
  void Put(const std::uint8_t* data, std::size_t count) {
    if (buffer_.size() + count > kWriteBufferBytes)
      Flush();
    // A block this large bypasses the buffer. The order of bytes still holds, because any bytes
    // waiting in the buffer made the sum exceed the limit and were flushed just above.
    if (count >= kWriteBufferBytes) {
      WriteOut(data, count);
      return;
    }
    buffer_.insert(buffer_.end(), data, data + count);
  }
  void Put(const TBytes& bytes) { Put(bytes.data(), bytes.size()); }
  // Room for `count` bytes (less than the buffer) at the end of the buffer, to be filled
  // by the caller: saves a copy per record.
  std::uint8_t* Append(std::size_t count) {
    // The flush has to come before the resize. It keeps the buffer within the capacity reserved by
    // the constructor, so the vector does not reallocate. The returned pointer is good only until
    // the next Put, Append or Flush, and the caller must fill the whole stretch before then.
    if (buffer_.size() + count > kWriteBufferBytes)
      Flush();
    const std::size_t at = buffer_.size();
    buffer_.resize(at + count);
    return buffer_.data() + at;
  }
  void Flush() {
    if (!buffer_.empty())
      WriteOut(buffer_.data(), buffer_.size());
    buffer_.clear();
  }

 private:
  void WriteOut(const std::uint8_t* data, std::size_t count) {
    const std::size_t written = stream_.Write(data, count);
    // A short write is raised as an error at once. During a rewrite this happens in the work
    // folder, before Commit, so the table itself has not been touched.
    if (written != count)
      throw EDatabaseError(Format(table_msg::kWrittenShort, written, count) + " (" +
                           stream_.FileName() + ")");
  }

  TFileStream& stream_;
  TBytes buffer_;
};

// Copies a file byte for byte (memo and index files that a rewrite changes in place).
void CopyFile(TFileSystem& fs, const std::string& from, const std::string& to) {
  // The copy goes in chunks of one buffer until a read returns 0 bytes, so an empty source gives
  // an empty target. The target is opened with kCreate and both streams close on return, which
  // lets the caller reopen the copy right away.
  std::unique_ptr<TFileStream> in = fs.OpenFile(from, OpenMode::kReadOnly);
  std::unique_ptr<TFileStream> out = fs.OpenFile(to, OpenMode::kCreate);
  TBytes buffer(kWriteBufferBytes);
  for (;;) {
    const std::size_t got = in->Read(buffer.data(), buffer.size());
    if (got == 0)
      break;
    const std::size_t written = out->Write(buffer.data(), got);
    if (written != got)
      throw EDatabaseError(Format(table_msg::kWrittenShort, written, got) + " (" + to + ")");
  }
}

// The numbers are the index kinds the table classes use: 1 for the dBase formats with .MDX, 2 for
// the FoxPro formats with .CDX. Zero means the dialect has no production index, and callers test
// for it before they collect tags or build an index file name.
int IndexKindOf(TDBFFormat format) {
  switch (format) {
    case dfdBaseIV:
    case dfdBaseV:
    case dfdBaseVII:
      return 1;
    case dfFoxPro2:
    case dfVisualFoxPro:
      return 2;
    default:
      return 0;
  }
}

// Block size of a new memo file: the dBase formats get 512, the block size every reader of
// .DBT files assumes (some never look at the header); 0 takes the format's own default.
std::uint16_t NewMemoBlockSize(TDBFFormat format) {
  switch (format) {
    case dfdBaseIV:
    case dfdBaseV:
    case dfdBaseVII:
      return 512;
    default:
      return 0;
  }
}

std::uint8_t NewVersionByte(TDBFFormat format) {
  // This is only the starting value. CreateTable calls SetHasMemo once the fields are known, and
  // that may replace the byte: FoxPro 2 ends up with 0xF5 or 0x03 and HiPer-Six with 0xE5 or 0x03,
  // depending on whether there is a memo field.
  switch (format) {
    case dfdBaseIV:
    case dfdBaseV:
      return 0x0B;
    case dfdBaseVII:
      return 0x04;
    case dfFoxPro2:
      return 0x75;
    case dfVisualFoxPro:
      return 0x30;
    default:
      return 0x03;  // dBase III; HiPer-Six without memo looks the same
  }
}

// Reports progress every so many records, so the callback costs nothing per record.
class TProgressTicker {
 public:
  // The callback is held by reference and the stage as a view, so both must outlive the ticker.
  // The constructor reports 0 at once and Done reports the total, which gives short tables a start
  // and an end although Tick stays quiet between them.
  TProgressTicker(const TProgressFn& fn, std::string_view stage, std::int64_t total)
      : fn_(fn), stage_(stage), total_(total) {
    if (fn_)
      fn_(stage_, 0, total_);
  }
  void Tick(std::int64_t done) {
    // The mask lets through multiples of 16384: the callback runs at 0, 16384, 32768 and so on.
    if (fn_ && (done & 0x3FFF) == 0)
      fn_(stage_, done, total_);
  }
  void Done() {
    if (fn_)
      fn_(stage_, total_, total_);
  }

 private:
  const TProgressFn& fn_;
  std::string_view stage_;
  std::int64_t total_;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Descriptors

void TDBFDBase::SetFieldDef(std::uint8_t* field, TColumnInfo& column, int& record_length) {
  // The caller hands in a zeroed descriptor, because only the used bytes are written and a short
  // name relies on the zeros behind it. The field's length is added to record_length, which
  // CreateTable starts at 1 for the deletion mark. Errors are raised before the descriptor is
  // touched.
  char letter = SQLTypeToDBFType(column.TypeName);
  if (letter == 0)
    throw EDatabaseError(Format(table_msg::kUnknownFieldType, column.TypeName));
  // An integer column that is the whole primary key counts up by itself where the dialect
  // has a field for that.
  if (letter == 'I' && column.AutoIncrement && IsAllowedFieldType('+'))
    letter = '+';
  if (!IsAllowedFieldType(letter))
    throw EDatabaseError(
        Format(table_msg::kFieldTypeNotAllowed, std::string(1, letter), DBFFormatName(format_)));
  int decimals = 0;
  const int length = FieldMeasures(letter, column, format_, decimals);
  // The 48-byte descriptors take names of up to 32 characters and put letter, length and decimals
  // at 32 to 34; the 32-byte ones cut the name at 11 and use 11, 16 and 17. NewFieldLetter and
  // NewFieldLength read the same positions, so the layouts must change together.
  if (descriptor_size_ == 48) {
    const std::string name = column.Name.substr(0, 32);
    std::memcpy(field, name.data(), name.size());
    field[32] = static_cast<std::uint8_t>(letter);
    field[33] = static_cast<std::uint8_t>(length);
    field[34] = static_cast<std::uint8_t>(decimals);
    // The counter of a self-counting field starts at 1, the first number it will give out; other
    // fields keep 0 here.
    StoreLE32(field + 42, letter == '+' || column.AutoIncrement ? 1u : 0u);
  } else {
    const std::string name = column.Name.substr(0, 11);
    std::memcpy(field, name.data(), name.size());
    field[11] = static_cast<std::uint8_t>(letter);
    field[16] = static_cast<std::uint8_t>(length);
    field[17] = static_cast<std::uint8_t>(decimals);
  }
  record_length += length;
}

// This version differs from the base in that it also writes the field's displacement and flag
// byte, and it changes `column` itself: name, NotNull and AutoIncrement may come back altered.
// Callers that need the original column, such as CreateTable, work on a copy.
void TDBFVisualFoxPro::SetFieldDef(std::uint8_t* field, TColumnInfo& column, int& record_length) {
  char letter = SQLTypeToDBFType(column.TypeName);
  if (letter == 0)
    throw EDatabaseError(Format(table_msg::kUnknownFieldType, column.TypeName));
  std::uint8_t flags = 0;
  // Visual FoxPro has no '+' letter. A counting column becomes an ordinary integer field with flag
  // 0x08, and it is made NOT NULL so that it takes no null bit further down.
  if (letter == '+' || (letter == 'I' && column.AutoIncrement)) {
    letter = 'I';
    flags |= 0x08;
    column.NotNull = true;
    column.AutoIncrement = true;
  } else if (letter == '0') {
    column.Name = "_NullFlags";
    column.NotNull = true;
  } else if (letter == 'O') {
    // A DOUBLE column has the letter O in dBase 7; the same 8-byte number is stored under B here.
    letter = 'B';
  }
  if (!IsAllowedFieldType(letter))
    throw EDatabaseError(
        Format(table_msg::kFieldTypeNotAllowed, std::string(1, letter), DBFFormatName(format_)));
  int decimals = 0;
  const int length = FieldMeasures(letter, column, format_, decimals);
  const std::string name = column.Name.substr(0, 11);
  std::memcpy(field, name.data(), name.size());
  field[11] = static_cast<std::uint8_t>(letter);
  // The displacement is the record length before this field is added. With the deletion mark at 0
  // the first field gets 1, and after a 10-byte field the next gets 11. FinishStructure writes
  // these values again once a changed structure is complete.
  StoreLE32(field + 12, static_cast<std::uint32_t>(record_length));
  field[16] = static_cast<std::uint8_t>(length);
  field[17] = static_cast<std::uint8_t>(decimals);
  // The flag bits are 0x01 for a system field, 0x02 for one that may be null and 0x04 for binary
  // contents. The flags field is system and binary, 0x05, and takes no null bit itself. The 0x02
  // set here is what CreateTable, FinishStructure and NullBitsOf later count.
  if (letter == '0')
    flags |= 0x05;
  else if (!column.NotNull)
    flags |= 0x02;
  if (std::strchr("BIYT", letter) != nullptr)
    flags |= 0x04;
  field[18] = flags;
  if (flags & 0x08) {
    // Next value 1 in four bytes and step 1 in the byte after them, so the first record gets
    // number 1.
    StoreLE32(field + 19, 1);
    field[23] = 1;
  }
  record_length += length;
}

void TDBFDBase::SetFieldConstraint(std::uint8_t* field, const TConstraintInfo* constraint) {
  // A null constraint, or one that is not a primary key, clears the mark. The FoxPro formats have
  // no such byte in the descriptor, and their descriptors are left untouched. The position differs
  // by dialect: 37 in the 48-byte dBase 7 descriptor, 31 in the dBase IV and V one.
  const bool key = constraint != nullptr && constraint->Kind == kConstraintPrimaryKey;
  switch (format_) {
    case dfdBaseVII:
      field[37] = key ? 1 : 0;
      break;
    case dfdBaseIV:
    case dfdBaseV:
      field[31] = key ? 1 : 0;
      break;
    case dfFoxPro2:
    case dfVisualFoxPro:
      break;
    default:
      field[31] = 0;
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Shared pieces of creation and rewriting

// Names of the new structure: valid for new fields, distinct after cutting. `first_new`
// fields before it came from the table as it is (their names are not judged again).
static void CheckFieldNames(const TBytes& descriptors, int count, int descriptor_size,
                            int first_new, const std::vector<std::string>& full_names) {
  // Two names that differ only behind the cut would become one field name. CUSTOMER_NAME1 and
  // CUSTOMER_NAME2 both shrink to CUSTOMER_NA in 11 characters and raise, while a 32-character
  // descriptor keeps them apart. The comparison is made in upper case, so names differing only in
  // ASCII case collide as well.
  const int name_length = descriptor_size == 48 ? 32 : 11;
  std::vector<std::string> cut;
  for (int i = 0; i < count; ++i) {
    const auto* p = reinterpret_cast<const char*>(descriptors.data() +
                                                  static_cast<std::size_t>(i * descriptor_size));
    cut.push_back(AsciiUpper(std::string(p, strnlen(p, static_cast<std::size_t>(name_length)))));
  }
  // The loop also stops at the end of full_names, so a _NullFlags field appended behind the
  // caller's columns is not judged. The uncut names are checked, because an illegal character
  // behind the cut would no longer show in the descriptor.
  for (int i = first_new; i < count && static_cast<std::size_t>(i - first_new) < full_names.size();
       ++i) {
    const std::string& full = full_names[static_cast<std::size_t>(i - first_new)];
    if (!IsValidFieldName(full))
      throw EDatabaseError(Format(table_msg::kBadFieldName, full));
  }
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j)
      if (cut[static_cast<std::size_t>(i)] == cut[static_cast<std::size_t>(j)])
        throw EDatabaseError(
            Format(table_msg::kDuplicateFieldName, cut[static_cast<std::size_t>(j)], name_length));
}

// Header length of a new structure: header, descriptors, the terminator, and the 263-byte
// back-link area Visual FoxPro files carry after it (FoxPro 2 files have none).
static int NewHeaderLength(TDBFFormat format, int header_size, int descriptor_size,
                           int field_count) {
  // The extra byte is the terminator. With a 32-byte header and 32-byte descriptors, three fields
  // give 32 + 96 + 1 = 129 bytes, or 392 with the Visual FoxPro area. Callers must refuse results
  // above 65535, because the header stores the length in 16 bits.
  const int image = field_count * descriptor_size + 1;
  return header_size + image + (format == dfVisualFoxPro ? 263 : 0);
}

// Writes a whole table file: `header` (header_size bytes), the descriptors, the terminator
// and padding up to `header_length`, whatever `records` puts, and the end-of-file byte.
static void WriteNewTableFile(TFileSystem& fs, const std::string& file_name,
                              const std::uint8_t* header, int header_size,
                              const TBytes& descriptors, int header_length,
                              const std::function<void(TBufferedWriter&)>& records) {
  std::unique_ptr<TFileStream> out = fs.OpenFile(file_name, OpenMode::kCreate);
  TBufferedWriter writer(*out);
  writer.Put(header, static_cast<std::size_t>(header_size));
  writer.Put(descriptors);
  // The header length from NewHeaderLength leaves at least one byte here, which tail[0] needs. For
  // Visual FoxPro the tail is 264 bytes: the terminator and 263 zeros. `descriptors` must be
  // exactly as long as the field count used for that header length, or the subtraction goes wrong.
  TBytes tail(static_cast<std::size_t>(header_length - header_size) - descriptors.size(), 0);
  tail[0] = kTerminator;
  writer.Put(tail);
  if (records)
    records(writer);
  const std::uint8_t eof = kEndOfFileByte;
  writer.Put(&eof, 1);
  writer.Flush();
}

// ---------------------------------------------------------------------------------------
// CREATE TABLE

void TDBFDBase::CreateTable(const std::string& path, const std::string& table_name,
                            const TTableMembers& members) {
  // The new structure is built in this object's own members, so an open table has to be closed
  // first. The name, existence and structure checks all run before the first work file is made;
  // the files are then built under work names and take their final names at Commit.
  Close();
  {
    // The name rules of the constructor, for the name given here.
    TDBFDBase check(file_system_, path, table_name);
    file_name_ = check.FileName();
  }
  if (file_system_.FileExists(file_name_))
    throw EDatabaseError(Format(table_msg::kTableExists, file_system_.ResolveFileName(file_name_)));
  if (members.Columns.empty())
    throw EDatabaseError(Format(table_msg::kNoFields, file_name_));

  // SetFieldDef may rename a column or change its flags, so it gets copies. The names as the
  // caller gave them are kept apart for CheckFieldNames, which has to judge them before any
  // cutting.
  std::vector<TColumnInfo> columns = members.Columns;
  std::vector<std::string> full_names;
  for (const TColumnInfo& c : columns)
    full_names.push_back(c.Name);

  // Header image.
  header_.fill(0);
  header_[0] = NewVersionByte(format_);
  const TStampDate today = StampDate();
  // The header's year byte counts from 2000 in Visual FoxPro and from 1900 in the other formats:
  // for 2024 that is 24 or 124.
  header_[1] =
      static_cast<std::uint8_t>(format_ == dfVisualFoxPro ? today.year - 2000 : today.year - 1900);
  header_[2] = static_cast<std::uint8_t>(today.month);
  header_[3] = static_cast<std::uint8_t>(today.day);
  ResolveCodePage();
  const std::uint8_t driver = LanguageDriverOfCodePage(code_page_);
  header_[29] = driver;
  // The dBase 7 header names its driver in text as well. The name is written only if its code page
  // is the table's own; otherwise the field stays zero, since a wrong name would contradict the
  // byte at 29.
  if (format_ == dfdBaseVII && driver != 0 && CodePageOfDriverName("DBWINUS0") == code_page_)
    std::memcpy(header_.data() + 32, "DBWINUS0", 8);

  // Descriptors.
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  field_count_ = static_cast<int>(columns.size());
  field_descriptors_.assign(columns.size() * size, 0);
  int record_length = 1;
  int nullable = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    SetFieldDef(field_descriptors_.data() + i * size, columns[i], record_length);
    // A variable-length field needs one bit to tell whether it is filled, and a nullable field
    // needs one for null, so a nullable VARCHAR counts twice. One nullable VARCHAR and one
    // nullable CHAR make three bits. FinishStructure counts by the same rule.
    if (format_ == dfVisualFoxPro) {
      const char letter = static_cast<char>(field_descriptors_[i * size + 11]);
      if (letter == 'V' || letter == 'Q')
        ++nullable;
      if (field_descriptors_[i * size + 18] & 0x02)
        ++nullable;
    }
  }
  if (nullable > 0) {
    TColumnInfo flags;
    flags.Name = "_NullFlags";
    flags.TypeName = "NULLFLAGS";
    flags.Length = GetNullFlagsLength(nullable);
    flags.NotNull = true;
    // The flags field goes behind all the caller's columns, so a constraint's ColumnIndex still
    // equals the field number. The resize may move the descriptors, so pointers into them must be
    // taken afterwards.
    field_descriptors_.resize(field_descriptors_.size() + size, 0);
    SetFieldDef(field_descriptors_.data() + static_cast<std::size_t>(field_count_) * size, flags,
                record_length);
    ++field_count_;
  }
  CheckFieldNames(field_descriptors_, field_count_, descriptor_size_, 0, full_names);

  // Tags asked for by constraints.
  TIndexFieldArray tags;
  for (const TConstraintInfo& constraint : members.Constraints) {
    for (const TIndexColumnInfo& entry : constraint.Columns) {
      if (entry.ColumnIndex < 0 || entry.ColumnIndex >= static_cast<int>(columns.size()))
        continue;
      std::uint8_t* field =
          field_descriptors_.data() + static_cast<std::size_t>(entry.ColumnIndex) * size;
      SetFieldConstraint(field, &constraint);
      if (constraint.Kind != kConstraintPrimaryKey || IndexKindOf(format_) == 0)
        continue;
      // A field gets one tag even if several constraint entries name it.
      const bool known = std::any_of(tags.begin(), tags.end(), [&](const TIndexFieldValue& t) {
        return t.FieldNo == entry.ColumnIndex;
      });
      if (!known)
        tags.push_back({entry.ColumnIndex, constraint.Name});
    }
  }

  // Record and header length are 16-bit numbers at offsets 10 and 8. Without these checks the
  // casts below would wrap: a record of 65540 bytes would be written down as 4.
  if (record_length > 65535)
    throw EDatabaseError(Format(table_msg::kRecordTooLong, file_name_, record_length));
  const int header_length = NewHeaderLength(format_, header_size_, descriptor_size_, field_count_);
  if (header_length > 65535)
    throw EDatabaseError(
        Format(table_msg::kHeaderTooLong, file_name_, header_length, field_count_));
  StoreLE16(header_.data() + 8, static_cast<std::uint16_t>(header_length));
  StoreLE16(header_.data() + 10, static_cast<std::uint16_t>(record_length));
  // GetFieldType and GetFieldName below answer from the layout computed here, so this must follow
  // the last change to the descriptors. SetHasMemo in turn needs the letters, and it must run
  // before the header is written, since it may change the version byte and the flags at 28.
  ComputeFieldLayout();
  bool memo = false;
  for (int i = 0; i < field_count_; ++i)
    memo = memo || GetFieldTypeIsMemo(GetFieldType(i));
  SetHasMemo(memo);
  // The tag types are judged before the work folder is opened, so a refused key column leaves no
  // files to clean up.
  for (const TIndexFieldValue& t : tags) {
    if (!IsAllowedIndexType(GetFieldType(t.FieldNo)))
      throw EDatabaseError(Format(table_msg::kFieldNotIndexable, GetFieldName(t.FieldNo),
                                  std::string(1, GetFieldType(t.FieldNo)), file_name_,
                                  DBFFormatName(format_)));
  }
  if (!tags.empty())
    header_[28] = static_cast<std::uint8_t>(header_[28] | 0x01);

  const std::string final_name = file_name_;
  TTableWorkFolder work(file_system_, final_name);
  // While the files are built, file_name_ points into the work folder, so that companion names are
  // derived from the work file. The destructor puts the final name back if anything below throws.
  struct Restore {
    std::string& name;
    std::string saved;
    ~Restore() { name = saved; }
  } restore{file_name_, final_name};
  file_name_ = work.TableFile();
  WriteNewTableFile(file_system_, file_name_, header_.data(), header_size_, field_descriptors_,
                    header_length, nullptr);
  // This puts the work file down for the swap at Commit. The file keeps its work name meanwhile,
  // and the memo and index files are built next to it.
  work.Replace(file_name_, final_name);
  if (memo) {
    const std::string memo_name = CompanionFileName(file_name_, GetMemoExt());
    std::unique_ptr<TDBFMemoFile> memo_file = GetMemoClass().Create();
    memo_file->Create(file_system_, memo_name, true, false, NewMemoBlockSize(format_));
    memo_file.reset();
    work.Replace(memo_name, CompanionFileName(final_name, GetMemoExt()));
  }
  if (!tags.empty()) {
    const std::string index_name = CompanionFileName(file_name_, GetIndexExt());
    const TDBFIndexClass index_class = GetIndexClass();
    XB_ASSERT_MSG(index_class.create != nullptr, "no index class for a dialect with tags");
    // The index class reads field types and lengths from this table, which is why the layout had
    // to be ready. The temporary is destroyed at once, closing the file before it is swapped in.
    index_class.create(file_system_, index_name, this, true, tags).reset();
    work.Replace(index_name, CompanionFileName(final_name, GetIndexExt()));
  }
  if (driver == 0) {
    // No language-driver byte names this page: say it the way GIS programs read it.
    const std::string cpg = CompanionFileName(file_name_, ".cpg");
    std::unique_ptr<TFileStream> out = file_system_.OpenFile(cpg, OpenMode::kCreate);
    const std::string text = code_page_ == "UTF-8" ? "UTF-8" : code_page_;
    if (out->Write(text.data(), text.size()) != text.size())
      throw EDatabaseError(Format(table_msg::kWrittenShort, 0, text.size()) + " (" + cpg + ")");
    out.reset();
    work.Replace(cpg, CompanionFileName(final_name, ".cpg"));
  }
  file_name_ = final_name;
  work.Commit();
}

// ---------------------------------------------------------------------------------------
// Rewriting a table

// What a rewrite makes of the table. Built by the operations below, carried out by Rebuild.
struct TDBFDBase::TRebuildPlan {
  const char* stage = "";  // progress text
  TBytes descriptors;      // the new descriptors, _NullFlags included
  int field_count = 0;
  int record_length = 1;
  std::vector<int> source;             // per new field: the old field its bytes come from, or -1
  int convert_field = -1;              // new field whose values are converted from the old one
  bool pack_data = false;              // deleted records are left out
  bool pack_memo = false;              // memos move into a new memo file, live ones only
  bool zap = false;                    // no records at all
  std::vector<std::string> drop_tags;  // tags deleted
  TIndexFieldArray add_tags;           // tags created (new field numbers)
  bool rebuild_tags = false;           // every tag rebuilt from the records
};

namespace {

// Visual FoxPro bit numbers (length bit, null bit; 0 none) of each field of a structure,
// handed out in field order as readers do.
std::vector<std::pair<int, int>> NullBitsOf(const TBytes& descriptors, int count) {
  // Bits count from 1, so 0 can stand for none. A nullable VARCHAR followed by a nullable CHAR
  // gives {1, 2} and {0, 3}: the length bit comes before the null bit of the same field. The fixed
  // step of 32 fits because only Visual FoxPro structures are passed in.
  std::vector<std::pair<int, int>> bits(static_cast<std::size_t>(count), {0, 0});
  int bit = 1;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* d = descriptors.data() + static_cast<std::size_t>(i) * 32;
    const char letter = static_cast<char>(d[11]);
    if (letter == '0')
      continue;
    if (letter == 'V' || letter == 'Q')
      bits[static_cast<std::size_t>(i)].first = bit++;
    if (d[18] & 0x02)
      bits[static_cast<std::size_t>(i)].second = bit++;
  }
  return bits;
}

bool GetBit(const std::uint8_t* flags, int bit) {
  // Bit 1 is the lowest bit of the first byte and bit 9 the lowest of the second. Bit 0, a field
  // without such a flag, reads as false, and SetBit ignores it, so Rebuild can copy flags without
  // asking which fields have them.
  return bit > 0 && (flags[(bit - 1) / 8] >> ((bit - 1) % 8)) & 1;
}

void SetBit(std::uint8_t* flags, int bit, bool value) {
  if (bit <= 0)
    return;
  auto& byte = flags[(bit - 1) / 8];
  const auto mask = static_cast<std::uint8_t>(1u << ((bit - 1) % 8));
  byte = static_cast<std::uint8_t>(value ? byte | mask : byte & ~mask);
}

// A value as messages show it: text as it is (cut), other values by their text form.
std::string ValueText(const Variant& value) {
  try {
    std::string text = value.IsNull() || value.IsEmpty() ? std::string("NULL") : value.AsString();
    // The cut text is 57 characters and three dots, so a message shows at most 60.
    if (text.size() > 60)
      text = text.substr(0, 57) + "...";
    return text;
  } catch (const Exception&) {
    return "(a value without a text form)";
  }
}

}  // namespace

char TDBFDBase::NewFieldLetter(const TBytes& descriptors, int field_no) const {
  const std::size_t at = static_cast<std::size_t>(field_no * descriptor_size_);
  return static_cast<char>(descriptors[at + (descriptor_size_ == 48 ? 32 : 11)]);
}

int TDBFDBase::NewFieldLength(const TBytes& descriptors, int field_no) const {
  const std::size_t at = static_cast<std::size_t>(field_no * descriptor_size_);
  return descriptors[at + (descriptor_size_ == 48 ? 33 : 16)];
}

bool TDBFDBase::BlankIsZero(char type) const {
  // The result tells Rebuild whether an empty field of this type is filled with zero bytes or
  // blanks. Binary numbers, references and flags need zeros, because four blanks read as an
  // integer would be 538976288. Character, date, numeric and logical fields stay blank.
  if (format_ == dfVisualFoxPro)
    return std::strchr("0BIYTMGWQP", type) != nullptr;
  if (format_ == dfdBaseVII)
    return std::strchr("+@IO", type) != nullptr;
  return false;
}

void TDBFDBase::OpenForRestructure() {
  // A table that is open already is used as it is. The check for writing follows here, before any
  // operation has built a plan or a work file.
  if (!Active() && !Open())
    throw EDatabaseError(Format(table_msg::kCannotOpen, file_name_));
  CheckWritable();
}

// The descriptors of the table without its _NullFlags field, and their old numbers.
void TDBFDBase::VisibleDescriptors(TBytes& descriptors, std::vector<int>& source) const {
  descriptors.clear();
  source.clear();
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  for (int i = 0; i < field_count_; ++i) {
    // The flags field is left out because its length and bit numbers depend on the other fields;
    // FinishStructure makes a new one at the end. As a result, positions in the new structure and
    // old field numbers can differ, and `source` is the link between the two.
    if (i == null_flags_field_no_)
      continue;
    const std::uint8_t* d = field_descriptors_.data() + static_cast<std::size_t>(i) * size;
    descriptors.insert(descriptors.end(), d, d + size);
    source.push_back(i);
  }
}

// Completes a plan's structure: the _NullFlags field follows the nullable fields, Visual
// FoxPro displacements follow the lengths, and the record length is summed.
void TDBFDBase::FinishStructure(TRebuildPlan& plan) {
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  plan.field_count = static_cast<int>(plan.descriptors.size() / size);
  // Call this once, after the last change to the visible descriptors. The resize for the flags
  // field can move the vector, so pointers into plan.descriptors taken earlier must not be used
  // afterwards. A structure without nullable or variable-length fields gets no flags field.
  if (format_ == dfVisualFoxPro) {
    int nullable = 0;
    for (int i = 0; i < plan.field_count; ++i) {
      const std::uint8_t* d = plan.descriptors.data() + static_cast<std::size_t>(i) * size;
      if (d[11] == 'V' || d[11] == 'Q')
        ++nullable;
      if (d[18] & 0x02)
        ++nullable;
    }
    if (nullable > 0) {
      TColumnInfo flags;
      flags.Name = "_NullFlags";
      flags.TypeName = "NULLFLAGS";
      flags.Length = GetNullFlagsLength(nullable);
      flags.NotNull = true;
      plan.descriptors.resize(plan.descriptors.size() + size, 0);
      int ignored = 0;
      SetFieldDef(plan.descriptors.data() + static_cast<std::size_t>(plan.field_count) * size,
                  flags, ignored);
      plan.source.push_back(-1);
      ++plan.field_count;
    }
  }
  // Dropping or resizing a field shifts those behind it. Fields of 10, 4 and 8 bytes start at 1,
  // 11 and 15 and make a record of 23; without the second, the third starts at 11 and the record
  // is 19 bytes long. This pass also sets the right displacement for the flags field just added.
  int offset = 1;
  for (int i = 0; i < plan.field_count; ++i) {
    if (format_ == dfVisualFoxPro)
      StoreLE32(plan.descriptors.data() + static_cast<std::size_t>(i) * size + 12,
                static_cast<std::uint32_t>(offset));
    offset += NewFieldLength(plan.descriptors, i);
  }
  plan.record_length = offset;
  if (plan.record_length > 65535)
    throw EDatabaseError(Format(table_msg::kRecordTooLong, file_name_, plan.record_length));
  const int header_length =
      NewHeaderLength(format_, header_size_, descriptor_size_, plan.field_count);
  if (header_length > 65535)
    throw EDatabaseError(
        Format(table_msg::kHeaderTooLong, file_name_, header_length, plan.field_count));
}

// The work goes in two passes. The first copies records as raw bytes into a new table file; the
// second, run only when needed, opens that file as a table of its own to convert values, move
// memos and build tags. The old table stays open as the source throughout, and Commit at the end
// swaps the files.
void TDBFDBase::Rebuild(TRebuildPlan& plan) {
  const TCloseAfterRestructure close_at_end{*this};
  const int new_count = plan.field_count;

  // Memo file.
  bool new_memo = false;
  for (int i = 0; i < new_count; ++i)
    new_memo = new_memo || GetFieldTypeIsMemo(NewFieldLetter(plan.descriptors, i));
  const std::string memo_name = CompanionFileName(file_name_, GetMemoExt());
  const bool memo_exists = has_memo_ && file_system_.FileExists(memo_name);
  bool convert_memo = false;
  if (plan.convert_field >= 0) {
    const int old_field = plan.source[static_cast<std::size_t>(plan.convert_field)];
    // A conversion into or out of a memo field counts, as either touches memo data. It leads to a
    // copy of the memo file, so new memos are added to the copy and the original stays as it was
    // until Commit.
    convert_memo = GetFieldTypeIsMemo(NewFieldLetter(plan.descriptors, plan.convert_field)) ||
                   (old_field >= 0 && GetFieldTypeIsMemo(GetFieldType(old_field)));
  }
  enum { kMemoKeep, kMemoNew, kMemoCopy, kMemoRemove } memo_action = kMemoKeep;
  // Unless memos are packed, converted or zapped, the file can stay: the references in the records
  // are copied unchanged and still point to the same blocks. If the last memo field goes, the file
  // is removed with it.
  if (!new_memo)
    memo_action = memo_exists ? kMemoRemove : kMemoKeep;
  else if (!memo_exists || plan.pack_memo || plan.zap)
    memo_action = kMemoNew;
  else if (convert_memo)
    memo_action = kMemoCopy;
  if (memo_action == kMemoNew && memo_exists && !plan.zap && !plan.pack_memo)
    memo_action = kMemoCopy;

  // Index file.
  const std::string index_name =
      IndexKindOf(format_) != 0 ? CompanionFileName(file_name_, GetIndexExt()) : std::string();
  const bool have_index = index_file_ != nullptr;
  // An index whose tags are not affected is left alone, since a rewrite without PACK keeps the
  // record numbers its keys refer to. Leaving out deleted records moves the later ones, so every
  // tag must then be rebuilt.
  const bool index_work = (have_index && (!plan.drop_tags.empty() || plan.rebuild_tags ||
                                          plan.zap || plan.pack_data)) ||
                          !plan.add_tags.empty();
  int tags_after = have_index ? index_file_->GetIndexCount() : 0;
  if (index_work) {
    for (const std::string& name : plan.drop_tags)
      if (index_file_->GetIndexNo(name) >= 0)
        --tags_after;
    // A tag that is dropped and added again, as when a field changes type, counts down and up and
    // leaves the number unchanged. Zero at the end means the index file is removed and its header
    // flag cleared.
    tags_after += static_cast<int>(plan.add_tags.size());
  }
  if (plan.pack_data || plan.zap || plan.rebuild_tags || !plan.add_tags.empty())
    CheckIndexesMaintainable(/*stale_too=*/false);

  // The new header.
  std::array<std::uint8_t, 68> new_header{};
  {
    // SetHasMemo marks header_; the table's own header is needed until the end.
    const auto saved_header = header_;
    const bool saved_memo = has_memo_;
    SetHasMemo(new_memo);
    new_header = header_;
    header_ = saved_header;
    has_memo_ = saved_memo;
  }
  if (index_work || have_index) {
    if (tags_after > 0)
      new_header[28] = static_cast<std::uint8_t>(new_header[28] | 0x01);
    else if (have_index)
      new_header[28] = static_cast<std::uint8_t>(new_header[28] & ~0x01);
  }
  const int header_length = NewHeaderLength(format_, header_size_, descriptor_size_, new_count);
  StoreLE16(new_header.data() + 8, static_cast<std::uint16_t>(header_length));
  StoreLE16(new_header.data() + 10, static_cast<std::uint16_t>(plan.record_length));

  // New record template and field geometry.
  std::vector<int> offsets(static_cast<std::size_t>(new_count));
  // Every new record starts as a copy of this template, so a field without a source is already
  // blank in the way its type demands. Byte 0 is the deletion mark, blank for a live record.
  TBytes blank(static_cast<std::size_t>(plan.record_length), ' ');
  int flags_field = -1;
  {
    int offset = 1;
    for (int i = 0; i < new_count; ++i) {
      offsets[static_cast<std::size_t>(i)] = offset;
      const char letter = NewFieldLetter(plan.descriptors, i);
      const int length = NewFieldLength(plan.descriptors, i);
      if (BlankIsZero(letter))
        std::fill_n(blank.begin() + offset, length, 0);
      if (letter == '0' && format_ == dfVisualFoxPro)
        flags_field = i;
      offset += length;
    }
  }
  std::vector<std::pair<int, int>> new_bits;
  if (flags_field >= 0) {
    new_bits = NullBitsOf(plan.descriptors, new_count);
    // Fields new to the table start out null where they may be.
    for (int i = 0; i < new_count; ++i)
      if (plan.source[static_cast<std::size_t>(i)] < 0)
        SetBit(blank.data() + offsets[static_cast<std::size_t>(flags_field)],
               new_bits[static_cast<std::size_t>(i)].second, true);
  }
  // These fields are left out of the raw copy and set through the field methods in the second
  // pass. Packing memos marks every memo field, because the block numbers in the old references
  // mean nothing in the new memo file.
  std::vector<bool> refill(static_cast<std::size_t>(new_count), false);
  if (plan.convert_field >= 0)
    refill[static_cast<std::size_t>(plan.convert_field)] = true;
  if (plan.pack_memo)
    for (int i = 0; i < new_count; ++i)
      if (GetFieldTypeIsMemo(NewFieldLetter(plan.descriptors, i)))
        refill[static_cast<std::size_t>(i)] = true;

  TTableWorkFolder work(file_system_, file_name_);
  const std::string work_table = work.TableFile();
  // Old record number of each new record, for the pass that converts values (nothing to
  // remember otherwise: memory stays flat however long the table is).
  const bool second_pass = plan.convert_field >= 0 || plan.pack_memo;
  std::vector<std::uint32_t> kept;  // record numbers fit the header's 32-bit count
  std::int64_t written = 0;
  const std::int64_t total = plan.zap ? 0 : GetRecordCount();
  // The bytes that move unchanged, as runs of adjacent fields: one copy per run and record.
  struct Run {
    std::size_t from, to, length;
  };
  std::vector<Run> runs;
  for (int i = 0; i < new_count; ++i) {
    const int from = plan.source[static_cast<std::size_t>(i)];
    if (from < 0 || refill[static_cast<std::size_t>(i)] || i == flags_field)
      continue;
    const Run run{static_cast<std::size_t>(GetFieldOffset(from)),
                  static_cast<std::size_t>(offsets[static_cast<std::size_t>(i)]),
                  static_cast<std::size_t>(FieldLength(from))};
    // Two fields join only if they are neighbours in both the old and the new record. After a
    // middle field is dropped, the fields before and after it form two runs. The flags field stays
    // out of the runs, because its bits may be numbered differently in the new structure.
    if (!runs.empty() && runs.back().from + runs.back().length == run.from &&
        runs.back().to + runs.back().length == run.to)
      runs.back().length += run.length;
    else
      runs.push_back(run);
  }
  TProgressTicker ticker(progress_, plan.stage, total);
  WriteNewTableFile(
      file_system_, work_table, new_header.data(), header_size_, plan.descriptors, header_length,
      [&](TBufferedWriter& writer) {
        // The count is asked for again in each round, and the loop ends early if a record can no
        // longer be read. The number written can therefore be below total even without PACK, and
        // the header takes its count from `written`.
        for (std::int64_t r = 0; r < total && r < GetRecordCount(); ++r) {
          rec_no_ = r;
          if (!ReadRecord() || r >= GetRecordCount())
            break;
          ticker.Tick(r);
          if (plan.pack_data && record_buffer_[0] == '*')
            continue;
          std::uint8_t* record = writer.Append(blank.size());
          std::memcpy(record, blank.data(), blank.size());
          record[0] = record_buffer_[0] == '*' ? '*' : ' ';
          for (const Run& run : runs)
            std::memcpy(record + run.to, record_buffer_.data() + run.from, run.length);
          // Null and length bits are carried over one by one, from the old number to the new. If
          // the first nullable field is dropped, the second one's null flag moves from bit 2 to
          // bit 1; copying the bytes would mark the wrong fields as null.
          if (flags_field >= 0 && null_flags_field_no_ >= 0) {
            const std::uint8_t* old_flags = FieldBytes(null_flags_field_no_).data();
            std::uint8_t* flags = record + offsets[static_cast<std::size_t>(flags_field)];
            for (int i = 0; i < new_count; ++i) {
              const int from = plan.source[static_cast<std::size_t>(i)];
              if (from < 0)
                continue;
              SetBit(flags, new_bits[static_cast<std::size_t>(i)].first,
                     GetBit(old_flags, VarLengthBit(from)));
              SetBit(flags, new_bits[static_cast<std::size_t>(i)].second,
                     GetBit(old_flags, NullBit(from)));
            }
          }
          ++written;
          if (second_pass)
            kept.push_back(static_cast<std::uint32_t>(r));
        }
      });
  {
    // The record count is known only now.
    std::unique_ptr<TFileStream> out = file_system_.OpenFile(work_table, OpenMode::kReadWrite);
    std::uint8_t count[4];
    StoreLE32(count, static_cast<std::uint32_t>(written));
    if (out->WriteAt(4, count, 4) != 4)
      throw EDatabaseError(Format(table_msg::kWrittenShort, 0, 4) + " (" + work_table + ")");
  }
  // The swap is only noted here. The work table is opened again under its work name below, and the
  // original is still being read.
  work.Replace(work_table, file_name_);

  const std::string work_memo = CompanionFileName(work_table, GetMemoExt());
  switch (memo_action) {
    case kMemoKeep:
      break;
    case kMemoNew: {
      std::unique_ptr<TDBFMemoFile> memo = GetMemoClass().Create();
      // An existing memo file passes on its block size, so packing or zapping does not change it.
      memo->Create(file_system_, work_memo, true, false,
                   memo_file_ ? memo_file_->BlockSize() : NewMemoBlockSize(format_));
      memo.reset();
      work.Replace(work_memo, memo_name);
      break;
    }
    case kMemoCopy:
      CopyFile(file_system_, memo_name, work_memo);
      work.Replace(work_memo, memo_name);
      break;
    case kMemoRemove:
      work.Remove(memo_name);
      break;
  }

  const std::string work_index =
      index_name.empty() ? std::string() : CompanionFileName(work_table, GetIndexExt());
  if (index_work) {
    // A copy keeps the definitions of the tags that stay. Without an index file an empty one is
    // made, and the new tags are added to it below.
    if (have_index)
      CopyFile(file_system_, index_file_->FileName(), work_index);
    else
      GetIndexClass().create(file_system_, work_index, this, true, {}).reset();
  }

  const bool need_work_table = second_pass || index_work;
  if (need_work_table) {
    std::unique_ptr<TDBFDBase> target =
        CreateDBFTable(format_, file_system_, FolderOf(work_table), FileNameOf(work_table));
    // The second object must encode text and treat long values as this one does, or converted
    // fields would differ from those copied as raw bytes. Both options are set before Open.
    target->SetCodePageOption(code_page_);
    target->SetTrimLongText(trim_long_text_);
    target->Open();
    // kept[k] is the old record number of new record k. If PACK leaves out the second of three
    // records, kept is {0, 2}, and new record 1 takes its values from old record 2. Without a
    // second pass the list is empty and the loop does nothing.
    for (std::size_t k = 0; k < kept.size(); ++k) {
      rec_no_ = kept[k];
      ReadRecord();
      target->rec_no_ = static_cast<std::int64_t>(k);
      // The new record is read first because WriteRecord puts back the whole buffer: the fields
      // copied in the first pass have to be in it.
      target->ReadRecord();
      for (int i = 0; i < new_count; ++i) {
        if (!refill[static_cast<std::size_t>(i)])
          continue;
        const int from = plan.source[static_cast<std::size_t>(i)];
        TVirtualValue value;
        // An old null leaves `value` as a null Variant, which is passed on to the new field like
        // any other value. For packed memos this read and write is what moves the live contents;
        // blocks that no record refers to stay behind.
        if (from >= 0 && !GetFieldNull(from)) {
          value.Value = GetFieldValue(from);
          value.ValueType = GetVirtualValueType(value.Value);
        }
        try {
          target->SetFieldValue(i, value, /*inserting=*/true);
        } catch (const Exception& e) {
          // Any value that does not fit ends the whole rewrite before Commit. The message gives
          // the record number counted from 1, hence the + 1.
          throw EDatabaseError(Format(
              table_msg::kValueDoesNotConvert, from >= 0 ? GetFieldName(from) : std::string("?"),
              target->GetFieldName(i), kept[k] + 1, ValueText(value.Value), e.what()));
        }
      }
      target->WriteRecord();
    }
    if (index_work) {
      TDBFIndexFile* index = target->IndexFile();
      XB_ASSERT_MSG(index != nullptr, "the rewritten table lost its index file");
      // Dropping comes first, since an altered field's tag is added again under the same name.
      for (const std::string& name : plan.drop_tags)
        if (index->GetIndexNo(name) >= 0)
          index->DeleteIndex(name);
      for (const TIndexFieldValue& t : plan.add_tags)
        index->AddIndex(t.FieldNo, t.TagName, target->GetFieldName(t.FieldNo));
      if (index->GetIndexCount() > 0) {
        target->progress_ = progress_;
        target->ReindexTable();
      }
    }
    // The work table must let go of its files before they can be swapped in.
    target->Close();
  }
  if (index_work) {
    if (tags_after > 0)
      work.Replace(work_index, index_name);
    else
      work.Remove(index_name);
  }
  ticker.Done();
  // The table's own files are closed just before Commit because they are the ones being replaced.
  // Up to this line the old table was still needed as the source of records and memos.
  index_file_.reset();
  memo_file_.reset();
  stream_.reset();
  work.Commit();
}

// ---------------------------------------------------------------------------------------
// ALTER TABLE

void TDBFDBase::AlterTableAddField(const TTableMembers& members) {
  // The new field goes behind the last visible one and has no source, so existing records get it
  // blank, or null where it allows that. Adding it under an existing name is refused.
  if (members.Columns.size() != 1)
    XB_ASSERT_MSG(false, Format(table_msg::kMembersLength, members.Columns.size()));
  OpenForRestructure();
  TColumnInfo column = members.Columns[0];
  if (GetFieldNo(column.Name) >= 0)
    throw EDatabaseError(Format(table_msg::kFieldExists, column.Name, file_name_));
  TRebuildPlan plan;
  plan.stage = "ALTER TABLE";
  VisibleDescriptors(plan.descriptors, plan.source);
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  const int new_field = static_cast<int>(plan.source.size());
  plan.descriptors.resize(plan.descriptors.size() + size, 0);
  std::uint8_t* d = plan.descriptors.data() + static_cast<std::size_t>(new_field) * size;
  // The record length is not needed here, as FinishStructure sums it for the whole structure.
  int ignored = 0;
  SetFieldDef(d, column, ignored);
  plan.source.push_back(-1);
  CheckFieldNames(plan.descriptors, new_field + 1, descriptor_size_, new_field,
                  {members.Columns[0].Name});
  // `d` points into plan.descriptors, so the key mark has to be set before FinishStructure, which
  // may enlarge that vector. An unnamed primary key gives its tag the field's name.
  for (const TConstraintInfo& constraint : members.Constraints) {
    SetFieldConstraint(d, &constraint);
    if (constraint.Kind == kConstraintPrimaryKey && IndexKindOf(format_) != 0 &&
        plan.add_tags.empty())
      plan.add_tags.push_back({new_field, constraint.Name.empty() ? column.Name : constraint.Name});
  }
  FinishStructure(plan);
  if (!plan.add_tags.empty() && !IsAllowedIndexType(NewFieldLetter(plan.descriptors, new_field)))
    throw EDatabaseError(Format(table_msg::kFieldNotIndexable, column.Name,
                                std::string(1, NewFieldLetter(plan.descriptors, new_field)),
                                file_name_, DBFFormatName(format_)));
  Rebuild(plan);
}

void TDBFDBase::AlterTableDropField(const TTableMembers& members) {
  if (members.Columns.size() != 1)
    XB_ASSERT_MSG(false, Format(table_msg::kMembersLength, members.Columns.size()));
  OpenForRestructure();
  const std::string& name = members.Columns[0].Name;
  const int field = GetFieldNo(name);
  // The flags field counts as not found: it belongs to the structure, and dropping it would lose
  // the null marks of the other fields.
  if (field < 0 || field == null_flags_field_no_)
    throw EDatabaseError(Format(table_msg::kFieldNotFound, name));
  TRebuildPlan plan;
  plan.stage = "ALTER TABLE";
  VisibleDescriptors(plan.descriptors, plan.source);
  // `source` holds just the visible fields here, so a table with one real field and a flags field
  // is refused too.
  if (plan.source.size() <= 1)
    throw EDatabaseError(Format(table_msg::kDropLastField, name, file_name_));
  const auto at = std::find(plan.source.begin(), plan.source.end(), field) - plan.source.begin();
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  // The descriptor and the `source` entry go together; if only one were erased, the fields behind
  // it would take their bytes from the wrong old field.
  plan.descriptors.erase(plan.descriptors.begin() + static_cast<std::ptrdiff_t>(at * size),
                         plan.descriptors.begin() + static_cast<std::ptrdiff_t>((at + 1) * size));
  plan.source.erase(plan.source.begin() + at);
  if (index_file_) {
    for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
      // A tag whose expression or filter reads the field has no key without it.
      const TDBFExpressionValue e = index_file_->GetIndexExpression(tag);
      if (e.FieldNo == field || (e.Key && e.Key->UsesField(field)) ||
          (e.Filter && e.Filter->UsesField(field)))
        plan.drop_tags.push_back(index_file_->GetIndexName(tag));
    }
  }
  FinishStructure(plan);
  Rebuild(plan);
}

void TDBFDBase::AlterTableAlterField(const TTableMembers& members) {
  if (members.Columns.size() != 1)
    XB_ASSERT_MSG(false, Format(table_msg::kMembersLength, members.Columns.size()));
  OpenForRestructure();
  TColumnInfo column = members.Columns[0];
  const int field = GetFieldNo(column.Name);
  if (field < 0 || field == null_flags_field_no_)
    throw EDatabaseError(Format(table_msg::kFieldNotFound, column.Name));
  TRebuildPlan plan;
  plan.stage = "ALTER TABLE";
  VisibleDescriptors(plan.descriptors, plan.source);
  const int at = static_cast<int>(std::find(plan.source.begin(), plan.source.end(), field) -
                                  plan.source.begin());
  const std::size_t size = static_cast<std::size_t>(descriptor_size_);
  std::uint8_t* d = plan.descriptors.data() + static_cast<std::size_t>(at) * size;
  // SetFieldDef does not clear what it leaves unwritten, so traces of the old definition, such as
  // a longer name or a counter, would survive without this. The field keeps its place in the
  // record order.
  std::fill_n(d, size, 0);
  int ignored = 0;
  SetFieldDef(d, column, ignored);
  // Sends this field through the second pass, where each old value is read and stored again in the
  // new type.
  plan.convert_field = at;
  if (index_file_) {
    for (int tag = 0; tag < index_file_->GetIndexCount(); ++tag) {
      if (index_file_->GetIndexExpression(tag).FieldNo != field)
        continue;
      // The tag's key type and length follow the field: it is made again.
      plan.drop_tags.push_back(index_file_->GetIndexName(tag));
      // If the new type cannot be indexed, the tag is dropped and not replaced.
      if (IsAllowedIndexType(NewFieldLetter(plan.descriptors, at)))
        plan.add_tags.push_back({at, index_file_->GetIndexName(tag)});
    }
  }
  for (const TConstraintInfo& constraint : members.Constraints) {
    SetFieldConstraint(d, &constraint);
    if (constraint.Kind == kConstraintPrimaryKey && IndexKindOf(format_) != 0 &&
        plan.add_tags.empty())
      plan.add_tags.push_back({at, constraint.Name.empty() ? column.Name : constraint.Name});
  }
  plan.rebuild_tags = !plan.add_tags.empty();
  FinishStructure(plan);
  // Starting behind the last field with no names given skips the test for valid characters and
  // leaves the one for duplicates. The altered field's own name is tested right after.
  CheckFieldNames(plan.descriptors, plan.field_count, descriptor_size_, plan.field_count, {});
  if (!IsValidFieldName(column.Name))
    throw EDatabaseError(Format(table_msg::kBadFieldName, column.Name));
  Rebuild(plan);
}

// ---------------------------------------------------------------------------------------
// PACK, ZAP

void TDBFDBase::PackTable(bool pack_memo, bool pack_data) {
  // PACK alone means both: a statement that reports success and removes nothing would
  // only mislead.
  if (!pack_memo && !pack_data)
    pack_memo = pack_data = true;
  OpenForRestructure();
  TRebuildPlan plan;
  plan.stage = "PACK";
  // The structure stays as it is, flags field included, and each field is its own source.
  // FinishStructure is therefore not needed here or in ZapTable.
  plan.descriptors = field_descriptors_;
  plan.field_count = field_count_;
  plan.record_length = GetRecordLength();
  for (int i = 0; i < field_count_; ++i)
    plan.source.push_back(i);
  plan.pack_data = pack_data;
  plan.pack_memo = pack_memo && has_memo_ && memo_file_ != nullptr;
  // Without the deleted records the later ones get new numbers, so the old keys would point to the
  // wrong records.
  plan.rebuild_tags = pack_data;
  Rebuild(plan);
}

void TDBFDBase::ZapTable() {
  OpenForRestructure();
  TRebuildPlan plan;
  plan.stage = "ZAP";
  plan.descriptors = field_descriptors_;
  plan.field_count = field_count_;
  plan.record_length = GetRecordLength();
  for (int i = 0; i < field_count_; ++i)
    plan.source.push_back(i);
  // With this set, Rebuild copies no records, starts an empty memo file if there are memo fields,
  // and rebuilds the tags over an empty table, so the tag definitions survive.
  plan.zap = true;
  Rebuild(plan);
}

// ---------------------------------------------------------------------------------------
// CREATE INDEX, DROP INDEX

void TDBFDBase::ChangeTags(const TTableMembers& members, TagChange change) {
  // The three changes share one path: copy the index file to the work folder, change the copy,
  // swap it in. The table file is not rewritten; only its header flag and, for new tags, field
  // descriptors are patched afterwards.
  const bool create = change == TagChange::kCreate;
  OpenForRestructure();
  if (change == TagChange::kRebuild && !index_file_) {
    // Nothing to rebuild: a table without an index file, in any dialect.
    Close();
    return;
  }
  if (IndexKindOf(format_) == 0)
    throw EDatabaseError(Format(table_msg::kNoIndexFiles, file_name_, DBFFormatName(format_)));
  const TCloseAfterRestructure close_at_end{*this};
  TIndexFieldArray tags;
  std::vector<std::string> drop;
  for (const TConstraintInfo& constraint : members.Constraints) {
    // A drop names tags by their constraint name, and each must exist. A rebuild arrives without
    // constraints, so the loop does nothing for it.
    if (!create) {
      if (!index_file_ || index_file_->GetIndexNo(constraint.Name) < 0)
        throw EDatabaseError(Format(table_msg::kTagNotFound, constraint.Name, file_name_));
      drop.push_back(constraint.Name);
      continue;
    }
    for (const TIndexColumnInfo& entry : constraint.Columns) {
      const int field = entry.ColumnIndex;
      if (entry.Descending)
        throw EDatabaseError(Format(table_msg::kNoDescendingTags, constraint.Name, file_name_));
      if (field < 0 || field >= field_count_ || field == null_flags_field_no_)
        throw EDatabaseError(Format(table_msg::kFieldNotFound, members.Columns.empty()
                                                                   ? std::string("?")
                                                                   : members.Columns[0].Name));
      if (!IsAllowedIndexType(GetFieldType(field)))
        throw EDatabaseError(Format(table_msg::kFieldNotIndexable, GetFieldName(field),
                                    std::string(1, GetFieldType(field)), file_name_,
                                    DBFFormatName(format_)));
      const std::string name = constraint.Name.empty() ? GetFieldName(field) : constraint.Name;
      if (index_file_ && index_file_->GetIndexNo(name) >= 0)
        throw EDatabaseError(Format(table_msg::kTagExists, name, file_name_));
      tags.push_back({field, name});
    }
  }
  if (create && tags.empty())
    return;
  if (change == TagChange::kRebuild && !index_file_)
    return;

  const std::string index_name = CompanionFileName(file_name_, GetIndexExt());
  TTableWorkFolder work(file_system_, file_name_);
  const std::string work_index = CompanionFileName(work.TableFile(), GetIndexExt());
  std::unique_ptr<TDBFIndexFile> copy;
  if (index_file_) {
    CopyFile(file_system_, index_file_->FileName(), work_index);
    // The copied file is attached to this table as owner, so keys are computed from its fields. An
    // existing file has to be opened to read its tags; a new one starts without any.
    copy = GetIndexClass().create(file_system_, work_index, this, false, {});
    copy->Open();
  } else {
    copy = GetIndexClass().create(file_system_, work_index, this, true, {});
  }
  for (const std::string& name : drop)
    copy->DeleteIndex(name);
  int tags_after = copy->GetIndexCount();
  // A drop needs no pass over the records, since the tags that stay still match them.
  if (change != TagChange::kDrop) {
    // The table's own tags are kept up to date with the new file while it is built.
    std::unique_ptr<TDBFIndexFile> own = std::move(index_file_);
    const int own_kind = index_kind_;
    // ReindexTable works on index_file_, so the copy takes its place for the duration. The handler
    // puts the table's own index and its kind back on any failure, and the normal path does the
    // same below before the copy is swapped in.
    index_file_ = std::move(copy);
    index_kind_ = IndexKindOf(format_);
    try {
      for (const TIndexFieldValue& t : tags)
        index_file_->AddIndex(t.FieldNo, t.TagName, GetFieldName(t.FieldNo));
      TProgressTicker ticker(progress_, create ? "CREATE INDEX" : "REINDEX", GetRecordCount());
      ReindexTable();
      ticker.Done();
    } catch (...) {
      index_file_ = std::move(own);
      index_kind_ = own_kind;
      throw;
    }
    copy = std::move(index_file_);
    index_file_ = std::move(own);
    index_kind_ = own_kind;
    tags_after = copy->GetIndexCount();
  }
  // The copy is closed here and the table's own index further down, both before Commit, so neither
  // file is open during the swap.
  copy.reset();
  if (tags_after > 0)
    work.Replace(work_index, index_name);
  else
    work.Remove(index_name);
  index_file_.reset();
  work.Commit();

  // The header's index flag and the fields' key marks follow the new file. A failure here
  // leaves a sound table: a flag without a file (or the reverse) only means no index.
  std::uint8_t flags = 0;
  // The table's stream is still open, because only the index file was replaced. The byte is read
  // from the file, so the other flag bits, such as the memo bit 0x02, are kept.
  if (stream_->ReadAt(28, &flags, 1) == 1) {
    flags = static_cast<std::uint8_t>(tags_after > 0 ? flags | 0x01 : flags & ~0x01);
    header_[28] = flags;
    WriteAt(28, &flags, 1);
  }
  for (const TIndexFieldValue& t : tags) {
    SetFieldConstraint(
        field_descriptors_.data() + static_cast<std::size_t>(t.FieldNo * descriptor_size_),
        &members.Constraints[0]);
    WriteField(t.FieldNo);
  }
}

void TDBFDBase::AlterTableCreateIndex(const TTableMembers& members) {
  ChangeTags(members, TagChange::kCreate);
}

void TDBFDBase::AlterTableDropIndex(const TTableMembers& members) {
  ChangeTags(members, TagChange::kDrop);
}

void TDBFDBase::RebuildIndexFile() {
  // Without constraints there is nothing to add or drop: the index file is copied, its tags are
  // rebuilt from the records and the copy is swapped in.
  ChangeTags(TTableMembers{}, TagChange::kRebuild);
}

// ---------------------------------------------------------------------------------------
// DROP TABLE

void TDBFDBase::DropTable() {
  // The companions are only noted for removal here, so the error raised below for a missing table
  // file still leaves them in place. A dialect without index files returns an empty extension,
  // which has to be skipped.
  Close();
  TTableWorkFolder work(file_system_, file_name_);
  for (const std::string& ext : {GetMemoExt(), GetIndexExt(), std::string(".cpg")}) {
    if (ext.empty())
      continue;
    const std::string companion = CompanionFileName(file_name_, ext);
    if (file_system_.FileExists(companion))
      work.Remove(companion);
  }
  if (!file_system_.FileExists(file_name_))
    throw EDatabaseError(Format(table_msg::kCannotOpen, file_name_));
  work.Remove(file_name_);
  // Only now do the table and its companions go, together.
  work.Commit();
}

}  // namespace xb
