#pragma once

// dbfsql, the command-line SQL shell: a thin client of TZentaConnection / TZentaQuery.
//
//   dbfsql [--format table|csv|json] [--dialect NAME] [--codepage NAME] [--lenient] FOLDER [SQL]
//
// --lenient reads values that cannot be decoded as NULL, and says after each statement how
// many there were, so data can be rescued from damaged tables.
//
// SQL holds statements separated by ';'; without it they are read from standard input,
// with a prompt and the commands .tables, .schema [TABLE], .indexes [TABLE] and .quit when
// standard input is a terminal. Rows of every statement that returns rows go to standard output;
// the first failing statement ends a run with "dbfsql: MESSAGE" on standard error and exit status 1
// (at the prompt the message is shown and the session goes on).

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_line.h"
#include "cli/row_writer.h"

namespace xb {
class TZentaConnection;
}

namespace xb::cli {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a statement or the connection failed
inline constexpr int kExitUsage = 2;   // the command line is wrong

struct TShellOptions {
  std::optional<TOutputFormat> format;  // unset: table on a terminal, else csv
  std::string dialect;                  // DBFFormat for new tables; "" = provider default
  std::string codepage;                 // CodePage option: "" each table's own page
  bool lenient = false;                 // --lenient: undecodable values read as NULL
  std::string folder;                   // the database folder
  std::optional<std::string> sql;       // statements; unset: read standard input
  bool help = false;                    // --help was given
  bool progress = false;                // show a progress line for long DDL on `err`
};

// Reads the arguments after the program name into `options`. Returns "" on success,
// else what is wrong with them (for the usage message).
std::string ParseArguments(const std::vector<std::string>& args, TShellOptions& options);

// The format for a run: the one asked for, else table when standard output is a
// terminal and csv otherwise.
TOutputFormat ChooseFormat(const TShellOptions& options, bool stdout_is_terminal);

std::string UsageText();

// `SELECT`, `WITH`, `VALUES`, `PRAGMA` and `EXPLAIN` statements, and any statement with
// a RETURNING clause, are opened as queries; everything else is executed.
bool StatementReturnsRows(const std::string& sql);

class TShell {
 public:
  // `out` and `err` are not owned and must outlive the shell.
  TShell(const TShellOptions& options, TOutputFormat format, std::ostream& out, std::ostream& err);
  ~TShell();
  TShell(const TShell&) = delete;
  TShell& operator=(const TShell&) = delete;

  // Sets the system code page and connects to the folder. Raises on failure.
  void Connect();
  // Runs one statement, printing its rows (and under --lenient how many values could not be
  // read). Raises on failure.
  void Execute(const std::string& sql);

  // Runs every statement of `text`; the exit status.
  int RunText(const std::string& text);
  // Runs statements read from `in` as they complete. `interactive`: prompt on `out`,
  // dot commands, errors reported without ending the session. The exit status.
  int RunStream(std::istream& in, bool interactive);

 private:
  // A dot command of the prompt; false when the session should end.
  bool DotCommand(const std::string& line);
  // Lists the tables, marking the unreadable ones with their reason.
  void ListTables();
  // Tells on `err` which files of the folder got no table, and why.
  void ReportSkippedFiles();
  // .schema: the statements that create `table`, or every table when it is "".
  void ShowSchema(const std::string& table);
  // .indexes: the tags of `table` with their keys, filters and flags; of every table when
  // it is "".
  void ShowIndexes(const std::string& table);
  // The CREATE TABLE text of a table (dbf_schema); raises for a name that is no table.
  std::string SchemaText(const std::string& table);
  bool IsTable(const std::string& table);
  void Report(const std::exception& e);
  void ExecuteStatement(const std::string& sql);
  // Under --lenient: values read as NULL since the connection opened.
  std::int64_t BadValues();

  TShellOptions options_;
  TOutputFormat format_;
  std::ostream& out_;  // not owned
  std::ostream& err_;  // not owned
  std::unique_ptr<TZentaConnection> connection_;
  std::int64_t bad_values_reported_ = 0;     // BadValues() when last reported
  std::unique_ptr<TProgressLine> progress_;  // with options_.progress; on err_
};

// The whole program: arguments after the program name, the three standard streams and
// whether standard input, output and error are terminals (only a terminal's standard error
// gets the progress line of long DDL statements). Returns the exit status.
int RunDbfsql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool stdin_is_terminal, bool stdout_is_terminal,
              bool stderr_is_terminal = false);

}  // namespace xb::cli
