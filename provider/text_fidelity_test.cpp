// Text through SQL: each table's own code page decides how its bytes read, statements are
// UTF-8 whatever the table's page, an UPDATE rewrites only what it assigns, and text the
// field cannot hold fails the statement with nothing written.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "provider/provider_test_util.h"
#include "testing/test_util.h"

namespace xb::provider_test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The bytes of the table, memo and index files of `table` in `folder`, by file name.
std::vector<std::vector<std::uint8_t>> FilesOf(const std::string& folder,
                                               const std::string& table) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const char* ext : {".dbf", ".dbt", ".fpt", ".smt", ".mdx", ".cdx"}) {
    const std::string path = folder + "/" + table + ext;
    if (DefaultFileSystem().FileExists(path))
      out.push_back(testing::ReadAll(path));
  }
  return out;
}

// Sets the language-driver byte (header offset 29) of a table file.
void SetLanguageDriver(const std::string& path, std::uint8_t driver) {
  testing::SetByte(path, 29, driver);
}

// Offset and length of field `field` (0-based) inside a record of the table image `bytes`
// (32-byte descriptors; 48 for dBase 7).
struct FieldPlace {
  int header = 0;
  int record = 0;
  int offset = 0;
  int length = 0;
};
FieldPlace PlaceOf(const std::vector<std::uint8_t>& bytes, int field) {
  FieldPlace p;
  p.header = bytes[8] | (bytes[9] << 8);
  p.record = bytes[10] | (bytes[11] << 8);
  const bool db7 = (bytes[0] & 0x07) == 0x04;
  const int first = db7 ? 68 : 32;
  const int size = db7 ? 48 : 32;
  const bool vfp = bytes[0] == 0x30 || bytes[0] == 0x31;
  int offset = 1;
  for (int i = 0; i <= field; ++i) {
    const std::uint8_t* d = bytes.data() + first + i * size;
    const int length = db7 ? d[33] : d[16];
    if (vfp)
      offset = d[12] | (d[13] << 8);
    if (i == field) {
      p.offset = offset;
      p.length = length;
    }
    offset += length;
  }
  return p;
}

// A table of every dialect holding CP1252 text (declared by its language-driver byte),
// an undecodable byte, a memo and, where the dialect has index files, a tag on NAME.
class EveryDialect : public ::testing::TestWithParam<TDBFFormat> {
 protected:
  void SetUp() override {
    const TDBFFormat f = GetParam();
    TableOptions options;
    if (engine_test::DialectHasIndexFiles(f))
      options.index_fields = {0};
    WriteTable(root(), "people.dbf", f,
               {{"NAME", 'C', 12},
                {"CITY", 'C', 8},
                {"N", 'N', 8, 2},
                {"NOTE", 'M', f == dfVisualFoxPro ? 4 : 10}},
               {{Val("M\xFCller"), Val("K\xF6ln"), Val(5000),
                 Val("Gr\xFC\xDF"
                     "e")},
                {Val("Stra\xDF"
                     "e"),
                 Val("x\x81y"), Val(12.5), Null()}},
               options);
    SetLanguageDriver(root() + "/people.dbf", 0x03);
  }
  std::string root() const { return dir_.path().string(); }
  testing::TempDir dir_;
};

TEST_P(EveryDialect, TextReadsInTheTablesCodePageAndUpdatesKeepUntouchedBytes) {
  const std::vector<std::vector<std::uint8_t>> before = FilesOf(root(), "people");
  auto con = Connect(root());
  EXPECT_THAT(Rows(*con, "select name, city, note from people order by n desc"),
              ElementsAre("M\xC3\xBCller|K\xC3\xB6ln|Gr\xC3\xBC\xC3\x9F"
                          "e",
                          "Stra\xC3\x9F"
                          "e|x\xEF\xBF\xBDy|NULL"));
  // Neither the undecodable byte nor the memo nor the index is touched by an update of
  // another field, nor by assigning a field the value it holds.
  EXPECT_EQ(con->ExecSQL("update people set n = n + 1"), 2);
  EXPECT_EQ(con->ExecSQL("update people set city = city, name = name"), 2);
  con.reset();
  const std::vector<std::vector<std::uint8_t>> after = FilesOf(root(), "people");
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 1; i < after.size(); ++i)
    EXPECT_EQ(after[i], before[i]) << "companion file " << i << " changed";
  // The table differs only inside N (and the header's date of last change).
  const FieldPlace n = PlaceOf(before[0], 2);
  ASSERT_EQ(after[0].size(), before[0].size());
  int changed_outside = 0;
  int changed_inside = 0;
  for (std::size_t k = 4; k < before[0].size(); ++k) {
    if (after[0][k] == before[0][k])
      continue;
    const long in_record = static_cast<long>(k) - n.header;
    const long at = in_record >= 0 ? in_record % n.record : -1;
    if (at >= n.offset && at < n.offset + n.length)
      ++changed_inside;
    else
      ++changed_outside;
  }
  EXPECT_EQ(changed_outside, 0);
  EXPECT_GT(changed_inside, 0);
  con = Connect(root());
  EXPECT_THAT(Rows(*con, "select name, n from people order by n"),
              ElementsAre("Stra\xC3\x9F"
                          "e|13.5",
                          "M\xC3\xBCller|5001"));
}

