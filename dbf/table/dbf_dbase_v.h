#pragma once

// TDBFDBaseV: dBase IV and V tables (a dBase IV table is handled as dBase V). Adds the
// types B (binary memo), F (float as text), G (general) and O (double) to the structure;
// G and O values have no value rule in this dialect and raise "Unknown type %s", so new
// fields cannot be of them.

#include "dbf/table/dbf_dbase_iv.h"

namespace xb {

class TDBFDBaseV : public TDBFDBaseIV {
 public:
  TDBFDBaseV(TFileSystem& file_system, const std::string& path, const std::string& table_name);

  bool IsAllowedFieldType(char type) const override;
  bool IsAllowedIndexType(char type) const override;
  int GetFieldDBFType(int field_no) const override;
  bool GetFieldTypeIsMemo(char type) const override;
};

}  // namespace xb
