#pragma once

// TDBFFoxPro: FoxPro 2 tables: .FPT memo file (marked by table-flags bit 0x02), production
// .CDX index. Real FoxPro 2 files also hold F (float as text) and G (general, a memo
// reference like M) fields, which this dialect accepts.

#include "dbf/table/dbf_dbase.h"

namespace xb {

class TDBFFoxPro : public TDBFDBase {
 public:
  TDBFFoxPro(TFileSystem& file_system, const std::string& path, const std::string& table_name);

  bool IsAllowedFieldType(char type) const override;
  void SetHasMemo(bool value) override;
  void OpenIndexFile() override;
  TDBFMemoClass GetMemoClass() const override;
  TDBFIndexClass GetIndexClass() const override;
  std::string GetMemoExt() const override;
  std::string GetIndexExt() const override;
  int GetFieldDBFType(int field_no) const override;
  // CDX keys (dbf_index_keys.h), used by FoxPro 2 and Visual FoxPro.
  TBytes GetIndexKeyData(const TVirtualValue& value, int field_no, int tag_no) override;
};

}  // namespace xb
