// End-to-end tests of direct mode through the public components: folders of table files
// queried and changed with SQL, checked against the files themselves and an independent
// reader.

#include "provider/dbf_connection.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/ql_transaction.h"
#include "contract/zenta.h"
#include "engine/dbf_direct_command.h"
#include "provider/dbf_provider.h"
#include "provider/provider_test_util.h"
#include "testing/odbc_leak_suppressions.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using provider_test::Connect;
using provider_test::FieldLayout;
using provider_test::Null;
using provider_test::Rows;
using provider_test::Val;
using provider_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using ::testing::UnorderedElementsAre;

// The task table of the viewer, in the dBase III dialect.
void WriteTask(const std::string& folder, const std::string& file = "task.dbf") {
  // Ann and Cy share Oslo, so a change by city touches two rows. Dee has neither city nor amount,
  // which gives the tests a row whose amount reads back as NULL.
  WriteTable(folder, file, dfdBaseIII,
             {{"ID", 'N', 5}, {"NAME", 'C', 20}, {"CITY", 'C', 12}, {"AMOUNT", 'N', 10, 2}},
             {{Val(1), Val("Ann"), Val("Oslo"), Val(12.5)},
              {Val(2), Val("Bob"), Val("Rome"), Val(-3.25)},
              {Val(3), Val("Cy"), Val("Oslo"), Val(100)},
              {Val(4), Val("Dee"), Null(), Null()}});
}

// Walks the path of a program that only displays a table: set the SQL, open, read the field
// descriptions, then step to the end.
TEST(DBFConnection, ViewerSequenceShowsEveryRowWithFieldDescriptions) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  TZentaQuery q;
  q.SetConnection(con.get());
  q.SetSQL("select * from task");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 4);
  EXPECT_EQ(q.Fields(1).FieldName(), "NAME");
  EXPECT_EQ(q.Fields(1).Size(), 20);
  EXPECT_EQ(q.Fields(3).Scale(), 2);
  std::vector<std::string> names;
  // The query has no ORDER BY, so the expected names follow the order in which the rows were
  // written. The lookup of "name" finds the field NAME, so case does not matter.
  for (; !q.Eof(); q.Next())
    names.push_back(q.FieldByName("name").AsString());
  EXPECT_THAT(names, ElementsAre("Ann", "Bob", "Cy", "Dee"));
  EXPECT_THAT([&] { (void)q.FieldByName("nope"); },
              ThrowsMessage<EDatabaseError>(StrEq("Field 'nope' not found")));
}

// No connect takes place here; the test pins what a connection answers from its own properties
// alone.
TEST(DBFConnection, PropertiesAndVersionsOfANewConnection) {
  TDBFConnection c;
  Variant v;
  ASSERT_TRUE(c.GetProp(prDBFFormat, v));
  EXPECT_EQ(v.AsInteger(), dfdBaseVII);
  ASSERT_TRUE(c.GetProp(prDirect, v));
  EXPECT_FALSE(v.AsBoolean());
  ASSERT_TRUE(c.GetProp(prMaxStringSize, v));
  EXPECT_EQ(v.AsInteger(), 254);
  // The connection is still in driver mode and not connected, so there is no driver to ask and the
  // version is empty.
  EXPECT_EQ(c.GetServerVersion(), "");
  c.SetProp(prDirect, Variant(true));
  EXPECT_EQ(c.GetServerVersion(), "direct access");
  EXPECT_EQ(c.GetServerVersionFull(), "direct access");
  EXPECT_EQ(c.GetClientVersion(), "direct access");
  EXPECT_EQ(c.GetRecordSetClass().Name(), "TDBFDirectRecordSet");
  EXPECT_EQ(c.GetCommandClass().Name(), "TDBFDirectCommand");
  // The folder is checked at connect, not when the property is set, so a path that may not exist
  // is accepted.
  c.SetProp(prDatabase, Variant("/x"));
  // The number is the ordinal of the dialect, counted from zero in the order dBaseIII, dBaseIV,
  // dBaseV, dBaseVII, FoxPro2, VisualFoxPro, so 5 selects VisualFoxPro.
  c.SetProp(prDBFFormat, Variant(5));
  ASSERT_TRUE(c.GetProp(prDatabase, v));
  EXPECT_EQ(v.AsString(), "/x");
  ASSERT_TRUE(c.GetProp(prDBFFormat, v));
  EXPECT_EQ(v.AsInteger(), dfVisualFoxPro);
}

