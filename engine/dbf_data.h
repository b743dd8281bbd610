#pragma once

// TDBFData: one DBF table file as a row source of the virtual query layer. It picks the
// dialect class from the file's version byte, owns the table-file object, walks the records
// for SQLite's scans (sequentially, or through the candidates of index tags named like the
// constrained fields), and passes inserts, edits and deletes on to the table file.
//
// Filtering rule: a scan may offer rows that SQLite then rejects, never drop one that SQLite
// would keep. So a constraint is only tested here, and an index tag only narrows a scan,
// where this object can decide exactly as SQLite would; everything else lets the row through.
//
// Per-scan state: the index candidates of a scan belong to the scan (keyed by the address
// of the cursor's constraint array, which stays put from Open to CloseScan), so interleaved
// scans of one table (a self-join, a correlated subquery) never read each other's lists.
//
// Thread: the thread that steps the SQLite statement. The file system must outlive the
// object; the object owns its table-file object.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "contract/file_system.h"
#include "contract/progress.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"
#include "engine/dbf_transactions.h"
#include "vquery/virtual_data.h"

namespace xb {

// Connection options every table of a folder gets.
struct TDBFTableOptions {
  // "" lets each table's own declaration pick its code page; "system" takes the system
  // code page; anything else names the page for every table (TDBFDBase::SetCodePageOption).
  std::string CodePage;
  // Cut text longer than its field instead of failing the statement.
  bool TrimLongText = false;
  // Read a value that cannot be decoded as NULL (counted, see SetBadValueCounter) instead
  // of failing the statement.
  bool BadValuesNull = false;
  // Open every table for reading only: changes fail naming the table, and data definition
  // is refused.
  bool ReadOnly = false;
};

// Checks a CodePage option value: "" and "system" pass, a page name passes when text can be
// converted to and from it. Raises naming the value otherwise.
void CheckCodePageOption(const std::string& value);

class TDBFData : public TVirtualData, public TDBFLockHolder {
 public:
  // Create(Path, TableName, Format): `format` is the dialect to assume when the file does
  // not exist; an existing file's header decides. Raises "Unknown DBFFormat %s" for a
  // value outside the enumeration, 'Invalid table name "%s"' for a name that would leave the
  // folder, and what GetDBFFormat raises. Nothing stays open.
  TDBFData(TFileSystem& file_system, const std::string& path, const std::string& table_name,
           TDBFFormat format);
  // A table that SQL can name but that cannot be read: every statement that reads or
  // changes it fails with `reason`, the table and its file named. Nothing is opened.
  static std::unique_ptr<TDBFData> MakeUnreadable(TFileSystem& file_system, const std::string& path,
                                                  const std::string& table_name,
                                                  const std::string& reason);
  ~TDBFData() override;

  // ---- TVirtualData ----
  bool GetNextRecord(const TVirtualConstraints& constraints) override;
  std::int64_t Next(std::int64_t bookmark, const TVirtualConstraints& constraints) override;
  void InternalNext() override;
  bool InternalEOF() override { return true; }
  bool InternalCompareFieldValue(int field_index, TVirtualOperation operation,
                                 const Variant& value) override;
  // An unreadable table counts as active: its scans must reach Open to report why.
  bool Active() const override { return table_->Active() || !unreadable_.empty(); }
  // Opens the table. One that cannot be opened is described by a single placeholder
  // column and becomes unreadable (see Unreadable), so that other tables of the folder
  // stay usable.
  void DescribeFields(TVirtualTypeList& type_list) override;
  // Raises the reason of an unreadable table: statements that touch it fail when planned.
  double PrepareConstraints(const TVirtualConstraints& constraints, int start_index,
                            int count) override;
  std::int64_t Open(const TVirtualConstraints& constraints) override;
  void Close() override;
  std::int64_t GetBookmark() override { return static_cast<std::int64_t>(table_->RecNo()) + 1; }
  void GotoBookmark(std::int64_t bookmark) override;
  std::int32_t GetRecordCount() override;
  bool GetFieldNull(int index) override;
  Variant GetFieldValue(int index) override;
  TVirtualFieldText GetFieldText(int index) override;
  void FreeFieldValue(Variant& value) override;
  void EditRecord(const TVirtualValues& values) override;
  void InsertRecord(const TVirtualValues& values) override;
  void DeleteRecord() override;
  bool InTransaction() override;
  void StartTransaction() override;
  void SyncTransaction() override;
  void CommitTransaction() override;
  void RollbackTransaction() override;
  void Savepoint(int savepoint) override;
  void ReleaseSavepoint(int savepoint) override;
  void RollbackToSavepoint(int savepoint) override;
  bool BookmarkExists(std::int64_t bookmark) override;
  void CloseScan(const TVirtualConstraints& constraints) override;
  // Yes for a character field with a tag whose order is SQLite's (see ordered_scan.cpp),
  // when no constraint could narrow the scan through another field's tag, and either a
  // LIMIT may end the scan early or constraints on the field narrow the walk.
  bool CanOrderBy(int field_index, bool descending, bool limited,
                  const TVirtualConstraints& templates) override;
  // Walks the field's tag; without a usable tag (it went stale since the statement was
  // planned) reads every row and sorts them.
  std::int64_t OpenOrdered(const TVirtualConstraints& constraints, int field_index,
                           bool descending) override;

