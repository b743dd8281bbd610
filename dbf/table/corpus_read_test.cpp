// Every table of the real-file corpus, read through the table classes, against the rows an
// independent reader took from the same files (corpus/expected/**.jsonl, normalised as the
// corpus README describes).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "contract/codepage.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/file_system.h"
#include "contract/variant.h"
#include "dbf/table/dbf_dbase.h"
#include "dbf/table/dbf_table_factory.h"
#include "testing/jsonl.h"
#include "testing/test_util.h"

namespace xb {
namespace {

using ::xb::testing::JsonValue;

// The reference file's codec as an iconv name.
std::string IconvName(const std::string& codec) {
  // Upper-casing alone would give LATIN-1 here, so this codec gets its full standard name; other
  // codecs need only the upper-casing below.
  if (codec == "latin-1")
    return "ISO-8859-1";
  std::string upper;
  for (char c : codec)
    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;  // cp437 -> CP437, cp1252 -> CP1252, ...
}

std::string Bytes(const TBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Takes two digits at a time, so "0d1a" becomes the bytes 0D 1A. The bound i + 1 leaves a last
// unpaired digit out instead of reading past the end.
std::string FromHexText(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  // The unsigned loop variable matters: a byte such as 0xE9 prints as \xe9, while a negative char
  // would be widened to a much longer number. The 60-byte limit applies to the input, so the
  // escaped text can be longer.
  for (unsigned char c : bytes.substr(0, 60)) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  if (bytes.size() > 60)
    out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// A decimal number in a canonical text: sign, digits without leading or trailing zeros,
// and the power of ten of the last digit ("-12.50" -> "-125e-1", "0" -> "0").
std::optional<std::string> CanonicalDecimal(std::string text) {
  // For a text of blanks only, find_first_not_of returns npos and the whole text is erased; the
  // next line then computes npos + 1 = 0, which is harmless on an empty string.
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of(' ') + 1);
  if (text.empty())
    return std::nullopt;
  bool negative = false;
  std::size_t pos = 0;
  if (text[pos] == '+' || text[pos] == '-')
    negative = text[pos++] == '-';
  std::string digits;
  long exponent = 0;
  bool seen_point = false;
  bool any_digit = false;
  // Gathers the digits without the point and lowers the exponent for each one behind it: "-12.50"
  // leaves "1250" with exponent -2, and dropping the last zero below makes that "125" with -1. A
  // second point ends the loop like any other foreign character.
  for (; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c >= '0' && c <= '9') {
      digits += c;
      any_digit = true;
      if (seen_point)
        --exponent;
    } else if (c == '.' && !seen_point) {
      seen_point = true;
    } else {
      break;
    }
  }
  if (!any_digit)
    return std::nullopt;
  // Whatever stopped the loop must be an exponent that runs to the end of the text. "12abc" is
  // therefore no number, while "1.5e3" gives digits "15" with exponent -1 + 3 = 2.
  if (pos < text.size()) {
    if (text[pos] != 'e' && text[pos] != 'E')
      return std::nullopt;
    char* end = nullptr;
    const long e = std::strtol(text.c_str() + pos + 1, &end, 10);
    if (end != text.c_str() + text.size())
      return std::nullopt;
    exponent += e;
  }
  // A zero value loses all its digits here and returns without its sign, so "-0.00" and "0"
  // compare equal. This return also guarantees the loop below a non-zero digit to stop at.
  digits.erase(0, digits.find_first_not_of('0'));
  if (digits.empty())
    return std::string("0");
  while (digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  return (negative ? "-" : "") + digits + "e" + std::to_string(exponent);
}

// The argument counts ten-thousandths, so 12345 becomes "1.2345". The sign is printed apart from
// the magnitude because -5 has a whole part of 0, which could not carry it: the result is
// "-0.0005".
std::string CurrencyText(std::int64_t scaled) {
  const bool negative = scaled < 0;
  // Adding 1 before negating and again afterwards keeps the smallest 64-bit value from
  // overflowing, since its magnitude does not fit a signed integer.
  const std::uint64_t magnitude =
      negative ? static_cast<std::uint64_t>(-(scaled + 1)) + 1 : static_cast<std::uint64_t>(scaled);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 10000),
                static_cast<unsigned long long>(magnitude % 10000));
  return buf;
}

// "yyyy-mm-dd" or "yyyy-mm-dd hh:mm:ss" with the milliseconds rounded to the nearest second,
// halves to even, as the reference rows give date-times.
std::string DateTimeText(TDateTime value, bool with_time) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  char buf[40];
  if (!with_time) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, mo, d);
    return buf;
  }
  long seconds = h * 3600L + mi * 60L + s;
  // The parity of the seconds decides an exact half: 10:00:01.500 goes up to 10:00:02, and
  // 10:00:02.500 stays at 10:00:02.
  if (ms > 500 || (ms == 500 && seconds % 2 == 1))
    ++seconds;
  // Rounding up 23:59:59.600 reaches 86400, which would print as 24:00:00. Going through the day
  // number moves to the next date and takes care of month and year ends.
  if (seconds == 86400) {
    JulianDayNumberToDate(DateToJulianDayNumber(y, mo, d) + 1, y, mo, d);
    seconds = 0;
  }
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02ld:%02ld:%02ld", y, mo, d, seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return buf;
}

