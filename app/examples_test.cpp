// The sample folders shipped in examples/: the viewer shows them, and the committed files
// are exactly what tools/make_examples.cpp writes today.

#include <string>
#include <vector>

#include <QPushButton>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/data_source.h"
#include "app/form1.h"
#include "app/message_box.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::xb::testing::ReadAll;
using ::xb::testing::TempDir;

// Both folders are held to the same expectations, although one keeps its memos in an .fpt file and
// the other in a .dbt file.
TEST(Examples, ViewerShowsBothSampleFolders) {
  for (const std::string folder : {"", "/dbase"}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> messages;
    const TMessageBoxHook previous =
        SetMessageBoxHook([&messages](const std::string& m) { messages.push_back(m); });
    TForm1 form(std::string(XB_EXAMPLES_DIR) + folder);
    form.Button1->click();
    // Put back before the checks: the hook refers to `messages`, which ends with this pass, and a
    // failing ASSERT leaves the test at once.
    SetMessageBoxHook(previous);
    EXPECT_THAT(messages, ElementsAre());
    // 36 rows fit in the first block of 256, so one click loads them all. The cells read below
    // rely on this count.
    ASSERT_EQ(form.DataSource1->rowCount(), 36);
    std::vector<QString> headers;
    for (int c = 0; c < form.DataSource1->columnCount(); ++c) {
      headers.push_back(form.DataSource1->headerData(c, Qt::Horizontal).toString());
    }
    EXPECT_THAT(headers, ElementsAre("ID", "TITLE", "OWNER", "DUE", "DONE", "PRIORITY", "NOTES"));
    const auto cell = [&form](int row, int column, int role = Qt::DisplayRole) {
      return form.DataSource1->index(row, column).data(role).toString();
    };
    EXPECT_EQ(cell(12, 1), "Invoice PDF: VAT rules for EU");
    EXPECT_EQ(cell(12, 3), "2024-03-08");
    EXPECT_EQ(cell(12, 6, Qt::ToolTipRole),
              "Reverse charge for B2B customers with a valid VAT number.\r\n"
              "Check OSS thresholds with accounting.");
    EXPECT_EQ(cell(35, 3), "");  // no due date
  }
}

TEST(Examples, CommittedFilesAreWhatTheToolWrites) {
  TempDir dir;
  std::string out;
  // The tool writes into an empty temporary folder. Its error output is joined to `out`, which is
  // printed if the command fails.
  ASSERT_EQ(
      ::xb::testing::RunCommand(
          std::string("'") + XB_MAKE_EXAMPLES_PATH + "' '" + dir.path().string() + "' 2>&1", &out),
      0)
      << out;
  for (const char* file :
       {"task.dbf", "task.fpt", "task.cdx", "dbase/task.dbf", "dbase/task.dbt", "dbase/task.mdx"}) {
    SCOPED_TRACE(file);
    // Comparing inside EXPECT_TRUE keeps the raw bytes of both files out of the failure message.
    EXPECT_TRUE(ReadAll(dir.File(file)) == ReadAll(std::string(XB_EXAMPLES_DIR) + "/" + file))
        << "examples/ is out of date: run tools/make_examples.sh";
  }
}

}  // namespace
}  // namespace xb
