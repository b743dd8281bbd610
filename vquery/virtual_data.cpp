#include "vquery/virtual_data.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "contract/assert.h"
#include "contract/codepage.h"
#include "contract/date_text.h"
#include "contract/errors.h"
#include "contract/sql_identifier.h"
#include "sqlite/sqlite_command.h"
#include "vquery/messages.h"

namespace xb {

namespace {

bool IsPatternOperation(TVirtualOperation op) {
  return op == kOpLike || op == kOpMatch || op == kOpGlob || op == kOpRegexp;
}

// The text of a text value as 8-bit system code page text.
std::string TextOf(const Variant& v) {
  if (v.VarType() == varOleStr)
    return UnicodeToAnsi(v.AsWideString());
  return v.AsAnsiString();
}

// The UTF-8 bytes of a text value.
TBytes Utf8BytesOf(const Variant& v) {
  const std::string utf8 = Utf16ToUtf8(v.AsWideString());
  return TBytes(utf8.begin(), utf8.end());
}

std::string Utf8Of(const Variant& v) {
  return Utf16ToUtf8(v.AsWideString());
}

// A number read the way SQLite reads a text under numeric affinity: blanks around it, an
// optional sign, digits with an optional point, an optional exponent. Anything else (hex,
// "inf", a trailing word) is no number and stays text for SQLite.
struct ParsedNumber {
  bool is_integer;  // no point, no exponent and within 64 bits
  std::int64_t i;   // the value when is_integer
  double d;         // the value
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::optional<ParsedNumber> ParseSQLiteNumber(std::string_view whole) {
  std::size_t b = 0;
  std::size_t e = whole.size();
  while (b < e && IsSpace(whole[b]))
    ++b;
  while (e > b && IsSpace(whole[e - 1]))
    --e;
  const std::string_view text = whole.substr(b, e - b);
  std::size_t p = 0;
  if (p < text.size() && (text[p] == '+' || text[p] == '-'))
    ++p;
  std::size_t digits = 0;
  bool integer = true;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    ++p;
    ++digits;
  }
  if (p < text.size() && text[p] == '.') {
    integer = false;
    ++p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      ++p;
      ++digits;
    }
  }
  if (digits == 0)
    return std::nullopt;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    integer = false;
    ++p;
    if (p < text.size() && (text[p] == '+' || text[p] == '-'))
      ++p;
    std::size_t exponent_digits = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      ++p;
      ++exponent_digits;
    }
    if (exponent_digits == 0)
      return std::nullopt;
  }
  if (p != text.size())
    return std::nullopt;
  const std::string number(text);  // terminated, for strtod and strtoll
  ParsedNumber result{false, 0, std::strtod(number.c_str(), nullptr)};
  if (integer) {
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    if (errno == 0) {
      result.is_integer = true;
      result.i = value;
    }
  }
  return result;
}

// The number as SQLite holds it after numeric affinity. Kept out of line: inlined into
// CompareFieldValue, g++ 12 with the sanitizers reports the Variant's string members as
// maybe uninitialized (a false positive of -Wmaybe-uninitialized).
[[gnu::noinline]] TVirtualValue NumberValue(const ParsedNumber& number) {
  TVirtualValue value;
  if (number.is_integer) {
    value.ValueType = kVirtualInteger;
    value.Value = Variant(number.i);
  } else {
    value.ValueType = kVirtualFloat;
    value.Value = Variant(number.d);
  }
  return value;
}

// Doubles hold every integer up to 2^53 exactly.
constexpr double kExactDoubleLimit = 9007199254740992.0;

// The text SQLite sees for a date, time or date-time column (see the module's xColumn).
std::string DateColumnText(TFieldType t, TDateTime v) {
  if (t == ftDate)
    return FormatDateTimeText("yyyy-mm-dd", v);
  if (t == ftTime)
    return FormatDateTimeText("hh:nn:ss", v);
  return FormatDateTimeText("yyyy-mm-dd hh:nn:ss", v);
}

}  // namespace

bool ReadsAsSQLiteNumber(std::string_view text) {
  return ParseSQLiteNumber(text).has_value();
}

TVirtualData::~TVirtualData() = default;

// ---- scanning ------------------------------------------------------------------------------

bool TVirtualData::GetNextRecord(const TVirtualConstraints& constraints) {
  do {
    if (InternalEOF())
      return false;
    InternalNext();
    if (InternalEOF())
      return false;
  } while (OmitRecord(constraints));
  return true;
}

