// Index maintenance: after inserts, edits, deletions, recalls and rollbacks every tag of a
// table's MDX or CDX file holds exactly one entry per record (live ones only under a
// .NOT.DELETED() filter) with the key of the record's current value, in tag order. Checked
// on tables of our own in every dialect with an index and on copies of real files.

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "dbf/index/index_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/table_test_util.h"
#include "dbf/table/tag_test_util.h"
#include "testing/fault_file_system.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using table_test::BuildTable;
using table_test::Describe;
using table_test::FieldLayout;
using table_test::TableLayout;
using table_test::VerifyTags;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// The record's current values, as a change would hand them in.
TVirtualValues ValuesOf(TDBFDBase& table, int rec) {
  table.SetRecNo(rec);
  table.ReadRecord();
  TVirtualValues values(static_cast<std::size_t>(table.GetFieldCount()));
  for (int f = 0; f < table.GetFieldCount(); ++f) {
    if (table.IsNullMaskFeild(f))
      continue;
    if (table.GetFieldNull(f)) {
      values[static_cast<std::size_t>(f)] = TVirtualValue{};
      continue;
    }
    Variant v = table.GetFieldValue(f);
    values[static_cast<std::size_t>(f)] = {TDBFDBase::GetVirtualValueType(v), v};
  }
  return values;
}

TVirtualValue Text(const std::string& s) {
  return {kVirtualText, Variant(s)};
}
TVirtualValue Float(double d) {
  return {kVirtualFloat, Variant(d)};
}
TVirtualValue Int(std::int64_t i) {
  return {kVirtualInteger, Variant(i)};
}
TVirtualValue Null() {
  return {};
}

class IndexMaintenanceTest : public ::testing::Test {
 protected:
  // Writes the table, creates its production index with one tag per field listed, and
  // reopens the table so that it attaches the index.
  std::unique_ptr<TDBFDBase> MakeIndexed(TDBFFormat format, const std::string& name,
                                         const TableLayout& layout, const TIndexFieldArray& tags) {
    xb::testing::WriteAll(dir_.File(name), BuildTable(layout));
    TFileSystem& fs = DefaultFileSystem();
    {
      auto maker = CreateDBFTable(format, fs, dir_.path().string(), name);
      maker->Open();
      EXPECT_EQ(maker->IndexFile(), nullptr);
      auto index = maker->GetIndexClass().create(
          fs, CompanionFileName(maker->FileName(), maker->GetIndexExt()), maker.get(), true, tags);
      EXPECT_EQ(index->GetIndexCount(), static_cast<int>(tags.size()));
    }
    // The dialect as an application finds it.
    auto table =
        CreateDBFTable(DBFFormatOfFile(fs, dir_.File(name)), fs, dir_.path().string(), name);
    EXPECT_EQ(table->GetDBFFormat(), format);
    table->Open();
    Describe(*table);
    EXPECT_NE(table->IndexFile(), nullptr);
    return table;
  }

  // Inserts rows, edits, deletes, recalls and rolls back, checking every tag after each.
  void Exercise(TDBFDBase& table, std::vector<TVirtualValues> rows) {
    const std::string what = table.FileName();
    for (auto& row : rows)
      table.InsertRecord(row);
    EXPECT_EQ(VerifyTags(table, what + " after inserts"), table.IndexFile()->GetIndexCount());
    // Edit: record 0 takes record 1's values, record 2 record 0's (equal keys of lower and
    // higher record numbers).
    TVirtualValues v1 = ValuesOf(table, 1);
    TVirtualValues v0 = ValuesOf(table, 0);
    table.SetRecNo(0);
    table.EditRecord(v1);
    table.SetRecNo(2);
    table.EditRecord(v0);
    VerifyTags(table, what + " after edits");
    table.SetRecNo(3);
    table.SetRecordDeleted(true);
    table.SetRecNo(4);
    table.SetRecordDeleted(true);
    VerifyTags(table, what + " after deletes");
    table.SetRecNo(4);
    table.SetRecordDeleted(false);
    VerifyTags(table, what + " after recall");
    // A transaction rolled back: the inserted record stays, deleted, with its entries
    // (outside .NOT.DELETED() tags); the edit and the deletion are undone with theirs.
    table.SetInTransaction(true);
    TVirtualValues extra = rows[0];
    table.InsertRecord(extra);
    table.SetRecNo(5);
    table.EditRecord(v0);
    table.SetRecNo(1);
    table.SetRecordDeleted(true);
    table.RollbackTransaction();
    table.SetInTransaction(false);
    table.ClearTransactionData();
    VerifyTags(table, what + " after rollback");
    // Rebuilding gives the same tags.
    table.ReindexTable();
    VerifyTags(table, what + " after reindex");
    // And the index file reads back the same after reopening (no tag looks stale).
    table.Close();
    table.Open();
    Describe(table);
    for (int tag = 0; tag < table.IndexFile()->GetIndexCount(); ++tag)
      EXPECT_FALSE(table.IndexFile()->GetIndexIsStale(tag)) << table.IndexFile()->GetIndexName(tag);
    VerifyTags(table, what + " reopened");
  }

