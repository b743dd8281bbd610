#pragma once

// TDBFDBase: one DBF table file (dBase III dialect) and the common code of all seven
// dialects. The dialect classes (dbf_dbase_iv.h ... dbf_hipersix.h) only override virtual
// operations; every piece of state lives here.
//
// Table file layout:
//
//   OFFSET            SIZE                  MEANING
//   0                 32 (dBase 7: 68)      header, below
//   header size       n x 32 (dBase 7: 48)  field descriptors in field order
//   after them        1                     terminator 0x0D (some writers: 0x0A or none)
//   ...               up to header length   dBase 7 field properties; FoxPro back-link area
//   header length     count x record length the records
//   after them        1                     0x1A end-of-file byte (many files lack it)
//
// Header:
//
//   OFFSET  SIZE  MEANING
//   0       1     version byte; 0x80 = memo file (all but Visual FoxPro)
//   1       3     date of the last update: year - 1900 (Visual FoxPro: - 2000), month, day
//   4       4     record count
//   8       2     header length = file offset of the first record
//   10      2     record length, deletion flag byte included
//   12      16    reserved
//   28      1     table flags: 0x01 production index (.MDX/.CDX), 0x02 memo (FoxPro)
//   29      1     language driver id: the code page of the text (table_code_page.h)
//   30      2     reserved
//   32      32    dBase 7 only: language driver name
//   64      4     dBase 7 only: reserved
//
// Field descriptor, 32-byte form:
//
//   OFFSET  SIZE  MEANING
//   0       11    name, zero-padded (11 characters need no terminator)
//   11      1     type letter
//   12      4     Visual FoxPro: field offset inside the record (displacement)
//   16      1     length
//   17      1     decimal count (FoxPro 2 C fields: high byte of a length above 255)
//   18      1     Visual FoxPro flags: 0x01 system, 0x02 nullable, 0x04 binary, 0x08 autoinc
//   19      4     Visual FoxPro: next autoincrement value
//   23      1     Visual FoxPro: autoincrement step
//   24      7     reserved
//   31      1     dBase IV/V: the field keys a production index tag
//
// Field descriptor, 48-byte dBase 7 form:
//
//   OFFSET  SIZE  MEANING
//   0       32    name, zero-padded
//   32      1     type letter
//   33      1     length
//   34      1     decimal count
//   35      2     reserved
//   37      1     the field keys a production index tag
//   38      4     reserved
//   42      4     next autoincrement value, little-endian ('+' fields)
//   46      2     reserved
//
// Records: byte 0 is the deletion flag ('*' deleted, anything else live), then the fields
// without gaps. Record k (from 0) starts at header length + k x record length.
//
// Threading: one thread at a time per object. The file system passed in must outlive the
// object; the object owns its stream, memo file and index file.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "contract/blob.h"
#include "contract/byte_order.h"
#include "contract/datetime.h"
#include "contract/file_system.h"
#include "contract/progress.h"
#include "contract/table_members.h"
#include "contract/variant.h"
#include "dbf/index/index_file.h"
#include "dbf/index/index_owner.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/table/dbf_index_keys.h"
#include "dbf/table/index_count_memory.h"
#include "vquery/records/virtual_records.h"