// The engine's value of one field, or the error it raised.
struct EngineValue {
  bool raised = false;  // GetFieldNull or GetFieldValue raised
  std::string error;    // its message
  bool null = false;    // reported NULL
  Variant value;
};

// Asks for NULL first and fetches the value only when the answer is no. An empty or null variant
// also counts as NULL, so Compare has a single flag to test. Engine errors are stored rather than
// passed on, because for some reference values an error is the right result.
EngineValue ReadField(TDBFDBase& table, int field_no) {
  EngineValue v;
  try {
    v.null = table.GetFieldNull(field_no);
    if (!v.null) {
      v.value = table.GetFieldValue(field_no);
      v.null = v.value.IsEmptyOrNull();
    }
  } catch (const Exception& e) {
    v.raised = true;
    v.error = e.what();
  }
  return v;
}

// The by-reference test comes first, as a memo may arrive as a blob object, as a byte array or as
// text; all three are reduced to the same raw bytes.
std::string EngineBytes(const Variant& value) {
  if (value.IsByRef())
    return Bytes(value.AsBlob()->AsBytes());
  if (value.VarType() == varArrayByte)
    return Bytes(value.AsBytes());
  return value.AsAnsiString();
}

// Compares one value; returns "" when it matches, else what differs.
std::string Compare(const JsonValue& expected, const EngineValue& got, char type,
                    const std::string& codepage) {
  // Builds the "got ..." half of the messages. It catches conversion errors itself because the
  // handler at the end of Compare calls it too, and an error raised there would leave the
  // function.
  const auto describe = [&]() -> std::string {
    if (got.raised)
      return "error \"" + got.error + "\"";
    if (got.null)
      return "NULL";
    try {
      return "\"" + Printable(EngineBytes(got.value)) + "\" (vartype " +
             std::to_string(got.value.VarType()) + ")";
    } catch (const Exception& e) {
      return std::string("unprintable: ") + e.what();
    }
  };
  // Values that plain JSON cannot express come as an object whose first member is the marker, with
  // its name telling the kind and its value the content. Plain values leave the name empty and
  // pass by all the marker tests.
  const JsonValue* marker = expected.kind == JsonValue::Kind::kObject && !expected.members.empty()
                                ? &expected.members.front().second
                                : nullptr;
  const std::string marker_name =
      marker != nullptr ? expected.members.front().first : std::string();

  if (marker_name == "$error") {
    // The memo is not in the files: an error is the only sound answer.
    return got.raised ? "" : "expected an error (" + marker->text + "), got " + describe();
  }
  if (marker_name == "$invalid") {
    // No made-up value: NULL or a conversion error. Numeric fields hand their text to the
    // caller, which converts it: that conversion must fail.
    if (got.raised || got.null)
      return "";
    if ((type == 'N' || type == 'F') && got.value.IsText()) {
      try {
        return "text \"" + got.value.AsAnsiString() + "\" converts to the number " +
               std::to_string(got.value.AsDouble());
      } catch (const EConvertError&) {
        return "";
      }
    }
    return "expected no value for invalid \"" + marker->text + "\", got " + describe();
  }
  // The order counts: the two markers that accept an error have been dealt with, so from here on
  // an error is a difference and the code below can rely on there being none.
  if (got.raised)
    return "unexpected error \"" + got.error + "\"";
  if (expected.IsNull())
    return got.null ? "" : "expected NULL, got " + describe();
  const bool text_field = type == 'C' || type == 'V';
  if (got.null) {
    // Empty text is NULL in this system's reading of a character field.
    if (text_field && expected.kind == JsonValue::Kind::kString && expected.text.empty())
      return "";
    return "expected a value, got NULL";
  }

  try {
    // Bytes given in hex are compared exactly, with no code page conversion and no trimming of
    // blanks.
    if (marker_name == "$hex") {
      const std::string want = FromHexText(marker->text);
      const std::string have = EngineBytes(got.value);
      return have == want ? ""
                          : "bytes differ: expected \"" + Printable(want) + "\", got \"" +
                                Printable(have) + "\"";
    }
    if (marker_name == "$decimal") {
      const std::optional<std::string> want = CanonicalDecimal(marker->text);
      const Variant& v = got.value;
      // A binary floating value is compared with the double nearest to the reference text, without
      // tolerance. Other values are compared as canonical decimals, so "12.50" matches "12.5"
      // without a detour through a double.
      if (v.VarType() == varDouble || v.VarType() == varSingle) {
        const double expected_double = std::strtod(marker->text.c_str(), nullptr);
        return v.AsDouble() == expected_double
                   ? ""
                   : "number differs: expected " + marker->text + ", got " + v.AsAnsiString();
      }
      const std::string have_text =
          v.VarType() == varCurrency ? CurrencyText(v.AsCurrency()) : v.AsAnsiString();
      return CanonicalDecimal(have_text) == want
                 ? ""
                 : "number differs: expected " + marker->text + ", got " + have_text;
    }
    switch (expected.kind) {
      case JsonValue::Kind::kBool:
        return got.value.AsBoolean() == expected.boolean ? ""
                                                         : "logical differs: got " + describe();
      case JsonValue::Kind::kNumber: {
        if (type == 'I' || type == '+') {
          return got.value.AsInt64() == std::stoll(expected.text)
                     ? ""
                     : "integer differs: expected " + expected.text + ", got " + describe();
        }
        // Currency is compared in decimal form: the four places of "1.5000" and a reference of 1.5
        // both reduce to "15e-1".
        if (type == 'Y') {
          const Variant& v = got.value;
          const std::string have =
              v.VarType() == varCurrency ? CurrencyText(v.AsCurrency()) : v.AsAnsiString();
          return CanonicalDecimal(have) == CanonicalDecimal(expected.text)
                     ? ""
                     : "currency differs: expected " + expected.text + ", got " + have;
        }
        const double want = std::strtod(expected.text.c_str(), nullptr);
        return got.value.AsDouble() == want ? ""
                                            : "double differs: expected " + expected.text +
                                                  ", got " + got.value.AsAnsiString();
      }
      case JsonValue::Kind::kString: {
        if (type == 'D' || type == 'T' || type == '@') {
          const bool with_time = type != 'D';
          // Values held as a date or a number are formatted like the reference; anything else is
          // compared as the text the engine returned.
          const std::string have = got.value.VarType() == varDate || got.value.IsNumeric()
                                       ? DateTimeText(got.value.AsDateTime(), with_time)
                                       : got.value.AsAnsiString();
          return have == expected.text
                     ? ""
                     : "date differs: expected " + expected.text + ", got " + have;
        }
        // The reference text is UTF-8, the engine's bytes are in the table's code page. Converting
        // the expected side leaves the engine's bytes untouched for the comparison.
        const std::string want = ConvertCodePage(expected.text, "UTF-8", codepage);
        std::string have = EngineBytes(got.value);
        // Only fixed-width character fields lose their padding. The explicit length 2 is needed to
        // get the zero byte into the set, as a plain literal would end before it. A field of
        // padding only gives npos + 1 = 0 and is emptied.
        if (type == 'C')
          have.erase(have.find_last_not_of(std::string(" \0", 2)) + 1);
        return have == want ? ""
                            : "text differs: expected \"" + Printable(want) + "\", got \"" +
                                  Printable(have) + "\"";
      }
      // An object with an unknown marker, or another kind of JSON value, lands here and is
      // reported instead of passing unnoticed.
      default:
        return "unexpected reference value";
    }
  } catch (const Exception& e) {
    // A failed conversion counts as a difference of this one field, so the rest of the table is
    // still compared.
    return std::string("cannot compare: ") + e.what() + " for " + describe();
  }
}

