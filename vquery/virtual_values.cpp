// The value bridge of the virtual-table module: a row source's field to SQLite's result
// (GetFieldValue and the number helpers), and SQLite's value back to a TVirtualValue
// (ReadValue). The callbacks and the planning stay in virtual_module.cpp.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "contract/codepage.h"
#include "contract/data_types.h"
#include "contract/decimal_text.h"
#include "contract/errors.h"
#include "sqlite/sqlite_connection.h"
#include "vquery/virtual_connection.h"
#include "vquery/virtual_module.h"

namespace xb {

namespace {

// SQLite copies what it is handed with this destructor (SQLITE_TRANSIENT, spelled without
// the macro's C cast).
sqlite3_destructor_type Transient() {
  return reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));
}

}  // namespace

void TSQLiteVirtualTableCursor::ResultDouble(sqlite3_context* context, double d,
                                             bool numeric_affinity) {
  TSQLite3API& api = table_.Module().Connection().API();
  // A column declared NUMERIC, MONEY, BCD ... has numeric affinity: a native column of
  // that declaration holds 2.0 as the integer 2, which reads back as "2", not "2.0", in
  // text contexts (LIKE, ||, printf). SQLite must see what such a column would hold.
  if (numeric_affinity && std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    api.sqlite3_result_int64(context, static_cast<sqlite3_int64>(d));
  } else {
    api.sqlite3_result_double(context, d);
  }
}

void TSQLiteVirtualTableCursor::ResultText(sqlite3_context* context,
                                           const TVirtualFieldText& text) {
  TSQLite3API& api = table_.Module().Connection().API();
  // Terminated text is handed over as such: SQLite's copy then carries the terminator that
  // reading the value back as text needs, instead of reallocating to add one.
  api.sqlite3_result_text(context, text.Text.data(),
                          text.Terminated ? -1 : static_cast<int>(text.Text.size()), Transient());
}

void TSQLiteVirtualTableCursor::ResultNumberText(sqlite3_context* context, const Variant& v,
                                                 bool numeric_affinity) {
  const std::string text = v.AsAnsiString();
  if (!ResultNumberText(context, std::string_view(text), numeric_affinity))
    ResultDouble(context, v.AsDouble(), numeric_affinity);  // raises the conversion error
}

bool TSQLiteVirtualTableCursor::ResultNumberText(sqlite3_context* context, std::string_view text,
                                                 bool numeric_affinity) {
  TSQLite3API& api = table_.Module().Connection().API();
  PlainDecimal plain;
  if (ReadPlainDecimal(text, plain)) {
    if (numeric_affinity && plain.whole) {
      api.sqlite3_result_int64(context, plain.integer);
    } else {
      ResultDouble(context, plain.value, numeric_affinity);
    }
    return true;
  }
  DecimalDigits digits;
  if (!ParseDecimalText(text, digits))
    return false;
  // Numeric table fields hold decimal text of up to 20 and more digits. A whole number
  // within 64 bits goes over exactly; a double is exact only up to 15 significant digits
  // (then its shortest form gives back the text's digits); anything wider goes as the
  // decimal text itself, so an update that hands it back stores the same digits.
  std::int64_t whole = 0;
  if (numeric_affinity && DecimalToInt64(digits, whole)) {
    api.sqlite3_result_int64(context, whole);
    return true;
  }
  constexpr std::size_t kDoubleDigits = 15;
  // Longer texts are no field's: such a number goes as a double after all.
  constexpr std::size_t kLongestText = 400;
  const int places = digits.exponent < 0 ? static_cast<int>(-digits.exponent) : 0;
  const std::string fixed = digits.digits.size() <= kDoubleDigits
                                ? std::string()
                                : FixedDecimalText(digits, places, kLongestText);
  if (fixed.empty()) {
    const std::string scientific = (digits.negative ? "-" : "") +
                                   (digits.digits.empty() ? "0" : digits.digits) + "e" +
                                   std::to_string(digits.exponent);
    double d = 0;
    std::from_chars(scientific.data(), scientific.data() + scientific.size(), d);
    ResultDouble(context, d, numeric_affinity);
    return true;
  }
  api.sqlite3_result_text(context, fixed.data(), static_cast<int>(fixed.size()), Transient());
  return true;
}

