/*
 * Answers metadata queries as in-memory tables. GetMetaData normalises the requested kind, checks
 * it against the kinds list and passes it to the matching method. Each result is built in the
 * shared data_ member: StartData creates the table, fields are added, rows go through InitRecord,
 * SetFieldValue and AppendRecord, and TakeData hands the table to the caller. The catalogue
 * methods here return tables with their fields but no rows, while the kinds and restrictions lists
 * are filled from the lists in this code.
 */
#include "contract/ql_meta_data.h"

#include <algorithm>
#include <cstddef>

#include "contract/ascii_text.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "contract/ql_connection.h"
#include "contract/ql_record_set.h"

namespace xb {

namespace {

constexpr const char* kUnsupportedMetaDataKind = "Unsupported metadata kind";
constexpr const char* kRestrictionMustBeSet = "%s restriction must be set";

constexpr int kNameWidth = 100;

}  // namespace

TQlMetaData::TQlMetaData() = default;
TQlMetaData::~TQlMetaData() = default;

void TQlMetaData::SetConnection(TQlConnection* connection) {
  // The cached record set was tied to the old connection, so it is dropped; setting the same
  // connection again keeps it.
  if (connection != connection_)
    record_set_.reset();
  connection_ = connection;
}

TQlRecordSet& TQlMetaData::RecordSet() {
  // Created on first use and then reused until the connection changes.
  if (!record_set_) {
    record_set_ = CreateRecordSet();
    record_set_->SetConnection(connection_);
  }
  return *record_set_;
}

std::unique_ptr<MemTable> TQlMetaData::GetMetaData(const std::string& kind,
                                                   const TStrings& restrictions) {
  // Blanks around the kind and its letter case do not matter: " Tables " becomes "tables".
  const std::string name = AsciiLower(TrimBlanks(kind));
  std::vector<std::string> kinds;
  InternalGetMetaDataKindsList(kinds);
  const bool listed = std::any_of(kinds.begin(), kinds.end(),
                                  [&](const std::string& k) { return AsciiLower(k) == name; });
  // Both procedure kinds are handled before the list check because the list built here does not
  // name them. They reach their own methods, which in this class raise the same error as an
  // unknown kind.
  if (name == "procedures")
    return GetProcedures(restrictions);
  if (name == "procedureparameters")
    return GetProcedureParameters(restrictions);
  if (!listed)
    throw EDatabaseError(kUnsupportedMetaDataKind);
  if (name == "metadatakinds") {
    StartData();
    Data().AddField("METADATA_NAME", ftString, kNameWidth);
    for (const std::string& k : GetMetaDataKinds()) {
      InitRecord();
      // Columns are numbered from 1 in the order the fields were added.
      SetFieldValue(1, k);
      AppendRecord();
    }
    return TakeData();
  }
  if (name == "restrictions") {
    // An empty value means no filter, so the restrictions of every kind are returned.
    const std::string wanted = RestrictionValue(restrictions, "METADATA_NAME");
    StartData();
    Data().AddField("METADATA_NAME", ftString, kNameWidth);
    Data().AddField("RESTRICTION_NAME", ftString, kNameWidth);
    for (const std::string& k : GetMetaDataKinds()) {
      if (!wanted.empty() && AsciiLower(k) != AsciiLower(wanted))
        continue;
      // A kind without restrictions, such as MetaDataKinds, adds no rows.
      for (const std::string& r : GetRestrictions(k)) {
        InitRecord();
        SetFieldValue(1, k);
        SetFieldValue(2, r);
        AppendRecord();
      }
    }
    return TakeData();
  }
  if (name == "tables")
    return GetTables(restrictions);
  if (name == "columns")
    return GetColumns(restrictions);
  if (name == "indexes")
    return GetIndexes(restrictions);
  if (name == "indexcolumns")
    return GetIndexColumns(restrictions);
  if (name == "constraints")
    return GetConstraints(restrictions);
  if (name == "constraintcolumns")
    return GetConstraintColumns(restrictions);
  // Reached when the kinds list names a kind that has no branch above.
  throw EDatabaseError(kUnsupportedMetaDataKind);
}

std::vector<std::string> TQlMetaData::GetMetaDataKinds() {
  std::vector<std::string> list;
  InternalGetMetaDataKindsList(list);
  // Sorting ignores letter case. The list built here comes out as Columns, ConstraintColumns,
  // Constraints, IndexColumns, Indexes, MetaDataKinds, Restrictions, Tables.
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    return AsciiLower(a) < AsciiLower(b);
  });
  return list;
}

std::vector<std::string> TQlMetaData::GetRestrictions(const std::string& kind) {
  std::vector<std::string> list;
  InternalGetRestrictionsList(list, kind);
  return list;
}

void TQlMetaData::InternalGetMetaDataKindsList(std::vector<std::string>& list) {
  list = {"MetaDataKinds", "Restrictions", "Tables",      "Columns",
          "Indexes",       "IndexColumns", "Constraints", "ConstraintColumns"};
}

void TQlMetaData::InternalGetRestrictionsList(std::vector<std::string>& list,
                                              const std::string& kind) {
  const std::string name = AsciiLower(TrimBlanks(kind));
  // Cleared first, so a kind that matches no branch gives an empty list and not an error.
  list.clear();
  if (name == "restrictions")
    list = {"METADATA_NAME"};
  else if (name == "tables")
    list = {"TABLE_NAME"};
  else if (name == "columns")
    list = {"TABLE_NAME", "COLUMN_NAME"};
  else if (name == "indexes" || name == "indexcolumns")
    list = {"TABLE_NAME", "INDEX_NAME"};
  else if (name == "constraints")
    list = {"TABLE_NAME", "CONSTRAINT_NAME", "CONSTRAINT_TYPE"};
  else if (name == "constraintcolumns")
    list = {"TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"};
}

