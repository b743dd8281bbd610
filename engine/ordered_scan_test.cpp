// ORDER BY a tagged character field, answered by walking the tag: the rows come in the order
// SQLite gives when it sorts them itself (ORDER BY +NAME), in every dialect with tags and
// whatever the keys hold, and ORDER BY ... LIMIT n reads about n records.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "engine/dbf_data.h"
#include "engine/index_scan.h"
#include "engine/sql_test_util.h"
#include "engine/table_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::FieldLayout;
using engine_test::Folder;
using engine_test::Row;
using engine_test::Val;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

struct Dialect {
  const char* name;
  TDBFFormat format;
  int version;            // version byte; -1: the dialect's usual one
  const char* code_page;  // the table's .cpg; "" none (UTF-8)
};

// ID N(4), NAME C(6) tagged, CITY C(2) untagged.
const std::vector<FieldLayout> kFields = {{"ID", 'N', 4}, {"NAME", 'C', 6}, {"CITY", 'C', 2}};

// Writes t.dbf with a NAME tag: row i (ID i + 1) holds names[i], CITY "x" or "y"; every
// seventh row is deleted.
void WriteNames(const std::string& dir, const Dialect& d, const std::vector<std::u16string>& names,
                bool tagged = true) {
  if (*d.code_page != '\0')
    std::ofstream(dir + "/t.cpg") << d.code_page;
  std::vector<Row> rows;
  engine_test::TableOptions options;
  options.version = d.version;
  if (tagged)
    options.index_fields = {1};
  for (std::size_t i = 0; i < names.size(); ++i) {
    rows.push_back({Val(Variant(static_cast<int>(i) + 1)),
                    names[i].empty() ? engine_test::Null() : Val(Variant(names[i])),
                    Val(Variant(i % 3 == 0 ? "y" : "x"))});
    if (i % 7 == 5)
      options.deleted.push_back(static_cast<int>(i));
  }
  engine_test::WriteTable(dir, "t.dbf", d.format, kFields, rows, options);
}

TDBFData& DataOf(Folder& db) {
  TSQLiteVirtualTable* found = db.Connector().FindTable("t");
  EXPECT_NE(found, nullptr);
  return dynamic_cast<TDBFData&>(found->Data());
}

// The NAME column of "ID|NAME" rows.
std::vector<std::string> Names(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const std::string& r : rows)
    out.push_back(r.substr(r.find('|') + 1));
  return out;
}

// Runs "select ID, NAME from t WHERE order by NAME TAIL" and checks it against SQLite's own
// sort of the same rows: the same names in the same order, each with its own row.
void ExpectSQLiteOrder(Folder& db, const std::string& where, const std::string& tail) {
  SCOPED_TRACE(where + " order by NAME" + tail);
  const std::vector<std::string> got =
      db.Rows("select ID, NAME from t" + where + " order by NAME" + tail);
  const std::vector<std::string> want =
      db.Rows("select ID, NAME from t" + where + " order by +NAME" + tail);
  EXPECT_EQ(Names(got), Names(want));
  std::vector<std::string> all = db.Rows("select ID, NAME from t" + where);
  std::sort(all.begin(), all.end());
  for (const std::string& r : got)
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), r)) << "not a row of the table: " << r;
  std::vector<std::string> distinct = got;
  std::sort(distinct.begin(), distinct.end());
  EXPECT_EQ(std::adjacent_find(distinct.begin(), distinct.end()), distinct.end()) << "a row twice";
}

class OrderedScanTest : public ::testing::TestWithParam<Dialect> {
 protected:
  void SetUp() override {
    if (!engine_test::DialectHasIndexFiles(GetParam().format))
      GTEST_SKIP() << "the dialect keeps no index files";
  }
  xb::testing::TempDir dir_;
};