  xb::testing::TempDir dir_;
};

TEST_F(IndexMaintenanceTest, DBaseIVTagsStayInStep) {
  TableLayout layout;
  layout.version = 0x03;  // a dBase IV table without memo: opened as dBase V for its MDX
  layout.flags = 0x01;
  layout.fields = {{"NAME", 'C', 10}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}, {"QTY", 'N', 5}};
  auto table = MakeIndexed(dfdBaseV, "d4.dbf", layout, {{0, ""}, {1, ""}, {2, ""}, {3, ""}});
  EXPECT_EQ(table->GetDBFFormat(), dfdBaseV);
  std::vector<TVirtualValues> rows = {
      {Text("Bob"), Float(12.5), Text("2000-01-01"), Int(3)},
      {Text("ann"), Text("-0.75"), Text("19991231"), Int(-40)},
      {Text("Bob"), Float(1234567.89), Null(), Int(0)},
      {Null(), Null(), Text("2000-01-01"), Null()},
      {Text("Zed"), Float(-12.5), Text("1899-12-30"), Int(100)},
      {Text("Bob"), Float(0.001), Text("2024-02-29"), Int(99999)},
  };
  Exercise(*table, rows);
}

TEST_F(IndexMaintenanceTest, DBase7TagsStayInStep) {
  TableLayout layout;
  layout.version = 0x04;
  layout.flags = 0x01;
  layout.fields = {{"ID", '+', 4, 0, 0, 1}, {"NAME", 'C', 12}, {"COUNT", 'I', 4},
                   {"RATE", 'O', 8},        {"AT", '@', 8},    {"PRICE", 'N', 8, 2}};
  auto table = MakeIndexed(dfdBaseVII, "d7.dbf", layout,
                           {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}});
  std::vector<TVirtualValues> rows = {
      {Null(), Text("b"), Int(-1), Float(-2.5), Text("2001-02-03 04:05:06"), Float(1.5)},
      {Null(), Text("a"), Int(0), Float(0), Null(), Text("-3")},
      {Null(), Text("b"), Int(7), Float(1e10), Text("1970-01-01 00:00:00"), Float(99999.99)},
      {Null(), Null(), Null(), Null(), Null(), Null()},
      {Null(), Text("c"), Int(2147483647), Float(-1e-3), Text("2001-02-03 04:05:06"), Float(0)},
      {Null(), Text("a"), Int(-7), Float(3.25), Text("2099-12-31 23:59:59"), Float(-0.01)},
  };
  Exercise(*table, rows);
}

TEST_F(IndexMaintenanceTest, FoxPro2TagsStayInStep) {
  TableLayout layout;
  layout.version = 0x03;
  layout.flags = 0x01;
  layout.fields = {{"NAME", 'C', 8},
                   {"AMOUNT", 'N', 9, 3},
                   {"BORN", 'D', 8},
                   {"RATE", 'F', 12, 4},
                   {"OK", 'L', 1}};
  layout.version = 0x75;
  auto table =
      MakeIndexed(dfFoxPro2, "f2.dbf", layout, {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}});
  ASSERT_EQ(table->GetDBFFormat(), dfFoxPro2);
  // Other writers give such tables the byte 0x03; with the index flag and the .CDX beside
  // it the table is still FoxPro 2 (an .MDX would make it dBase IV).
  std::vector<std::uint8_t> header(32, 0);
  header[0] = 0x03;
  header[28] = 0x01;
  EXPECT_EQ(DBFFormatOfTable(DefaultFileSystem(), dir_.File("f2.dbf"), header), dfFoxPro2);
  std::vector<TVirtualValues> rows = {
      {Text("x"), Float(-1.5), Text("2000-01-01"), Float(2.5), Int(1)},
      {Text("x"), Text("42"), Null(), Null(), Null()},
      {Null(), Null(), Text("1901-06-15"), Float(-0.0001), Int(0)},
      {Text("b c"), Float(0), Text("2000-01-01"), Text("1e3"), Int(1)},
      {Text("x"), Float(-1.5), Text("2050-07-04"), Float(-2.5), Null()},
      {Text("a"), Float(12345.678), Text("2000-01-02"), Float(0), Int(0)},
  };
  Exercise(*table, rows);
}

