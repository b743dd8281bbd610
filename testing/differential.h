#pragma once

// Differential testing of pushed-down filtering: the same rows live in a row source (a virtual
// table) and in a native SQLite table of the same in-memory database, generated queries run
// against both, and every result must be the same. The rule under test: a query over a
// virtual table returns exactly the rows SQLite returns for the same data in a native table.
//
// Header-only; a test program that includes it links the SQLite client (xb_sqlite), which any
// room at or above vquery does.
//
// Usage:
//   DiffSchema schema{{{"NAME", DiffKind::kText}, {"QTY", DiffKind::kInteger}, ...}};
//   std::mt19937 rng(seed);
//   auto rows = GenerateRows(schema, 60, rng);        // load them into both tables
//   for (int i = 0; i < 300; ++i) {
//     const std::string q = GenerateQuery(schema, rng, /*with_second_table=*/true);
//     EXPECT_TRUE(SameResults(connection, q, {{"{T}", "vt"}, {"{U}", "vt2"}},
//                             {{"{T}", "nt"}, {"{U}", "nt2"}}));
//   }

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "contract/errors.h"
#include "sqlite/sqlite_connection.h"

namespace xb::testing {

enum class DiffKind {
  kText,     // text, compared as SQLite compares text
  kInteger,  // whole numbers
  kReal,     // fractional numbers
  kDate,     // 'yyyy-mm-dd' text
  kBoolean,  // 0 / 1
};

// One value as a literal and as its kind.
struct DiffValue {
  enum Type { kNull, kInteger, kReal, kText } type = kNull;
  std::int64_t i = 0;  // kInteger
  double d = 0;        // kReal
  std::string s;       // kText (UTF-8)

  static DiffValue Null() { return DiffValue{}; }
  static DiffValue Int(std::int64_t v) { return DiffValue{kInteger, v, 0, {}}; }
  static DiffValue Real(double v) { return DiffValue{kReal, 0, v, {}}; }
  static DiffValue Text(std::string v) { return DiffValue{kText, 0, 0, std::move(v)}; }

  // The SQL literal: NULL, 12, -1.5, 'O''Brien'.
  std::string Literal() const {
    switch (type) {
      case kNull:
        return "NULL";
      case kInteger:
        return std::to_string(i);
      case kReal: {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", d);
        std::string text = buffer;
        if (text.find_first_of(".eE") == std::string::npos)
          text += ".0";
        return text;
      }
      case kText: {
        std::string quoted = "'";
        for (char c : s) {
          quoted += c;
          if (c == '\'')
            quoted += '\'';
        }
        return quoted + "'";
      }
    }
    return "NULL";
  }
};

using DiffRow = std::vector<DiffValue>;

struct DiffColumn {
  DiffColumn(std::string column_name, DiffKind column_kind, std::vector<DiffValue> values = {})
      : name(std::move(column_name)), kind(column_kind), pool(std::move(values)) {}

