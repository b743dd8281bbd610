#pragma once

// Making the table-file object of a dialect.

#include <memory>
#include <string>

#include "dbf/table/dbf_dbase.h"

namespace xb {

// The class of each dialect: dfdBaseIII TDBFDBase, dfdBaseIV and dfdBaseV TDBFDBaseV
// (a dBase IV table is handled as dBase V), dfdBaseVII TDBFDBaseVII, dfFoxPro2 TDBFFoxPro,
// dfVisualFoxPro TDBFVisualFoxPro, dfHiPerSix TDBFHiPerSix. Nothing is opened; the name
// rules of the TDBFDBase constructor apply. `file_system` must outlive the object.
std::unique_ptr<TDBFDBase> CreateDBFTable(TDBFFormat format, TFileSystem& file_system,
                                          const std::string& path, const std::string& table_name);

}  // namespace xb
