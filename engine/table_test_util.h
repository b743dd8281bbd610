#pragma once

// Test support for the tests of the engine and the rooms above it: small tables of any
// dialect written with their rows through the table-file classes (so memo files, index
// files and value encodings are the system's own). The rooms above the engine may not use
// the table room themselves; they build their fixtures through this header.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "contract/errors.h"
#include "contract/file_system.h"
#include "dbf/table/dbf_table_factory.h"
#include "dbf/table/table_test_util.h"

namespace xb::engine_test {

using table_test::FieldLayout;

// One value of a row to insert: a Variant, or Null().
inline TVirtualValue Val(const Variant& v) {
  TVirtualValue out;
  out.ValueType = v.IsEmptyOrNull() ? kVirtualNull : TDBFDBase::GetVirtualValueType(v);
  out.Value = v;
  return out;
}
inline TVirtualValue Null() {
  return TVirtualValue();
}

using Row = std::vector<TVirtualValue>;

// Version bytes of a new table per dialect (with memo where the dialect marks it).
inline std::uint8_t VersionByte(TDBFFormat format, bool memo) {
  switch (format) {
    case dfdBaseIII:
      return memo ? 0x83 : 0x03;
    case dfdBaseIV:
    case dfdBaseV:
      return memo ? 0x8B : 0x0B;
    case dfdBaseVII:
      return memo ? 0x8C : 0x04;
    case dfFoxPro2:
      return 0xF5;
    case dfVisualFoxPro:
      return 0x30;
    case dfHiPerSix:
      return 0xE5;
  }
  return 0x03;
}

// Extra settings of WriteTable.
struct TableOptions {
  std::vector<int> deleted;       // 0-based rows marked deleted after the inserts
  std::uint8_t header_flags = 0;  // header byte 28 (0x01: production index)
  int version = -1;               // version byte; -1: VersionByte(format, memo)
  std::vector<int> index_fields;  // fields that get a production index tag named like them
};

// Writes `folder`/`file_name` in `format` with `fields` and `rows` (inserted through the
// table-file object of `format`, so memo and index files are maintained), then closes it.
inline void WriteTable(const std::string& folder, const std::string& file_name, TDBFFormat format,
                       const std::vector<FieldLayout>& fields, const std::vector<Row>& rows,
                       const TableOptions& options = {}) {
  TFileSystem& fs = DefaultFileSystem();
  bool memo = false;
  for (const FieldLayout& f : fields)
    memo = memo || f.type == 'M' || f.type == 'G' || f.type == 'B';
  table_test::TableLayout layout;
  layout.version =
      options.version >= 0 ? static_cast<std::uint8_t>(options.version) : VersionByte(format, memo);
  layout.flags = options.header_flags;
  if (!options.index_fields.empty())
    layout.flags |= 0x01;
  if (memo && (format == dfVisualFoxPro || format == dfFoxPro2))
    layout.flags |= 0x02;
  if (format == dfVisualFoxPro)
    layout.backlink = 263;
  layout.fields = fields;
  if (format == dfVisualFoxPro) {
    int nullable = 0;
    for (const FieldLayout& f : fields)
      nullable += (f.flags & 0x02) != 0 ? 1 : 0;
    if (nullable > 0) {
      layout.fields.push_back({"_NullFlags", '0', (nullable + 7) / 8, 0, 0x05});
    }
  }
  const std::vector<std::uint8_t> image = table_test::BuildTable(layout);
  std::unique_ptr<TDBFDBase> table = CreateDBFTable(format, fs, folder, file_name);
  {
    auto stream = fs.OpenFile(table->FileName(), OpenMode::kCreate);
    stream->Write(image.data(), image.size());
  }
  if (memo) {
    auto memo_file = table->GetMemoClass().Create();
    memo_file->Create(fs, CompanionFileName(table->FileName(), table->GetMemoExt()), true, false,
                      0);
  }
  if (!options.index_fields.empty()) {
    table->Open();
    TIndexFieldArray tags;
    for (int f : options.index_fields)
      tags.push_back({f, fields[static_cast<std::size_t>(f)].name});
    const TDBFIndexClass index_class = table->GetIndexClass();
    if (index_class.create == nullptr)
      throw EDatabaseError("no index class for this dialect");
    index_class.create(fs, CompanionFileName(table->FileName(), table->GetIndexExt()), table.get(),
                       true, tags);
    table->Close();
  }
  table->Open();
  for (const Row& r : rows) {
    TVirtualValues values = r;
    table->InsertRecord(values);
  }
  for (int d : options.deleted) {
    table->SetRecNo(d);
    table->SetRecordDeleted(true);
  }
  table->Close();
}

// Whether the table files of `format` attach an index file (MDX or CDX) at all.
inline bool DialectHasIndexFiles(TDBFFormat format) {
  TFileSystem& fs = DefaultFileSystem();
  return CreateDBFTable(format, fs, ".", "probe.dbf")->GetIndexClass().create != nullptr;
}

}  // namespace xb::engine_test
