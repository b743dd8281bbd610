#pragma once

// The column and constraint description of a table: what the CREATE TABLE parser of the
// SQLite client and the direct engine's ALTER TABLE and CREATE INDEX forms produce, and what
// table creation and restructuring consume. Plain records; copied freely.

#include <cstdint>
#include <string>
#include <vector>

namespace xb {

struct TColumnInfo {
  std::string Name;            // column name, identifier quotes removed
  std::string TypeName;        // declared type without its measures ("VARCHAR", "DOUBLE")
  bool AutoIncrement = false;  // an integer column that is the table's whole primary key
  std::string DefaultValue;    // default as written ("'x'", "-1", "(expr)"); empty: none
  std::int32_t Length = -1;    // first number in parentheses; -1 (CREATE) / 0 (ALTER): none
  std::int32_t Scale = -1;     // second number in parentheses; -1 (CREATE) / 0 (ALTER): none
  bool NotNull = false;        // NOT NULL was written

  friend bool operator==(const TColumnInfo&, const TColumnInfo&) = default;
};

struct TIndexColumnInfo {
  std::int32_t ColumnIndex = 0;  // 0-based number of the field in the table
  bool Descending = false;       // DESC was written after the column

  friend bool operator==(const TIndexColumnInfo&, const TIndexColumnInfo&) = default;
};

// Kinds of TConstraintInfo: a primary key (also a plain index), unique, check, foreign key.
inline constexpr std::uint8_t kConstraintPrimaryKey = 0;
inline constexpr std::uint8_t kConstraintUnique = 1;
inline constexpr std::uint8_t kConstraintCheck = 2;
inline constexpr std::uint8_t kConstraintForeignKey = 3;

struct TConstraintInfo {
  std::uint8_t Kind = kConstraintPrimaryKey;  // one of the kinds above
  std::string Name;                           // constraint or index (tag) name
  std::vector<TIndexColumnInfo> Columns;      // the columns it covers, in order

  friend bool operator==(const TConstraintInfo&, const TConstraintInfo&) = default;
};

struct TTableMembers {
  std::vector<TColumnInfo> Columns;          // in table order
  std::vector<TConstraintInfo> Constraints;  // in the order written

  friend bool operator==(const TTableMembers&, const TTableMembers&) = default;
};

}  // namespace xb
