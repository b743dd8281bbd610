// The built dbfsql at a terminal: a pseudo-terminal of the test's own plays the user's
// keyboard and screen (line editing, history across runs, Tab completion).

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/dbfsql_run.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::TRunResult;
using ::xb::testing::TempDir;

// dbfsql run on a pseudo-terminal (standard input, output and error) with HOME set.
class TTerminal {
 public:
  TTerminal(const std::vector<std::string>& args, const std::string& home) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("HOME", home.c_str(), 1);
      setenv("TERM", "xterm", 1);
      std::vector<char*> argv;
      std::string program = XB_DBFSQL_PATH;
      argv.push_back(program.data());
      std::vector<std::string> copies = args;
      for (std::string& a : copies)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~TTerminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0)
      close(fd_);
  }
  TTerminal(const TTerminal&) = delete;
  TTerminal& operator=(const TTerminal&) = delete;

  bool Started() const { return pid_ > 0; }

  void Type(const std::string& keys) {
    for (std::size_t done = 0; done < keys.size();) {
      const ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
      if (n <= 0)
        return;
      done += static_cast<std::size_t>(n);
    }
  }

  // Reads the screen until `text` shows after what earlier waits consumed; true when it did
  // within ten seconds. The search goes on after the found text next time.
  bool WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const std::size_t at = output_.find(text, seen_);
      if (at != std::string::npos) {
        seen_ = at + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
        return false;
    }
  }

  // Waits for the program to end (up to ten seconds); its exit status, -1 otherwise.
  int Exit() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ReadSome(50);
    }
    return -1;
  }

  // Everything the program wrote, escape sequences and all.
  const std::string& Screen() const { return output_; }

 private:
  bool ReadSome(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // Nothing yet: the caller's clock decides whether to go on waiting.
    if (poll(&p, 1, timeout_ms) <= 0)
      return true;
    char buffer[4096];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0)
      return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool exited_ = false;
  std::string output_;
  std::size_t seen_ = 0;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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
    first.Type("\x04");  // Ctrl-D ends the session
    EXPECT_EQ(first.Exit(), 0) << first.Screen();
  }
  EXPECT_THAT(FileText(Home() + "/.dbfsql_history"), HasSubstr("6*7"));

  TTerminal second({Db()}, Home());
  ASSERT_TRUE(second.WaitFor("dbfsql> ")) << second.Screen();
  // Up arrow, then a change at the end of the recalled line, then Enter.
  second.Type("\x1b[A");
  ASSERT_TRUE(second.WaitFor("6*7 as answer;")) << second.Screen();
  second.Type("\x7f\x7f\x7f\x7f\x7f\x7f\x7fproduct;\r");
  ASSERT_TRUE(second.WaitFor("product")) << second.Screen();
  ASSERT_TRUE(second.WaitFor("42")) << second.Screen();
  ASSERT_TRUE(second.WaitFor("dbfsql> ")) << second.Screen();
  second.Type("\x04");
  EXPECT_EQ(second.Exit(), 0) << second.Screen();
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
  term.Type("\x04");
  EXPECT_EQ(term.Exit(), 0) << term.Screen();
}

}  // namespace
}  // namespace xb::cli
