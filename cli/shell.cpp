/*
 * Runs SQL statements and dot commands on a folder of .dbf tables and writes the results in the
 * chosen format. RunDbfsql parses the arguments, connects, then feeds the shell from the --cmd
 * commands and after them from the argument commands, the line editor or a stream. Text from each
 * source ends in RunStatement or DotCommand, which report exceptions through Failed and return a
 * TStep that tells the loops above to go on or stop. Output target, format and switches live in
 * the shell, so a dot command changes them for whatever runs later. Connect must come before the
 * first query.
 */
#include "cli/shell.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>
#include <span>
#include <stdexcept>

#include "cli/csv_import.h"
#include "cli/json_import.h"
#include "cli/line_editor.h"
#include "cli/sql_dump.h"
#include "cli/statement_splitter.h"
#include "cli/value_text.h"
#include "contract/ascii_text.h"
#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/sql_parser.h"
#include "contract/zenta.h"
#include "provider/dbf_connection.h"
#include "provider/dbf_provider.h"

namespace xb::cli {
namespace {

// Text of nothing but blanks and line ends gives "", and the early return keeps npos out of the
// arithmetic below.
std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return "";
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

constexpr const char* kPrompt = "dbfsql> ";
constexpr const char* kContinuation = "   ...> ";

#ifndef XB_VERSION
// The build may define XB_VERSION; without it --version prints "dbfsql unknown".
#define XB_VERSION "unknown"
#endif

// A dot command this shell does not have: its message names the command already.
class EUnknownCommand : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first character after blanks decides, so "  .tables" is a command, and a lone "." is one
// too, which is then reported as unknown.
bool IsDotCommand(const std::string& text) {
  const std::string t = Trim(text);
  return !t.empty() && t[0] == '.';
}

// The words of a dot command; '…' and "…" hold blanks, and '' is an empty word.
std::vector<std::string> DotWords(const std::string& line) {
  // A quote counts only at the start of a word: .nullvalue 'a b' gives two words, but a'b c' is
  // split at its blank. Quotes have no escape inside them, and without a closing one the word
  // takes the rest of the line.
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    // The cast is needed because isspace is undefined for negative values, which bytes of UTF-8
    // text have where char is signed.
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
      ++i;
    if (i >= line.size())
      break;
    std::string word;
    if (line[i] == '\'' || line[i] == '"') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote)
        word += line[i++];
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

bool OnOff(const std::string& word) {
  const std::string w = AsciiLower(word);
  if (w == "on" || w == "yes" || w == "true" || w == "1")
    return true;
  if (w == "off" || w == "no" || w == "false" || w == "0")
    return false;
  throw std::invalid_argument("expected on or off, not \"" + word + "\"");
}

// Nothing ties this text to DoDotCommand: a command added there needs its line here as well.
constexpr const char* kDotHelp =
    ".bail on|off            stop at the first error\n"
    ".dump [--postgres|--sqlite] [TABLE ...]  CREATE TABLE and INSERT statements of the\n"
    "                        tables (every table without any) in one transaction, for\n"
    "                        PostgreSQL's psql or sqlite3; byte strings are written in the\n"
    "                        form of the target (PostgreSQL by default)\n"
    ".echo on|off            print each statement and command before it runs\n"
    ".exit, .quit            leave\n"
    ".headers on|off         a header line in table, box, markdown, csv and tsv output\n"
    ".help                   this list\n"
    ".import [--csv|--json] FILE TABLE  load CSV rows, or JSON objects (an array of them\n"
    "                        or one per line), into TABLE; a new table takes its columns\n"
    "                        from the header line or the member names, and their types\n"
    "                        from the values\n"
    ".indexes [TABLE]        the index tags of a table (of every table without one)\n"
    ".mode [MODE [TABLE]]    output mode: table, box, csv, tsv, json, jsonl, markdown,\n"
    "                        insert (INSERT statements into TABLE) or sql (CREATE TABLE and\n"
    "                        INSERT statements, as .dump); without MODE the current one\n"
    ".nullvalue TEXT         how NULL reads in the text modes\n"
    ".once FILE              write the next command's output to FILE\n"
    ".output [FILE]          write output to FILE, or back to standard output without one\n"
    ".read FILE              run the statements and commands of FILE\n"
    ".schema [TABLE]         the statements that create a table (every table without one)\n"
    ".tables [PATTERN]       the tables of the folder (those LIKE PATTERN)\n"
    ".timer on|off           show how long each statement took\n"
    "Statements end with ';'.\n";

}  // namespace

std::string UsageText() {
  return "usage: dbfsql [OPTIONS] FOLDER|FILE.dbf [SQL | .COMMAND] ... (dbfsql --help for more)";
}

// The modes and defaults told here are decided in FormatByName, ChooseFormat and RunDbfsql, so a
// change there has to be repeated in this text.
std::string HelpText() {
  return "usage: dbfsql [OPTIONS] FOLDER|FILE.dbf [SQL | .COMMAND] ...\n"
         "\n"
         "Runs SQL on the xBase tables (.dbf) of FOLDER, or of the folder holding FILE.dbf.\n"
         "Each argument after it runs in order, as SQL (statements separated by ';') or as a\n"
         "dot command; without any, statements and dot commands are read from standard input,\n"
         "with a prompt when it is a terminal (.help lists the dot commands). At a terminal\n"
         "the prompt edits lines, keeps a history in $HOME/.dbfsql_history (Up and Down\n"
         "arrows) and completes SQL keywords, dot commands, table and column names with Tab.\n"
         "\n"
         "Options:\n"
         "  -m, --format MODE   output mode (default: table on a terminal, else csv):\n"
         "                        table     aligned columns\n"
         "                        box       aligned columns framed with box-drawing lines\n"
         "                        csv       RFC 4180, CRLF line ends, NULL as an empty field\n"
         "                        tsv       tab-separated; tab, line ends and \\ escaped\n"
         "                        json      one JSON array of objects\n"
         "                        jsonl     one JSON object per line\n"
         "                        markdown  a pipe table\n"
         "                        insert    INSERT INTO \"table\" VALUES(...); statements\n"
         "                        sql       CREATE TABLE \"table\" and INSERT statements in a\n"
         "                                  transaction, for PostgreSQL and SQLite (.dump\n"
         "                                  writes whole tables so)\n"
         "  --codepage NAME     read and write every table in code page NAME (CP1252, CP866,\n"
         "                      UTF-8, system, ...). Without it each table has its own page:\n"
         "                      a .cpg file beside it, else its language-driver byte, else the\n"
         "                      system code page (UTF-8)\n"
         "  --dialect NAME      the dialect of tables CREATE TABLE makes: dBaseIII, dBaseIV,\n"
         "                      dBaseV, dBaseVII (the default), FoxPro2, VisualFoxPro, HiPerSix\n"
         "  --lenient           read values that cannot be decoded as NULL, and say how many\n"
         "  --readonly          open every table for reading only: INSERT, UPDATE, DELETE and\n"
         "                      data definition fail, and no file is written\n"
         "  --bail              stop at the first error (the default without a terminal)\n"
         "  --echo              print each statement and command before it runs\n"
         "  --cmd COMMAND       run COMMAND (SQL or a dot command) before the others or the\n"
         "                      prompt; may be given more than once\n"
         "  --version           print the version and exit\n"
         "  -h, --help          print this help and exit\n"
         "\n"
         "Exit status: 0 success, 1 a statement or command failed, 2 a wrong command line.\n";
}

// "data/CUST.DBF" gives "data", and "cust.dbf" gives "." because its parent path is empty. A
// folder whose own name ends in .dbf is no regular file and stays as it is. With the error code
// is_regular_file does not throw, so a path that cannot be examined is passed on unchanged.
std::string FolderOf(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!SameTextAscii(p.extension().string(), ".dbf") || !std::filesystem::is_regular_file(p, ec))
    return path;
  const std::string parent = p.parent_path().string();
  return parent.empty() ? "." : parent;
}

