// Every indexed table of the corpus (a production .MDX or .CDX beside it), copied, takes an
// INSERT, an INSERT ... SELECT of itself, an UPDATE of its indexed fields and a DELETE
// through SQL. After each statement either it succeeded and every tag equals a
// recomputation from the records, or it failed with a message and every file of the table
// is byte for byte as before the statement.

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "engine/sql_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using engine_test::Folder;
using ::testing::HasSubstr;

constexpr const char* kIndexedTables[] = {
    "dbasellc__dBASEPlusGettingStarted_2_8_Samples/Data/engineer.dbf",
    "xbase64-made/BIG4.DBF",
    "xbase64-made/MEMO4.DBF",
    "xbase64-made/TAGS4.DBF",
    "xbase64-made/UPD4.DBF",
    "harbour-made/big.dbf",
    "harbour-made/fox2_memo.dbf",
    "harbour-made/fox2_plain.dbf",
    "harbour-made/many_tags.dbf",
    "harbour-made/six_memo.dbf",
    "harbour-made/vfp_nulls.dbf",
    "harbour-made/vfp_types.dbf",
    "infused__dbf/fixtures/foxprodb/calls.dbf",
    "infused__dbf/fixtures/foxprodb/contacts.dbf",
    "infused__dbf/fixtures/foxprodb/setup.dbf",
    "infused__dbf/fixtures/foxprodb/types.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/employees.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense categories.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense details.dbf",
    "Valentin-Kaiser__go-dbase/examples/test_data/database/expense reports.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/employees.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/foxref_ref.dbf",
    "albfernandez__javadbf/src/test/resources/fixtures/foxpro-xsource/payments.dbf",
    "luads__php-xbase/tests/Resources/foxpro/issue115.dbf",
};

std::string Quoted(const std::string& name) {
  return "\"" + name + "\"";
}

// What the sweep needs to know of a table before changing it.
struct TableFacts {
  std::vector<std::string> columns;      // columns an INSERT may assign (no autoincrement)
  std::vector<std::string> key_columns;  // columns some tag keys
  int sound_tags = 0;                    // tags that match their records as found
  bool maintainable = true;              // every tag can be kept up to date, no write problem
  std::string why_not;                   // the first reason it is not
};

TableFacts LearnTable(const std::string& folder, const std::string& name) {
  TFileSystem& fs = DefaultFileSystem();
  auto table = CreateDBFTable(DBFFormatOfFile(fs, folder + "/" + name), fs, folder, name);
  table->Open();
  TableFacts facts;
  int bit = 1;
  std::vector<std::string> names(static_cast<std::size_t>(table->GetFieldCount()));
  for (int f = 0; f < table->GetFieldCount(); ++f) {
    TVirtualFieldDesc desc;
    table->DescribeField(f, bit, desc);
    names[static_cast<std::size_t>(f)] = desc.Name;
    if (!table->IsNullMaskFeild(f) && !desc.Hidden && !desc.IsAutoIncrement)
      facts.columns.push_back(desc.Name);
  }
  facts.why_not = table->WriteProblem();
  facts.maintainable = facts.why_not.empty();
  // An index file nobody keeps would silently fall out of step with the changes.
  EXPECT_TRUE(table->IndexFile() != nullptr || !facts.maintainable)
      << "the index file is neither attached nor refusing changes";
  if (TDBFIndexFile* index = table->IndexFile()) {
    for (int tag = 0; tag < index->GetIndexCount(); ++tag) {
      const int field = index->GetIndexExpression(tag).FieldNo;
      if (field >= 0) {
        const std::string& column = names[static_cast<std::size_t>(field)];
        if (std::find(facts.key_columns.begin(), facts.key_columns.end(), column) ==
            facts.key_columns.end())
          facts.key_columns.push_back(column);
      }
      if (facts.maintainable && !index->GetIndexIsEvaluable(tag)) {
        facts.maintainable = false;
        facts.why_not =
            "tag " + index->GetIndexName(tag) + ": " + index->GetIndexNotEvaluableReason(tag);
      } else if (facts.maintainable && index->GetIndexIsStale(tag)) {
        facts.maintainable = false;
        facts.why_not = "tag " + index->GetIndexName(tag) + " is stale";
      }
    }
  }
  facts.sound_tags = table_test::VerifyTags(*table, name + " as found");
  return facts;
}

