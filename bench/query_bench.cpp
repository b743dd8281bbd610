// xb_bench_query: times queries on a generated task table (see gen_tasks.cpp) through the
// C++ API (TZentaConnection / TZentaQuery) and through the dbfsql program.
//
//   xb_bench_query FOLDER [--dbfsql PATH] [--repeat N] [--only NAME]
//
// Every run happens in a child process of its own, so the peak resident memory that
// wait4 reports belongs to that one query: for the API, a forked child that connects,
// runs and reads every value of every row; for dbfsql, the program itself with its
// output sent to /dev/null. Of N repeats the fastest run is shown (the machine is shared,
// so slower runs measure the neighbours). Rows per second count the table's rows for
// statements that scan it and the result rows for lookups.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contract/zenta.h"
#include "provider/dbf_provider.h"

namespace xb::bench {
namespace {

struct Case {
  const char* name;  // short name for --only
  const char* sql;
  bool scan;  // the statement visits every row (rate per table row), else a lookup
};

// NAME values are "N" + 7 digits, a permutation of the row numbers, so the middle
// name and range exist in tables of every size generated.
const Case kCases[] = {
    {"count", "select count(*) from task", true},
    {"sum", "select sum(AMOUNT) from task", true},
    {"city", "select * from task where CITY = 'Oslo'", true},
    {"export", "select * from task", true},
    {"name-eq", "select * from task where NAME = 'N0004242'", false},
    {"id-eq", "select * from task where ID = 4242", false},
    {"name-range", "select * from task where NAME between 'N0004000' and 'N0004999'", false},
    {"id-range", "select * from task where ID between 4000 and 4999", false},
};

struct Outcome {
  bool ok = false;
  double seconds = 0;
  long max_rss_kb = 0;
  long rows = -1;  // result rows (API runs only)
  std::string error;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs `body` in a child process; it reports a row count (or an error text) through a pipe.
template <typename Body>
Outcome InChild(Body body) {
  int fds[2];
  if (pipe(fds) != 0)
    return {false, 0, 0, -1, "pipe failed"};
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string message;
    try {
      message = "rows " + std::to_string(body());
    } catch (const std::exception& e) {
      message = std::string("error ") + e.what();
    }
    const ssize_t written = write(fds[1], message.data(), message.size());
    _exit(written < 0 ? 1 : 0);
  }
  close(fds[1]);
  std::string message;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    message.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome out;
  out.seconds = Now() - start;
  out.max_rss_kb = usage.ru_maxrss;
  if (message.rfind("rows ", 0) == 0) {
    out.ok = true;
    out.rows = std::stol(message.substr(5));
  } else {
    out.error = message.empty() ? "child ended without a result" : message.substr(6);
  }
  return out;
}

Outcome RunApi(const std::string& folder, const std::string& sql) {
  return InChild([&]() -> long {
    RegisterDBFProvider();
    TZentaConnection con;
    con.SetProviderName("DBF");
    con.SpecificOptions().Add("Direct=True");
    con.SpecificOptions().Add("UseUnicode=true");
    con.SetDatabase(folder);
    con.SetConnected(true);
    TZentaQuery q;
    q.SetConnection(&con);
    q.SetSQL(sql);
    q.Open();
    long rows = 0;
    std::size_t bytes = 0;
    for (; !q.Eof(); q.Next()) {
      for (int i = 0; i < q.FieldCount(); ++i) {
        const Variant v = q.Fields(i).Value();
        if (!v.IsEmptyOrNull())
          bytes += v.IsByRef() ? v.AsBlob()->Size() : v.AsString().size();
      }
      ++rows;
    }
    if (bytes == static_cast<std::size_t>(-1))
      std::fprintf(stderr, "unreachable\n");
    return rows;
  });
}

Outcome RunDbfsql(const std::string& dbfsql, const std::string& folder, const std::string& sql) {
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    execl(dbfsql.c_str(), dbfsql.c_str(), "--format", "csv", folder.c_str(), sql.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Outcome out;
  out.seconds = Now() - start;
  out.max_rss_kb = usage.ru_maxrss;
  out.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!out.ok)
    out.error = "dbfsql exit status " + std::to_string(WEXITSTATUS(status));
  return out;
}

long TableRows(const std::string& folder) {
  const Outcome o = RunApi(folder, "select ID from task");
  return o.ok ? o.rows : -1;
}

void Print(const char* name, const char* how, const Outcome& o, long rate_rows) {
  if (!o.ok) {
    std::printf("%-11s %-7s failed: %s\n", name, how, o.error.c_str());
    return;
  }
  std::printf("%-11s %-7s %9.3f s %12.0f rows/s %8.1f MB peak", name, how, o.seconds,
              o.seconds > 0 && rate_rows > 0 ? static_cast<double>(rate_rows) / o.seconds : 0.0,
              static_cast<double>(o.max_rss_kb) / 1024.0);
  if (o.rows >= 0)
    std::printf("  (%ld result rows)", o.rows);
  std::printf("\n");
  std::fflush(stdout);
}

int Run(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: xb_bench_query FOLDER [--dbfsql PATH] [--repeat N] [--only NAME]\n");
    return 2;
  }
  const std::string folder = argv[1];
  std::string dbfsql = XB_DBFSQL_PATH;
  int repeat = 1;
  std::string only;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    if (opt == "--dbfsql")
      dbfsql = argv[i + 1];
    if (opt == "--repeat")
      repeat = std::max(1, std::stoi(argv[i + 1]));
    if (opt == "--only")
      only = argv[i + 1];
  }
  const long table_rows = TableRows(folder);
  std::printf("table %s/task.dbf: %ld rows; fastest of %d run(s); peak = max resident set\n",
              folder.c_str(), table_rows, repeat);
  for (const Case& c : kCases) {
    if (!only.empty() && only != c.name)
      continue;
    Outcome best_api, best_cli;
    for (int r = 0; r < repeat; ++r) {
      const Outcome a = RunApi(folder, c.sql);
      if (r == 0 || (a.ok && a.seconds < best_api.seconds))
        best_api = a;
      const Outcome d = RunDbfsql(dbfsql, folder, c.sql);
      if (r == 0 || (d.ok && d.seconds < best_cli.seconds))
        best_cli = d;
    }
    std::printf("%s\n", c.sql);
    Print(c.name, "api", best_api, c.scan ? table_rows : best_api.rows);
    Print(c.name, "dbfsql", best_cli, c.scan ? table_rows : best_api.rows);
  }
  return 0;
}

}  // namespace
}  // namespace xb::bench

int main(int argc, char** argv) {
  return xb::bench::Run(argc, argv);
}
