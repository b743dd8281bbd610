#pragma once

// dbfsql, the command-line SQL shell: a thin client of TZentaConnection / TZentaQuery.
//
//   dbfsql [OPTIONS] FOLDER|FILE.dbf [SQL | .COMMAND] ...
//
// Every argument after the folder runs in order, as SQL (statements separated by ';') or as a
// dot command; without any, statements and dot commands are read from standard input, with a
// prompt when it is a terminal. Rows of every statement that returns rows go to the output
// (standard output, or the file of .output / .once). A failing statement or dot command
// prints "dbfsql: MESSAGE" on standard error; under bail (the default without a terminal) it
// also ends the run with exit status 1.
//
// --lenient reads values that cannot be decoded as NULL, and says after each statement how
// many there were, so data can be rescued from damaged tables.

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_editor.h"
#include "cli/progress_line.h"
#include "cli/row_writer.h"
#include "cli/sql_dump.h"
#include "contract/sql_parser.h"

namespace xb {
class TZentaConnection;
class TZentaQuery;
}  // namespace xb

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
  bool readonly = false;                // --readonly: every table opened for reading only
  std::string folder;                   // the database folder
  std::vector<std::string> commands;    // SQL texts and dot commands after the folder
  std::vector<std::string> init;        // --cmd: run before the commands or the prompt
  bool bail = false;                    // --bail, even at a prompt
  bool echo = false;                    // --echo: print each statement before it runs
  bool help = false;                    // --help was given
  bool version = false;                 // --version was given
  bool progress = false;                // show a progress line for long DDL on `err`
};

// Reads the arguments after the program name into `options`. Returns "" on success,
// else what is wrong with them (for the usage message).
std::string ParseArguments(const std::vector<std::string>& args, TShellOptions& options);

// The format for a run: the one asked for, else table when standard output is a
// terminal and csv otherwise.
TOutputFormat ChooseFormat(const TShellOptions& options, bool stdout_is_terminal);

// One line, after a usage error.
std::string UsageText();
// --help: every option, output mode, dialect and the code-page rule.
std::string HelpText();
// The folder a FOLDER|FILE.dbf argument names: a table file opens the folder holding it.
std::string FolderOf(const std::string& path);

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

  // Sets whether a failure ends the run (.bail).
  void SetBail(bool bail) { bail_ = bail; }

  // Runs each of `commands` (SQL text or a dot command) in order; kExitFailed when one has
  // failed since the shell began. `done`: the run is over (.quit, or a failure under bail).
  int RunCommands(const std::vector<std::string>& commands, bool& done);
  // Runs statements and dot commands read from `in` as they complete. `interactive`: prompt on
  // `out`. The exit status: a prompt session fails only when bail ended it.
  int RunStream(std::istream& in, bool interactive);
  // The prompt session at a terminal: lines read through the line editor (history in
  // ~/.dbfsql_history, Tab completion). The exit status as RunStream's at a prompt. Without
  // the line editing library (`library`), says so once and reads plain lines from `in`.
  int RunEditing(std::istream& in, const std::string& library = TLineEditor::kEditLibrary);
  // What may complete `prefix` at the prompt: dot commands at the start of a line, else SQL
  // keywords (in the prefix's letter case), table and column names; sorted, no repeats.
  std::vector<std::string> Completions(const std::string& prefix, bool line_start);

 private:
  enum class TStep { kGo, kFailed, kQuit };  // go on, bail out, or .quit

  TStep RunCommand(const std::string& text);
  TStep RunSql(const std::string& text);
  TStep RunStatement(const std::string& sql);
  TStep ReadStream(std::istream& in, bool prompt);
  // The line after a prompt text (continuation or not); false at the end of the input.
  using TNextLine = std::function<bool(const char* prompt, std::string& line)>;
  TStep ReadLines(const TNextLine& next, bool prompt);
  TStep DotCommand(const std::string& line);
  // One dot command; raises what is wrong.
  TStep DoDotCommand(const std::vector<std::string>& words);
  // A failure: reported, remembered for the exit status, and kFailed under bail.
  TStep Failed(const std::string& message);
  // Where rows go: the .output / .once file, else `out`.
  std::ostream& Out();
  void SetOutput(const std::string& file);
  // Ends a .once redirection after the command it was meant for.
  void EndOnce();
  // Lists the tables (those LIKE `pattern` when it is not ""), marking the unreadable ones
  // with their reason.
  void ListTables(const std::string& pattern);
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
  std::vector<std::string> ColumnNames(const std::string& table);
  // .import: the records of CSV `file` (a JSON file with `json`) into `table`, made from the
  // header line or the member names when it is no table yet.
  void Import(const std::string& file, const std::string& table, bool json);
  void ExecuteStatement(const std::string& sql);
  // The columns of an open query.
  std::vector<TColumn> ResultColumns(TZentaQuery& query);
  // The rows of an open query through `writer`, from Begin to End.
  void WriteResult(TZentaQuery& query, const std::vector<TColumn>& columns, TRowWriter& writer);
  // .dump: `tables` (every readable table when empty) as SQL for `target` (sql_dump.h).
  void Dump(const std::vector<std::string>& tables, TSqlTarget target);
  // Under --lenient: values read as NULL since the connection opened.
  std::int64_t BadValues();

  TShellOptions options_;
  TOutputFormat format_;           // .mode
  TWriterOptions writer_options_;  // .headers, .nullvalue, the .mode insert table
  bool bail_ = false;
  bool echo_ = false;
  bool timer_ = false;
  bool failed_ = false;                 // something failed since the shell began
  std::ostream& out_;                   // not owned
  std::ostream& err_;                   // not owned
  std::unique_ptr<std::ostream> file_;  // .output / .once target; null: out_
  bool once_ = false;                   // file_ is for the next command only
  int read_depth_ = 0;                  // nested .read files, to stop a file reading itself
  std::unique_ptr<TZentaConnection> connection_;
  std::int64_t bad_values_reported_ = 0;     // BadValues() when last reported
  std::unique_ptr<TProgressLine> progress_;  // with options_.progress; on err_
};

// The whole program: arguments after the program name, the three standard streams and
// whether standard input, output and error are terminals (only a terminal's standard error
// gets the progress line of long statements). `line_editing`: `in` is the process's own
// terminal, read through the line editor at the prompt. Returns the exit status.
int RunDbfsql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool stdin_is_terminal, bool stdout_is_terminal,
              bool stderr_is_terminal = false, bool line_editing = false);

}  // namespace xb::cli
