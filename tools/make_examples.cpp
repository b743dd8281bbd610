// make_examples OUT_FOLDER
//
// Writes the viewer's sample task list twice, through the project's own table creation
// (CreateTable makes the table, memo and index files) and record insertion:
//   OUT_FOLDER/task.dbf        FoxPro 2 table, task.fpt memos, task.cdx tags ID, OWNER, DUE
//   OUT_FOLDER/dbase/task.dbf  dBase IV table, task.dbt memos, task.mdx tags ID, OWNER, DUE
// Existing files of those names are replaced. The dates of every header are fixed, so
// running the tool again gives the same bytes. tools/make_examples.sh builds and
// runs it on examples/.

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/file_system.h"
#include "contract/stamp_date.h"
#include "dbf/index/index_file.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"

namespace xb {
namespace {

struct FieldDef {
  const char* name;
  char type;
  int length;
  int decimals;
  bool tagged;  // a production index tag keys this field
};

// ID N(4), TITLE C(40), OWNER C(12), DUE D, DONE L, PRIORITY N(1) (1 high .. 3 low),
// NOTES M.
constexpr FieldDef kFields[] = {
    {"ID", 'N', 4, 0, true},      {"TITLE", 'C', 40, 0, false}, {"OWNER", 'C', 12, 0, true},
    {"DUE", 'D', 8, 0, true},     {"DONE", 'L', 1, 0, false},   {"PRIORITY", 'N', 1, 0, false},
    {"NOTES", 'M', 10, 0, false},
};
constexpr int kFieldCount = static_cast<int>(std::size(kFields));

struct Task {
  int id;
  const char* title;
  const char* owner;
  const char* due;  // yyyymmdd; "" for none
  bool done;
  int priority;
  const char* notes;  // "" for none
};

// A small web-shop team planning release 2.4.
constexpr Task kTasks[] = {
    {1, "Collect requirements for release 2.4", "Alice", "20240108", true, 1,
     "Interviewed support and sales.\r\nTop asks: saved carts, faster search, invoice PDF."},
    {2, "Write release plan", "Alice", "20240115", true, 1, ""},
    {3, "Set up staging server", "Bernd", "20240117", true, 2,
     "Debian 12 VM, 4 cores, 8 GB. Credentials are in the team vault."},
    {4, "Migrate build to CMake presets", "Chen Wei", "20240124", true, 3, ""},
    {5, "Design saved-cart screen", "Dana", "20240131", true, 2,
     "Three variants shown to five customers; variant B preferred by four."},
    {6, "Saved carts: database schema", "Emeka", "20240202", true, 1, ""},
    {7, "Saved carts: REST endpoints", "Emeka", "20240214", true, 1,
     "GET/PUT /api/carts/{id}; carts expire after 90 days."},
    {8, "Saved carts: front end", "Dana", "20240221", true, 1, ""},
    {9, "Search: evaluate index engines", "Chen Wei", "20240209", true, 2,
     "Compared three engines on the 40k-product catalogue.\r\n"
     "Median query time 12 ms vs 95 ms today."},
    {10, "Search: import product catalogue", "Chen Wei", "20240228", true, 2, ""},
    {11, "Search: typo tolerance", "Farah", "20240306", false, 2,
     "Edit distance 1 for words of 4-7 letters, 2 above. Needs tuning for SKUs."},
    {12, "Invoice PDF generator", "Bernd", "20240229", true, 1, ""},
    {13, "Invoice PDF: VAT rules for EU", "Bernd", "20240308", false, 1,
     "Reverse charge for B2B customers with a valid VAT number.\r\n"
     "Check OSS thresholds with accounting."},
    {14, "Translate new screens (DE, FR)", "Farah", "20240315", false, 3, ""},
    {15, "Accessibility review of checkout", "Dana", "20240313", false, 2,
     "Keyboard navigation breaks at the address form; contrast of the grey buttons too low."},
    {16, "Load test with 500 concurrent users", "Bernd", "20240320", false, 2, ""},
    {17, "Fix timeout in payment callback", "Emeka", "20240304", true, 1,
     "Provider retries after 10 s; our handler took up to 14 s under load."},
    {18, "Update privacy notice", "Alice", "20240322", false, 3, ""},
    {19, "Customer newsletter for 2.4", "Farah", "20240405", false, 3,
     "Draft due one week before release. Screenshots from staging."},
    {20, "Code freeze", "Alice", "20240327", false, 1, ""},
    {21, "Regression test pass", "Chen Wei", "20240403", false, 1,
     "Manual checklist plus the 1,240 automated UI tests."},
    {22, "Release 2.4 to production", "Alice", "20240410", false, 1, ""},
    {23, "Post-release monitoring", "Bernd", "20240417", false, 2,
     "Watch error rate, checkout conversion and search latency for one week."},
    {24, "Retrospective", "Alice", "20240419", false, 3, ""},
    {25, "Renew TLS certificates", "Bernd", "20240115", true, 1, ""},
    {26, "Replace old product photos", "Dana", "20240430", false, 3,
     "About 600 photos below 800 px. Supplier sends new ones in batches."},
    {27, "Clean up unused feature flags", "Emeka", "20240412", false, 3, ""},
    {28, "Document the REST API", "Emeka", "20240426", false, 2,
     "OpenAPI file generated from the code; examples by hand."},
    {29, "Onboard new developer", "Chen Wei", "20240502", false, 2, ""},
    {30, "Quarterly backup restore test", "Bernd", "20240329", false, 1,
     "Restore last Sunday's backup to a scratch server and compare row counts."},
    {31, "Price import from ERP: handle discounts", "Farah", "20240510", false, 2, ""},
    {32, "Mobile layout of product page", "Dana", "20240517", false, 2,
     "Image gallery swipes; sticky add-to-cart button."},
    {33, "Budget plan for second half", "Alice", "20240531", false, 2, ""},
    {34, "Evaluate new payment provider", "Emeka", "20240607", false, 3,
     "Lower fees for cards; asks for a 24-month contract."},
    {35, "Search: synonyms list", "Farah", "", false, 3, ""},
    {36, "Archive 2023 orders", "Bernd", "", false, 3,
     "Orders older than 13 months move to the archive database."},
};

struct Dialect {
  TDBFFormat format;
};

// The structure for CreateTable: the fields, and a production index tag on each tagged one.
TTableMembers Structure() {
  TTableMembers m;
  for (int i = 0; i < kFieldCount; ++i) {
    const FieldDef& f = kFields[i];
    TColumnInfo c;
    c.Name = f.name;
    c.TypeName = f.type == 'N'   ? "NUMERIC"
                 : f.type == 'C' ? "CHAR"
                 : f.type == 'D' ? "DATE"
                 : f.type == 'L' ? "LOGICAL"
                                 : "MEMO";
    c.Length = f.length;
    c.Scale = f.decimals;
    m.Columns.push_back(c);
    if (f.tagged) {
      TConstraintInfo tag;
      tag.Name = f.name;
      tag.Columns.push_back({i, false});
      m.Constraints.push_back(tag);
    }
  }
  return m;
}

TVirtualValue Text(const std::string& text) {
  return {kVirtualText, Variant(text)};
}

void WriteTable(const std::string& folder, const Dialect& dialect) {
  TFileSystem& fs = DefaultFileSystem();
  std::filesystem::create_directories(folder);
  std::unique_ptr<TDBFDBase> table = CreateDBFTable(dialect.format, fs, folder, "task.dbf");
  std::filesystem::remove(table->FileName());
  for (const std::string& ext : {table->GetMemoExt(), table->GetIndexExt(), std::string(".cpg")}) {
    std::filesystem::remove(CompanionFileName(table->FileName(), ext));
  }
  // Western European text, named in the header's language-driver byte.
  table->SetCodePageOption("1252");
  table->CreateTable(folder, "task.dbf", Structure());
  table->Open();
  if (table->IndexFile() == nullptr)
    throw Exception("the production index was not attached");

  for (const Task& t : kTasks) {
    TVirtualValues row(kFieldCount);
    row[0] = {kVirtualInteger, Variant(static_cast<std::int64_t>(t.id))};
    row[1] = Text(t.title);
    row[2] = Text(t.owner);
    if (t.due[0] != '\0')
      row[3] = Text(t.due);
    row[4] = Text(t.done ? "T" : "F");
    row[5] = {kVirtualInteger, Variant(static_cast<std::int64_t>(t.priority))};
    if (t.notes[0] != '\0')
      row[6] = Text(t.notes);
    table->InsertRecord(row);
  }
  table->Close();
}

}  // namespace
}  // namespace xb

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_examples OUT_FOLDER\n");
    return 2;
  }
  const std::string out = argv[1];
  // Every header date (the tables' last update, the index files' creation and update) is
  // 2024-04-02, whatever the day of the build.
  xb::FixStampDate(xb::TStampDate{2024, 4, 2});
  try {
    xb::WriteTable(out, {xb::dfFoxPro2});
    xb::WriteTable(out + "/dbase", {xb::dfdBaseIV});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_examples: %s\n", e.what());
    return 1;
  }
  return 0;
}