TEST(DBFConnection, OptionsReachTheConnectionAsProperties) {
  testing::TempDir dir;
  RegisterDBFProvider();
  TZentaConnection con;
  // The provider is found by its name in lower case here and in upper case in the next test.
  con.SetProviderName("dbf");
  con.SpecificOptions().Add("Direct=True");
  con.SpecificOptions().Add("DBFFormat=VisualFoxPro");
  con.SetDatabase(dir.path().string());
  con.SetConnected(true);
  Variant v;
  ASSERT_TRUE(con.InternalConnection()->GetProp(prDBFFormat, v));
  EXPECT_EQ(v.AsInteger(), dfVisualFoxPro);
  con.SetConnected(false);
  // The misspelt name is added behind two valid options, so one unknown name is enough to refuse
  // the connect.
  con.SpecificOptions().Add("Direkt=True");
  EXPECT_THAT([&] { con.SetConnected(true); },
              ThrowsMessage<EDatabaseError>(StrEq("Unknown option \"Direkt\"")));
  // Without the clearing, the unknown name would still be in the list and could be reported in
  // place of the bad value.
  con.SpecificOptions().Clear();
  con.SpecificOptions().Add("Direct=maybe");
  EXPECT_THAT(
      [&] { con.SetConnected(true); },
      ThrowsMessage<EDatabaseError>(StrEq("Invalid value \"maybe\" for option \"Direct\"")));
  EXPECT_FALSE(con.Connected());
}

TEST(DBFConnection, DriverModeAndUnknownProvidersFailClearly) {
  testing::TempDir dir;
  // No driver is registered in an empty configuration folder: the driver manager refuses.
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  RegisterDBFProvider();
  TZentaConnection con;
  // Direct is not among the options, so the connection stays in driver mode and asks for the
  // default driver, whose name appears in the expected message.
  con.SetProviderName("DBF");
  con.SetDatabase(dir.path().string());
  EXPECT_THAT([&] { con.SetConnected(true); },
              ThrowsMessage<EDatabaseError>(HasSubstr("Can't open lib 'DBF Folder'")));
  EXPECT_FALSE(con.Connected());
  // The failed connect left the component disconnected, so it can be given another provider and
  // tried again.
  con.SetProviderName("Oracle");
  EXPECT_THAT([&] { con.SetConnected(true); },
              ThrowsMessage<EDatabaseError>(StrEq("Provider \"Oracle\" is not registered")));
}

TEST(DBFConnection, FolderCases) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  // A missing folder.
  EXPECT_THAT([&] { Connect(root + "/missing"); },
              ThrowsMessage<EDatabaseError>(StrEq("\"" + root + "/missing\" is not a valid path")));
  // An empty folder connects; the query fails with SQLite's own message.
  auto con = Connect(root);
  EXPECT_THAT([&] { Rows(*con, "select * from task"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("no such table: task")));
  // The catalogue is built while connecting. The tables written below are therefore seen by the
  // new connection made after them.
  con.reset();
  // task.DBF registers task; Task.dbf registers Task; a folder named x.dbf is no table.
  WriteTask(root, "task.DBF");
  WriteTask(root, "Other.dbf");
  // A folder whose name ends in .dbf must not become a table; the exact list of table names below
  // would show it.
  std::filesystem::create_directory(dir.path() / "sub.dbf");
  con = Connect(root);
  EXPECT_EQ(Rows(*con, "select count(*) from task"), std::vector<std::string>{"4"});
  // SQLite compares these names byte by byte, so the capital O sorts before the small t. The list
  // also shows that the case of a file name is kept.
  EXPECT_EQ(Rows(*con, "select name from sqlite_master where type = 'table' order by name"),
            (std::vector<std::string>{"Other", "task"}));
}

