// The main form: its components as described, and the button's flow on real folders.

#include "app/form1.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_test_util.h"
#include "app/data_source.h"
#include "app/message_box.h"
#include "contract/codepage.h"
#include "contract/zenta.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::xb::testing::TempDir;
using ::xb::testing::WriteAll;

// Collects what would have gone to message boxes while it lives.
class CapturedMessages {
 public:
  // The hook holds `this`, so the object must stay where it was built. `messages` is declared
  // before previous_ and therefore exists by the time the hook is installed.
  CapturedMessages()
      : previous_(SetMessageBoxHook([this](const std::string& m) { messages.push_back(m); })) {}
  // Puts back whatever hook was there before, so nested captures work as long as they end in
  // reverse order.
  ~CapturedMessages() { SetMessageBoxHook(previous_); }
  std::vector<std::string> messages;

 private:
  TMessageBoxHook previous_;
};

void WriteSmallTask(const TempDir& dir) {
  const app_test::TaskFiles files = app_test::SmallTaskTable();
  // Both files are needed: the NOTES field of the .dbf holds only block numbers that point into
  // the .fpt.
  WriteAll(dir.File("task.dbf"), files.dbf);
  WriteAll(dir.File("task.fpt"), files.fpt);
}

QString Cell(const TForm1& form, int row, int column, int role = Qt::DisplayRole) {
  // An invalid QVariant becomes an empty string here, so "" stands for a NULL cell. Check states
  // are compared on the QVariant itself instead.
  return form.DataSource1->index(row, column).data(role).toString();
}

std::vector<QString> Headers(const TForm1& form) {
  std::vector<QString> names;
  for (int c = 0; c < form.DataSource1->columnCount(); ++c) {
    names.push_back(form.DataSource1->headerData(c, Qt::Horizontal).toString());
  }
  return names;
}

// The rows of the small task table as the grid shows them.
void ExpectSmallTaskRows(const TForm1& form) {
  // A failing ASSERT leaves only this helper, not the test that called it; it keeps the lines
  // below from reading rows that do not exist.
  ASSERT_EQ(form.DataSource1->rowCount(), 3);
  EXPECT_THAT(Headers(form), ElementsAre("ID", "TITLE", "DUE", "DONE", "NOTES"));
  EXPECT_EQ(Cell(form, 0, 0), "1");
  EXPECT_EQ(Cell(form, 0, 1), "Write report");
  EXPECT_EQ(Cell(form, 0, 2), "2024-03-15");
  // Logical cells have no display text, so the value can be seen only through the check state or
  // the edit role.
  EXPECT_EQ(form.DataSource1->index(0, 3).data(Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(Cell(form, 0, 4, Qt::ToolTipRole), "Two pages\r\nby Friday");
  EXPECT_EQ(Cell(form, 1, 1), "Call Ann");
  EXPECT_EQ(Cell(form, 1, 2), "");  // blank date
  EXPECT_EQ(form.DataSource1->index(1, 3).data(Qt::CheckStateRole), Qt::Unchecked);
  EXPECT_EQ(Cell(form, 1, 4), "");  // no memo
  EXPECT_EQ(Cell(form, 2, 0), "3");
  EXPECT_EQ(Cell(form, 2, 4), "Bring maps");
}

// The form as loaded, before any click; checked again after failed clicks.
void ExpectFormAsDescribed(const TForm1& form) {
  EXPECT_EQ(form.objectName(), "Form1");
  EXPECT_EQ(form.windowTitle(), "Form1");
  // The form has not been shown, so these are the sizes from the form description, untouched by a
  // window manager.
  EXPECT_EQ(form.size(), QSize(1305, 675));
  EXPECT_EQ(form.font().family(), "MS Sans Serif");  // requested; Qt may draw another
  EXPECT_EQ(form.font().pointSize(), 8);

  // The pointer checks are ASSERTs because the lines after them dereference the components.
  ASSERT_NE(form.Button1, nullptr);
  EXPECT_EQ(form.Button1->objectName(), "Button1");
  EXPECT_EQ(form.Button1->geometry(), QRect(96, 88, 75, 25));
  EXPECT_EQ(form.Button1->text(), "Button1");
  EXPECT_TRUE(form.Button1->isEnabled());

  ASSERT_NE(form.PageControl1, nullptr);
  EXPECT_EQ(form.PageControl1->geometry(), QRect(288, 232, 649, 393));
  EXPECT_EQ(form.PageControl1->tabPosition(), QTabWidget::West);
  ASSERT_EQ(form.PageControl1->count(), 2);
  EXPECT_EQ(form.PageControl1->widget(0), form.TabSheet1);
  EXPECT_EQ(form.PageControl1->widget(1), form.TabSheet2);
  EXPECT_EQ(form.PageControl1->tabText(0), "TabSheet1");
  EXPECT_EQ(form.PageControl1->tabText(1), "TabSheet2");
  EXPECT_EQ(form.PageControl1->currentWidget(), form.TabSheet2);
  EXPECT_EQ(form.TabSheet2->property("imageIndex").toInt(), 1);

  ASSERT_NE(form.DBGrid1, nullptr);
  EXPECT_EQ(form.DBGrid1->geometry(), QRect(208, 72, 993, 481));
  EXPECT_EQ(form.DBGrid1->model(), form.DataSource1);
  EXPECT_EQ(form.DataSource1->objectName(), "DataSource1");

  // Tab order: Button1, then the page control (its tab bar takes the focus), then the grid.
  std::vector<QWidget*> order;
  // The focus chain is a ring through all widgets of the window, inner ones included, so the walk
  // starts at Button1 and ends on coming back to it.
  QWidget* w = form.Button1;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) == 0) {
      w = w->nextInFocusChain();
      // In a do-while loop `continue` still goes through the closing condition, so skipped widgets
      // cannot make the walk miss its end.
      continue;
    }
    for (QWidget* c :
         {static_cast<QWidget*>(form.Button1), static_cast<QWidget*>(form.PageControl1),
          static_cast<QWidget*>(form.DBGrid1)}) {
      // A focusable inner widget counts for the component that contains it, as the tab bar does
      // for PageControl1. Neighbours within one component are merged, but a component met again
      // after another is added twice and fails the match below.
      if ((w == c || c->isAncestorOf(w)) && (order.empty() || order.back() != c))
        order.push_back(c);
    }
    w = w->nextInFocusChain();
  } while (w != form.Button1);
  EXPECT_THAT(order, ElementsAre(form.Button1, form.PageControl1, form.DBGrid1));
}