namespace xb {

// The names users see for the dialects ("dfVisualFoxPro").
const char* DBFFormatName(TDBFFormat format);
// The dialect a version byte (header offset 0) announces; never dfdBaseIV.
TDBFFormat DBFFormatFromVersionByte(std::uint8_t version);

// DBF data type codes of the provider's type list (GetFieldDBFType).
inline constexpr int kDBFTypeFloat = 2512;
inline constexpr int kDBFTypeChar = 2501;
inline constexpr int kDBFTypeVarChar = 2503;
inline constexpr int kDBFTypeMemo = 2505;
inline constexpr int kDBFTypeInteger = 2509;
inline constexpr int kDBFTypeDouble = 2513;
inline constexpr int kDBFTypeNumeric = 2515;
inline constexpr int kDBFTypeDate = 2517;
inline constexpr int kDBFTypeTime = 2518;
inline constexpr int kDBFTypeTimeStamp = 2519;
inline constexpr int kDBFTypeLogical = 2520;
inline constexpr int kDBFTypeVarBinary = 2522;
inline constexpr int kDBFTypeBlob = 2523;
inline constexpr int kDBFTypeAutoIncrement = 552;
inline constexpr int kDBFTypeCurrency = 551;

// Rollback log entry actions.
inline constexpr std::uint8_t kTransactionInsert = 0;
inline constexpr std::uint8_t kTransactionEdit = 1;
inline constexpr std::uint8_t kTransactionDelete = 2;

// One change of the rollback log.
struct TDBFTransactionBuffer {
  std::int64_t RecNo = 0;   // 0-based record number of the changed record
  std::uint8_t Action = 0;  // kTransactionInsert / Edit / Delete
  TBytes Data;              // Edit only: the whole record as it was before
};
using TTDBFTransactionData = std::vector<TDBFTransactionBuffer>;

// One dBase 7 standard field property descriptor (15 bytes on disk).
struct TDBFDBase7StandardDescriptor {
  std::uint16_t Generation = 0;  // not used
  std::uint16_t FieldNo = 0;     // 1-based field the property belongs to
  std::uint8_t PropType = 0;     // 1 required, 2 min, 3 max, 4 default, 6 constraint
  std::uint8_t DataType = 0;     // property value type (see DBFPropTypeToDBFType)
  std::uint8_t Flag = 0;         // 0x02 for a field property
  std::uint16_t Offset = 0;      // value offset from the start of the properties structure
  std::uint16_t Width = 0;       // value width in bytes
};

// The index class reference. TClassRef needs a default constructor, which index files do
// not have, so this one carries their constructor's arguments.
struct TDBFIndexClass {
  const char* name = "";  // "TDBFIndexFile", "TMDXFile", "TCDXFile"
  // Null while this build has no implementation of that index format.
  std::unique_ptr<TDBFIndexFile> (*create)(TFileSystem& file_system, const std::string& file_name,
                                           TDBFIndexOwner* table, bool new_file,
                                           const TIndexFieldArray& fields) = nullptr;
};

class TDBFDBase : public TDBFIndexOwner, public TKeyRecord {
 public:
  // Create(Path, TableName): the file name is `path` joined with `table_name`, ".DBF"
  // appended when the name has no extension. Nothing is opened. Raises EDatabaseError when
  // `table_name` is empty or would leave the folder (a path delimiter, "." or "..").
  // `file_system` is not owned and must outlive the object.
  TDBFDBase(TFileSystem& file_system, const std::string& path, const std::string& table_name);
  ~TDBFDBase() override;
  TDBFDBase(const TDBFDBase&) = delete;
  TDBFDBase& operator=(const TDBFDBase&) = delete;

  // ---- virtual operations, in slot order ----