TEST(DBFConnection, ReconnectingAfterChangingTheFolderSeesTheNewFolder) {
  testing::TempDir a;
  testing::TempDir b;
  WriteTask(a.path().string());
  // The second folder has a table of the same name with another dialect, other columns and one
  // row, so an answer from the old catalogue cannot pass for the new one.
  WriteTable(b.path().string(), "task.dbf", dfFoxPro2, {{"NAME", 'C', 10}}, {{Val("Zed")}});
  auto con = Connect(a.path().string());
  auto* dbf = dynamic_cast<TDBFConnection*>(con->InternalConnection());
  ASSERT_NE(dbf, nullptr);
  // The connector is made at the first connect and reused, so this pointer stays usable across
  // both reconnects below; only the catalogue behind it is replaced.
  auto* connector = dynamic_cast<TDBFDirectConnector*>(dbf->DirectConnector());
  const TDBFDatabase* first = connector->Database();
  EXPECT_EQ(Rows(*con, "select count(*) from task"), std::vector<std::string>{"4"});
  con->SetConnected(false);
  con->SetConnected(true);
  EXPECT_EQ(connector->Database(), first);  // same text: the catalogue is kept
  con->SetConnected(false);
  // A changed folder text is what makes the next connect rebuild the catalogue; reconnecting
  // alone, as above, does not.
  con->SetDatabase(b.path().string());
  con->SetConnected(true);
  EXPECT_NE(connector->Database(), first);
  EXPECT_EQ(Rows(*con, "select name from task"), std::vector<std::string>{"Zed"});
}

// One table per dialect, each with the same rows, so that queries can join across them.
class DialectFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string root = dir_.path().string();
    struct D {
      const char* name;
      TDBFFormat format;
      char memo;
    } const dialects[] = {{"d3", dfdBaseIII, 'M'},      {"d4", dfdBaseIV, 'M'},
                          {"d7", dfdBaseVII, 'M'},      {"fp", dfFoxPro2, 'M'},
                          {"vfp", dfVisualFoxPro, 'M'}, {"h6", dfHiPerSix, 'M'}};
    for (const D& d : dialects) {
      // The rows hold what the queries below depend on: two groups of two, a negative and a zero
      // amount, one missing date and two missing notes. The memo column is 4 wide for fp and vfp
      // and 10 wide for the others.
      WriteTable(root, std::string(d.name) + ".dbf", d.format,
                 {{"ID", 'N', 5},
                  {"NAME", 'C', 12},
                  {"GRP", 'C', 3},
                  {"AMOUNT", 'N', 9, 2},
                  {"BORN", 'D', 8},
                  {"NOTE", d.memo,
                   d.format == dfdBaseVII || d.format == dfdBaseIII || d.format == dfdBaseIV
                       ? 10
                       : (d.format == dfHiPerSix ? 10 : 4)}},
                 {{Val(1), Val("Ann"), Val("a"), Val(10.5), Val("2001-02-03"), Val("first note")},
                  {Val(2), Val("Bob"), Val("b"), Val(-2), Val("1999-12-31"), Null()},
                  {Val(3), Val("Cy"), Val("a"), Val(7.25), Null(), Val("third")},
                  {Val(4), Val("Dee"), Val("b"), Val(0), Val("2020-06-30"), Null()}},
                 {});
    }
    // Connecting comes last because the catalogue takes in the table files present at that moment.
    con_ = Connect(root);
  }

  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its files. Swapping the two declarations would turn that round.
  testing::TempDir dir_;
  std::unique_ptr<TZentaConnection> con_;
};

TEST_F(DialectFolder, QueriesOverEveryDialect) {
  for (const char* t : {"d3", "d4", "d7", "fp", "vfp", "h6"}) {
    SCOPED_TRACE(t);
    const std::string table = t;
    // The missing date and notes must come back as NULL in every dialect, not as blank text.
    EXPECT_THAT(Rows(*con_, "select id, name, amount, born, note from " + table + " order by id"),
                ElementsAre("1|Ann|10.5|2001-02-03|first note", "2|Bob|-2|1999-12-31|NULL",
                            "3|Cy|7.25|NULL|third", "4|Dee|0|2020-06-30|NULL"));
    EXPECT_THAT(Rows(*con_, "select name from " + table + " where amount > 0 and grp = 'a'"),
                UnorderedElementsAre("Ann", "Cy"));
    // Group a adds 10.5 and 7.25 to 17.75; group b adds -2 and 0 to -2.
    EXPECT_THAT(Rows(*con_, "select grp, count(*), sum(amount) from " + table +
                                " group by grp order by grp"),
                ElementsAre("a|2|17.75", "b|2|-2"));
    // Dates sort as 2020 for Dee, 2001 for Ann and 1999 for Bob. Cy has no date, and SQLite ranks
    // NULL lowest, so a descending order puts Cy last.
    EXPECT_THAT(Rows(*con_, "select name from " + table + " order by born desc, name limit 2"),
                ElementsAre("Dee", "Ann"));
    // Only "first note" ends in the pattern; a NULL note makes the comparison NULL, which drops
    // the row.
    EXPECT_THAT(Rows(*con_, "select name from " + table + " where note like '%note'"),
                ElementsAre("Ann"));
  }
}