  // ---- own operations ----

  // Why the table cannot be read, without context; "" when it can (as far as known: the
  // reason is found when the table is first described or opened).
  const std::string& Unreadable() const { return unreadable_; }
  // The name SQL knows the table by: the file name without its extension.
  std::string SQLName() const;
  // `message` with the table and its file named before it ('table "T" (file): ...').
  std::string InContext(const std::string& message) const;
  // Opens the table file when it is not open; raises with the table's context when that
  // fails or the table is unreadable.
  void EnsureOpen();

  // The dialect of the table file: the open object's, else the file's version byte, else
  // `default_format` when there is no file. Raises "Error: FileStream.Size %d, readed %d"
  // for a file shorter than 32 bytes and the file system's open error.
  TDBFFormat GetDBFFormat(TDBFFormat default_format);
  // The connection's transactions (not owned; null: the table's own rollback log serves
  // the direct transaction, and SQLite's transactions are not kept).
  void SetTransactions(TDBFTransactions* transactions) { transactions_ = transactions; }
  // Forgets everything read from the files (after their bytes were restored): an open
  // table is closed and opened again.
  void RereadFiles();
  // Releases the table's write lock (the transaction that took it ended).
  void ReleaseWriteLock() override;
  bool WriteLocked() const { return write_locked_; }
  // Applies the connection's table options; call before the table is first used.
  void SetTableOptions(const TDBFTableOptions& options);
  // Where values read as NULL under BadValuesNull are counted (not owned; may be null).
  void SetBadValueCounter(std::int64_t* counter) { bad_value_counter_ = counter; }
  // Where a scan of the table reports the records it has visited every few hundred records,
  // with the table's SQL name as the stage (not owned; may be null or hold an empty
  // function).
  void SetScanProgress(const TProgressFn* progress) { scan_progress_ = progress; }
  // Drops the index lists of every scan.
  void ClearSearchLists();
  // The per-table transaction switch of direct transactions: the table's rollback log.
  void StartTransactionNoSQLite();
  void CommitNoSQLite();
  void RollbackNoSQLite();

  TDBFDBase& Table() { return *table_; }
  const std::string& Path() const { return path_; }
  const std::string& TableName() const { return table_name_; }
  // Whether the scan that uses `constraints` reads index candidates (for tests and the
  // benchmark: it tells an index scan from a sequential one). False when none is open.
  bool ScanUsesIndex(const TVirtualConstraints& constraints) const;
  // Scans that read index candidates since the object was made (for tests and benchmarks).
  int IndexScanCount() const { return index_scan_count_; }
  // Scans that walked a tag for their order, and the records those scans read, since the
  // object was made (for tests: an ORDER BY ... LIMIT n reads about n records).
  int OrderedScanCount() const { return ordered_scan_count_; }
  std::int64_t OrderedRecordsRead() const { return ordered_records_read_; }

 private:
  // An inclusive range of keys of one tag; a missing bound is open.
  struct KeyRange {
    bool HasLow = false;   // Low bounds the range
    TBytes Low;            // lowest key taken
    bool HasHigh = false;  // High bounds the range
    TBytes High;           // highest key taken
  };

  // The constraints on one field form one range of its tag, walked from its lower to its
  // upper key; the first such field's records (in tag order) are the candidates, kept
  // when every other restricting field's range holds them too.
  struct ScanState {
    std::vector<int> Candidates;  // 1-based record numbers to read, in tag order
    std::size_t SearchPos = 0;    // next candidate to read
    int PrimaryList = -1;         // first constraint of the candidates' field; -1 none
    bool HasSearchList = false;   // at least one field's range restricts the scan
  };

