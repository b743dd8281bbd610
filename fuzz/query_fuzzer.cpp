// Fuzz target: a fixed set of statements through the public components (contract/zenta.h)
// over a folder holding a mutated table beside the fixed memo and index files of its
// dialect (fuzz_support.h): count, all rows, WHERE clauses an index tag can answer, and
// one UPDATE of an indexed field.
//
// The input is the whole task.dbf. The folder lives in memory: a provider registered under
// its own name makes the "DBF" provider's connection over the memory file system of the
// current input. Statements are expected to fail on damaged files; a statement that fails
// must leave every file as it was (statements are atomic), and crashes, hangs, leaks and
// sanitizer reports are faults.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "contract/zenta.h"
#include "dbf/table/dbf_dbase.h"
#include "fuzz/fuzz_support.h"
#include "provider/dbf_connection.h"
#include "provider/dbf_provider.h"

namespace {

using namespace xb;

constexpr const char* kProviderName = "DBF-fuzz";
constexpr int kMaxRows = 100000;

TFileSystem* current_files = nullptr;  // the current input's folder; not owned

void RegisterProvider() {
  static const bool registered = [] {
    TZentaProviderInfo info = DBFProviderInfo();
    info.name = kProviderName;
    info.create = []() -> std::unique_ptr<TQlConnection> {
      auto connection = std::make_unique<TDBFConnection>();
      connection->SetFileSystem(*current_files);
      return connection;
    };
    TZentaProviders::Register(info);
    return true;
  }();
  (void)registered;
}

void RunQuery(TZentaConnection& con, const char* sql) {
  TZentaQuery query;
  query.SetConnection(&con);
  query.SetSQL(sql);
  try {
    query.Open();
    for (int rows = 0; !query.Eof() && rows < kMaxRows; ++rows) {
      for (int field = 0; field < query.FieldCount(); ++field)
        query.Fields(field).AsString();
      query.Next();
    }
  } catch (const Exception& e) {
    fuzz::Expected(sql, e);
  }
}

std::vector<TBytes> Snapshot(TFileSystem& fs, const std::vector<std::string>& names) {
  std::vector<TBytes> files;
  for (const std::string& name : names)
    files.push_back(fuzz::GetFile(fs, name));
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RegisterProvider();
  const fuzz::FixedTask& task = fuzz::FixedTaskOf(DBFFormatFromVersionByte(size > 0 ? data[0] : 0));
  TMemoryFileSystem fs;
  fs.CreateDirectory("/db");
  std::vector<std::string> names = {"/db/task.dbf", "/db/task" + task.memo_ext};
  fuzz::PutFile(fs, names[0], std::span(data, size));
  fuzz::PutFile(fs, names[1], task.memo);
  if (!task.index.empty()) {
    names.push_back("/db/task" + task.index_ext);
    fuzz::PutFile(fs, names[2], task.index);
  }
  current_files = &fs;

  TZentaConnection con;
  con.SetProviderName(kProviderName);
  con.SpecificOptions().Add("Direct=True");
  con.SpecificOptions().Add("UseUnicode=true");
  con.SetDatabase("/db");
  try {
    con.SetConnected(true);
  } catch (const Exception& e) {
    fuzz::Expected("connect", e);
    return 0;
  }
  RunQuery(con, "select count(*) from task");
  RunQuery(con, "select * from task");
  RunQuery(con, "select ID, TITLE from task where OWNER = 'Dana'");
  RunQuery(con, "select ID, NOTES from task where ID >= 2 and ID < 5");

  const std::vector<TBytes> before = Snapshot(fs, names);
  try {
    con.ExecSQL("update task set OWNER = 'Zed' where ID = 3");
  } catch (const Exception& e) {
    fuzz::Expected("update", e);
    if (Snapshot(fs, names) != before)
      fuzz::Fail("a failed UPDATE left the files changed");
  }
  RunQuery(con, "select count(*) from task where OWNER = 'Zed'");
  con.SetConnected(false);
  current_files = nullptr;
  return 0;
}
