// The three output formats on hand-made cells, and the value rendering they share.

#include "cli/row_writer.h"

#include <cmath>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/value_text.h"
#include "contract/blob.h"
#include "contract/data_types.h"
#include "contract/datetime.h"
#include "contract/variant.h"

namespace xb::cli {
namespace {

// The raw text goes in; quoting, escaping and padding are the format's work, so each test can
// compare the exact output.
TCell Text(const std::string& s) {
  return {TValueKind::kText, s};
}
// The digits arrive as finished text. Only the kind makes the formats write them bare in JSON and
// INSERT and align them right in the tables.
TCell Number(const std::string& s) {
  return {TValueKind::kNumber, s};
}
// The kind makes this cell NULL, not its empty text: Text("") is another value, which CSV writes
// as "" and JSON as an empty string.
const TCell kNull{TValueKind::kNull, ""};

// Passes one whole result through a new writer with default options. End has to come before the
// stream is read, since the table format may hold its rows until then.
std::string Write(TOutputFormat format, const std::vector<TColumn>& columns,
                  const std::vector<std::vector<TCell>>& rows, std::size_t window = 1000) {
  std::ostringstream out;
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(format, out, window);
  writer->Begin(columns);
  for (const auto& row : rows)
    writer->Row(row);
  writer->End();
  return out.str();
}

// The first row ends in a NULL and so in a bare comma, while the empty text of the second row
// becomes "". Outer blanks need no quotes, but a lone CR does, because a reader could take it for
// a line end.
TEST(CsvFormat, QuotesOnlyWhatNeedsItAndKeepsNullApartFromEmptyText) {
  const std::string csv =
      Write(TOutputFormat::kCsv, {{"ID", ftInt32}, {"NAME, FULL", ftString}, {"NOTE", ftMemo}},
            {{Number("1"), Text("Ann"), kNull},
             {Number("-2.5"), Text("say \"hi\""), Text("")},
             {Number("3"), Text("two\nlines"), Text(" padded ")},
             {kNull, Text("a,b"), Text("cr\rhere")}});
  EXPECT_EQ(csv,
            "ID,\"NAME, FULL\",NOTE\r\n"
            "1,Ann,\r\n"
            "-2.5,\"say \"\"hi\"\"\",\"\"\r\n"
            "3,\"two\nlines\", padded \r\n"
            ",\"a,b\",\"cr\rhere\"\r\n");
}

TEST(JsonFormat, OneObjectPerRowWithTypedValuesAndEscapes) {
  const std::string json =
      Write(TOutputFormat::kJsonLines,
            {{"ID", ftInt32}, {"OK", ftBoolean}, {"T", ftString}, {"B", ftBlob}, {"D", ftDate}},
            {{Number("7"),
              {TValueKind::kBoolean, "true"},
              Text("q\"b\\s/\n\t\x01\x1f é"),
              {TValueKind::kBinary, "00ff"},
              {TValueKind::kDate, "2024-05-01"}},
             {kNull, {TValueKind::kBoolean, "false"}, Text(""), kNull, kNull}});
  EXPECT_EQ(json,
            "{\"ID\":7,\"OK\":true,\"T\":\"q\\\"b\\\\s/\\n\\t\\u0001\\u001f é\",\"B\":\"00ff\","
            "\"D\":\"2024-05-01\"}\n"
            "{\"ID\":null,\"OK\":false,\"T\":\"\",\"B\":null,\"D\":null}\n");
}

TEST(JsonFormat, ColumnNamesAreEscapedAndMalformedUtf8IsReplaced) {
  // Names go through the same escaping as values; an unescaped quote in a column name would end
  // the key early.
  EXPECT_EQ(Write(TOutputFormat::kJsonLines, {{"a\"b", ftString}}, {{Text("x")}}),
            "{\"a\\\"b\":\"x\"}\n");
  // 8-bit bytes that were never decoded would make the line invalid JSON.
  EXPECT_EQ(JsonString("\xC9t\xE9\xE2\x82"),
            "\"\xEF\xBF\xBDt\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Well-formed sequences of two, three and four bytes stay untouched, among them a U+FFFD that
  // was in the text already.
  EXPECT_EQ(JsonString("\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80"),
            "\"\xC3\xA9\xEF\xBF\xBD\xF0\x9F\x98\x80\"");
}

// NAME is 8 columns wide because of "tab here", whose tab is written as one blank. The two wide
// characters fill 4 of them, so 4 blanks of padding and the 2 between columns follow. The NULL in
// the last column adds nothing, as that column is not padded.
TEST(TableFormat, AlignsColumnsNumbersRightAndCountsWideCharacters) {
  const std::string table =
      Write(TOutputFormat::kTable, {{"ID", ftInt32}, {"NAME", ftString}, {"X", ftString}},
            {{Number("1"), Text("Ann"), Text("a")},
             {Number("100"), Text("\xE6\x9D\x8E\xE5\x9B\x9B"), kNull},  // two wide characters
             {Number("2"), Text("tab\there"), Text("z")}});
  EXPECT_EQ(table,
            "ID   NAME      X\n"
            "---  --------  -\n"
            "  1  Ann       a\n"
            "100  \xE6\x9D\x8E\xE5\x9B\x9B      \n"
            "  2  tab here  z\n");
}

// After "a" and "bb" the first column is fixed at 2. "cccc" is written in full and pushes its
// neighbour to the right instead of being cut, because the lines above are already out.
TEST(TableFormat, WidthsAreFixedAfterTheWindowSoRowsStream) {
  // A window of two rows: the third, wider row does not widen the columns.
  const std::string table =
      Write(TOutputFormat::kTable, {{"N", ftString}, {"M", ftString}},
            {{Text("a"), Text("1")}, {Text("bb"), Text("2")}, {Text("cccc"), Text("3")}}, 2);
  EXPECT_EQ(table,
            "N   M\n"
            "--  -\n"
            "a   1\n"
            "bb  2\n"
            "cccc  3\n");
}

// A cell takes at most 60 columns: of the 100 characters 59 remain, and the ellipsis takes the
// last place. The second check makes sure that no run of 60 got through.
TEST(TableFormat, LongCellsAreCutWithAnEllipsis) {
  const std::string table =
      Write(TOutputFormat::kTable, {{"M", ftMemo}}, {{Text(std::string(100, 'x'))}});
  EXPECT_NE(table.find(std::string(59, 'x') + "\xE2\x80\xA6\n"), std::string::npos) << table;
  EXPECT_EQ(table.find(std::string(60, 'x')), std::string::npos);
}

// Without rows the widths come from the names alone, and End has to write the header that was held
// back.
TEST(TableFormat, EmptyResultStillShowsTheHeader) {
  EXPECT_EQ(Write(TOutputFormat::kTable, {{"NAME", ftString}}, {}), "NAME\n----\n");
}

// A backslash followed by n in the text becomes \\n, while a real LF becomes \n, so a reader can
// tell them apart. Quotes and commas mean nothing in TSV and stay bare.
TEST(TsvAndInsertFormats, EscapesAndLiteralsOfEveryKind) {
  // TSV: one line per row whatever the text holds; a backslash stays apart from an escape.
  EXPECT_EQ(Write(TOutputFormat::kTsv, {{"A\tB", ftString}, {"C", ftString}},
                  {{Text("x\\n\ty\r\nz"), kNull}, {Text(""), Text("\"q\",")}}),
            "A\\tB\tC\nx\\\\n\\ty\\r\\nz\t\n\t\"q\",\n");
  // One cell of each kind: the kind decides between a bare word, a quoted string and X'..'. The
  // quotes inside O'Neil '' are doubled one by one, and empty bytes still give X'' and not NULL.
  const std::string insert = Write(TOutputFormat::kInsert, {{"a", ftString}},
                                   {{kNull,
                                     Number("-1.5e+20"),
                                     {TValueKind::kBoolean, "true"},
                                     {TValueKind::kBoolean, "false"},
                                     {TValueKind::kDate, "2024-02-29"},
                                     {TValueKind::kDateTime, "1999-01-02 03:04:05"},
                                     Text("O'Neil ''"),
                                     {TValueKind::kBinary, ""},
                                     {TValueKind::kBinary, "00ab"}}});
  EXPECT_EQ(insert,
            "INSERT INTO \"table\" VALUES(NULL,-1.5e+20,TRUE,FALSE,'2024-02-29',"
            "'1999-01-02 03:04:05','O''Neil ''''',X'',X'00ab');\n");
  EXPECT_EQ(SqlIdentifier("a\"b"), "\"a\"\"b\"");
}

// Here the NULL text is set, and it counts as a cell like any other. The escaped a\|b is 4 wide
// and sets the first column; the second is 3 wide although its longest value, 10, has only 2
// characters.
TEST(TableFormat, BoxAndMarkdownFrameTheSameLayout) {
  TWriterOptions options;
  options.null_text = "-";
  std::ostringstream out;
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(TOutputFormat::kMarkdown, out, options);
  writer->Begin({{"N", ftString}, {"V", ftInt32}});
  writer->Row({Text("a|b"), Number("10")});
  writer->Row({kNull, Number("7")});
  writer->End();
  // Markdown wants three dashes under each name, and '|' in a cell escaped.
  EXPECT_EQ(out.str(),
            "| N    | V   |\n"
            "|------|-----|\n"
            "| a\\|b |  10 |\n"
            "| -    |   7 |\n");
  // A frame without rows keeps its top, header, separator and bottom lines; the header is padded
  // by one blank on each side.
  EXPECT_EQ(Write(TOutputFormat::kBox, {{"NAME", ftString}}, {}),
            "\u250C\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n"
            "\u2502 NAME \u2502\n"
            "\u251C\u2500\u2500\u2500\u2500\u2500\u2500\u2524\n"
            "\u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n");
}

// One line of the table below: a column type and a value go in, the kind and text of the cell must
// come out. The name in what appears in the trace when a case fails.
struct RenderCase {
  const char* what;
  int data_type;
  Variant value;
  TValueKind kind;
  std::string text;
};

// The column type and the value decide together: the integer 1 in a boolean column is true, and
// text in a date column is a date only if it reads as one. 9007199254740993 is 2^53 + 1, which a
// detour through double would change. NaN turns into NULL, as JSON has no number for it.
// 23:59:59.999 rounds up to the next second and so carries into the next year.
TEST(RenderValue, TypesBecomeTheirJsonForms) {
  auto memo = std::make_shared<TBlob>(true);
  memo->SetAsWideString(u"line1\nZ\u00fcrich");
  auto binary = std::make_shared<TBlob>(false);
  const std::uint8_t bytes[] = {0x00, 0xAB, 0x1A};
  binary->Write(0, bytes, 3);
  const RenderCase cases[] = {
      {"null", ftString, Variant::Null(), TValueKind::kNull, ""},
      {"empty", ftInt32, Variant(), TValueKind::kNull, ""},
      {"int", ftInt32, Variant(std::int32_t{-42}), TValueKind::kNumber, "-42"},
      {"int64", ftInt64, Variant(std::int64_t{9007199254740993}), TValueKind::kNumber,
       "9007199254740993"},
      {"double", ftDouble, Variant(0.1), TValueKind::kNumber, "0.1"},
      {"big double", ftDouble, Variant(1e20), TValueKind::kNumber, "1e+20"},
      {"nan", ftDouble, Variant(std::nan("")), TValueKind::kNull, ""},
      {"currency", ftCurrency, Variant::FromCurrency(-5), TValueKind::kNumber, "-0.0005"},
      {"bool column", ftBoolean, Variant(std::int64_t{1}), TValueKind::kBoolean, "true"},
      {"bool value", ftUnknown, Variant(false), TValueKind::kBoolean, "false"},
      {"date", ftDate, Variant::FromDateTime(EncodeDate(2024, 2, 29)), TValueKind::kDate,
       "2024-02-29"},
      {"date-time rounds", ftDateTime,
       Variant::FromDateTime(EncodeDateTime(2023, 12, 31, 23, 59, 59, 999)), TValueKind::kDateTime,
       "2024-01-01 00:00:00"},
      {"date-time", ftSQLTimeStamp, Variant::FromDateTime(EncodeDateTime(1999, 1, 2, 3, 4, 5, 0)),
       TValueKind::kDateTime, "1999-01-02 03:04:05"},
      {"date as text", ftDate, Variant("2001-02-03"), TValueKind::kDate, "2001-02-03"},
      {"no date in text", ftDate, Variant("NotAYear"), TValueKind::kText, "NotAYear"},
      {"utf-16 text", ftWideString, Variant(u"\u0416x"), TValueKind::kText, "\xD0\x96x"},
      {"memo", ftWideMemo, Variant(memo), TValueKind::kText, "line1\nZ\xC3\xBCrich"},
      {"blob", ftBlob, Variant(binary), TValueKind::kBinary, "00ab1a"},
      {"bytes", ftVarBytes, Variant(TBytes{0x01, 0xFE}), TValueKind::kBinary, "01fe"},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TCell cell = RenderValue(c.data_type, c.value);
    EXPECT_EQ(cell.kind, c.kind);
    EXPECT_EQ(cell.text, c.text);
  }
}

// A row of values is written as the cells RenderValue makes of them: every format, with and
// without a NULL text, on values that are quoted, escaped, empty, NULL or not finite.
TEST(RowValues, WriteWhatTheRenderedCellsWrite) {
  // The rows are picked to upset a shortcut: text with a comma, quotes, line ends, a tab and a
  // backslash, words that fit neither their date nor their boolean column, a number of 24 digits,
  // and empty bytes beside NULL.
  const std::vector<TColumn> columns = {{"ID", ftInt32}, {"T", ftWideString}, {"N", ftFmtBCD},
                                        {"D", ftDate},   {"B", ftBoolean},    {"X", ftVarBytes},
                                        {"W", ftString}};
  const std::vector<std::vector<Variant>> rows = {
      {Variant(1), Variant::FromUtf8("plain"), Variant(2.5),
       Variant::FromDateTime(EncodeDate(2024, 2, 29)), Variant(true), Variant(TBytes{1}),
       Variant("w")},
      {Variant::Null(), Variant::FromUtf8("a,b \"q\"\r\n\ttab\\"), Variant(std::nan("")),
       Variant("NotAYear"), Variant("maybe"), Variant::Null(), Variant("")},
      {Variant(-7), Variant::FromUtf8(""), Variant("123456789012345678901234"),
       Variant::FromDateTime(EncodeDate(1, 1, 1)), Variant(false), Variant(TBytes{}),
       Variant::FromUtf8("\xC3\xA9,")},
  };
  for (const std::string null_text : {"", "NULL"}) {
    for (const TOutputFormat format :
         {TOutputFormat::kCsv, TOutputFormat::kTsv, TOutputFormat::kJson, TOutputFormat::kJsonLines,
          TOutputFormat::kTable, TOutputFormat::kBox, TOutputFormat::kMarkdown,
          TOutputFormat::kInsert}) {
      SCOPED_TRACE(FormatName(format) + " / " + null_text);
      TWriterOptions options;
      options.null_text = null_text;
      // Two writers with equal options run side by side, one fed with rendered cells and one with
      // the values. Each has its own stream, so the whole outputs can be compared at the end.
      std::ostringstream by_cells;
      std::ostringstream by_values;
      std::unique_ptr<TRowWriter> cells_writer = MakeRowWriter(format, by_cells, options);
      std::unique_ptr<TRowWriter> values_writer = MakeRowWriter(format, by_values, options);
      cells_writer->Begin(columns);
      values_writer->Begin(columns);
      for (const std::vector<Variant>& row : rows) {
        std::vector<TCell> cells;
        for (std::size_t i = 0; i < row.size(); ++i)
          cells.push_back(RenderValue(columns[i].data_type, row[i]));
        cells_writer->Row(cells);
        values_writer->Values(columns, row);
      }
      cells_writer->End();
      values_writer->End();
      EXPECT_EQ(by_values.str(), by_cells.str());
      // Two empty outputs would be equal as well; this makes sure that the rows were written at
      // all.
      EXPECT_NE(by_values.str().find("plain"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace xb::cli
