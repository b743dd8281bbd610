/*
 * Converts values between the engine's Variant form and the C buffers of an ODBC application, and
 * maps field types to the SQL types, sizes and default C types that describe them. ReadParameter
 * takes application data in; WriteValue sends a result value out, through CopyPiece for text and
 * binary data and through PutFixed for numbers, bits and date structures. Text and binary values
 * can be fetched in pieces: the caller keeps `offset` between calls, starting at 0 for each new
 * value. Conversions that fail leave as EOdbcError carrying an SQLSTATE.
 */
#include "odbcdriver/value_transfer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "odbcdriver/driver_handles.h"
#include "odbcdriver/messages.h"

namespace xb::odbcdriver {

namespace {

// Memo and blob columns have no fixed size; this is what ODBC tools expect for "long" data.
constexpr SQLULEN kLongDataSize = 2147483647;
// What SQLDescribeCol reports for text whose length the engine does not know.
constexpr SQLULEN kDefaultTextSize = 254;

// Zeros go in front until `width` is reached, so Pad(7, 3) gives "007"; a longer number is kept
// whole, never cut.
std::string Pad(int value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width)
    s.insert(s.begin(), '0');
  return s;
}

// Decodes the value once and lets the field type choose the parts: date alone, time alone, or both
// with a blank between, as in "2024-03-05 09:07:00". DateTimeOf splits text at that same blank.
std::string DateTimeText(TDateTime value, TFieldType type) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  const std::string date = Pad(y, 4) + "-" + Pad(mo, 2) + "-" + Pad(d, 2);
  std::string time = Pad(h, 2) + ":" + Pad(mi, 2) + ":" + Pad(s, 2);
  // Milliseconds appear only when there are some, so whole seconds stay in the eight-character
  // form hh:mm:ss.
  if (ms != 0)
    time += "." + Pad(ms, 3);
  if (type == ftDate)
    return date;
  if (type == ftTime)
    return time;
  return date + " " + time;
}

// std::to_chars without a precision writes the shortest text that reads back as the same double,
// and ignores the locale: 0.1 gives "0.1" with a point everywhere. The result has no terminating
// zero, hence the string is built from the end pointer.
std::string DoubleText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The text form of a result value, as SQL_C_CHAR delivers it.
std::string TextOf(const Variant& v, TFieldType type) {
  switch (v.VarType()) {
    case varString:
      return v.AsString();
    case varOleStr:
      return Utf16ToUtf8(v.AsWideString());
    case varBoolean:
      return v.AsBoolean() ? "1" : "0";
    case varDate:
      return DateTimeText(v.AsDateTime(), type);
    case varSingle:
    case varDouble:
      return DoubleText(v.AsDouble());
    // Each byte becomes two hex digits, high half first, so 0x1F is delivered as "1F" and the text
    // is twice as long as the data.
    case varArrayByte: {
      static const char kHex[] = "0123456789ABCDEF";
      std::string out;
      for (std::uint8_t b : v.AsBytes()) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      return out;
    }
    default:
      return v.AsString();
  }
}

// Only a real byte array is passed on raw; any other value is delivered as the bytes of its text
// form, so the number 12 gives the two characters "1" and "2".
TBytes BytesOf(const Variant& v, TFieldType type) {
  if (v.VarType() == varArrayByte)
    return v.AsBytes();
  const std::string text = TextOf(v, type);
  return TBytes(text.begin(), text.end());
}

