// dbf_schema() and dbf_indexes: the CREATE TABLE text of a table of each dialect (types,
// measures, NOT NULL, tags, the hidden null flags, names that need quotes), of real tables
// with MDX and CDX tags, and the tag listing of a folder with tables that cannot be read.

#include "engine/dbf_schema.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "sqlite/sqlite_meta_data.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::FieldLayout;
using engine_test::Folder;
using engine_test::TableOptions;
using engine_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One table layout with the exact text expected for it. Two tests share the cases: one compares
// the text that SQL returns, the other parses the text back and compares it with the fields that
// were read, so a new case has to hold for both.
struct DialectCase {
  const char* file;                 // table file name
  TDBFFormat format;                // dialect written
  std::vector<FieldLayout> fields;  // layout (WriteTable adds the null flags)
  std::vector<int> index_fields;    // fields that get a tag named like them
  const char* schema;               // dbf_schema() of the table
};

const std::vector<DialectCase>& DialectCases() {
  // The layouts are picked for their exceptions. ORDER and group are SQL keywords and must come
  // out quoted. F in dBaseIII and G in dBaseV can be described but not created, so each adds a
  // field comment after the statements. The memo file's extension differs by dialect: dbt, fpt or
  // smt. A case with an empty index list expects "index file: none", and one without memo fields
  // expects "memo file: none".
  static const std::vector<DialectCase> cases = {
      {"db3.dbf",
       dfdBaseIII,
       {{"ID", 'N', 10},
        {"NAME", 'C', 30},
        {"BORN", 'D', 8},
        {"OK", 'L', 1},
        {"NOTE", 'M', 10},
        {"PRICE", 'F', 10, 2},
        {"ORDER", 'N', 5}},
       {},
       "CREATE TABLE db3 (\n"
       "  ID NUMERIC(10,0),\n"
       "  NAME CHAR(30),\n"
       "  BORN DATE,\n"
       "  OK LOGICAL,\n"
       "  NOTE MEMO,\n"
       "  PRICE FLOAT(10,2),\n"
       "  \"ORDER\" NUMERIC(5,0)\n"
       ");\n"
       "-- field PRICE: type F cannot be created in dBaseIII tables\n"
       "-- dialect: dBaseIII\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: db3.dbt\n"
       "-- index file: none"},
      {"db5.dbf",
       dfdBaseV,
       {{"NAME", 'C', 20},
        {"PRICE", 'F', 12, 3},
        {"QTY", 'N', 5},
        {"PIC", 'B', 10},
        {"OLE", 'G', 10}},
       {0, 2},
       "CREATE TABLE db5 (\n"
       "  NAME CHAR(20),\n"
       "  PRICE FLOAT(12,3),\n"
       "  QTY NUMERIC(5,0),\n"
       "  PIC BINARY,\n"
       "  OLE GENERAL\n"
       ");\n"
       "CREATE INDEX NAME ON db5 (NAME);\n"
       "CREATE INDEX QTY ON db5 (QTY);\n"
       "-- field OLE: type G cannot be created in dBaseV tables\n"
       "-- dialect: dBaseV\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: db5.dbt\n"
       "-- index file: db5.mdx"},
      {"db7.dbf",
       dfdBaseVII,
       {{"ID", '+', 4}, {"STAMP", '@', 8}, {"N", 'I', 4}, {"D", 'O', 8}, {"NAME", 'C', 10}},
       {4},
       "CREATE TABLE db7 (\n"
       "  ID AUTOINC,\n"
       "  STAMP TIMESTAMP,\n"
       "  N INTEGER,\n"
       "  D DOUBLE,\n"
       "  NAME CHAR(10)\n"
       ");\n"
       "CREATE INDEX NAME ON db7 (NAME);\n"
       "-- dialect: dBaseVII\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: none\n"
       "-- index file: db7.mdx"},
      {"fox.dbf",
       dfFoxPro2,
       {{"NAME", 'C', 12}, {"QTY", 'N', 8, 2}, {"NOTE", 'M', 10}},
       {0},
       "CREATE TABLE fox (\n"
       "  NAME CHAR(12),\n"
       "  QTY NUMERIC(8,2),\n"
       "  NOTE MEMO\n"
       ");\n"
       "CREATE INDEX NAME ON fox (NAME);\n"
       "-- dialect: FoxPro2\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: fox.fpt\n"
       "-- index file: fox.cdx"},
      // Visual FoxPro: a column is nullable unless NOT NULL says otherwise, so every field
      // without the nullable flag gets NOT NULL, except the autoincrement one; the null flags
      // WriteTable appends stay hidden.
      {"vfp.dbf",
       dfVisualFoxPro,
       {{"ID", 'I', 4, 0, 0x0C, 1, 1},
        {"NAME", 'C', 12, 0, 0x02},
        {"CODE", 'C', 6},
        {"PRICE", 'Y', 8, 4, 0x04},
        {"AT", 'T', 8, 0, 0x06},
        {"RATIO", 'B', 8, 3, 0x04},
        {"NOTE", 'M', 4, 0, 0x02},
        {"BIN", 'M', 4, 0, 0x04},
        {"VN", 'V', 10, 0, 0x02},
        {"VB", 'Q', 8},
        {"BL", 'W', 4}},
       {2},
       "CREATE TABLE vfp (\n"
       "  ID AUTOINC,\n"
       "  NAME CHAR(12),\n"
       "  CODE CHAR(6) NOT NULL,\n"
       "  PRICE CURRENCY NOT NULL,\n"
       "  AT DATETIME,\n"
       "  RATIO DOUBLE(8,3) NOT NULL,\n"
       "  NOTE MEMO,\n"
       "  BIN MEMO NOT NULL,\n"
       "  VN VARCHAR(10),\n"
       "  VB VARBINARY(8) NOT NULL,\n"
       "  BL BLOB NOT NULL\n"
       ");\n"
       "CREATE INDEX CODE ON vfp (CODE);\n"
       "-- field BIN: binary (its text is not converted between code pages)\n"
       "-- dialect: VisualFoxPro\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: vfp.fpt\n"
       "-- index file: vfp.cdx"},
      {"group.dbf",
       dfHiPerSix,
       {{"ID", 'N', 3}, {"NAME", 'C', 10}, {"NOTES", 'M', 10}},
       {},
       "CREATE TABLE \"group\" (\n"
       "  ID NUMERIC(3,0),\n"
       "  NAME CHAR(10),\n"
       "  NOTES MEMO\n"
       ");\n"
       "-- dialect: HiPerSix\n"
       "-- code page: UTF-8 (system code page)\n"
       "-- memo file: group.smt\n"
       "-- index file: none"},
  };
  // The list is built on the first call and shared afterwards, so callers get a reference to const
  // and must not depend on changing it.
  return cases;
}

