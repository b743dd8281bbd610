// xb_bench_ddl: times the restructuring operations on a large table and reports their peak
// memory, next to copying the table file with cp.
//
//   xb_bench_ddl FOLDER [ROWS...]     (default ROWS: 100000 1000000)
//
// For each row count it writes FOLDER/task.dbf (dBase V: ID N(10), NAME C(30), CITY C(20),
// AMOUNT N(12,2), BORN D, ACTIVE L; every tenth record deleted), then runs each operation
// on a fresh copy in a child process, so the peak resident memory printed is the
// operation's own: ALTER TABLE ADD COLUMN, PACK (data), CREATE INDEX on NAME, REINDEX of
// that tag. Figures for two row counts show whether memory grows with the table.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contract/errors.h"
#include "contract/file_system.h"
#include "dbf/table/dbf_table_factory.h"

namespace xb::bench {
namespace {

namespace fs = std::filesystem;

TColumnInfo Column(const char* name, const char* type, int length, int scale) {
  TColumnInfo c;
  c.Name = name;
  c.TypeName = type;
  c.Length = length;
  c.Scale = scale;
  return c;
}

// The table, through CreateTable; records are appended as raw bytes (the generator is not
// what is measured).
void Generate(const std::string& folder, int rows) {
  TTableMembers m;
  m.Columns = {Column("ID", "NUMERIC", 10, 0), Column("NAME", "CHAR", 30, 0),
               Column("CITY", "CHAR", 20, 0),  Column("AMOUNT", "NUMERIC", 12, 2),
               Column("BORN", "DATE", 0, 0),   Column("ACTIVE", "LOGICAL", 0, 0)};
  auto table = CreateDBFTable(dfdBaseV, DefaultFileSystem(), folder, "task.dbf");
  table->CreateTable(folder, "task.dbf", m);
  table->Open();
  const int header_length = table->GetHeaderLength();
  const int record_length = table->GetRecordLength();
  table->Close();
  std::unique_ptr<TFileStream> out =
      DefaultFileSystem().OpenFile(JoinPath(folder, "task.dbf"), OpenMode::kReadWrite);
  std::vector<std::uint8_t> chunk;
  chunk.reserve(static_cast<std::size_t>(record_length) * 4096 + 1);
  std::uint64_t position = static_cast<std::uint64_t>(header_length);
  char record[256];
  for (int r = 0; r < rows; ++r) {
    const unsigned name = static_cast<unsigned>((static_cast<long long>(r) * 7919) % rows);
    std::snprintf(record, sizeof record, "%c%10d%-30s%-20s%12.2f%04d%02d%02d%c",
                  r % 10 == 9 ? '*' : ' ', r + 1, ("N" + std::to_string(name)).c_str(),
                  r % 3 ? "Lisbon" : "Oslo", (r % 100000) / 100.0, 1950 + r % 55, 1 + r % 12,
                  1 + r % 28, r % 2 ? 'T' : 'F');
    chunk.insert(chunk.end(), record, record + record_length);
    if (chunk.size() >= static_cast<std::size_t>(record_length) * 4096 || r + 1 == rows) {
      out->WriteAt(position, chunk.data(), chunk.size());
      position += chunk.size();
      chunk.clear();
    }
  }
  const std::uint8_t eof = 0x1A;
  out->WriteAt(position, &eof, 1);
  std::uint8_t count[4] = {static_cast<std::uint8_t>(rows), static_cast<std::uint8_t>(rows >> 8),
                           static_cast<std::uint8_t>(rows >> 16),
                           static_cast<std::uint8_t>(rows >> 24)};
  out->WriteAt(4, count, 4);
}

struct Figure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// Runs `work` in a child process; its time and peak resident memory.
Figure Measure(const std::function<void()>& work) {
  Figure f;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "failed: %s\n", e.what());
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.peak_kb = usage.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

void Print(const char* what, int rows, const Figure& f) {
  std::printf("%-28s %8d rows  %7.3f s  peak %7ld KB%s\n", what, rows, f.seconds, f.peak_kb,
              f.ok ? "" : "  FAILED");
  std::fflush(stdout);
}

void Run(const std::string& folder, int rows) {
  const std::string master = JoinPath(folder, "master");
  fs::remove_all(master);
  fs::create_directories(master);
  Generate(master, rows);
  const std::string work = JoinPath(folder, "work");
  auto fresh = [&] {
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(JoinPath(master, "task.dbf"), JoinPath(work, "task.dbf"));
  };
  auto table = [&] { return CreateDBFTable(dfdBaseV, DefaultFileSystem(), work, "task.dbf"); };

  fresh();
  Print("cp of the table file", rows, Measure([&] {
          const std::string cmd =
              "cp '" + JoinPath(work, "task.dbf") + "' '" + JoinPath(work, "copy.bin") + "'";
          if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("cp failed");
        }));
  fresh();
  // What a copy costs when it must reach the disk, as a restructuring's must.
  Print("cp + sync of the copy", rows, Measure([&] {
          const std::string copy = JoinPath(work, "copy.bin");
          const std::string cmd =
              "cp '" + JoinPath(work, "task.dbf") + "' '" + copy + "' && sync '" + copy + "'";
          if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("cp failed");
        }));
  fresh();
  Print("ALTER TABLE ADD COLUMN", rows, Measure([&] {
          TTableMembers m;
          m.Columns = {Column("EXTRA", "CHAR", 10, 0)};
          table()->AlterTableAddField(m);
        }));
  fresh();
  Print("PACK (10% deleted)", rows, Measure([&] { table()->PackTable(false, true); }));
  fresh();
  TTableMembers tag;
  tag.Columns = {Column("NAME", "", 0, 0)};
  TConstraintInfo c;
  c.Name = "BYNAME";
  c.Columns.push_back({1, false});
  tag.Constraints.push_back(c);
  Print("CREATE INDEX on C(30)", rows, Measure([&] { table()->AlterTableCreateIndex(tag); }));
  Print("REINDEX (one tag)", rows, Measure([&] { table()->RebuildIndexFile(); }));
  fs::remove_all(work);
  fs::remove_all(master);
}

}  // namespace
}  // namespace xb::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: xb_bench_ddl FOLDER [ROWS...]\n");
    return 2;
  }
  std::vector<int> counts;
  for (int i = 2; i < argc; ++i)
    counts.push_back(std::atoi(argv[i]));
  if (counts.empty())
    counts = {100000, 1000000};
  try {
    for (int rows : counts)
      xb::bench::Run(argv[1], rows);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xb_bench_ddl: %s\n", e.what());
    return 1;
  }
  return 0;
}