// Returns the problem as text, "" for none. Options may stand before or after FOLDER; the first
// other argument is the folder and the rest are commands in their order. Options read before a
// problem stay set, so --help --bogus still prints the help, as RunDbfsql looks at help first.
std::string ParseArguments(const std::vector<std::string>& args, TShellOptions& options) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_value = false;
    // --format=csv is split into --format and csv. The first '=' counts, so the SQL of a --cmd may
    // hold more of them. A lone -- is left whole for its own branch.
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    }
    // The value is the part after '=' or else the next argument, whatever that looks like; taking
    // it moves i on, so the loop does not read it again as an option.
    auto take_value = [&]() -> bool {
      if (has_value)
        return true;
      if (i + 1 >= args.size())
        return false;
      value = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--format" || arg == "-m") {
      if (!take_value())
        return arg + " needs a value";
      const std::optional<TOutputFormat> format = FormatByName(value);
      if (!format)
        return "unknown format \"" + value + "\" (" + FormatNames() + ")";
      options.format = format;
    } else if (arg == "--dialect") {
      if (!take_value() || value.empty())
        return "--dialect needs a value";
      options.dialect = value;
    } else if (arg == "--codepage") {
      if (!take_value() || value.empty())
        return "--codepage needs a value";
      options.codepage = value;
    } else if (arg == "--cmd") {
      if (!take_value())
        return "--cmd needs a value";
      options.init.push_back(value);
    } else if (arg == "--lenient") {
      options.lenient = true;
    } else if (arg == "--readonly") {
      options.readonly = true;
    } else if (arg == "--bail") {
      options.bail = true;
    } else if (arg == "--echo") {
      options.echo = true;
    } else if (arg == "--") {
      // After -- nothing is an option, so SQL that begins with a dash can be given.
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + args[i];
    } else {
      positional.push_back(args[i]);
    }
  }
  // Help and version work without a FOLDER, so they leave before it is asked for.
  if (options.help || options.version)
    return "";
  if (positional.empty())
    return "FOLDER is missing";
  options.folder = FolderOf(positional[0]);
  options.commands.assign(positional.begin() + 1, positional.end());
  return "";
}

// An explicit --format wins. Otherwise a person at a terminal gets aligned columns, and a pipe or
// file gets CSV for the next program.
TOutputFormat ChooseFormat(const TShellOptions& options, bool stdout_is_terminal) {
  if (options.format)
    return *options.format;
  return stdout_is_terminal ? TOutputFormat::kTable : TOutputFormat::kCsv;
}

