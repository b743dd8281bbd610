#pragma once

// The code page of a table's text. A table declares it in one of three ways, and the
// connection may override all of them:
//
//   ORDER  SOURCE                     FORM
//   1      the connection's option    CodePage=NAME (every table); CodePage=system
//   2      a .cpg file beside it      one line: "UTF-8", "1252", "CP1251", "ANSI 1251", "OEM 866"
//   3      the language-driver byte   header offset 29 (dBase 7: the driver name at offset 32)
//   4      none of them               the process-wide system code page
//
// Names are iconv names ("CP1252", "UTF-8"). Pure functions, any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace xb {

// The page a language-driver byte declares; "" for 0 and for bytes that declare nothing
// this system can convert.
std::string CodePageOfLanguageDriver(std::uint8_t driver);
// The byte that declares `code_page` in a new table's header; 0 when no byte does (UTF-8:
// such a table gets a .cpg file instead).
std::uint8_t LanguageDriverOfCodePage(const std::string& code_page);
// The CodePage option value that asks for the system code page for every table ("system",
// any letter case).
bool IsSystemCodePageOption(std::string_view option);
// A dBase 7 language-driver name ("DB437US0", "DB866RU0", "DBWINUS0"); "" when it names
// no page.
std::string CodePageOfDriverName(std::string_view name);
// The page a user or a .cpg file names: "1252", "cp1252", "CP1252", "Windows-1252",
// "ANSI 1252", "OEM 866", "UTF8", "65001", "88591" (ISO 8859-1 as GIS programs write it),
// or any iconv name. "" when this system cannot convert that page.
std::string NormalizeCodePageName(std::string_view name);

}  // namespace xb
