/*
 * Answers the ODBC catalog calls. Each lister sets up its column headings, collects rows from the
 * engine's metadata or from the constant type table, and hands both to SetListing, which replaces
 * the statement's current result. Only position ties a cell to its heading, so a change to one
 * list needs the same change in the other. The engine's metadata is requested by kind alone, and
 * the filtering by name, pattern or uniqueness happens here. Listings that need no metadata do not
 * ask for an open connection.
 */
#include "odbcdriver/driver_catalog.h"

#include <cctype>
#include <memory>

#include "contract/ascii_text.h"
#include "contract/mem_table.h"
#include "odbcdriver/value_transfer.h"

namespace xb::odbcdriver {

namespace {

// Room ODBC tools expect for a catalog name column.
constexpr SQLULEN kNameSize = 128;

// These three helpers build headings. A nullable argument of 0 is SQL_NO_NULLS, used for columns
// that always hold a value. The sizes 5 and 10 below are the most decimal digits a 16-bit and a
// 32-bit integer can have.
TResultColumn Text(const char* name, SQLSMALLINT nullable = SQL_NULLABLE) {
  return {name, "", SQL_VARCHAR, kNameSize, 0, nullable, ftString};
}
TResultColumn Small(const char* name, SQLSMALLINT nullable = SQL_NULLABLE) {
  return {name, "", SQL_SMALLINT, 5, 0, nullable, ftInt16};
}
TResultColumn Int(const char* name, SQLSMALLINT nullable = SQL_NULLABLE) {
  return {name, "", SQL_INTEGER, 10, 0, nullable, ftInt32};
}

// Matches t from ti on against p from pi on, and succeeds only if both run out together. The loop
// deals with single characters, and only '%' recurses. Passing positions rather than substrings
// avoids a copy for each attempt.
bool MatchFrom(const std::string& t, std::size_t ti, const std::string& p, std::size_t pi) {
  while (pi < p.size()) {
    const char c = p[pi];
    if (c == '%') {
      // Lets '%' take nothing first, then one character more each time. For people against %ple
      // the attempts at k = 0, 1 and 2 fail and k = 3 succeeds. k may reach t.size(), so that a
      // final '%' can match an empty rest.
      for (std::size_t k = ti; k <= t.size(); ++k)
        if (MatchFrom(t, k, p, pi + 1))
          return true;
      return false;
    }
    if (ti >= t.size())
      return false;
    // The character after a backslash is taken literally, so d\_1 matches d_1 but not dx1. A
    // backslash that ends the pattern has nothing to escape and is compared as itself.
    if (c == '\\' && pi + 1 < p.size()) {
      // The casts are needed because tolower is undefined for negative values, which bytes above
      // 127 become where char is signed.
      if (std::tolower(static_cast<unsigned char>(t[ti])) !=
          std::tolower(static_cast<unsigned char>(p[pi + 1])))
        return false;
      pi += 2;
      ++ti;
      continue;
    }
    if (c != '_' && std::tolower(static_cast<unsigned char>(t[ti])) !=
                        std::tolower(static_cast<unsigned char>(c)))
      return false;
    ++pi;
    ++ti;
  }
  return ti == t.size();
}

// Treats an empty pattern like an absent one. MatchesPattern alone would let an empty pattern
// match only an empty text.
bool Matches(const std::string& text, const std::optional<std::string>& pattern) {
  return !pattern || pattern->empty() || MatchesPattern(text, *pattern);
}

// Tests the connection before zenta is dereferenced, because closing a connection resets that
// pointer. The caller owns the table it gets.
std::unique_ptr<MemTable> Listing(TDriverStatement& statement, const char* kind) {
  if (!statement.connection->IsOpen())
    throw EOdbcError("08003", "Connection not open");
  return statement.connection->zenta->GetMetaData(kind);
}

Variant Cell(const MemTable& table, int row, const char* column) {
  return table.Value(row, column);
}

// One type the engine's CREATE TABLE accepts.
struct TTypeRow {
  const char* name;
  SQLSMALLINT sql_type;
  // Reported as COLUMN_SIZE, and used by ListColumns when the engine gives neither precision nor
  // length.
  SQLINTEGER size;
  const char* params;  // CREATE_PARAMS
  bool auto_increment;
};

constexpr TTypeRow kTypes[] = {
    {"LOGICAL", SQL_BIT, 1, nullptr, false},
    {"INTEGER", SQL_INTEGER, 10, nullptr, false},
    {"AUTOINC", SQL_INTEGER, 10, nullptr, true},
    {"CURRENCY", SQL_DECIMAL, 19, nullptr, false},
    {"NUMERIC", SQL_DECIMAL, 20, "precision,scale", false},
    {"FLOAT", SQL_DOUBLE, 15, nullptr, false},
    {"DOUBLE", SQL_DOUBLE, 15, nullptr, false},
    {"CHAR", SQL_VARCHAR, 254, "length", false},
    {"VARCHAR", SQL_VARCHAR, 254, "length", false},
    {"MEMO", SQL_LONGVARCHAR, 2147483647, nullptr, false},
    {"DATE", SQL_TYPE_DATE, 10, nullptr, false},
    {"DATETIME", SQL_TYPE_TIMESTAMP, 23, nullptr, false},
    {"VARBINARY", SQL_VARBINARY, 254, "length", false},
    {"BLOB", SQL_LONGVARBINARY, 2147483647, nullptr, false},
};

}  // namespace

bool MatchesPattern(const std::string& text, const std::string& pattern) {
  return MatchFrom(text, 0, pattern, 0);
}

void ListTables(TDriverStatement& statement, const std::optional<std::string>& table_pattern,
                const std::optional<std::string>& table_types) {
  std::vector<TResultColumn> columns = {Text("TABLE_CAT"), Text("TABLE_SCHEM"), Text("TABLE_NAME"),
                                        Text("TABLE_TYPE"), Text("REMARKS")};
  std::vector<std::vector<Variant>> rows;
  // Every table of a folder is of type TABLE; a type list without it lists nothing.
  const std::string types = AsciiUpper(table_types.value_or(""));
  // An absent, empty or "%" list sets no restriction. Otherwise the word is searched for inside
  // the list, so quoted entries such as 'TABLE','VIEW' qualify too.
  const bool tables_wanted =
      types.empty() || types == "%" || types.find("TABLE") != std::string::npos;
  if (tables_wanted) {
    const auto tables = Listing(statement, "Tables");
    for (int r = 0; r < tables->RecordCount(); ++r) {
      const std::string name = Cell(*tables, r, "TABLE_NAME").AsString();
      if (!Matches(name, table_pattern))
        continue;
      rows.push_back({Cell(*tables, r, "TABLE_CATALOG"), Variant::Null(), Variant(name),
                      Variant("TABLE"), Variant::Null()});
    }
  }
  // Also reached when no tables are wanted: the caller then gets the headings with no rows rather
  // than an error.
  statement.SetListing(std::move(columns), std::move(rows));
}

void ListColumns(TDriverStatement& statement, const std::optional<std::string>& table_pattern,
                 const std::optional<std::string>& column_pattern) {
  std::vector<TResultColumn> columns = {
      Text("TABLE_CAT"),        Text("TABLE_SCHEM"),        Text("TABLE_NAME", 0),
      Text("COLUMN_NAME", 0),   Small("DATA_TYPE", 0),      Text("TYPE_NAME", 0),
      Int("COLUMN_SIZE"),       Int("BUFFER_LENGTH"),       Small("DECIMAL_DIGITS"),
      Small("NUM_PREC_RADIX"),  Small("NULLABLE", 0),       Text("REMARKS"),
      Text("COLUMN_DEF"),       Small("SQL_DATA_TYPE", 0),  Small("SQL_DATETIME_SUB"),
      Int("CHAR_OCTET_LENGTH"), Int("ORDINAL_POSITION", 0), Text("IS_NULLABLE")};
  std::vector<std::vector<Variant>> rows;
  const auto listing = Listing(statement, "Columns");
  for (int r = 0; r < listing->RecordCount(); ++r) {
    const std::string table = Cell(*listing, r, "TABLE_NAME").AsString();
    const std::string column = Cell(*listing, r, "COLUMN_NAME").AsString();
    if (!Matches(table, table_pattern) || !Matches(column, column_pattern))
      continue;
    const std::string type_name = Cell(*listing, r, "DATA_TYPE").AsString();
    const SQLSMALLINT sql_type = SqlTypeOfName(type_name);
    const Variant precision = Cell(*listing, r, "DATA_PRECISION");
    const Variant length = Cell(*listing, r, "DATA_LENGTH");
    const Variant scale = Cell(*listing, r, "DATA_SCALE");
    // Precision wins over length when the engine gives both.
    Variant size = !precision.IsEmptyOrNull() ? precision : length;
    if (size.IsEmptyOrNull()) {
      // Rows can share an SQL type and the loop does not stop at the first, so the last one
      // stands: a DECIMAL without sizes gets 20 from NUMERIC.
      for (const TTypeRow& t : kTypes)
        if (t.sql_type == sql_type)
          size = Variant(static_cast<int>(t.size));
    }
    // Decides DECIMAL_DIGITS and NUM_PREC_RADIX below: numeric types report their scale, or 0 if
    // it is missing, and radix 10, while other types report null for both.
    const bool numeric = sql_type == SQL_DECIMAL || sql_type == SQL_INTEGER ||
                         sql_type == SQL_DOUBLE || sql_type == SQL_SMALLINT;
    const Variant nullable_cell = Cell(*listing, r, "NULLABLE");
    // A missing flag counts as nullable, so only an explicit 0 makes the column NOT NULL.
    const bool nullable = nullable_cell.IsEmptyOrNull() || nullable_cell.AsInteger() != 0;
    const bool text = sql_type == SQL_VARCHAR || sql_type == SQL_LONGVARCHAR;
    // ODBC describes dates twice. For a DATE column DATA_TYPE is SQL_TYPE_DATE, while
    // SQL_DATA_TYPE holds the general SQL_DATETIME and SQL_DATETIME_SUB narrows it with
    // SQL_CODE_DATE.
    const SQLSMALLINT verbose =
        sql_type == SQL_TYPE_DATE || sql_type == SQL_TYPE_TIMESTAMP || sql_type == SQL_TYPE_TIME
            ? static_cast<SQLSMALLINT>(SQL_DATETIME)
            : sql_type;
    Variant sub = Variant::Null();
    if (sql_type == SQL_TYPE_DATE)
      sub = Variant(static_cast<int>(SQL_CODE_DATE));
    else if (sql_type == SQL_TYPE_TIMESTAMP)
      sub = Variant(static_cast<int>(SQL_CODE_TIMESTAMP));
    rows.push_back({Cell(*listing, r, "TABLE_CATALOG"), Variant::Null(), Variant(table),
                    Variant(column), Variant(static_cast<int>(sql_type)), Variant(type_name), size,
                    size, numeric ? (scale.IsEmptyOrNull() ? Variant(0) : scale) : Variant::Null(),
                    numeric ? Variant(10) : Variant::Null(),
                    Variant(nullable ? static_cast<int>(SQL_NULLABLE) : 0), Variant::Null(),
                    Cell(*listing, r, "DEFAULT_VALUE"), Variant(static_cast<int>(verbose)), sub,
                    text ? size : Variant::Null(), Cell(*listing, r, "POSITION"),
                    Variant(nullable ? "YES" : "NO")});
  }
  statement.SetListing(std::move(columns), std::move(rows));
}

// Joins two engine listings: each row of IndexColumns may give a result row, and Indexes is
// searched for that row's uniqueness flag. The table argument is a plain name compared without
// letter case, so '%' and '_' have no special meaning in it.
void ListStatistics(TDriverStatement& statement, const std::string& table, bool unique_only) {
  std::vector<TResultColumn> columns = {
      Text("TABLE_CAT"),       Text("TABLE_SCHEM"),       Text("TABLE_NAME", 0),
      Small("NON_UNIQUE"),     Text("INDEX_QUALIFIER"),   Text("INDEX_NAME"),
      Small("TYPE", 0),        Small("ORDINAL_POSITION"), Text("COLUMN_NAME"),
      Text("ASC_OR_DESC"),     Int("CARDINALITY"),        Int("PAGES"),
      Text("FILTER_CONDITION")};
  std::vector<std::vector<Variant>> rows;
  const auto indexes = Listing(statement, "Indexes");
  const auto keys = Listing(statement, "IndexColumns");
  for (int r = 0; r < keys->RecordCount(); ++r) {
    const std::string t = Cell(*keys, r, "TABLE_NAME").AsString();
    if (!SameTextAscii(t, table))
      continue;
    const std::string tag = Cell(*keys, r, "INDEX_NAME").AsString();
    // Stays false when no index row matches, so such a tag is listed as non-unique, or left out
    // under unique_only.
    bool unique = false;
    for (int i = 0; i < indexes->RecordCount(); ++i) {
      // The table must match as well as the tag, because two tables can have tags of the same
      // name.
      if (SameTextAscii(Cell(*indexes, i, "TABLE_NAME").AsString(), t) &&
          Cell(*indexes, i, "INDEX_NAME").AsString() == tag)
        unique = Cell(*indexes, i, "UNIQUE").AsInteger() != 0;
    }
    if (unique_only && !unique)
      continue;
    const std::string order = Cell(*keys, r, "SORT_ORDER").AsString();
    // NON_UNIQUE has the opposite sense of the flag: a unique tag gives 0. Only the exact order
    // DESC gives "D"; anything else, blank included, gives "A".
    rows.push_back({Cell(*keys, r, "TABLE_CATALOG"), Variant::Null(), Variant(t),
                    Variant(unique ? 0 : 1), Variant::Null(), Variant(tag),
                    Variant(static_cast<int>(SQL_INDEX_OTHER)), Variant(1),
                    Cell(*keys, r, "COLUMN_NAME"), Variant(order == "DESC" ? "D" : "A"),
                    Variant::Null(), Variant::Null(), Variant::Null()});
  }
  statement.SetListing(std::move(columns), std::move(rows));
}

// One SQL type can give several rows: SQL_INTEGER returns INTEGER and AUTOINC, SQL_DECIMAL returns
// CURRENCY and NUMERIC. A type that is not in the table gives headings with no rows.
void ListTypeInfo(TDriverStatement& statement, SQLSMALLINT data_type) {
  std::vector<TResultColumn> columns = {
      Text("TYPE_NAME", 0),        Small("DATA_TYPE", 0),        Int("COLUMN_SIZE"),
      Text("LITERAL_PREFIX"),      Text("LITERAL_SUFFIX"),       Text("CREATE_PARAMS"),
      Small("NULLABLE", 0),        Small("CASE_SENSITIVE", 0),   Small("SEARCHABLE", 0),
      Small("UNSIGNED_ATTRIBUTE"), Small("FIXED_PREC_SCALE", 0), Small("AUTO_UNIQUE_VALUE"),
      Text("LOCAL_TYPE_NAME"),     Small("MINIMUM_SCALE"),       Small("MAXIMUM_SCALE"),
      Small("SQL_DATA_TYPE", 0),   Small("SQL_DATETIME_SUB"),    Int("NUM_PREC_RADIX"),
      Small("INTERVAL_PRECISION")};
  std::vector<std::vector<Variant>> rows;
  for (const TTypeRow& t : kTypes) {
    if (data_type != SQL_ALL_TYPES && data_type != t.sql_type)
      continue;
    const bool text = t.sql_type == SQL_VARCHAR || t.sql_type == SQL_LONGVARCHAR;
    const bool dated = t.sql_type == SQL_TYPE_DATE || t.sql_type == SQL_TYPE_TIMESTAMP;
    const bool numeric =
        t.sql_type == SQL_DECIMAL || t.sql_type == SQL_INTEGER || t.sql_type == SQL_DOUBLE;
    // Text types get a quote as literal prefix and suffix and count as case-sensitive.
    // SQL_PRED_CHAR says that the two long types can be searched only with LIKE. AUTO_UNIQUE_VALUE
    // is 1 for AUTOINC, 0 for the other numeric types and null where the question does not apply.
    rows.push_back(
        {Variant(t.name), Variant(static_cast<int>(t.sql_type)), Variant(static_cast<int>(t.size)),
         text ? Variant("'") : Variant::Null(), text ? Variant("'") : Variant::Null(),
         t.params != nullptr ? Variant(t.params) : Variant::Null(),
         Variant(static_cast<int>(SQL_NULLABLE)), Variant(text ? 1 : 0),
         Variant(static_cast<int>(t.sql_type == SQL_LONGVARCHAR || t.sql_type == SQL_LONGVARBINARY
                                      ? SQL_PRED_CHAR
                                      : SQL_SEARCHABLE)),
         numeric ? Variant(0) : Variant::Null(), Variant(std::string(t.name) == "CURRENCY" ? 1 : 0),
         t.auto_increment ? Variant(1) : (numeric ? Variant(0) : Variant::Null()), Variant(t.name),
         numeric ? Variant(0) : Variant::Null(),
         numeric ? Variant(t.sql_type == SQL_DECIMAL ? 15 : 0) : Variant::Null(),
         Variant(static_cast<int>(dated ? SQL_DATETIME : t.sql_type)),
         t.sql_type == SQL_TYPE_DATE
             ? Variant(static_cast<int>(SQL_CODE_DATE))
             : (t.sql_type == SQL_TYPE_TIMESTAMP ? Variant(static_cast<int>(SQL_CODE_TIMESTAMP))
                                                 : Variant::Null()),
         numeric ? Variant(10) : Variant::Null(), Variant::Null()});
  }
  statement.SetListing(std::move(columns), std::move(rows));
}

// An empty listing is still a result: the statement has a cursor, and its first Fetch returns
// false instead of raising an invalid cursor state.
void ListPrimaryKeys(TDriverStatement& statement) {
  statement.SetListing({Text("TABLE_CAT"), Text("TABLE_SCHEM"), Text("TABLE_NAME", 0),
                        Text("COLUMN_NAME", 0), Small("KEY_SEQ", 0), Text("PK_NAME")},
                       {});
}

void ListSpecialColumns(TDriverStatement& statement) {
  statement.SetListing(
      {Small("SCOPE"), Text("COLUMN_NAME", 0), Small("DATA_TYPE", 0), Text("TYPE_NAME", 0),
       Int("COLUMN_SIZE"), Int("BUFFER_LENGTH"), Small("DECIMAL_DIGITS"), Small("PSEUDO_COLUMN")},
      {});
}

}  // namespace xb::odbcdriver