// Both streams are kept by reference and must outlive the shell. bail_ and echo_ only start from
// the options; dot commands change them later, so options_ does not hold their present state.
TShell::TShell(const TShellOptions& options, TOutputFormat format, std::ostream& out,
               std::ostream& err)
    : options_(options),
      format_(format),
      bail_(options.bail),
      echo_(options.echo),
      out_(out),
      err_(err) {}

TShell::~TShell() = default;

void TShell::Connect() {
  // Typed statements and printed values are UTF-8; the tables' code pages are the
  // engine's business (each table's own, or the one --codepage names for all).
  RegisterDBFProvider();
  // The options have to be in place before SetConnected opens the connection. Those for dialect,
  // code page, lenient and read-only are added only when asked for, which leaves the engine its
  // own defaults.
  connection_ = std::make_unique<TZentaConnection>();
  connection_->SetProviderName("DBF");
  connection_->SpecificOptions().Add("Direct=True");
  connection_->SpecificOptions().Add("UseUnicode=true");
  if (!options_.dialect.empty())
    connection_->SpecificOptions().Add("DBFFormat=" + options_.dialect);
  if (!options_.codepage.empty())
    connection_->SpecificOptions().Add("CodePage=" + options_.codepage);
  if (options_.lenient)
    connection_->SpecificOptions().Add("BadValues=null");
  if (options_.readonly)
    connection_->SpecificOptions().Add("ReadOnly=true");
  connection_->SetDatabase(options_.folder);
  connection_->SetConnected(true);
  // Only a connection of the DBF provider takes a progress callback. Otherwise progress_ stays
  // empty, which is why it is tested before each use outside the callback.
  if (options_.progress) {
    if (auto* dbf = dynamic_cast<TDBFConnection*>(connection_->InternalConnection())) {
      // Statements that end within half a second show nothing.
      progress_ = std::make_unique<TProgressLine>(err_, TProgressLine::TClock(), 500);
      dbf->SetProgress([this](std::string_view stage, std::int64_t done, std::int64_t total) {
        progress_->Report(stage, done, total);
      });
    }
  }
  // Said once, here: such files are in no statement's way afterwards.
  ReportSkippedFiles();
}

// Uses a query of its own and not Execute, which calls this after a statement and would recurse.
std::int64_t TShell::BadValues() {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select dbf_bad_values()");
  query.Open();
  const std::int64_t count = query.Eof() ? 0 : query.Fields(0).Value().AsInt64();
  query.Close();
  return count;
}

// Clears the progress line on both ways out, so that an error message or the count below starts on
// a clean terminal line.
void TShell::Execute(const std::string& sql) {
  try {
    ExecuteStatement(sql);
  } catch (...) {
    if (progress_)
      progress_->Clear();
    throw;
  }
  if (progress_)
    progress_->Clear();
  if (!options_.lenient)
    return;
  // The count is taken as a running total: with 3 told before and 5 now, 2 are reported. A failed
  // statement does not get here, so its values are told after the next one that succeeds.
  const std::int64_t count = BadValues();
  if (count > bad_values_reported_) {
    err_ << count - bad_values_reported_ << " values could not be read and were shown as NULL\n";
    err_.flush();
  }
  bad_values_reported_ = count;
}

// Statements that return no rows are executed and print nothing; the others are opened and
// streamed to Out().
void TShell::ExecuteStatement(const std::string& sql) {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL(sql);
  if (!StatementReturnsRows(sql)) {
    query.ExecSQL();
    return;
  }
  try {
    query.Open();
  } catch (const EDatabaseError& e) {
    // A PRAGMA that sets a value, or one SQLite does not know, prepares to a statement
    // without result columns (found only once it is prepared): it runs as a command.
    TSQLParser parser(sql);
    parser.GetNext();
    // Both the first word and the exact message must match. A failure of any other kind, or of
    // another statement, goes on to the caller instead of being run a second time.
    if (!parser.IsWord("PRAGMA") || std::string(e.what()) != "SQL statement doesn't return rows")
      throw;
    query.ExecSQL();
    return;
  }
  const int count = query.FieldCount();
  // A statement can open and still have no columns; then not even a header is written.
  if (count == 0) {
    query.Close();
    return;
  }
  // The reference stays valid for the whole statement, as EndOnce closes a .once file only after
  // Execute has returned.
  std::ostream& out = Out();
  // Each result gets a new writer, which picks up .mode, .headers and .nullvalue as they stand
  // now.
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(format_, out, writer_options_);
  WriteResult(query, ResultColumns(query), *writer);
  query.Close();
  out.flush();
}

// The type code taken here later decides how the writer renders each value. sql_type stays empty,
// so the sql format derives it from type, size and scale.
std::vector<TColumn> TShell::ResultColumns(TZentaQuery& query) {
  std::vector<TColumn> columns;
  for (int i = 0; i < query.FieldCount(); ++i) {
    const TZentaField field = query.Fields(i);
    // Names come in the system code page, as text values do; the output is UTF-8.
    columns.push_back({Utf16ToUtf8(AnsiToUnicode(field.FieldName())), field.DataType(),
                       field.Size(), field.Scale()});
  }
  return columns;
}

