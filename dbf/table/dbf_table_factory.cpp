/*
 * Works out which dialect a table file has and builds the object that handles it. A caller with
 * only a file name uses DBFFormatOfFile, which reads the start of the file and leaves the decision
 * to DBFFormatOfTable; the resulting format can then be given to CreateDBFTable. Nothing is kept
 * between calls.
 */
#include "dbf/table/dbf_table_factory.h"

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/dbf_dbase_v.h"
#include "dbf/table/dbf_dbase_vii.h"
#include "dbf/table/dbf_hipersix.h"
#include "dbf/table/dbf_visual_foxpro.h"
#include "dbf/table/messages.h"

namespace xb {

TDBFFormat DBFFormatOfTable(TFileSystem& file_system, const std::string& file_name,
                            std::span<const std::uint8_t> header) {
  if (header.empty())
    return dfdBaseIII;
  const TDBFFormat format = DBFFormatFromVersionByte(header[0]);
  // Byte 28 exists only when at least 29 bytes were read, so the size test must stand before the
  // access.
  if (format == dfdBaseIII && header.size() > 28 && (header[28] & 0x01) != 0) {
    if (file_system.FileExists(CompanionFileName(file_name, ".MDX")))
      return dfdBaseV;
    if (file_system.FileExists(CompanionFileName(file_name, ".CDX")))
      return dfFoxPro2;
  }
  return format;
}

TDBFFormat DBFFormatOfFile(TFileSystem& file_system, const std::string& file_name) {
  std::uint8_t header[32] = {};
  std::size_t got = 0;
  {
    // The stream goes out of scope at the end of this block, before the companion files are looked
    // for.
    auto stream = file_system.OpenFile(file_name, OpenMode::kReadOnly);
    got = stream->Read(header, sizeof header);
  }
  if (got == 0)
    throw EDatabaseError(Format(table_msg::kTableFileEmpty, file_name));
  // Only the bytes really read are passed on: a 10-byte file gives a span of 10, and the zero fill
  // behind it is not taken for header content.
  return DBFFormatOfTable(file_system, file_name, std::span<const std::uint8_t>(header, got));
}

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
    // dBase III uses the base class itself, created below, as does a format value that matches no
    // case.
    case dfdBaseIII:
      break;
  }
  return std::make_unique<TDBFDBase>(file_system, path, table_name);
}

}  // namespace xb
