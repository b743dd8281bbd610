// Fuzz target: a table file of any dialect, opened through the dialect class its header
// names and read record by record, every field value of every record. The input is the
// whole .dbf file; it lies alone in its folder (no memo or index file), so memo values
// fail with the missing-file message. Damaged files are expected to raise the system's
// errors; crashes, hangs, leaks and sanitizer reports are faults.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xb;
  TMemoryFileSystem fs;
  fs.CreateDirectory("/d");
  fuzz::PutFile(fs, "/d/t.dbf", std::span(data, size));
  try {
    const TDBFFormat format =
        DBFFormatOfTable(fs, "/d/t.dbf", std::span(data, size < 32 ? size : 32));
    std::unique_ptr<TDBFDBase> table = CreateDBFTable(format, fs, "/d", "t.dbf");
    table->Open();
    table->WriteProblem();
    const std::int64_t count = table->GetRecordCount();
    for (std::int64_t rec_no = 0; rec_no < count; ++rec_no) {
      table->SetRecNo(rec_no);
      // A record that cannot be read ends the walk: every later one lies further out.
      if (!table->ReadRecord())
        break;
      if (table->Eof() || rec_no >= table->GetRecordCount())
        break;  // the end-of-file recovery shortened the table
      table->GetRecordDeleted();
      fuzz::ReadEveryField(*table);
    }
  } catch (const Exception& e) {
    fuzz::Expected("table", e);
  }
  return 0;
}