// The restrictions are not read here; the caller gets the field layout with no rows, which differs
// from the exception raised for an unsupported kind.
std::unique_ptr<MemTable> TQlMetaData::GetTables(const TStrings&) {
  CreateTablesFields();
  return TakeData();
}

std::unique_ptr<MemTable> TQlMetaData::GetColumns(const TStrings&) {
  CreateColumnsFields();
  return TakeData();
}

std::unique_ptr<MemTable> TQlMetaData::GetIndexes(const TStrings&) {
  CreateIndexesFields();
  return TakeData();
}

std::unique_ptr<MemTable> TQlMetaData::GetIndexColumns(const TStrings&) {
  CreateIndexColumnsFields();
  return TakeData();
}

std::unique_ptr<MemTable> TQlMetaData::GetConstraints(const TStrings&) {
  CreateConstraintsFields();
  return TakeData();
}

std::unique_ptr<MemTable> TQlMetaData::GetConstraintColumns(const TStrings&) {
  CreateConstraintColumnsFields();
  return TakeData();
}

// There is no empty layout for procedures; the request fails as unsupported.
std::unique_ptr<MemTable> TQlMetaData::GetProcedures(const TStrings&) {
  throw EDatabaseError(kUnsupportedMetaDataKind);
}

std::unique_ptr<MemTable> TQlMetaData::GetProcedureParameters(const TStrings&) {
  throw EDatabaseError(kUnsupportedMetaDataKind);
}

void TQlMetaData::StartData() {
  // Replaces a table left over from a call that failed before TakeData, so old rows cannot leak
  // into the new result.
  data_ = std::make_unique<MemTable>();
}

MemTable& TQlMetaData::Data() {
  // Also raised after TakeData, which leaves data_ null until the next StartData.
  if (!data_)
    throw EAssertionFailed("TQlMetaData: no result table started");
  return *data_;
}

void TQlMetaData::CreateTablesFields() {
  StartData();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"})
    Data().AddField(name, ftString, kNameWidth);
}

// Rows are written by column number, so the order of the AddField calls is part of the layout.
// Here POSITION is 5, DATA_TYPE 6, DATA_LENGTH to NULLABLE 7 to 10, DEFAULT_VALUE 11 and
// PRIMARY_KEY 12; inserting a field shifts those after it.
void TQlMetaData::CreateColumnsFields() {
  StartData();
  MemTable& d = Data();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"})
    d.AddField(name, ftString, kNameWidth);
  d.AddField("POSITION", ftInt32);
  d.AddField("DATA_TYPE", ftString, 50);
  for (const char* name : {"DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE"})
    d.AddField(name, ftInt32);
  d.AddField("DEFAULT_VALUE", ftMemo);
  d.AddField("PRIMARY_KEY", ftInt32);
}

// UNIQUE is column 7, after the six name fields.
void TQlMetaData::CreateIndexesFields() {
  StartData();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG",
                           "INDEX_SCHEMA", "INDEX_NAME"})
    Data().AddField(name, ftString, kNameWidth);
  Data().AddField("UNIQUE", ftInt32);
}

// The first six fields match the index layout; COLUMN_NAME is 7, COLUMN_POSITION 8 and SORT_ORDER
// 9.
void TQlMetaData::CreateIndexColumnsFields() {
  StartData();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG",
                           "INDEX_SCHEMA", "INDEX_NAME", "COLUMN_NAME"})
    Data().AddField(name, ftString, kNameWidth);
  Data().AddField("COLUMN_POSITION", ftInt32);
  Data().AddField("SORT_ORDER", ftString, 4);
}

// CONSTRAINT_TYPE is column 5, and the index that belongs to the constraint takes columns 6 to 8.
void TQlMetaData::CreateConstraintsFields() {
  StartData();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME",
                           "CONSTRAINT_TYPE", "INDEX_CATALOG", "INDEX_SCHEMA", "INDEX_NAME"})
    Data().AddField(name, ftString, kNameWidth);
}

// COLUMN_NAME is column 5 and COLUMN_POSITION is 6.
void TQlMetaData::CreateConstraintColumnsFields() {
  StartData();
  for (const char* name :
       {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "CONSTRAINT_NAME", "COLUMN_NAME"})
    Data().AddField(name, ftString, kNameWidth);
  Data().AddField("COLUMN_POSITION", ftInt32);
}

void TQlMetaData::InitRecord() {
  Data().InitRecord();
}

void TQlMetaData::SetFieldValue(int column, const Variant& value) {
  Data().SetFieldValue(column, value);
}

void TQlMetaData::AppendRecord() {
  Data().AppendRecord();
}

std::unique_ptr<MemTable> TQlMetaData::TakeData() {
  // Positions the table on its first row for the reader. Going through Data also raises an error
  // when no table was started, instead of returning null.
  Data().First();
  return std::move(data_);
}

std::string TQlMetaData::RestrictionValue(const TStrings& restrictions, const std::string& name) {
  // A value made only of blanks counts as not set, since trimming leaves it empty.
  return TrimBlanks(restrictions.Value(name));
}

// For restrictions a query cannot do without. A missing TABLE_NAME raises "TABLE_NAME restriction
// must be set".
std::string TQlMetaData::RequiredRestriction(const TStrings& restrictions,
                                             const std::string& name) {
  std::string value = RestrictionValue(restrictions, name);
  if (value.empty())
    throw EDatabaseError(Format(kRestrictionMustBeSet, name));
  return value;
}

}  // namespace xb