TEST_P(OrderedScanTest, RowsComeInSQLitesOrderWhateverTheKeysHold) {
  // NULL, equal keys, prefixes, blanks inside and in front, control bytes after a prefix
  // and in front, both letter cases, '~'; then also letters outside ASCII whose bytes
  // order otherwise than their code points in CP437 (they end the streaming of a
  // descending walk at once, so the first table has none).
  const std::vector<std::u16string> ascii = {
      u"",     u"ab",  u"ab",  u"a b", u"ab\t", u"ab\x01x", u"\tz", u"b",     u"B",      u"~",
      u"ab c", u"abc", u" ab", u"abc", u"zz",   u"a",       u"",    u"b\x1f", u"zz\x02", u"zz "};
  std::vector<std::u16string> other = ascii;
  for (const char16_t* s : {u"\u00e9", u"\u00e9a", u"\u00e4", u"\u00c7", u"\u00a2"})
    other.push_back(s);
  for (const std::vector<std::u16string>* kinds : {&ascii, &std::as_const(other)}) {
    const std::string folder = (dir_.path() / std::to_string(kinds->size())).string();
    std::filesystem::create_directory(folder);
    std::vector<std::u16string> names;
    for (std::size_t i = 0; i < 80; ++i)
      names.push_back((*kinds)[i * 7 % kinds->size()]);
    WriteNames(folder, GetParam(), names);
    Folder db(folder);
    TDBFData& data = DataOf(db);
    const int scans = data.OrderedScanCount();
    for (const char* where : {"", " where CITY = 'x'", " where NAME >= 'ab'",
                              " where NAME > 'a' and NAME <= 'b' and CITY = 'x'",
                              " where NAME = 'abc'", " where NAME < 'b'"}) {
      for (const char* desc : {"", " desc"}) {
        for (const char* limit : {"", " limit 4", " limit 12 offset 3"})
          ExpectSQLiteOrder(db, where, std::string(desc) + limit);
      }
    }
    // Each with a LIMIT or a constraint on NAME.
    EXPECT_EQ(data.OrderedScanCount(), scans + 32) << "an ORDER BY did not walk the tag";
  }
}

TEST_P(OrderedScanTest, OrderByLimitReadsAboutLimitRecords) {
  // Printable keys only: nothing to sort here, so the walk stops after the rows it handed on.
  std::vector<std::u16string> names;
  for (int i = 0; i < 300; ++i) {
    const int n = (i * 97) % 300;
    names.push_back(n == 0 ? u""
                           : u"N" + std::u16string(1, static_cast<char16_t>('A' + n / 26 % 26)) +
                                 std::u16string(1, static_cast<char16_t>('a' + n % 26)));
  }
  WriteNames(dir_.path().string(), GetParam(), names);
  Folder db(dir_.path().string());
  TDBFData& data = DataOf(db);
  for (const std::string where : {"", " where NAME >= 'NM'", " where NAME < 'NM'"}) {
    for (const char* desc : {"", " desc"}) {
      SCOPED_TRACE(where + desc);
      const std::string sql =
          "select ID, NAME from t" + where + " order by NAME" + desc + " limit 5";
      std::string plan;
      for (const std::string& line : db.Rows("explain query plan " + sql))
        plan += line + "\n";
      EXPECT_THAT(plan, ::testing::Not(::testing::HasSubstr("ORDER BY"))) << plan;
      const int scans = data.OrderedScanCount();
      const std::int64_t read = data.OrderedRecordsRead();
      ExpectSQLiteOrder(db, where, std::string(desc) + " limit 5");
      EXPECT_EQ(data.OrderedScanCount(), scans + 1);
      // Five rows and the deleted records among them (one in seven), plus one read ahead.
      EXPECT_LE(data.OrderedRecordsRead() - read, 10);
    }
  }
}

