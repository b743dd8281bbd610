// The data-source adapter over real queries: how cells show values, and rows read in
// blocks as the view asks for them.

#include "app/data_source.h"

#include <memory>
#include <string>

#include <QTableView>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/dbf_zenta_provider.h"
#include "app/message_box.h"
#include "contract/zenta.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

class DataSourceTest : public ::testing::Test {
 protected:
  void Open(const std::string& sql) {
    connection_.SetProviderName("DBF");
    connection_.SpecificOptions().Add("Direct=True");
    connection_.SpecificOptions().Add("UseUnicode=true");
    connection_.SetDatabase(dir_.path().string());
    connection_.SetConnected(true);
    query_.SetConnection(&connection_);
    query_.SetSQL(sql);
    query_.Open();
  }
  QVariant Data(int row, int column, int role = Qt::DisplayRole) {
    return source_.index(row, column).data(role);
  }

  TempDir dir_;
  TDBFZentaProvider provider_;
  TZentaConnection connection_;
  TZentaQuery query_;
  TDataSource source_;
};

TEST_F(DataSourceTest, CellsShowValuesAsPeopleReadThem) {
  const app_test::TaskFiles files = app_test::SmallTaskTable();
  WriteAll(dir_.File("task.dbf"), files.dbf);
  WriteAll(dir_.File("task.fpt"), files.fpt);
  Open("select ID, TITLE, DUE, DONE, NOTES, NULL as NIL from task order by ID");
  source_.SetDataSet(&query_);
  ASSERT_EQ(source_.rowCount(), 3);
  ASSERT_EQ(source_.columnCount(), 6);
  EXPECT_EQ(source_.headerData(5, Qt::Horizontal).toString(), "NIL");

  EXPECT_EQ(Data(0, 0).toString(), "1");
  EXPECT_EQ(Data(0, 0, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_EQ(Data(0, 2).toString(), "2024-03-15");
  // Logicals: a check mark, no text beside it; "T"/"F" for copying.
  EXPECT_EQ(Data(0, 3, Qt::CheckStateRole), Qt::Checked);
  EXPECT_FALSE(Data(0, 3).isValid());
  EXPECT_EQ(Data(0, 3, Qt::EditRole).toString(), "T");
  EXPECT_EQ(Data(2, 3, Qt::EditRole).toString(), "F");
  // Memos: the text on one line, all of it in the tool-tip.
  EXPECT_EQ(Data(0, 4).toString(), "Two pages by Friday");
  EXPECT_EQ(Data(0, 4, Qt::ToolTipRole).toString(), "Two pages\r\nby Friday");
  // NULL and blank values are empty cells, never "0" or a 1899 date.
  for (int column : {2, 4, 5}) {
    SCOPED_TRACE(column);
    EXPECT_FALSE(Data(1, column).isValid());
    EXPECT_FALSE(Data(1, column, Qt::CheckStateRole).isValid());
  }
  EXPECT_FALSE(source_.flags(source_.index(0, 1)).testFlag(Qt::ItemIsEditable));
}

TEST_F(DataSourceTest, LargeTableIsReadInBlocksAsTheViewScrolls) {
  constexpr int kRows = 1000;
  WriteAll(dir_.File("task.dbf"), app_test::LargeTaskTable(kRows));
  Open("select * from task");
  QTableView view;
  view.resize(400, 300);
  view.setModel(&source_);
  source_.SetDataSet(&query_);
  EXPECT_EQ(source_.rowCount(), TDataSource::kFetchBlock);
  EXPECT_TRUE(source_.canFetchMore(QModelIndex()));

  // Scrolling to the end makes the view ask for the next block.
  view.scrollToBottom();
  EXPECT_EQ(source_.rowCount(), 2 * TDataSource::kFetchBlock);

  while (source_.canFetchMore(QModelIndex()))
    source_.fetchMore(QModelIndex());
  ASSERT_EQ(source_.rowCount(), kRows);
  for (int row : {0, TDataSource::kFetchBlock - 1, TDataSource::kFetchBlock, kRows - 1}) {
    EXPECT_EQ(Data(row, 0).toInt(), row + 1);
  }
}

TEST_F(DataSourceTest, ClosedQueryShowsNothingAndIsNotReadFurther) {
  WriteAll(dir_.File("task.dbf"), app_test::LargeTaskTable(600));
  Open("select * from task");
  source_.SetDataSet(&query_);
  ASSERT_EQ(source_.rowCount(), TDataSource::kFetchBlock);
  query_.Close();
  EXPECT_FALSE(source_.canFetchMore(QModelIndex()));
  source_.fetchMore(QModelIndex());  // a view may still ask: nothing is read
  EXPECT_EQ(source_.rowCount(), TDataSource::kFetchBlock);
  source_.CheckActive();
  EXPECT_EQ(source_.rowCount(), 0);
  EXPECT_EQ(source_.columnCount(), 0);

  // Setting the closed query again shows nothing either; reopened, it shows its rows.
  source_.SetDataSet(&query_);
  EXPECT_EQ(source_.rowCount(), 0);
  query_.Open();
  source_.SetDataSet(&query_);
  EXPECT_EQ(source_.rowCount(), TDataSource::kFetchBlock);
  source_.SetDataSet(nullptr);
  EXPECT_EQ(source_.rowCount(), 0);
}

TEST_F(DataSourceTest, ReadErrorWhileScrollingKeepsTheRowsReadAndReportsIt) {
  constexpr int kRows = 600;
  std::vector<std::string> notes;
  for (int i = 1; i <= kRows; ++i)
    notes.push_back("note " + std::to_string(i));
  std::vector<int> blocks;
  const app_test::Bytes fpt = app_test::FoxProMemo(notes, blocks);
  std::vector<std::string> rows;
  for (int i = 0; i < kRows; ++i) {
    rows.push_back(app_test::Right(std::to_string(i + 1), 6) +
                   app_test::Right(std::to_string(blocks[static_cast<std::size_t>(i)]), 10));
  }
  WriteAll(dir_.File("task.dbf"),
           app_test::TableImage(0xF5, {{"ID", 'N', 6}, {"NOTES", 'M', 10}}, rows));
  WriteAll(dir_.File("task.fpt"), fpt);
  Open("select * from task");
  source_.SetDataSet(&query_);
  ASSERT_EQ(source_.rowCount(), TDataSource::kFetchBlock);

  // The memos of the rows not read yet are cut off the memo file.
  const auto cut = static_cast<std::uint64_t>(blocks[TDataSource::kFetchBlock + 10]) * 64;
  ::xb::testing::TruncateTo(dir_.File("task.fpt"), cut);
  std::vector<std::string> messages;
  const TMessageBoxHook previous =
      SetMessageBoxHook([&messages](const std::string& m) { messages.push_back(m); });
  source_.fetchMore(QModelIndex());
  SetMessageBoxHook(previous);

  // The query reads ahead, so the failing row lies somewhere after the cut; every row
  // before it is kept, with its own memo.
  ASSERT_EQ(messages.size(), 1u);
  const int shown = source_.rowCount();
  EXPECT_GT(shown, TDataSource::kFetchBlock);
  EXPECT_LT(shown, kRows);
  EXPECT_EQ(Data(shown - 1, 1).toString(),
            QString::fromStdString(notes[static_cast<std::size_t>(shown - 1)]));
  EXPECT_FALSE(source_.canFetchMore(QModelIndex()));
}

}  // namespace
}  // namespace xb