bool TVirtualData::IsSupportedDataType(TFieldType data_type) const {
  return data_type >= 1 && data_type <= 32;
}

void TVirtualData::DescribeFields(TVirtualTypeList& /*type_list*/) {
  if (!Active())
    throw EVirtualQueryError(vquery_msg::kSourceNotActive);
}

double TVirtualData::PrepareConstraints(const TVirtualConstraints& constraints, int start_index,
                                        int count) {
  double cost = 0;
  for (int i = start_index; i < start_index + count; ++i) {
    const int field = constraints.at(static_cast<std::size_t>(i)).FieldIndex;
    if (field == kRowidFieldIndex) {
      cost += 1;
    } else {
      const TVirtualFieldDesc& desc = field_descs_.at(static_cast<std::size_t>(field));
      cost += (desc.IsKey || desc.IsAutoIncrement) ? 5 : 10;
    }
  }
  if (cost == 0)
    cost = static_cast<double>(field_descs_.size()) * 10;
  return cost;
}

namespace {

// A rowid constraint that names one row: "rowid = <integer>".
const TVirtualConstraint* FindRowidEqual(const TVirtualConstraints& constraints) {
  for (const TVirtualConstraint& c : constraints) {
    if (c.FieldIndex == kRowidFieldIndex && c.Operation == kOpEqual &&
        c.Value.ValueType == kVirtualInteger) {
      return &c;
    }
  }
  return nullptr;
}

}  // namespace

std::int64_t TVirtualData::Open(const TVirtualConstraints& constraints) {
  if (const TVirtualConstraint* rowid = FindRowidEqual(constraints)) {
    // The bookmark is the row, but only when such a row exists: trusting the value would hand
    // SQLite a row that was deleted or never written.
    const std::int64_t bookmark = rowid->Value.Value.AsInt64();
    if (!BookmarkExists(bookmark))
      return -1;
    GotoBookmark(bookmark);
    ReadCurrentRecord();
    if (constraints.size() > 1 && OmitRecord(constraints))
      return -1;
    return bookmark;
  }
  InternalFirst();
  return GetNextRecord(constraints) ? GetBookmark() : -1;
}

std::int64_t TVirtualData::OpenOrdered(const TVirtualConstraints& /*constraints*/,
                                       int /*field_index*/, bool /*descending*/) {
  throw EAssertionFailed("the row source cannot hand its rows in order");
}

std::int64_t TVirtualData::Next(std::int64_t bookmark, const TVirtualConstraints& constraints) {
  if (Eof(bookmark))
    return -1;
  // "rowid = n" names one row: Open returned it, and walking on would only scan the rest.
  if (FindRowidEqual(constraints) != nullptr)
    return -1;
  GotoBookmark(bookmark);
  return GetNextRecord(constraints) ? GetBookmark() : -1;
}

bool TVirtualData::BookmarkExists(std::int64_t bookmark) {
  const TVirtualConstraints none;
  for (std::int64_t b = Open(none); !Eof(b); b = Next(b, none)) {
    if (b == bookmark)
      return true;
  }
  return false;
}

TFieldType TVirtualData::GetFieldType(int index) const {
  return field_descs_.at(static_cast<std::size_t>(index)).DataType;
}

// ---- declaration ---------------------------------------------------------------------------

std::string TVirtualData::GetFieldDataTypeName(const TVirtualFieldDesc& field) const {
  switch (field.DataType) {
    case ftString:
      return "VARCHAR";
    case ftExtString:
      return "EXTVARCHAR";
    case ftWideString:
      return "WVARCHAR";
    case ftExtWideString:
      return "EXTWVARCHAR";
    case ftFixedChar:
      return "CHAR";
    case ftFixedWideChar:
      return "WCHAR";
    case ftInt8:
      return "TINYINT";
    case ftInt16:
      return "SMALLINT";
    case ftInt32:
      return "INTEGER";
    case ftInt64:
      return "BIGINT";
    case ftUInt8:
      return "BYTE";
    case ftUInt16:
      return "WORD";
    case ftUInt32:
      return "LONGWORD";
    case ftUInt64:
      return "UBIGINT";
    case ftSingle:
      return "REAL";
    case ftDouble:
      return field.Scale != 0 ? "NUMERIC" : "FLOAT";
    case ftExtended:
      return "EXTENDED";
    case ftCurrency:
      return "MONEY";
    case ftBCD:
      return "BCD";
    case ftFmtBCD:
      return "FMTBCD";
    case ftDate:
      return "DATE";
    case ftTime:
      return "TIME";
    case ftDateTime:
      return "DATETIME";
    case ftSQLTimeStamp:
      return "TIMESTAMP";
    case ftSQLTimeStampOffset:
      return "TIMESTAMPOFFSET";
    case ftBoolean:
      return "BOOLEAN";
    case ftBytes:
      return "BYTES";
    case ftVarBytes:
      return "VARBYTES";
    case ftExtVarBytes:
      return "EXTVARBYTES";
    case ftMemo:
      return "TEXT";
    case ftWideMemo:
      return "WTEXT";
    case ftObject:
      return "OBJECT";
    case ftArray:
      return "ARRAY";
    case ftTable:
      return "ATABLE";
    case ftGuid:
      return "GUID";
    case ftCursor:
      return "CURSOR";
    case ftXML:
      return "XML";
    default:
      return "BLOB";
  }
}

