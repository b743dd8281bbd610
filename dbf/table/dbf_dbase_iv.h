#pragma once

// TDBFDBaseIV: what the dBase IV, V and 7 dialects share: the dBase IV memo file (.DBT with
// block headers), memo marks 0x88 in the version byte, and the production .MDX index.

#include "dbf/table/dbf_dbase.h"

namespace xb {

class TDBFDBaseIV : public TDBFDBase {
 public:
  TDBFDBaseIV(TFileSystem& file_system, const std::string& path, const std::string& table_name);

  void SetHasMemo(bool value) override;
  void OpenIndexFile() override;
  TDBFMemoClass GetMemoClass() const override;
  TDBFIndexClass GetIndexClass() const override;
  std::string GetIndexExt() const override;
  // MDX keys of the key types C, N and D (dbf_index_keys.h).
  TBytes GetIndexKeyData(const TVirtualValue& value, int field_no, int tag_no) override;
};

}  // namespace xb
