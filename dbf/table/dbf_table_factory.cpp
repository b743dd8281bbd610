#include "dbf/table/dbf_table_factory.h"

#include "dbf/table/dbf_dbase_v.h"
#include "dbf/table/dbf_dbase_vii.h"
#include "dbf/table/dbf_hipersix.h"
#include "dbf/table/dbf_visual_foxpro.h"

namespace xb {

std::unique_ptr<TDBFDBase> CreateDBFTable(TDBFFormat format, TFileSystem& file_system,
                                          const std::string& path, const std::string& table_name) {
  switch (format) {
    case dfdBaseIV:
    case dfdBaseV:
      return std::make_unique<TDBFDBaseV>(file_system, path, table_name);
    case dfdBaseVII:
      return std::make_unique<TDBFDBaseVII>(file_system, path, table_name);
    case dfFoxPro2:
      return std::make_unique<TDBFFoxPro>(file_system, path, table_name);
    case dfVisualFoxPro:
      return std::make_unique<TDBFVisualFoxPro>(file_system, path, table_name);
    case dfHiPerSix:
      return std::make_unique<TDBFHiPerSix>(file_system, path, table_name);
    case dfdBaseIII:
      break;
  }
  return std::make_unique<TDBFDBase>(file_system, path, table_name);
}

}  // namespace xb