// Copies what is left of `bytes` after `offset` into the buffer, keeping `terminator` bytes
// for a terminating zero.
SQLRETURN CopyPiece(const std::string& bytes, std::size_t terminator, SQLPOINTER target,
                    SQLLEN buffer_length, SQLLEN* indicator, std::size_t& offset, bool& truncated) {
  // Testing for offset > 0 first lets an empty value succeed once before SQL_NO_DATA is answered.
  if (offset > 0 && offset >= bytes.size())
    return SQL_NO_DATA;
  const std::size_t left = bytes.size() - offset;
  // The indicator gets the length still to come before this piece is copied, without the
  // terminator, so the application can size its next buffer from it.
  if (indicator != nullptr)
    *indicator = static_cast<SQLLEN>(left);
  const std::size_t room = buffer_length > 0 ? static_cast<std::size_t>(buffer_length) : 0;
  // With no target, or no room even for the terminator, nothing is copied and `offset` stays put.
  // An application can thus ask for the length first and then fetch the same data.
  if (target == nullptr || room < terminator) {
    truncated = left > 0;
    return left > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  // The check above guarantees room >= terminator, so this unsigned subtraction cannot wrap. For
  // 10 bytes of text and a 5-byte buffer, successive calls copy 4, 4 and 2 bytes with indicators
  // 10, 6 and 2; the call after that finds offset 10 and answers SQL_NO_DATA.
  std::size_t n = std::min(left, room - terminator);
  // A piece of UTF-16 text ends on a whole code unit.
  if (terminator == 2)
    n &= ~std::size_t{1};
  std::memcpy(target, bytes.data() + offset, n);
  std::memset(static_cast<char*>(target) + n, 0, terminator);
  offset += n;
  truncated = n < left;
  if (truncated)
    return SQL_SUCCESS_WITH_INFO;
  // Everything is delivered: a further call answers SQL_NO_DATA.
  if (bytes.empty())
    offset = 1;
  return SQL_SUCCESS;
}

// Copies the object representation, so T must be exactly the C type the application bound and the
// target must hold sizeof(T) bytes; no buffer length is consulted. memcpy also copes with a target
// that is not aligned for T. `offset` plays no part here, so a repeated call delivers the value
// again.
template <class T>
SQLRETURN PutFixed(T value, SQLPOINTER target, SQLLEN* indicator) {
  if (target != nullptr)
    std::memcpy(target, &value, sizeof value);
  if (indicator != nullptr)
    *indicator = sizeof value;
  return SQL_SUCCESS;
}

// Common numeric path for integers, floats and bits. Text is trimmed of blanks and parsed by
// Variant; a parse failure is turned into SQLSTATE 22018 so that the application sees a conversion
// error instead of the engine's exception.
double DoubleOf(const Variant& v, TFieldType type) {
  if (v.VarType() == varString || v.VarType() == varOleStr) {
    try {
      return Variant(TrimBlanks(TextOf(v, type))).AsDouble();
    } catch (const Exception&) {
      throw EOdbcError("22018", driver_msg::kBadCharacterValue);
    }
  }
  if (v.VarType() == varBoolean)
    return v.AsBoolean() ? 1 : 0;
  return v.AsDouble();
}

template <class T>
SQLRETURN PutInteger(const Variant& v, TFieldType type, SQLPOINTER target, SQLLEN* indicator) {
  // 64-bit values stay in integer arithmetic because a double holds whole numbers exactly only up
  // to 2^53; 9007199254740993 would otherwise arrive as 9007199254740992.
  if (v.VarType() == varInt64 || v.VarType() == varUInt64) {
    const std::int64_t i = v.AsInt64();
    // The upper bound is compared unsigned so that it also works for a T as wide as 64 bits
    // unsigned. The i > 0 guard keeps negative numbers out of that comparison, where -5 would turn
    // into a huge value and be refused for a signed T.
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (i > 0 && static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()))
      throw EOdbcError("22003", "Numeric value out of range");
    return PutFixed(static_cast<T>(i), target, indicator);
  }
  // The fraction is cut off before the range check, so 127.9 fits a signed char as 127 while 128.0
  // raises 22003.
  const double d = std::trunc(DoubleOf(v, type));
  if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
      d > static_cast<double>(std::numeric_limits<T>::max()))
    throw EOdbcError("22003", "Numeric value out of range");
  return PutFixed(static_cast<T>(d), target, indicator);
}

// Dates and numbers are taken directly; everything else is parsed as text in the order date, date
// with time, time alone.
TDateTime DateTimeOf(const Variant& v, TFieldType type) {
  if (v.VarType() == varDate || v.IsNumeric())
    return v.AsDateTime();
  const std::string text = TrimBlanks(TextOf(v, type));
  TDateTime result = 0;
  // Without a blank, substr(0, npos) is the whole text and `time` stays 0, giving midnight. With
  // one, both halves must parse before they are added: the date counts whole days and the time is
  // a fraction of a day.
  const std::size_t blank = text.find(' ');
  TDateTime time = 0;
  if (TryStrToDate(text.substr(0, blank), result) &&
      (blank == std::string::npos || TryStrToTime(text.substr(blank + 1), time)))
    return result + time;
  // Reached when the text is not a date with an optional time; "12:30:00" is accepted here and
  // carries no date part.
  if (TryStrToTime(text, time))
    return time;
  throw EOdbcError("22018", driver_msg::kBadCharacterValue);
}