TEST_P(EveryDialect, TextTheFieldCannotHoldFailsTheStatementAndWritesNothing) {
  const std::vector<std::vector<std::uint8_t>> before = FilesOf(root(), "people");
  auto con = Connect(root());
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case cases[] = {
      // "Łódź": CP1252 has no Ł.
      {"insert into people (name, city, n) values ('\xC5\x81\xC3\xB3"
       "d\xC5\xBA', 'x', 1)",
       "Field NAME cannot hold the character \"\xC5\x81\" (U+0141): code page CP1252"},
      {"insert into people (name, note) values ('ok', 'memo \xE5\x8C\x97')",
       "Field NOTE cannot hold the character \"\xE5\x8C\x97\" (U+5317)"},
      {"insert into people (name) values ('this name is far too long for twelve')",
       "Text of 36 characters does not fit into field NAME (12 characters)"},
      {"update people set city = 'much too long' where n > 100",
       "Text of 13 characters does not fit into field CITY (8 characters)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      con->ExecSQL(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  con.reset();
  EXPECT_EQ(FilesOf(root(), "people"), before);
}

TEST_P(EveryDialect, Utf8StatementsWriteTheTablesCodePage) {
  auto con = Connect(root());
  EXPECT_EQ(con->ExecSQL("insert into people (name, city, n, note) values "
                         "('\xC3\x89mile', 'S\xC3\xA8vres', 3, 'caf\xC3\xA9')"),
            1);
  con.reset();
  const std::vector<std::uint8_t> bytes = testing::ReadAll(root() + "/people.dbf");
  const std::vector<std::uint8_t> name = {0xC9, 'm', 'i', 'l', 'e'};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), name.begin(), name.end()), bytes.end());
  con = Connect(root());
  EXPECT_THAT(Rows(*con, "select name, city, note from people where n = 3"),
              ElementsAre("\xC3\x89mile|S\xC3\xA8vres|caf\xC3\xA9"));
}

INSTANTIATE_TEST_SUITE_P(Dialects, EveryDialect,
                         ::testing::Values(dfdBaseIII, dfdBaseIV, dfdBaseV, dfdBaseVII, dfFoxPro2,
                                           dfVisualFoxPro, dfHiPerSix),
                         [](const ::testing::TestParamInfo<TDBFFormat>& param_info) {
                           return std::string(DBFFormatName(param_info.param));
                         });

// Columns an UPDATE does not assign are never read: a memo whose file went missing does
// not stop a change of another field, and stays as it was.
TEST(UpdateNoChange, AnUnreadableMemoDoesNotStopChangesOfOtherFields) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "t.dbf", dfdBaseIII, {{"N", 'N', 4}, {"NOTE", 'M', 10}},
             {{Val(1), Val("kept")}});
  std::filesystem::remove(root + "/t.dbt");
  auto con = Connect(root);
  EXPECT_THROW(Rows(*con, "select note from t"), Exception);
  EXPECT_EQ(con->ExecSQL("update t set n = 2"), 1);
  EXPECT_THAT(Rows(*con, "select n from t"), ElementsAre("2"));
}

