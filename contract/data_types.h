#pragma once

// The framework's numbering that travels across every room: data-type codes of
// field and parameter values, property numbers of SetProp/GetProp, command
// cursor states and statement kinds. The numbers are part of the interface with
// the framework and must not change.

#include <cstdint>
#include <string>

namespace xb {

// Data-type codes (16-bit). 33 and 35 are not used by the framework.
using TFieldType = std::uint16_t;

inline constexpr TFieldType ftUnknown = 0;
inline constexpr TFieldType ftString = 1;
inline constexpr TFieldType ftExtString = 2;
inline constexpr TFieldType ftWideString = 3;
inline constexpr TFieldType ftExtWideString = 4;
inline constexpr TFieldType ftFixedChar = 5;
inline constexpr TFieldType ftFixedWideChar = 6;
inline constexpr TFieldType ftInt8 = 7;
inline constexpr TFieldType ftInt16 = 8;
inline constexpr TFieldType ftInt32 = 9;
inline constexpr TFieldType ftInt64 = 10;
inline constexpr TFieldType ftUInt8 = 11;
inline constexpr TFieldType ftUInt16 = 12;
inline constexpr TFieldType ftUInt32 = 13;
inline constexpr TFieldType ftUInt64 = 14;
inline constexpr TFieldType ftSingle = 15;
inline constexpr TFieldType ftDouble = 16;
inline constexpr TFieldType ftExtended = 17;
inline constexpr TFieldType ftCurrency = 18;
inline constexpr TFieldType ftBCD = 19;
inline constexpr TFieldType ftFmtBCD = 20;
inline constexpr TFieldType ftDate = 21;
inline constexpr TFieldType ftTime = 22;
inline constexpr TFieldType ftDateTime = 23;
inline constexpr TFieldType ftSQLTimeStamp = 24;
inline constexpr TFieldType ftSQLTimeStampOffset = 25;
inline constexpr TFieldType ftBoolean = 26;
inline constexpr TFieldType ftBytes = 27;
inline constexpr TFieldType ftVarBytes = 28;
inline constexpr TFieldType ftExtVarBytes = 29;
inline constexpr TFieldType ftBlob = 30;
inline constexpr TFieldType ftMemo = 31;
inline constexpr TFieldType ftWideMemo = 32;
inline constexpr TFieldType ftObject = 34;
inline constexpr TFieldType ftArray = 36;
inline constexpr TFieldType ftTable = 37;
inline constexpr TFieldType ftGuid = 38;
inline constexpr TFieldType ftCursor = 39;
inline constexpr TFieldType ftXML = 40;

// The highest data-type code the framework defines.
inline constexpr TFieldType kLastFieldType = ftXML;

// Classes of data-type codes, for the places that treat a whole class alike.
// Text: the string and fixed-char codes (8-bit and UTF-16) and both memo codes.
constexpr bool IsTextType(int t) {
  return (t >= ftString && t <= ftFixedWideChar) || t == ftMemo || t == ftWideMemo;
}
// Whole numbers of 8 to 64 bits, signed or not.
constexpr bool IsIntegerType(int t) {
  return t >= ftInt8 && t <= ftUInt64;
}
// Binary floating point: single, double, extended.
constexpr bool IsFloatType(int t) {
  return t >= ftSingle && t <= ftExtended;
}
// Every number: integers, floating point, currency and both BCD codes.
constexpr bool IsNumberType(int t) {
  return t >= ftInt8 && t <= ftFmtBCD;
}
// The codes held as a TDateTime: date, time of day, date with time.
constexpr bool IsDateType(int t) {
  return t >= ftDate && t <= ftDateTime;
}
// The codes that carry both a date and a time of day.
constexpr bool IsTimeStampType(int t) {
  return t == ftDateTime || t == ftSQLTimeStamp || t == ftSQLTimeStampOffset;
}
// Byte strings: fixed and variable bytes and the binary blob (not the memos).
constexpr bool IsBinaryType(int t) {
  return (t >= ftBytes && t <= ftBlob);
}

// A readable name of a data-type code for messages and listings: "String",
// "Int32", "WideMemo", ...; "Unknown(<code>)" for a number outside the list.
std::string DataTypeName(int code);
// True for the codes 1..40 that the framework defines (not 33 or 35).
bool IsKnownDataType(int code);

// Property numbers of SetProp/GetProp. A number a class does not know goes to
// its base class.
inline constexpr int prConnectionTimeout = 4;
inline constexpr int prFetchAll = 12;
inline constexpr int prDatabase = 24;
inline constexpr int prMaxStringSize = 26;
inline constexpr int prLastInsertId = 35;  // last identity value
inline constexpr int prExtendedFieldsInfo = 37;
inline constexpr int prCommandTimeout = 89;
inline constexpr int prUseUnicode = 90;
inline constexpr int prColumnWiseBinding = 1009;
inline constexpr int prCollatingSequence = 2001;
inline constexpr int prDirect = 2002;
inline constexpr int prDBFFormat = 2003;
inline constexpr int prCodePage = 2004;      // DBF: code page of every table ("" their own)
inline constexpr int prTrimLongText = 2005;  // DBF: cut text longer than its field
inline constexpr int prBadValues = 2006;     // DBF: 0 an unreadable value fails, 1 reads as NULL
inline constexpr int prReadOnly = 2007;      // DBF: every table opened for reading only
inline constexpr int prODBCDriver = 2008;    // DBF driver mode: the ODBC driver's name

// Command cursor states. Everything above csPrepared means a statement has run
// and rows may be fetched; the commands compare with "> csPrepared".
using TCursorState = int;
inline constexpr TCursorState csInactive = 0;
inline constexpr TCursorState csPrepared = 3;
inline constexpr TCursorState csExecuted = 7;  // a row-returning statement ran, rows remain
inline constexpr TCursorState csFetched = 10;  // every row has been read

// Statement kinds set by a command's SQL parsing.
using TStatementType = int;
inline constexpr TStatementType stOther = 1;
inline constexpr TStatementType stSelect = 2;
inline constexpr TStatementType stInsert = 4;
inline constexpr TStatementType stUpdate = 5;
inline constexpr TStatementType stDelete = 6;

}  // namespace xb