  // A scan in the order of one character field (ordered_scan.cpp). It streams the entries
  // of the field's tag while their keys are printable ASCII, whose padded byte order is
  // SQLite's order; from the first key that may not be, it reads the rest of the walk and
  // sorts those rows itself.
  struct OrderedRow {
    bool Null = false;       // the field is NULL
    std::string Text;        // else its text as SQLite gets it (UTF-8)
    std::int32_t RecNo = 0;  // 1-based record number
  };
  struct OrderedScan {
    int Field = -1;                     // the field of the order
    bool Descending = false;            // the walk runs from the last key to the first
    int Tag = -1;                       // the tag walked; -1: every row sorted here
    std::vector<KeyRange> Ranges;       // the keys the field's constraints leave, walk order
    std::size_t RangeNo = 0;            // the range being walked
    TDBFPath Path;                      // the next leaf to take entries from
    bool PathDone = true;               // no leaf left after Leaf
    std::vector<TIndexNodeEntry> Leaf;  // entries taken from the current leaf, walk order
    std::size_t LeafPos = 0;            // next entry of Leaf
    TIndexKey RunKey;                   // descending: the key whose run is being handed out
    bool Sorting = false;               // the rest of the rows come from Rows
    std::vector<OrderedRow> Rows;       // the sorted rest
    std::size_t RowPos = 0;             // next row of Rows
    std::uint64_t Generation = 0;       // generation_ when the walk started
  };
  // The tag whose walk gives SQLite's order of field `field`, or -1.
  int OrderTag(int field);
  bool OrderedNext(OrderedScan& scan, const TVirtualConstraints& constraints);
  // The next entry of the walk without taking it; null after the last.
  const TIndexNodeEntry* PeekEntry(OrderedScan& scan);
  // Starts the walk of range `range_no` (or of the next one that holds an entry); false
  // when none is left.
  bool StartRange(OrderedScan& scan, std::size_t range_no);
  // Descending: whether the entry just below the run of `key` (if any) has a printable key.
  bool BelowRunPrintable(const OrderedScan& scan, std::span<const std::uint8_t> key);
  // Reads the rest of the walk (or, without a tag, every record) into Rows, sorted.
  void SortRest(OrderedScan& scan, const TVirtualConstraints& constraints);
  // Reads record `rec_no` (1-based) for an ordered scan; false when it is no live record.
  // Raises when the scan's tag names a record the table does not have.
  bool ReadOrderedRecord(const OrderedScan& scan, std::int32_t rec_no);
  // Raises when the record in the buffer does not have the key `key` in the scan's tag.
  void CheckOrderedKey(const OrderedScan& scan, std::span<const std::uint8_t> key, bool printable);

