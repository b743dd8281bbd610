#pragma once

// Running the built dbfsql program from the tests: its exit status, standard output and
// standard error, with optional standard input. Test support only: header-only, so the
// shell library carries none of it, and XB_DBFSQL_PATH comes from the test target.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_util.h"

namespace xb::cli::testing {

struct TRunResult {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;  // standard output
  std::string err;  // standard error
};

// A word for /bin/sh, quoted so that nothing in it is interpreted.
inline std::string ShellQuote(const std::string& word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs dbfsql with `args`; `input` (when not null) is its standard input.
inline TRunResult RunDbfsqlProgram(const std::vector<std::string>& args,
                                   const std::string* input = nullptr) {
  static int serial = 0;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("xb_dbfsql_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  std::string command = ShellQuote(XB_DBFSQL_PATH);
  for (const std::string& a : args)
    command += " " + ShellQuote(a);
  const std::string err_file = base.string() + ".err";
  const std::string in_file = base.string() + ".in";
  if (input != nullptr) {
    std::ofstream(in_file, std::ios::binary) << *input;
    command += " <" + ShellQuote(in_file);
  } else {
    command += " </dev/null";
  }
  command += " 2>" + ShellQuote(err_file);
  TRunResult result;
  result.status = ::xb::testing::RunCommand(command, &result.out);
  {
    std::ifstream err(err_file, std::ios::binary);
    std::ostringstream text;
    text << err.rdbuf();
    result.err = text.str();
  }
  std::filesystem::remove(err_file);
  std::filesystem::remove(in_file);
  return result;
}

}  // namespace xb::cli::testing