// Rows pass from the query to the writer one by one, so a large result is not gathered here. End
// is needed for a result without rows too, as the table format writes its header then.
void TShell::WriteResult(TZentaQuery& query, const std::vector<TColumn>& columns,
                         TRowWriter& writer) {
  writer.Begin(columns);
  for (; !query.Eof(); query.Next())
    writer.Values(columns, query.RowValues());
  writer.End();
}

// Results, echoes and timings all go through here. Ask again after anything that may call
// SetOutput, because that destroys the file stream an older reference points to.
std::ostream& TShell::Out() {
  return file_ ? *file_ : out_;
}

// The present file is flushed and closed before the new one is opened, which matters when the same
// name is given again and the file is truncated. If opening fails, output is already back on the
// shell's own stream. An empty name does only that first half.
void TShell::SetOutput(const std::string& file) {
  if (file_)
    file_->flush();
  file_.reset();
  once_ = false;
  if (file.empty())
    return;
  auto stream = std::make_unique<std::ofstream>(file, std::ios::binary | std::ios::trunc);
  if (!*stream)
    throw std::runtime_error("cannot write \"" + file + "\"");
  file_ = std::move(stream);
}

// Runs after each statement and after each dot command but .once and .output, so a .once file
// serves one of them. A file from .output has once_ false and stays open.
void TShell::EndOnce() {
  if (once_)
    SetOutput("");
}

// Output is flushed first, so that the message appears after the rows that came before it. failed_
// stays set and lets the exit status remember an error the run went on from; only with bail_ do
// the callers stop.
TShell::TStep TShell::Failed(const std::string& message) {
  out_.flush();
  if (file_)
    file_->flush();
  err_ << "dbfsql: " << message << "\n";
  err_.flush();
  failed_ = true;
  return bail_ ? TStep::kFailed : TStep::kGo;
}

// Surrounds one statement with echo, error message, timing and the end of .once. Echo and time go
// to Out(), so under .once they land in the file with the result.
TShell::TStep TShell::RunStatement(const std::string& sql) {
  if (echo_)
    Out() << sql << ";\n";
  const auto start = std::chrono::steady_clock::now();
  TStep step = TStep::kGo;
  try {
    Execute(sql);
  } catch (const std::exception& e) {
    step = Failed(e.what());
  }
  // A failed statement is timed as well. This has to come before EndOnce, or the time would miss
  // the .once file.
  if (timer_) {
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    char text[64];
    std::snprintf(text, sizeof text, "Run Time: real %.3f\n", seconds.count());
    Out() << text;
    Out().flush();
  }
  EndOnce();
  return step;
}

// Without bail a failed statement returns kGo and the next one runs; any other step drops the rest
// of the text.
TShell::TStep TShell::RunSql(const std::string& text) {
  for (const std::string& statement : SplitStatements(text))
    if (const TStep step = RunStatement(statement); step != TStep::kGo)
      return step;
  return TStep::kGo;
}

// The text is a dot command or SQL as a whole: ".tables; select 1" is not split at its semicolon.
TShell::TStep TShell::RunCommand(const std::string& text) {
  return IsDotCommand(text) ? DotCommand(Trim(text)) : RunSql(text);
}

// done is set by .quit as well as by a failure under bail, and tells the caller to run nothing
// more. The status comes from failed_, so an earlier failure still counts when the last command
// worked or was .quit.
int TShell::RunCommands(const std::vector<std::string>& commands, bool& done) {
  done = false;
  for (const std::string& command : commands) {
    if (RunCommand(command) != TStep::kGo) {
      done = true;
      break;
    }
  }
  return failed_ ? kExitFailed : kExitOk;
}

TShell::TStep TShell::ReadStream(std::istream& in, bool prompt) {
  return ReadLines(
      [&](const char* text, std::string& line) {
        // The prompt has no line end, so it is flushed before the read starts to wait.
        if (prompt) {
          out_ << text;
          out_.flush();
        }
        return static_cast<bool>(std::getline(in, line));
      },
      prompt);
}

// The common loop of prompt, editor, pipe and .read; next delivers a line or returns false at the
// end. Each call has its own buffer, so a statement left open at the end of a .read file runs
// there and does not go on in the caller's lines.
TShell::TStep TShell::ReadLines(const TNextLine& next, bool prompt) {
  TStatementBuffer buffer;
  std::string line;
  for (;;) {
    if (!next(buffer.Empty() ? kPrompt : kContinuation, line))
      break;
    // A dot command is a line of its own, never inside a statement being read.
    if (buffer.Empty() && IsDotCommand(line)) {
      // Empty has just said that no statement is pending, so the text Finish returns can be
      // dropped.
      buffer.Finish();
      if (const TStep step = DotCommand(Trim(line)); step != TStep::kGo)
        return step;
      continue;
    }
    // Reading took the line end off, and it has to go back on: it closes a -- comment and is part
    // of a string literal that spans lines. One line can complete several statements.
    for (const std::string& statement : buffer.Append(line + "\n"))
      if (const TStep step = RunStatement(statement); step != TStep::kGo)
        return step;
  }
  // The end of input at a prompt leaves the cursor behind the prompt text.
  if (prompt)
    out_ << "\n";
  // A last statement may lack its semicolon and is run all the same.
  const std::string rest = buffer.Finish();
  if (!rest.empty())
    return RunStatement(rest);
  return TStep::kGo;
}

