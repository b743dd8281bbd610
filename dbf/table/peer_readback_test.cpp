// Files written through the table classes, read back by independent DBF readers (Debian's
// python3-dbfread and python3-dbf): every dialect they understand, every field type they
// read, memos that span several blocks, an edited record and a deleted one.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/file_system.h"
#include "dbf/memo/dbf_foxpro_memo.h"
#include "dbf/memo/dbf_iv_memo.h"
#include "dbf/memo/dbf_memo_file.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "testing/jsonl.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::xb::testing::JsonValue;
using ::xb::testing::TempDir;

constexpr const char* kPython = "/usr/bin/python3";

// Dumps every record as one JSON line {"deleted": bool, "v": {field: text}} in a form
// both sides can write exactly: "s:" text, "n:" normalised decimal, "d:" date, "t:" date
// and time rounded to the second, "l:T"/"l:F", "x:" hex of bytes, null for none.
// dbfread lists the live records, then the deleted ones; python-dbf gives file order.
constexpr const char* kDumpScript = R"PY(
import datetime, decimal, json, sys
reader, path = sys.argv[1], sys.argv[2]

def canon(v):
    if v is None:
        return None
    if type(v).__name__ == 'Logical' or isinstance(v, bool):
        return 'l:T' if bool(v) else 'l:F'
    if isinstance(v, (int, float, decimal.Decimal)):
        d = decimal.Decimal(repr(v)) if isinstance(v, float) else decimal.Decimal(v)
        return 'n:' + format(d.normalize(), 'f')
    if isinstance(v, datetime.datetime):
        v = v + datetime.timedelta(microseconds=500000)
        return 't:' + v.strftime('%Y-%m-%d %H:%M:%S')
    if isinstance(v, datetime.date):
        return 'd:' + v.isoformat()
    if isinstance(v, (bytes, bytearray)):
        return 'x:' + bytes(v).hex()
    if isinstance(v, str):
        return 's:' + v
    return 'other:' + type(v).__name__ + ':' + repr(v)

out = []
if reader == 'dbfread':
    import dbfread
    table = dbfread.DBF(path, encoding='latin-1', load=True)
    for deleted, records in ((False, table.records), (True, table.deleted)):
        for r in records:
            out.append({'deleted': deleted, 'v': {k: canon(v) for k, v in r.items()}})
else:
    import dbf
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    def field(r, k):
        try:
            return canon(r[k])
        except Exception as e:
            return 'error:' + type(e).__name__ + ': ' + str(e)
    for r in table:
        out.append({'deleted': bool(dbf.is_deleted(r)),
                    'v': {k.upper(): field(r, k) for k in table.field_names}})
    table.close()
for line in out:
    print(json.dumps(line))
)PY";

struct PeerField {
  std::string name;
  char type;
  int length;
  int decimals;
};

// One value to store and what the readers give back for it.
struct PeerValue {
  TVirtualValue value;  // handed to InsertRecord / EditRecord
  std::string read;     // canonical text the readers report (see kDumpScript)
};

PeerValue Text(const std::string& s, const std::string& read) {
  return {TVirtualValue{kVirtualText, Variant(s)}, read};
}
PeerValue Text(const std::string& s) {
  return Text(s, "s:" + s);
}
PeerValue Float(double d, const std::string& read) {
  return {TVirtualValue{kVirtualFloat, Variant(d)}, "n:" + read};
}
PeerValue Int(std::int64_t i) {
  return {TVirtualValue{kVirtualInteger, Variant(i)}, "n:" + std::to_string(i)};
}
PeerValue Binary(const TBytes& bytes) {
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return {TVirtualValue{kVirtualBlob, Variant(bytes)}, "x:" + hex};
}

// A memo text over several blocks of any block size used here (no 0x1A: a dBase III
// reader stops there).
std::string LongText(const std::string& seed, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += seed + " line " + std::to_string(i) + ": the quick brown fox jumps over the dog\r\n";
  return text;
}

