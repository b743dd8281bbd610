#pragma once

// TVirtualData: the abstract row source that SQLite queries as a virtual table. A source
// describes its columns (FieldDescs), walks its rows under pushed-down constraints, compares
// its field values for them, and accepts inserts, updates and deletes. The virtual-table
// module drives it: DescribeFields when the table is declared; per scan Open(constraints)
// and Next(bookmark, constraints) until Eof(bookmark); between them GetFieldNull /
// GetFieldType / GetFieldValue / FreeFieldValue on the current row; for changes GotoBookmark
// then EditRecord or DeleteRecord, or InsertRecord then GetBookmark; Close when SQLite
// destroys the table.
//
// Pushed-down constraints only narrow the rows a scan offers: SQLite tests every row again.
// So a source may offer extra rows but must never drop one that SQLite would keep. Wherever
// the converted constraint value or the source's comparison could disagree with SQLite's
// (affinity, collation, NULLs, lossy conversions), CompareFieldValue lets the row through.
//
// One source serves every cursor on its table: the module repositions it (GotoBookmark)
// before it reads a cursor's row, so sources must not assume that consecutive calls belong
// to one scan. A row is identified by a 64-bit bookmark; -1 means no row.
//
// Thread: the thread that steps the SQLite statement. Ownership: a registered source belongs
// to its virtual table (the virtual connection), which deletes it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "contract/data_types.h"
#include "contract/variant.h"
#include "vquery/records/virtual_records.h"

namespace xb {

// One entry of the virtual connection's type list: what a declared type name stands for.
struct TVirtualTypeInfo {
  TFieldType DataType = ftUnknown;  // framework data type
  std::int32_t Length = 0;          // length or precision
  std::int32_t Scale = 0;           // scale
};

// Lower-case SQL type name -> entry. Nothing in the system fills it; a source may add entries
// in DescribeFields.
using TVirtualTypeList = std::map<std::string, TVirtualTypeInfo>;

// Whether SQLite reads `text` as a number where numeric affinity applies (blanks around
// it, a sign, digits with a point, an exponent): a text column's value compared with a
// column of numeric affinity is then compared as that number.
bool ReadsAsSQLiteNumber(std::string_view text);

class TVirtualData {
 public:
  TVirtualData() = default;
  virtual ~TVirtualData();
  TVirtualData(const TVirtualData&) = delete;
  TVirtualData& operator=(const TVirtualData&) = delete;

  // ---- virtual operations, in slot order ----

  // Moves to the next row that satisfies every constraint; false at the end. The base:
  // InternalNext until a row is not omitted (the source stands before the first row when a
  // scan starts).
  virtual bool GetNextRecord(const TVirtualConstraints& constraints);
  // Called by Open after it positioned the source on a bookmark. Empty.
  virtual void ReadCurrentRecord() {}
  // Advances one row.
  virtual void InternalNext() = 0;
  // True past the last row.
  virtual bool InternalEOF() = 0;
  // True for the data types 1 to 32.
  virtual bool IsSupportedDataType(TFieldType data_type) const;
  // True when the current row's field `field_index`, compared with `value` by `operation`,
  // satisfies it. `value` is ValueToVariant's result (never unassigned here). A source that
  // cannot decide exactly as SQLite would must answer true.
  virtual bool InternalCompareFieldValue(int field_index, TVirtualOperation operation,
                                         const Variant& value) = 0;
  // SQL type name of a field: "VARCHAR", "INTEGER", "FLOAT"/"NUMERIC", ..., "BLOB".
  virtual std::string GetFieldDataTypeName(const TVirtualFieldDesc& field) const;
  // Type name with its size: "VARCHAR(20)", "FLOAT(20, 0)", "INTEGER".
  virtual std::string GetFieldDefinition(const TVirtualFieldDesc& field) const;
  // The source can be read (its file is open).
  virtual bool Active() const = 0;
  // Fills FieldDescs. The base raises EVirtualQueryError "Source dataset is not active" when
  // Active is false and otherwise leaves FieldDescs as they are. `type_list` is the
  // connection's; a source may add entries.
  virtual void DescribeFields(TVirtualTypeList& type_list);
  // Cost of a plan with `count` constraints from `start_index`: 1 per rowid constraint, 5 per
  // key or auto-increment column, 10 per other column; 10 per column without constraints.
  virtual double PrepareConstraints(const TVirtualConstraints& constraints, int start_index,
                                    int count);
  // Starts a scan: bookmark of the first matching row, or -1.
  virtual std::int64_t Open(const TVirtualConstraints& constraints);
  // Called when SQLite destroys the virtual table. Empty.
  virtual void Close() {}
  // Bookmark of the next matching row after `bookmark` (-1 stays -1), or -1.
  virtual std::int64_t Next(std::int64_t bookmark, const TVirtualConstraints& constraints);
  // Bookmark of the current row.
  virtual std::int64_t GetBookmark() = 0;
  // Makes the row of `bookmark` current.
  virtual void GotoBookmark(std::int64_t bookmark) = 0;
  virtual std::int32_t GetRecordCount() = 0;
  // FieldDescs[index].DataType.
  virtual TFieldType GetFieldType(int index) const;
  // The current row's field is null.
  virtual bool GetFieldNull(int index) = 0;
  // The current row's field value. Text may be an 8-bit string in the system code page or a
  // UTF-16 string (a source whose text has another code page hands out UTF-16); memos and
  // blobs may be by-reference blobs.
  virtual Variant GetFieldValue(int index) = 0;
  // Releases what GetFieldValue handed out. Empty.
  virtual void FreeFieldValue(Variant& /*value*/) {}
  // The current row's field `index` as NULL or as bytes SQLite can take as they are, when the
  // source has them (see TVirtualFieldText): the same answer GetFieldNull and GetFieldValue
  // would give, in one call.
  virtual TVirtualFieldText GetFieldText(int /*index*/) { return {}; }
  // Around the query record set's fetches. Empty.
  virtual void BeforeFetch(bool /*reopening*/) {}
  virtual void AfterFetch() {}
  // Updates the current row with every column's value (column order).
  virtual void EditRecord(const TVirtualValues& values) = 0;
  // Appends a row; afterwards the new row is current.
  virtual void InsertRecord(const TVirtualValues& values) = 0;
  // Deletes the current row.
  virtual void DeleteRecord() = 0;
  virtual bool InTransaction() = 0;
  // From SQLite's transaction callbacks. Empty.
  virtual void StartTransaction() {}
  // xSync: the last moment a commit can still fail (and be rolled back).
  virtual void SyncTransaction() {}
  virtual void CommitTransaction() {}
  virtual void RollbackTransaction() {}
  // From SQLite's savepoint callbacks (savepoints, and statements inside a transaction),
  // with SQLite's savepoint number. Empty.
  virtual void Savepoint(int /*savepoint*/) {}
  virtual void ReleaseSavepoint(int /*savepoint*/) {}
  virtual void RollbackToSavepoint(int /*savepoint*/) {}