TEST_F(DialectFolder, JoinsSelfJoinsAndSubqueries) {
  // Each row of d3 meets the row of vfp whose id is one lower, so Ann, with id 1, finds no
  // partner. The join to d7 by name needs character values of two dialects to compare equal,
  // padding included.
  EXPECT_THAT(Rows(*con_,
                   "select a.name, b.id from d3 a join vfp b on a.id = b.id + 1 "
                   "join d7 c on c.name = b.name order by a.id"),
              ElementsAre("Bob|1", "Cy|2", "Dee|3"));
  // Two cursors over one table interleave on the same row source.
  EXPECT_THAT(Rows(*con_,
                   "select a.name, b.name from fp a, fp b where a.grp = b.grp and "
                   "a.id < b.id order by a.id"),
              ElementsAre("Ann|Cy", "Bob|Dee"));
  // The inner query runs against the group of the outer row. Group a averages 8.875, which Ann's
  // 10.5 exceeds and Cy's 7.25 does not; group b averages -1, which Dee's 0 exceeds and Bob's -2
  // does not.
  EXPECT_THAT(Rows(*con_,
                   "select name from h6 where amount > (select avg(amount) from h6 x "
                   "where x.grp = h6.grp) order by id"),
              ElementsAre("Ann", "Dee"));
  // Cy comes from the missing date in d7, Dee from the highest id in fp, so one statement reads
  // three dialects.
  EXPECT_THAT(Rows(*con_,
                   "select name from d4 where id in (select id from d7 where born is "
                   "null) or id = (select max(id) from fp)"),
              UnorderedElementsAre("Cy", "Dee"));
}

TEST(DBFConnection, ChangesKeepDeletedRecordsInPlaceAndReadBackElsewhere) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  WriteTask(root);
  auto con = Connect(root);
  TZentaQuery q;
  q.SetConnection(con.get());
  q.SetSQL("insert into task (id, name, city, amount) values (:id, :n, 'Köln', 1.5)");
  // The statement writes :id and the lookup asks for ID, so parameter names match whatever their
  // case.
  q.ParamByName("ID").SetValue(Variant(5));
  q.ParamByName("n").SetValue(Variant("Eve"));
  EXPECT_EQ(q.ExecSQL(), 1);
  // Ann goes from 12.5 to 25 and Cy from 100 to 200. The returned number counts the rows changed.
  EXPECT_EQ(con->ExecSQL("update task set amount = amount * 2 where city = 'Oslo'"), 2);
  EXPECT_EQ(con->ExecSQL("delete from task where name = 'Bob'"), 1);
  // Four rows, plus Eve, less Bob, make four again: a record marked as deleted is not counted.
  EXPECT_EQ(Rows(*con, "select count(*) from task"), std::vector<std::string>{"4"});
  EXPECT_THAT(Rows(*con, "select id, amount from task order by id"),
              ElementsAre("1|25", "3|200", "4|NULL", "5|1.5"));
  // The connection is destroyed first, so the checks below look at the file as it is left on disk.
  con.reset();

  // The deleted record stays second in the file, marked '*'.
  const std::vector<std::uint8_t> bytes = testing::ReadAll(root + "/task.dbf");
  // Both lengths are stored low byte first. The first record starts right after the header, so
  // header + length is the first byte of the second record, Bob's, where the deletion mark stands.
  const int header = bytes[8] | (bytes[9] << 8);
  const int length = bytes[10] | (bytes[11] << 8);
  EXPECT_EQ(bytes[static_cast<std::size_t>(header + length)], '*');
  // Bob's record still counts: four written and one inserted make five, although the table shows
  // four rows.
  EXPECT_EQ(bytes[4], 5);  // record count

  std::string out;
  // The script prints the live records and then the number of deleted ones, so an independent
  // reader confirms both the values and the mark.
  const int status = testing::RunCommand(
      "/usr/bin/python3 -c \"import dbfread; t = dbfread.DBF('" + root +
          "/task.dbf', encoding='utf-8'); print([(r['ID'], r['NAME'], r['CITY'], r['AMOUNT']) "
          "for r in t]); print(len(t.deleted))\"",
      &out);
  // The byte checks above have already run, so a missing reader skips only the comparison below.
  if (status != 0)
    GTEST_SKIP() << "python3-dbfread is not installed";
  // AMOUNT is N(10,2): its values carry their two decimals, which dbfread reads as floats.
  EXPECT_EQ(out,
            "[(1, 'Ann', 'Oslo', 25.0), (3, 'Cy', 'Oslo', 200.0), (4, 'Dee', '', None), "
            "(5, 'Eve', 'Köln', 1.5)]\n1\n");
}