TEST_F(IndexMaintenanceTest, VisualFoxProTagsStayInStep) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x01;
  // NAME and QTY are nullable: their tags carry the null marker byte.
  layout.fields = {
      {"NAME", 'C', 10, 0, 0x02},     {"QTY", 'I', 4, 0, 0x06}, {"PRICE", 'Y', 8, 4, 0x04},
      {"RATIO", 'B', 8, 2, 0x04},     {"DAY", 'D', 8},          {"N", 'N', 6, 1},
      {"_NullFlags", '0', 1, 0, 0x05}};
  auto table = MakeIndexed(dfVisualFoxPro, "vfp.dbf", layout,
                           {{0, ""}, {1, ""}, {2, ""}, {3, ""}, {4, ""}, {5, ""}});
  TDBFIndexFile* index = table->IndexFile();
  ASSERT_TRUE(index->GetIndexNullable(index->GetIndexNo("NAME")));
  EXPECT_EQ(index->GetIndexKeyLength(index->GetIndexNo("NAME")), 11);
  EXPECT_FALSE(index->GetIndexNullable(index->GetIndexNo("PRICE")));
  int bit = 1;
  TVirtualFieldDesc desc;
  for (int f = 0; f < table->GetFieldCount(); ++f)
    table->DescribeField(f, bit, desc);
  std::vector<TVirtualValues> rows = {
      {Text("ann"), Int(5), Float(1.25), Float(-3.5), Text("2000-01-01"), Float(1.5)},
      {Null(), Null(), Float(-1.25), Float(0), Text("1999-12-31"), Float(-1.5)},
      {Text("ann"), Int(-5), Float(0), Float(1e300), Null(), Null()},
      {Text(""), Int(0), Float(922337203685.4775), Float(-1e-300), Text("2000-01-01"), Float(0)},
      {Text("bob"), Int(5), Float(-0.0001), Float(2), Text("2038-01-19"), Float(99.9)},
      {Null(), Int(2147483647), Float(7), Float(-7), Text("1900-03-01"), Float(-0.1)},
  };
  Exercise(*table, rows);
}

// Long runs of equal keys spread over many leaves: each change finds its entry's place by
// key and record number, and the nodes it reads come from the node cache, which must say
// what the file says. Edits move low record numbers into the middle of other runs and
// deletions take entries out of them; the tags are compared with the records after each
// step and again from the file after reopening.
TEST_F(IndexMaintenanceTest, LongRunsOfEqualKeysStayInStep) {
  struct Case {
    TDBFFormat format;
    std::uint8_t version;
    const char* name;
  };
  for (const Case& c : {Case{dfFoxPro2, 0x75, "runs.dbf"}, Case{dfdBaseV, 0x03, "runs4.dbf"}}) {
    SCOPED_TRACE(c.name);
    TableLayout layout;
    layout.version = c.version;
    layout.flags = 0x01;
    layout.fields = {{"NAME", 'C', 6}, {"QTY", 'N', 5}};
    auto table = MakeIndexed(c.format, c.name, layout, {{0, ""}, {1, ""}});
    constexpr int kRows = 3000;
    for (int i = 0; i < kRows; ++i) {
      TVirtualValues row = {Text("K" + std::to_string(i % 5)), Int(i % 3)};
      table->InsertRecord(row);
    }
    EXPECT_EQ(VerifyTags(*table, "after inserts"), 2);
    for (int rec = 0; rec < kRows; rec += 97) {
      TVirtualValues row = {Text("K" + std::to_string((rec + 2) % 5)), Int(rec % 7)};
      table->SetRecNo(rec);
      table->EditRecord(row);
    }
    EXPECT_EQ(VerifyTags(*table, "after edits"), 2);
    for (int rec = 5; rec < kRows; rec += 211) {
      table->SetRecNo(rec);
      table->SetRecordDeleted(true);
    }
    TVirtualValues last = {Text("K0"), Int(0)};
    table->InsertRecord(last);
    EXPECT_EQ(VerifyTags(*table, "after deletes"), 2);
    table->Close();
    table->Open();
    Describe(*table);
    EXPECT_EQ(VerifyTags(*table, "reopened"), 2);
  }
}

