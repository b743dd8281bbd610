#include "cli/shell.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <istream>
#include <ostream>

#include "cli/statement_splitter.h"
#include "cli/value_text.h"
#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/errors.h"
#include "contract/sql_parser.h"
#include "contract/zenta.h"
#include "provider/dbf_connection.h"
#include "provider/dbf_provider.h"

namespace xb::cli {
namespace {

std::string Trim(const std::string& s) {
  const std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos)
    return "";
  const std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

constexpr const char* kPrompt = "dbfsql> ";
constexpr const char* kContinuation = "   ...> ";

}  // namespace

std::string UsageText() {
  return "usage: dbfsql [--format table|csv|json] [--dialect NAME] [--codepage NAME] [--lenient] "
         "FOLDER [SQL]";
}

std::string ParseArguments(const std::vector<std::string>& args, TShellOptions& options) {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool has_value = false;
    if (arg.rfind("--", 0) == 0 && arg.size() > 2) {
      const std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        has_value = true;
      }
    }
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
    } else if (arg == "--format") {
      if (!take_value())
        return "--format needs a value";
      if (value == "table") {
        options.format = TOutputFormat::kTable;
      } else if (value == "csv") {
        options.format = TOutputFormat::kCsv;
      } else if (value == "json") {
        options.format = TOutputFormat::kJson;
      } else {
        return "unknown format \"" + value + "\" (table, csv or json)";
      }
    } else if (arg == "--dialect") {
      if (!take_value() || value.empty())
        return "--dialect needs a value";
      options.dialect = value;
    } else if (arg == "--codepage") {
      if (!take_value() || value.empty())
        return "--codepage needs a value";
      options.codepage = value;
    } else if (arg == "--lenient") {
      options.lenient = true;
    } else if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return "unknown option " + args[i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (options.help)
    return "";
  if (positional.empty())
    return "FOLDER is missing";
  if (positional.size() > 2)
    return "too many arguments (put all statements in one SQL argument)";
  options.folder = positional[0];
  if (positional.size() == 2)
    options.sql = positional[1];
  return "";
}

TOutputFormat ChooseFormat(const TShellOptions& options, bool stdout_is_terminal) {
  if (options.format)
    return *options.format;
  return stdout_is_terminal ? TOutputFormat::kTable : TOutputFormat::kCsv;
}

bool StatementReturnsRows(const std::string& sql) {
  TSQLParser parser(sql);
  if (parser.GetNext() == tkEnd)
    return false;
  if (parser.IsWord("SELECT") || parser.IsWord("WITH") || parser.IsWord("VALUES") ||
      parser.IsWord("PRAGMA") || parser.IsWord("EXPLAIN"))
    return true;
  if (parser.IsSymbol("("))
    return true;  // (select ...) union ...
  while (parser.GetNext() != tkEnd)
    if (parser.IsWord("RETURNING"))
      return true;
  return false;
}

TShell::TShell(const TShellOptions& options, TOutputFormat format, std::ostream& out,
               std::ostream& err)
    : options_(options), format_(format), out_(out), err_(err) {}

TShell::~TShell() = default;

void TShell::Connect() {
  // Typed statements and printed values are UTF-8; the tables' code pages are the
  // engine's business (each table's own, or the one --codepage names for all).
  RegisterDBFProvider();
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
  connection_->SetDatabase(options_.folder);
  connection_->SetConnected(true);
  if (options_.progress) {
    if (auto* dbf = dynamic_cast<TDBFConnection*>(connection_->InternalConnection())) {
      progress_ = std::make_unique<TProgressLine>(err_);
      dbf->SetProgress([this](std::string_view stage, std::int64_t done, std::int64_t total) {
        progress_->Report(stage, done, total);
      });
    }
  }
  // Said once, here: such files are in no statement's way afterwards.
  ReportSkippedFiles();
}

std::int64_t TShell::BadValues() {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select dbf_bad_values()");
  query.Open();
  const std::int64_t count = query.Eof() ? 0 : query.Fields(0).Value().AsInt64();
  query.Close();
  return count;
}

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
  const std::int64_t count = BadValues();
  if (count > bad_values_reported_) {
    err_ << count - bad_values_reported_ << " values could not be read and were shown as NULL\n";
    err_.flush();
  }
  bad_values_reported_ = count;
}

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
    if (!parser.IsWord("PRAGMA") || std::string(e.what()) != "SQL statement doesn't return rows")
      throw;
    query.ExecSQL();
    return;
  }
  const int count = query.FieldCount();
  if (count == 0) {
    query.Close();
    return;
  }
  std::vector<TColumn> columns;
  std::vector<int> types;
  for (int i = 0; i < count; ++i) {
    const TZentaField field = query.Fields(i);
    // Names come in the system code page, as text values do; the output is UTF-8.
    columns.push_back({Utf16ToUtf8(AnsiToUnicode(field.FieldName())), field.DataType()});
    types.push_back(field.DataType());
  }
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(format_, out_);
  writer->Begin(columns);
  std::vector<TCell> cells(static_cast<std::size_t>(count));
  for (; !query.Eof(); query.Next()) {
    for (int i = 0; i < count; ++i)
      cells[static_cast<std::size_t>(i)] =
          RenderValue(types[static_cast<std::size_t>(i)], query.Fields(i).Value());
    writer->Row(cells);
  }
  writer->End();
  query.Close();
  out_.flush();
}

void TShell::Report(const std::exception& e) {
  out_.flush();
  err_ << "dbfsql: " << e.what() << "\n";
  err_.flush();
}

int TShell::RunText(const std::string& text) {
  for (const std::string& statement : SplitStatements(text)) {
    try {
      Execute(statement);
    } catch (const std::exception& e) {
      Report(e);
      return kExitFailed;
    }
  }
  return kExitOk;
}