  // Stores a memo reference into the record buffer (text form: block number right-aligned,
  // blanks when block_no <= 0).
  virtual void WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t size);
  // Visual FoxPro: the field is the hidden _NullFlags field.
  virtual bool IsNullMaskFeild(int field_no) const;
  // The letters a new field of this dialect may have (CREATE and ALTER keep to them).
  virtual bool IsAllowedFieldType(char type) const;
  virtual bool IsAllowedIndexType(char type) const;
  // Sets or clears the memo marks of the header image (not written).
  virtual void SetHasMemo(bool value);
  // Opens the file and reads its structure; true. Already active: true at once.
  // Raises EFOpenError when the file cannot be opened, EDatabaseError / EAssertionFailed
  // with the fixed messages for a damaged structure (the stream then stays open until
  // Close). A missing memo file does not fail: memo values then raise a clear error.
  virtual bool Open();
  virtual void OpenIndexFile();
  virtual TDBFMemoClass GetMemoClass() const;
  virtual TDBFIndexClass GetIndexClass() const;
  // The value is present: value type not null and the variant neither empty nor null.
  virtual bool VirtualContainsValue(const TVirtualValue& value) const;
  virtual std::string GetMemoExt() const;
  virtual std::string GetIndexExt() const;
  virtual char GetFieldType(int field_no) const;
  // Raises "Unknown field type %s" for a letter the dialect has no code for.
  virtual int GetFieldDBFType(int field_no) const;
  // The descriptor's length byte (see FieldLength for the length in the record).
  virtual int GetFieldLength(int field_no) const;
  virtual int GetFieldNumDecimal(int field_no) const;
  virtual std::uint8_t GetFieldFlags(int field_no) const;
  virtual bool GetFieldNullable(int field_no) const;
  virtual bool GetFieldTypeIsMemo(char type) const;
  virtual std::string GetFieldName(int field_no) const;
  // Null state / value of a field of the record in RecordBuffer (after ReadRecord).
  // Memo values come back as a by-reference Variant holding a new TBlob owned by the
  // caller; text as 8-bit strings in the table's code page.
  virtual bool GetFieldNull(int field_no);
  virtual Variant GetFieldValue(int field_no);
  // Key bytes of `value` (a value of field `field_no`) for tag `tag_no` of IndexFile:
  // exactly the tag's key length, as the real products store them (dbf_index_keys.h).
  // Empty for dialects without index files. Used for maintenance (the stored value) and
  // by the row source for search keys. Raises for a value the tag cannot key.
  virtual TBytes GetIndexKeyData(const TVirtualValue& value, int field_no, int tag_no);
  // Describes one field; `bit_no` is the caller's running counter (starts at 1), used and
  // advanced by Visual FoxPro only.
  virtual void DescribeField(int field_no, int& bit_no, TVirtualFieldDesc& desc);
  // Changes the field in RecordBuffer (memo fields also append to the memo file). `value`
  // may be changed: an autoincrement field reports the generated number in it. A value
  // that cannot be stored raises an error and leaves RecordBuffer unchanged.
  virtual void SetFieldValue(int field_no, TVirtualValue& value, bool inserting);
  virtual int GetNullableFieldCount() const;
  virtual int GetNullFlagsLength(int count) const;
  // Rebuilds every tag of the index file from the records (opening the table when it is
  // closed; "Cannot open %s" when that fails). Tags without a filter get every record,
  // deleted ones included, as inserts and deletes keep them; .NOT.DELETED() tags get the
  // live records. Clears the stale marks. Raises, changing nothing, when a tag cannot be
  // computed by this system (CheckIndexesMaintainable) or the table is read-only.
  virtual void ReindexTable();
  // Memory ReindexTable sorts the entries of all tags in (shared among the tags); beyond
  // it sorted runs go to scratch files beside the index file.
  void SetReindexSortBudget(std::size_t bytes) { reindex_sort_budget_ = bytes; }
  // Fills one field descriptor (DescriptorSize bytes, zeroed by the caller) from a column:
  // name, letter (type-name list), length (or the letter's default), decimals, and the
  // dialect's extras; adds the field's length to `record_length`. Raises "Unknown field
  // type %s", "Feild type %s not allowed for table type %s", "Unknown field length for
  // field %s type %s", and names the field for a length or scale the letter cannot hold.
  // Visual FoxPro may change the column (AUTOINC, NULLFLAGS, DOUBLE).
  virtual void SetFieldDef(std::uint8_t* field, TColumnInfo& column, int& record_length);
  // Marks a descriptor as keying an index tag (nullptr: clears the mark).
  virtual void SetFieldConstraint(std::uint8_t* field, const TConstraintInfo* constraint);
  // Empties the table: no records, empty memo file and index tags, in new files that
  // replace the old ones (see the restructuring note below).
  virtual void ZapTable();
  // PACK: `pack_data` drops the deleted records (renumbering the rest, every tag rebuilt);
  // `pack_memo` writes a new memo file holding only the memos live records refer to.
  virtual void PackTable(bool pack_memo, bool pack_data);

  // ---- creation and restructuring (dbf_restructure.cpp) ----
  //
  // Every operation that changes the structure or renumbers records builds complete new
  // files in a work folder beside the table (".xbwork-<table file name>", never a table of
  // the folder: its name has no .dbf extension and starts with a dot), flushes them to the
  // disk and only then moves them over the old files, keeping the old ones as backups
  // until every move has succeeded. A failure before the last move puts every old file
  // back, so the table, memo and index files are exactly as they were; a work folder left
  // by an interrupted run is removed by the next restructuring of that table and is never
  // read. The table stays closed after these operations; the caller opens it again.