struct TableOutcome {
  std::vector<std::string> faults;  // what differs, first ones only
  int fault_count = 0;
  int values = 0;
};

void Fault(TableOutcome& outcome, const std::string& text) {
  // The count rises for every fault, but only the first eight texts are kept; a ninth shows up in
  // the total alone.
  if (outcome.fault_count++ < 8)
    outcome.faults.push_back(text);
}

// The first reference line names the encoding, and line n after it describes record n. Faults are
// collected rather than asserted, so one bad field does not hide the others; only a missing
// encoding or a failed open ends the check at once.
TableOutcome CheckTable(const std::filesystem::path& table_path, const std::string& /*relative*/,
                        const std::vector<JsonValue>& lines) {
  TableOutcome outcome;
  if (lines.empty() || lines[0].Find("_encoding") == nullptr) {
    Fault(outcome, "reference file has no _encoding line");
    return outcome;
  }
  const std::string codepage = IconvName(lines[0].Find("_encoding")->text);

  TFileSystem& fs = DefaultFileSystem();
  std::unique_ptr<TDBFDBase> table;
  try {
    table = CreateDBFTable(DBFFormatOfFile(fs, table_path.string()), fs,
                           table_path.parent_path().string(), table_path.filename().string());
    // Must come before Open, which picks the file mode, for the table and its memo file alike,
    // from this flag.
    table->SetReadOnly(true);
    table->Open();
  } catch (const Exception& e) {
    Fault(outcome, std::string("open failed: ") + e.what());
    return outcome;
  }

  // Field names, _NullFlags left out, repeated names numbered as the reference does.
  std::vector<int> fields;
  std::vector<std::string> names;
  std::map<std::string, int> seen;
  for (int f = 0; f < table->GetFieldCount(); ++f) {
    if (table->IsNullMaskFeild(f))
      continue;
    std::string name = table->GetFieldName(f);
    // The first field of a name keeps it and the second becomes "NAME#2". Because skipped fields
    // shift the positions, `fields` keeps the engine's own number beside each name.
    const int n = ++seen[name];
    if (n > 1)
      name += "#" + std::to_string(n);
    fields.push_back(f);
    names.push_back(name);
  }

  const int record_lines = static_cast<int>(lines.size()) - 1;
  int rec = 0;
  // The count is asked for again on each pass because ReadRecord can lower it. SetRecNo counts
  // from 0, while the reference and the messages count from 1.
  for (; rec < table->GetRecordCount(); ++rec) {
    table->SetRecNo(rec);
    try {
      table->ReadRecord();
    } catch (const Exception& e) {
      Fault(outcome, "record " + std::to_string(rec + 1) + ": " + e.what());
      break;
    }
    if (rec >= table->GetRecordCount())
      break;  // the file ended early (0x1A recovery)
    // Records past the end of the reference are still read, though not compared, so that the final
    // count tells how many the engine sees.
    if (rec >= record_lines)
      continue;
    const JsonValue& row = lines[static_cast<std::size_t>(rec) + 1];
    const std::string where = "record " + std::to_string(rec + 1);
    const JsonValue* recno = row.Find("_recno");
    if (recno == nullptr || std::stoi(recno->text) != rec + 1)
      Fault(outcome, where + ": _recno differs");
    const JsonValue* deleted = row.Find("_deleted");
    if (deleted == nullptr || deleted->boolean != table->GetRecordDeleted())
      Fault(outcome, where + ": deletion flag differs");
    // The 2 stands for _recno and _deleted, which precede the fields in each row. With unequal
    // counts the pairing by position below would be meaningless, or run past the end of the row.
    if (row.members.size() != fields.size() + 2) {
      Fault(outcome, where + ": " + std::to_string(fields.size()) + " fields, reference has " +
                         std::to_string(row.members.size() - 2));
      continue;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& [key, expected] = row.members[i + 2];
      // The name is checked before the value, so a shifted column is reported as such and not as a
      // wrong value. The key is converted because the engine returns names as bytes in the table's
      // code page.
      if (ConvertCodePage(key, "UTF-8", codepage) != names[i]) {
        Fault(outcome, where + ": field " + std::to_string(i) + " is named \"" +
                           Printable(names[i]) + "\", reference \"" + key + "\"");
        continue;
      }
      const char type = table->GetFieldType(fields[i]);
      const std::string diff = Compare(expected, ReadField(*table, fields[i]), type, codepage);
      ++outcome.values;
      if (!diff.empty())
        Fault(outcome, where + " " + key + " (" + std::string(1, type) + "): " + diff);
    }
  }
  // `rec` is now the number of records the engine delivered. After a read error it is the index of
  // the failed record, so a table cut short is normally reported here as well.
  if (rec != record_lines)
    Fault(outcome, "engine sees " + std::to_string(rec) + " records, reference has " +
                       std::to_string(record_lines));
  return outcome;
}

