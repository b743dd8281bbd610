// How code pages are named by language-driver bytes, dBase 7 driver names, .cpg files and
// users.

#include "dbf/table/table_code_page.h"

#include <gtest/gtest.h>

namespace xb {
namespace {

TEST(TableCodePage, NamesAsUsersAndGisProgramsWriteThem) {
  const struct {
    const char* given;
    const char* page;  // "" when no conversion exists
  } cases[] = {
      {"1252", "CP1252"},        {"cp1252", "CP1252"},
      {" CP1251\r\n", "CP1251"}, {"ANSI 1251", "CP1251"},
      {"OEM 866", "CP866"},      {"Windows-1250", "CP1250"},
      {"UTF-8", "UTF-8"},        {"utf8", "UTF-8"},
      {"65001", "UTF-8"},        {"88591", "ISO-8859-1"},
      {"885915", "ISO-8859-15"}, {"ISO-8859-2", "ISO-8859-2"},
      {"936", "CP936"},          {"", ""},
      {"no such page", ""},      {"99999", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(NormalizeCodePageName(c.given), c.page);
  }
}

TEST(TableCodePage, LanguageDriversBothWays) {
  EXPECT_EQ(CodePageOfLanguageDriver(0x00), "");
  EXPECT_EQ(CodePageOfLanguageDriver(0x03), "CP1252");
  EXPECT_EQ(CodePageOfLanguageDriver(0x57), "CP1252");
  EXPECT_EQ(CodePageOfLanguageDriver(0xC8), "CP1250");
  EXPECT_EQ(CodePageOfLanguageDriver(0x7A), "CP936");
  EXPECT_EQ(CodePageOfLanguageDriver(0x69), "");  // declares nothing this system knows
  // New tables get the byte the writers of that page use.
  EXPECT_EQ(LanguageDriverOfCodePage("cp1252"), 0x03);
  EXPECT_EQ(LanguageDriverOfCodePage("866"), 0x26);
  EXPECT_EQ(LanguageDriverOfCodePage("UTF-8"), 0x00);  // no byte: a .cpg file says it
  EXPECT_EQ(CodePageOfDriverName("DB866RU0"), "CP866");
  EXPECT_EQ(CodePageOfDriverName("DB437US0"), "CP437");
  EXPECT_EQ(CodePageOfDriverName("DBWINUS0"), "CP1252");
  EXPECT_EQ(CodePageOfDriverName("DB0"), "");
}

}  // namespace
}  // namespace xb