TEST(Form1, LoadsTheDescribedComponentsWithoutADataSet) {
  // The folder need not exist: the constructor only stores it, and connecting waits for the click.
  TForm1 form("/nowhere");
  ExpectFormAsDescribed(form);
  EXPECT_EQ(form.DataSource1->DataSet(), nullptr);
  EXPECT_EQ(form.DataSource1->rowCount(), 0);
  EXPECT_EQ(form.DataSource1->columnCount(), 0);
  // FormCreate made the components and joined the query to the connection.
  ASSERT_NE(form.Query(), nullptr);
  EXPECT_EQ(form.Query()->Connection(), form.Connection());
  EXPECT_FALSE(form.Connection()->Connected());
}

TEST(Form1, ClickShowsTheTaskRowsAndASecondClickReconnects) {
  TempDir dir;
  WriteSmallTask(dir);
  TForm1 form(dir.path().string());
  CapturedMessages captured;
  // click() runs the handler before it returns, so the results can be checked straight away
  // without an event loop.
  form.Button1->click();
  EXPECT_THAT(captured.messages, ElementsAre());
  EXPECT_EQ(form.DataSource1->DataSet(), form.Query());
  EXPECT_EQ(form.Connection()->ProviderName(), "DBF");
  EXPECT_EQ(form.Connection()->Database(), dir.path().string());
  EXPECT_FALSE(form.Connection()->LoginPrompt());
  EXPECT_EQ(form.Query()->SQL(), "select * from task");
  ExpectSmallTaskRows(form);

  form.Button1->click();
  EXPECT_THAT(captured.messages, ElementsAre());
  EXPECT_TRUE(form.Connection()->Connected());
  // Each click adds its two lines without clearing the list, so two clicks leave four; the
  // repeated names must not disturb the second connection.
  EXPECT_THAT(form.Connection()->SpecificOptions().Lines(),
              ElementsAre("Direct=True", "UseUnicode=true", "Direct=True", "UseUnicode=true"));
  ExpectSmallTaskRows(form);
}