  ScanState& PrepareSearchLists(const TVirtualConstraints& constraints);
  // The tag that may answer `constraint`, or -1 (see the .cpp for the conditions).
  int UsableTag(const TVirtualConstraint& constraint);
  // How a tag's keys relate to the field a search is on: the field's own keys (a plain
  // field, TRIM(field)), its upper case (equality only), or the first bytes of a compound
  // key; none when the tag's expression starts otherwise.
  enum TSearchKind { kSearchNone, kSearchPlain, kSearchUpper, kSearchPrefix };
  TSearchKind SearchKind(int tag_no);
  // The key of a search value in a tag (upper-cased for an UPPER() tag).
  TBytes SearchKey(const TVirtualValue& value, int field_no, int tag_no);
  // Appends to `list` the records of the range that the constraints `group` (all on one
  // field, answered by tag `tag_no`; `keys` their values' key bytes) leave, in tag order.
  // `restricts` is false when the tag cannot narrow them (the list then means nothing).
  void FillGroupList(const std::vector<const TVirtualConstraint*>& group, int tag_no,
                     const std::vector<TBytes>& keys, bool& restricts, std::vector<int>& list);
  // The ranges of keys of `tag_no` that hold every record the constraints `group` may keep,
  // disjoint and in tag order (FillGroupList's ranges). `restricts` as there.
  void GroupRanges(const std::vector<const TVirtualConstraint*>& group, int tag_no,
                   const std::vector<TBytes>& keys, bool& restricts, std::vector<KeyRange>& ranges);
  // Appends the records of the entries of `tag_no` inside `range`, visiting only those.
  void FillRange(int tag_no, const KeyRange& range, std::vector<int>& list);
  bool SequentialNext(const TVirtualConstraints& constraints);
  // What every scan starts with: the table open and before its first record, index nodes
  // read again, and no state of an earlier scan under the same constraint array.
  void StartScan(const TVirtualConstraints& constraints);
  // True when no constraint that this object can decide exactly fails on the current row.
  bool RowPasses(const TVirtualConstraints& constraints);
  // A character field compared with a text by its bytes. Equality: the bytes are the text's,
  // then pad bytes. Order (ASCII text, or any text in a UTF-8 table): the bytes without their
  // trailing pad bytes against the text, as SQLite orders text (bytes, then length). Where
  // the table's code page keeps ASCII as itself and no other byte becomes ASCII, both give
  // SQLite's answer for ASCII text, equality does for other text whose bytes no other bytes
  // read as (UniqueBytesOf), and order does in UTF-8 for fields that are well-formed UTF-8;
  // the order test leaves blank fields and values that read as numbers to others (see
  // BytesTestPasses).
  struct BytesTest {
    std::size_t Offset = 0;                  // of the field in the record buffer
    std::size_t Length = 0;                  // of the field
    std::string Text;                        // the text's bytes in the table's code page
    TVirtualOperation Operation = kOpEqual;  // =, <, <=, > or >=
    std::size_t Constraint = 0;              // index into the constraints, for the general test
    bool WellFormed = false;  // order with non-ASCII text: fields that are no UTF-8 go general
    // Order with non-ASCII text in a page of single bytes: the text's characters, and the
    // character each byte reads as (ReadsByteAtATime); Text is then unused.
    std::u32string Chars;
    const char16_t* Units = nullptr;
  };
  // A number field compared with a number: the constraint's value converted once, and the
  // field read from its digits as the module hands it to SQLite.
  struct NumberTest {
    std::size_t Constraint = 0;  // index into the constraints, for the general test
    std::size_t Field = 0;
    TVirtualOperation Operation = kOpEqual;
    double Value = 0;  // exact: integers only up to 2^53
  };
  // A scan's constraints as made for it once: the byte tests, the number tests, and the
  // rest, which are compared on the decoded values.
  struct RowTests {
    std::vector<BytesTest> Bytes;
    std::vector<NumberTest> Numbers;
    std::vector<std::size_t> Others;  // indexes into the constraints
    bool Never = false;               // an equality no value of its field can meet
  };
  const RowTests& RowTestsFor(const TVirtualConstraints& constraints);
  bool MakeNumberTest(const TVirtualConstraint& c, NumberTest& test);
  // Whether the field at `field` (test.Length bytes) passes `test`: 1 or 0, and -1 where the
  // general test decides.
  static int BytesTestPasses(const BytesTest& test, const std::uint8_t* field);
  // Whether `order` (of a value against a constraint's text: < 0, 0, > 0) passes `operation`:
  // 1 or 0, -1 for an operation that is no order.
  static int OrderPasses(TVirtualOperation operation, int order);
  // -1: the field's bytes are no plain number (the general test decides), else 0 or 1.
  int NumberTestPasses(const NumberTest& test, std::span<const std::uint8_t> record) const;
  // The table's code page reads every ASCII byte as itself and no other byte as ASCII, so
  // ASCII text and its bytes stand for each other. Found once per table.
  bool AsciiTransparent();
  // The bytes of `text` (UTF-8) in the table's code page, where no other bytes read as
  // `text`: the page is UTF-8 and `text` holds no U+FFFD, or the page reads a byte at a time
  // and every character of `text` is read from one byte only. False for any other text or
  // page (the general test decides). A byte page's bytes are found once per table
  // (unique_bytes_).
  bool UniqueBytesOf(std::string_view text, std::string& bytes);
  // The table's text is UTF-8.
  bool IsUtf8Page() const;
  // The table's page reads text a byte at a time, each byte as one character (byte_units_).
  // Found once per table.
  bool ReadsByteAtATime();
  TVirtualFieldText DateFieldText(std::string_view stored);
  // A text memo's value as GetFieldValue reads it, handed on as its bytes when they are
  // ASCII; anything else (NULL aside) goes the usual way.
  TVirtualFieldText MemoFieldText(int index);
  // Copies `value` with a terminator into text_copy_: kText when it is ASCII (a NUL inside
  // stays counted text), else nothing (non-ASCII text is decoded the usual way).
  TVirtualFieldText AsciiFieldText(std::string_view value);
  void PlanDirectFields();
  // NULL of direct field `index` from its bytes: 1 or 0, -1 where the bytes do not decide.
  int FixedNull(int index);
  // NULL as the table decides it; a value it cannot read counts as bad and reads as NULL.
  bool TableFieldNull(int index);
  // For MakeUnreadable: no file access.
  struct UnreadableTag {};
  TDBFData(UnreadableTag, TFileSystem& file_system, const std::string& path,
           const std::string& table_name, const std::string& reason);
  // Takes the table's write lock for the open transaction (once per transaction) and reads
  // the files again under it: another program may have changed them since.
  void EnsureWriteLock();
  // Whether the field's values are text in the table's code page (handed over as Unicode).
  bool IsTextField(int index) const;
  // True when assigning `value` to field `index` of the current record would store what the
  // field already holds as SQLite sees it: the update then leaves the field's bytes alone.
  bool SameAsStored(int index, const TVirtualValue& value);
  // Reads record RecNo into the table's buffer and notes which record the buffer holds.
  void ReadCurrent();
  // For a value of field `index` that cannot be read (the exception being handled): under
  // BadValuesNull counts it once per record read and returns; otherwise rethrows it with
  // the table, record, field and the field's bytes named.
  void BadValue(int index);