// Header, descriptors, terminator (and the Visual FoxPro back-link area) of an empty table:
// table creation belongs to another part of the system, so the bytes are laid out here.
TBytes EmptyTable(std::uint8_t version, std::uint8_t flags, const std::vector<PeerField>& fields,
                  bool visual_foxpro) {
  int record_length = 1;
  for (const PeerField& f : fields)
    record_length += f.length;
  const int header_length =
      32 + 32 * static_cast<int>(fields.size()) + 1 + (visual_foxpro ? 263 : 0);
  TBytes file(static_cast<std::size_t>(header_length), 0);
  file[0] = version;
  file[1] = 124;  // 2024-05-01
  file[2] = 5;
  file[3] = 1;
  file[8] = static_cast<std::uint8_t>(header_length);
  file[9] = static_cast<std::uint8_t>(header_length >> 8);
  file[10] = static_cast<std::uint8_t>(record_length);
  file[11] = static_cast<std::uint8_t>(record_length >> 8);
  file[28] = flags;
  file[29] = 0x03;  // code page 1252
  int offset = 1;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    std::uint8_t* d = file.data() + 32 + 32 * i;
    for (std::size_t c = 0; c < fields[i].name.size() && c < 10; ++c)
      d[c] = static_cast<std::uint8_t>(fields[i].name[c]);
    d[11] = static_cast<std::uint8_t>(fields[i].type);
    if (visual_foxpro) {
      d[12] = static_cast<std::uint8_t>(offset);
      d[13] = static_cast<std::uint8_t>(offset >> 8);
      const std::string binary = "IYTBG";
      if (binary.find(fields[i].type) != std::string::npos)
        d[18] = 0x04;
    }
    d[16] = static_cast<std::uint8_t>(fields[i].length);
    d[17] = static_cast<std::uint8_t>(fields[i].decimals);
    offset += fields[i].length;
  }
  file[32 + 32 * fields.size()] = 0x0D;
  file.push_back(0x1A);
  return file;
}

struct Dialect {
  const char* name;
  TDBFFormat format;
  std::uint8_t version;
  std::uint8_t flags;
  const char* memo_ext;
  std::uint16_t memo_block_size;  // 0: the format's
  std::vector<PeerField> fields;
  std::vector<const char*> readers;  // Python modules that read the dialect
};

std::vector<PeerValue> Row(const Dialect& d, int n) {
  const std::string tag = std::to_string(n);
  std::vector<PeerValue> row;
  for (const PeerField& f : d.fields) {
    const std::string& name = f.name;
    switch (f.type) {
      case 'C':
        row.push_back(Text("Name " + tag + (n == 1 ? "  with blanks" : "")));
        break;
      case 'N':
        // Digits past a double's and fractions past the declared decimals.
        if (name == "BIG") {
          row.push_back(n == 2 ? Int(-1234567890123456789) : Int(9007199254740993));
          break;
        }
        if (name == "WHOLE") {
          row.push_back(n == 2 ? Float(-2.5, "-3") : Float(12.7, "13"));
          break;
        }
        row.push_back(n == 1   ? Float(12.5, "12.5")
                      : n == 2 ? Float(-3, "-3")
                               : Float(0.25, "0.25"));
        break;
      case 'F':
        row.push_back(n == 1 ? Float(3.125, "3.125") : Float(-1000.5, "-1000.5"));
        break;
      case 'D':
        row.push_back(n == 1 ? Text("20240229", "d:2024-02-29") : Text("19991231", "d:1999-12-31"));
        break;
      case 'L':
        row.push_back(n == 2 ? Text("F", "l:F") : Text("T", "l:T"));
        break;
      case 'M':
        row.push_back(Text(n == 2 ? "short memo" : LongText(name + tag, 25)));
        break;
      case 'G':
        row.push_back(Binary(n == 1 ? TBytes{0x00, 0x01, 0x1A, 0x1A, 0xFF, 0x80, 0x0D, 0x0A}
                                    : TBytes(700, static_cast<std::uint8_t>(n))));
        break;
      case 'I':
        row.push_back(Int(n == 2 ? -7 : 42 * n));
        break;
      case 'Y':
        row.push_back(n == 2 ? Float(-0.0005, "-0.0005") : Float(12.3456, "12.3456"));
        break;
      case 'T':
        row.push_back(n == 2 ? Text("1999-12-31 23:59:59", "t:1999-12-31 23:59:59")
                             : Text("2024-02-29 13:45:10", "t:2024-02-29 13:45:10"));
        break;
      case 'B':
        row.push_back(n == 2 ? Float(-2.5e10, "-25000000000") : Float(0.1, "0.1"));
        break;
      default:
        ADD_FAILURE() << "no test value for type " << f.type;
    }
  }
  return row;
}

