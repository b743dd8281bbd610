// Metadata and bulk loading of a direct connection, through TZentaConnection: the listings
// with their restriction filters, tables that cannot be read, the files they open and close,
// real CDX tags, and the loader's inserts.

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "contract/mem_table.h"
#include "contract/ql_loader.h"
#include "contract/zenta.h"
#include "engine/dbf_direct_connector.h"
#include "engine/dbf_direct_loader.h"
#include "engine/sql_test_util.h"
#include "provider/dbf_connection.h"
#include "provider/provider_test_util.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using provider_test::Connect;
using provider_test::Null;
using provider_test::Rows;
using provider_test::TableOptions;
using provider_test::Val;
using provider_test::WriteTable;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using ::testing::UnorderedElementsAre;

// A folder of:
//   task.dbf    FoxPro 2: ID N(4), NAME C(8), PRICE N(8,2), NOTE M; tag NAME; rows 1 Ann, 2 Bo
//   plain.dbf   dBase III: ID N(4); no index file
//   vfp.dbf     Visual FoxPro: NAME C(10) nullable, CODE C(6); hidden null flags
//   broken.dbf  one byte: no dialect can be read from it
//   damaged.dbf a header whose field descriptors are missing: fails when opened
class DirectMetaData : public ::testing::Test {
 protected:
  void SetUp() override {
    TableOptions options;
    options.index_fields = {1};
    WriteTable(folder(), "task.dbf", dfFoxPro2,
               {{"ID", 'N', 4}, {"NAME", 'C', 8}, {"PRICE", 'N', 8, 2}, {"NOTE", 'M', 10}},
               {{Val(1), Val("Ann"), Val(2.5), Null()}, {Val(2), Val("Bo"), Null(), Null()}},
               options);
    WriteTable(folder(), "plain.dbf", dfdBaseIII, {{"ID", 'N', 4}}, {});
    WriteTable(folder(), "vfp.dbf", dfVisualFoxPro, {{"NAME", 'C', 10, 0, 0x02}, {"CODE", 'C', 6}},
               {});
    testing::WriteAll(dir_.File("broken.dbf"), {0x03});
    // Header length 97 and record length 11 promise two descriptors the file lacks.
    testing::WriteAll(dir_.File("damaged.dbf"),
                      testing::FromHex("03 7c 05 01  00 00 00 00  61 00 0b 00  00 00 00 00"
                                       "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"));
    con_ = Connect(folder());
  }

  std::string folder() const { return dir_.path().string(); }

  // The listing's rows as "v1|v2|..." over `columns`; null is "-".
  std::vector<std::string> List(const std::string& kind, const std::vector<std::string>& lines,
                                const std::vector<std::string>& columns) {
    TStrings restrictions;
    for (const std::string& line : lines)
      restrictions.Add(line);
    std::unique_ptr<MemTable> table = con_->GetMetaData(kind, restrictions);
    std::vector<std::string> rows;
    for (; !table->Eof(); table->Next()) {
      std::string row;
      for (std::size_t i = 0; i < columns.size(); ++i) {
        const Variant& v = table->FieldValue(columns[i]);
        row += (i == 0 ? "" : "|") + (v.IsNull() ? std::string("-") : v.AsString());
      }
      rows.push_back(row);
    }
    return rows;
  }

  // Whether the table file of `table` is open right now.
  bool FileOpen(const std::string& table) {
    auto* dbf = dynamic_cast<TDBFConnection*>(con_->InternalConnection());
    TSQLiteVirtualTable* registered =
        dbf->DirectConnector()->GetInternalConnection()->GetTables().Find("", table);
    return dynamic_cast<TDBFData&>(registered->Data()).Table().Active();
  }

  testing::TempDir dir_;
  std::unique_ptr<TZentaConnection> con_;
};

