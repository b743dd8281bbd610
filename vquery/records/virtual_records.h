#pragma once

// The plain records exchanged between SQLite's virtual-table interface, the row sources and
// the table files: values handed over by SQLite, pushed-down conditions and column
// descriptions. They hold data only; converting, comparing and declaring them belongs to the
// virtual query layer, so this leaf depends on contract alone and the file rooms may use it.
//
// One invariant ties them together: the position of a TVirtualFieldDesc in TVirtualFieldDescs
// is the column's index everywhere (a constraint's FieldIndex, the entry in TVirtualValues,
// SQLite's column number, the place in the table declaration).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contract/data_types.h"
#include "contract/variant.h"

namespace xb {

// TVirtualValue::ValueType: SQLite's storage classes, except that null is 0 (SQLite says 5).
using TVirtualValueType = std::uint8_t;
inline constexpr TVirtualValueType kVirtualNull = 0;
inline constexpr TVirtualValueType kVirtualInteger = 1;
inline constexpr TVirtualValueType kVirtualFloat = 2;
inline constexpr TVirtualValueType kVirtualText = 3;
inline constexpr TVirtualValueType kVirtualBlob = 4;

// TVirtualConstraint::Operation: the framework's expression-type codes. The SQLite
// index-constraint operator each one comes from is given in brackets.
using TVirtualOperation = std::uint8_t;
inline constexpr TVirtualOperation kOpEqual = 0;         // EQ (2)
inline constexpr TVirtualOperation kOpGreater = 1;       // GT (4)
inline constexpr TVirtualOperation kOpLess = 2;          // LT (16)
inline constexpr TVirtualOperation kOpGreaterEqual = 3;  // GE (32)
inline constexpr TVirtualOperation kOpLessEqual = 4;     // LE (8)
inline constexpr TVirtualOperation kOpNotEqual = 5;      // none: the sources' own tests only
inline constexpr TVirtualOperation kOpLike = 13;         // LIKE (65)
inline constexpr TVirtualOperation kOpMatch = 21;        // MATCH (64)
inline constexpr TVirtualOperation kOpGlob = 22;         // GLOB (66)
inline constexpr TVirtualOperation kOpRegexp = 23;       // REGEXP (67)

// Whether a row whose value compares to the constraint's as `relation` says (negative less,
// 0 equal, positive greater) meets `operation`; true for the pattern operators, which no
// relation decides and SQLite tests itself.
inline bool RelationMeets(int relation, TVirtualOperation operation) {
  switch (operation) {
    case kOpEqual:
      return relation == 0;
    case kOpGreater:
      return relation > 0;
    case kOpLess:
      return relation < 0;
    case kOpGreaterEqual:
      return relation >= 0;
    case kOpLessEqual:
      return relation <= 0;
    case kOpNotEqual:
      return relation != 0;
    default:
      return true;
  }
}

// FieldIndex of a condition on the rowid (the row's bookmark).
inline constexpr std::int32_t kRowidFieldIndex = -1;

// One value handed over by SQLite: the right-hand side of a condition, or one column of an
// INSERT or UPDATE. Copies are independent (a blob is held as a byte array copy).
struct TVirtualValue {
  TVirtualValueType ValueType = kVirtualNull;  // storage class, see the codes above
  Variant Value;  // int64 / double / UTF-16 text / byte array; unassigned for null
  // An UPDATE leaves this column as it is: the source keeps the stored bytes untouched
  // (Value is then unassigned and means nothing).
  bool NoChange = false;
};

// A field value handed from the record bytes straight to SQLite, without a Variant: the
// text points into the source's record buffer and holds until the source moves on. Any kind
// but kNone also says whether the field is NULL, so one call per cell decides both.
struct TVirtualFieldText {
  enum Kind {
    kNone,        // the source has no direct form: ask GetFieldNull and GetFieldValue
    kNull,        // the field is NULL
    kText,        // UTF-8 text, with a NUL after its last byte when Terminated
    kNumberText,  // decimal text of a numeric field (sign, digits, point), too long for kDecimal
    kDecimal,     // a numeric field's plain decimal of at most 15 significant digits, read:
                  // Real its double; when Whole (no fraction digit but zeros), Integer too
    kDateText,    // a calendar date as "yyyy-mm-dd", NUL-terminated
    kInteger,     // a whole number (a logical's 1 or 0): Integer, Text unused
  };
  Kind Type = kNone;
  std::string_view Text;
  std::int64_t Integer = 0;
  double Real = 0;
  bool Whole = false;
  // Text is followed by a NUL byte (not counted) and holds none: SQLite can take it
  // without copying it twice to add its own terminator.
  bool Terminated = false;
};

// One entry per column of the row source, in column order: the whole new row of an INSERT or
// UPDATE, changed columns or not.
using TVirtualValues = std::vector<TVirtualValue>;

// One pushed-down condition: column, operator, value.
struct TVirtualConstraint {
  std::int32_t FieldIndex = 0;             // 0-based column; kRowidFieldIndex for the rowid
  TVirtualOperation Operation = kOpEqual;  // operator code, see above
  TVirtualValue Value;  // right-hand side; ValueType 0 while only a planning template
};

// All entries must hold (AND); an empty array lets every row through. A scan's array belongs
// to the scanning cursor; a row source reads it during Open and Next and keeps no reference.
using TVirtualConstraints = std::vector<TVirtualConstraint>;

// One column of a row source.
struct TVirtualFieldDesc {
  std::string Name;                 // column name, UTF-8
  TFieldType DataType = ftUnknown;  // framework data-type code
  std::uint16_t Length = 0;         // string/byte length, or precision of a number
  std::uint16_t Scale = 0;          // scale of a number
  bool IsKey = false;               // part of the primary key
  bool IsAutoIncrement = false;     // value generated by the source
  bool Required = false;            // not nullable
  bool Hidden = false;              // declared HIDDEN: SELECT * does not return it
  Variant DefaultValue;             // the column's default; unassigned when it has none
};

// Filled by a source's DescribeFields; positions are column indexes.
using TVirtualFieldDescs = std::vector<TVirtualFieldDesc>;

}  // namespace xb