  // Writes a new table (and its memo file when a column keeps its value there, and its
  // index file when a constraint makes a tag) under `path` + `table_name` (".DBF" added
  // when the name has no extension). Raises 'Table file "%s" already exists' when a file of
  // that name (any letter case) is there, and for columns the dialect cannot hold: names
  // that are empty, not [A-Za-z_][A-Za-z0-9_]*, or equal to another column's after
  // cutting to the dialect's length; too many fields or too long a record.
  void CreateTable(const std::string& path, const std::string& table_name,
                   const TTableMembers& members);
  // ALTER TABLE on one column (`members` holds exactly one; otherwise "Error:
  // Members.Columns length %d isntead of 1"). Records keep their numbers and deletion
  // flags. Visual FoxPro: the _NullFlags field follows the nullable fields in the same
  // rewrite. AlterTableAlterField converts every value and fails, changing nothing, with a
  // message naming the field, record and value when one does not convert or fit.
  void AlterTableAddField(const TTableMembers& members);
  void AlterTableDropField(const TTableMembers& members);
  void AlterTableAlterField(const TTableMembers& members);
  // CREATE INDEX / DROP INDEX: one tag per constraint (its name; the column entries give
  // the field). Raises for dialects without index files and for fields the dialect cannot
  // key. Dropping the last tag removes the index file and the table's index flag.
  void AlterTableCreateIndex(const TTableMembers& members);
  void AlterTableDropIndex(const TTableMembers& members);
  // REINDEX: every tag rebuilt from the records in a copy of the index file that then
  // replaces it (ReindexTable rebuilds in place).
  void RebuildIndexFile();
  // Deletes the table file with its memo and index files (the table is closed first).
  void DropTable();
  // Called during long operations with a stage text ("PACK", "REINDEX", ...), the
  // records done and the records in all; nothing when unset.
  void SetProgress(TProgressFn progress) { progress_ = std::move(progress); }

  // ---- life ----

  // The letters reading accepts in any dialect: every letter whose byte layout is known
  // (C N F D L M I O B Y T @ + V Q W G P and the null-flags field 0). A letter of another
  // dialect is read with the layout of the dialect that defines it.
  static bool IsReadableFieldType(char type);

  // ---- text ----

  // How the connection chooses this table's code page (call before Open): "" lets the
  // table's own declaration decide (table_code_page.h), "system" takes the system code
  // page, anything else names the page. Open raises for a name no conversion exists for.
  void SetCodePageOption(const std::string& option) { code_page_option_ = option; }
  // After Open: the iconv name of the page the table's text is in, and where that came
  // from ("CodePage option", ".cpg file", "language driver 0x57", ...).
  const std::string& CodePage() const { return code_page_; }
  const std::string& CodePageSource() const { return code_page_source_; }
  // Field or memo bytes as Unicode text, through the table's code page (bytes the page
  // does not define become U+FFFD).
  std::u16string DecodeText(std::string_view bytes) const;
  // The xBase habit of cutting text longer than its field. Off (the default), such text
  // fails the change with a message naming the field.
  void SetTrimLongText(bool value) { trim_long_text_ = value; }
  bool TrimLongText() const { return trim_long_text_; }

  // Opens read-only (call before Open): every write then raises an error instead of
  // touching the file, and the end-of-file recovery corrects the record count in memory
  // only. For files that must not change, such as reference files.
  void SetReadOnly(bool value) { read_only_ = value; }
  bool ReadOnly() const { return read_only_; }
  // Why changes are refused although the table is open for writing, "" when they are not:
  // the table, memo or index file failed a check of its header when it was opened (a
  // record count past the end of the file, a header or record length that does not fit
  // the field descriptors, a memo or index header whose next free block lies past the end
  // of its file, ...). The text names the file and the reason; every write raises it.
  // Reads keep working.
  std::string WriteProblem() const;
  // Frees the stream, the memo and the index objects and clears the rollback log; the
  // field descriptors stay.
  void Close();
  bool Active() const { return stream_ != nullptr; }

  // ---- structure ----

  const std::string& FileName() const { return file_name_; }
  // The raw descriptor of a field (DescriptorSize bytes).
  std::span<const std::uint8_t> GetField(int field_no) const;
  int GetFieldCount() const;
  // First field named `name` ignoring letter case; -1 when none.
  int GetFieldNo(const std::string& name) const;
  bool GetFieldIsKey(int field_no) const;
  int GetFieldOffset(int field_no) const;
  // Bytes the field occupies in the record (after Open): the descriptor's length, or a
  // character length above 255 that a FoxPro writer split over the decimals byte.
  int FieldLength(int field_no) const;
  int HeaderSize() const { return header_size_; }
  int DescriptorSize() const { return descriptor_size_; }
  std::span<const std::uint8_t> Header() const { return {header_.data(), header_.size()}; }
  // Asked for every record of a scan: defined here so that callers inline them.
  int GetHeaderLength() const { return byte_order::LoadLE16(header_.data() + 8); }
  int GetRecordLength() const { return byte_order::LoadLE16(header_.data() + 10); }
  bool HasMemo() const { return has_memo_; }
  int IndexKind() const { return index_kind_; }
  TDBFIndexFile* IndexFile() const { return index_file_.get(); }
  TDBFMemoFile* MemoFile() const { return memo_file_.get(); }
  // Visual FoxPro null-flag bit numbers (0: none) and the _NullFlags field (-1: none).
  int NullBit(int field_no) const;
  int VarLengthBit(int field_no) const;
  int NullFlagsFieldNo() const { return null_flags_field_no_; }
  // dBase 7 field properties.
  std::uint64_t PropertiesStart() const { return properties_start_; }
  const std::vector<TDBFDBase7StandardDescriptor>& StandardDescriptors() const {
    return standard_descriptors_;
  }