// A REINDEX whose entries outgrow the sort budget goes through runs in scratch files
// beside the index file: the tags match their records over several tree levels, the
// scratch files are gone, and changes afterwards keep the tags in step.
TEST_F(IndexMaintenanceTest, ReindexSortedInRunsKeepsTagsInStep) {
  struct Case {
    TDBFFormat format;
    const char* name;
    std::uint8_t version;
    const char* ext;
  };
  for (const Case& c : {Case{dfdBaseV, "runs4.dbf", 0x03, ".mdx"},
                        Case{dfVisualFoxPro, "runsv.dbf", 0x30, ".cdx"}}) {
    SCOPED_TRACE(c.name);
    TableLayout layout;
    layout.version = c.version;
    layout.flags = 0x01;
    layout.fields = {{"NAME", 'C', 12}, {"AMOUNT", 'N', 10, 2}, {"BORN", 'D', 8}};
    auto table = MakeIndexed(c.format, c.name, layout, {{0, ""}, {1, ""}, {2, ""}});
    constexpr int kRows = 4000;
    for (int r = 0; r < kRows; ++r) {
      char born[16];
      std::snprintf(born, sizeof born, "%04d-%02d-%02d", 1950 + r % 60, 1 + r % 12, 1 + r % 28);
      TVirtualValues row = {Text("N" + std::to_string((r * 7919) % 1300)),
                            Float(((r * 31) % 2000 - 1000) / 4.0), Text(born)};
      table->InsertRecord(row);
      if (r % 9 == 4) {
        table->SetRecNo(r);
        table->SetRecordDeleted(true);
      }
    }
    const std::string dbf = dir_.File(c.name);
    const std::string index_name = table->IndexFile()->FileName();
    table->Close();

    TFaultFileSystem fs(DefaultFileSystem());
    fs.SetFileFilter(FileNameOf(index_name) + ".run1");
    auto reopened = CreateDBFTable(c.format, fs, dir_.path().string(), c.name);
    reopened->Open();
    Describe(*reopened);
    reopened->SetReindexSortBudget(4096);
    reopened->ReindexTable();
    EXPECT_GT(fs.WriteCalls(), 5) << "the entries should have gone through runs";
    EXPECT_EQ(VerifyTags(*reopened, "after reindex"), 3);
    const std::vector<std::string> files = DefaultFileSystem().ListAllFiles(dir_.path().string());
    for (const std::string& f : files)
      EXPECT_EQ(f.find(".run"), std::string::npos) << f << " left behind";

    TVirtualValues row = {Text("N7"), Float(-250), Text("1960-05-05")};
    reopened->InsertRecord(row);
    reopened->SetRecNo(10);
    reopened->EditRecord(row);
    reopened->SetRecNo(4);
    reopened->SetRecordDeleted(false);
    reopened->SetRecNo(5);
    reopened->SetRecordDeleted(true);
    EXPECT_EQ(VerifyTags(*reopened, "after changes"), 3);
  }
}