// SQL_NTS marks zero-terminated text. Any other length is a byte count and is used as given, so
// embedded zeros survive.
std::string TextOfLength(const void* data, SQLLEN length) {
  if (length == SQL_NTS)
    return std::string(static_cast<const char*>(data));
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(length));
}

// SQL_NUMERIC_STRUCT as decimal text: a little-endian 128-bit magnitude and a scale.
std::string NumericText(const SQL_NUMERIC_STRUCT& n) {
  // The division below destroys the magnitude, so it works on a copy and leaves the application's
  // structure untouched.
  unsigned char mag[SQL_MAX_NUMERIC_LEN];
  std::memcpy(mag, n.val, sizeof mag);
  std::string digits;
  bool zero = false;
  // Each pass divides the whole number by 10, from the highest byte down, and puts the remainder
  // in front as the next digit. For 12345 (bytes 0x39, 0x30), 48 / 10 leaves 4 remainder 8, then 8
  // * 256 + 57 = 2105 leaves 210 remainder 5: digit 5, quotient 1234. The loop runs at least once,
  // so zero gives "0".
  while (!zero) {
    unsigned rem = 0;
    zero = true;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) {
      const unsigned cur = (rem << 8) | mag[i];
      mag[i] = static_cast<unsigned char>(cur / 10);
      rem = cur % 10;
      zero = zero && mag[i] == 0;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
  }
  const int scale = n.scale;
  // Zeros are added until a digit stands before the point: 5 with scale 2 becomes "005" and then
  // "0.05". A negative scale multiplies instead, so 5 with scale -2 is "500".
  if (scale > 0) {
    while (static_cast<int>(digits.size()) <= scale)
      digits.insert(digits.begin(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), ".");
  } else if (scale < 0) {
    digits.append(static_cast<std::size_t>(-scale), '0');
  }
  // In SQL_NUMERIC_STRUCT a sign of 1 means positive and 0 negative.
  return (n.sign == 0 ? "-" : "") + digits;
}

}  // namespace

// Signed and unsigned fields of one width share a code, and wide text is reported under the same
// codes as narrow text. ColumnSizeOf and the SQL_C_DEFAULT case of WriteValue build on this
// mapping, so a change here alters both.
SQLSMALLINT SqlTypeOf(TFieldType type) {
  switch (type) {
    case ftFixedChar:
    case ftFixedWideChar:
      return SQL_CHAR;
    case ftInt8:
    case ftUInt8:
      return SQL_TINYINT;
    case ftInt16:
    case ftUInt16:
      return SQL_SMALLINT;
    case ftInt32:
    case ftUInt32:
      return SQL_INTEGER;
    case ftInt64:
    case ftUInt64:
      return SQL_BIGINT;
    case ftSingle:
      return SQL_REAL;
    case ftDouble:
    case ftExtended:
      return SQL_DOUBLE;
    case ftCurrency:
    case ftBCD:
    case ftFmtBCD:
      return SQL_DECIMAL;
    case ftDate:
      return SQL_TYPE_DATE;
    case ftTime:
      return SQL_TYPE_TIME;
    case ftDateTime:
    case ftSQLTimeStamp:
    case ftSQLTimeStampOffset:
      return SQL_TYPE_TIMESTAMP;
    case ftBoolean:
      return SQL_BIT;
    case ftBytes:
      return SQL_BINARY;
    case ftVarBytes:
    case ftExtVarBytes:
      return SQL_VARBINARY;
    case ftBlob:
      return SQL_LONGVARBINARY;
    case ftMemo:
    case ftWideMemo:
    case ftXML:
      return SQL_LONGVARCHAR;
    default:
      return SQL_VARCHAR;
  }
}