// Field names are 8-bit text in the table's code page (here the system code page, as the
// language-driver byte is 0) like every other table text; some writers repeat a name.
TEST(DBFConnection, ColumnNamesReachSQLiteAsUtf8AndRepeatedNamesGetANumber) {
  // The system code page is shared by the whole process. The guard saves it before the change
  // below and puts it back at the end of the scope, also when an ASSERT leaves the test early.
  struct PageGuard {
    std::string saved = SystemCodePage();
    ~PageGuard() { SetSystemCodePage(saved); }
  } guard;
  SetSystemCodePage("CP1252");
  testing::TempDir dir;
  const std::string root = dir.path().string();
  // Byte C9 is É in CP1252. The first, third and fourth names differ at most in case, which SQLite
  // ignores in column names, so they would clash as they stand.
  WriteTable(
      root, "t.dbf", dfdBaseIII,
      {{"Point_ID", 'N', 4}, {"NAM\xC9", 'C', 6}, {"POINT_ID", 'N', 4}, {"Point_ID", 'N', 4}},
      {{Val(1), Val("a"), Val(2), Val(3)}});
  auto con = Connect(root);
  TZentaQuery q;
  q.SetConnection(con.get());
  q.SetSQL("select * from t");
  q.Open();
  ASSERT_EQ(q.FieldCount(), 4);
  // The component hands the name back in the system code page, one byte for É, while SQLite itself
  // holds it in UTF-8, as the hex query below shows.
  EXPECT_EQ(q.Fields(1).FieldName(), "NAM\xC9");
  // The number counts the occurrences of the name, not the columns: the third column holds the
  // second occurrence and the fourth column the third.
  EXPECT_EQ(q.Fields(2).FieldName(), "POINT_ID#2");
  EXPECT_EQ(q.Fields(3).FieldName(), "Point_ID#3");
  q.Close();
  // cid counts from zero, so 1 is the second column. É is C3 89 in UTF-8.
  EXPECT_EQ(Rows(*con, "select hex(name) from pragma_table_info('t') where cid = 1"),
            std::vector<std::string>{"4E414DC389"});
  // Each column still reads and writes its own field; statements are UTF-8 whatever the
  // system code page.
  EXPECT_EQ(
      con->ExecSQL("update t set [Point_ID#3] = 9, [NAM\xC3\x89] = 'b\xC3\xA9' where point_id = 1"),
      1);
  // A fresh connection has to take the changed values from the file, not from anything the first
  // one kept.
  con.reset();
  con = Connect(root);
  // Wide values read back as UTF-8; the file holds the code page's byte.
  EXPECT_THAT(Rows(*con, "select * from t"), ElementsAre("1|b\xC3\xA9|2|9"));
  const std::vector<std::uint8_t> bytes = testing::ReadAll(root + "/t.dbf");
  // The field is six bytes wide: b, é as the single byte E9, and four blanks of padding. In UTF-8
  // é would have taken two bytes.
  const std::vector<std::uint8_t> field = {'b', 0xE9, ' ', ' ', ' ', ' '};
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), field.begin(), field.end()), bytes.end());
}

TEST(DBFConnection, MemosGoInAndComeOut) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  for (TDBFFormat f : {dfdBaseIII, dfdBaseVII, dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(f));
    // The dialect's ordinal keeps the four files apart in one folder; Visual FoxPro, for one,
    // gives m5.dbf and the table m5.
    const std::string name = std::string("m") + std::to_string(static_cast<int>(f)) + ".dbf";
    WriteTable(root, name, f, {{"ID", 'N', 4}, {"NOTE", 'M', f == dfVisualFoxPro ? 4 : 10}},
               {{Val(1), Val("short")}});
    // Each pass connects anew, because its table was written after the previous connection had
    // built its catalogue.
    auto con = Connect(root);
    const std::string table = name.substr(0, name.size() - 4);
    // 3000 characters go far beyond the 254 the connection reports as its maximum string size, so
    // the length checked below would reveal a memo cut to that.
    const std::string long_text(3000, 'x');
    EXPECT_EQ(con->ExecSQL("insert into " + table + " values (2, '" + long_text + "')"), 1);
    // The five characters of "short" and the nine of " and more" give the length 14 expected
    // below.
    EXPECT_EQ(con->ExecSQL("update " + table + " set note = note || ' and more' where id = 1"), 1);
    EXPECT_THAT(
        Rows(*con, "select id, length(note), substr(note, 1, 14) from " + table + " order by id"),
        ElementsAre("1|14|short and more", "2|3000|xxxxxxxxxxxxxx"));
  }
}