// Only the tag list departs from the default options; the numbers in it are zero-based positions
// in the case's fields, so {0, 2} for db5.dbf gives tags on NAME and QTY.
void WriteCase(const std::string& folder, const DialectCase& c) {
  TableOptions options;
  options.index_fields = c.index_fields;
  WriteTable(folder, c.file, c.format, c.fields, {}, options);
}

TEST(SchemaTest, EachDialectGivesTheStatementsThatRecreateItsTable) {
  for (const DialectCase& c : DialectCases()) {
    SCOPED_TRACE(c.file);
    // Each case gets its own folder, so the files of one dialect cannot affect the text of
    // another. The table is written before the folder is opened.
    testing::TempDir dir;
    WriteCase(dir.path().string(), c);
    Folder folder(dir.path().string());
    // Cuts the four characters of ".dbf", so "group.dbf" asks for group. The name travels as a
    // string literal and needs no identifier quotes here, although the returned statement has
    // them.
    const std::string name = std::string(c.file).substr(0, std::string(c.file).size() - 4);
    // The whole text is compared, so the order of the statements and of the comment lines after
    // them is fixed as well as their wording.
    EXPECT_EQ(folder.Value("select dbf_schema('" + name + "')"), c.schema);
  }
}

// The creation type names and the letters they make (Visual FoxPro makes DOUBLE a B and
// AUTOINC an I).
char LetterOf(const std::string& type_name, TDBFFormat format) {
  static const std::map<std::string, char> letters = {
      {"CHAR", 'C'},     {"NUMERIC", 'N'},   {"FLOAT", 'F'},   {"DATE", 'D'},    {"LOGICAL", 'L'},
      {"MEMO", 'M'},     {"GENERAL", 'G'},   {"PICTURE", 'P'}, {"INTEGER", 'I'}, {"CURRENCY", 'Y'},
      {"DATETIME", 'T'}, {"TIMESTAMP", '@'}, {"DOUBLE", 'O'},  {"AUTOINC", '+'}, {"BINARY", 'B'},
      {"VARCHAR", 'V'},  {"VARBINARY", 'Q'}, {"BLOB", 'W'}};
  auto it = letters.find(type_name);
  // An unknown type name gives a letter that no case uses, so the comparison in the test fails and
  // shows the field instead of the lookup throwing.
  if (it == letters.end())
    return '?';
  if (format == dfVisualFoxPro && it->second == 'O')
    return 'B';
  if (format == dfVisualFoxPro && it->second == '+')
    return 'I';
  return it->second;
}

