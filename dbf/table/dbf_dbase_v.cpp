#include "dbf/table/dbf_dbase_v.h"

#include <cstring>

namespace xb {

TDBFDBaseV::TDBFDBaseV(TFileSystem& file_system, const std::string& path,
                       const std::string& table_name)
    : TDBFDBaseIV(file_system, path, table_name) {
  format_ = dfdBaseV;
}

bool TDBFDBaseV::IsAllowedFieldType(char type) const {
  // G and O are read (see the header) but have no value rule: a new field of them could
  // never take a value.
  return type != 0 && std::strchr("CDLMNBF", type) != nullptr;
}

bool TDBFDBaseV::IsAllowedIndexType(char type) const {
  return type != 0 && std::strchr("CDNFO", type) != nullptr;
}

int TDBFDBaseV::GetFieldDBFType(int field_no) const {
  switch (GetFieldType(field_no)) {
    case 'F':
      return kDBFTypeNumeric;
    case 'O':
      return kDBFTypeDouble;
    case 'B':
    case 'G':
      return kDBFTypeBlob;
    default:
      return TDBFDBaseIV::GetFieldDBFType(field_no);
  }
}

bool TDBFDBaseV::GetFieldTypeIsMemo(char type) const {
  return type == 'B' || type == 'G' || type == 'M';
}

}  // namespace xb
