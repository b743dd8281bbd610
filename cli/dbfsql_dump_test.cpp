// .dump round trip: tables of every dialect and field type, dumped by the built dbfsql and
// loaded into the sqlite3 program and into a PostgreSQL server the test starts itself, read
// back there and compared with dbfsql's own JSON of the same tables.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/dbfsql_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::testing::HasSubstr;
using testing::RunDbfsqlProgram;
using testing::ShellQuote;
using testing::TRunResult;
using ::xb::testing::TempDir;

// The folder of one dialect: a table of every field type it can create, one row of values
// and one of NULLs (or blanks, which read as NULL where the dialect has no NULL).
struct TDialectCase {
  const char* dialect;
  const char* columns;  // CREATE TABLE column list
  const char* values;   // the values of the first row, for every column but an autoinc
  const char* filled;   // the columns `values` is for
};

const TDialectCase kDialects[] = {
    {"dBaseIII", "c char(10), n numeric(10,2), d date, l logical, m memo",
     "'it''s \"q\"', -12.5, '2024-02-29', true, 'line 1\nline 2 \\ end'", "c, n, d, l, m"},
    {"HiPerSix", "c char(10), n numeric(10,2), d date, l logical, m memo",
     "'x', 1234567.89, '1999-12-31', false, 'memo'", "c, n, d, l, m"},
    {"FoxPro2", "c char(10), n numeric(10,2), f float(12,3), d date, l logical, m memo, g general",
     "'fox', 0.5, -1.25, '2000-01-01', true, 'm', x'00ff10'", "c, n, f, d, l, m, g"},
    // DOUBLE (O) and GENERAL (G) are left out here, and PICTURE (P) from Visual FoxPro:
    // those dialects create such fields but cannot store a value in them yet.
    {"dBaseIV", "c char(10), n numeric(10,2), f float(12,3), d date, l logical, m memo, b binary",
     "'iv', 3, 2.125, '1970-01-01', true, 'memo', x'deadbeef'", "c, n, f, d, l, m, b"},
    {"dBaseV", "c char(10), n numeric(10,2), f float(12,3), d date, l logical, m memo, b binary",
     "'v', -3, 2.5, '1970-01-02', false, 'x', x'00'", "c, n, f, d, l, m, b"},
    {"dBaseVII",
     "c char(10), n numeric(10,2), f float(12,3), d date, l logical, m memo, g general, "
     "i integer, t timestamp, o double, a autoinc, b binary",
     "'vii', 99.99, 0.001, '2038-01-19', true, 'Grüße', x'ff', -2147483647, "
     "'2024-01-02 03:04:05', 3.5, x'7f80'",
     "c, n, f, d, l, m, g, i, t, o, b"},
    {"VisualFoxPro",
     "c char(10), n numeric(10,2), f float(12,3), d date, l logical, m memo, g general, "
     "i integer, y currency, t datetime, o double, a autoinc, v varchar(8), "
     "q varbinary(6), w blob",
     "'vfp', 12.5, 1.25, '2024-02-29', true, 'memo text', x'0102', 42, 12.3456, "
     "'2024-01-02 03:04:05', 2.5, 'vv', x'00ff10', x'deadbeef'",
     "c, n, f, d, l, m, g, i, y, t, o, v, q, w"},
};

// ---- a small reader for the flat JSON arrays of objects the three programs print --------

using TRow = std::map<std::string, std::string>;  // column -> canonical value text

class TJsonRows {
 public:
  explicit TJsonRows(const std::string& text) : s_(text) {}

  // Every row; raises on text that is no array of flat objects.
  std::vector<TRow> Read() {
    std::vector<TRow> rows;
    Skip();
    if (pos_ >= s_.size())
      return rows;  // no rows: sqlite3 prints nothing at all
    Expect('[');
    Skip();
    if (Peek() == ']')
      return rows;
    for (;;) {
      rows.push_back(Object());
      Skip();
      if (Peek() == ']')
        return rows;
      Expect(',');
    }
  }

