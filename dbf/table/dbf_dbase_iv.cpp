/*
 * Specialises the shared table code for one dialect family by handing it factories for the memo
 * and index files, the index extension and the MDX key form, while the base class opens tables and
 * handles records.
 */
#include "dbf/table/dbf_dbase_iv.h"

#include "dbf/index/mdx_file.h"
#include "dbf/memo/dbf_iv_memo.h"

namespace xb {

TDBFDBaseIV::TDBFDBaseIV(TFileSystem& file_system, const std::string& path,
                         const std::string& table_name)
    : TDBFDBase(file_system, path, table_name) {
  format_ = dfdBaseIV;
}

void TDBFDBaseIV::SetHasMemo(bool value) {
  has_memo_ = value;
  if (value) {
    // Sets bits 7 and 3 together, so 0x03 becomes 0x8B and the other bits stay.
    header_[0] = static_cast<std::uint8_t>(header_[0] | 0x88);
  } else {
    // Clears the same two bits, turning 0x8B back into 0x03.
    header_[0] = static_cast<std::uint8_t>(header_[0] & 0x77);
  }
}

void TDBFDBaseIV::OpenIndexFile() {
  TDBFDBase::OpenIndexFile();
  AttachProductionIndex(1);
}

TDBFMemoClass TDBFDBaseIV::GetMemoClass() const {
  return MakeClassRef<TDBFIVMemo, TDBFMemoFile>("TDBFIVMemo");
}

TDBFIndexClass TDBFDBaseIV::GetIndexClass() const {
  return {"TMDXFile",
          [](TFileSystem& file_system, const std::string& file_name, TDBFIndexOwner* table,
             bool new_file, const TIndexFieldArray& fields) -> std::unique_ptr<TDBFIndexFile> {
            return std::make_unique<TMDXFile>(file_system, file_name, table, new_file, fields);
          }};
}

TBytes TDBFDBaseIV::GetIndexKeyData(const TVirtualValue& value, int /*field_no*/, int tag_no) {
  // Without an open index file there is no tag to build a key for.
  if (!index_file_)
    return {};
  return dbf_keys::MDXKey(value, VirtualContainsValue(value), IndexKeyRequest(tag_no),
                          /*dbase7=*/false);
}

std::string TDBFDBaseIV::GetIndexExt() const {
  return ".MDX";
}

}  // namespace xb