  // Parses "yyyy-mm-dd[ hh:mm:ss]" with the object's separators; 0 when it does not parse.
  TDateTime InternalStrToDateTime(const std::string& text) const;

  // ---- records ----

  // Record numbers run from 0 to the header's unsigned 32-bit count less one; they are 64-bit
  // so that -1 (no record) fits beside all of them.
  std::int64_t RecNo() const { return rec_no_; }
  void SetRecNo(std::int64_t rec_no) { rec_no_ = rec_no; }
  void First();
  void Next() {
    if (!Eof())
      ++rec_no_;
  }
  bool Eof() const { return rec_no_ >= GetRecordCount(); }
  std::int64_t GetRecordCount() const { return byte_order::LoadLE32(header_.data() + 4); }
  void SetRecordCount(std::int64_t count);
  // Reads record RecNo into RecordBuffer; false when RecNo < 0. Never writes. A file that
  // ends with the 0x1A byte before the header's record count makes the count shrink to
  // RecNo in memory (the file keeps its header until a change of ours) and returns true.
  // Other short reads raise "Read %d bytes instead of %d".
  bool ReadRecord();
  // The step of a sequential read when the read-ahead window already holds the next record:
  // moves to it and copies it into RecordBuffer, as ReadRecord would. False, nothing
  // changed, when the window does not hold it (the caller then steps and reads).
  bool NextFromReadAhead() {
    const std::int64_t next = rec_no_ + 1;
    if (read_ahead_first_ < 0 || next < read_ahead_first_ || next >= GetRecordCount())
      return false;
    const std::size_t length = record_buffer_.size();
    const std::size_t end = static_cast<std::size_t>(next - read_ahead_first_ + 1) * length;
    if (end > read_ahead_size_)
      return false;
    std::memcpy(record_buffer_.data(), read_ahead_.data() + (end - length), length);
    rec_no_ = next;
    last_fetched_ = next;
    return true;
  }
  void WriteRecord();
  void WriteHeader();
  // Writes one field descriptor (autoincrement counters).
  void WriteField(int field_no);
  bool GetRecordDeleted() const { return !record_buffer_.empty() && record_buffer_[0] == '*'; }
  // Re-reads the current record, sets its flag and writes it (logged in a transaction).
  void SetRecordDeleted(bool deleted);
  std::span<const std::uint8_t> RecordBuffer() const { return record_buffer_; }
  // Value type of a variant: 0 null/empty, 1 integer, 2 float/currency/date, 3 text, 4 ref.
  static TVirtualValueType GetVirtualValueType(const Variant& value);

  // Appends a record; values[i] goes to field i (missing fields stay blank).
  void InsertRecord(TVirtualValues& values);
  // Changes record RecNo.
  void EditRecord(TVirtualValues& values);

  // ---- rollback log ----

  bool InTransaction() const { return in_transaction_; }
  void SetInTransaction(bool value) { in_transaction_ = value; }
  const TTDBFTransactionData& TransactionData() const { return transaction_data_; }
  void ClearTransactionData() { transaction_data_.clear(); }
  // Replays the log backwards: inserts become deleted records, edits get their old bytes
  // back, deletions are undone. Record count, memo and index files stay as they are.
  void RollbackTransaction();

  // ---- TDBFIndexOwner ----

  TDBFFormat GetDBFFormat() const override { return format_; }
  int GetIndexOwnerFieldCount() const override;
  int GetIndexOwnerFieldNo(const std::string& name) const override;
  std::string GetIndexOwnerFieldName(int field_no) const override;
  char GetIndexOwnerFieldType(int field_no) const override;
  int GetIndexOwnerFieldLength(int field_no) const override;
  int GetIndexOwnerFieldDecimals(int field_no) const override;
  std::int64_t GetIndexOwnerRecordCount() override;
  bool GetIndexOwnerReadOnly() const override { return read_only_; }
  // Checks the tag against a sample of records the first time a search asks about it (see
  // SampledStaleReason), so neither opening a table nor a point lookup walks a tag.
  bool GetIndexOwnerTagStale(int tag_no) override;
  std::string GetIndexOwnerCodePage() const override { return code_page_; }