// When the editor cannot be set up, the session goes on with plain prompted reading from in, at
// the cost of editing and history only.
int TShell::RunEditing(std::istream& in, const std::string& library) {
  std::unique_ptr<TLineEditor> editor;
  try {
    editor = std::make_unique<TLineEditor>(
        DefaultHistoryFile(),
        [this](const std::string& prefix, bool line_start) {
          return Completions(prefix, line_start);
        },
        library);
  } catch (const std::runtime_error& e) {
    err_ << "dbfsql: " << e.what() << "; lines are read without editing or history\n";
    err_.flush();
    return RunStream(in, true);
  }
  const TStep step = ReadLines(
      [&](const char* text, std::string& line) {
        // The editor writes to the C stream; what the shell wrote must be out first.
        out_.flush();
        err_.flush();
        return editor->ReadLine(text, line);
      },
      true);
  out_.flush();
  // Errors the session went on from do not count here; only a stop by bail gives a failed status.
  return step == TStep::kFailed ? kExitFailed : kExitOk;
}

// .quit is not kFailed, so without a prompt the status after it depends on whether something
// failed earlier.
int TShell::RunStream(std::istream& in, bool interactive) {
  const TStep step = ReadStream(in, interactive);
  out_.flush();
  if (step == TStep::kFailed)
    return kExitFailed;
  // At a prompt errors are shown and the session goes on; only bail makes them fatal.
  return !interactive && failed_ ? kExitFailed : kExitOk;
}

// Expects a trimmed line that begins with '.', as both callers pass it; words therefore has at
// least one entry.
TShell::TStep TShell::DotCommand(const std::string& line) {
  const std::vector<std::string> words = DotWords(line);
  if (echo_)
    Out() << line << "\n";
  // These two choose the file for what comes next, so ending .once right after them would close it
  // unused.
  const bool redirects = words[0] == ".once" || words[0] == ".output";
  TStep step = TStep::kGo;
  try {
    step = DoDotCommand(words);
    if (progress_)
      progress_->Clear();
  } catch (const EUnknownCommand& e) {
    // This type must be caught before its base class: the branch below would name the command
    // twice, as in ".foo: unknown command .foo".
    step = Failed(e.what());
  } catch (const std::exception& e) {
    if (progress_)
      progress_->Clear();
    step = Failed(words[0] + ": " + e.what());
  }
  if (!redirects)
    EndOnce();
  return step;
}

// Arguments are checked before a command acts, and a misfit throws for DotCommand to report. A
// step other than kGo comes only from .quit, .exit and .read.
TShell::TStep TShell::DoDotCommand(const std::vector<std::string>& words) {
  const std::string& command = words[0];
  const std::size_t n = words.size() - 1;  // arguments
  auto usage = [&](const char* form) { throw std::runtime_error(std::string("usage: ") + form); };
  // A missing argument reads as "", which the listings take for every table and SetOutput for
  // standard output.
  auto arg = [&](std::size_t i) { return i <= n ? words[i] : std::string(); };
  if (command == ".quit" || command == ".exit")
    return TStep::kQuit;
  if (command == ".tables") {
    if (n > 1)
      usage(".tables [PATTERN]");
    ListTables(arg(1));
  } else if (command == ".schema") {
    if (n > 1)
      usage(".schema [TABLE]");
    ShowSchema(arg(1));
  } else if (command == ".indexes") {
    if (n > 1)
      usage(".indexes [TABLE]");
    ShowIndexes(arg(1));
  } else if (command == ".mode") {
    if (n == 0) {
      Out() << "current output mode: " << FormatName(format_) << "\n";
      return TStep::kGo;
    }
    const std::optional<TOutputFormat> format = FormatByName(words[1]);
    if (!format)
      throw std::runtime_error("unknown mode \"" + words[1] + "\" (" + FormatNames() + ")");
    // .mode insert T names the table of the INSERT lines, while .mode csv T is a usage error. A
    // rejected command changes nothing, and .mode insert alone keeps the name given before.
    const bool named = *format == TOutputFormat::kInsert || *format == TOutputFormat::kSql;
    if (n > 2 || (n == 2 && !named))
      usage(".mode MODE, or .mode insert|sql [TABLE]");
    format_ = *format;
    if (n == 2)
      writer_options_.table = words[2];
  } else if (command == ".headers" || command == ".header") {
    if (n != 1)
      usage(".headers on|off");
    writer_options_.headers = OnOff(words[1]);
  } else if (command == ".nullvalue") {
    if (n != 1)
      usage(".nullvalue TEXT");
    writer_options_.null_text = words[1];
  } else if (command == ".output") {
    if (n > 1)
      usage(".output [FILE]");
    SetOutput(arg(1));
  } else if (command == ".once") {
    if (n != 1)
      usage(".once FILE");
    SetOutput(words[1]);
    // SetOutput clears once_, so the flag can be set only after it; otherwise the file would stay
    // open as with .output.
    once_ = true;
  } else if (command == ".read") {
    if (n != 1)
      usage(".read FILE");
    // A file that reads itself would otherwise recurse until the stack runs out.
    if (read_depth_ >= 20)
      throw std::runtime_error("files read each other too deeply");
    std::ifstream in(words[1], std::ios::binary);
    if (!in)
      throw std::runtime_error("cannot open \"" + words[1] + "\"");
    // Counts the .read commands that are running inside each other, so a script can still read
    // many files one after another.
    ++read_depth_;
    const TStep step = ReadStream(in, false);
    --read_depth_;
    // The failure inside was told already; bail or .quit there ends this run too.
    return step;
  } else if (command == ".import") {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    bool json = false;
    // Only the first word can be the option. Without it the file is read as CSV, whatever its name
    // ends in.
    if (!rest.empty() && (rest[0] == "--csv" || rest[0] == "--json")) {
      json = rest[0] == "--json";
      rest.erase(rest.begin());
    }
    if (rest.size() != 2)
      usage(".import [--csv|--json] FILE TABLE");
    Import(rest[0], rest[1], json);
  } else if (command == ".dump") {
    std::vector<std::string> tables(words.begin() + 1, words.end());
    TSqlTarget target = TSqlTarget::kPostgres;
    // Takes options off the front until a word without -- comes; the last one wins, and the words
    // left are table names.
    while (!tables.empty() && tables[0].rfind("--", 0) == 0) {
      if (tables[0] == "--sqlite")
        target = TSqlTarget::kSqlite;
      else if (tables[0] != "--postgres")
        usage(".dump [--postgres|--sqlite] [TABLE ...]");
      tables.erase(tables.begin());
    }
    Dump(tables, target);
  } else if (command == ".timer") {
    if (n != 1)
      usage(".timer on|off");
    timer_ = OnOff(words[1]);
  } else if (command == ".bail") {
    if (n != 1)
      usage(".bail on|off");
    bail_ = OnOff(words[1]);
  } else if (command == ".echo") {
    if (n != 1)
      usage(".echo on|off");
    echo_ = OnOff(words[1]);
  } else if (command == ".help") {
    Out() << kDotHelp;
  } else {
    throw EUnknownCommand("unknown command " + command + " (try .help)");
  }
  Out().flush();
  return TStep::kGo;
}

