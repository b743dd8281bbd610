/*
 * Checks the parts of the metadata base that need no database, through a provider with no listings
 * of its own, and then the MemTable that carries the answers. Two tests go through GetMetaData and
 * compare column layouts, error text and restriction rows. The last drives a MemTable directly
 * through InitRecord, SetFieldValue and AppendRecord.
 */
#include "contract/ql_meta_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "contract/errors.h"
#include "contract/ql_record_set.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::StrEq;
using ::testing::ThrowsMessage;

// A provider that lists nothing of its own: every answer comes from the base.
class BareMetaData : public TQlMetaData {
 protected:
  // There is no database behind this provider, so tests using it must stay on paths that need no
  // working record set.
  std::unique_ptr<TQlRecordSet> CreateRecordSet() override { return nullptr; }
};

std::vector<std::string> FieldNames(const MemTable& table) {
  std::vector<std::string> names;
  for (int i = 0; i < table.FieldCount(); ++i)
    names.push_back(table.GetField(i).name);
  return names;
}

TEST(QlMetaDataTest, BaseAnswersListingsWithStandardColumnsAndNoRows) {
  BareMetaData meta;
  const TStrings none;
  // The blanks and capitals check that the kind lookup ignores both.
  std::unique_ptr<MemTable> columns = meta.GetMetaData(" COLUMNS ", none);
  EXPECT_EQ(columns->RecordCount(), 0);
  EXPECT_THAT(FieldNames(*columns),
              ElementsAre("TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "POSITION",
                          "DATA_TYPE", "DATA_LENGTH", "DATA_PRECISION", "DATA_SCALE", "NULLABLE",
                          "DEFAULT_VALUE", "PRIMARY_KEY"));
  // GetField counts from 0 while the standard columns are numbered from 1, so 4 is POSITION, 5 is
  // DATA_TYPE and 10 is DEFAULT_VALUE.
  EXPECT_EQ(columns->GetField(4).data_type, ftInt32);
  EXPECT_EQ(columns->GetField(5).length, 50);
  EXPECT_EQ(columns->GetField(10).data_type, ftMemo);
  EXPECT_THAT(
      FieldNames(*meta.GetMetaData("IndexColumns", none)),
      ElementsAre("TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_CATALOG", "INDEX_SCHEMA",
                  "INDEX_NAME", "COLUMN_NAME", "COLUMN_POSITION", "SORT_ORDER"));
  for (const char* kind : {"Procedures", "procedureparameters", "Users", ""}) {
    SCOPED_TRACE(kind);
    EXPECT_THAT([&] { meta.GetMetaData(kind, none); },
                ThrowsMessage<EDatabaseError>(StrEq("Unsupported metadata kind")));
  }
}

TEST(QlMetaDataTest, RestrictionsOfEveryKind) {
  BareMetaData meta;
  std::unique_ptr<MemTable> all = meta.GetMetaData("Restrictions", TStrings());
  std::vector<std::string> rows;
  for (all->First(); !all->Eof(); all->Next()) {
    rows.push_back(all->FieldValue("METADATA_NAME").AsString() + "." +
                   all->FieldValue("RESTRICTION_NAME").AsString());
  }
  // Kinds come sorted, but a kind's restrictions keep their own order, as TABLE_NAME before
  // COLUMN_NAME shows. MetaDataKinds reads no restriction and so has no row.
  EXPECT_THAT(
      rows, ElementsAre("Columns.TABLE_NAME", "Columns.COLUMN_NAME", "ConstraintColumns.TABLE_NAME",
                        "ConstraintColumns.CONSTRAINT_NAME", "ConstraintColumns.COLUMN_NAME",
                        "Constraints.TABLE_NAME", "Constraints.CONSTRAINT_NAME",
                        "Constraints.CONSTRAINT_TYPE", "IndexColumns.TABLE_NAME",
                        "IndexColumns.INDEX_NAME", "Indexes.TABLE_NAME", "Indexes.INDEX_NAME",
                        "Restrictions.METADATA_NAME", "Tables.TABLE_NAME"));
}

TEST(MemTableTest, ValuesTakeTheColumnType) {
  MemTable t;
  t.AddField("NAME", ftString, 10);
  t.AddField("N", ftInt32);
  t.InitRecord();
  t.SetFieldValue(1, Variant("a name longer than ten"));
  t.SetFieldValue(2, Variant("12"));
  t.AppendRecord();
  t.InitRecord();
  // NAME is left unset here, so the null expected below shows that InitRecord does not carry over
  // the previous row's text.
  t.SetFieldValue(2, Variant());
  t.AppendRecord();
  ASSERT_EQ(t.RecordCount(), 2);
  EXPECT_EQ(t.Value(0, "name").AsString(), "a name longer than ten");
  // Value counts rows and columns from 0 but SetFieldValue counts columns from 1, so column 1 here
  // is N, set above as column 2.
  EXPECT_EQ(t.Value(0, 1).VarType(), varInteger);
  EXPECT_EQ(t.Value(0, 1).AsInteger(), 12);
  EXPECT_TRUE(t.Value(1, "NAME").IsNull());
  EXPECT_TRUE(t.Value(1, "N").IsNull());
  t.InitRecord();
  EXPECT_THROW(t.SetFieldValue(2, Variant("twelve")), EConvertError);
  EXPECT_THROW(t.SetFieldValue(3, Variant(1)), EAssertionFailed);
  EXPECT_THAT([&] { t.Value(0, "NOSUCH"); },
              ThrowsMessage<EDatabaseError>(StrEq("Field 'NOSUCH' not found")));
  MemTable fresh;
  EXPECT_THROW(fresh.AppendRecord(), EAssertionFailed);
}

}  // namespace
}  // namespace xb