  // ---- TKeyRecord: the current record buffer as key expressions read it ----

  TKeyValue KeyFieldValue(int field_no) override;
  bool KeyRecordDeleted() override { return GetRecordDeleted(); }
  int KeyRecordNo() override { return TagRecNo(); }

  // The key of the record in the buffer for a tag of IndexFile; false when the record has
  // none (its FOR filter says no, or the tag cannot be evaluated).
  bool TagKeyOfBuffer(int tag, TBytes& key);

 protected:
  // Base-rule pieces the dialects reuse.
  bool BaseGetFieldNull(int field_no);
  Variant BaseGetFieldValue(int field_no);
  // Null state and value of a letter the dialect does not define (IsReadableFieldType).
  bool ForeignFieldNull(int field_no);
  Variant ForeignFieldValue(int field_no);
  void BaseSetFieldValue(int field_no, TVirtualValue& value, bool inserting);
  // The common description of a field, before dialect additions.
  void BaseDescribeField(int field_no, TVirtualFieldDesc& desc);
  // Memo values: reads the memo at `block_no` (> 0) into a new blob.
  Variant ReadMemo(int field_no, std::int32_t block_no, std::int64_t size);
  // The memo rule: appends the value unless the stored memo holds the same bytes.
  void WriteMemoValue(int field_no, const TVirtualValue& value);
  // Block number of a text-form memo reference; 0 for none.
  std::int32_t TextMemoBlock(int field_no) const;
  // Block number of a memo field of a letter the dialect does not define: 4 binary bytes
  // (Visual FoxPro's form) or decimal text.
  std::int32_t ForeignMemoBlock(int field_no) const;
  // A 'B' field holding an 8-byte double rather than a memo reference.
  bool IsBinaryDouble(int field_no) const;
  // The bytes to store for a text value of field `field_no`: Unicode text in the table's
  // code page (raising, naming the field and the character, for a character the page
  // lacks), 8-bit text as it is. Text values only.
  std::string EncodeFieldText(int field_no, const Variant& value) const;
  // Raises naming the field when `bytes` bytes of text exceed `capacity` and cutting is
  // off; true when the text must be cut.
  bool CheckTextFits(int field_no, std::size_t bytes, std::size_t capacity,
                     const Variant& value) const;
  // The field's bytes in RecordBuffer.
  std::span<std::uint8_t> FieldBytes(int field_no);
  std::span<const std::uint8_t> FieldBytes(int field_no) const;
  std::uint8_t* MutableField(int field_no);
  void CheckFieldNo(int field_no) const;
  // Opens the production index named like the table when table-flags bit 0 is set
  // (`kind`: 1 MDX, 2 CDX) and marks the fields its tags use. A flagged index file that
  // is not there leaves the table without an index (real tables travel without theirs).
  void AttachProductionIndex(int kind);
  // A Visual FoxPro table inside a database container (its back-link names the .DBC):
  // the container's long names of its fields, which its tag expressions use while the
  // table stores the names cut to 10 characters. Empty when there is no container, it
  // cannot be read, or it does not describe every field.
  void ReadContainerFieldNames();
  // Raises when the table was opened read-only.
  void CheckWritable() const;
  // Raises when an index tag cannot be kept up to date by this system (its expression or
  // filter cannot be computed) or is stale (`stale_too`): changing records would corrupt
  // it for other programs, or keep it wrong. With `stale_too` it is the step before a
  // change: every tag gets counted (or recalled) against the files as they are now.
  void CheckIndexesMaintainable(bool stale_too = true);
  // Why a tag of IndexFile is stale for a change: its entry count disagrees with the
  // records, or its first key with its record (changes are refused until a REINDEX); ""
  // when it is not, or when its filter gives no expected count. Changes pay the count,
  // as a change to a tag that is wrong anywhere spreads the fault; searches ask
  // SampledStaleReason. Counted once per open, or recalled
  // from what the process learnt about the same files in the same state
  // (index_count_memory.h). The current record and its buffer stay as they are.
  std::string TagStaleReason(int tag_no);
  // Why the tag's first (or with `last`, its last) entry is not the key its expression
  // gives for its record, or names no record of the table ("" when it is fine): keys of
  // another collation or rule, which no change may extend, or a table packed behind the
  // index's back.
  std::string EndKeyReason(int tag_no, bool last);
  // Why a tag may not answer searches, proven on a sample instead of a count: both ends of
  // the tag (EndKeyReason) and records spread over the table, the first and last member
  // records among them, each of which must find its own (key, record) entry. O(k log n)
  // reads where TagStaleReason walks the whole tag. A count or a remembered count answers
  // when one is known. "" when no fault was found; the current record stays as it is.
  std::string SampledStaleReason(int tag_no);
  // Key type, key length, null marker and expression of a tag of IndexFile.
  dbf_keys::KeyRequest IndexKeyRequest(int tag_no) const;
  // The field's value as stored, as a value to build index keys from (null type when
  // GetFieldNull).
  TVirtualValue StoredValue(int field_no);