// The rows as a reader reports them: dbfread lists live records, then deleted ones.
struct ExpectedRecord {
  bool deleted;
  std::vector<std::string> values;
};

void CheckReader(const std::string& reader, const std::string& table_path, const Dialect& d,
                 const std::vector<ExpectedRecord>& file_order) {
  SCOPED_TRACE(reader);
  TempDir scripts;
  const std::string script = scripts.File("dump.py");
  ::xb::testing::WriteAll(script,
                          TBytes(kDumpScript, kDumpScript + std::string(kDumpScript).size()));
  std::string out;
  const int status = ::xb::testing::RunCommand(
      std::string(kPython) + " " + script + " " + reader + " '" + table_path + "' 2>&1", &out);
  ASSERT_EQ(status, 0) << out;

  std::vector<ExpectedRecord> expected = file_order;
  if (reader == "dbfread") {
    std::stable_partition(expected.begin(), expected.end(),
                          [](const ExpectedRecord& r) { return !r.deleted; });
  }
  std::vector<JsonValue> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos)
      end = out.size();
    const std::string line = out.substr(start, end - start);
    if (!line.empty())
      lines.push_back(::xb::testing::ParseJson(line));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), expected.size()) << out;
  for (std::size_t r = 0; r < expected.size(); ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const JsonValue* deleted = lines[r].Find("deleted");
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->boolean, expected[r].deleted);
    const JsonValue* values = lines[r].Find("v");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->members.size(), d.fields.size());
    for (std::size_t f = 0; f < d.fields.size(); ++f) {
      const PeerField& field = d.fields[f];
      const JsonValue* got = values->Find(field.name);
      ASSERT_NE(got, nullptr) << field.name;
      std::string want = expected[r].values[f];
      std::string have = got->IsNull() ? "null" : got->text;
      if (field.type == 'C') {
        // python-dbf keeps the trailing blanks of character fields, dbfread drops them.
        have.erase(have.find_last_not_of(' ') + 1);
      }
      if (reader == "dbf" && d.format == dfFoxPro2 && field.type == 'G' &&
          have.rfind("error:TypeError", 0) == 0) {
        // python-dbf 0.96 cannot hand out FoxPro 2 general fields (it decodes bytes as
        // text); dbfread checks them.
        continue;
      }
      if (reader == "dbfread" && d.format != dfdBaseIII && d.format != dfFoxPro2 &&
          d.format != dfVisualFoxPro && field.type == 'M' && have.size() == want.size() + 8) {
        // dbfread's dBase IV memo reader takes the length word for the data length,
        // although it counts the 8-byte block header too: 8 more bytes come along.
        have.resize(want.size());
      }
      EXPECT_EQ(have, want) << field.name << " (" << field.type << ")";
    }
  }
}

bool PythonModule(const char* module) {
  std::string out;
  return ::xb::testing::RunCommand(std::string(kPython) + " -c 'import " + module + "' 2>&1",
                                   &out) == 0;
}