 private:
  TRow Object() {
    TRow row;
    Skip();
    Expect('{');
    Skip();
    if (Peek() == '}') {
      ++pos_;
      return row;
    }
    for (;;) {
      Skip();
      const std::string key = String();
      Skip();
      Expect(':');
      Skip();
      row[key] = Value();
      Skip();
      if (Peek() == '}') {
        ++pos_;
        return row;
      }
      Expect(',');
    }
  }

  // Values as one canonical text: numbers by their value, booleans as 1/0 (SQLite has no
  // other), timestamps with a blank between date and time, NULL as "null".
  std::string Value() {
    const char c = Peek();
    if (c == '"') {
      std::string text = String();
      if (text.size() == 19 && text[10] == 'T' && text[4] == '-')
        text[10] = ' ';
      return "'" + text;
    }
    std::size_t end = pos_;
    while (end < s_.size() && std::string(",}] \n\r\t").find(s_[end]) == std::string::npos)
      ++end;
    const std::string word = s_.substr(pos_, end - pos_);
    pos_ = end;
    if (word == "null")
      return "null";
    if (word == "true")
      return "1";
    if (word == "false")
      return "0";
    char text[64];
    std::snprintf(text, sizeof text, "%.12g", std::strtod(word.c_str(), nullptr));
    return text;
  }

  std::string String() {
    Expect('"');
    std::string out;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      char c = s_[pos_++];
      if (c == '\\') {
        c = s_.at(pos_++);
        if (c == 'n') {
          c = '\n';
        } else if (c == 't') {
          c = '\t';
        } else if (c == 'r') {
          c = '\r';
        } else if (c == 'u') {
          // Only control characters reach us escaped; keep their code as text.
          out += "\\u" + s_.substr(pos_, 4);
          pos_ += 4;
          continue;
        }
      }
      out += c;
    }
    Expect('"');
    return out;
  }

  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_])))
      ++pos_;
  }
  char Peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void Expect(char c) {
    if (Peek() != c)
      throw std::runtime_error(std::string("JSON: expected ") + c + " at " + std::to_string(pos_) +
                               " in " + s_);
    ++pos_;
  }

  const std::string& s_;
  std::size_t pos_ = 0;
};