TEST_F(IndexMaintenanceTest, NotEvaluableTagRefusesChangesAndWritesNothing) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x01;
  layout.fields = {{"NAME", 'C', 10}, {"BORN", 'D', 8}};
  auto table = MakeIndexed(dfVisualFoxPro, "ne.dbf", layout, {{0, ""}});
  TVirtualValues row = {Text("a"), Text("2000-01-01")};
  table->InsertRecord(row);
  table->IndexFile()->AddIndex(0, "NAMEBORN", "SOUNDEX(NAME)+DTOS(BORN)");
  table->Close();
  table->Open();
  const std::vector<std::uint8_t> dbf_before = xb::testing::ReadAll(dir_.File("ne.dbf"));
  const std::string cdx = table->IndexFile()->FileName();
  const std::vector<std::uint8_t> cdx_before = xb::testing::ReadAll(cdx);
  auto refused =
      ThrowsMessage<EDatabaseError>(AllOf(HasSubstr("cannot be changed: index tag NAMEBORN of"),
                                          HasSubstr("unknown function soundex()")));
  TVirtualValues more = {Text("b"), Text("2000-01-02")};
  EXPECT_THAT([&] { table->InsertRecord(more); }, refused);
  table->SetRecNo(0);
  EXPECT_THAT([&] { table->EditRecord(more); }, refused);
  EXPECT_THAT([&] { table->SetRecordDeleted(true); }, refused);
  EXPECT_THAT([&] { table->ReindexTable(); }, refused);
  EXPECT_EQ(xb::testing::ReadAll(dir_.File("ne.dbf")), dbf_before);
  EXPECT_EQ(xb::testing::ReadAll(cdx), cdx_before);
  // Reading still works, and the tag answers no query.
  EXPECT_FALSE(table->IndexFile()->GetIndexIsValid(table->IndexFile()->GetIndexNo("NAMEBORN")));
  table->SetRecNo(0);
  ASSERT_TRUE(table->ReadRecord());
  EXPECT_EQ(table->GetFieldValue(0).AsAnsiString(), "a");
}

// Keys another writer made in its own collation (here: upper-cased, as a case-insensitive
// writer sorts them) under a plain NAME expression: the count agrees, the first key does not
// equal the record's value, so changes are refused and no search trusts the tag.
TEST_F(IndexMaintenanceTest, KeysOfAnotherCollationAreRefused) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x01;
  layout.fields = {{"NAME", 'C', 10}};
  auto table = MakeIndexed(dfVisualFoxPro, "co.dbf", layout, {{0, ""}});
  TVirtualValues apple = {Text("apple")};
  TVirtualValues banana = {Text("Banana")};
  table->InsertRecord(apple);
  table->InsertRecord(banana);
  table->Close();
  table->Open();
  // The other writer's keys, written past the table (which then knows nothing of them).
  TDBFIndexFile& index = *table->IndexFile();
  index.ZapIndex();
  index.Add(0, 1, reinterpret_cast<const std::uint8_t*>("APPLE     "));
  index.Add(0, 2, reinterpret_cast<const std::uint8_t*>("BANANA    "));
  table->Close();
  table->Open();
  const std::vector<std::uint8_t> cdx_before = xb::testing::ReadAll(table->IndexFile()->FileName());
  TVirtualValues more = {Text("cherry")};
  EXPECT_THAT([&] { table->InsertRecord(more); },
              ThrowsMessage<EDatabaseError>(HasSubstr("another collation")));
  EXPECT_EQ(xb::testing::ReadAll(table->IndexFile()->FileName()), cdx_before);
  EXPECT_FALSE(table->IndexFile()->GetIndexIsValid(0));
}