void RunDialect(const Dialect& d) {
  SCOPED_TRACE(d.name);
  TempDir dir;
  const std::string table_path = dir.File("peer.dbf");
  ::xb::testing::WriteAll(table_path,
                          EmptyTable(d.version, d.flags, d.fields, d.format == dfVisualFoxPro));
  {
    std::unique_ptr<TDBFMemoFile> memo;
    if (d.format == dfdBaseIII) {
      memo = std::make_unique<TDBFMemoFile>();
    } else if (std::string(d.memo_ext) == ".dbt") {
      memo = std::make_unique<TDBFIVMemo>();
    } else {
      memo = std::make_unique<TDBFFoxProMemo>();
    }
    memo->Create(DefaultFileSystem(), dir.File(std::string("peer") + d.memo_ext), true, false,
                 d.memo_block_size);
  }

  std::vector<ExpectedRecord> file_order;
  {
    std::unique_ptr<TDBFDBase> table =
        CreateDBFTable(d.format, DefaultFileSystem(), dir.path().string(), "peer.dbf");
    table->Open();
    ASSERT_NE(table->MemoFile(), nullptr);
    for (int n = 1; n <= 3; ++n) {
      std::vector<PeerValue> row = Row(d, n);
      TVirtualValues values;
      for (const PeerValue& v : row)
        values.push_back(v.value);
      table->InsertRecord(values);
      ExpectedRecord rec{false, {}};
      for (const PeerValue& v : row)
        rec.values.push_back(v.read);
      file_order.push_back(rec);
    }
    // Record 2 gets new values in every field but the date; its memo grows.
    std::vector<PeerValue> edit = Row(d, 1);
    for (std::size_t f = 0; f < d.fields.size(); ++f) {
      if (d.fields[f].type == 'D')
        edit[f] = Row(d, 2)[f];
      if (d.fields[f].type == 'C')
        edit[f] = Text("Edited");
      if (d.fields[f].type == 'M')
        edit[f] = Text(LongText("edited", 40));
    }
    TVirtualValues values;
    for (const PeerValue& v : edit)
      values.push_back(v.value);
    table->SetRecNo(1);
    table->EditRecord(values);
    file_order[1].values.clear();
    for (const PeerValue& v : edit)
      file_order[1].values.push_back(v.read);
    // Record 3 is deleted.
    table->SetRecNo(2);
    table->SetRecordDeleted(true);
    file_order[2].deleted = true;
  }

  for (const char* reader : d.readers) {
    if (!PythonModule(reader)) {
      GTEST_SKIP() << "python3 module " << reader
                   << " is missing (Debian python3-dbfread / python3-dbf; tools/setup.sh)";
    }
    CheckReader(reader, table_path, d, file_order);
  }
}

const std::vector<PeerField> kDBaseFields = {
    {"NAME", 'C', 20, 0}, {"QTY", 'N', 10, 2}, {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},
    {"NOTE", 'M', 10, 0}, {"BIG", 'N', 20, 0}, {"WHOLE", 'N', 4, 0},
};

TEST(PeerReadback, DBaseIII) {
  RunDialect({"dBase III", dfdBaseIII, 0x83, 0x00, ".dbt", 0, kDBaseFields, {"dbfread", "dbf"}});
}

// dbfread reads dBase IV memo files with 512-byte blocks whatever the header says.
TEST(PeerReadback, DBaseIV) {
  std::vector<PeerField> fields = kDBaseFields;
  fields.push_back({"PRICE", 'F', 12, 3});
  RunDialect({"dBase IV", dfdBaseV, 0x8B, 0x00, ".dbt", 512, fields, {"dbfread"}});
}

TEST(PeerReadback, FoxPro2) {
  std::vector<PeerField> fields = kDBaseFields;
  fields.push_back({"PRICE", 'F', 12, 3});
  fields.push_back({"PIC", 'G', 10, 0});
  RunDialect({"FoxPro 2", dfFoxPro2, 0xF5, 0x00, ".fpt", 0, fields, {"dbfread", "dbf"}});
}

TEST(PeerReadback, VisualFoxPro) {
  const std::vector<PeerField> fields = {
      {"NAME", 'C', 20, 0},  {"QTY", 'N', 10, 2}, {"PRICE", 'F', 12, 3}, {"DAY", 'D', 8, 0},
      {"OK", 'L', 1, 0},     {"NOTE", 'M', 4, 0}, {"PIC", 'G', 4, 0},    {"CNT", 'I', 4, 0},
      {"AMOUNT", 'Y', 8, 4}, {"WHEN", 'T', 8, 0}, {"RATIO", 'B', 8, 2},  {"BIG", 'N', 20, 0},
  };
  RunDialect({"Visual FoxPro", dfVisualFoxPro, 0x30, 0x02, ".fpt", 0, fields, {"dbfread", "dbf"}});
}

}  // namespace
}  // namespace xb