// Sizes are decimal digits for numbers and characters for dates and times; `length` counts only
// for decimals, text and short binary fields.
SQLULEN ColumnSizeOf(TFieldType type, int length) {
  switch (SqlTypeOf(type)) {
    case SQL_TINYINT:
      return 3;
    case SQL_SMALLINT:
      return 5;
    case SQL_INTEGER:
      return 10;
    case SQL_BIGINT:
      return 19;
    case SQL_REAL:
      return 7;
    case SQL_DOUBLE:
      return 15;
    case SQL_DECIMAL:
      return length > 0 ? static_cast<SQLULEN>(length) : 19;
    case SQL_TYPE_DATE:
      return 10;
    case SQL_TYPE_TIME:
      return 8;
    case SQL_TYPE_TIMESTAMP:
      // Room for "yyyy-mm-dd hh:mm:ss.mmm": 10 for the date, 1 for the blank, 12 for the time with
      // milliseconds.
      return 23;
    case SQL_BIT:
      return 1;
    case SQL_LONGVARCHAR:
    case SQL_LONGVARBINARY:
      return kLongDataSize;
    default:
      // Binary fields of unknown length land here too and get the same default as text.
      return length > 0 ? static_cast<SQLULEN>(length) : kDefaultTextSize;
  }
}

// Decimals fall to the default branch with the character types and are therefore delivered as text
// unless the application names another C type.
SQLSMALLINT DefaultCType(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_TINYINT:
      return SQL_C_STINYINT;
    case SQL_SMALLINT:
      return SQL_C_SSHORT;
    case SQL_INTEGER:
      return SQL_C_SLONG;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_DOUBLE:
    case SQL_FLOAT:
      return SQL_C_DOUBLE;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TYPE_DATE:
      return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME:
      return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TYPE_TIMESTAMP;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    default:
      return SQL_C_CHAR;
  }
}

// Looks for words anywhere in the name, ignoring ASCII case, so "VARCHAR(20)" matches "CHAR". The
// first hit wins, which makes the order of the tests part of the result: a longer word must be
// tested before a shorter one it contains.
SQLSMALLINT SqlTypeOfName(const std::string& type_name) {
  const std::string n = AsciiUpper(type_name);
  auto has = [&](const char* word) { return n.find(word) != std::string::npos; };
  // The engine lists memo fields as TEXT.
  if (has("MEMO") || has("TEXT") || has("CLOB") || has("GENERAL") || has("PICTURE"))
    return SQL_LONGVARCHAR;
  // Must precede the test for "BINARY", which "VARBINARY" contains.
  if (has("VARBINARY"))
    return SQL_VARBINARY;
  if (has("BLOB") || has("BINARY") || has("BYTES"))
    return SQL_LONGVARBINARY;
  if (has("CHAR") || has("STRING"))
    return SQL_VARCHAR;
  if (has("LOGICAL") || has("BOOL"))
    return SQL_BIT;
  // Must precede "DATE" and "TIME": "DATETIME" contains both, and "TIMESTAMP" contains "TIME".
  if (has("DATETIME") || has("TIMESTAMP"))
    return SQL_TYPE_TIMESTAMP;
  if (has("DATE"))
    return SQL_TYPE_DATE;
  if (has("TIME"))
    return SQL_TYPE_TIME;
  if (has("SMALLINT"))
    return SQL_SMALLINT;
  if (has("BIGINT") || has("LARGEINT"))
    return SQL_BIGINT;
  // Plain "INT" comes after "SMALLINT" and "BIGINT", which would otherwise both be reported as
  // SQL_INTEGER.
  if (has("INT") || has("AUTOINC"))
    return SQL_INTEGER;
  if (has("FLOAT") || has("DOUBLE") || has("REAL"))
    return SQL_DOUBLE;
  if (has("NUMERIC") || has("DECIMAL") || has("NUMBER") || has("CURRENCY") || has("MONEY"))
    return SQL_DECIMAL;
  return SQL_VARCHAR;
}