  // Dialect settings, set by the constructors.
  TDBFFormat format_ = dfdBaseIII;
  int header_size_ = 32;
  int descriptor_size_ = 32;

  TFileSystem& file_system_;                   // not owned
  std::string file_name_;                      // full path of the table file
  bool read_only_ = false;                     // opened without write access
  std::string write_problem_;                  // why the header refuses writes ("" none)
  std::unique_ptr<TFileStream> stream_;        // the open file; active while set
  std::unique_ptr<TDBFMemoFile> memo_file_;    // memo file, when present and readable
  std::string memo_error_;                     // why the memo file is missing ("" if none)
  std::unique_ptr<TDBFIndexFile> index_file_;  // production index, when attached
  std::string index_problem_;                  // why the flagged index could not be read
  TBytes field_descriptors_;                   // raw descriptors, as on disk
  int field_count_ = 0;                        // descriptors read
  std::vector<int> field_offsets_;             // start of each field in the record
  std::vector<int> field_lengths_;             // length of each field
  std::vector<bool> key_fields_;               // field keys some index tag
  std::array<std::uint8_t, 68> header_{};      // header image (first header_size_ bytes used)
  std::int64_t rec_no_ = -1;                   // current record, 0-based; -1 none
  TBytes record_buffer_;                       // one record
  TBytes append_buffer_;                       // a new record and the end-of-file mark
  bool has_memo_ = false;                      // the table announces a memo file
  char date_separator_ = '-';
  char time_separator_ = ':';
  int index_kind_ = 0;                                              // 0 none, 1 MDX, 2 CDX
  std::vector<TDBFDBase7StandardDescriptor> standard_descriptors_;  // dBase 7 properties
  std::uint64_t properties_start_ = 0;  // dBase 7: offset of the properties structure
  std::uint64_t descriptors_end_ = 0;   // file offset just after the descriptor list
  std::vector<int> null_bits_;          // Visual FoxPro null bit per field (0 none)
  std::vector<int> var_length_bits_;    // Visual FoxPro length bit per field (0 none)
  // Stale tags (TagStaleReason), per upper-case tag name counted or recalled since Open:
  // why the tag is stale, "" when it is not.
  std::map<std::string, std::string> tag_stale_;
  // SampledStaleReason's answers since Open, dropped with tag_stale_, by the same names.
  std::map<std::string, std::string> tag_sampled_;
  std::int64_t live_records_ = -1;              // records not deleted; -1: not counted yet
  bool count_stamped_ = false;                  // count_files_ holds both files' stamps
  bool count_settled_ = false;                  // no write can leave those stamps unchanged
  bool counts_rechecked_ = false;               // stamps re-taken before the first change
  bool changed_records_ = false;                // records or tags changed since Open
  bool change_pending_ = false;                 // a change began and has not completed
  bool counts_unsure_ = false;                  // a change failed part-way since Open
  index_counts::TCountFiles count_files_;       // the files and stamps the answers hold for
  int null_flags_field_no_ = -1;                // Visual FoxPro _NullFlags field; -1 none
  std::string code_page_option_;                // the connection's choice ("" none)
  std::string code_page_;                       // iconv name of the text's page, after Open
  std::vector<std::string> long_field_names_;   // the container's names, in field order
  std::string code_page_source_;                // where code_page_ came from
  bool trim_long_text_ = false;                 // cut over-long text instead of failing
  bool in_transaction_ = false;                 // log changes for rollback
  TProgressFn progress_;                        // long operations report here (may be empty)
  std::size_t reindex_sort_budget_ = 8u << 20;  // bytes; see SetReindexSortBudget
  TTDBFTransactionData transaction_data_;       // the rollback log
  TBytes read_ahead_;                           // records fetched ahead during sequential reads
  std::size_t read_ahead_size_ = 0;             // bytes of read_ahead_ that hold records
  std::int64_t read_ahead_first_ = -1;          // record number of the first record in read_ahead_
  std::int64_t last_fetched_ = -1;              // record fetched last (detects sequential reading)