// The text goes through the CREATE TABLE parser the engine uses and comes back as the
// table's own fields: names, letters, lengths and decimals where the type takes them, and
// NOT NULL exactly for the Visual FoxPro fields that are not nullable.
TEST(SchemaTest, TheCreateTableTextParsesBackToTheTablesFields) {
  for (const DialectCase& c : DialectCases()) {
    SCOPED_TRACE(c.file);
    testing::TempDir dir;
    WriteCase(dir.path().string(), c);
    // The same dialect argument is passed for every case. The expectations for vfp.dbf, such as
    // NOT NULL, hold only if the structure takes its format from the file rather than from this
    // argument.
    TDBFData data(DefaultFileSystem(), dir.path().string(), c.file, dfdBaseIII);
    const TDBFTableStructure structure = ReadTableStructure(data);
    std::string table_name;
    TTableMembers members;
    // The parser gets the complete text, including the CREATE INDEX statements and comment lines
    // that follow the table, and has to cope with them while filling the columns.
    TSQLiteMetaData::ParseTableSQL(SchemaSQL(structure), table_name, members);
    // The parsed name must come back without its quotes: the text says "group" in quotes, and the
    // file is group.dbf.
    EXPECT_EQ(table_name + ".dbf", c.file);
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(members.Columns.size(), structure.Fields.size());
    for (std::size_t i = 0; i < members.Columns.size(); ++i) {
      const TColumnInfo& column = members.Columns[i];
      const TDBFFieldStructure& field = structure.Fields[i];
      SCOPED_TRACE(field.Name);
      EXPECT_EQ(column.Name, field.Name);
      EXPECT_EQ(LetterOf(column.TypeName, c.format), field.Type);
      // The letter B is a double in Visual FoxPro alone; in db5.dbf it is a memo type, written
      // BINARY without measures.
      const bool is_double = field.Type == 'O' || (field.Type == 'B' && c.format == dfVisualFoxPro);
      // N and F carry a scale even when it is zero: NUMERIC(10,0) parses to length 10 and scale 0.
      // A double does so only with decimals, so RATIO gives 8 and 3, while D in db7.dbf is a bare
      // DOUBLE and gives -1 for both.
      const bool scaled =
          field.Type == 'N' || field.Type == 'F' || (is_double && field.Decimals > 0);
      // C, V and Q take a length without a scale: CHAR(12) gives 12 and -1. Types with a fixed
      // size print no measure, so PRICE as CURRENCY expects -1 twice although the field itself
      // holds 8 and 4.
      const bool measured = scaled || std::string("CVQ").find(field.Type) != std::string::npos;
      EXPECT_EQ(column.Length, measured ? field.Length : -1);
      EXPECT_EQ(column.Scale, scaled ? field.Decimals : -1);
      // The mask joins the nullable flag 0x02 with the autoincrement flag 0x08, since neither kind
      // of column is written with NOT NULL. ID has 0x0C, which leaves 0x08 and counts as nullable;
      // PRICE has 0x04, which leaves 0 and must be NOT NULL.
      const bool nullable = c.format != dfVisualFoxPro || (field.Flags & 0x0A) != 0;
      EXPECT_EQ(column.NotNull, !nullable);
    }
  }
}