// `data` is read without a null check, so a NULL parameter has to be settled before this call.
// `length` matters only for text and binary; the other types have a fixed size.
Variant ReadParameter(SQLSMALLINT c_type, const void* data, SQLLEN length) {
  switch (c_type) {
    case SQL_C_CHAR:
    // No SQL type is known here, so SQL_C_DEFAULT is read as character data, unlike in WriteValue,
    // which derives it from the field type.
    case SQL_C_DEFAULT:
      return Variant(TextOfLength(data, length));
    case SQL_C_WCHAR: {
      const auto* w = static_cast<const SQLWCHAR*>(data);
      std::size_t units = 0;
      if (length == SQL_NTS) {
        while (w[units] != 0)
          ++units;
      } else {
        // ODBC gives the length of wide text in bytes, not characters, hence the division.
        units = static_cast<std::size_t>(length) / sizeof(SQLWCHAR);
      }
      std::u16string text(units, u'\0');
      for (std::size_t i = 0; i < units; ++i)
        text[i] = static_cast<char16_t>(w[i]);
      return Variant(Utf16ToUtf8(text));
    }
    case SQL_C_BINARY: {
      const auto* b = static_cast<const std::uint8_t*>(data);
      // A length of zero or below gives an empty byte array; binary data has no terminator to
      // search for.
      return Variant(TBytes(b, b + (length > 0 ? length : 0)));
    }
    case SQL_C_BIT:
      return Variant(*static_cast<const unsigned char*>(data) != 0);
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return Variant(static_cast<int>(*static_cast<const signed char*>(data)));
    case SQL_C_UTINYINT:
      return Variant(static_cast<int>(*static_cast<const unsigned char*>(data)));
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return Variant(static_cast<int>(*static_cast<const SQLSMALLINT*>(data)));
    case SQL_C_USHORT:
      return Variant(static_cast<int>(*static_cast<const SQLUSMALLINT*>(data)));
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return Variant(static_cast<int>(*static_cast<const SQLINTEGER*>(data)));
    case SQL_C_ULONG:
      // Widened to 64 bits because values above 2147483647 do not fit an int.
      return Variant(static_cast<std::int64_t>(*static_cast<const SQLUINTEGER*>(data)));
    case SQL_C_SBIGINT:
      return Variant(static_cast<std::int64_t>(*static_cast<const SQLBIGINT*>(data)));
    case SQL_C_UBIGINT:
      return Variant(static_cast<std::int64_t>(*static_cast<const SQLUBIGINT*>(data)));
    case SQL_C_FLOAT:
      return Variant(static_cast<double>(*static_cast<const SQLREAL*>(data)));
    case SQL_C_DOUBLE:
      return Variant(*static_cast<const SQLDOUBLE*>(data));
    case SQL_C_NUMERIC:
      // Passed on as decimal text so that up to 128 bits of magnitude keep all their digits, which
      // a double could not hold.
      return Variant(NumericText(*static_cast<const SQL_NUMERIC_STRUCT*>(data)));
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      const auto* d = static_cast<const SQL_DATE_STRUCT*>(data);
      return Variant::FromDateTime(EncodeDate(d->year, d->month, d->day));
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      const auto* t = static_cast<const SQL_TIME_STRUCT*>(data);
      return Variant::FromDateTime(EncodeTime(t->hour, t->minute, t->second, 0));
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      const auto* t = static_cast<const SQL_TIMESTAMP_STRUCT*>(data);
      // ODBC counts `fraction` in nanoseconds and the engine takes milliseconds: 123456789 becomes
      // 123, the rest is dropped.
      return Variant::FromDateTime(EncodeDateTime(t->year, t->month, t->day, t->hour, t->minute,
                                                  t->second,
                                                  static_cast<int>(t->fraction / 1000000)));
    }
    default:
      throw EOdbcError("HY003", "Program type out of range");
  }
}

