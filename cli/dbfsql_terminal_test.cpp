// The built dbfsql at a terminal: a pseudo-terminal of the test's own plays the user's
// keyboard and screen (line editing, history across runs, Tab completion).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "cli/terminal_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TRunResult;
using testing::TTerminal;
using ::xb::testing::TempDir;

class DbfsqlTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(Db());
    std::filesystem::create_directory(Home());
    const TRunResult made =
        RunDbfsqlProgram({Db(), "create table customers (name char(10), city char(10))",
                          "insert into customers values ('ann', 'rome')"});
    ASSERT_EQ(made.status, 0) << made.err;
  }
  std::string Db() const { return dir_.File("db"); }
  std::string Home() const { return dir_.File("home"); }

  TempDir dir_;
};

TEST_F(DbfsqlTerminal, UpArrowRecallsALineOfAnEarlierRun) {
  {
    TTerminal first({Db()}, Home());
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitFor("dbfsql> ")) << first.Screen();
    first.Type("select 6*7 as answer;\r");
    ASSERT_TRUE(first.WaitFor("42")) << first.Screen();
    // Keys typed before the prompt is back may be dropped when the editor takes over the
    // terminal, as at a real keyboard.
    ASSERT_TRUE(first.WaitFor("dbfsql> ")) << first.Screen();
    EXPECT_EQ(first.Quit(), 0) << first.Screen();
  }
  EXPECT_THAT(::xb::testing::ReadText(Home() + "/.dbfsql_history"), HasSubstr("6*7"));

  TTerminal second({Db()}, Home());
  ASSERT_TRUE(second.WaitFor("dbfsql> ")) << second.Screen();
  // Up arrow, then a change at the end of the recalled line, then Enter.
  second.Type("\x1b[A");
  ASSERT_TRUE(second.WaitFor("6*7 as answer;")) << second.Screen();
  second.Type("\x7f\x7f\x7f\x7f\x7f\x7f\x7fproduct;\r");
  ASSERT_TRUE(second.WaitFor("product")) << second.Screen();
  ASSERT_TRUE(second.WaitFor("42")) << second.Screen();
  ASSERT_TRUE(second.WaitFor("dbfsql> ")) << second.Screen();
  EXPECT_EQ(second.Quit(), 0) << second.Screen();
}

TEST_F(DbfsqlTerminal, TabCompletesTableNamesAndDotCommands) {
  TTerminal term({Db()}, Home());
  ASSERT_TRUE(term.WaitFor("dbfsql> ")) << term.Screen();
  term.Type("select city from cust\t");
  ASSERT_TRUE(term.WaitFor("omers")) << term.Screen();
  term.Type(";\r");
  ASSERT_TRUE(term.WaitFor("rome")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("dbfsql> ")) << term.Screen();
  term.Type(".ta\t");
  ASSERT_TRUE(term.WaitFor("bles")) << term.Screen();
  term.Type("\r");
  ASSERT_TRUE(term.WaitFor("customers")) << term.Screen();
  ASSERT_TRUE(term.WaitFor("dbfsql> ")) << term.Screen();
  EXPECT_EQ(term.Quit(), 0) << term.Screen();
}

}  // namespace
}  // namespace xb::cli