std::vector<std::string> TShell::ColumnNames(const std::string& table) {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select name from pragma_table_info(:t)");
  query.ParamByName("t").SetValue(Variant(table));
  query.Open();
  std::vector<std::string> names;
  for (; !query.Eof(); query.Next())
    names.push_back(RenderValue(ftString, query.Fields(0).Value()).text);
  query.Close();
  return names;
}

// Collects records, creates the table if it is new, and inserts everything in one transaction.
// JSON, and CSV for a new table, are read whole into held; CSV for an existing table streams, with
// at most its first line held. The insert names its columns, so the file may have them in another
// order.
void TShell::Import(const std::string& file, const std::string& table, bool json) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot open \"" + file + "\"");
  std::vector<std::string> columns;
  std::vector<std::vector<TCsvField>> held;  // records read before the insert can begin
  std::vector<std::size_t> held_lines;
  TCsvReader reader(in);
  // Lines with nothing on them are no records.
  auto next = [&](std::vector<TCsvField>& record) {
    if (json)
      return false;  // all of a JSON file is held
    // A record of a single NULL field is taken for a blank line and skipped. A single empty text,
    // or two NULL fields, is a record.
    while (reader.Next(record))
      if (record.size() > 1 || !record[0].null)
        return true;
    return false;
  };
  // Asked before anything is created, since the answer decides how the first line is read and
  // whether types are guessed.
  const bool existing = IsTable(table);
  if (json) {
    TJsonRecords records;
    try {
      records = ReadJsonRecords(in);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(file + " " + e.what());
    }
    if (records.columns.empty())
      throw std::runtime_error("\"" + file + "\" holds no records with members");
    columns = std::move(records.columns);
    held = std::move(records.records);
    held_lines = std::move(records.lines);
  } else {
    std::vector<TCsvField> header;
    if (!next(header))
      throw std::runtime_error("\"" + file + "\" holds no header line");
    if (existing) {
      // The first line is a header when it names columns of the table (in any order, as
      // csv mode writes them); otherwise it is the first row, for the columns in order.
      const std::vector<std::string> names = ColumnNames(table);
      // One name that is no column makes the line data. For a table with ID and NAME, "name,id" is
      // a header and "7,Ann" a row. A header may name fewer columns than the table has.
      bool is_header = true;
      for (const TCsvField& f : header)
        is_header = is_header && std::any_of(names.begin(), names.end(), [&](const std::string& n) {
                      return SameTextAscii(n, f.text);
                    });
      if (is_header) {
        for (const TCsvField& f : header)
          columns.push_back(f.text);
      } else {
        // The line has been read already, so it is held as the first record, with its line number
        // for a later message.
        columns = names;
        held.push_back(header);
        held_lines.push_back(reader.Line());
      }
    } else {
      // A new table: every value is read first, since the types depend on all of them.
      for (const TCsvField& f : header)
        columns.push_back(f.text);
      std::vector<TCsvField> record;
      while (next(record)) {
        held.push_back(record);
        held_lines.push_back(reader.Line());
      }
    }
  }
  const bool created = !existing;
  if (created) {
    // Each guess sees the fields of its own column in all records. A record of the wrong length
    // passes here and is refused by the count check in insert, where the message can give its
    // line.
    std::vector<TColumnGuess> guesses(columns.size());
    for (const std::vector<TCsvField>& record : held)
      for (std::size_t i = 0; i < record.size() && i < guesses.size(); ++i)
        guesses[i].Add(record[i]);
    std::string ddl = "create table " + SqlIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i)
      ddl += (i > 0 ? ", " : "") + SqlIdentifier(columns[i]) + " " + guesses[i].TypeText();
    Execute(ddl + ")");
  }
  // Columns ID and NAME in table T give insert into "T" ("ID", "NAME") values (:p0, :p1). The
  // parameters are numbered because a column name taken from a file need not be a valid parameter
  // name.
  std::string sql = "insert into " + SqlIdentifier(table) + " (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i > 0 ? ", " : "") + SqlIdentifier(columns[i]);
    values += (i > 0 ? ", :p" : ":p") + std::to_string(i);
  }
  sql += ") values (" + values + ")";

  // One transaction: the file goes in whole or not at all, and the table is written once.
  Execute("begin");
  // Set before each insert, so that the message below names the record that failed.
  std::size_t line = 0;
  try {
    // Lives inside the try block, so the query is destroyed before commit or rollback runs.
    TZentaQuery query;
    query.SetConnection(connection_.get());
    query.SetSQL(sql);
    // The SQL is set once and each record only binds new values. The count is checked first,
    // because the loop binds just as many parameters as the record has fields.
    auto insert = [&](const std::vector<TCsvField>& record) {
      if (record.size() != columns.size())
        throw std::runtime_error("expected " + std::to_string(columns.size()) + " fields, found " +
                                 std::to_string(record.size()));
      for (std::size_t i = 0; i < record.size(); ++i)
        query.ParamByName("p" + std::to_string(i))
            .SetValue(record[i].null ? Variant::Null() : Variant(Utf8ToUtf16(record[i].text)));
      // Goes past Execute on purpose of the loop: Execute would clear the progress line and, with
      // --lenient, query the bad values for each record.
      query.ExecSQL();
    };
    // Held records are all there is of a new table, so their count is the total; for an
    // existing table the total is not known before the end, and only the count shows.
    const std::int64_t total = created ? static_cast<std::int64_t>(held.size()) : 0;
    std::int64_t inserted = 0;
    auto report = [&] {
      if (progress_)
        progress_->Report(".import", ++inserted, total);
    };
    for (std::size_t i = 0; i < held.size(); ++i) {
      line = held_lines[i];
      insert(held[i]);
      report();
    }
    std::vector<TCsvField> record;
    // Only CSV for an existing table has records left here; for a new table the file is used up,
    // and for JSON next returns false at once.
    while (next(record)) {
      line = reader.Line();
      insert(record);
      report();
    }
  } catch (const std::exception& e) {
    try {
      Execute("rollback");
    } catch (const std::exception&) {
      // The first failure is the one to tell.
    }
    throw std::runtime_error(file + " line " + std::to_string(line) + ": " + e.what());
  }
  Execute("commit");
}

