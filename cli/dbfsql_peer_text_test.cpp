// Text written by an independent DBF library (python3-dbf) in seven code pages, read and
// changed through dbfsql without saying which page: the table's language-driver byte
// decides. Inserted text is read back by python3-dbfread.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

using ::xb::testing::ReadAll;
using ::xb::testing::RunCommand;
using ::xb::testing::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

// Writes t.dbf (NAME C(30), CITY C(20), N N(8,0)) in code page argv[2] with random text
// of that page's non-ASCII characters (seed argv[3]), and prints the rows as dbfsql's
// JSON Lines would show them.
constexpr const char* kWriter = R"(
import dbf, json, random, sys
folder, codec, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
rnd = random.Random(seed)
chars = []
if codec == 'cp936':
    for hi in range(0xB0, 0xD8):
        for lo in range(0xA1, 0xFF):
            try:
                chars.append(bytes([hi, lo]).decode(codec))
            except UnicodeDecodeError:
                pass
else:
    for b in range(0x80, 0x100):
        try:
            c = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            continue
        if c.isprintable() and c.encode(codec) == bytes([b]):
            chars.append(c)
def text(width):
    out = ''
    while True:
        c = rnd.choice(chars) if rnd.random() < 0.6 else rnd.choice('abcXYZ 09')
        if len((out + c).encode(codec)) > width:
            return out.strip()  # the writer drops blanks on both sides
        out += c
t = dbf.Table(folder + '/t.dbf', 'NAME C(30); CITY C(20); N N(8,0)', dbf_type='db3',
              codepage=codec)
t.open(dbf.READ_WRITE)
for i in range(40):
    name, city = text(rnd.randint(1, 30)), text(rnd.randint(1, 20))
    t.append((name, city, i))
    print(json.dumps({'NAME': name or None, 'CITY': city or None, 'N': i}, ensure_ascii=False,
                     separators=(',', ':')))
t.close()
)";

// Prints the NAME of every record of argv[1] as python3-dbfread decodes it with the page
// the table declares.
constexpr const char* kReader = R"(
import dbfread, sys
for r in dbfread.DBF(sys.argv[1]):
    print(r['NAME'])
)";

std::string WriteScript(const TempDir& dir, const std::string& name, const char* text) {
  const std::string path = dir.File(name);
  std::ofstream(path) << text;
  return path;
}

bool PythonHas(const std::string& module) {
  std::string out;
  return RunCommand(std::string(kPython) + " -c 'import " + module + "' 2>/dev/null", &out) == 0;
}

TEST(DbfsqlPeerText, TablesOfSevenCodePagesReadAndChangeWithoutNamingThePage) {
  if (!PythonHas("dbf") || !PythonHas("dbfread"))
    GTEST_SKIP() << "python3-dbf / python3-dbfread are missing (tools/setup.sh installs them)";
  const struct {
    const char* codec;
    const char* sample;  // a word of that page to insert, UTF-8
  } pages[] = {
      {"cp437",
       "\xC3\x84rger \xC3\xA7"
       "a"},
      {"cp850", "S\xC3\xA3o Jo\xC3\xA3o"},
      {"cp866", "\xD0\x96\xD1\x83\xD0\xBA"},
      {"cp1250",
       "\xC5\x81\xC3\xB3"
       "d\xC5\xBA"},
      {"cp1251", "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"cp1252", "M\xC3\xBCller \xE2\x82\xAC"},
      {"cp936", "\xE5\x8C\x97\xE4\xBA\xAC"},
  };
  TempDir scripts;
  const std::string writer = WriteScript(scripts, "writer.py", kWriter);
  const std::string reader = WriteScript(scripts, "reader.py", kReader);
  int seed = 1;
  for (const auto& page : pages) {
    SCOPED_TRACE(page.codec);
    TempDir dir;
    const std::string folder = dir.path().string();
    std::string expected;
    ASSERT_EQ(RunCommand(std::string(kPython) + " " + writer + " " + folder + " " + page.codec +
                             " " + std::to_string(seed++),
                         &expected),
              0);

    const testing::TRunResult read =
        testing::RunDbfsqlProgram({"--format", "jsonl", folder, "select NAME, CITY, N from t"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, expected);

    // An update of the number leaves every byte outside the N fields as it was (the date
    // of the last change in the header aside).
    const std::vector<std::uint8_t> before = ReadAll(folder + "/t.dbf");
    const testing::TRunResult update =
        testing::RunDbfsqlProgram({folder, "update t set n = n + 10"});
    ASSERT_EQ(update.status, 0) << update.err;
    const std::vector<std::uint8_t> after = ReadAll(folder + "/t.dbf");
    ASSERT_EQ(after.size(), before.size());
    const int header = before[8] | (before[9] << 8);
    const int record = before[10] | (before[11] << 8);
    const int n_offset = 1 + 30 + 20;
    for (std::size_t k = 4; k < before.size(); ++k) {
      const long at = (static_cast<long>(k) - header) % record;
      if (static_cast<long>(k) >= header && at >= n_offset && at < n_offset + 8)
        continue;
      ASSERT_EQ(after[k], before[k]) << "byte " << k << " changed";
    }

    // Inserted text lands in the page the table declares.
    const testing::TRunResult insert = testing::RunDbfsqlProgram(
        {folder, std::string("insert into t (NAME, N) values ('") + page.sample + "', 99)"});
    ASSERT_EQ(insert.status, 0) << insert.err;
    std::string names;
    ASSERT_EQ(RunCommand(std::string(kPython) + " " + reader + " " + folder + "/t.dbf", &names), 0);
    const std::string last = names.substr(names.rfind('\n', names.size() - 2) + 1);
    EXPECT_EQ(last, std::string(page.sample) + "\n");
  }
}

}  // namespace
}  // namespace xb::cli
