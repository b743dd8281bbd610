#include "dbf/table/dbf_foxpro.h"

#include <cstring>

#include "dbf/index/cdx_file.h"
#include "dbf/memo/dbf_foxpro_memo.h"

namespace xb {

TDBFFoxPro::TDBFFoxPro(TFileSystem& file_system, const std::string& path,
                       const std::string& table_name)
    : TDBFDBase(file_system, path, table_name) {
  format_ = dfFoxPro2;
}

bool TDBFFoxPro::IsAllowedFieldType(char type) const {
  return type != 0 && std::strchr("CDLMNFG", type) != nullptr;
}

void TDBFFoxPro::SetHasMemo(bool value) {
  has_memo_ = value;
  if (value) {
    header_[28] = static_cast<std::uint8_t>(header_[28] | 0x02);
  } else {
    header_[28] = static_cast<std::uint8_t>(header_[28] & ~0x02);
  }
  // FoxPro 2 files name their memo in the version byte: 0xF5 with one, and the plain
  // 0x03 without (other readers know no 0x75; a .CDX beside a 0x03 table still makes it
  // a FoxPro 2 table here). Visual FoxPro keeps its version byte.
  if (format_ == dfFoxPro2)
    header_[0] = value ? 0xF5 : 0x03;
}

void TDBFFoxPro::OpenIndexFile() {
  TDBFDBase::OpenIndexFile();
  AttachProductionIndex(2);
}

TDBFMemoClass TDBFFoxPro::GetMemoClass() const {
  return MakeClassRef<TDBFFoxProMemo, TDBFMemoFile>("TDBFFoxProMemo");
}

TDBFIndexClass TDBFFoxPro::GetIndexClass() const {
  return {"TCDXFile",
          [](TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
             bool new_file, const TIndexFieldArray& fields) -> std::unique_ptr<TDBFIndexFile> {
            return std::make_unique<TCDXFile>(file_system, file_name, table, new_file, fields);
          }};
}

TBytes TDBFFoxPro::GetIndexKeyData(const TVirtualValue& value, int /*field_no*/, int tag_no) {
  if (!index_file_)
    return {};
  return dbf_keys::CDXKey(value, VirtualContainsValue(value), IndexKeyRequest(tag_no));
}

// A database container (.DBC) keeps its memos in .DCT and its indexes in .DCX.
std::string TDBFFoxPro::GetMemoExt() const {
  return SameNameIgnoringCase(ExtensionOf(file_name_), ".dbc") ? ".DCT" : ".FPT";
}

std::string TDBFFoxPro::GetIndexExt() const {
  return SameNameIgnoringCase(ExtensionOf(file_name_), ".dbc") ? ".DCX" : ".CDX";
}

int TDBFFoxPro::GetFieldDBFType(int field_no) const {
  switch (GetFieldType(field_no)) {
    case 'F':
      return kDBFTypeNumeric;
    case 'G':
      return kDBFTypeBlob;
    default:
      return TDBFDBase::GetFieldDBFType(field_no);
  }
}

}  // namespace xb