void TShell::ListTables(const std::string& pattern) {
  // The connection's catalogue: every table with why it cannot be read, and the files that
  // got no table (those only when no pattern picks tables by name).
  TZentaQuery query;
  query.SetConnection(connection_.get());
  if (pattern.empty()) {
    // "name is null" is 0 for a table and 1 for a file without one, so the skipped files come
    // last.
    query.SetSQL("select name, file, problem from dbf_tables order by name is null, name, file");
  } else {
    // A NULL name does not match LIKE, so the branch for skipped files below is reached only by
    // the full list.
    query.SetSQL("select name, file, problem from dbf_tables where name like :p order by name");
    query.ParamByName("p").SetValue(Variant(pattern));
  }
  query.Open();
  std::ostream& out = Out();
  for (; !query.Eof(); query.Next()) {
    const Variant name = query.Fields(0).Value();
    const Variant problem = query.Fields(2).Value();
    auto text = [](const Variant& v) { return RenderValue(ftString, v).text; };
    if (name.IsNull()) {
      out << "(file " << text(query.Fields(1).Value()) << " skipped: " << text(problem) << ")\n";
    } else if (!problem.IsNull()) {
      out << text(name) << "  (unreadable: " << text(problem) << ")\n";
    } else {
      out << text(name) << "\n";
    }
  }
  query.Close();
  out.flush();
}

void TShell::ReportSkippedFiles() {
  // Asked of the connection, not of dbf_tables: a statement costs each run of dbfsql about
  // a twentieth of a point lookup's time.
  const auto* dbf = dynamic_cast<const TDBFConnection*>(connection_->InternalConnection());
  if (dbf == nullptr)
    return;
  for (const TDBFSkippedFile& skipped : dbf->SkippedFiles())
    err_ << "dbfsql: file " << skipped.FileName << " is not a table: " << skipped.Reason << "\n";
  err_.flush();
}

// ASCII case is ignored, so importing into customer finds CUSTOMER and does not try to create it.
// A table listed with a problem counts as existing too.
bool TShell::IsTable(const std::string& table) {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select 1 from dbf_tables where name = :t collate nocase");
  query.ParamByName("t").SetValue(Variant(table));
  query.Open();
  const bool found = !query.Eof();
  query.Close();
  return found;
}