TEST_F(IndexMaintenanceTest, UpperFollowsTheCodePageAndIsRefusedInUtf8) {
  TableLayout layout;
  layout.version = 0x30;
  layout.flags = 0x01;
  layout.fields = {{"NAME", 'C', 10}};
  auto table = MakeIndexed(dfVisualFoxPro, "up.dbf", layout, {{0, ""}});
  table->IndexFile()->AddIndex(0, "UNAME", "UPPER(NAME)");
  table->Close();
  table->Open();
  TVirtualValues ascii = {Text("abc")};
  table->InsertRecord(ascii);
  EXPECT_EQ(VerifyTags(*table, "up"), 2);
  // The table's page is UTF-8 here: a byte of a character has no case of its own.
  TVirtualValues accented = {Text("\xC3\xA9t\xC3\xA9")};
  EXPECT_THAT([&] { table->InsertRecord(accented); },
              ThrowsMessage<EDatabaseError>(HasSubstr("UPPER() of text outside ASCII")));
  EXPECT_EQ(table->GetRecordCount(), 1);
  EXPECT_EQ(VerifyTags(*table, "up"), 2);

  // In CP1252 the accented letter has its capital: the key holds it.
  table->Close();
  table->SetCodePageOption("CP1252");
  table->Open();
  TVirtualValues latin = {Text("\xE9t\xE9")};
  table->InsertRecord(latin);
  EXPECT_EQ(VerifyTags(*table, "up cp1252"), 2);
  std::vector<TIndexNodeEntry> entries;
  table->IndexFile()->GetTagEntries(table->IndexFile()->GetIndexNo("UNAME"), entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(std::string(entries[1].Key.begin(), entries[1].Key.begin() + 3), "\xC9T\xC9");
}

// ---------------------------------------------------------------------------------------
// Real files

struct CorpusTable {
  const char* path;  // below the corpus folder
};

constexpr CorpusTable kIndexedTables[] = {
    {"dbasellc__dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf"},
    {"xbase64-made/TAGS4.DBF"},
    {"xbase64-made/MEMO4.DBF"},
    {"xbase64-made/UPD4.DBF"},
    {"xbase64-made/BIG4.DBF"},
    {"harbour-made/fox2_memo.dbf"},
    {"harbour-made/fox2_plain.dbf"},  // version byte 0x03 with a .CDX
    {"harbour-made/many_tags.dbf"},   // the same, with tags of compound expressions
    {"harbour-made/vfp_types.dbf"},
    {"harbour-made/vfp_nulls.dbf"},
    {"infused__dbf/fixtures/foxprodb/calls.dbf"},
    {"infused__dbf/fixtures/foxprodb/contacts.dbf"},
    {"infused__dbf/fixtures/foxprodb/setup.dbf"},
    {"Valentin-Kaiser__go-dbase/examples/test_data/database/expense details.dbf"},
    {"Valentin-Kaiser__go-dbase/examples/test_data/database/employees.dbf"},
    {"albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/payments.dbf"},
    {"albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/foxref_ref.dbf"},
    {"luads__php-xbase/tests/Resources/foxpro/issue115.dbf"},
};

// Copies the table and every file named like it (memo, index) into `dir`.
std::string CopyTable(const std::filesystem::path& table, const xb::testing::TempDir& dir) {
  const std::string stem = table.stem().string();
  for (const auto& entry : std::filesystem::directory_iterator(table.parent_path())) {
    if (entry.path().stem().string() != stem)
      continue;
    const std::filesystem::path target = dir.File(entry.path().filename().string());
    std::filesystem::copy_file(entry.path(), target);
    std::filesystem::permissions(target, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
  }
  return table.filename().string();
}

bool Maintainable(TDBFDBase& table) {
  TDBFIndexFile* index = table.IndexFile();
  for (int tag = 0; tag < index->GetIndexCount(); ++tag) {
    if (!index->GetIndexIsEvaluable(tag) || index->GetIndexIsStale(tag))
      return false;
  }
  return true;
}

TEST(IndexMaintenanceCorpus, RealTagsMatchTheirRecordsAndStayInStep) {
  XB_SKIP_WITHOUT_CORPUS();
  int maintained = 0;
  int refused = 0;
  int tags_checked = 0;
  for (const CorpusTable& c : kIndexedTables) {
    SCOPED_TRACE(c.path);
    xb::testing::TempDir dir;
    const std::string name = CopyTable(::xb::testing::CorpusDir() / c.path, dir);
    TFileSystem& fs = DefaultFileSystem();
    auto table = CreateDBFTable(DBFFormatOfFile(fs, dir.File(name)), fs, dir.path().string(), name);
    table->Open();
    ASSERT_NE(table->IndexFile(), nullptr) << "no index attached";
    Describe(*table);
    // The keys this system builds are the bytes the real files hold.
    tags_checked += VerifyTags(*table, std::string(c.path) + " as found");
    if (!Maintainable(*table)) {
      ++refused;
      const auto dbf_before = xb::testing::ReadAll(dir.File(name));
      TVirtualValues row = ValuesOf(*table, 0);
      try {
        table->InsertRecord(row);
        ADD_FAILURE() << "a change was not refused";
      } catch (const EDatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("cannot be changed: index tag"));
        std::cout << "[ corpus ] " << c.path << ": " << e.what() << "\n";
      }
      EXPECT_EQ(xb::testing::ReadAll(dir.File(name)), dbf_before);
      continue;
    }
    ++maintained;
    const int count = static_cast<int>(table->GetRecordCount());
    ASSERT_GE(count, 2);
    TVirtualValues first = ValuesOf(*table, 0);
    TVirtualValues last = ValuesOf(*table, count - 1);
    table->InsertRecord(last);
    table->SetRecNo(0);
    table->EditRecord(last);
    table->SetRecNo(count - 1);
    table->EditRecord(first);
    table->SetRecNo(1);
    table->SetRecordDeleted(!table->GetRecordDeleted());
    EXPECT_GT(VerifyTags(*table, std::string(c.path) + " after changes"), 0);
    // A budget of a few entries: the real tags (descending, FOR .NOT.DELETED(), trees of
    // several levels) are rebuilt from merged runs.
    table->SetReindexSortBudget(256);
    table->ReindexTable();
    VerifyTags(*table, std::string(c.path) + " after reindex");
  }
  std::cout << "[ corpus ] " << maintained << " indexed tables changed, " << refused
            << " refused changes, " << tags_checked << " tags matched their records\n";
  EXPECT_GE(maintained, 5);
}

// An index another program left behind with one key per tag for a 9-record table is not
// trusted for searches and not maintained; REINDEX rebuilds it, and changes work again.
TEST(IndexMaintenanceCorpus, StaleIndexIsDetectedAndRebuilt) {
  XB_SKIP_WITHOUT_CORPUS();
  xb::testing::TempDir dir;
  const std::string name = CopyTable(
      ::xb::testing::CorpusDir() / "luads__php-xbase/tests/Resources/foxpro/issue115.dbf", dir);
  TFileSystem& fs = DefaultFileSystem();
  auto table = CreateDBFTable(DBFFormatOfFile(fs, dir.File(name)), fs, dir.path().string(), name);
  table->Open();
  Describe(*table);
  TDBFIndexFile* index = table->IndexFile();
  ASSERT_NE(index, nullptr);
  ASSERT_EQ(index->GetIndexCount(), 2);
  for (int tag = 0; tag < 2; ++tag) {
    EXPECT_TRUE(index->GetIndexIsStale(tag));
    EXPECT_FALSE(index->GetIndexIsValid(tag));
  }
  TVirtualValues row = ValuesOf(*table, 0);
  EXPECT_THAT([&] { table->InsertRecord(row); },
              ThrowsMessage<EDatabaseError>(HasSubstr("holds 1 keys for 9 records")));
  table->ReindexTable();
  EXPECT_TRUE(index->GetIndexIsValid(0));
  EXPECT_EQ(VerifyTags(*table, "issue115 rebuilt"), 2);
  table->InsertRecord(row);
  EXPECT_EQ(VerifyTags(*table, "issue115 after insert"), 2);
  table->Close();
  table->Open();
  EXPECT_TRUE(table->IndexFile()->GetIndexIsValid(0));
}

// Dropping a field drops every tag whose expression or filter reads it (many_tags: DAY is
// in DAY, STR(QTY,5)+DTOS(DAY) and DTOS(DAY) with their descending, unique and filtered
// twins); the other tags stay exact and keep taking changes.
TEST(IndexMaintenanceCorpus, DroppingAFieldDropsTheExpressionTagsThatReadIt) {
  XB_SKIP_WITHOUT_CORPUS();
  xb::testing::TempDir dir;
  const std::string name =
      CopyTable(::xb::testing::CorpusDir() / "harbour-made/many_tags.dbf", dir);
  TFileSystem& fs = DefaultFileSystem();
  auto table = CreateDBFTable(DBFFormatOfFile(fs, dir.File(name)), fs, dir.path().string(), name);
  table->Open();
  ASSERT_EQ(table->IndexFile()->GetIndexCount(), 72);
  TTableMembers drop;
  TColumnInfo day;
  day.Name = "DAY";
  drop.Columns.push_back(day);
  table->AlterTableDropField(drop);
  auto reopened =
      CreateDBFTable(DBFFormatOfFile(fs, dir.File(name)), fs, dir.path().string(), name);
  reopened->Open();
  Describe(*reopened);
  ASSERT_NE(reopened->IndexFile(), nullptr);
  EXPECT_EQ(reopened->IndexFile()->GetIndexCount(), 54);
  EXPECT_EQ(VerifyTags(*reopened, "after DROP"), 54);
  TVirtualValues row(static_cast<std::size_t>(reopened->GetFieldCount()));
  row[0] = Text("new");
  row[2] = Int(5);
  reopened->InsertRecord(row);
  EXPECT_EQ(VerifyTags(*reopened, "after INSERT"), 54);
}

}  // namespace
}  // namespace xb