std::string TVirtualData::GetFieldDefinition(const TVirtualFieldDesc& field) const {
  const std::string name = GetFieldDataTypeName(field);
  const TFieldType t = field.DataType;
  if ((t >= 1 && t <= 6) || (t >= 27 && t <= 29) || t == 38)
    return name + "(" + std::to_string(field.Length) + ")";
  if (t == 16 || t == 19 || t == 20) {
    return name + "(" + std::to_string(field.Length) + ", " + std::to_string(field.Scale) + ")";
  }
  return name;
}

std::string TVirtualData::GetCreateSQL() const {
  if (field_descs_.empty())
    return std::string();
  std::vector<std::string> keys;
  for (const TVirtualFieldDesc& field : field_descs_) {
    if (!field.IsKey)
      continue;
    const std::string name = QuoteIfNeed(Unquote(field.Name));
    bool seen = false;
    for (const std::string& k : keys)
      seen = seen || k == name;
    if (!seen)
      keys.push_back(name);
  }
  std::string sql = "CREATE TABLE VT(";
  for (std::size_t i = 0; i < field_descs_.size(); ++i) {
    const TVirtualFieldDesc& field = field_descs_[i];
    sql += QuoteIfNeed(Unquote(field.Name));
    sql += ' ';
    if (field.Hidden)
      sql += "HIDDEN ";
    sql += GetFieldDefinition(field);
    if (field.IsKey && keys.size() == 1)
      sql += " PRIMARY KEY";
    if (i + 1 < field_descs_.size())
      sql += ", ";
  }
  if (keys.size() >= 2) {
    // The key names are written as the columns are (quoted when needed): a bare name with a
    // blank would make the whole declaration unreadable.
    sql += ", PRIMARY KEY(";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0)
        sql += ", ";
      sql += keys[i];
    }
    sql += ")";
  }
  sql += ")";
  return sql;
}

// ---- quoting -------------------------------------------------------------------------------

bool TVirtualData::FirstCharQuotesNeed(char c) {
  return FirstCharNeedsQuotes(c);
}

bool TVirtualData::NextCharQuotesNeed(char c) {
  return NextCharNeedsQuotes(c);
}

bool TVirtualData::QuotesNeeded(std::string_view name) {
  return NameNeedsQuotes(name);
}

// Brackets, as the SQLite client quotes; a name holding ']' goes in double quotes.
std::string TVirtualData::Quote(std::string_view name) {
  return QuoteName(name, '[');
}

std::string TVirtualData::QuoteIfNeed(std::string_view name) {
  return QuoteNameIfNeeded(name, '[');
}

bool TVirtualData::IsQuoted(std::string_view name) {
  return IsQuotedName(name);
}

std::string TVirtualData::Unquote(std::string_view name) {
  return UnquoteName(name);
}

// ---- values and comparisons ----------------------------------------------------------------