  std::string name;
  DiffKind kind = DiffKind::kText;
  // Values rows take and queries compare with; empty: DefaultPool(kind).
  std::vector<DiffValue> pool;
};

struct DiffSchema {
  std::vector<DiffColumn> columns;
};

// Awkward values of each kind: NULLs, blanks, letter case, non-ASCII text, signs, fractions,
// numbers written as text, extreme 32-bit values.
inline std::vector<DiffValue> DefaultPool(DiffKind kind) {
  using V = DiffValue;
  switch (kind) {
    case DiffKind::kText:
      return {V::Null(),         V::Text(""),      V::Text(" "),       V::Text("abc"),
              V::Text("ABC"),    V::Text("Abc"),   V::Text("abd"),     V::Text("ab"),
              V::Text("a%c"),    V::Text("a_c"),   V::Text("O'Brien"), V::Text("Zürich"),
              V::Text("zürich"), V::Text("Ärger"), V::Text("éclair"),  V::Text("naïve"),
              V::Text("straße"), V::Text("日本"),  V::Text("zebra"),   V::Text("10"),
              V::Text("9"),      V::Text("-1"),    V::Text("1.5"),     V::Text("2024-01-31")};
    case DiffKind::kInteger:
      return {V::Null(),   V::Int(0),   V::Int(1),          V::Int(-1),
              V::Int(2),   V::Int(9),   V::Int(10),         V::Int(42),
              V::Int(-42), V::Int(100), V::Int(2147483647), V::Int(-2147483647)};
    case DiffKind::kReal:
      return {V::Null(),      V::Real(0.0),    V::Real(0.1),    V::Real(-0.1),
              V::Real(1.5),   V::Real(-1.5),   V::Real(2.25),   V::Real(10.0),
              V::Real(-3.75), V::Real(0.3333), V::Real(1234.5), V::Real(1e10)};
    case DiffKind::kDate:
      return {V::Null(),
              V::Text("1900-01-01"),
              V::Text("1999-12-31"),
              V::Text("2000-02-29"),
              V::Text("2024-01-01"),
              V::Text("2024-01-31"),
              V::Text("2024-12-31")};
    case DiffKind::kBoolean:
      return {V::Null(), V::Int(0), V::Int(1)};
  }
  return {V::Null()};
}

inline const std::vector<DiffValue>& PoolOf(const DiffColumn& column) {
  static thread_local std::vector<DiffValue> defaults[5];
  if (!column.pool.empty())
    return column.pool;
  std::vector<DiffValue>& pool = defaults[static_cast<int>(column.kind)];
  if (pool.empty())
    pool = DefaultPool(column.kind);
  return pool;
}

template <class T>
const T& Pick(const std::vector<T>& items, std::mt19937& rng) {
  return items[std::uniform_int_distribution<std::size_t>(0, items.size() - 1)(rng)];
}

inline int Roll(std::mt19937& rng, int n) {
  return std::uniform_int_distribution<int>(0, n - 1)(rng);
}

// `count` rows, each value drawn from its column's pool.
inline std::vector<DiffRow> GenerateRows(const DiffSchema& schema, int count, std::mt19937& rng) {
  std::vector<DiffRow> rows;
  for (int r = 0; r < count; ++r) {
    DiffRow row;
    for (const DiffColumn& column : schema.columns)
      row.push_back(Pick(PoolOf(column), rng));
    rows.push_back(std::move(row));
  }
  return rows;
}

// "INSERT INTO <table> VALUES(...)" for one row.
inline std::string InsertStatement(const std::string& table, const DiffRow& row) {
  std::string sql = "INSERT INTO " + table + " VALUES(";
  for (std::size_t i = 0; i < row.size(); ++i)
    sql += (i > 0 ? ", " : "") + row[i].Literal();
  return sql + ")";
}

namespace diff_detail {

// A literal to compare a column with: mostly from its own pool, sometimes from another
// kind's (a number against text, text against a number, a date against a number).
inline std::string CompareLiteral(const DiffSchema& schema, const DiffColumn& column,
                                  std::mt19937& rng) {
  if (Roll(rng, 4) == 0) {
    const DiffColumn& other = Pick(schema.columns, rng);
    const DiffValue& v = Pick(PoolOf(other), rng);
    return v.type == DiffValue::kNull ? "1" : v.Literal();
  }
  const std::vector<DiffValue>& pool = PoolOf(column);
  for (int attempt = 0; attempt < 8; ++attempt) {
    const DiffValue& v = Pick(pool, rng);
    if (v.type != DiffValue::kNull)
      return v.Literal();
  }
  return "0";
}

inline std::string Column(const std::string& alias, const DiffColumn& column) {
  return alias.empty() ? column.name : alias + "." + column.name;
}

inline std::string Atom(const DiffSchema& schema, const std::string& alias, std::mt19937& rng) {
  const DiffColumn& column = Pick(schema.columns, rng);
  const std::string c = Column(alias, column);
  static const char* kOps[] = {"=", "<", ">", "<=", ">=", "<>", "!="};
  switch (Roll(rng, 12)) {
    case 0:
    case 1:
    case 2:
    case 3:
      return c + " " + kOps[Roll(rng, 7)] + " " + CompareLiteral(schema, column, rng);
    case 4:
      // The literal on the left: SQLite hands the term over with the operator reversed.
      return CompareLiteral(schema, column, rng) + " " + kOps[Roll(rng, 5)] + " " + c;
    case 5: {
      std::string a = CompareLiteral(schema, column, rng);
      std::string b = CompareLiteral(schema, column, rng);
      return c + (Roll(rng, 3) == 0 ? " NOT" : "") + " BETWEEN " + a + " AND " + b;
    }
    case 6: {
      std::string list;
      const int n = 1 + Roll(rng, 3);
      for (int i = 0; i < n; ++i)
        list += (i > 0 ? ", " : "") + CompareLiteral(schema, column, rng);
      return c + (Roll(rng, 4) == 0 ? " NOT" : "") + " IN (" + list + ")";
    }
    case 7: {
      static const char* kPatterns[] = {"'a%'", "'%c'", "'A_C'",   "'%ü%'",   "'1%'",
                                        "'%'",  "'_'",  "'zebra'", "'2024-%'"};
      return c + (Roll(rng, 4) == 0 ? " NOT" : "") + " LIKE " + kPatterns[Roll(rng, 9)];
    }
    case 8:
      return c + (Roll(rng, 2) == 0 ? " IS NULL" : " IS NOT NULL");
    case 9:
      return c + " = " + CompareLiteral(schema, column, rng) + " COLLATE NOCASE";
    case 10: {
      // Two columns of the row, possibly of different kinds (affinity of both sides).
      const DiffColumn& other = Pick(schema.columns, rng);
      return c + " " + kOps[Roll(rng, 5)] + " " + Column(alias, other);
    }
    default:
      return c + " IS " + CompareLiteral(schema, column, rng);
  }
}

inline std::string Predicate(const DiffSchema& schema, const std::string& alias, std::mt19937& rng,
                             int depth) {
  const int pick = depth >= 2 ? 0 : Roll(rng, 5);
  switch (pick) {
    case 1:
      return "(" + Predicate(schema, alias, rng, depth + 1) + " AND " +
             Predicate(schema, alias, rng, depth + 1) + ")";
    case 2:
      return "(" + Predicate(schema, alias, rng, depth + 1) + " OR " +
             Predicate(schema, alias, rng, depth + 1) + ")";
    case 3:
      return "NOT (" + Predicate(schema, alias, rng, depth + 1) + ")";
    default:
      return Atom(schema, alias, rng);
  }
}

// "ORDER BY 1, 2 DESC, ...": every output column, so the order is total up to equal rows.
inline std::string OrderAll(int columns, std::mt19937& rng) {
  std::string order = " ORDER BY ";
  for (int i = 1; i <= columns; ++i)
    order += (i > 1 ? ", " : "") + std::to_string(i) + (Roll(rng, 2) == 0 ? " DESC" : "");
  return order;
}

}  // namespace diff_detail

// One query over the placeholder tables {T} (and {U} with `with_second_table`, a table of the
// same columns): filters with =, <, >, <=, >=, <>, BETWEEN, IN, LIKE, IS [NOT] NULL, IS,
// COLLATE NOCASE, column-to-column terms, AND/OR/NOT; aggregates, GROUP BY, ORDER BY,
// LIMIT/OFFSET (only under a total ORDER BY, where the rows are determined), self-joins and
// joins.
inline std::string GenerateQuery(const DiffSchema& schema, std::mt19937& rng,
                                 bool with_second_table = false) {
  using namespace diff_detail;
  const int n = static_cast<int>(schema.columns.size());
  switch (Roll(rng, 10)) {
    case 0:
      return "SELECT count(*) FROM {T} WHERE " + Predicate(schema, "", rng, 0);
    case 1: {
      const DiffColumn& g = Pick(schema.columns, rng);
      return "SELECT " + g.name + ", count(*) FROM {T} WHERE " + Predicate(schema, "", rng, 0) +
             " GROUP BY " + g.name;
    }
    case 2: {
      // Limit and offset over a total order.
      std::string sql = "SELECT * FROM {T} WHERE " + Predicate(schema, "", rng, 0) +
                        OrderAll(n, rng) + " LIMIT " + std::to_string(Roll(rng, 6));
      if (Roll(rng, 2) == 0)
        sql += " OFFSET " + std::to_string(Roll(rng, 5));
      return sql;
    }
    case 3:
    case 4: {
      // Join of the table with itself, or with the second table, on a column of each.
      const std::string right = with_second_table && Roll(rng, 2) == 0 ? "{U}" : "{T}";
      const DiffColumn& a = Pick(schema.columns, rng);
      const DiffColumn& b = Roll(rng, 2) == 0 ? a : Pick(schema.columns, rng);
      static const char* kJoinOps[] = {"=", "=", "<", ">="};
      return "SELECT x." + a.name + ", y." + b.name + " FROM {T} x JOIN " + right + " y ON x." +
             a.name + " " + kJoinOps[Roll(rng, 4)] + " y." + b.name + " WHERE " +
             Predicate(schema, "x", rng, 1) + " AND " + Predicate(schema, "y", rng, 1);
    }
    case 5: {
      const DiffColumn& c = Pick(schema.columns, rng);
      return "SELECT min(" + c.name + "), max(" + c.name + "), count(" + c.name +
             ") FROM {T} WHERE " + Predicate(schema, "", rng, 0);
    }
    case 6:
      return "SELECT * FROM {T} WHERE " + Predicate(schema, "", rng, 0) + OrderAll(n, rng);
    case 7: {
      // A sub-select: the inner table's values become the outer table's constraints.
      const DiffColumn& c = Pick(schema.columns, rng);
      return "SELECT * FROM {T} WHERE " + c.name + " IN (SELECT " + c.name + " FROM " +
             (with_second_table ? "{U}" : "{T}") + " WHERE " + Predicate(schema, "", rng, 1) + ")";
    }
    default:
      return "SELECT * FROM {T} WHERE " + Predicate(schema, "", rng, 0);
  }
}

// Replaces every placeholder of `names` ({"{T}", "vt"}, ...) in `sql`.
inline std::string Substitute(std::string sql,
                              const std::vector<std::pair<std::string, std::string>>& names) {
  for (const auto& [from, to] : names) {
    for (std::size_t p = sql.find(from); p != std::string::npos; p = sql.find(from, p + to.size()))
      sql.replace(p, from.size(), to);
  }
  return sql;
}

// The rows of `sql` run on `connection`'s database through the library directly, each value
// rendered so that equal SQL values compare equal: numbers by value (an integer and a real of
// the same value are the same: a native column's affinity may store 5.0 as 5), text and blobs
// by their bytes, NULL as itself. Raises ESQLiteError with SQLite's message on failure.
inline std::vector<std::string> QueryRows(TSQLiteConnection& connection, const std::string& sql) {
  TSQLite3API& api = connection.API();
  sqlite3_stmt* statement = nullptr;
  connection.Check(api.sqlite3_prepare_v2(api.Database(), sql.c_str(), static_cast<int>(sql.size()),
                                          &statement, nullptr));
  std::vector<std::string> rows;
  struct Finalize {
    TSQLite3API& api;
    sqlite3_stmt* statement;
    ~Finalize() { api.sqlite3_finalize(statement); }
  } finalize{api, statement};
  for (;;) {
    const int result = api.sqlite3_step(statement);
    if (result == SQLITE_DONE)
      break;
    if (result != SQLITE_ROW)
      connection.Check(result);
    std::string row;
    const int columns = api.sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
      row += c > 0 ? " | " : "";
      switch (api.sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER:
        case SQLITE_FLOAT: {
          char buffer[40];
          std::snprintf(buffer, sizeof buffer, "#%.15g", api.sqlite3_column_double(statement, c));
          row += buffer;
          break;
        }
        case SQLITE_TEXT: {
          const unsigned char* text = api.sqlite3_column_text(statement, c);
          const int bytes = api.sqlite3_column_bytes(statement, c);
          row += "'" +
                 std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)) +
                 "'";
          break;
        }
        case SQLITE_BLOB: {
          const auto* bytes =
              static_cast<const unsigned char*>(api.sqlite3_column_blob(statement, c));
          const int size = api.sqlite3_column_bytes(statement, c);
          row += "x";
          for (int i = 0; i < size; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            row += hex;
          }
          break;
        }
        default:
          row += "NULL";
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Runs `sql` with both name sets and compares: in order when the query has an ORDER BY, as
// multisets otherwise. On a difference the message shows both texts and both results.
inline ::testing::AssertionResult SameResults(
    TSQLiteConnection& connection, const std::string& sql,
    const std::vector<std::pair<std::string, std::string>>& virtual_names,
    const std::vector<std::pair<std::string, std::string>>& native_names) {
  const std::string virtual_sql = Substitute(sql, virtual_names);
  const std::string native_sql = Substitute(sql, native_names);
  std::vector<std::string> expected;
  std::vector<std::string> actual;
  try {
    expected = QueryRows(connection, native_sql);
  } catch (const Exception& e) {
    return ::testing::AssertionFailure() << native_sql << "\nnative query failed: " << e.what();
  }
  try {
    actual = QueryRows(connection, virtual_sql);
  } catch (const Exception& e) {
    return ::testing::AssertionFailure() << virtual_sql << "\nvirtual query failed: " << e.what();
  }
  if (sql.find("ORDER BY") == std::string::npos) {
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
  }
  if (expected == actual)
    return ::testing::AssertionSuccess();
  auto dump = [](const std::vector<std::string>& rows) {
    std::string text;
    for (std::size_t i = 0; i < rows.size() && i < 40; ++i)
      text += "  " + rows[i] + "\n";
    if (rows.size() > 40)
      text += "  ... (" + std::to_string(rows.size()) + " rows)\n";
    return text;
  };
  return ::testing::AssertionFailure()
         << virtual_sql << "\nnative (" << expected.size() << " rows):\n"
         << dump(expected) << "virtual (" << actual.size() << " rows):\n"
         << dump(actual);
}

}  // namespace xb::testing
