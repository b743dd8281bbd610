#include "dbf/table/dbf_dbase_iv.h"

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
    header_[0] = static_cast<std::uint8_t>(header_[0] | 0x88);
  } else {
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
  // The MDX implementation plugs in here.
  return {"TMDXFile", nullptr};
}

std::string TDBFDBaseIV::GetIndexExt() const {
  return ".MDX";
}

}  // namespace xb