// Tells the two failures apart: a name that is no table is an ordinary NULL answer, while a table
// that exists but cannot be read is an error. The last query also asks for TASK and gets task, so
// the lookup ignores case.
TEST(SchemaTest, UnknownNameIsNullAndUnreadableTableFailsNamingIt) {
  testing::TempDir dir;
  WriteTable(dir.path().string(), "task.dbf", dfdBaseIII, {{"ID", 'N', 4}}, {});
  // A single byte is shorter than a DBF header, so the file is there under its name but its
  // structure cannot be read.
  testing::WriteAll(dir.File("broken.dbf"), {0x03});
  Folder folder(dir.path().string());
  EXPECT_EQ(folder.Value("select dbf_schema('nope')"), "NULL");
  EXPECT_EQ(folder.Value("select dbf_schema(NULL)"), "NULL");
  try {
    // The value is dropped because the call is expected to throw; reaching the next line is itself
    // the failure.
    folder.Value("select dbf_schema('broken')");
    ADD_FAILURE() << "no error for an unreadable table";
  } catch (const std::exception& e) {
    // The message must hold both the SQL name and the file name, so that the user can find the
    // file.
    EXPECT_THAT(e.what(), HasSubstr("table \"broken\" (broken.dbf): "));
  }
  // The other tables stay usable.
  EXPECT_THAT(folder.Value("select dbf_schema('TASK')"), HasSubstr("CREATE TABLE task (\n"));
}

