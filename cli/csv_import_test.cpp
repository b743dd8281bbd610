// CSV records as .import reads them, and the column types it gives a new table.

#include "cli/csv_import.h"

#include <sstream>

#include <gtest/gtest.h>

namespace xb::cli {
namespace {

// The fields of every record, NULL shown as "<null>".
std::vector<std::vector<std::string>> Records(const std::string& text) {
  std::istringstream in(text);
  TCsvReader reader(in);
  std::vector<std::vector<std::string>> out;
  std::vector<TCsvField> record;
  while (reader.Next(record)) {
    out.emplace_back();
    for (const TCsvField& f : record)
      out.back().push_back(f.null ? "<null>" : f.text);
  }
  return out;
}

TEST(CsvReader, QuotesLineEndsAndNullAsCsvModeWritesThem) {
  using R = std::vector<std::vector<std::string>>;
  EXPECT_EQ(Records("a,b\r\n1,\"x, \"\"y\"\"\"\r\n,\"\"\r\n"),
            (R{{"a", "b"}, {"1", "x, \"y\""}, {"<null>", ""}}));
  // A quoted line end stays in the field; LF alone ends a record; no line end at the end.
  EXPECT_EQ(Records("\"two\r\nlines\",z\nlast,cr\rin"),
            (R{{"two\r\nlines", "z"}, {"last", "cr\rin"}}));
  EXPECT_EQ(Records(""), R{});

  std::istringstream in("a\n\"b\nc\"\nd\n");
  TCsvReader reader(in);
  std::vector<TCsvField> record;
  std::vector<std::size_t> lines;
  while (reader.Next(record))
    lines.push_back(reader.Line());
  EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 4}));
}

TEST(ColumnGuess, TheNarrowestTypeThatHoldsEveryValue) {
  struct Case {
    std::vector<std::string> values;  // "<null>" is NULL
    std::string type;
  };
  const Case cases[] = {
      {{"1", "-20", "<null>", "300"}, "NUMERIC(4,0)"},
      {{"2.5", "-10.25", "7"}, "NUMERIC(6,2)"},
      {{"007", "12"}, "CHAR(3)"},  // leading zeros are codes
      {{"1.", "2"}, "CHAR(2)"},
      {{"12345678901234567890123"}, "CHAR(23)"},  // wider than a numeric field
      {{"2024-02-29", "<null>"}, "DATE"},
      {{"2024-2-29"}, "CHAR(9)"},
      {{"true", "FALSE"}, "LOGICAL"},
      {{"<null>", "<null>"}, "CHAR(1)"},
      {{"", "ab"}, "CHAR(2)"},
      {{std::string(255, 'x')}, "MEMO"},
      {{std::string(254, 'x')}, "CHAR(254)"},
  };
  for (const Case& c : cases) {
    TColumnGuess guess;
    for (const std::string& v : c.values)
      guess.Add(v == "<null>" ? TCsvField{"", true} : TCsvField{v, false});
    EXPECT_EQ(guess.TypeText(), c.type) << c.values[0];
  }
}

}  // namespace
}  // namespace xb::cli