void TSQLiteVirtualTableCursor::GetFieldValue(sqlite3_context* context, int column) {
  TSQLiteConnection& connection = table_.Module().Connection();
  TSQLite3API& api = connection.API();
  TVirtualData& data = table_.Data();
  const std::vector<TSQLiteVirtualTable::TColumnPlan>& columns = table_.Columns();
  if (Eof() || table_.SyntheticKey() || column < 0 ||
      static_cast<std::size_t>(column) >= columns.size() || column >= data.FieldCount()) {
    api.sqlite3_result_null(context);
    return;
  }
  // A column an UPDATE does not assign is never read: the update leaves its bytes as they
  // are, so a value this system reads imperfectly (undecodable text, a memo) survives.
  if (TSQLite3API::IsLinked(api.sqlite3_vtab_nochange) && api.sqlite3_vtab_nochange(context) != 0)
    return;
  PositionSource();
  const TSQLiteVirtualTable::TColumnPlan& plan = columns[static_cast<std::size_t>(column)];
  const TFieldType type = plan.type;
  // Straight from the record bytes where the source can: no Variant, no transcoding, and
  // NULL decided by the same call.
  const TVirtualFieldText direct = data.GetFieldText(column);
  switch (direct.Type) {
    case TVirtualFieldText::kNone:
      break;
    case TVirtualFieldText::kNull:
      api.sqlite3_result_null(context);
      return;
    case TVirtualFieldText::kText:
      if (IsTextType(type) || type == ftGuid) {
        ResultText(context, direct);
        return;
      }
      break;
    case TVirtualFieldText::kDateText:
      if (type == ftDate) {
        ResultText(context, direct);
        return;
      }
      break;
    case TVirtualFieldText::kInteger:
      if (type == ftBoolean) {
        api.sqlite3_result_int64(context, direct.Integer);
        return;
      }
      break;
    case TVirtualFieldText::kDecimal:
    case TVirtualFieldText::kNumberText: {
      // As the numeric types below take a number's text: 64-bit integers always with
      // numeric affinity, the others with the column's.
      const bool wide_integer = type == ftInt64 || type == ftUInt32 || type == ftUInt64;
      const bool real = type >= ftSingle && type <= ftFmtBCD;
      if (!wide_integer && !real)
        break;
      const bool numeric_affinity = wide_integer || plan.numeric_affinity;
      if (direct.Type == TVirtualFieldText::kDecimal) {
        if (numeric_affinity && direct.Whole) {
          api.sqlite3_result_int64(context, direct.Integer);
        } else if (!direct.Whole) {
          // Digits after the point that are not all zeros, at most 15 significant digits:
          // no double of such a text is a whole number, whatever the affinity.
          api.sqlite3_result_double(context, direct.Real);
        } else {
          ResultDouble(context, direct.Real, numeric_affinity);
        }
        return;
      }
      if (ResultNumberText(context, direct.Text, numeric_affinity))
        return;
      break;
    }
  }
  if (direct.Type == TVirtualFieldText::kNone && data.GetFieldNull(column)) {
    api.sqlite3_result_null(context);
    return;
  }
  Variant v = data.GetFieldValue(column);
  // A source may find only now that it has no value to give (one it could not decode).
  if (v.IsEmptyOrNull()) {
    api.sqlite3_result_null(context);
    return;
  }
  // The source's FreeFieldValue runs whatever happens below.
  struct Release {
    TVirtualData& data;
    Variant& value;
    ~Release() {
      try {
        data.FreeFieldValue(value);
      } catch (...) {
        // Releasing cannot report; the value is dropped with the variant anyway.
      }
    }
  } release{data, v};
  auto result_text = [&](const std::string& text) {
    api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), Transient());
  };
  switch (type) {
    case ftString:
    case ftExtString:
    case ftWideString:
    case ftExtWideString:
    case ftFixedChar:
    case ftFixedWideChar:
    case ftGuid:
      result_text(v.VarType() == varOleStr ? connection.EncodeString(v.AsWideString())
                                           : connection.EncodeString(v.AsAnsiString()));
      break;
    case ftInt8:
    case ftInt16:
      api.sqlite3_result_int(context, static_cast<std::int16_t>(v.AsInteger()));
      break;
    case ftInt32:
      api.sqlite3_result_int(context, v.AsInteger());
      break;
    case ftInt64:
    case ftUInt32:
    case ftUInt64:
      if (v.IsText()) {
        ResultNumberText(context, v, /*numeric_affinity=*/true);
      } else {
        api.sqlite3_result_int64(context, v.AsInt64());
      }
      break;
    case ftUInt8:
      api.sqlite3_result_int(context, static_cast<std::uint8_t>(v.AsInteger()));
      break;
    case ftUInt16:
      api.sqlite3_result_int(context, static_cast<std::uint16_t>(v.AsInteger()));
      break;
    case ftSingle:
    case ftDouble:
    case ftExtended:
    case ftCurrency:
    case ftBCD:
    case ftFmtBCD:
      if (v.IsText()) {
        ResultNumberText(context, v, table_.NumericAffinity(column));
      } else {
        ResultDouble(context, v.AsDouble(), table_.NumericAffinity(column));
      }
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftSQLTimeStamp:
      result_text(connection.GetTypes().ConvertToText(type, v));
      break;
    case ftBoolean:
      api.sqlite3_result_int64(context, v.AsBoolean() ? 1 : 0);
      break;
    case ftBytes:
    case ftVarBytes:
    case ftExtVarBytes:
    case ftBlob: {
      bool transient = true;
      const std::string bytes = connection.GetTypes().ConvertBlob(v, transient);
      api.sqlite3_result_blob(context, bytes.data(), static_cast<int>(bytes.size()), Transient());
      break;
    }
    case ftMemo:
    case ftWideMemo:
      // Memo text goes to SQLite as text, not as a blob of its bytes: as a blob it would
      // never equal a text, sort after every text, and length() would count bytes.
      result_text(connection.GetTypes().ConvertMemo(v));
      break;
    default:
      api.sqlite3_result_null(context);
      break;
  }
}