  TFileSystem& file_system_;                       // not owned
  std::string path_;                               // folder of the table file
  std::string table_name_;                         // file name as given (extension optional)
  std::unique_ptr<TDBFDBase> table_;               // the table-file object; owned
  TDBFTransactions* transactions_ = nullptr;       // the connection's; not owned
  std::unique_ptr<TFileStream> lock_stream_;       // holds the write lock; opened at the first
  bool write_locked_ = false;                      // the write lock is held
  std::vector<bool> text_fields_;                  // per field: text in the table's code page
  std::string unreadable_;                         // why the table cannot be read ("" it can)
  bool bad_values_null_ = false;                   // undecodable values read as NULL
  std::int64_t* bad_value_counter_ = nullptr;      // counts them; not owned
  const TProgressFn* scan_progress_ = nullptr;     // see SetScanProgress; not owned
  std::pair<std::int64_t, int> last_bad_{-1, -1};  // (record, field) counted last
  std::int64_t buffer_rec_ = -1;                   // record the table's buffer holds; -1 unknown
  int index_scan_count_ = 0;                       // scans answered from index candidates
  // Scans with index state, by the address of their constraint array.
  std::unordered_map<const TVirtualConstraints*, ScanState> scans_;
  // Ordered scans, by the same address; kept until their cursor ends them.
  std::unordered_map<const TVirtualConstraints*, std::unique_ptr<OrderedScan>> ordered_;
  // Moves on with every change of the table's records or files: a walk begun before must
  // not go on through a tag that may have changed under it.
  std::uint64_t generation_ = 0;
  int ordered_scan_count_ = 0;             // scans that walked a tag for their order
  std::int64_t ordered_records_read_ = 0;  // records those scans read
  // The row tests of the open scans, by the same address.
  std::unordered_map<const TVirtualConstraints*, RowTests> row_tests_;
  int ascii_transparent_ = -1;  // AsciiTransparent: -1 not known yet, else 0 or 1
  // UniqueBytesOf's page: the UTF-16 units read from exactly one byte, with that byte,
  // ordered by unit; empty when the page does not read a byte at a time or was not looked at.
  std::vector<std::pair<char16_t, std::uint8_t>> unique_bytes_;
  int byte_page_ = -1;                      // ReadsByteAtATime: -1 not known yet, else 0 or 1
  std::array<char16_t, 256> byte_units_{};  // ReadsByteAtATime: the character of each byte
  char date_text_[11] = {};         // GetFieldText's date and NUL, valid until the next call
  std::string text_copy_;           // GetFieldText's text and NUL, valid until the next call
  bool bytes_decide_null_ = false;  // the dialect's NULL of a direct field is in its bytes
  // What GetFieldText hands on from the record bytes, per field; empty until first asked
  // after an opening or a new description.
  struct TDirectField {
    enum Kind : std::uint8_t { kNone, kText, kNumber, kDate, kLogical, kMemo };
    Kind kind = kNone;
    std::size_t offset = 0;
    std::size_t length = 0;
  };
  std::vector<TDirectField> direct_fields_;
};

}  // namespace xb