// No row and a NULL both mean that the table is unknown and become an error, so callers get either
// the text or an exception.
std::string TShell::SchemaText(const std::string& table) {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select dbf_schema(:t)");
  query.ParamByName("t").SetValue(Variant(table));
  query.Open();
  const Variant text = query.Eof() ? Variant::Null() : query.Fields(0).Value();
  query.Close();
  if (text.IsNull())
    throw EDatabaseError("no such table: " + table);
  return RenderValue(ftString, text).text;
}

void TShell::ShowSchema(const std::string& table) {
  std::ostream& out = Out();
  if (!table.empty()) {
    out << SchemaText(table) << "\n";
    out.flush();
    return;
  }
  // Every table, those that cannot be read with their reason, so one damaged file does not
  // hide the others.
  std::vector<std::pair<std::string, Variant>> tables;
  {
    // The list is read to its end and this query closed before SchemaText runs queries of its own
    // on the same connection.
    TZentaQuery query;
    query.SetConnection(connection_.get());
    query.SetSQL("select name, problem from dbf_tables where name is not null order by name");
    query.Open();
    for (; !query.Eof(); query.Next())
      tables.emplace_back(RenderValue(ftString, query.Fields(0).Value()).text,
                          query.Fields(1).Value());
    query.Close();
  }
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i > 0)
      out << "\n";
    const auto& [name, problem] = tables[i];
    // The reason is written behind --, so among the statements it reads as an SQL comment.
    // SchemaText is not called for such a table, as its exception would end the listing.
    if (!problem.IsNull())
      out << "-- table " << name << " cannot be read: " << RenderValue(ftString, problem).text
          << "\n";
    else
      out << SchemaText(name) << "\n";
  }
  out.flush();
}

// An unknown name is refused first, since an empty list would look like a table without tags. The
// rows go through a writer of the current format, so .mode, .headers and .nullvalue apply as for a
// query.
void TShell::ShowIndexes(const std::string& table) {
  if (!table.empty() && !IsTable(table))
    throw EDatabaseError("no such table: " + table);
  TZentaQuery query;
  query.SetConnection(connection_.get());
  std::string sql =
      "select table_name, tag, expression, filter, is_unique, descending from dbf_indexes";
  if (!table.empty()) {
    sql += " where table_name = :t collate nocase";
    query.ParamByName("t").SetValue(Variant(table));
  }
  query.SetSQL(sql);
  query.Open();
  std::ostream& out = Out();
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(format_, out, writer_options_);
  // The headings go by position with the selected fields: key shows expression and for shows
  // filter. A change to the select has to be made here and in the Row call too.
  writer->Begin({{"table", ftString},
                 {"tag", ftString},
                 {"key", ftString},
                 {"for", ftString},
                 {"unique", ftString},
                 {"descending", ftString}});
  auto text = [](const Variant& v) { return RenderValue(ftString, v); };
  auto flag = [](const Variant& v) {
    return TCell{TValueKind::kText, v.AsInteger() != 0 ? "yes" : "no"};
  };
  for (; !query.Eof(); query.Next()) {
    writer->Row({text(query.Fields(0).Value()), text(query.Fields(1).Value()),
                 text(query.Fields(2).Value()), text(query.Fields(3).Value()),
                 flag(query.Fields(4).Value()), flag(query.Fields(5).Value())});
  }
  writer->End();
  query.Close();
  out.flush();
}

// Help is looked at first, then version, then the problem, so a wrong option after --help does not
// hide the help text. Only then is a shell made and connected.
int RunDbfsql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool stdin_is_terminal, bool stdout_is_terminal,
              bool stderr_is_terminal, bool line_editing) {
  TShellOptions options;
  const std::string problem = ParseArguments(args, options);
  options.progress = stderr_is_terminal;
  if (options.help) {
    out << HelpText();
    return kExitOk;
  }
  if (options.version) {
    out << "dbfsql " << XB_VERSION << "\n";
    return kExitOk;
  }
  if (!problem.empty()) {
    err << "dbfsql: " << problem << "\n" << UsageText() << "\n";
    return kExitUsage;
  }
  // Interactive means that no command was given as an argument and input is a terminal. --cmd does
  // not count, as those commands run before the prompt.
  const bool interactive = options.commands.empty() && stdin_is_terminal;
  TShell shell(options, ChooseFormat(options, stdout_is_terminal), out, err);
  // A run without a prompt stops at its first error even without --bail, while a prompt goes on;
  // .bail can change either later.
  shell.SetBail(options.bail || !interactive);
  try {
    shell.Connect();
  } catch (const std::exception& e) {
    err << "dbfsql: " << e.what() << "\n";
    return kExitFailed;
  }
  bool done = false;
  // When a --cmd command quits, or fails under bail, the argument commands or the prompt do not
  // run at all.
  const int status = shell.RunCommands(options.init, done);
  if (done)
    return status;
  if (!options.commands.empty())
    return shell.RunCommands(options.commands, done);
  if (interactive && line_editing)
    return shell.RunEditing(in);
  return shell.RunStream(in, interactive);
}

}  // namespace xb::cli
