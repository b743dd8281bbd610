// xb_bench_gen: writes a task-like dBase IV table for the benchmarks.
//
//   xb_bench_gen FOLDER ROWS [--no-index]
//
// FOLDER/task.dbf with ID N(10), NAME C(30), CITY C(20), AMOUNT N(12,2), BORN D, ACTIVE L
// and NOTES M (a memo on every tenth row, in task.dbt), and unless --no-index a
// production task.mdx with the tag NAME (ID stays unindexed, so the benchmark can
// compare a point lookup and a range on an indexed and an unindexed field). The files come
// from TDBFDBase::CreateTable; every record goes in through TDBFDBase::InsertRecord, so
// the memo and index files are maintained exactly as SQL inserts maintain them.
//
// Values are reproducible: NAME is "N" + a 7-digit number unique per row but not in row
// order (rows 1..n get a permutation of 0..n-1), CITY one of 50 names, AMOUNT
// 0.00..99999.99, BORN 1950..2005, ACTIVE alternating in runs.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/file_system.h"
#include "dbf/table/dbf_table_factory.h"

namespace xb::bench {
namespace {

struct FieldDef {
  const char* name;
  char type;
  int length;
  int decimals;
};

constexpr FieldDef kFields[] = {
    {"ID", 'N', 10, 0},  {"NAME", 'C', 30, 0},  {"CITY", 'C', 20, 0},  {"AMOUNT", 'N', 12, 2},
    {"BORN", 'D', 8, 0}, {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0},
};
constexpr int kFieldCount = static_cast<int>(sizeof kFields / sizeof kFields[0]);

constexpr const char* kCities[50] = {
    "Oslo",      "Bergen", "Lisbon",  "Porto",  "Madrid", "Seville", "Lyon",     "Nantes", "Ghent",
    "Utrecht",   "Aarhus", "Malmo",   "Turku",  "Tartu",  "Riga",    "Kaunas",   "Gdansk", "Brno",
    "Graz",      "Basel",  "Bologna", "Genoa",  "Split",  "Varna",   "Cluj",     "Pecs",   "Kosice",
    "Ljubljana", "Skopje", "Tirana",  "Patras", "Izmir",  "Haifa",   "Tunis",    "Fez",    "Dakar",
    "Accra",     "Lagos",  "Nairobi", "Durban", "Perth",  "Hobart",  "Auckland", "Suva",   "Osaka",
    "Busan",     "Hue",    "Cebu",    "Medan",  "Quito"};

// The structure, for CreateTable; with `index`, a production tag NAME.
TTableMembers Structure(bool index) {
  TTableMembers m;
  for (const FieldDef& f : kFields) {
    TColumnInfo c;
    c.Name = f.name;
    switch (f.type) {
      case 'N':
        c.TypeName = "NUMERIC";
        break;
      case 'C':
        c.TypeName = "CHAR";
        break;
      case 'D':
        c.TypeName = "DATE";
        break;
      case 'L':
        c.TypeName = "LOGICAL";
        break;
      default:
        c.TypeName = "MEMO";
        break;
    }
    c.Length = f.length;
    c.Scale = f.decimals;
    m.Columns.push_back(c);
  }
  if (index) {
    TConstraintInfo tag;
    tag.Name = "NAME";
    tag.Columns.push_back({1, false});
    m.Constraints.push_back(tag);
  }
  return m;
}

int Run(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xb_bench_gen FOLDER ROWS [--no-index]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const long rows = std::stol(argv[2]);
  const bool index = !(argc > 3 && std::string(argv[3]) == "--no-index");
  std::filesystem::create_directories(folder);
  TFileSystem& fs = DefaultFileSystem();
  for (const char* ext : {"task.dbf", "task.dbt", "task.mdx"})
    fs.DeleteFile(folder + "/" + ext);

  const auto started = std::chrono::steady_clock::now();
  auto table = CreateDBFTable(dfdBaseV, fs, folder, "task.dbf");
  table->CreateTable(folder, "task.dbf", Structure(index));
  table->Open();

  // A permutation of 0..rows-1 for NAME: multiplying by a number prime to `rows`.
  std::uint64_t step = 7919;
  while (rows > 0 && std::gcd(step, static_cast<std::uint64_t>(rows)) != 1)
    step += 2;
  std::uint64_t random = 88172645463325252ull;
  auto next_random = [&]() {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };

  TVirtualValues values(kFieldCount);
  char buffer[64];
  for (long i = 0; i < rows; ++i) {
    const std::uint64_t r = next_random();
    values[0] = {kVirtualInteger, Variant(static_cast<std::int64_t>(i + 1))};
    std::snprintf(buffer, sizeof buffer, "N%07llu",
                  static_cast<unsigned long long>((static_cast<std::uint64_t>(i) * step) %
                                                  static_cast<std::uint64_t>(rows)));
    values[1] = {kVirtualText, Variant(std::string(buffer))};
    values[2] = {kVirtualText, Variant(std::string(kCities[r % 50]))};
    std::snprintf(buffer, sizeof buffer, "%llu.%02llu",
                  static_cast<unsigned long long>((r >> 8) % 100000),
                  static_cast<unsigned long long>((r >> 32) % 100));
    values[3] = {kVirtualText, Variant(std::string(buffer))};
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", 1950 + static_cast<int>((r >> 16) % 56),
                  1 + static_cast<int>((r >> 24) % 12), 1 + static_cast<int>((r >> 40) % 28));
    values[4] = {kVirtualText, Variant(std::string(buffer))};
    values[5] = {kVirtualInteger, Variant(static_cast<std::int64_t>((i / 3) % 2))};
    if (i % 10 == 0) {
      std::snprintf(buffer, sizeof buffer, "Notes of task %ld: call back in %d days.", i + 1,
                    static_cast<int>(r % 30));
      values[6] = {kVirtualText, Variant(std::string(buffer))};
    } else {
      values[6] = {};
    }
    table->InsertRecord(values);
    if ((i + 1) % 100000 == 0)
      std::fprintf(stderr, "%ld rows\n", i + 1);
  }
  table->Close();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("wrote %ld rows to %s/task.dbf%s in %.1f s\n", rows, folder.c_str(),
              index ? " (tag NAME in task.mdx)" : "", seconds);
  return 0;
}

}  // namespace
}  // namespace xb::bench

int main(int argc, char** argv) {
  try {
    return xb::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xb_bench_gen: %s\n", e.what());
    return 1;
  }
}
