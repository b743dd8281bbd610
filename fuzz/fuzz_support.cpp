/*
 * Builds one small task table per dialect in a memory file system and keeps the resulting file
 * bytes for the fuzz targets. The bare table image comes from the test layout builder; the
 * library's own memo, index and insert code then fills it, so the companion files agree with the
 * records. The results are cached per process, and callers copy the bytes into a file system of
 * their own for each input. The remaining helpers move whole files, report errors and read the
 * fields of a record.
 */
#include "fuzz/fuzz_support.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/table_test_util.h"

namespace xb::fuzz {
namespace {

// The optional members are tested in two ways: owner by pointer, due and notes by their first
// character, so those two must never be nullptr.
struct TaskRow {
  int id;
  const char* title;
  const char* owner;  // nullptr: NULL (Visual FoxPro) or blank
  const char* due;    // yyyymmdd; "" for none
  bool done;
  int priority;
  const char* notes;  // "" for none
};

// Other targets depend on these values: the query target filters on OWNER 'Dana' and changes the
// row with ID 3, and the index target takes lookup keys from the first three records.
constexpr TaskRow kRows[] = {
    {1, "Collect requirements", "Alice", "20240108", true, 1, "Interviewed support.\r\nTop asks."},
    {2, "Write release plan", "Alice", "20240115", true, 1, ""},
    {3, "Set up staging server", "Bernd", "20240117", false, 2, "Debian 12 VM, 4 cores."},
    {4, "Design saved-cart screen", nullptr, "", false, 3, "Variant B preferred."},
    {5, "Saved carts: schema", "Dana", "20240202", true, 2, "Deleted before release."},
    {6, "Search: typo tolerance", "Dana", "20240306", false, 2, "Edit distance 1 or 2."},
};
constexpr int kDeletedRow = 4;  // 0-based: row 5 is marked deleted

std::uint8_t VersionByteOf(TDBFFormat format) {
  switch (format) {
    case dfdBaseIII:
      return 0x83;
    case dfdBaseIV:
    case dfdBaseV:
      return 0x8B;
    case dfdBaseVII:
      return 0x8C;
    case dfFoxPro2:
      return 0xF5;
    case dfVisualFoxPro:
      return 0x30;
    case dfHiPerSix:
      return 0xE5;
  }
  return 0x83;
}

// Also used for dates and logicals, which are handed over as "20240108" or "T" and left to the
// table to convert.
TVirtualValue Text(const std::string& text) {
  return {kVirtualText, Variant(text), false};
}

TVirtualValue Integer(int value) {
  return {kVirtualInteger, Variant(static_cast<std::int64_t>(value)), false};
}

// The order of steps matters: table image, empty memo, empty index, then the rows. The index is
// created while the table has no records, so its keys come from the inserts.
FixedTask MakeFixedTask(TDBFFormat format) {
  TMemoryFileSystem fs;
  fs.CreateDirectory("/t");
  const bool vfp = format == dfVisualFoxPro;
  std::unique_ptr<TDBFDBase> table = CreateDBFTable(format, fs, "/t", "task.dbf");
  FixedTask out{format, table->GetMemoExt(), "", {}, {}, {}};
  const bool has_index = table->GetIndexClass().create != nullptr;
  if (has_index)
    out.index_ext = table->GetIndexExt();

  table_test::TableLayout layout;
  layout.version = VersionByteOf(format);
  // The bits add up: Visual FoxPro with an index gets 0x01 | 0x02 = 0x03, dBase III without one
  // gets 0x00.
  layout.flags = static_cast<std::uint8_t>((has_index ? 0x01 : 0x00) |
                                           (format == dfFoxPro2 || vfp ? 0x02 : 0x00));
  // Visual FoxPro reserves 263 bytes behind the field descriptors for the path of an owning
  // database.
  layout.backlink = vfp ? 263 : 0;
  // Positions are part of the contract: the tag list below uses fields 0, 2 and 3, the rows are
  // filled by number, and the index target edits field 2 as OWNER.
  layout.fields = {
      {"ID", 'N', 4},
      {"TITLE", 'C', 40},
      {"OWNER", 'C', 12, 0, static_cast<std::uint8_t>(vfp ? 0x02 : 0x00)},
      {"DUE", 'D', 8},
      {"DONE", 'L', 1},
      {"PRIORITY", 'N', 1},
      {"NOTES", 'M', vfp ? 4 : 10},
  };
  // Appended last so that the numbers of the visible fields are the same in every dialect.
  if (vfp)
    layout.fields.push_back({"_NullFlags", '0', 1, 0, 0x05});
  TBytes image = table_test::BuildTable(layout);
  if (format != dfdBaseVII)
    image[29] = 0x03;  // language driver: code page 1252, so text goes through conversion
  PutFile(fs, table->FileName(), image);
  table->GetMemoClass().Create()->Create(fs, CompanionFileName(table->FileName(), out.memo_ext),
                                         true);
  // The table is opened only to serve the index creation and closed again; the open that follows
  // then finds the index file in place.
  if (has_index) {
    table->Open();
    const TIndexFieldArray tags = {{0, "ID"}, {2, "OWNER"}, {3, "DUE"}};
    table->GetIndexClass().create(fs, CompanionFileName(table->FileName(), out.index_ext),
                                  table.get(), true, tags);
    table->Close();
  }
  table->Open();
  for (const TaskRow& r : kRows) {
    // Seven values in every dialect: Visual FoxPro has eight fields, less the hidden _NullFlags.
    // Slots not assigned below keep their default, which is how row 4 gets no owner and no date.
    TVirtualValues row(layout.fields.size() - (vfp ? 1 : 0));
    row[0] = Integer(r.id);
    row[1] = Text(r.title);
    if (r.owner != nullptr)
      row[2] = Text(r.owner);
    if (r.due[0] != '\0')
      row[3] = Text(r.due);
    row[4] = Text(r.done ? "T" : "F");
    row[5] = Integer(r.priority);
    if (r.notes[0] != '\0')
      row[6] = Text(r.notes);
    table->InsertRecord(row);
  }
  table->SetRecNo(kDeletedRow);
  table->SetRecordDeleted(true);
  table->Close();

  out.table = GetFile(fs, table->FileName());
  out.memo = GetFile(fs, CompanionFileName(table->FileName(), out.memo_ext));
  if (has_index)
    out.index = GetFile(fs, CompanionFileName(table->FileName(), out.index_ext));
  return out;
}

}  // namespace

void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
  std::abort();
}