struct Statement {
  std::string kind;  // for the report
  std::string sql;
};

// The four statements, with values taken from the table's own rows.
std::vector<Statement> StatementsFor(const std::string& folder, const std::string& table,
                                     const TableFacts& facts) {
  const std::string t = Quoted(table);
  std::string columns, quoted_values;
  for (const std::string& c : facts.columns) {
    columns += (columns.empty() ? "" : ", ") + Quoted(c);
    quoted_values += (quoted_values.empty() ? "quote(" : " || ', ' || quote(") + Quoted(c) + ")";
  }
  std::string values;
  {
    Folder db(folder);
    values = db.Value("select " + quoted_values + " from " + t + " limit 1");
  }
  std::string sets;
  // Tags of expressions over several fields name no single column: change the first one.
  const std::vector<std::string> changed = facts.key_columns.empty()
                                               ? std::vector<std::string>{facts.columns.front()}
                                               : facts.key_columns;
  for (const std::string& c : changed) {
    // Another row's value where one differs, so the key really moves.
    sets += (sets.empty() ? "" : ", ") + Quoted(c) + " = coalesce((select o." + Quoted(c) +
            " from " + t + " as o where o." + Quoted(c) + " is not null and o." + Quoted(c) +
            " is not " + t + "." + Quoted(c) + " limit 1), " + Quoted(c) + ")";
  }
  return {
      {"insert", "insert into " + t + " (" + columns + ") values (" + values + ")"},
      {"insert-select", "insert into " + t + " select * from " + t +
                            " where rowid in (select rowid from " + t + " limit 3)"},
      {"update",
       "update " + t + " set " + sets + " where rowid = (select min(rowid) from " + t + ")"},
      {"delete",
       "delete from " + t + " where rowid in (select rowid from " + t + " limit 1 offset 1)"},
  };
}

TEST(CorpusTagSweep, EachStatementKeepsEveryTagOrLeavesTheFilesAsTheyWere) {
  XB_SKIP_WITHOUT_CORPUS();
  int succeeded = 0;
  int refused = 0;
  for (const char* path : kIndexedTables) {
    SCOPED_TRACE(path);
    testing::TempDir dir;
    const std::string folder = dir.path().string();
    const std::string name = engine_test::CopyTableFiles(testing::CorpusDir() / path, dir.path());
    const std::string table = std::filesystem::path(name).stem().string();
    const TableFacts facts = LearnTable(folder, name);
    std::string report = std::string(path) + " (" + std::to_string(facts.sound_tags) +
                         " sound tags" +
                         (facts.maintainable ? "" : "; not maintainable: " + facts.why_not) + ")";
    for (const Statement& s : StatementsFor(folder, table, facts)) {
      SCOPED_TRACE(s.sql);
      const engine_test::FolderBytes before = engine_test::Snapshot(dir.path());
      std::string error;
      try {
        Folder db(folder);
        db.Exec(s.sql);
      } catch (const Exception& e) {
        error = e.what();
      }
      if (error.empty()) {
        ++succeeded;
        report += "\n    " + s.kind + ": ok";
        EXPECT_EQ(engine_test::CheckTags(folder, name), facts.sound_tags)
            << "a tag went stale after " << s.kind;
      } else {
        ++refused;
        report += "\n    " + s.kind + ": failed: " + error;
        EXPECT_THAT(error, HasSubstr("cannot be changed"));
        EXPECT_TRUE(engine_test::Snapshot(dir.path()) == before)
            << s.kind << " failed and changed files: " << error;
        // A table every tag of which this system keeps is expected to take the statement.
        EXPECT_FALSE(facts.maintainable) << s.kind << " failed: " << error;
      }
    }
    std::cout << "[ sweep ] " << report << "\n";
  }
  std::cout << "[ sweep ] " << std::size(kIndexedTables) << " tables, " << succeeded
            << " statements succeeded, " << refused << " failed\n";
}

}  // namespace
}  // namespace xb