// Where a table's code page comes from, in order: the connection's option, a .cpg file,
// the language-driver byte, the system code page.
TEST(TableCodePage, OptionThenCpgFileThenLanguageDriverThenSystem) {
  struct Case {
    std::uint8_t driver;
    const char* cpg;     // nullptr: no .cpg file
    const char* option;  // nullptr: no CodePage option
    const char* shown;   // dbf_codepage()
    const char* text;    // the byte 0xC6 read as UTF-8
  };
  const Case cases[] = {
      {0x00, nullptr, nullptr, "UTF-8 (system code page)", "\xEF\xBF\xBD"},
      {0x03, nullptr, nullptr, "CP1252 (language driver 0x03)", "\xC3\x86"},
      {0xC9, nullptr, nullptr, "CP1251 (language driver 0xC9)", "\xD0\x96"},
      {0x26, nullptr, nullptr, "CP866 (language driver 0x26)", "\xE2\x95\x9E"},
      {0x03, "ANSI 1251\r\n", nullptr, "CP1251 (.cpg file)", "\xD0\x96"},
      {0x00, "OEM 866", nullptr, "CP866 (.cpg file)", "\xE2\x95\x9E"},
      {0x00, "no such page", nullptr, "UTF-8 (system code page)", "\xEF\xBF\xBD"},
      {0x03, "1251", "cp866", "CP866 (CodePage option)", "\xE2\x95\x9E"},
      {0x03, nullptr, "system", "UTF-8 (system code page (CodePage=system))", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    testing::TempDir dir;
    const std::string root = dir.path().string();
    WriteTable(root, "t.dbf", dfdBaseIII, {{"S", 'C', 2}}, {{Val("\xC6")}});
    SetLanguageDriver(root + "/t.dbf", c.driver);
    if (c.cpg != nullptr) {
      const std::string cpg = c.cpg;
      testing::WriteAll(root + "/t.cpg", std::vector<std::uint8_t>(cpg.begin(), cpg.end()));
    }
    RegisterDBFProvider();
    TZentaConnection con;
    con.SetProviderName("DBF");
    con.SpecificOptions().Add("Direct=True");
    if (c.option != nullptr)
      con.SpecificOptions().Add(std::string("CodePage=") + c.option);
    con.SetDatabase(root);
    con.SetConnected(true);
    EXPECT_THAT(Rows(con, "select dbf_codepage('t'), s from t"),
                ElementsAre(std::string(c.shown) + "|" + c.text));
  }
}

// A table made under the option declares the page its text is written in, so that it reads
// the same without the option (and in other programs).
TEST(TableCodePage, ATableCreatedUnderTheOptionDeclaresThePageItIsWrittenIn) {
  struct Case {
    const char* dialect;
    const char* option;
    const char* shown;  // dbf_codepage() without the option
  };
  const Case cases[] = {
      {"dBaseIV", "CP1251", "CP1251 (language driver 0xC9)"},
      {"FoxPro2", "cp866", "CP866 (language driver 0x26)"},
      {"dBaseIII", "ISO-8859-5", "ISO-8859-5 (.cpg file)"},
      {"dBaseIV", "system", "UTF-8 (.cpg file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + " " + c.option);
    testing::TempDir dir;
    const std::string root = dir.path().string();
    RegisterDBFProvider();
    {
      TZentaConnection con;
      con.SetProviderName("DBF");
      con.SpecificOptions().Add("Direct=True");
      con.SpecificOptions().Add(std::string("DBFFormat=") + c.dialect);
      con.SpecificOptions().Add(std::string("CodePage=") + c.option);
      con.SetDatabase(root);
      con.SetConnected(true);
      con.ExecSQL("create table t (s char(10))");
      con.ExecSQL("insert into t values ('\xD0\x96\xD0\xB0\xD1\x80')");  // Cyrillic
    }
    TZentaConnection con;
    con.SetProviderName("DBF");
    con.SpecificOptions().Add("Direct=True");
    con.SetDatabase(root);
    con.SetConnected(true);
    EXPECT_THAT(Rows(con, "select dbf_codepage('t'), s from t"),
                ElementsAre(std::string(c.shown) + "|\xD0\x96\xD0\xB0\xD1\x80"));
  }
}

TEST(TableCodePage, UnknownOptionValuesFailNamingThem) {
  testing::TempDir dir;
  RegisterDBFProvider();
  TZentaConnection con;
  con.SetProviderName("DBF");
  con.SpecificOptions().Add("Direct=True");
  con.SpecificOptions().Add("CodePage=CP99999");
  con.SetDatabase(dir.path().string());
  try {
    con.SetConnected(true);
    ADD_FAILURE() << "connected";
  } catch (const Exception& e) {
    EXPECT_THAT(e.what(), HasSubstr("Unknown code page \"CP99999\" in option CodePage"));
  }
}

// The xBase habit of cutting over-long text is an option, off by default.
TEST(TableCodePage, TrimLongTextCutsInsteadOfFailing) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "t.dbf", dfVisualFoxPro, {{"C", 'C', 4}, {"V", 'V', 4}}, {});
  auto con = Connect(root);
  EXPECT_THROW(con->ExecSQL("insert into t values ('abcdef', 'x')"), Exception);
  EXPECT_THROW(con->ExecSQL("insert into t values ('x', 'abcdef')"), Exception);
  con.reset();
  RegisterDBFProvider();
  TZentaConnection trimming;
  trimming.SetProviderName("DBF");
  trimming.SpecificOptions().Add("Direct=True");
  trimming.SpecificOptions().Add("TrimLongText=true");
  trimming.SetDatabase(root);
  trimming.SetConnected(true);
  EXPECT_EQ(trimming.ExecSQL("insert into t values ('abcdef', 'ghijkl')"), 1);
  EXPECT_THAT(Rows(trimming, "select c, v from t"), ElementsAre("abcd|ghij"));
}

}  // namespace
}  // namespace xb::provider_test