int TShell::RunStream(std::istream& in, bool interactive) {
  TStatementBuffer buffer;
  std::string line;
  for (;;) {
    if (interactive) {
      out_ << (buffer.Empty() ? kPrompt : kContinuation);
      out_.flush();
    }
    if (!std::getline(in, line))
      break;
    if (interactive && buffer.Empty() && !Trim(line).empty() && Trim(line)[0] == '.') {
      buffer.Finish();
      if (!DotCommand(Trim(line)))
        return kExitOk;
      continue;
    }
    for (const std::string& statement : buffer.Append(line + "\n")) {
      try {
        Execute(statement);
      } catch (const std::exception& e) {
        Report(e);
        if (!interactive)
          return kExitFailed;
      }
    }
  }
  if (interactive)
    out_ << "\n";
  const std::string rest = buffer.Finish();
  if (!rest.empty()) {
    try {
      Execute(rest);
    } catch (const std::exception& e) {
      Report(e);
      if (!interactive)
        return kExitFailed;
    }
  }
  out_.flush();
  return kExitOk;
}

bool TShell::DotCommand(const std::string& line) {
  std::vector<std::string> words;
  {
    std::size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i])))
        ++i;
      std::size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j])))
        ++j;
      if (j > i)
        words.push_back(line.substr(i, j - i));
      i = j;
    }
  }
  const std::string& command = words[0];
  try {
    if (command == ".quit" || command == ".exit")
      return false;
    if (command == ".tables") {
      ListTables();
    } else if (command == ".schema" && words.size() <= 2) {
      ShowSchema(words.size() == 2 ? words[1] : std::string());
    } else if (command == ".indexes" && words.size() <= 2) {
      ShowIndexes(words.size() == 2 ? words[1] : std::string());
    } else if (command == ".help") {
      out_ << ".tables          list the tables of the folder\n"
              ".schema [TABLE]  show the statements that create a table (every table without one)\n"
              ".indexes [TABLE] list the index tags of a table (of every table without one)\n"
              ".quit            leave\n"
              "Statements end with ';'.\n";
    } else {
      err_ << "dbfsql: unknown command " << line << " (try .help)\n";
    }
  } catch (const std::exception& e) {
    Report(e);
  }
  return true;
}

void TShell::ListTables() {
  // The connection's catalogue: every table with why it cannot be read, and the files that
  // got no table.
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select name, file, problem from dbf_tables order by name is null, name, file");
  query.Open();
  for (; !query.Eof(); query.Next()) {
    const Variant name = query.Fields(0).Value();
    const Variant problem = query.Fields(2).Value();
    auto text = [](const Variant& v) { return RenderValue(ftString, v).text; };
    if (name.IsNull()) {
      out_ << "(file " << text(query.Fields(1).Value()) << " skipped: " << text(problem) << ")\n";
    } else if (!problem.IsNull()) {
      out_ << text(name) << "  (unreadable: " << text(problem) << ")\n";
    } else {
      out_ << text(name) << "\n";
    }
  }
  query.Close();
  out_.flush();
}

void TShell::ReportSkippedFiles() {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select file, problem from dbf_tables where name is null");
  query.Open();
  for (; !query.Eof(); query.Next()) {
    err_ << "dbfsql: file " << RenderValue(ftString, query.Fields(0).Value()).text
         << " is not a table: " << RenderValue(ftString, query.Fields(1).Value()).text << "\n";
  }
  query.Close();
  err_.flush();
}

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

std::string TShell::SchemaText(const std::string& table) {
  TZentaQuery query;
  query.SetConnection(connection_.get());
  query.SetSQL("select dbf_schema(:t)");
  query.ParamByName("t").SetValue(Variant(table));
  query.Open();
  const Variant text = query.Eof() ? Variant::Null() : query.Fields(0).Value();
  query.Close();
  if (text.IsNull())
    throw EDatabaseError(".schema: no such table: " + table);
  return RenderValue(ftString, text).text;
}

void TShell::ShowSchema(const std::string& table) {
  if (!table.empty()) {
    out_ << SchemaText(table) << "\n";
    out_.flush();
    return;
  }
  // Every table, those that cannot be read with their reason, so one damaged file does not
  // hide the others.
  std::vector<std::pair<std::string, Variant>> tables;
  {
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
      out_ << "\n";
    const auto& [name, problem] = tables[i];
    if (!problem.IsNull())
      out_ << "-- table " << name << " cannot be read: " << RenderValue(ftString, problem).text
           << "\n";
    else
      out_ << SchemaText(name) << "\n";
  }
  out_.flush();
}

void TShell::ShowIndexes(const std::string& table) {
  if (!table.empty() && !IsTable(table))
    throw EDatabaseError(".indexes: no such table: " + table);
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
  std::unique_ptr<TRowWriter> writer = MakeRowWriter(format_, out_);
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
  out_.flush();
}

int RunDbfsql(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
              std::ostream& err, bool stdin_is_terminal, bool stdout_is_terminal,
              bool stderr_is_terminal) {
  TShellOptions options;
  const std::string problem = ParseArguments(args, options);
  options.progress = stderr_is_terminal;
  if (options.help) {
    out << UsageText() << "\n";
    return kExitOk;
  }
  if (!problem.empty()) {
    err << "dbfsql: " << problem << "\n" << UsageText() << "\n";
    return kExitUsage;
  }
  TShell shell(options, ChooseFormat(options, stdout_is_terminal), out, err);
  try {
    shell.Connect();
  } catch (const std::exception& e) {
    err << "dbfsql: " << e.what() << "\n";
    return kExitFailed;
  }
  if (options.sql)
    return shell.RunText(*options.sql);
  return shell.RunStream(in, stdin_is_terminal);
}

}  // namespace xb::cli