TEST(CorpusRead, EveryTableMatchesTheReferenceRows) {
  XB_SKIP_WITHOUT_CORPUS();
  const std::filesystem::path corpus = ::xb::testing::CorpusDir();
  const std::filesystem::path expected_root = corpus / "expected";
  std::vector<std::filesystem::path> references;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(expected_root))
    if (entry.is_regular_file() && entry.path().extension() == ".jsonl")
      references.push_back(entry.path());
  // Directory iteration has no defined order; sorting keeps the reports of two runs comparable.
  std::sort(references.begin(), references.end());
  // Without this an empty folder would end the loop below with nothing compared.
  ASSERT_FALSE(references.empty());

  int tables = 0;
  int values = 0;
  std::vector<std::string> failing;
  for (const auto& reference : references) {
    std::filesystem::path relative = std::filesystem::relative(reference, expected_root);
    relative.replace_extension();  // "x.dbf.jsonl" -> "x.dbf"
    SCOPED_TRACE(relative.string());
    const TableOutcome outcome = CheckTable(corpus / relative, relative.string(),
                                            ::xb::testing::ReadJsonLines(reference.string()));
    ++tables;
    values += outcome.values;
    if (outcome.fault_count > 0) {
      failing.push_back(relative.string());
      std::string text =
          relative.string() + ": " + std::to_string(outcome.fault_count) + " difference(s)";
      for (const std::string& f : outcome.faults)
        text += "\n    " + f;
      // ADD_FAILURE records the failure and carries on, so one run reports every differing table.
      ADD_FAILURE() << text;
    }
  }
  std::cout << "[ corpus ] " << tables << " tables, " << values << " values compared, "
            << failing.size() << " table(s) differ\n";
  // Guards against a corpus that has shrunk: a run over a handful of matching tables must not
  // count as a pass.
  EXPECT_GE(tables, 100);
}

}  // namespace
}  // namespace xb
