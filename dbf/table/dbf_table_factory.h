#pragma once

// Making the table-file object of a dialect.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "dbf/table/dbf_dbase.h"

namespace xb {

// The class of each dialect: dfdBaseIII TDBFDBase, dfdBaseIV and dfdBaseV TDBFDBaseV
// (a dBase IV table is handled as dBase V), dfdBaseVII TDBFDBaseVII, dfFoxPro2 TDBFFoxPro,
// dfVisualFoxPro TDBFVisualFoxPro, dfHiPerSix TDBFHiPerSix. Nothing is opened; the name
// rules of the TDBFDBase constructor apply. `file_system` must outlive the object.
// The dialect of a table file from the first 32 bytes of its header (fewer: the version
// byte alone decides). As DBFFormatFromVersionByte, except that dBase IV tables without
// memo carry the dBase III version byte 0x03: when such a header sets the production-index
// flag (offset 28, bit 0) and an .MDX lies beside `file_name`, the table is dfdBaseV, so
// that its index is read and kept up to date. Other writers do the same for tables without
// memo that keep a .CDX: with such a header and a .CDX (and no .MDX) the table is
// dfFoxPro2.
TDBFFormat DBFFormatOfTable(TFileSystem& file_system, const std::string& file_name,
                            std::span<const std::uint8_t> header);
// The same from the file itself; raises EFOpenError when it cannot be opened and
// EDatabaseError when it is empty.
TDBFFormat DBFFormatOfFile(TFileSystem& file_system, const std::string& file_name);

std::unique_ptr<TDBFDBase> CreateDBFTable(TDBFFormat format, TFileSystem& file_system,
                                          const std::string& path, const std::string& table_name);

}  // namespace xb
