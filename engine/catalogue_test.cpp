// A folder whose files cannot all be read: every file the folder lists is either a table or
// reported, one unreadable file fails only the statements that touch it (naming the table,
// its file and the reason), and names that cannot be tables are listed and skipped.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "contract/errors.h"
#include "engine/dbf_direct_connector.h"
#include "engine/table_test_util.h"
#include "testing/test_util.h"
#include "vquery/virtual_connection.h"

namespace xb {
namespace {

using engine_test::Val;
using engine_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

class Folder {
 public:
  explicit Folder(const std::string& path, const TDBFTableOptions& options = {})
      : connector_(nullptr, DefaultFileSystem(), path) {
    connector_.SetTableOptions(options);
    connector_.Connect();
  }
  std::int64_t BadValueCount() const { return connector_.BadValueCount(); }
  void Exec(const std::string& sql) {
    TQlVirtualCommand command;
    command.SetConnection(connector_.GetInternalConnection());
    command.SetSQL(sql);
    command.Execute();
  }
  // Every row, values joined with '|', NULL as "NULL".
  std::vector<std::string> Rows(const std::string& sql) {
    TQlVirtualRecordSet rs;
    rs.SetConnection(connector_.GetInternalConnection());
    rs.SetSQL(sql);
    rs.Open();
    std::vector<std::string> rows;
    for (; !rs.Eof(); rs.Next()) {
      std::string row;
      for (int i = 0; i < rs.FieldCount(); ++i)
        row += (i > 0 ? "|" : "") + (rs.GetNull(i) ? "NULL" : rs.GetFieldValue(i).AsAnsiString());
      rows.push_back(row);
    }
    return rows;
  }

 private:
  TDBFDirectConnector connector_;
};

// A 32-byte dBase III header with one descriptor of type `type` and no records.
std::vector<std::uint8_t> OneFieldTable(char type, int length) {
  std::vector<std::uint8_t> bytes(32 + 32 + 1 + 1, 0);
  bytes[0] = 0x03;
  bytes[8] = 65;  // header length
  bytes[10] = static_cast<std::uint8_t>(1 + length);
  bytes[32] = 'X';
  bytes[32 + 11] = static_cast<std::uint8_t>(type);
  bytes[32 + 16] = static_cast<std::uint8_t>(length);
  bytes[64] = 0x0D;
  bytes[65] = 0x1A;
  return bytes;
}

TEST(CatalogueTest, AnUnreadableFileFailsOnlyTheStatementsThatTouchIt) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "good.dbf", dfdBaseIII, {{"NAME", 'C', 5}}, {{Val("a")}, {Val("b")}});
  struct Case {
    const char* file;    // file of the folder
    const char* reason;  // what the failure says after the table context
  };
  const Case cases[] = {
      {"empty.dbf", "Error: FileStream.Size 0, readed 0"},
      {"short.dbf", "Error: FileStream.Size 1, readed 1"},
      {"dbase2.dbf", "is a dBase II file (version byte 02), which is not supported"},
      {"pipe.dbf", "It is not a regular file"},
      {"badtype.dbf", "Feild type Z not allowed for table type dfdBaseIII"},
      {"badsize.dbf", "Field type \"L\" size 3 mismatch"},
  };
  testing::WriteAll(dir.File("empty.dbf"), {});
  testing::WriteAll(dir.File("short.dbf"), {0x03});
  std::vector<std::uint8_t> dbase2 = OneFieldTable('C', 3);
  dbase2[0] = 0x02;
  testing::WriteAll(dir.File("dbase2.dbf"), dbase2);
  ASSERT_EQ(::mkfifo(dir.File("pipe.dbf").c_str(), 0600), 0);
  testing::WriteAll(dir.File("badtype.dbf"), OneFieldTable('Z', 3));
  testing::WriteAll(dir.File("badsize.dbf"), OneFieldTable('L', 3));