// Rows sorted, since only dbfsql promises record order.
std::vector<TRow> Rows(const std::string& json) {
  std::vector<TRow> rows = TJsonRows(json).Read();
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct TCapture {
  int status = -1;
  std::string out;  // standard output and error
};

TCapture Capture(const std::string& command) {
  TCapture result;
  result.status = ::xb::testing::RunCommand(command + " 2>&1", &result.out);
  return result;
}

bool HasProgram(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

std::string SqliteProgram() {
  for (const char* p : {"/usr/bin/sqlite3", "/usr/local/bin/sqlite3"})
    if (HasProgram(p))
      return p;
  return "";
}

// The PostgreSQL programs of the newest installed server; "" when there is none.
std::string PostgresBin() {
  std::error_code ec;
  std::string best;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
    const std::string bin = (entry.path() / "bin").string();
    if (HasProgram(bin + "/initdb") && HasProgram(bin + "/pg_ctl") &&
        (best.empty() || std::stoi(entry.path().filename().string()) >
                             std::stoi(std::filesystem::path(best).parent_path().filename())))
      best = bin;
  }
  return best;
}

// A PostgreSQL server of its own in a temporary folder, reached only through a Unix socket
// in that folder, stopped when the object goes (a failing test included). The server
// refuses to run as root, so under root it runs as `nobody`, owning the folder.
class TPostgres {
 public:
  explicit TPostgres(const std::string& bin) : bin_(bin) {
    char name[] = "/tmp/xb_pg_XXXXXX";
    if (mkdtemp(name) == nullptr) {
      problem_ = "mkdtemp failed";
      return;
    }
    dir_ = name;
    if (getuid() == 0) {
      if (!HasProgram("/usr/sbin/runuser") && !HasProgram("/sbin/runuser")) {
        problem_ = "running as root without runuser to start PostgreSQL as another user";
        return;
      }
      as_ = "runuser -u nobody -- ";
      if (Capture("chown nobody " + ShellQuote(dir_)).status != 0) {
        problem_ = "cannot hand the server folder to nobody";
        return;
      }
    }
    const TCapture init = Capture(as_ + ShellQuote(bin_ + "/initdb") + " -A trust -U postgres -D " +
                                  ShellQuote(dir_ + "/data") + " --no-sync -E UTF8 --locale=C");
    if (init.status != 0) {
      problem_ = "initdb failed: " + init.out;
      return;
    }
    const TCapture start =
        Capture(as_ + ShellQuote(bin_ + "/pg_ctl") + " -D " + ShellQuote(dir_ + "/data") + " -l " +
                ShellQuote(dir_ + "/log") + " -w -o " +
                ShellQuote("-c listen_addresses='' -k " + dir_ + " -c fsync=off") + " start");
    if (start.status != 0) {
      problem_ = "pg_ctl start failed: " + start.out;
      return;
    }
    started_ = true;
  }
  ~TPostgres() {
    if (started_)
      Capture(as_ + ShellQuote(bin_ + "/pg_ctl") + " -D " + ShellQuote(dir_ + "/data") +
              " -m immediate -w stop");
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  TPostgres(const TPostgres&) = delete;
  TPostgres& operator=(const TPostgres&) = delete;

  const std::string& Problem() const { return problem_; }
  // psql on database `db` with `args`, quietly, stopping at the first error.
  TCapture Psql(const std::string& db, const std::string& args) const {
    return Capture(ShellQuote(bin_ + "/psql") + " -X -q -v ON_ERROR_STOP=1 -h " + ShellQuote(dir_) +
                   " -U postgres -d " + ShellQuote(db) + " " + args);
  }

 private:
  std::string bin_;
  std::string dir_;
  std::string as_;  // the command prefix that runs a server program as its owner
  std::string problem_;
  bool started_ = false;
};

class DumpRoundTrip : public ::testing::Test {
 protected:
  // Makes the folder of every dialect under dir_ and returns dbfsql's JSON of each table.
  void SetUp() override {
    for (const TDialectCase& c : kDialects) {
      const std::string folder = dir_.File(c.dialect);
      std::filesystem::create_directory(folder);
      const TRunResult made = RunDbfsqlProgram(
          {"--dialect", c.dialect, folder, std::string("create table every (") + c.columns + ")",
           std::string("insert into every (") + c.filled + ") values (" + c.values + ")",
           "insert into every (c) values (null)"});
      ASSERT_EQ(made.status, 0) << c.dialect << ": " << made.err;
      const TRunResult json = RunDbfsqlProgram({"-m", "json", folder, "select * from every"});
      ASSERT_EQ(json.status, 0) << json.err;
      expected_[c.dialect] = Rows(json.out);
      ASSERT_EQ(expected_[c.dialect].size(), 2u) << json.out;
    }
  }

  // The dump of one dialect's folder, in a file.
  std::string Dump(const TDialectCase& c, const std::string& target) {
    const std::string file = dir_.File(std::string(c.dialect) + target + ".sql");
    const TRunResult dump = RunDbfsqlProgram({dir_.File(c.dialect), ".dump " + target});
    EXPECT_EQ(dump.status, 0) << dump.err;
    std::ofstream(file, std::ios::binary) << dump.out;
    return file;
  }

  // The select list that reads every column of the table back, bytes as lower-case hex
  // (dbfsql's JSON form of them) through `hex` of the quoted column name.
  static std::string SelectList(const TDialectCase& c, const TRow& columns,
                                const std::function<std::string(const std::string&)>& hex) {
    const std::string bytes = "g p q w b";  // the byte columns of kDialects
    std::string list;
    for (const auto& [name, value] : columns) {
      const std::string quoted = "\"" + name + "\"";
      const bool is_bytes = bytes.find(name) != std::string::npos &&
                            !(name == "b" && std::string(c.dialect) == "VisualFoxPro");
      list += (list.empty() ? "" : ", ") + (is_bytes ? hex(quoted) + " as " + quoted : quoted);
    }
    return list;
  }

  TempDir dir_;
  std::map<std::string, std::vector<TRow>> expected_;
};

TEST_F(DumpRoundTrip, LoadsIntoSqliteWithTheSameRows) {
  const std::string sqlite = SqliteProgram();
  if (sqlite.empty())
    GTEST_SKIP() << "the sqlite3 program is not installed (tools/setup.sh test installs it)";
  for (const TDialectCase& c : kDialects) {
    SCOPED_TRACE(c.dialect);
    const std::string db = dir_.File(std::string(c.dialect) + ".sqlite");
    const TCapture load = Capture(ShellQuote(sqlite) + " -bail " + ShellQuote(db) + " <" +
                                  ShellQuote(Dump(c, "--sqlite")));
    ASSERT_EQ(load.status, 0) << load.out;
    ASSERT_EQ(load.out, "");
    const std::string sql = "select " +
                            SelectList(c, expected_[c.dialect][0],
                                       [](const std::string& column) {
                                         return "case when " + column +
                                                " is null then null else lower(hex(" + column +
                                                ")) end";
                                       }) +
                            " from every";
    const TCapture rows =
        Capture(ShellQuote(sqlite) + " -json " + ShellQuote(db) + " " + ShellQuote(sql));
    ASSERT_EQ(rows.status, 0) << rows.out;
    EXPECT_EQ(Rows(rows.out), expected_[c.dialect]) << rows.out;
  }
}

TEST_F(DumpRoundTrip, LoadsIntoPostgresWithTheSameRows) {
  const std::string bin = PostgresBin();
  if (bin.empty())
    GTEST_SKIP() << "PostgreSQL is not installed (tools/setup.sh test installs it)";
  TPostgres server(bin);
  if (!server.Problem().empty())
    GTEST_SKIP() << "cannot start PostgreSQL: " << server.Problem();
  for (const TDialectCase& c : kDialects) {
    SCOPED_TRACE(c.dialect);
    const std::string db = "d_" + std::string(c.dialect);
    const TCapture create =
        server.Psql("postgres", "-c " + ShellQuote("create database \"" + db + "\""));
    ASSERT_EQ(create.status, 0) << create.out;
    const std::string file = Dump(c, "--postgres");
    const TCapture load = server.Psql(db, "-f " + ShellQuote(file));
    ASSERT_EQ(load.status, 0) << load.out;
    ASSERT_EQ(load.out, "");
    const std::string sql =
        "select coalesce(json_agg(x), '[]') from (select " +
        SelectList(c, expected_[c.dialect][0],
                   [](const std::string& column) { return "encode(" + column + ", 'hex')"; }) +
        " from every) x";
    const TCapture rows = server.Psql(db, "-A -t -c " + ShellQuote(sql));
    ASSERT_EQ(rows.status, 0) << rows.out;
    EXPECT_EQ(Rows(rows.out), expected_[c.dialect]) << rows.out;
  }
}

TEST(SqlMode, WritesAQueryAsATableOfItsOwn) {
  TempDir dir;
  const std::string folder = dir.path().string();
  const TRunResult run = RunDbfsqlProgram({folder, "create table t (c char(4), d date)",
                                           "insert into t values ('a', '2024-01-31')",
                                           ".mode sql picked", "select c, d, 1 + 1 as two from t"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "BEGIN;\n"
            "CREATE TABLE \"picked\" (\n  \"c\" varchar(4),\n  \"d\" date,\n  \"two\" bigint\n);\n"
            "INSERT INTO \"picked\" VALUES('a','2024-01-31',2);\n"
            "COMMIT;\n");
}

TEST(DumpCommand, NamesWhatIsWrong) {
  TempDir dir;
  const TRunResult missing = RunDbfsqlProgram({dir.path().string(), ".dump nosuch"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("dbfsql: .dump: no such table: nosuch"));
  const TRunResult option = RunDbfsqlProgram({dir.path().string(), ".dump --mysql"});
  EXPECT_EQ(option.status, 1);
  EXPECT_THAT(option.err, HasSubstr("usage: .dump"));
}

}  // namespace
}  // namespace xb::cli
