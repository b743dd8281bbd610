/*
 * Pins down the SQLite type mapping from the outside. The first tests check the code given to a
 * declared name or storage class, the registered descriptions and the type a column is held in.
 * The next runs mapping rules through those tables, and the last ones call the date converters
 * directly in both directions. Most tests walk a table of rows and trace the row's key, so a
 * failure names its row. The registry and the manager are shared by the whole process, so tests
 * must not depend on a fresh state.
 */
#include "sqlite/sqlite_map_rules.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/datetime.h"
#include "contract/errors.h"

namespace xb {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Declared type names (length and scale split off, letter case as the record set passes
// it) -> database type. Rows in the order of the rules, each rule's boundary included.
TEST(SQLiteMapRulesTest, DeclaredTypeNamesMapToDatabaseTypes) {
  struct Case {
    const char* name;
    std::uint16_t db_type;
  };
  // Codes are written as numbers, so renumbering a constant fails here. SMALLINTEGER shows that a
  // prefix is enough, and TEXTS and BLOBS show that those names must match exactly. INT2, INT8 and
  // INT64 expect the codes of SmallInt and Unsigned BigInt, not their own.
  const Case cases[] = {
      {"NULL", 605},
      {"INT2", 608},
      {"SMALLINT", 608},
      {"SMALL INT", 608},
      {"SMALLINTEGER", 608},
      {"TINYINT", 606},
      {"TINY INT", 606},
      {"BIGINT", 611},
      {"BIG INT", 611},
      {"UNSIGNED BIGINT", 612},
      {"UNSIGNED BIG INT", 612},
      {"INT8", 612},
      {"INT64", 612},
      {"INTEGER", 601},
      {"INT", 609},
      {"MEDIUMINT", 610},
      {"MEDIUM INT", 610},
      {"POINT", 609},  // contains INT
      {"INT4", 609},
      {"NVARCHAR", 616},
      {"VARCHAR", 616},
      {"NCHAR", 615},
      {"CHARACTER", 615},
      {"CHAR", 615},
      {"TEXT", 603},
      {"TINYTEXT", 605},
      {"TEXTS", 605},
      {"CLOB", 617},
      {"CLOB2", 617},
      {"BLOB", 604},
      {"BLOBS", 605},
      {"FLOAT", 618},
      {"FLOAT8", 618},
      {"REAL", 602},
      {"DOUBLE", 619},
      {"DOUBLE PRECISION", 619},
      {"NUMERIC", 620},
      {"DECIMAL", 621},
      {"NUMBER", 622},
      {"MONEY", 623},
      {"BOOL", 624},
      {"BOOLEAN", 624},
      {"BINARY", 625},
      {"VARBINARY", 626},
      {"DATE", 627},
      {"TIME", 628},
      {"DATETIME", 629},
      {"TIMESTAMP", 630},
      {"integer", 605},  // comparisons are case-sensitive
      {"Text", 605},
      {"JSON", 605},
      {"", 605},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TSQLiteConverterManager::GetDBType(std::string_view(c.name)), c.db_type);
  }
  // Storage classes of sqlite3_column_type.
  const std::uint16_t by_class[] = {605, 601, 618, 603, 604, 605, 605};
  // The index is the storage class itself. SQLite uses 1 to 5, with 5 for null, so 0 and 6 probe
  // just outside the range.
  for (int storage_class = 0; storage_class <= 6; ++storage_class) {
    SCOPED_TRACE(storage_class);
    EXPECT_EQ(TSQLiteConverterManager::GetDBType(storage_class),
              by_class[static_cast<std::size_t>(storage_class)]);
  }
  EXPECT_EQ(TSQLiteConverterManager::GetDBType(-1), 605);
}

TEST(SQLiteMapRulesTest, DatabaseTypesAreRegisteredInOrderWithTheirMeasures) {
  // Called for its side effect: it registers the types, so this test also works when run alone.
  TSQLiteConverterManager::Instance();
  std::vector<std::uint16_t> codes;
  for (const TDBTypeInfo& info : TDBTypeInfos::Global().Items()) {
    // The registry is global and may hold types of other providers, so only the SQLite range is
    // compared.
    if (info.Code >= 601 && info.Code <= 630)
      codes.push_back(info.Code);
  }
  // SmallInt (608) is registered before Int2 (607), so the sequence is not plainly ascending.
  std::vector<std::uint16_t> expected = {601, 602, 603, 604, 605, 606, 608, 607};
  for (std::uint16_t code = 609; code <= 630; ++code)
    expected.push_back(code);
  EXPECT_EQ(codes, expected);

  struct Case {
    std::uint16_t code;
    const char* name;
    bool has_length;
    bool has_scale;
  };
  // Covers each combination of measures in use: none, length only, and length with scale.
  const Case cases[] = {{601, "Integer", false, false},         {605, "Unknown", false, false},
                        {612, "Unsigned BigInt", false, false}, {615, "Char", true, false},
                        {616, "VarChar", true, false},          {620, "Numeric", true, true},
                        {621, "Decimal", true, true},           {622, "Number", true, true},
                        {625, "Binary", true, false},           {626, "VarBinary", true, false},
                        {630, "Timestamp", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const TDBTypeInfo* info = TDBTypeInfos::Global().Find(c.code);
    // Stops the test here, because the next lines dereference the pointer.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Name, c.name);
    EXPECT_EQ(info->HasLength, c.has_length);
    EXPECT_EQ(info->HasScale, c.has_scale);
  }
  // Registering again keeps one entry per code.
  RegisterSQLiteDBTypes();
  int count = 0;
  // The comparison adds 1 for a match and 0 otherwise, so a second VarChar entry would give 2.
  for (const TDBTypeInfo& info : TDBTypeInfos::Global().Items())
    count += info.Code == 616;
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TSQLiteConverterManager::Instance().GetDBProvider(), 600);
}

// Which type a column is held in when a rule asks for `dest`; ftUnknown: no converter.
TEST(SQLiteMapRulesTest, FetchConvertersChooseTheHeldType) {
  const TConverterManager& m = TSQLiteConverterManager::Instance();
  struct Case {
    std::uint16_t db_type;
    int length;
    int scale;
    TFieldType dest;
    TFieldType held;
  };
  // A length or scale of -1 means unknown. Numeric with 3, 7 and 12 digits asked for as ftInt16
  // walks through the three length ranges and is held as ftInt16, ftInt32 and ftInt64. Scale 2
  // finds no integer destination and scale 0 no ftDouble, which shows both sides of the split by
  // scale.
  const Case cases[] = {
      {kSQLiteNumeric, 3, 0, ftInt16, ftInt16},
      {kSQLiteNumeric, 3, 0, ftInt32, ftInt32},
      {kSQLiteNumeric, 7, 0, ftInt16, ftInt32},
      {kSQLiteNumeric, 7, 0, ftUInt64, ftInt64},
      {kSQLiteNumeric, 12, 0, ftInt16, ftInt64},
      {kSQLiteDecimal, 40, 0, ftInt8, ftInt64},
      {kSQLiteNumber, 10, 2, ftInt16, ftUnknown},
      {kSQLiteNumeric, 10, 2, ftInt64, ftUnknown},
      {kSQLiteNumeric, 10, 2, ftDouble, ftDouble},
      {kSQLiteNumeric, 10, 2, ftCurrency, ftCurrency},
      {kSQLiteNumeric, 10, 2, ftBCD, ftBCD},
      {kSQLiteNumeric, 10, 2, ftFmtBCD, ftFmtBCD},
      {kSQLiteNumeric, 10, 0, ftDouble, ftUnknown},
      {kSQLiteNumeric, -1, -1, ftInt16, ftInt16},  // unknown measures match any range
      {kSQLiteUnknown, -1, -1, ftBoolean, ftUInt16},
      {kSQLiteUnknown, -1, -1, ftInt8, ftInt32},
      {kSQLiteUnknown, -1, -1, ftString, ftMemo},
      {kSQLiteText, -1, -1, ftString, ftMemo},
      {kSQLiteText, -1, -1, ftWideString, ftWideMemo},
      {kSQLiteText, -1, -1, ftDate, ftDate},
      {kSQLiteClob, -1, -1, ftWideMemo, ftWideMemo},
      {kSQLiteClob, -1, -1, ftDate, ftUnknown},
      {kSQLiteInteger, -1, -1, ftInt16, ftInt64},
      {kSQLiteTinyInt, -1, -1, ftInt8, ftInt16},
      {kSQLiteTinyInt, -1, -1, ftUInt32, ftInt32},
      {kSQLiteInt2, -1, -1, ftInt16, ftInt16},
      {kSQLiteMediumInt, -1, -1, ftUInt16, ftInt32},
      {kSQLiteInt64, -1, -1, ftInt32, ftInt64},
      {kSQLiteInt, -1, -1, ftCurrency, ftDouble},
      {kSQLiteInt, -1, -1, ftDateTime, ftUnknown},
      {kSQLiteVarBinary, 10, -1, ftWideString, ftWideString},
      {kSQLiteDateTime, -1, -1, ftDate, ftDate},
      {kSQLiteTimestamp, -1, -1, ftExtended, ftExtended},
      {kSQLiteDate, -1, -1, ftTime, ftUnknown},
      {kSQLiteReal, -1, -1, ftDouble, ftUnknown},
      {kSQLiteVarChar, 20, -1, ftString, ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.db_type << " (" << c.length << "," << c.scale << ") as " << c.dest);
    const TFetchConverter* conv = m.FindFetchConverter(c.db_type, c.length, c.scale, c.dest);
    // A missing converter is turned into ftUnknown, so hits and misses share one expected column.
    EXPECT_EQ(conv == nullptr ? ftUnknown : conv->InternalDataType, c.held);
  }
}

TEST(SQLiteMapRulesTest, RulesResolveThroughTheConverterTables) {
  TSQLiteMapRules rules;
  // Lengths 1 to 18 with scale 0 only; the two calls below fall inside and outside this range.
  rules.AddDBTypeRule(kSQLiteNumeric, 1, 18, 0, 0, ftInt16);
  rules.AddDBTypeRule(kSQLiteReal, ftDateTime);
  rules.AddFieldNameRule("flag", ftBoolean);

  TFetchMapping m;
  // The rule supplies the shown type ftInt16, while the 12 digits select the converter that holds
  // the column as ftInt64.
  ASSERT_TRUE(rules.DetectFetchMapping("n", kSQLiteNumeric, 12, 0, ftFmtBCD, m));
  EXPECT_EQ(m.DataType, ftInt16);
  EXPECT_EQ(m.InternalDataType, ftInt64);
  EXPECT_EQ(m.Length, 12);
  EXPECT_EQ(m.OnDemandConverter, nullptr);
  // Scale 2 is outside the rule's 0 to 0, and the column name n does not match the flag rule
  // either, so nothing applies.
  EXPECT_FALSE(rules.DetectFetchMapping("n", kSQLiteNumeric, 10, 2, ftFmtBCD, m));

  // A REAL column has no fetch converter: it stays a float and the on-demand converter
  // shows it as a date-time.
  ASSERT_TRUE(rules.DetectFetchMapping("d", kSQLiteReal, -1, -1, ftDouble, m));
  EXPECT_EQ(m.FetchConverter, nullptr);
  EXPECT_EQ(m.InternalDataType, ftDouble);
  ASSERT_NE(m.OnDemandConverter, nullptr);
  // Comparing function addresses proves which converter was chosen and that the reading and
  // writing sides are not swapped.
  EXPECT_EQ(m.OnDemandConverter->Read, &TSQLiteDataConverters::RealToDateTime);
  EXPECT_EQ(m.OnDemandConverter->Write, &TSQLiteDataConverters::DateTimeToReal);

  // The rule was added for flag in lower case, so this also shows that field names match
  // regardless of case.
  ASSERT_TRUE(rules.DetectFetchMapping("FLAG", kSQLiteUnknown, -1, -1, ftString, m));
  EXPECT_EQ(m.DataType, ftBoolean);
  EXPECT_EQ(m.InternalDataType, ftUInt16);

  // No rule above leads to the Unix-time pair, so it is looked up directly.
  const TOnDemandConverter* unix_time =
      TSQLiteConverterManager::Instance().FindOnDemandConverter(ftInt32, ftDateTime);
  ASSERT_NE(unix_time, nullptr);
  EXPECT_EQ(unix_time->Read, &TSQLiteDataConverters::IntToDateTime);
  EXPECT_EQ(unix_time->Write, &TSQLiteDataConverters::DateTimeToInt);

  // Adding a rule checks its ranges against the registered flags. Integer has no length at all;
  // VarChar accepts the length range 1 to 10 but fails on the scale.
  EXPECT_THAT([&] { rules.AddDBTypeRule(kSQLiteInteger, 1, 10, -1, -1, ftInt16); },
              ThrowsMessage<EDatabaseError>("Database type Integer has no length"));
  EXPECT_THAT([&] { rules.AddDBTypeRule(kSQLiteVarChar, 1, 10, 0, 2, ftString); },
              ThrowsMessage<EDatabaseError>("Database type VarChar has no scale"));
}

// Runs a converter that must succeed. The info refers to the local dest, so what the function
// writes there is what gets returned.
Variant Convert(TConvertFunction f, const Variant& source) {
  Variant dest;
  TConvertInfo info{source, dest};
  EXPECT_EQ(f(info), csSuccess);
  return dest;
}

std::string DateTimeText(const Variant& v) {
  // Checked first, so a converter that left a plain number in the result is reported as such and
  // not only as a text mismatch.
  EXPECT_EQ(v.VarType(), varDate);
  return DateTimeToStr(v.AsDateTime());
}

TEST(SQLiteMapRulesTest, JulianDatesReadAsWholeDaysAndWriteAsDayNumberMinusHalf) {
  struct Read {
    double julian;
    const char* date_time;
  };
  // A Julian day starts at noon, so midnight has the fraction .5. Adding 0.5 and dropping the
  // fraction gives the day: 2451544.5 becomes 2451545, which is 2000-01-01, while 2451544.4
  // becomes 2451544.9 and so falls on the day before. The last two rows are the first and last
  // dates accepted.
  const Read reads[] = {
      {2451545.0, "2000-01-01 00:00:00"},  {2451544.5, "2000-01-01 00:00:00"},
      {2451544.4, "1999-12-31 00:00:00"},  {2415018.5, "1899-12-30 00:00:00"},
      {2415018.49, "1899-12-29 00:00:00"}, {1721425.5, "0001-01-01 00:00:00"},
      {5373483.5, "9999-12-31 00:00:00"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.julian);
    EXPECT_EQ(DateTimeText(Convert(&TSQLiteDataConverters::RealToDateTime, Variant(r.julian))),
              r.date_time);
  }
  // The first value falls on the day before 0001-01-01 and the second is the day after 9999-12-31.
  // The converter is called directly because Convert expects a success status.
  for (double bad : {1721424.4, 5373484.5, 0.0, -1.0}) {
    SCOPED_TRACE(bad);
    Variant dest;
    const Variant source(bad);
    TConvertInfo info{source, dest};
    EXPECT_THROW(TSQLiteDataConverters::RealToDateTime(info), EConvertError);
  }

  struct Write {
    TDateTime value;
    double julian;
  };
  // The 15:30 row shows that the time is dropped. The 1899-12-29 23:00 row lies before day zero of
  // TDateTime and must still give its own date, not the next one.
  const Write writes[] = {
      {EncodeDateTime(2000, 1, 1, 15, 30, 0, 0), 2451544.5},
      {EncodeDate(1899, 12, 30), 2415018.5},
      {EncodeDateTime(1899, 12, 29, 23, 0, 0, 0), 2415017.5},
      {EncodeDate(1970, 1, 1), 2440587.5},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.julian);
    const Variant stored =
        Convert(&TSQLiteDataConverters::DateTimeToReal, Variant::FromDateTime(w.value));
    EXPECT_EQ(stored.VarType(), varDouble);
    // Exact comparison works because a day number ending in .5 has an exact double representation.
    EXPECT_EQ(stored.AsDouble(), w.julian);
    // The round trip returns the date alone, so it is compared with DateOf and not with the
    // original value.
    EXPECT_EQ(Convert(&TSQLiteDataConverters::RealToDateTime, stored).AsDateTime(),
              DateOf(w.value));
  }
}

