// dbfsql prints every real table of the corpus in JSON Lines equal to the reference rows
// (corpus README: "Comparing an engine reading with the rows"). SQL returns live records
// only, in file order, so the reference's deleted records are left out and _recno /
// _deleted are not compared. Each table is copied with its memo and index files into a
// folder of its own (a corpus folder holds many tables, and the files are read-only); a
// container's .DBC / .DCT / .DCX become .dbf / .fpt / .cdx there, since the engine serves
// *.dbf files.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/dbfsql_test_util.h"
#include "contract/codepage.h"
#include "testing/jsonl.h"
#include "testing/test_util.h"

namespace xb::cli {
namespace {

namespace fs = std::filesystem;
using ::xb::testing::JsonValue;

std::string Lower(std::string s) {
  for (char& c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The iconv name of a Python codec name of the reference files.
std::string IconvName(const std::string& codec) {
  if (codec == "latin-1" || codec == "latin1")
    return "ISO-8859-1";
  std::string out = codec;
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A decimal text in a canonical form: sign, integer digits without leading zeros,
// fraction without trailing zeros ("-0012.50" -> "-12.5", "0.0" -> "0"). Exponents are
// expanded. Empty when the text is no number.
std::string CanonicalDecimal(const std::string& text) {
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  long exponent = 0;
  const std::size_t e = s.find_first_of("eE");
  if (e != std::string::npos) {
    exponent = std::strtol(s.c_str() + e + 1, nullptr, 10);
    s.erase(e);
  }
  std::string digits;
  long point = -1;
  for (const char c : s) {
    if (c == '.') {
      if (point >= 0)
        return "";
      point = static_cast<long>(digits.size());
    } else if (c >= '0' && c <= '9') {
      digits += c;
    } else {
      return "";
    }
  }
  if (digits.empty())
    return "";
  if (point < 0)
    point = static_cast<long>(digits.size());
  point += exponent;
  while (point < 0) {
    digits.insert(0, "0");
    ++point;
  }
  while (static_cast<long>(digits.size()) < point)
    digits += '0';
  std::string integer = digits.substr(0, static_cast<std::size_t>(point));
  std::string fraction = digits.substr(static_cast<std::size_t>(point));
  integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (integer.empty())
    integer = "0";
  std::string out = integer + (fraction.empty() ? "" : "." + fraction);
  if (negative && out != "0")
    out = "-" + out;
  return out;
}

std::string Show(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::kNull:
      return "null";
    case JsonValue::Kind::kBool:
      return v.boolean ? "true" : "false";
    case JsonValue::Kind::kNumber:
      return v.text;
    case JsonValue::Kind::kString:
      return "\"" + v.text.substr(0, 60) + (v.text.size() > 60 ? "..." : "") + "\"";
    case JsonValue::Kind::kObject:
      return v.members.empty() ? "{}"
                               : "{" + v.members[0].first + ": " + Show(v.members[0].second) + "}";
    default:
      return "[...]";
  }
}

// "" when dbfsql's value `got` agrees with the reference value `want`, else what differs.
std::string CompareValue(const JsonValue& want, const JsonValue& got, const std::string& codepage) {
  const auto differs = [&]() { return "expected " + Show(want) + ", got " + Show(got); };
  if (want.kind == JsonValue::Kind::kObject && !want.members.empty()) {
    const std::string& marker = want.members[0].first;
    const JsonValue& inner = want.members[0].second;
    if (marker == "$invalid" || marker == "$error") {
      // The value is not in the files: NULL is sound, any value is made up.
      return got.IsNull() ? "" : differs();
    }
    if (marker == "$decimal") {
      if (got.kind != JsonValue::Kind::kNumber && got.kind != JsonValue::Kind::kString)
        return differs();
      return CanonicalDecimal(got.text) == CanonicalDecimal(inner.text) ? "" : differs();
    }
    if (marker == "$hex") {
      if (got.kind != JsonValue::Kind::kString)
        return differs();
      if (got.text == inner.text)
        return "";
      // A text memo holding bytes (pictures): the connection hands it over as text decoded
      // from the code page, so bytes the code page has no character for arrive as U+FFFD.
      // Every other byte must arrive as its character.
      std::string bytes;
      for (std::size_t i = 0; i + 1 < inner.text.size(); i += 2)
        bytes += static_cast<char>(std::stoi(inner.text.substr(i, 2), nullptr, 16));
      return Utf16ToUtf8(AnsiToUnicode(bytes, codepage)) == got.text ? "" : differs();
    }
    return differs();
  }
  if (want.kind != got.kind && !(want.kind == JsonValue::Kind::kString && want.text.empty()))
    return differs();
  switch (want.kind) {
    case JsonValue::Kind::kNull:
      return "";
    case JsonValue::Kind::kBool:
      return want.boolean == got.boolean ? "" : differs();
    case JsonValue::Kind::kNumber: {
      // Integers and currency exactly; doubles (B, O) as doubles.
      if (CanonicalDecimal(want.text) == CanonicalDecimal(got.text))
        return "";
      return std::strtod(want.text.c_str(), nullptr) == std::strtod(got.text.c_str(), nullptr)
                 ? ""
                 : differs();
    }
    case JsonValue::Kind::kString: {
      if (got.text == want.text)
        return "";
      // Empty text is NULL in this system's reading of a character field.
      if (got.IsNull() && want.text.empty())
        return "";
      // C values lose their trailing blanks and NULs in the reference.
      std::string trimmed = got.text;
      trimmed.erase(trimmed.find_last_not_of(std::string(" \0", 2)) + 1);
      return trimmed == want.text ? "" : differs();
    }
    default:
      return differs();
  }
}

// Companion files of a table: same name without extension, any letter case.
void CopyTable(const fs::path& table, const fs::path& into, std::string& name) {
  const bool container = Lower(table.extension().string()) == ".dbc";
  name = table.stem().string();
  for (const auto& entry : fs::directory_iterator(table.parent_path())) {
    if (!entry.is_regular_file())
      continue;
    const fs::path& p = entry.path();
    if (Lower(p.stem().string()) != Lower(name))
      continue;
    std::string ext = Lower(p.extension().string());
    if (container) {
      if (ext == ".dbc")
        ext = ".dbf";
      else if (ext == ".dct")
        ext = ".fpt";
      else if (ext == ".dcx")
        ext = ".cdx";
      else
        continue;
    } else if (ext == ".dbc" || ext == ".dct" || ext == ".dcx") {
      continue;
    }
    if (p == table)
      ext = ".dbf";
    fs::copy_file(p, into / (name + ext));
  }
}

std::string Quote(const std::string& name) {
  std::string out = "\"";
  for (const char c : name)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

struct TableOutcome {
  std::vector<std::string> faults;
  int fault_count = 0;
  int rows = 0;
  bool refused = false;   // one of kExpectedRefusals
  bool own_page = false;  // read with the code page the table declares
};

// Tables whose reference reading uses a page that maps every byte instead of the one
// their language-driver byte declares.
constexpr const char* kOtherCodecTables[] = {
    "luads__php-xbase/tests/Resources/dBase/dBaseIV.dbf",
    "luads__php-xbase/tests/Resources/foxpro/Foxpro2.dbf",
    "mkfoss__vulpo/testdata/memopic.dbf",
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); !from.empty() && at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Tables the engine refuses to print, with the first line of dbfsql's message (the copy's
// folder written as DIR). Their reference readings hold values that are not in the files
// ($error: the memo file is missing or too short) or not of their type ($invalid). Any other
// refusal is a fault, and so is one of these printing rows.
struct ExpectedRefusal {
  const char* table;
  const char* message;
};
constexpr ExpectedRefusal kExpectedRefusals[] = {
    {"albfernandez__javadbf/src/test/resources/books.dbf",
     R"(dbfsql: table "books" (books.dbf): Memo file "DIR/books.fpt" of table "DIR/books.dbf" cannot be opened: Cannot open file "DIR/books.fpt". No such file or directory, record 1, field NOTES, bytes "\x17\x00\x00\x00")"},
    {"albfernandez__javadbf/src/test/resources/bug-102/bug102.dbf",
     R"(dbfsql: table "bug102" (bug102.dbf): Memo block 1 lies outside the memo data of DIR/bug102.dbt (512 bytes), record 1, field MemoIndex1, bytes "         1")"},
    {"albfernandez__javadbf/src/test/resources/bug-49/student.dbf",
     R"(dbfsql: table "student" (student.dbf): Memo file "DIR/student.dbt" of table "DIR/student.dbf" cannot be opened: Cannot open file "DIR/student.dbt". No such file or directory, record 1, field address, bytes "         1")"},
    {"infused__dbf/fixtures/dbase_83_missing_memo.dbf",
     R"(dbfsql: table "dbase_83_missing_memo" (dbase_83_missing_memo.dbf): Memo file "DIR/dbase_83_missing_memo.dbt" of table "DIR/dbase_83_missing_memo.dbf" cannot be opened: Cannot open file "DIR/dbase_83_missing_memo.dbt". No such file or directory, record 1, field DESC, bytes "         1")"},
    {"infused__dbf/fixtures/dbase_8c.dbf",
     R"(dbfsql: table "dbase_8c" (dbase_8c.dbf): Memo file "DIR/dbase_8c.dbt" of table "DIR/dbase_8c.dbf" cannot be opened: Cannot open file "DIR/dbase_8c.dbt". No such file or directory, record 1, field Description, bytes "       834")"},
    {"luads__php-xbase/tests/Resources/socios.dbf",
     R"(dbfsql: table "socios" (socios.dbf): Could not convert variant "1,200.00" of type (String) into type (Double), record 2, field SALARIO, bytes "1,200.00")"},
    {"olemb__dbfread/examples/files/invalid_value.dbf",
     R"(dbfsql: table "invalid_value" (invalid_value.dbf): 'NotAYear' is not a valid date, record 1, field BIRTHDATE, bytes "NotAYear")"},
    {"olemb__dbfread/tests/cases/no_memofile.dbf",
     R"(dbfsql: table "no_memofile" (no_memofile.dbf): Memo file "DIR/no_memofile.fpt" of table "DIR/no_memofile.dbf" cannot be opened: Cannot open file "DIR/no_memofile.fpt". No such file or directory, record 1, field MEMO, bytes "\x01\x00\x00\x00")"},
    {"yortus__DBFFile/test/fixtures/dbase_8b_missing_memo.dbf",
     R"(dbfsql: table "dbase_8b_missing_memo" (dbase_8b_missing_memo.dbf): Memo file "DIR/dbase_8b_missing_memo.dbt" of table "DIR/dbase_8b_missing_memo.dbf" cannot be opened: Cannot open file "DIR/dbase_8b_missing_memo.dbt". No such file or directory, record 1, field MEMO, bytes "         1")"},
};

TableOutcome CheckTable(const fs::path& corpus, const std::string& relative,
                        const std::vector<JsonValue>& lines) {
  TableOutcome outcome;
  auto fault = [&](const std::string& text) {
    if (outcome.fault_count++ < 6)
      outcome.faults.push_back(text);
  };
  if (lines.empty() || lines[0].Find("_encoding") == nullptr) {
    fault("reference has no _encoding line");
    return outcome;
  }
  const std::string codepage = IconvName(lines[0].Find("_encoding")->text);
  bool has_error_marker = false;    // memo content that is not in the files
  bool has_invalid_marker = false;  // field bytes that are no value of their type
  std::vector<const JsonValue*> live;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const JsonValue* deleted = lines[i].Find("_deleted");
    if (deleted == nullptr || !deleted->boolean)
      live.push_back(&lines[i]);
    for (const auto& m : lines[i].members)
      if (m.second.kind == JsonValue::Kind::kObject) {
        has_error_marker = has_error_marker || m.second.Find("$error") != nullptr;
        has_invalid_marker = has_invalid_marker || m.second.Find("$invalid") != nullptr;
      }
  }

  ::xb::testing::TempDir dir;
  std::string name;
  CopyTable(corpus / relative, dir.path(), name);
  // A table that declares its code page (language-driver byte, dBase 7 driver name) is
  // read with it, without --codepage; the others with the page of the reference.
  std::string quoted_name = "'";
  for (const char c : name)
    quoted_name += c == '\'' ? std::string("''") : std::string(1, c);
  quoted_name += "'";
  const testing::TRunResult page = testing::RunDbfsqlProgram(
      {"--format", "csv", dir.path().string(), "select dbf_codepage(" + quoted_name + ")"});
  const std::size_t line_end = page.out.find('\n');
  const std::string shown = line_end == std::string::npos ? "" : page.out.substr(line_end + 1);
  const bool declared = page.status == 0 && shown.find("(language driver") != std::string::npos;
  const std::string declared_page = shown.substr(0, shown.find(' '));
  bool own_page = declared && declared_page == codepage;
  if (declared && !own_page) {
    // The reference reads these with a page that maps every byte rather than the page
    // their byte declares (the corpus README names them).
    const bool documented = std::any_of(std::begin(kOtherCodecTables), std::end(kOtherCodecTables),
                                        [&](const char* t) { return relative == t; });
    if (!documented)
      fault("declares " + shown.substr(0, shown.find('\n')) + " but the reference reads " +
            codepage);
  }
  outcome.own_page = own_page;
  std::vector<std::string> args = {"--format", "jsonl"};
  if (!own_page) {
    args.push_back("--codepage");
    args.push_back(codepage);
  }
  args.push_back(dir.path().string());
  args.push_back("select * from " + Quote(name));
  const testing::TRunResult run = testing::RunDbfsqlProgram(args);
  const std::string message =
      ReplaceAll(run.err.substr(0, run.err.find('\n')), dir.path().string(), "DIR");
  const auto expected = std::find_if(std::begin(kExpectedRefusals), std::end(kExpectedRefusals),
                                     [&](const ExpectedRefusal& e) { return relative == e.table; });
  if (expected != std::end(kExpectedRefusals)) {
    // The reference marks these values as not in the files or not of their type; the engine
    // refuses the query with exactly this message rather than make a value up.
    if (run.status == 0)
      fault("was expected to be refused with: " + std::string(expected->message));
    else if (message != expected->message)
      fault("refused with: " + message + "\n    expected: " + expected->message);
    outcome.refused = true;
    return outcome;
  }
  if (run.status != 0) {
    fault("dbfsql failed (status " + std::to_string(run.status) + "): " + message);
    return outcome;
  }

  std::vector<JsonValue> rows;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\n', start);
    if (end == std::string::npos)
      end = run.out.size();
    try {
      rows.push_back(::xb::testing::ParseJson(run.out.substr(start, end - start)));
    } catch (const std::exception& e) {
      fault(std::string("output is not JSON Lines: ") + e.what());
      return outcome;
    }
    start = end + 1;
  }
  outcome.rows = static_cast<int>(rows.size());
  if (rows.size() != live.size())
    fault("dbfsql printed " + std::to_string(rows.size()) + " rows, the reference has " +
          std::to_string(live.size()) + " live records");
  for (std::size_t r = 0; r < std::min(rows.size(), live.size()); ++r) {
    const JsonValue& want = *live[r];
    const JsonValue& got = rows[r];
    const std::string where = "row " + std::to_string(r + 1) + " (record " +
                              (want.Find("_recno") ? want.Find("_recno")->text : "?") + ")";
    // A table without fields still needs a column in SQL: the engine declares a placeholder
    // "_id", which holds no value of the table.
    if (want.members.size() == 2 && got.members.size() == 1 && got.members[0].first == "_id" &&
        got.members[0].second.IsNull())
      continue;
    if (got.members.size() + 2 != want.members.size()) {
      fault(where + ": " + std::to_string(got.members.size()) + " columns, reference has " +
            std::to_string(want.members.size() - 2));
      continue;
    }
    for (std::size_t c = 0; c < got.members.size(); ++c) {
      const auto& [want_key, want_value] = want.members[c + 2];
      const auto& [got_key, got_value] = got.members[c];
      if (got_key != want_key) {
        fault(where + ": column " + std::to_string(c + 1) + " is \"" + got_key +
              "\", reference \"" + want_key + "\"");
        continue;
      }
      const std::string diff = CompareValue(want_value, got_value, codepage);
      if (!diff.empty())
        fault(where + " " + want_key + ": " + diff);
    }
  }
  return outcome;
}

TEST(DbfsqlCorpus, EveryTablePrintsTheReferenceRowsAsJson) {
  XB_SKIP_WITHOUT_CORPUS();
  const fs::path corpus = ::xb::testing::CorpusDir();
  const fs::path expected_root = corpus / "expected";
  std::vector<fs::path> references;
  for (const auto& entry : fs::recursive_directory_iterator(expected_root))
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
      references.push_back(entry.path());
  std::sort(references.begin(), references.end());
  ASSERT_FALSE(references.empty());

  int compared = 0;
  int refused = 0;
  int own_pages = 0;  // tables read with the code page they declare, without --codepage
  int rows = 0;
  for (const fs::path& reference : references) {
    fs::path relative = fs::relative(reference, expected_root);
    relative.replace_extension();  // "x.dbf.jsonl" -> "x.dbf"
    const TableOutcome outcome =
        CheckTable(corpus, relative.string(), ::xb::testing::ReadJsonLines(reference.string()));
    if (outcome.fault_count > 0) {
      std::string text =
          relative.string() + ": " + std::to_string(outcome.fault_count) + " difference(s)";
      for (const std::string& f : outcome.faults)
        text += "\n    " + f;
      ADD_FAILURE() << text;
    }
    if (outcome.refused) {
      ++refused;
      continue;
    }
    ++compared;
    own_pages += outcome.own_page ? 1 : 0;
    rows += outcome.rows;
  }
  std::cout << "[ corpus ] " << compared << " tables compared (" << rows << " rows; " << own_pages
            << " read with the code page they declare), " << refused << " refused as expected\n";
  EXPECT_EQ(refused, static_cast<int>(std::size(kExpectedRefusals)));
  EXPECT_GE(compared, 100);
}

}  // namespace
}  // namespace xb::cli