Variant TVirtualData::ValueToVariant(int field_index, const TVirtualValue& value) const {
  const TFieldType t = GetFieldType(field_index);
  const Variant& v = value.Value;
  if (t == ftBCD || t == ftFmtBCD) {
    switch (value.ValueType) {
      case kVirtualNull:
        return Variant(0.0);
      case kVirtualInteger:
        return Variant(static_cast<double>(v.AsInt64()));
      case kVirtualFloat:
        return Variant(v.AsDouble());
      case kVirtualText:
        return Variant(Variant(TextOf(v)).AsDouble());
      default:
        return Variant(v.AsDouble());  // a byte array raises the conversion error
    }
  }
  if (value.ValueType == kVirtualNull)
    return Variant();
  const bool integer = value.ValueType == kVirtualInteger;
  const bool real = value.ValueType == kVirtualFloat;
  const bool text = value.ValueType == kVirtualText;
  const bool blob = value.ValueType == kVirtualBlob;
  if (IsTextType(t)) {
    if (integer)
      return Variant(std::to_string(static_cast<std::int32_t>(v.AsInt64())));
    if (real)
      return Variant(Variant(static_cast<float>(v.AsDouble())).AsAnsiString());
    // Text stays Unicode: sources convert it into their own code page, and the system
    // code page may lack its characters.
    if (text)
      return v.VarType() == varOleStr ? v : Variant(TextOf(v));
    if (blob) {
      const TBytes bytes = v.AsBytes();
      return Variant(Utf8ToUtf16(std::string(bytes.begin(), bytes.end())));
    }
    return Variant();
  }
  if (IsIntegerType(t)) {
    if (integer)
      return Variant(v.AsInt64());
    if (real)
      return Variant(v.AsDouble());
    if (text)
      return Variant(Variant(TextOf(v)).AsInt64());
    return Variant();
  }
  if (IsFloatType(t)) {
    if (integer)
      return Variant(v.AsInt64());
    if (real)
      return Variant(v.AsDouble());
    if (text)
      return Variant(Variant(TextOf(v)).AsDouble());
    return Variant();
  }
  if (t == ftCurrency) {
    if (integer)
      return Variant(v.AsInt64());
    if (real)
      return Variant::FromCurrency(Variant(v.AsDouble()).AsCurrency());
    if (text)
      return Variant::FromCurrency(Variant(TextOf(v)).AsCurrency());
    return Variant();
  }
  if (IsDateType(t)) {
    if (integer)
      return Variant::FromDateTime(static_cast<TDateTime>(v.AsInt64()));
    if (real)
      return Variant::FromDateTime(v.AsDouble());
    if (text) {
      // Year-month-day, as everything else in the system writes dates.
      int fraction = 0;
      TDateTime parsed = ConvertStrToDateTime(t, TextOf(v), "", '-', "", ':', false, fraction);
      if (fraction != 0)
        parsed += (parsed < 0 ? -1 : 1) * fraction / 86400000.0;
      return Variant::FromDateTime(parsed);
    }
    return Variant();
  }
  if (t == ftBoolean) {
    if (integer)
      return Variant(v.AsInt64() != 0);
    if (real)
      return Variant(v.AsDouble() != 0);
    if (text)
      return Variant(Variant(TextOf(v)).AsBoolean());
    return Variant();
  }
  if (t == ftBytes || t == ftBlob) {
    if (text)
      return Variant(Utf8BytesOf(v));
    if (blob)
      return Variant(v.AsBytes());
    return Variant();
  }
  return Variant();
}

namespace {

// Compares the rowid (a 64-bit integer for SQLite) with a constraint value.
bool CompareRowid(std::int64_t bookmark, TVirtualOperation op, const TVirtualValue& value) {
  int relation = 0;
  if (value.ValueType == kVirtualInteger) {
    const std::int64_t v = value.Value.AsInt64();
    relation = bookmark < v ? -1 : (bookmark > v ? 1 : 0);
  } else if (value.ValueType == kVirtualFloat) {
    const double v = value.Value.AsDouble();
    const auto b = static_cast<double>(bookmark);
    if (std::isnan(v))
      return false;
    relation = b < v ? -1 : (b > v ? 1 : 0);
  } else if (value.ValueType == kVirtualNull) {
    return false;
  } else {
    // SQLite gives the rowid integer affinity: a text may become a number, a blob never
    // equals it. Let SQLite decide.
    return true;
  }
  return RelationMeets(relation, op);
}

}  // namespace

