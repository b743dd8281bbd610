/*
 * Answers metadata requests by calling the driver's catalog functions and copying the result into
 * an in-memory table. GetTables and GetColumns each pass their call to Catalog, which owns the
 * statement handle and returns the rows as optional strings; they then create the standard fields,
 * fill one record per row and hand the table over with TakeData. Rows are read in full before the
 * fields are created, so a driver error surfaces before the table is begun.
 */
#include "odbc/odbc_meta_data.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/mem_table.h"
#include "odbc/odbc_connection.h"
#include "odbc/odbc_record_set.h"

namespace xb {

namespace {

using TCatalogRow = std::vector<std::optional<std::string>>;

// Runs one catalog function on a fresh statement handle and reads its first `columns`
// columns of every row as text.
std::vector<TCatalogRow> Catalog(
    TQlConnection* connection, int columns,
    const std::function<odbc::SQLRETURN(TODBCAPI&, odbc::SQLHANDLE)>& call) {
  // The cast yields null for a null pointer as well as for another kind of connection, so both end
  // in the same error as a closed one.
  auto* c = dynamic_cast<TODBCConnection*>(connection);
  if (c == nullptr || !c->GetConnected())
    throw EDatabaseError("Connection is not active");
  TODBCAPI& api = c->API();
  odbc::SQLHANDLE stmt = nullptr;
  // No statement exists if this fails, so the diagnostics are taken from the connection handle.
  api.Check(api.SQLAllocHandle(odbc::kHandleStmt, c->Handle(), &stmt), odbc::kHandleDbc,
            c->Handle());
  std::vector<TCatalogRow> rows;
  // From here on the statement handle must be freed on every path, including a throw from the
  // call, the fetch or a column read.
  try {
    api.Check(call(api, stmt), odbc::kHandleStmt, stmt);
    for (;;) {
      const odbc::SQLRETURN rc = api.SQLFetch(stmt);
      if (rc == odbc::kNoData)
        break;
      api.Check(rc, odbc::kHandleStmt, stmt);
      TCatalogRow row;
      // Columns are read in ascending order, which ODBC drivers may insist on for SQLGetData.
      for (int i = 1; i <= columns; ++i) {
        char buffer[1024] = {};
        odbc::SQLLEN indicator = 0;
        api.Check(api.SQLGetData(stmt, static_cast<odbc::SQLUSMALLINT>(i), odbc::kCChar, buffer,
                                 sizeof buffer, &indicator),
                  odbc::kHandleStmt, stmt);
        // A null column becomes an empty optional, which keeps it distinct from an empty string.
        if (indicator == odbc::kNullData)
          row.emplace_back();
        else
          row.emplace_back(std::string(buffer));
      }
      rows.push_back(std::move(row));
    }
  } catch (...) {
    api.SQLFreeHandle(odbc::kHandleStmt, stmt);
    throw;
  }
  api.SQLFreeHandle(odbc::kHandleStmt, stmt);
  return rows;
}

Variant Text(const std::optional<std::string>& v) {
  return v ? Variant(*v) : Variant::Null();
}

// Null and empty text both give Null. Other text must begin with a number, since std::stoi throws
// otherwise.
Variant Number(const std::optional<std::string>& v) {
  return v && !v->empty() ? Variant(std::stoi(*v)) : Variant::Null();
}

// A restriction as a catalog argument: null (everything) when empty.
odbc::SQLCHAR* Arg(std::string& value) {
  // The pointer refers to the string's own buffer, so the string must outlive the catalog call.
  // The callers keep theirs in locals that the lambda captures by reference.
  return value.empty() ? nullptr : reinterpret_cast<odbc::SQLCHAR*>(value.data());
}

odbc::SQLSMALLINT Len(const std::string& value) {
  return value.empty() ? 0 : static_cast<odbc::SQLSMALLINT>(value.size());
}

}  // namespace

std::unique_ptr<TQlRecordSet> TODBCMetaData::CreateRecordSet() {
  return std::make_unique<TODBCRecordSet>();
}

std::unique_ptr<MemTable> TODBCMetaData::GetTables(const TStrings& restrictions) {
  std::string table = RestrictionValue(restrictions, "TABLE_NAME");
  // Limits the result to ordinary tables; views have a type of their own and are left out.
  std::string types = "TABLE";
  const auto rows = Catalog(GetConnection(), 4, [&](TODBCAPI& api, odbc::SQLHANDLE stmt) {
    return api.SQLTables(stmt, nullptr, 0, nullptr, 0, Arg(table), Len(table), Arg(types),
                         Len(types));
  });
  CreateTablesFields();
  for (const TCatalogRow& r : rows) {
    InitRecord();
    // Fields count from 1 and row entries from 0, hence the shift. The four columns are catalog,
    // schema, name and type.
    for (int i = 0; i < 4; ++i)
      SetFieldValue(i + 1, Text(r[static_cast<std::size_t>(i)]));
    AppendRecord();
  }
  return TakeData();
}

std::unique_ptr<MemTable> TODBCMetaData::GetColumns(const TStrings& restrictions) {
  std::string table = RestrictionValue(restrictions, "TABLE_NAME");
  std::string column = RestrictionValue(restrictions, "COLUMN_NAME");
  // TABLE_CAT, TABLE_SCHEM, TABLE_NAME, COLUMN_NAME, DATA_TYPE, TYPE_NAME, COLUMN_SIZE,
  // BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX, NULLABLE, REMARKS, COLUMN_DEF, ...,
  // ORDINAL_POSITION (17).
  const auto rows = Catalog(GetConnection(), 17, [&](TODBCAPI& api, odbc::SQLHANDLE stmt) {
    return api.SQLColumns(stmt, nullptr, 0, nullptr, 0, Arg(table), Len(table), Arg(column),
                          Len(column));
  });
  CreateColumnsFields();
  for (const TCatalogRow& r : rows) {
    InitRecord();
    SetFieldValue(1, Text(r[0]));
    SetFieldValue(2, Text(r[1]));
    SetFieldValue(3, Text(r[2]));
    SetFieldValue(4, Text(r[3]));
    // The ordinal position is the 17th catalog column, which is why 17 are read although fewer are
    // used.
    SetFieldValue(5, Number(r[16]));
    SetFieldValue(6, Text(r[5]));
    // A non-zero scale decides where the size goes. NUMERIC(10,2) puts 10 in field 8 and 2 in
    // field 9; VARCHAR(40), with no scale, puts 40 in field 7 and leaves 8 and 9 unset here.
    const bool scaled = r[8] && !r[8]->empty() && *r[8] != "0";
    SetFieldValue(scaled ? 8 : 7, Number(r[6]));
    if (scaled)
      SetFieldValue(9, Number(r[8]));
    SetFieldValue(10, Number(r[10]));
    SetFieldValue(11, Text(r[12]));
    AppendRecord();
  }
  return TakeData();
}

// This and the three methods below raise the error at once, without looking at the connection or
// the restrictions.
std::unique_ptr<MemTable> TODBCMetaData::GetIndexes(const TStrings&) {
  throw EDatabaseError("Unsupported metadata kind");
}

std::unique_ptr<MemTable> TODBCMetaData::GetIndexColumns(const TStrings&) {
  throw EDatabaseError("Unsupported metadata kind");
}

std::unique_ptr<MemTable> TODBCMetaData::GetConstraints(const TStrings&) {
  throw EDatabaseError("Unsupported metadata kind");
}

std::unique_ptr<MemTable> TODBCMetaData::GetConstraintColumns(const TStrings&) {
  throw EDatabaseError("Unsupported metadata kind");
}

}  // namespace xb