void TSQLiteVirtualTable::ReadValue(TVirtualValue& value, sqlite3_value* source) const {
  TSQLiteConnection& connection = module_.Connection();
  TSQLite3API& api = connection.API();
  value = TVirtualValue();
  switch (api.sqlite3_value_type(source)) {
    case SQLITE_INTEGER:
      value.ValueType = kVirtualInteger;
      value.Value = Variant(static_cast<std::int64_t>(api.sqlite3_value_int64(source)));
      break;
    case SQLITE_FLOAT:
      value.ValueType = kVirtualFloat;
      value.Value = Variant(api.sqlite3_value_double(source));
      break;
    case SQLITE_TEXT:
      value.ValueType = kVirtualText;
      if (connection.IsUnicodeDatabase()) {
        // Kept as Unicode whatever the connection hands its own callers: the source
        // converts it into its table's code page, and a detour through the system code
        // page would turn every character that page lacks into '?'. ASCII text stays in the
        // UTF-8 SQLite holds; other text takes SQLite's UTF-16 form, as it always has.
        const unsigned char* utf8 = api.sqlite3_value_text(source);
        const int utf8_bytes = api.sqlite3_value_bytes(source);
        if (utf8 != nullptr && utf8_bytes >= 0) {
          const std::string_view view(reinterpret_cast<const char*>(utf8),
                                      static_cast<std::size_t>(utf8_bytes));
          if (IsAsciiText(view)) {
            value.Value.SetUtf8(view);
            break;
          }
        }
        const auto* text = static_cast<const char16_t*>(api.sqlite3_value_text16(source));
        const int bytes = api.sqlite3_value_bytes16(source);
        value.Value =
            Variant(text != nullptr ? std::u16string(text, static_cast<std::size_t>(bytes) / 2)
                                    : std::u16string());
      } else {
        const unsigned char* text = api.sqlite3_value_text(source);
        const int bytes = api.sqlite3_value_bytes(source);
        const char* chars = reinterpret_cast<const char*>(text);
        value.Value = Variant(text == nullptr ? std::string()
                              : bytes < 0     ? std::string(chars)
                                          : std::string(chars, static_cast<std::size_t>(bytes)));
      }
      break;
    case SQLITE_BLOB: {
      value.ValueType = kVirtualBlob;
      const auto* bytes = static_cast<const std::uint8_t*>(api.sqlite3_value_blob(source));
      const int size = api.sqlite3_value_bytes(source);
      value.Value = Variant(bytes == nullptr || size <= 0
                                ? TBytes()
                                : TBytes(bytes, bytes + static_cast<std::size_t>(size)));
      break;
    }
    default:
      break;  // NULL: type 0, unassigned
  }
}

}  // namespace xb