  Folder folder(root);
  EXPECT_THAT(folder.Rows("select 1"), ElementsAre("1"));
  EXPECT_THAT(folder.Rows("select count(*) from good"), ElementsAre("2"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string table = std::filesystem::path(c.file).stem().string();
    const std::string context = "table \"" + table + "\" (" + c.file + "): ";
    for (const std::string& sql : {"select count(*) from " + table, "select * from " + table,
                                   "insert into " + table + " values ('x')"}) {
      SCOPED_TRACE(sql);
      EXPECT_THAT([&] { folder.Exec(sql); },
                  ThrowsMessage<ESQLiteError>(AllOf(StartsWith(context), HasSubstr(c.reason))));
    }
    // No source file names or line numbers reach the user.
    EXPECT_THAT([&] { folder.Rows("select * from " + table); },
                ThrowsMessage<ESQLiteError>(Not(HasSubstr(".cpp"))));
  }
  // The good table is still there, and a join with it fails for the bad one alone.
  EXPECT_THAT(folder.Rows("select NAME from good order by NAME"), ElementsAre("a", "b"));
  EXPECT_THAT([&] { folder.Rows("select * from good, empty"); },
              ThrowsMessage<ESQLiteError>(StartsWith("table \"empty\" (empty.dbf): ")));
  const std::vector<std::string> listing =
      folder.Rows("select name, file, problem is not null from dbf_tables order by file");
  EXPECT_THAT(listing, ElementsAre("badsize|badsize.dbf|1", "badtype|badtype.dbf|1",
                                   "dbase2|dbase2.dbf|1", "empty|empty.dbf|1", "good|good.dbf|0",
                                   "pipe|pipe.dbf|1", "short|short.dbf|1"));
}

// A table of one field of `type` and `length` holding `records` (the field's bytes each).
std::vector<std::uint8_t> OneFieldTable(char type, int length,
                                        const std::vector<std::string>& records) {
  std::vector<std::uint8_t> bytes = OneFieldTable(type, length);
  bytes[4] = static_cast<std::uint8_t>(records.size());
  bytes.pop_back();
  for (const std::string& r : records) {
    bytes.push_back(' ');
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  bytes.push_back(0x1A);
  return bytes;
}

TEST(CatalogueTest, AValueThatCannotBeReadFailsNamingRecordFieldAndBytesOrReadsAsNull) {
  testing::TempDir dir;
  testing::WriteAll(dir.File("num.dbf"),
                    OneFieldTable('N', 8, {"       1", "1,200.00", "       2"}));
  testing::WriteAll(dir.File("day.dbf"), OneFieldTable('D', 8, {"20240131", "NotAYear"}));
  {
    Folder folder(dir.path().string());
    EXPECT_THAT(folder.Rows("select count(*) from num"), ElementsAre("3"));
    EXPECT_THAT([&] { folder.Rows("select * from num"); },
                ThrowsMessage<ESQLiteError>(
                    StrEq("table \"num\" (num.dbf): Could not convert variant \"1,200.00\" of type "
                          "(String) into type (Double), record 2, field X, bytes \"1,200.00\"")));
    EXPECT_THAT([&] { folder.Rows("select * from day"); },
                ThrowsMessage<ESQLiteError>(
                    StrEq("table \"day\" (day.dbf): 'NotAYear' is not a valid date, record 2, "
                          "field X, bytes \"NotAYear\"")));
  }
  TDBFTableOptions lenient;
  lenient.BadValuesNull = true;
  Folder folder(dir.path().string(), lenient);
  EXPECT_THAT(folder.Rows("select X from num"), ElementsAre("1", "NULL", "2"));
  EXPECT_EQ(folder.BadValueCount(), 1);
  EXPECT_THAT(folder.Rows("select X is null from day"), ElementsAre("0", "1"));
  EXPECT_THAT(folder.Rows("select dbf_bad_values()"), ElementsAre("2"));
}

// A field whose name bytes are all zero would make the table's SQL declaration invalid.
TEST(CatalogueTest, AFieldWithoutANameGetsAGeneratedColumnName) {
  testing::TempDir dir;
  std::vector<std::uint8_t> bytes = OneFieldTable('C', 3, {"abc"});
  bytes[32] = 0;  // no name
  testing::WriteAll(dir.File("noname.dbf"), bytes);
  Folder folder(dir.path().string());
  EXPECT_THAT(folder.Rows("select FIELD1 from noname"), ElementsAre("abc"));
}

// A 1-byte index file beside a table that announces one hides no rows; changes stay refused.
TEST(CatalogueTest, AnUnreadableIndexFileLeavesTheRowsReadable) {
  testing::TempDir dir;
  engine_test::TableOptions options;
  options.header_flags = 0x01;
  WriteTable(dir.path().string(), "t.dbf", dfFoxPro2, {{"NAME", 'C', 5}}, {{Val("a")}, {Val("b")}},
             options);
  testing::WriteAll(dir.File("t.cdx"), {0x00});
  Folder folder(dir.path().string());
  EXPECT_THAT(folder.Rows("select count(*) from t where NAME = 'b'"), ElementsAre("1"));
  EXPECT_THAT([&] { folder.Exec("delete from t"); },
              ThrowsMessage<ESQLiteError>(HasSubstr("cannot be read")));
  EXPECT_THAT(folder.Rows("select count(*) from t"), ElementsAre("2"));
}

TEST(CatalogueTest, NamesThatCannotBeTablesAreListedOnceAndSkipped) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTable(root, "good.dbf", dfdBaseIII, {{"NAME", 'C', 5}}, {{Val("a")}});
  // Copied byte for byte: the file system would find A.DBF for a.dbf and overwrite it.
  const std::vector<std::uint8_t> bytes = testing::ReadAll(dir.File("good.dbf"));
  for (const char* name :
       {"A.DBF", "a.dbf", ".dbf", "sqlite_master.dbf", "SQLITE_stat1.dbf", "\"q\".dbf"})
    testing::WriteAll(dir.File(name), bytes);
  Folder folder(root);
  EXPECT_THAT(folder.Rows("select count(*) from good"), ElementsAre("1"));
  EXPECT_THAT(
      folder.Rows("select ifnull(name, 'NULL'), file, problem from dbf_tables order by file"),
      ElementsAre(
          "NULL|\"q\".dbf|\"\"q\"\" is not a name a table can have; rename the file",
          "NULL|.dbf|its name has nothing before the extension, so it gives no table name; "
          "rename the file",
          "A|A.DBF|the files \"A.DBF\", \"a.dbf\" have names that differ only in letter case; "
          "rename all but one of them",
          "NULL|SQLITE_stat1.dbf|the name \"SQLITE_stat1\" is reserved for SQLite's own tables; "
          "rename the file",
          "good|good.dbf|NULL",
          "NULL|sqlite_master.dbf|the name \"sqlite_master\" is reserved for SQLite's own "
          "tables; rename the file"));
  // Either spelling of the shared name tells which files clash.
  for (const char* sql : {"select * from a", "select * from A"}) {
    EXPECT_THAT([&] { folder.Rows(sql); },
                ThrowsMessage<ESQLiteError>(StartsWith(
                    "table \"A\" (A.DBF): the files \"A.DBF\", \"a.dbf\" have names that differ")));
  }
  // SQLite's own table is SQLite's.
  EXPECT_THAT(folder.Rows("select count(*) from sqlite_master where name = 'sqlite_master'"),
              ElementsAre("0"));
}

// Applications key tags with nested functions the key language lacks; such a tag is
// unusable for searches and refuses changes, but the rows need no index.
TEST(CatalogueTest, ATagWhoseExpressionCannotBeReadLeavesTheTableReadable) {
  XB_SKIP_WITHOUT_CORPUS();
  testing::TempDir dir;
  const std::filesystem::path from = testing::CorpusDir() / "infused__dbf/fixtures/foxprodb";
  for (const char* name : {"contacts.dbf", "contacts.CDX", "contacts.FPT"}) {
    std::filesystem::copy_file(from / name, dir.File(name));
    std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  // Tag TYPE_ID keys contact_type_id; the same length of text becomes a nested call.
  std::vector<std::uint8_t> cdx = testing::ReadAll(dir.File("contacts.CDX"));
  const std::string from_text = "contact_type_id";
  const std::string to_text = "UPPER(TRIM(ci))";
  int patched = 0;
  for (std::size_t i = 0; i + from_text.size() <= cdx.size(); ++i) {
    if (std::equal(from_text.begin(), from_text.end(), cdx.begin() + static_cast<long>(i))) {
      std::copy(to_text.begin(), to_text.end(), cdx.begin() + static_cast<long>(i));
      ++patched;
    }
  }
  ASSERT_GT(patched, 0);
  testing::WriteAll(dir.File("contacts.CDX"), cdx);

  Folder folder(dir.path().string());
  EXPECT_THAT(folder.Rows("select count(*) from contacts"), ElementsAre("5"));
  EXPECT_THAT(folder.Rows("select problem from dbf_tables"), ElementsAre("NULL"));
  // The other tag still answers searches.
  EXPECT_THAT(folder.Rows("select count(*) from contacts where CONTACT_ID = 2"), ElementsAre("1"));
  const std::vector<std::uint8_t> before = testing::ReadAll(dir.File("contacts.dbf"));
  EXPECT_THAT([&] { folder.Exec("update contacts set CITY = 'X'"); },
              ThrowsMessage<ESQLiteError>(AllOf(
                  HasSubstr("index tag TYPE_ID of \""),
                  HasSubstr("cannot be kept up to date (its key expression \"UPPER(TRIM(ci))\" "
                            "cannot be evaluated: unknown field ci)"))));
  EXPECT_EQ(testing::ReadAll(dir.File("contacts.dbf")), before);
}

// Every corpus table in one folder with the broken files above: each table answers alone,
// and those that cannot be read fail naming themselves.
TEST(CatalogueTest, SweepOfEveryCorpusTableInOneFolder) {
  XB_SKIP_WITHOUT_CORPUS();
  namespace fs = std::filesystem;
  testing::TempDir dir;
  const fs::path corpus = testing::CorpusDir();
  struct Table {
    std::string name;  // table name in the folder
    int live = -1;     // live records of the reference reading; -1 without one
  };
  std::vector<Table> tables;
  int n = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file() || p.extension() != ".dbf" ||
        p.lexically_relative(corpus).string().rfind("expected", 0) == 0)
      continue;
    // Unique names: tables of different sources share names.
    const std::string stem = "t" + std::to_string(++n) + "_" + p.stem().string();
    for (const auto& companion : fs::directory_iterator(p.parent_path())) {
      if (companion.path().stem() != p.stem() || !companion.is_regular_file())
        continue;
      const fs::path target = dir.path() / (stem + companion.path().extension().string());
      fs::copy_file(companion.path(), target);
      fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    }
    Table t{stem, -1};
    const fs::path reference =
        corpus / "expected" / (p.lexically_relative(corpus).string() + ".jsonl");
    if (fs::exists(reference)) {
      const std::vector<std::uint8_t> bytes = testing::ReadAll(reference.string());
      const std::string text(bytes.begin(), bytes.end());
      t.live = 0;
      for (std::size_t at = text.find("\"_deleted\": false"); at != std::string::npos;
           at = text.find("\"_deleted\": false", at + 1))
        ++t.live;
    }
    tables.push_back(t);
  }
  ASSERT_GT(tables.size(), 100u);
  testing::WriteAll(dir.File("empty.dbf"), {});
  ASSERT_EQ(::mkfifo(dir.File("pipe.dbf").c_str(), 0600), 0);
  const std::vector<std::uint8_t> sample = testing::ReadAll(dir.File(tables.front().name + ".dbf"));
  for (const char* name : {"Twin.DBF", "twin.dbf", ".dbf", "sqlite_master.dbf"})
    testing::WriteAll(dir.File(name), sample);

  Folder folder(dir.path().string());
  EXPECT_THAT(folder.Rows("select 1"), ElementsAre("1"));
  int readable = 0;
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    try {
      const std::vector<std::string> count = folder.Rows("select count(*) from \"" + t.name + "\"");
      ++readable;
      if (t.live >= 0) {
        EXPECT_THAT(count, ElementsAre(std::to_string(t.live)));
      }
    } catch (const ESQLiteError& e) {
      // Only a table without a reference reading may be refused, and it names itself.
      EXPECT_LT(t.live, 0) << e.what();
      EXPECT_THAT(e.what(), StartsWith("table \"" + t.name + "\" (" + t.name + ".dbf): "));
    }
  }
  EXPECT_GE(readable, static_cast<int>(tables.size()) - 1);
  for (const char* name : {"empty", "pipe", "Twin"}) {
    EXPECT_THAT([&] { folder.Rows(std::string("select count(*) from ") + name); },
                ThrowsMessage<ESQLiteError>(StartsWith(std::string("table \"") + name + "\" (")));
  }
  EXPECT_THAT(folder.Rows("select count(*) from dbf_tables where name is null"), ElementsAre("2"));
}

}  // namespace
}  // namespace xb