  // ---- additions of this implementation ----

  // Whether `bookmark` names a row that a scan without constraints returns (a deleted or
  // never written row does not). A lookup by rowid asks this instead of trusting the value.
  // The base scans (Open/Next without constraints); sources override it with a direct test.
  virtual bool BookmarkExists(std::int64_t bookmark);
  // A cursor ends the scan that used `constraints` (the cursor's array, whose address stays
  // the same from Open to the end of the scan): a source keeping per-scan state keyed by that
  // address may free it. Empty.
  virtual void CloseScan(const TVirtualConstraints& /*constraints*/) {}
  // Positions the source before its first row. The base Open calls it when a scan starts
  // (sources that replace Open need not). Empty.
  virtual void InternalFirst() {}
  // Whether a scan constrained by `templates` (fields and operations; no values yet) should
  // hand its rows in SQLite's order of field `field_index` (BINARY for text; NULLs first,
  // or last when `descending`), so that SQLite need not sort them. `limited`: a LIMIT
  // applies to the scan's rows, so it may end long before the last one. The base: false.
  virtual bool CanOrderBy(int /*field_index*/, bool /*descending*/, bool /*limited*/,
                          const TVirtualConstraints& /*templates*/) {
    return false;
  }
  // Starts a scan as Open does whose rows come in that order; Next goes on in it. Called only
  // when CanOrderBy said yes while the statement was planned, and the order is owed even if
  // what made the source say so has changed since. The base raises EAssertionFailed.
  virtual std::int64_t OpenOrdered(const TVirtualConstraints& constraints, int field_index,
                                   bool descending);

  // ---- non-virtual operations ----

  static bool Eof(std::int64_t bookmark) { return bookmark == -1; }
  // The declaration handed to sqlite3_declare_vtab: "CREATE TABLE VT(...)"; empty without
  // fields.
  std::string GetCreateSQL() const;
  // The value converted to field `field_index`'s type (table of conversions in the .cpp);
  // unassigned for a null value or an unlisted combination. Raises EConvertError when a text
  // is not a number of the field's kind.
  Variant ValueToVariant(int field_index, const TVirtualValue& value) const;
  // True when the current row satisfies `constraint`, or when the source cannot decide it the
  // way SQLite would (see the .cpp for the cases that let every row through).
  bool CompareFieldValue(const TVirtualConstraint& constraint);
  // True as soon as one constraint fails; false for an empty list.
  bool OmitRecord(const TVirtualConstraints& constraints);

  // Identifier quoting of declarations by the rules of contract/sql_identifier.h: bare
  // names are a letter followed by letters, digits, '_' and '$' that is no SQLite keyword
  // (ORDER, GROUP, any letter case); others are put in brackets. Unquote takes any of the
  // four quote pairs and undoes doubled closing quotes.
  static bool FirstCharQuotesNeed(char c);
  static bool NextCharQuotesNeed(char c);
  static bool QuotesNeeded(std::string_view name);
  static std::string QuoteIfNeed(std::string_view name);
  static std::string Quote(std::string_view name);
  static std::string Unquote(std::string_view name);
  static bool IsQuoted(std::string_view name);

  TVirtualFieldDescs& FieldDescs() { return field_descs_; }
  const TVirtualFieldDescs& FieldDescs() const { return field_descs_; }
  int FieldCount() const { return static_cast<int>(field_descs_.size()); }

 protected:
  TVirtualFieldDescs field_descs_;  // column descriptions; index = column number
};

}  // namespace xb