TEST(SQLiteMapRulesTest, UnixTimesReadAndWriteAsSeconds) {
  struct Read {
    std::int32_t seconds;
    const char* date_time;
  };
  // Includes both ends of the 32-bit range and a count before 1970. The lowest value is written as
  // a subtraction because 2147483648 does not fit in an int, and the minus sign is applied only
  // after the literal.
  const Read reads[] = {
      {0, "1970-01-01 00:00:00"},          {86400, "1970-01-02 00:00:00"},
      {-1, "1969-12-31 23:59:59"},         {946729800, "2000-01-01 12:30:00"},
      {2147483647, "2038-01-19 03:14:07"}, {-2147483647 - 1, "1901-12-13 20:45:52"},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.seconds);
    EXPECT_EQ(DateTimeText(Convert(&TSQLiteDataConverters::IntToDateTime, Variant(r.seconds))),
              r.date_time);
  }

  struct Write {
    TDateTime value;
    std::int32_t seconds;
  };
  // The 600 and 400 millisecond rows show rounding to the nearest second, up to 1 and down to 0,
  // where truncation would give 0 for both.
  const Write writes[] = {
      {EncodeDateTime(1970, 1, 1, 0, 0, 0, 600), 1},
      {EncodeDateTime(1970, 1, 1, 0, 0, 0, 400), 0},
      {EncodeDateTime(1969, 12, 31, 23, 59, 59, 0), -1},
      {EncodeDateTime(2038, 1, 19, 3, 14, 7, 0), 2147483647},
      // One second past the 32-bit range keeps the low 32 bits.
      {EncodeDateTime(2038, 1, 19, 3, 14, 8, 0), -2147483647 - 1},
  };
  for (const Write& w : writes) {
    SCOPED_TRACE(w.seconds);
    const Variant stored =
        Convert(&TSQLiteDataConverters::DateTimeToInt, Variant::FromDateTime(w.value));
    // The stored value must be a 32-bit integer variant, since the on-demand pair is registered
    // for ftInt32.
    EXPECT_EQ(stored.VarType(), varInteger);
    EXPECT_EQ(stored.AsInteger(), w.seconds);
  }
}

}  // namespace
}  // namespace xb