TEST(DBFConnection, VisualFoxProNullableFieldsHoldNulls) {
  testing::TempDir dir;
  const std::string root = dir.path().string();
  // The flag 0x02 marks NAME and QTY as nullable. Row 2 holds NULL in both while row 3 holds an
  // empty text and a zero, and the queries must keep the two cases apart.
  WriteTable(root, "v.dbf", dfVisualFoxPro,
             {{"ID", 'I', 4}, {"NAME", 'C', 8, 0, 0x02}, {"QTY", 'N', 6, 1, 0x02}},
             {{Val(1), Val("one"), Val(1.5)}, {Val(2), Null(), Null()}, {Val(3), Val(""), Val(0)}});
  auto con = Connect(root);
  EXPECT_THAT(Rows(*con, "select id, name is null, qty is null, qty from v order by id"),
              ElementsAre("1|0|0|1.5", "2|1|1|NULL", "3|0|0|0"));
  EXPECT_EQ(con->ExecSQL("update v set qty = null, name = 'x' where id = 1"), 1);
  // The columns left out of the insert must become NULL, not blank or zero.
  EXPECT_EQ(con->ExecSQL("insert into v (id) values (4)"), 1);
  // Row 1 was set to NULL by the update, row 2 was written so, and row 4 left the column out; row
  // 3 holds a zero and stays away.
  EXPECT_THAT(Rows(*con, "select id from v where qty is null order by id"),
              ElementsAre("1", "2", "4"));
  // Row 3 matches the empty text. The names of rows 2 and 4 are NULL, which equals nothing, not
  // even ''.
  EXPECT_THAT(Rows(*con, "select id from v where name = 'x' or name = ''"),
              UnorderedElementsAre("1", "3"));
}

TEST(DBFConnection, StatementsCannotReachFilesOutsideTheFolder) {
  testing::TempDir dir;
  testing::TempDir other;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  const std::string target = other.path().string() + "/x.db";
  // The statement is refused by SQLite's limit on attached databases. VACUUM INTO attaches its
  // target internally, so the same limit stops it with the same message.
  EXPECT_THAT([&] { con->ExecSQL("attach '" + target + "' as y"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("too many attached databases")));
  EXPECT_THAT([&] { con->ExecSQL("vacuum into '" + target + "'"); },
              ThrowsMessage<EDatabaseError>(HasSubstr("too many attached databases")));
  // Both statements must fail before the target file is created, not merely report an error
  // afterwards.
  EXPECT_FALSE(std::filesystem::exists(target));
  // A quoted name is looked up among the registered tables and is not followed as a path.
  EXPECT_THAT([&] { Rows(*con, "select * from \"../task\""); },
              ThrowsMessage<EDatabaseError>(HasSubstr("no such table")));
}

TEST(DBFConnection, DirectTransactionRollsTheTableFilesBack) {
  testing::TempDir dir;
  WriteTask(dir.path().string());
  auto con = Connect(dir.path().string());
  // This transaction belongs to the connection, so the statements run through con below take part
  // in it without being handed it.
  TQlTransaction* t = con->InternalConnection()->GetInternalTransaction();
  ASSERT_NE(t, nullptr);
  t->StartTransaction();
  // One insert, one update and one delete make the rollback undo an added record, an overwritten
  // one and a deletion mark.
  con->ExecSQL("insert into task (id, name) values (9, 'Tmp')");
  con->ExecSQL("update task set name = 'Changed' where id = 1");
  con->ExecSQL("delete from task where id = 2");
  t->Rollback();
  EXPECT_THAT(Rows(*con, "select id, name from task order by id"),
              ElementsAre("1|Ann", "2|Bob", "3|Cy", "4|Dee"));
  // The same object starts again after a rollback, and this time the deletion of Dee is kept,
  // leaving three of the four rows.
  t->StartTransaction();
  con->ExecSQL("delete from task where id = 4");
  t->Commit();
  EXPECT_EQ(Rows(*con, "select count(*) from task"), std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace xb