// Real files: tags with UPPER(), compound keys, FOR filters, unique and descending flags, which
// CREATE INDEX cannot make, are described in comments; plain ones become statements.
TEST(SchemaTest, CorpusTablesWithMdxAndCdxTags) {
  // Has to stand before the copies below, which need the corpus folder.
  XB_SKIP_WITHOUT_CORPUS();
  testing::TempDir dir;
  // The companion files have to be copied with the table, since the expected texts name the index
  // and memo files without marking them missing. The queries cut the table name from the returned
  // file name: five characters for TAGS4, nine for vfp_types.
  const std::string tags4 =
      engine_test::CopyTableFiles(testing::CorpusDir() / "xbase64-made/TAGS4.DBF", dir.path());
  const std::string vfp =
      engine_test::CopyTableFiles(testing::CorpusDir() / "harbour-made/vfp_types.dbf", dir.path());
  Folder folder(dir.path().string());
  // Version 0x03 with a production MDX: the MDX makes it a dBase IV/V table.
  EXPECT_EQ(folder.Value("select dbf_schema('" + tags4.substr(0, 5) + "')"),
            "CREATE TABLE TAGS4 (\n"
            "  NAME CHAR(20),\n"
            "  CODE CHAR(4),\n"
            "  AMOUNT NUMERIC(12,2),\n"
            "  QTY NUMERIC(16,0),\n"
            "  HIRED DATE,\n"
            "  ACTIVE LOGICAL\n"
            ");\n"
            "CREATE INDEX NAME ON TAGS4 (NAME);\n"
            "CREATE INDEX AMOUNT ON TAGS4 (AMOUNT);\n"
            "CREATE INDEX QTY ON TAGS4 (QTY);\n"
            "CREATE INDEX HIRED ON TAGS4 (HIRED);\n"
            "-- tag NAME_D: KEY NAME DESCENDING\n"
            "-- tag AMOUNT_D: KEY AMOUNT DESCENDING\n"
            "-- tag CODE_U: KEY CODE UNIQUE\n"
            "-- tag UNAME: KEY UPPER(NAME)\n"
            "-- tag CODENAME: KEY CODE+NAME\n"
            "-- dialect: dBaseV\n"
            "-- code page: CP437 (language driver 0x1B)\n"
            "-- memo file: none\n"
            "-- index file: TAGS4.MDX");
  // A CDX keeps descending keys ascending; the tag's flag is what was declared.
  EXPECT_EQ(folder.Value("select dbf_schema('" + vfp.substr(0, 9) + "')"),
            "CREATE TABLE vfp_types (\n"
            "  ID AUTOINC,\n"
            "  CODE CHAR(8) NOT NULL,\n"
            "  PRICE CURRENCY NOT NULL,\n"
            "  STAMP DATETIME NOT NULL,\n"
            "  QTY INTEGER NOT NULL,\n"
            "  RATIO DOUBLE(8,3) NOT NULL,\n"
            "  NOTES MEMO NOT NULL,\n"
            "  BIN MEMO NOT NULL,\n"
            "  BLOBF BLOB NOT NULL\n"
            ");\n"
            "CREATE INDEX ID ON vfp_types (ID);\n"
            "CREATE INDEX RATIO ON vfp_types (RATIO);\n"
            "CREATE INDEX STAMP ON vfp_types (STAMP);\n"
            "-- tag CODE: KEY CODE UNIQUE\n"
            "-- tag LIVEQTY: KEY QTY FOR !DELETED() .AND. QTY > 0 DESCENDING\n"
            "-- tag PRICE: KEY PRICE DESCENDING\n"
            "-- tag QTY: KEY QTY FOR .NOT.DELETED()\n"
            "-- tag UCODE: KEY UPPER(CODE) UNIQUE DESCENDING\n"
            "-- field BIN: binary (its text is not converted between code pages)\n"
            "-- dialect: VisualFoxPro\n"
            "-- code page: UTF-8 (system code page)\n"
            "-- memo file: vfp_types.fpt\n"
            "-- index file: vfp_types.cdx");
  // The same flags seen through the listing. ID, RATIO, STAMP and QTY drop out because neither
  // flag is set; QTY has only a filter. There is no ORDER BY, so the expected rows also rely on
  // the order in which the tags are read.
  EXPECT_THAT(folder.Rows("select tag, expression, filter, is_unique, descending from dbf_indexes"
                          " where table_name = 'vfp_types' and (is_unique or descending)"),
              ElementsAre("CODE|CODE|NULL|1|0", "LIVEQTY|QTY|!DELETED() .AND. QTY > 0|0|1",
                          "PRICE|PRICE|NULL|0|1", "UCODE|UPPER(CODE)|NULL|1|1"));
}

// Covers three kinds of table in one folder: one with tags, one without an index and one that
// cannot be read. The last must neither add rows nor make the query fail.
TEST(IndexesListingTest, ListsEveryTagAndSkipsTablesWithoutIndexOrUnreadable) {
  testing::TempDir dir;
  WriteTable(dir.path().string(), "plain.dbf", dfdBaseIII, {{"ID", 'N', 4}}, {});
  TableOptions options;
  options.index_fields = {0, 1};
  WriteTable(dir.path().string(), "task.dbf", dfFoxPro2, {{"ID", 'N', 4}, {"NAME", 'C', 8}}, {},
             options);
  testing::WriteAll(dir.File("broken.dbf"), {0x03});
  Folder folder(dir.path().string());
  // Selecting every column fixes their order as well: table, tag, expression, filter, unique,
  // descending. The key expressions are in lower case here while the tag names are not, so the two
  // columns are compared as separate texts.
  EXPECT_THAT(folder.Rows("select * from dbf_indexes order by table_name, tag"),
              ElementsAre("task|ID|id|NULL|0|0", "task|NAME|name|NULL|0|0"));
  EXPECT_THAT(folder.Rows("select tag from dbf_indexes where table_name = 'plain'"), IsEmpty());
}

}  // namespace
}  // namespace xb