TEST_P(OrderedScanTest, OrdersSQLiteDoesNotHandOverAreSortedBySQLite) {
  WriteNames(dir_.path().string(), GetParam(), {u"b", u"", u"B", u"a", u"A", u"gone", u"c"});
  Folder db(dir_.path().string());
  TDBFData& data = DataOf(db);
  const int scans = data.OrderedScanCount();
  // NULLS LAST ascending (and FIRST descending) and another collation are never handed
  // over; a term after NAME makes the order SQLite's again.
  for (const char* tail :
       {" nulls last", " desc nulls first", " collate nocase, ID", ", ID desc"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(db.Rows(std::string("select ID, NAME from t order by NAME") + tail),
              db.Rows(std::string("select ID, NAME from t order by +NAME") + tail));
  }
  EXPECT_EQ(data.OrderedScanCount(), scans);
}

// Another program changed the table and not its index. What the freshness proof sees (a
// record added: the tag holds a key too few) keeps the tag out of use; what it cannot see
// without reading every key (a name rewritten in place) stops the walk at that record
// instead of handing on a row out of order.
TEST_P(OrderedScanTest, ATagChangedBehindItsBackGivesNoWrongOrder) {
  const std::string dir = dir_.path().string();
  std::vector<std::u16string> names;
  for (int i = 0; i < 1000; ++i)
    names.push_back(u"k" + std::u16string(1, static_cast<char16_t>('a' + (i * 11) % 26)));
  WriteNames(dir, GetParam(), names);
  TFileSystem& fs = DefaultFileSystem();
  std::uint64_t header = 0;
  std::uint64_t record = 0;
  std::uint64_t name_at = 0;
  std::uint64_t id_at = 0;
  {
    auto table = CreateDBFTable(GetParam().format, fs, dir, "t.dbf");
    table->Open();
    header = table->Header()[8] | static_cast<std::uint64_t>(table->Header()[9]) << 8;
    record = static_cast<std::uint64_t>(table->GetRecordLength());
    name_at = static_cast<std::uint64_t>(table->GetFieldOffset(1));
    id_at = static_cast<std::uint64_t>(table->GetFieldOffset(0));
    table->Close();
  }
  auto stream = fs.OpenFile(dir + "/t.dbf", OpenMode::kReadWrite);
  ASSERT_EQ(stream->WriteAt(header + 500 * record + name_at, "A", 1), 1u);
  {
    Folder db(dir);
    for (const char* desc : {"", " desc"}) {
      SCOPED_TRACE(desc);
      EXPECT_THAT(
          [&] {
            db.Rows(std::string("select ID, NAME from t order by NAME") + desc + " limit 900");
          },
          ThrowsMessage<EDatabaseError>(
              HasSubstr("table \"t\" (t.dbf): index tag NAME is out of step with its "
                        "table at record 501; REINDEX rebuilds it")));
    }
  }
  // Record 1 again as record 1001 with ID 1001, the record count raised.
  std::vector<char> first(record + 1, '\x1a');
  ASSERT_EQ(stream->ReadAt(header, first.data(), record), record);
  std::copy_n("1001", 4, first.begin() + static_cast<std::ptrdiff_t>(id_at));
  ASSERT_EQ(stream->WriteAt(header + 1000 * record, first.data(), first.size()), first.size());
  const char count[4] = {static_cast<char>(1001 & 0xFF), static_cast<char>(1001 >> 8), 0, 0};
  ASSERT_EQ(stream->WriteAt(4, count, 4), 4u);
  stream.reset();
  Folder db(dir);
  for (const char* desc : {"", " desc"})
    ExpectSQLiteOrder(db, "", std::string(desc) + " limit 900");
  EXPECT_EQ(db.Value("select count(*) from t"), "858");
  EXPECT_EQ(DataOf(db).OrderedScanCount(), 0);
}

// A statement planned to walk the tag that finds it out of use (gone stale since) still owes
// the order: the scan sorts every row itself.
TEST_P(OrderedScanTest, WithoutItsTagAnOrderedScanSortsTheRowsItself) {
  WriteNames(dir_.path().string(), GetParam(),
             {u"b", u"", u"ab\t", u"B", u"ab", u"\u00e9", u"gone", u"a", u"\u00c7", u""}, false);
  Folder db(dir_.path().string());
  EXPECT_EQ(db.Value("select count(*) from t"), "9");  // describes the table to SQLite
  TDBFData& data = DataOf(db);
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    const TVirtualConstraints none;
    std::vector<std::string> got;
    for (std::int64_t b = data.OpenOrdered(none, 1, descending); !TVirtualData::Eof(b);
         b = data.Next(b, none)) {
      data.GotoBookmark(b);
      got.push_back(data.GetFieldNull(1) ? "NULL" : Utf8Text(data.GetFieldValue(1)));
    }
    data.CloseScan(none);
    EXPECT_EQ(got, Names(db.Rows(std::string("select ID, NAME from t order by +NAME") +
                                 (descending ? " desc" : ""))));
  }
  EXPECT_EQ(data.OrderedScanCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, OrderedScanTest,
    ::testing::Values(
        Dialect{"FoxPro2Cdx", dfFoxPro2, -1, ""}, Dialect{"FoxPro2CdxCp437", dfFoxPro2, -1, "437"},
        Dialect{"VisualFoxProCdx", dfVisualFoxPro, -1, "1252"},
        // dBase IV writes tables without memo with version byte 0x03.
        Dialect{"dBaseIVMdx", dfdBaseIV, 0x03, "1252"}, Dialect{"dBaseVMdx", dfdBaseV, -1, ""},
        Dialect{"dBaseVIIMdx", dfdBaseVII, -1, "437"}, Dialect{"HiPerSix", dfHiPerSix, -1, ""}),
    [](const ::testing::TestParamInfo<Dialect>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace xb