void Expected(const char* where, const std::exception& error) {
  // Read once per process, so setting the variable later has no effect; an empty value also turns
  // tracing on.
  static const bool trace = std::getenv("XB_FUZZ_TRACE") != nullptr;
  if (trace)
    std::fprintf(stderr, "%s: %s\n", where, error.what());
}

void PutFile(TFileSystem& fs, const std::string& path, std::span<const std::uint8_t> bytes) {
  auto stream = fs.OpenFile(path, OpenMode::kCreate);
  // A std::runtime_error is not an xb::Exception, so the targets' handlers for damaged input do
  // not swallow it.
  if (stream->Write(bytes.data(), bytes.size()) != bytes.size())
    throw std::runtime_error("cannot write " + path);
}

// A missing file and an empty one give the same result.
TBytes GetFile(TFileSystem& fs, const std::string& path) {
  if (!fs.FileExists(path))
    return {};
  auto stream = fs.OpenFile(path, OpenMode::kReadOnly);
  TBytes bytes(static_cast<std::size_t>(stream->Size()));
  if (stream->ReadAt(0, bytes.data(), bytes.size()) != bytes.size())
    throw std::runtime_error("cannot read " + path);
  return bytes;
}

const std::vector<TDBFFormat>& FixedDialects() {
  static const std::vector<TDBFFormat> dialects = {dfdBaseIII, dfdBaseIV,      dfdBaseVII,
                                                   dfFoxPro2,  dfVisualFoxPro, dfHiPerSix};
  return dialects;
}

// dBase V is mapped before the lookup, so it returns the same object as dBase IV. References stay
// valid while other dialects are added, because std::map does not move its elements. If building
// throws, nothing is stored and the next call tries again.
const FixedTask& FixedTaskOf(TDBFFormat format) {
  if (format == dfdBaseV)
    format = dfdBaseIV;
  static std::map<TDBFFormat, FixedTask> made;
  auto it = made.find(format);
  if (it == made.end())
    it = made.emplace(format, MakeFixedTask(format)).first;
  return it->second;
}

void DumpFixedFiles(const std::string& folder) {
  TFileSystem& fs = DefaultFileSystem();
  for (TDBFFormat format : FixedDialects()) {
    const FixedTask& task = FixedTaskOf(format);
    const std::string base = JoinPath(folder, DBFFormatName(format));
    PutFile(fs, base + "_task.dbf", task.table);
    PutFile(fs, base + "_task" + task.memo_ext, task.memo);
    if (!task.index.empty())
      PutFile(fs, base + "_task" + task.index_ext, task.index);
  }
}

void ReadEveryField(TDBFDBase& table) {
  // Declared outside the loop so that one variable serves all fields instead of restarting at 1
  // for each.
  int bit_no = 1;
  for (int field_no = 0; field_no < table.GetFieldCount(); ++field_no) {
    try {
      TVirtualFieldDesc desc;
      table.DescribeField(field_no, bit_no, desc);
      table.GetFieldDBFType(field_no);
    } catch (const Exception& e) {
      Expected("describe field", e);
    }
    // A separate try block, so a field whose description fails still has its value read.
    try {
      if (table.GetFieldNull(field_no))
        continue;
      Variant value = table.GetFieldValue(field_no);
      // The decoded results are dropped on purpose; only running the conversions matters here.
      if (value.IsByRef()) {
        const TBytes bytes = value.AsBlob()->AsBytes();
        table.DecodeText(std::string(bytes.begin(), bytes.end()));
      } else if (value.IsText()) {
        table.DecodeText(value.AsString());
      } else {
        value.AsString();
      }
    } catch (const Exception& e) {
      Expected("field value", e);
    }
  }
}

}  // namespace xb::fuzz