TEST(Form1, FolderWithoutTaskReportsTheErrorAndTheButtonWorksAgain) {
  TempDir dir;
  TForm1 form(dir.path().string());
  CapturedMessages captured;
  form.Button1->click();
  ASSERT_EQ(captured.messages.size(), 1u);
  EXPECT_THAT(captured.messages[0], HasSubstr("no such table: task"));
  ExpectFormAsDescribed(form);
  // The exception leaves Button1Click before it reaches SetDataSet, so the grid was never given
  // the query.
  EXPECT_EQ(form.DataSource1->DataSet(), nullptr);
  EXPECT_EQ(form.DataSource1->rowCount(), 0);
  // Connecting worked; only the query failed.
  EXPECT_TRUE(form.Connection()->Connected());

  WriteSmallTask(dir);
  form.Button1->click();
  // Still the one message of the first click: the second click added none.
  EXPECT_EQ(captured.messages.size(), 1u);
  ExpectSmallTaskRows(form);
}

TEST(Form1, MissingFolderIsNotAValidPathAndEarlierRowsGo) {
  TempDir dir;
  WriteSmallTask(dir);
  TForm1 form(dir.path().string());
  CapturedMessages captured;
  form.Button1->click();
  ExpectSmallTaskRows(form);

  const std::string missing = dir.File("no such folder");
  // Only stores the new folder; the open connection and the rows shown stay as they are until the
  // next click.
  form.SetDataFolder(missing);
  form.Button1->click();
  EXPECT_THAT(captured.messages, ElementsAre("\"" + missing + "\" is not a valid path"));
  ExpectFormAsDescribed(form);
  // The handler disconnects before it tries the new folder, so a failed attempt does not fall back
  // to the earlier connection.
  EXPECT_FALSE(form.Connection()->Connected());
  // The query was closed by the failed click: its rows are no longer shown.
  EXPECT_EQ(form.DataSource1->rowCount(), 0);
}

TEST(Form1, DefaultDataFolderIsTheTaskFolderOfDriveEInTheSystemCodePage) {
  // The expected bytes are UTF-8, three for each of the four characters: U+4EFB is E4 BB BB. Under
  // CP936 below, the same character takes two bytes, CE F1 being the second one and C8 CE the
  // first.
  EXPECT_EQ(DefaultDataFolder(), "E:\\\xE4\xBB\xBB\xE5\x8A\xA1\xE7\xAE\xA1\xE7\x90\x86\\");
  const std::string saved = SystemCodePage();
  SetSystemCodePage("CP936");
  const std::string gbk = DefaultDataFolder();
  // The code page is shared by the whole process. It is restored before the form is built, so that
  // the form and the comparison after it use the same one.
  SetSystemCodePage(saved);
  EXPECT_EQ(gbk, "E:\\\xC8\xCE\xCE\xF1\xB9\xDC\xC0\xED\\");
  TForm1 form;
  EXPECT_EQ(form.DataFolder(), DefaultDataFolder());
}

// The program itself: the folder on its command line reaches the connection as given.
TEST(Dbfview, ScreenshotModeClicksAndSavesTheWindow) {
  TempDir dir;
  WriteSmallTask(dir);
  const std::string png = dir.File("shot.png");
  std::string out;
  // The offscreen platform lets the program run without a display. Standard error is joined to the
  // output, because the program writes its messages there.
  const std::string command = std::string("QT_QPA_PLATFORM=offscreen '") + XB_DBFVIEW_PATH +
                              "' --screenshot '" + png + "' '" + dir.path().string() + "' 2>&1";
  ASSERT_EQ(::xb::testing::RunCommand(command, &out), 0) << out;
  QImage image(QString::fromStdString(png));
  EXPECT_EQ(image.size(), QSize(1305, 675));

  const std::string missing = dir.File("gone");
  const std::string fail = std::string("QT_QPA_PLATFORM=offscreen '") + XB_DBFVIEW_PATH +
                           "' --screenshot '" + png + "' '" + missing + "' 2>&1";
  // The program's message hook marks the run as failed. The picture is still written, but the exit
  // code becomes 1.
  EXPECT_NE(::xb::testing::RunCommand(fail, &out), 0);
  EXPECT_THAT(out, HasSubstr("dbfview: \"" + missing + "\" is not a valid path"));
}

}  // namespace
}  // namespace xb