TEST_F(DirectMetaData, TablesListsEveryTableAndFiltersByTrimmedLowerCaseName) {
  EXPECT_THAT(List("Tables", {}, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"}),
              UnorderedElementsAre(folder() + "|-|task|TABLE", folder() + "|-|plain|TABLE",
                                   folder() + "|-|vfp|TABLE", folder() + "|-|broken|TABLE",
                                   folder() + "|-|damaged|TABLE"));
  EXPECT_THAT(List("tables", {"TABLE_NAME= TASK "}, {"TABLE_NAME"}), ElementsAre("task"));
  EXPECT_THAT(List("Tables", {"TABLE_NAME=tas"}, {"TABLE_NAME"}), IsEmpty());
  EXPECT_THAT(List("Tables", {"TABLE_NAME=  "}, {"TABLE_NAME"}).size(), 5u);
}

TEST_F(DirectMetaData, ColumnsDescribeFieldsAndLeaveOutTablesThatCannotBeRead) {
  const std::vector<std::string> columns = {
      "TABLE_CATALOG", "TABLE_NAME",     "COLUMN_NAME", "POSITION", "DATA_TYPE",
      "DATA_LENGTH",   "DATA_PRECISION", "DATA_SCALE",  "NULLABLE", "DEFAULT_VALUE"};
  // Neither broken nor damaged stops the listing of the others. Only Visual FoxPro fields
  // can be nullable; its null flags are no column.
  EXPECT_THAT(
      List("Columns", {}, {"TABLE_NAME", "COLUMN_NAME", "POSITION", "NULLABLE"}),
      UnorderedElementsAre("task|ID|1|0", "task|NAME|2|0", "task|PRICE|3|0", "task|NOTE|4|0",
                           "plain|ID|1|0", "vfp|NAME|1|1", "vfp|CODE|2|0"));
  const std::vector<std::string> task = List("Columns", {"TABLE_NAME=Task"}, columns);
  ASSERT_EQ(task.size(), 4u);
  // A number with decimals has a precision and a scale instead of a length.
  EXPECT_EQ(task[1], folder() + "|task|NAME|2|CHAR|8|-|-|0|-");
  EXPECT_EQ(task[2], folder() + "|task|PRICE|3|NUMERIC|-|8|2|0|-");
  EXPECT_THAT(List("Columns", {"TABLE_NAME= TASK ", "COLUMN_NAME= Price "}, {"COLUMN_NAME"}),
              ElementsAre("PRICE"));
  EXPECT_THAT(List("Columns", {"TABLE_NAME=broken"}, {"COLUMN_NAME"}), IsEmpty());
  // The unreadable tables are still named by the table listing.
  EXPECT_THAT(List("Tables", {"TABLE_NAME=damaged"}, {"TABLE_NAME"}), ElementsAre("damaged"));
}

TEST_F(DirectMetaData, ListingsCloseTheFilesTheyOpenedAndLeaveOpenOnesOpen) {
  ASSERT_FALSE(FileOpen("task"));
  EXPECT_EQ(List("Columns", {"TABLE_NAME=task"}, {"COLUMN_NAME"}).size(), 4u);
  EXPECT_FALSE(FileOpen("task"));
  EXPECT_EQ(List("IndexColumns", {"TABLE_NAME=task"}, {"COLUMN_NAME"}).size(), 1u);
  EXPECT_FALSE(FileOpen("task"));
  // A statement describes every table, which opens them; listings then leave them open.
  EXPECT_THAT(Rows(*con_, "select NAME from task order by ID"), ElementsAre("Ann", "Bo"));
  ASSERT_TRUE(FileOpen("task"));
  EXPECT_EQ(List("Columns", {"TABLE_NAME=task"}, {"COLUMN_NAME"}).size(), 4u);
  EXPECT_EQ(List("Indexes", {"TABLE_NAME=task"}, {"INDEX_NAME"}).size(), 1u);
  EXPECT_TRUE(FileOpen("task"));
}

TEST_F(DirectMetaData, IndexListingsNameTagsAndTheirFieldsWithFilters) {
  const std::vector<std::string> index_columns = {"TABLE_CATALOG", "TABLE_NAME", "INDEX_CATALOG",
                                                  "INDEX_NAME", "UNIQUE"};
  // plain and vfp have no index file, broken and damaged cannot be read: task alone.
  EXPECT_THAT(List("Indexes", {}, index_columns),
              ElementsAre(folder() + "|task|" + folder() + "|NAME|0"));
  EXPECT_THAT(List("Indexes", {"INDEX_NAME= name "}, {"INDEX_NAME"}), ElementsAre("NAME"));
  EXPECT_THAT(List("Indexes", {"INDEX_NAME=id"}, {"INDEX_NAME"}), IsEmpty());
  EXPECT_THAT(List("Indexes", {"TABLE_NAME=plain"}, {"INDEX_NAME"}), IsEmpty());
  EXPECT_THAT(List("IndexColumns", {"TABLE_NAME=TASK"},
                   {"INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"}),
              ElementsAre("NAME|NAME|2|ASC"));
}

TEST(DirectMetaDataCorpus, TagsOfARealCdxWithExpressionsFlagsAndFilters) {
  XB_SKIP_WITHOUT_CORPUS();
  testing::TempDir dir;
  engine_test::CopyTableFiles(testing::CorpusDir() / "harbour-made/vfp_types.dbf", dir.path());
  std::unique_ptr<TZentaConnection> con = Connect(dir.path().string());
  TStrings restrictions;
  std::unique_ptr<MemTable> tags = con->GetMetaData("IndexColumns", restrictions);
  std::vector<std::string> rows;
  for (; !tags->Eof(); tags->Next()) {
    const Variant& position = tags->FieldValue("COLUMN_POSITION");
    rows.push_back(tags->FieldValue("INDEX_NAME").AsString() + "|" +
                   tags->FieldValue("COLUMN_NAME").AsString() + "|" +
                   (position.IsNull() ? "-" : position.AsString()) + "|" +
                   tags->FieldValue("SORT_ORDER").AsString());
  }
  // A key that is not one plain field is named by its expression, with no position; the
  // descending flag of a CDX tag gives DESC.
  EXPECT_THAT(rows, ElementsAre("CODE|CODE|2|ASC", "ID|ID|1|ASC", "LIVEQTY|QTY|5|DESC",
                                "PRICE|PRICE|3|DESC", "QTY|QTY|5|ASC", "RATIO|RATIO|6|ASC",
                                "STAMP|STAMP|4|ASC", "UCODE|UPPER(CODE)|-|DESC"));
  std::unique_ptr<MemTable> unique = con->GetMetaData("Indexes", restrictions);
  std::vector<std::string> flags;
  for (; !unique->Eof(); unique->Next())
    flags.push_back(unique->FieldValue("UNIQUE").AsString());
  EXPECT_THAT(flags, ElementsAre("1", "0", "0", "0", "0", "0", "0", "1"));
}

TEST_F(DirectMetaData, KindsRestrictionsAndUnsupportedKinds) {
  EXPECT_THAT(List("MetaDataKinds", {}, {"METADATA_NAME"}),
              ElementsAre("Columns", "ConstraintColumns", "Constraints", "IndexColumns", "Indexes",
                          "MetaDataKinds", "Restrictions", "Tables"));
  EXPECT_THAT(List("Restrictions", {"METADATA_NAME=indexcolumns"}, {"RESTRICTION_NAME"}),
              ElementsAre("TABLE_NAME", "INDEX_NAME"));
  EXPECT_THAT(List("ConstraintColumns", {}, {"TABLE_NAME"}), IsEmpty());
  EXPECT_THAT([&] { con_->GetMetaData("Procedures"); },
              ThrowsMessage<EDatabaseError>(StrEq("Unsupported metadata kind")));
  EXPECT_THAT([&] { con_->GetMetaData("Views"); },
              ThrowsMessage<EDatabaseError>(StrEq("Unsupported metadata kind")));
  EXPECT_THAT([&] { con_->GetMetaData("Constraints"); },
              ThrowsMessage<EDatabaseError>(StrEq("Constraints are not available for DBF tables")));
  con_->SetConnected(false);
  EXPECT_THAT([&] { con_->GetMetaData("Tables"); },
              ThrowsMessage<EDatabaseError>(StrEq("Connection is not active")));
}

TEST_F(DirectMetaData, LoaderInsertsRowsThroughTheDirectCommand) {
  std::unique_ptr<TQlSimpleLoader> loader = con_->CreateLoader();
  ASSERT_NE(dynamic_cast<TDBFDirectLoader*>(loader.get()), nullptr);
  loader->SetTableName("task");
  loader->AddColumn("ID");
  loader->AddColumn("NAME");
  loader->AddColumn("NOTE");
  loader->Prepare();
  loader->PutColumnData(0, Variant(3));
  loader->PutColumnData(1, Variant("Cy"));
  loader->PutColumnData(2, Variant("a memo"));
  loader->LoadRow();
  // Values not put in a row are NULL.
  loader->PutColumnData(0, Variant(4));
  loader->LoadRow();
  loader->Finish();
  EXPECT_EQ(loader->LoadedRows(), 2);
  EXPECT_THAT(Rows(*con_, "select ID, NAME, NOTE from task order by ID"),
              ElementsAre("1|Ann|NULL", "2|Bo|NULL", "3|Cy|a memo", "4|NULL|NULL"));
  // The NAME tag was kept in step: a lookup through it finds the new row.
  EXPECT_THAT(Rows(*con_, "select ID from task where NAME = 'Cy'"), ElementsAre("3"));
  loader.reset();
  con_->SetConnected(false);
  EXPECT_THAT([&] { con_->CreateLoader(); },
              ThrowsMessage<EDatabaseError>(StrEq("Connection is not active")));
}

}  // namespace
}  // namespace xb