bool TVirtualData::CompareFieldValue(const TVirtualConstraint& constraint) {
  const TVirtualOperation op = constraint.Operation;
  // LIKE, GLOB, MATCH and REGEXP depend on SQLite's own functions (and their overloads and
  // case rules): every row passes and SQLite filters.
  if (IsPatternOperation(op) || op > kOpNotEqual)
    return true;
  if (constraint.FieldIndex == kRowidFieldIndex)
    return CompareRowid(GetBookmark(), op, constraint.Value);
  XB_ASSERT(constraint.FieldIndex >= 0 && constraint.FieldIndex < FieldCount());
  const TVirtualValue& value = constraint.Value;
  // A comparison with NULL is never true in SQLite: no row can be lost.
  if (value.ValueType == kVirtualNull)
    return false;
  const TFieldType t = GetFieldType(constraint.FieldIndex);

  // Below, every case where the converted value could make the source disagree with SQLite
  // lets the row through: SQLite re-tests it, so passing costs time, dropping costs rows.
  TVirtualValue exact = value;
  if (IsTextType(t)) {
    // A number against a text column is compared as text when the number is a literal but
    // as a number when it comes from a numeric column (join): which one is not known here.
    // Blobs sort after all text in SQLite.
    if (value.ValueType != kVirtualText)
      return true;
    // Against a column of numeric affinity (a join on a date or number column) SQLite first
    // turns this column's text into a number when it reads as one, and a number sorts before
    // every text. Such rows are SQLite's to judge; memos are not read twice for it.
    if (t == ftMemo || t == ftWideMemo)
      return true;
    {
      Variant row = GetFieldValue(constraint.FieldIndex);
      const std::string row_text = row.IsText() ? Utf8Of(row) : std::string();
      FreeFieldValue(row);
      if (ParseSQLiteNumber(row_text).has_value())
        return true;
    }
    // SQLite orders text by its UTF-8 bytes; a source's own order of non-ASCII text
    // (UTF-16 units, its code page's bytes) may differ, so only equality is decided here.
    if (op != kOpEqual && !IsAsciiText(Utf8Of(value.Value)))
      return true;
  } else if (IsNumberType(t) || t == ftBoolean) {
    if (value.ValueType == kVirtualBlob)
      return true;
    if (value.ValueType == kVirtualText) {
      // SQLite applies numeric affinity: a text that reads as a number is that number, any
      // other text sorts after every number. Only the first can be decided here.
      const std::optional<ParsedNumber> number = ParseSQLiteNumber(Utf8Of(value.Value));
      if (!number)
        return true;
      exact = NumberValue(*number);
    }
    if (exact.ValueType == kVirtualFloat && std::isnan(exact.Value.AsDouble()))
      return true;
    if (exact.ValueType == kVirtualInteger && (IsFloatType(t) || t == ftBCD || t == ftFmtBCD) &&
        std::fabs(static_cast<double>(exact.Value.AsInt64())) > kExactDoubleLimit) {
      return true;
    }
    if (exact.ValueType == kVirtualFloat && IsIntegerType(t)) {
      // Passed on as a double; the source compares numerically. A double beyond 2^53 may not
      // name one integer, so SQLite's exact comparison decides those.
      if (std::fabs(exact.Value.AsDouble()) > kExactDoubleLimit)
        return true;
    }
    if (t == ftCurrency && exact.ValueType == kVirtualFloat) {
      // Currency keeps 4 decimals: a rounded value would move the boundary of < and >.
      const double scaled = exact.Value.AsDouble() * 10000;
      if (scaled != std::floor(scaled) || std::fabs(scaled) > kExactDoubleLimit)
        return true;
    }
    if (t == ftBoolean) {
      // SQLite sees 0 or 1; only those two values mean the same as a boolean.
      const double d = exact.ValueType == kVirtualInteger
                           ? static_cast<double>(exact.Value.AsInt64())
                           : exact.Value.AsDouble();
      if (d != 0 && d != 1)
        return true;
    }
  } else if (IsDateType(t)) {
    // SQLite sees "yyyy-mm-dd[ hh:nn:ss]" text: a number sorts before every text, and a text
    // in another form compares character by character, not as a date. Only a text in
    // exactly the column's own form orders like the dates it names.
    if (value.ValueType != kVirtualText)
      return true;
    const std::string text = TextOf(value.Value);
    TDateTime parsed = 0;
    try {
      int fraction = 0;
      parsed = ConvertStrToDateTime(t, text, "", '-', "", ':', false, fraction);
      if (fraction != 0)
        return true;
    } catch (const EConvertError&) {
      return true;
    }
    if (DateColumnText(t, parsed) != text)
      return true;
  } else if (t == ftBytes || t == ftBlob) {
    // Blob against blob compares bytes as SQLite does; text and numbers never equal a blob.
    if (value.ValueType != kVirtualBlob)
      return true;
  } else {
    return true;
  }
  const Variant converted = ValueToVariant(constraint.FieldIndex, exact);
  if (converted.IsEmpty())
    return true;
  return InternalCompareFieldValue(constraint.FieldIndex, op, converted);
}

bool TVirtualData::OmitRecord(const TVirtualConstraints& constraints) {
  for (const TVirtualConstraint& constraint : constraints) {
    if (!CompareFieldValue(constraint))
      return true;
  }
  return false;
}

}  // namespace xb