 private:
  void ReadDescriptors();
  // Decides code_page_ and code_page_source_ (table_code_page.h for the order).
  void ResolveCodePage();
  void ComputeFieldLayout();
  void CheckFileLength();
  // Sets write_problem_ from the header and the file size; a record count with the top
  // bit set is read as the records the file holds.
  void CheckHeaderForWrites();
  // Takes the stamps of the table and index files into count_files_ (count_stamped_ false
  // when the file system cannot tell).
  void StampCountFiles();
  // Remembers the answers for every tag under the files' current stamps (after changes of
  // ours, which keep every tag in step).
  void RememberCountsAfterChanges();
  // A memo field and a memo file named like the table, when the header has no memo mark.
  bool MemoFileByName() const;
  void OpenMemoFile();
  // Reads `count` bytes of record `rec_no` into `out`; returns the bytes read. The single
  // place that reads records, so a read-ahead buffer can sit here.
  std::size_t FetchRecord(std::int64_t rec_no, std::uint8_t* out, std::size_t count);
  std::uint64_t RecordPosition(std::int64_t rec_no) const {
    return static_cast<std::uint64_t>(GetHeaderLength()) +
           static_cast<std::uint64_t>(rec_no) * static_cast<std::uint64_t>(GetRecordLength());
  }
  // The current record's 1-based number as index tags hold it. Throws EDatabaseError when it
  // is past what a tag holds (records past 2^31 of a table of 4 GB or more).
  int TagRecNo() const;
  // Writes `count` bytes or raises kWrittenShort. Bytes that stand for two writes (a record
  // and the end-of-file mark) name in `first_part` the length of the first: a short write
  // is reported against the part it stopped in, as two writes would have been.
  void WriteAt(std::uint64_t position, const std::uint8_t* data, std::size_t count,
               std::size_t first_part = 0);
  // A blank record: blanks, and zero bytes for binary field types.
  void BlankRecord();
  // Sets fields from `values` (inserting: also the missing ones, as null), the fields
  // whose change touches other files (memo, autoincrement counter) last.
  void SetFieldValues(TVirtualValues& values, bool inserting);
  bool FieldHasFileEffects(int field_no) const;
  // Adds the current record's keys to every tag.
  void AddIndexEntries();
  // Raises kIndexOutOfStep when a tag lacks the entry of the record in RecordBuffer.
  void CheckIndexEntriesOfBuffer();
  // A unique tag lost the entry (`key`, record `rec_no`): the next record with that key
  // (the lowest record number, its filter passing) takes it.
  void PromoteUniqueKey(int tag, int rec_no, const TBytes& key);
  // Moves the current record's entries from what `before` keys to what RecordBuffer keys.
  void ReplaceIndexEntries(const TBytes& before);

  // Restructuring (dbf_restructure.cpp).
  struct TRebuildPlan;
  // Closes the table when a restructuring ends, however it ends: its files were replaced
  // (or not), so nothing of the open state may be remembered for them.
  struct TCloseAfterRestructure {
    TDBFDBase& table;
    ~TCloseAfterRestructure() {
      table.changed_records_ = false;
      table.Close();
    }
  };
  // A blank field of this letter is zero bytes rather than blanks.
  bool BlankIsZero(char type) const;
  // Letter and length of field `field_no` of a descriptor list being built.
  char NewFieldLetter(const TBytes& descriptors, int field_no) const;
  int NewFieldLength(const TBytes& descriptors, int field_no) const;
  // Opens the table when needed and raises when it may not be changed.
  void OpenForRestructure();
  // The descriptors without the _NullFlags field, and the field number of each.
  void VisibleDescriptors(TBytes& descriptors, std::vector<int>& source) const;
  void FinishStructure(TRebuildPlan& plan);
  // Writes the table the plan describes in a work folder and swaps it in; the table is
  // closed afterwards, also after a failure.
  void Rebuild(TRebuildPlan& plan);
  enum class TagChange { kCreate, kDrop, kRebuild };
  void ChangeTags(const TTableMembers& members, TagChange change);
};

}  // namespace xb
