/*
 * Describes the columns of an executed ODBC statement and reads its rows in blocks.
 * CreateFieldDescs turns each described SQL type into a field type through FieldTypeOf, and
 * FetchBlock later picks the C type to request from that field type, so the two must stay in step.
 * Both work on the statement handle of the command that Command returns, and FetchBlock needs the
 * field descriptions to exist first.
 */
#include "odbc/odbc_record_set.h"

#include "contract/datetime.h"
#include "contract/errors.h"
#include "odbc/odbc_command.h"

namespace xb {

namespace {

// The result also selects the branch in FetchBlock. A type added here without a case there is read
// as text.
TFieldType FieldTypeOf(odbc::SQLSMALLINT sql_type) {
  switch (sql_type) {
    case odbc::kSqlTinyint:
    case odbc::kSqlSmallint:
      return ftInt16;
    case odbc::kSqlInteger:
      return ftInt32;
    case odbc::kSqlBigint:
      return ftInt64;
    case odbc::kSqlReal:
    case odbc::kSqlFloat:
    case odbc::kSqlDouble:
    case odbc::kSqlDecimal:
    case odbc::kSqlNumeric:
      return ftDouble;
    case odbc::kSqlDate:
    case odbc::kSqlTypeDate:
      return ftDate;
    case odbc::kSqlTime:
    case odbc::kSqlTypeTime:
      return ftTime;
    case odbc::kSqlTimestamp:
    case odbc::kSqlTypeTimestamp:
      return ftDateTime;
    case odbc::kSqlBit:
      return ftBoolean;
    case odbc::kSqlBinary:
    case odbc::kSqlVarBinary:
      return ftVarBytes;
    case odbc::kSqlLongVarBinary:
      return ftBlob;
    case odbc::kSqlLongVarchar:
    case odbc::kSqlWLongVarchar:
      return ftMemo;
    case odbc::kSqlChar:
    case odbc::kSqlWChar:
      return ftFixedChar;
    // VARCHAR lands here together with every type not listed, because text is a form drivers can
    // generally convert to.
    default:
      return ftString;
  }
}

}  // namespace

TODBCRecordSet::~TODBCRecordSet() = default;

std::unique_ptr<TQlCommand> TODBCRecordSet::CreateCommand() {
  return std::make_unique<TODBCCommand>();
}

// The pointer form of the cast gives null on a mismatch, so a foreign command ends in a clear
// assertion error instead of std::bad_cast.
TODBCCommand& TODBCRecordSet::Command() {
  auto* command = dynamic_cast<TODBCCommand*>(&GetCommand());
  if (command == nullptr)
    throw EAssertionFailed("TODBCRecordSet: the command is not an ODBC command");
  return *command;
}

void TODBCRecordSet::CreateFieldDescs() {
  TODBCCommand& command = Command();
  TODBCAPI& api = command.API();
  odbc::SQLHANDLE stmt = command.Handle();
  odbc::SQLSMALLINT count = 0;
  api.Check(api.SQLNumResultCols(stmt, &count), odbc::kHandleStmt, stmt);
  sql_types_.clear();
  // ODBC numbers columns from 1. field_no keeps that number, while column_index is the zero-based
  // one.
  for (odbc::SQLSMALLINT i = 1; i <= count; ++i) {
    odbc::SQLCHAR name[256] = {};
    odbc::SQLSMALLINT name_length = 0;
    odbc::SQLSMALLINT type = 0;
    odbc::SQLULEN size = 0;
    odbc::SQLSMALLINT decimals = 0;
    odbc::SQLSMALLINT nullable = 0;
    api.Check(api.SQLDescribeCol(stmt, static_cast<odbc::SQLUSMALLINT>(i), name, sizeof name,
                                 &name_length, &type, &size, &decimals, &nullable),
              odbc::kHandleStmt, stmt);
    TFieldDesc d;
    d.name = reinterpret_cast<char*>(name);
    d.actual_name = d.name;
    d.data_type = FieldTypeOf(type);
    // Sizes that do not fit an int, as some drivers report for unbounded columns, become 0:
    // 4294967295 gives 0, 40 stays 40.
    d.length = size > 0x7fffffff ? 0 : static_cast<int>(size);
    d.scale = decimals;
    d.field_no = i;
    d.column_index = i - 1;
    // Only 0, no nulls allowed, makes a field required. A driver that answers "unknown" leaves it
    // optional.
    d.required = nullable == 0;
    fields().push_back(d);
    sql_types_.push_back(type);
  }
}

// Appends at most FetchRows() records. The end is noticed only by a fetch that finds no row: with
// blocks of 25 and exactly 25 rows, the first call returns them all and the second adds none and
// marks the cursor fetched.
void TODBCRecordSet::FetchBlock(std::vector<TRecord>& block) {
  TODBCCommand& command = Command();
  TODBCAPI& api = command.API();
  odbc::SQLHANDLE stmt = command.Handle();
  for (int n = 0; n < FetchRows(); ++n) {
    const odbc::SQLRETURN rc = api.SQLFetch(stmt);
    if (rc == odbc::kNoData) {
      command.SetCursorState(csFetched);
      return;
    }
    api.Check(rc, odbc::kHandleStmt, stmt);
    TRecord record(static_cast<std::size_t>(FieldCount()));
    for (int i = 0; i < FieldCount(); ++i) {
      const auto column = static_cast<odbc::SQLUSMALLINT>(i + 1);
      const TFieldType type = GetField(i).data_type;
      odbc::SQLLEN indicator = 0;
      Variant& value = record[static_cast<std::size_t>(i)];
      switch (type) {
        case ftInt16:
        case ftInt32:
        case ftInt64: {
          // All widths are fetched into 64 bits, so one buffer serves the three types; 16-bit and
          // 32-bit values are then stored as int.
          std::int64_t v = 0;
          api.Check(api.SQLGetData(stmt, column, odbc::kCSBigint, &v, sizeof v, &indicator),
                    odbc::kHandleStmt, stmt);
          // The indicator must be tested first: for a null the buffer holds no value from the
          // driver.
          value = indicator == odbc::kNullData ? Variant::Null()
                  : type == ftInt64            ? Variant(v)
                                               : Variant(static_cast<int>(v));
          break;
        }
        case ftDouble: {
          double v = 0;
          api.Check(api.SQLGetData(stmt, column, odbc::kCDouble, &v, sizeof v, &indicator),
                    odbc::kHandleStmt, stmt);
          value = indicator == odbc::kNullData ? Variant::Null() : Variant(v);
          break;
        }
        case ftBoolean: {
          unsigned char v = 0;
          api.Check(api.SQLGetData(stmt, column, odbc::kCBit, &v, sizeof v, &indicator),
                    odbc::kHandleStmt, stmt);
          value = indicator == odbc::kNullData ? Variant::Null() : Variant(v != 0);
          break;
        }
        case ftDate:
        case ftTime:
        case ftDateTime: {
          // One structure serves all three types, with the driver converting dates and times to a
          // timestamp. For ftTime the date part is ignored.
          odbc::TimestampStruct t{};
          api.Check(api.SQLGetData(stmt, column, odbc::kCTypeTimestamp, &t, sizeof t, &indicator),
                    odbc::kHandleStmt, stmt);
          if (indicator == odbc::kNullData) {
            value = Variant::Null();
          } else if (type == ftTime) {
            // The fraction is in nanoseconds, so dividing by 1000000 gives milliseconds: 123456789
            // becomes 123.
            value = Variant::FromDateTime(
                EncodeTime(t.hour, t.minute, t.second, static_cast<int>(t.fraction / 1000000)));
          } else {
            value = Variant::FromDateTime(EncodeDateTime(t.year, t.month, t.day, t.hour, t.minute,
                                                         t.second,
                                                         static_cast<int>(t.fraction / 1000000)));
          }
          break;
        }
        default: {
          // Text and bytes arrive in pieces until the driver has no more.
          const bool binary = type == ftVarBytes || type == ftBlob;
          const odbc::SQLSMALLINT c_type = binary ? odbc::kCBinary : odbc::kCChar;
          // The driver ends each text piece with a zero byte, so 4096 bytes of buffer carry 4095
          // of text; binary pieces use the whole buffer.
          const std::size_t terminator = binary ? 0 : 1;
          std::string data;
          char piece[4096];
          bool is_null = false;
          for (;;) {
            const odbc::SQLRETURN r =
                api.SQLGetData(stmt, column, c_type, piece, sizeof piece, &indicator);
            // No more data for this column, which is not the end of the rows.
            if (r == odbc::kNoData)
              break;
            api.Check(r, odbc::kHandleStmt, stmt);
            if (indicator == odbc::kNullData) {
              is_null = true;
              break;
            }
            const std::size_t room = sizeof piece - terminator;
            // Plain success marks the last piece; a success with information means the buffer was
            // too small and more follows.
            const bool whole = r == odbc::kSuccess;
            std::size_t got = room;
            // On the last piece the indicator is the length still left. Text of 5000 bytes arrives
            // as 4095 and then 905, while the same length in binary arrives as 4096 and then 904.
            if (whole && indicator >= 0 && static_cast<std::size_t>(indicator) < room)
              got = static_cast<std::size_t>(indicator);
            data.append(piece, got);
            if (whole)
              break;
          }
          // The flag separates null from an empty value, since data is empty in both cases.
          if (is_null)
            value = Variant::Null();
          else if (binary)
            value = Variant(TBytes(data.begin(), data.end()));
          else
            value = Variant(data);
          break;
        }
      }
    }
    // The record is added only once all its columns are read, so an error midway leaves the block
    // with complete rows only.
    block.push_back(std::move(record));
  }
}

}  // namespace xb
