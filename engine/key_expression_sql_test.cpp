// Compound, filtered, unique and descending tags of real index files (a CDX written by one
// program, an MDX by another) stay equal to a recomputation from the records through
// INSERT, UPDATE and DELETE in SQL, and another reader still reads the rows.

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/dbf_data.h"
#include "engine/sql_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::Folder;

// The live rows' NAME values as python3-dbfread reads them, in file order.
std::vector<std::string> PeerNames(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c \"import sys, dbfread\n"
      "for r in dbfread.DBF(sys.argv[1], encoding='latin-1'):\n"
      "  print((r['NAME'] or '').rstrip())\" '" +
      path + "' 2>&1";
  std::string out;
  ::xb::testing::RunCommand(cmd, &out);
  return ::xb::testing::SplitLines(out);
}

struct Case {
  const char* path;
  const char* table;
  int tags;
  std::vector<std::string> statements;
};

TEST(KeyExpressionSql, ChangesKeepCompoundFilteredUniqueAndDescendingTagsExact) {
  XB_SKIP_WITHOUT_CORPUS();
  const Case cases[] = {
      // 72 tags: NAME, CITY, QTY, PRICE, DAY, FLAG, UPPER(NAME), CITY+NAME,
      // STR(QTY,5)+DTOS(DAY), DTOS(DAY), SUBSTR(NAME,2,3), LOWER(CITY); each plain,
      // descending, unique, FOR .NOT.DELETED(), descending FOR FLAG, unique FOR QTY > 0.
      {"harbour-made/many_tags.dbf",
       "many_tags",
       72,
       {
           // A second owner of row 1's keys, then row 1 changes: unique keys move on.
           "insert into many_tags select * from many_tags where rowid = 1",
           "update many_tags set NAME = 'Zz changed', CITY = 'Nowhere', QTY = 0 "
           "where rowid = 1",
           // FOR QTY > 0 and FOR FLAG decide again on every change.
           "update many_tags set QTY = -QTY, FLAG = NOT FLAG where rowid in (2, 3, 4)",
           "update many_tags set QTY = 7 where QTY <= 0 and rowid > 4",
           "delete from many_tags where rowid in (5, 25)",
           "insert into many_tags (NAME, CITY, QTY, PRICE, DAY, FLAG) "
           "values ('anna', 'Graz', 3, 1.5, '2024-02-29', 1)",
       }},
      // 9 tags: CODE_U unique (A1 owned by record 1, also in record 3), UNAME, CODENAME,
      // NAME_D and AMOUNT_D descending.
      {"xbase64-made/TAGS4.DBF",
       "TAGS4",
       9,
       {
           "update TAGS4 set CODE = 'ZZ' where rowid = 1",
           "update TAGS4 set NAME = 'Bob', AMOUNT = -3.5 where rowid = 4",
           "insert into TAGS4 (NAME, CODE, AMOUNT, QTY, HIRED, ACTIVE) "
           "values ('anna', 'B2', 0.5, 3, '2001-01-01', 1)",
           "delete from TAGS4 where rowid = 2",
           "update TAGS4 set CODE = 'A1' where rowid = 21",
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testing::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string name = engine_test::CopyTableFiles(testing::CorpusDir() / c.path, dir.path());
    ASSERT_EQ(engine_test::CheckTags(folder, name), c.tags);
    for (const std::string& sql : c.statements) {
      SCOPED_TRACE(sql);
      {
        Folder db(folder);
        db.Exec(sql);
      }
      EXPECT_EQ(engine_test::CheckTags(folder, name), c.tags);
    }
    Folder db(folder);
    std::vector<std::string> ours = db.Rows(std::string("select NAME from ") + c.table);
    for (std::string& s : ours) {
      if (s == "NULL")
        s.clear();  // a blank name
      while (!s.empty() && s.back() == ' ')
        s.pop_back();
    }
    EXPECT_EQ(PeerNames((dir.path() / name).string()), ours);
  }
}

// Searches on a field whose only tags are UPPER(field) (fox2_plain: UNAME) or a compound key
// starting with it (TAGS4: CODENAME = CODE+NAME; CODE's other tag is unique) read the tag's
// candidates and give the rows a full scan gives (+field keeps SQLite from handing the
// constraint over). Where a plain tag exists (many_tags: CITY besides CITY+NAME and
// filtered, unique and descending twins) it is the one read.
TEST(KeyExpressionSql, SearchesUseUpperAndCompoundTagsAndGiveTheScansRows) {
  XB_SKIP_WITHOUT_CORPUS();
  struct Query {
    const char* path;
    const char* table;
    const char* field;
    std::vector<std::string> conditions;
    bool indexed;
  } const queries[] = {
      {"harbour-made/fox2_plain.dbf",
       "fox2_plain",
       "NAME",
       {"= 'Anna'", "= 'ANNA'", "= 'anna jr'", "= 'nobody'", "> 'Bob'", "< 'C'"},
       true},
      {"xbase64-made/TAGS4.DBF",
       "TAGS4",
       "CODE",
       {"= 'A1'", "= 'B2'", "= 'Q7'", "= 'Z'", "> 'C3'", ">= 'C3'", "< 'B2'", "<= 'B2'",
        "between 'B' and 'E5'"},
       true},
      {"harbour-made/many_tags.dbf", "many_tags", "CITY", {"= 'Berlin'", "> 'M'"}, true},
  };
  std::size_t rows_found = 0;
  for (const Query& q : queries) {
    SCOPED_TRACE(q.path);
    testing::TempDir dir;
    engine_test::CopyTableFiles(testing::CorpusDir() / q.path, dir.path());
    Folder db(dir.path().string());
    for (const std::string& cond : q.conditions) {
      SCOPED_TRACE(cond);
      const std::string where = std::string(" where ") + q.field + " " + cond;
      const std::string scan_where = std::string(" where +") + q.field + " " + cond;
      std::vector<std::string> expected =
          db.Rows(std::string("select rowid from ") + q.table + scan_where + " order by rowid");
      rows_found += expected.size();
      TSQLiteVirtualTable* found = db.Connector().FindTable(q.table);
      ASSERT_NE(found, nullptr);
      auto* data = dynamic_cast<TDBFData*>(&found->Data());
      ASSERT_NE(data, nullptr);
      const int scans = data->IndexScanCount();
      EXPECT_EQ(db.Rows(std::string("select rowid from ") + q.table + where + " order by rowid"),
                expected);
      if (q.indexed && cond[0] == '=') {
        EXPECT_GT(data->IndexScanCount(), scans) << "no tag read";
      }
    }
  }
  EXPECT_GT(rows_found, 20u);
}

}  // namespace
}  // namespace xb