// `offset` counts bytes of the converted form, which is rebuilt on each call, so all pieces of one
// value must be fetched with the same C type.
SQLRETURN WriteValue(const Variant& value, TFieldType field_type, SQLSMALLINT c_type,
                     SQLPOINTER target, SQLLEN buffer_length, SQLLEN* indicator,
                     std::size_t& offset, bool& truncated) {
  truncated = false;
  // Handled before the C type is looked at, so NULL can be fetched as any type. Setting `offset`
  // to 1 marks it as delivered, and the next call answers SQL_NO_DATA. The indicator is the only
  // way to report NULL, hence the error without one.
  if (value.IsEmptyOrNull()) {
    if (offset > 0)
      return SQL_NO_DATA;
    offset = 1;
    if (indicator == nullptr)
      throw EOdbcError("22002", "Indicator variable required but not supplied");
    *indicator = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (c_type == SQL_C_DEFAULT)
    c_type = DefaultCType(SqlTypeOf(field_type));
  switch (c_type) {
    case SQL_C_CHAR:
      return CopyPiece(TextOf(value, field_type), 1, target, buffer_length, indicator, offset,
                       truncated);
    case SQL_C_WCHAR: {
      const std::u16string text = Utf8ToUtf16(TextOf(value, field_type));
      // Each UTF-16 unit is laid out low byte first, so that CopyPiece can cut it like any byte
      // string; its terminator is then two zero bytes.
      std::string bytes(text.size() * 2, '\0');
      for (std::size_t i = 0; i < text.size(); ++i) {
        bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
      }
      return CopyPiece(bytes, 2, target, buffer_length, indicator, offset, truncated);
    }
    case SQL_C_BINARY: {
      const TBytes b = BytesOf(value, field_type);
      return CopyPiece(std::string(b.begin(), b.end()), 0, target, buffer_length, indicator, offset,
                       truncated);
    }
    case SQL_C_BIT:
      // Any nonzero number counts as 1, so 0.5 gives 1 and is not truncated to 0.
      return PutFixed(static_cast<unsigned char>(DoubleOf(value, field_type) != 0), target,
                      indicator);
    case SQL_C_STINYINT:
    case SQL_C_TINYINT:
      return PutInteger<signed char>(value, field_type, target, indicator);
    case SQL_C_UTINYINT:
      return PutInteger<unsigned char>(value, field_type, target, indicator);
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return PutInteger<SQLSMALLINT>(value, field_type, target, indicator);
    case SQL_C_USHORT:
      return PutInteger<SQLUSMALLINT>(value, field_type, target, indicator);
    case SQL_C_SLONG:
    case SQL_C_LONG:
      return PutInteger<SQLINTEGER>(value, field_type, target, indicator);
    case SQL_C_ULONG:
      return PutInteger<SQLUINTEGER>(value, field_type, target, indicator);
    case SQL_C_SBIGINT:
      return PutInteger<SQLBIGINT>(value, field_type, target, indicator);
    case SQL_C_UBIGINT:
      return PutInteger<SQLUBIGINT>(value, field_type, target, indicator);
    case SQL_C_FLOAT:
      return PutFixed(static_cast<SQLREAL>(DoubleOf(value, field_type)), target, indicator);
    case SQL_C_DOUBLE:
      return PutFixed(static_cast<SQLDOUBLE>(DoubleOf(value, field_type)), target, indicator);
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE: {
      int y = 0, m = 0, d = 0;
      // The time of day is dropped: "2024-03-05 10:15:00" arrives as 2024, 3, 5.
      DecodeDate(DateTimeOf(value, field_type), y, m, d);
      SQL_DATE_STRUCT s{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                        static_cast<SQLUSMALLINT>(d)};
      return PutFixed(s, target, indicator);
    }
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME: {
      int h = 0, mi = 0, s = 0, ms = 0;
      DecodeTime(DateTimeOf(value, field_type), h, mi, s, ms);
      // SQL_TIME_STRUCT has no field for fractions, so the milliseconds are discarded.
      SQL_TIME_STRUCT t{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi),
                        static_cast<SQLUSMALLINT>(s)};
      return PutFixed(t, target, indicator);
    }
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP: {
      int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      DecodeDateTime(DateTimeOf(value, field_type), y, mo, d, h, mi, s, ms);
      // Reverses the scaling in ReadParameter: 250 ms is written as a fraction of 250000000 ns.
      SQL_TIMESTAMP_STRUCT t{static_cast<SQLSMALLINT>(y),
                             static_cast<SQLUSMALLINT>(mo),
                             static_cast<SQLUSMALLINT>(d),
                             static_cast<SQLUSMALLINT>(h),
                             static_cast<SQLUSMALLINT>(mi),
                             static_cast<SQLUSMALLINT>(s),
                             static_cast<SQLUINTEGER>(ms) * 1000000u};
      return PutFixed(t, target, indicator);
    }
    default:
      throw EOdbcError("HY003", "Program type out of range");
  }
}

}  // namespace xb::odbcdriver
