#include "dbf/table/table_code_page.h"

#include <charconv>

#include "contract/ascii_text.h"
#include "contract/codepage.h"

namespace xb {

namespace {

struct LanguageDriver {
  std::uint8_t id;
  int code_page;
  const char* name;  // iconv name
};

// Compiled from the tables of independent DBF readers; where they disagree the superset
// page wins (0x57: CP1252 rather than ISO-8859-1).
constexpr LanguageDriver kLanguageDrivers[] = {
    {0x01, 437, "CP437"},                // US MS-DOS
    {0x02, 850, "CP850"},                // International MS-DOS
    {0x03, 1252, "CP1252"},              // Windows ANSI
    {0x04, 10000, "MACINTOSH"},          // Standard Macintosh
    {0x08, 865, "CP865"},                // Danish OEM
    {0x09, 437, "CP437"},                // Dutch OEM
    {0x0A, 850, "CP850"},                // Dutch OEM secondary
    {0x0B, 437, "CP437"},                // Finnish OEM
    {0x0D, 437, "CP437"},                // French OEM
    {0x0E, 850, "CP850"},                // French OEM secondary
    {0x0F, 437, "CP437"},                // German OEM
    {0x10, 850, "CP850"},                // German OEM secondary
    {0x11, 437, "CP437"},                // Italian OEM
    {0x12, 850, "CP850"},                // Italian OEM secondary
    {0x13, 932, "CP932"},                // Japanese Shift-JIS
    {0x14, 850, "CP850"},                // Spanish OEM secondary
    {0x15, 437, "CP437"},                // Swedish/Finnish OEM
    {0x16, 850, "CP850"},                // Swedish/Finnish OEM secondary
    {0x17, 865, "CP865"},                // Norwegian OEM
    {0x18, 437, "CP437"},                // Spanish OEM
    {0x19, 437, "CP437"},                // English OEM (Britain)
    {0x1A, 850, "CP850"},                // English OEM (Britain) secondary
    {0x1B, 437, "CP437"},                // English OEM (US)
    {0x1C, 863, "CP863"},                // French OEM (Canada)
    {0x1D, 850, "CP850"},                // French OEM secondary
    {0x1F, 852, "CP852"},                // Czech OEM
    {0x22, 852, "CP852"},                // Hungarian OEM
    {0x23, 852, "CP852"},                // Polish OEM
    {0x24, 860, "CP860"},                // Portuguese OEM
    {0x25, 850, "CP850"},                // Portuguese OEM secondary
    {0x26, 866, "CP866"},                // Russian OEM
    {0x37, 850, "CP850"},                // English OEM (US) secondary
    {0x40, 852, "CP852"},                // Romanian OEM
    {0x4D, 936, "CP936"},                // Chinese GBK (PRC)
    {0x4E, 949, "CP949"},                // Korean (ANSI/OEM)
    {0x4F, 950, "CP950"},                // Chinese Big5 (Taiwan)
    {0x50, 874, "CP874"},                // Thai (ANSI/OEM)
    {0x57, 1252, "CP1252"},              // ANSI
    {0x58, 1252, "CP1252"},              // Western European ANSI
    {0x59, 1252, "CP1252"},              // Spanish ANSI
    {0x64, 852, "CP852"},                // Eastern European MS-DOS
    {0x65, 866, "CP866"},                // Russian MS-DOS
    {0x66, 865, "CP865"},                // Nordic MS-DOS
    {0x67, 861, "CP861"},                // Icelandic MS-DOS
    {0x6A, 737, "CP737"},                // Greek MS-DOS (437G)
    {0x6B, 857, "CP857"},                // Turkish MS-DOS
    {0x6C, 863, "CP863"},                // French-Canadian MS-DOS
    {0x78, 950, "CP950"},                // Taiwan Big5
    {0x79, 949, "CP949"},                // Hangul (Wansung)
    {0x7A, 936, "CP936"},                // PRC GBK
    {0x7B, 932, "CP932"},                // Japanese Shift-JIS
    {0x7C, 874, "CP874"},                // Thai Windows/MS-DOS
    {0x7D, 1255, "CP1255"},              // Hebrew Windows
    {0x7E, 1256, "CP1256"},              // Arabic Windows
    {0x86, 737, "CP737"},                // Greek OEM
    {0x87, 852, "CP852"},                // Slovenian OEM
    {0x88, 857, "CP857"},                // Turkish OEM
    {0x96, 10007, "MAC-CYRILLIC"},       // Russian Macintosh
    {0x97, 10029, "MAC-CENTRALEUROPE"},  // Eastern European Macintosh
    {0xC8, 1250, "CP1250"},              // Eastern European Windows
    {0xC9, 1251, "CP1251"},              // Russian Windows
    {0xCA, 1254, "CP1254"},              // Turkish Windows
    {0xCB, 1253, "CP1253"},              // Greek Windows
    {0xCC, 1257, "CP1257"},              // Baltic Windows
};

bool AllDigits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

}  // namespace

std::string CodePageOfLanguageDriver(std::uint8_t driver) {
  for (const LanguageDriver& d : kLanguageDrivers) {
    if (d.id == driver)
      return IsCodePageSupported(d.name) ? d.name : "";
  }
  return "";
}

std::uint8_t LanguageDriverOfCodePage(const std::string& code_page) {
  const std::string page = NormalizeCodePageName(code_page);
  if (page.empty())
    return 0;
  // The first byte of a page is the one the writers of that page use (0x03 for CP1252,
  // 0x01 for CP437 ...).
  for (const LanguageDriver& d : kLanguageDrivers) {
    if (page == d.name)
      return d.id;
  }
  return 0;
}

bool IsSystemCodePageOption(std::string_view option) {
  return SameTextAscii(option, "system");
}

std::string CodePageOfDriverName(std::string_view name) {
  const std::string upper = AsciiUpper(TrimBlanks(name));
  if (upper.size() < 5 || upper.compare(0, 2, "DB") != 0)
    return "";
  if (upper.compare(2, 3, "WIN") == 0)
    return NormalizeCodePageName("1252");
  const std::string_view digits = std::string_view(upper).substr(2, 3);
  return AllDigits(digits) ? NormalizeCodePageName(digits) : "";
}

std::string NormalizeCodePageName(std::string_view name) {
  std::string upper = AsciiUpper(TrimBlanks(name));
  for (const char* prefix : {"ANSI ", "OEM ", "WINDOWS-", "CP-", "CP", "IBM"}) {
    const std::string p = prefix;
    if (upper.size() > p.size() && upper.compare(0, p.size(), p) == 0 &&
        AllDigits(std::string_view(upper).substr(p.size()))) {
      upper = upper.substr(p.size());
      break;
    }
  }
  if (upper == "UTF8" || upper == "UTF-8")
    return "UTF-8";
  if (AllDigits(upper) && upper.size() <= 6) {
    int number = 0;
    std::from_chars(upper.data(), upper.data() + upper.size(), number);
    // GIS programs write ISO 8859-n as 8859n.
    if (upper.size() >= 5 && upper.compare(0, 4, "8859") == 0)
      return NormalizeCodePageName("ISO-8859-" + upper.substr(4));
    const std::string page = CodePageNameFromNumber(number);
    if (!page.empty())
      return page;
    const std::string cp = "CP" + upper;
    return IsCodePageSupported(cp) ? cp : "";
  }
  return !upper.empty() && IsCodePageSupported(upper) ? upper : "";
}

}  // namespace xb
