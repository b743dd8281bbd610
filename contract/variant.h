#pragma once

// Variant: the dynamically typed value that crosses every room (field values,
// parameters, property values, pushed-down constraint values). The type codes
// are the framework's and are tested by number across the system.
//
// Conversions (As...) follow one rule set:
//   - Empty converts to the zero of the target (0, "", false, no bytes); Null
//     converts to nothing and raises EConvertError: callers test IsNull() first.
//   - Numbers to text: integers plain, doubles as the shortest text that reads
//     back to the same double ("0.1", "1e+20"), singles the same at single
//     precision, currency with up to 4 decimals ("12.5"), booleans "True"/"False",
//     dates "yyyy-mm-dd", or "yyyy-mm-dd hh:mm:ss" when the time is not midnight
//     (with ".zzz" when the milliseconds are not zero).
//   - Text to number: blanks around the number are ignored; sign, decimal point
//     and exponent are accepted ("  -1.5e3 "); anything else raises.
//   - Floating point to integer rounds to nearest, halves away from zero; a value
//     outside the target range raises. Currency keeps 4 decimals, rounded the same
//     way.
//   - Text to boolean: "True"/"False" in any letter case, or a number (not 0 is
//     true). Text to date: a date or date-time text as StrToDateTime reads it
//     ("yyyy-mm-dd[ hh:mm:ss[.zzz]]"), or a number of days.
//   - 8-bit text <-> UTF-16 goes through the system code page (contract/codepage.h).
// Every failure raises EConvertError whose message names the value, its type and
// the target type:  Could not convert variant "abc" of type (String) into type (Integer)
//
// Copying a Variant copies the value; a by-reference Variant shares its blob.
// Not thread-safe: one thread at a time.

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "contract/blob.h"
#include "contract/datetime.h"

namespace xb {

// Variant type codes.
using TVarType = std::uint16_t;
inline constexpr TVarType varEmpty = 0;     // unassigned
inline constexpr TVarType varNull = 1;      // SQL NULL
inline constexpr TVarType varSmallint = 2;  // int16
inline constexpr TVarType varInteger = 3;   // int32
inline constexpr TVarType varSingle = 4;    // float
inline constexpr TVarType varDouble = 5;    // double
inline constexpr TVarType varCurrency = 6;  // int64 = value x 10000
inline constexpr TVarType varDate = 7;      // TDateTime
inline constexpr TVarType varOleStr = 8;    // UTF-16 text
inline constexpr TVarType varBoolean = 11;
inline constexpr TVarType varShortInt = 16;  // int8
inline constexpr TVarType varByte = 17;      // uint8
inline constexpr TVarType varWord = 18;      // uint16
inline constexpr TVarType varLongWord = 19;  // uint32
inline constexpr TVarType varInt64 = 20;
inline constexpr TVarType varUInt64 = 21;
inline constexpr TVarType varString = 0x100;      // 8-bit text (system code page)
inline constexpr TVarType varArray = 0x2000;      // array flag
inline constexpr TVarType varArrayByte = 0x2011;  // one-dimensional array of bytes
inline constexpr TVarType varByRef = 0x4000;      // reference to a TBlob

// "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date",
// "OleStr", "Boolean", "ShortInt", "Byte", "Word", "LongWord", "Int64", "UInt64",
// "String", "Array of Byte", "ByRef"; "Unknown(<code>)" otherwise.
std::string VarTypeName(TVarType code);

// The answer of VariantCompare.
enum class VariantRelation { kLess, kEqual, kGreater, kNotComparable };

class Variant {
 public:
  // Empty (unassigned).
  Variant() = default;

  // Integers take the code of their width and signedness: int8 -> varShortInt,
  // int16 -> varSmallint, int32 -> varInteger, int64 -> varInt64, uint8 ->
  // varByte, uint16 -> varWord, uint32 -> varLongWord, uint64 -> varUInt64.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
      Variant(T v)
      : type_(IntegerCode<T>()) {
    if constexpr (std::signed_integral<T>) {
      value_ = static_cast<std::int64_t>(v);
    } else {
      value_ = static_cast<std::uint64_t>(v);
    }
  }
  Variant(bool v) : type_(varBoolean), value_(static_cast<std::int64_t>(v ? 1 : 0)) {}
  Variant(float v) : type_(varSingle), value_(static_cast<double>(v)) {}
  Variant(double v) : type_(varDouble), value_(v) {}
  // 8-bit text (varString).
  Variant(const char* s) : type_(varString), value_(std::string(s != nullptr ? s : "")) {}
  Variant(std::string_view s) : type_(varString), value_(std::string(s)) {}
  Variant(std::string s) : type_(varString), value_(std::move(s)) {}
  // UTF-16 text (varOleStr).
  Variant(const char16_t* s) : type_(varOleStr), value_(std::u16string(s != nullptr ? s : u"")) {}
  Variant(std::u16string_view s) : type_(varOleStr), value_(std::u16string(s)) {}
  Variant(std::u16string s) : type_(varOleStr), value_(std::move(s)) {}
  // UTF-16 text (varOleStr) given as UTF-8, see SetUtf8.
  static Variant FromUtf8(std::string_view utf8);
  // A byte array (varArrayByte).
  Variant(TBytes bytes) : type_(varArrayByte), value_(std::move(bytes)) {}
  // A reference to a blob (varByRef); a null pointer gives Null.
  Variant(std::shared_ptr<TBlob> blob);

  static Variant Null();
  // `scaled` is the value x 10000.
  static Variant FromCurrency(std::int64_t scaled);
  static Variant FromDateTime(TDateTime value);

  // The values of the constructors above, of Null and of FromDateTime, set in place: no
  // temporary to move and destroy, for record buffers refilled row after row.
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
           !std::same_as<T, wchar_t>) void SetInteger(T v) {
    if constexpr (std::signed_integral<T>) {
      Put<std::int64_t>(IntegerCode<T>(), static_cast<std::int64_t>(v));
    } else {
      Put<std::uint64_t>(IntegerCode<T>(), static_cast<std::uint64_t>(v));
    }
  }
  void SetBoolean(bool v) { Put<std::int64_t>(varBoolean, v ? 1 : 0); }
  void SetDouble(double v) { Put<double>(varDouble, v); }
  void SetDateTime(TDateTime v) { Put<double>(varDate, v); }
  void SetNull() {
    type_ = varNull;
    value_.template emplace<std::monostate>();
  }

  // Makes this varOleStr text: `utf8` (UTF-8), cut to its first `max_units` UTF-16 code
  // units. Well-formed text is kept as UTF-8 until a caller asks for UTF-16 (the type, every
  // conversion and VariantCompare see UTF-16 text), so text that arrives as UTF-8 and leaves
  // as UTF-8 is never converted; malformed bytes become U+FFFD as Utf8ToUtf16 makes them. The
  // storage of text held before is reused: for record buffers refilled row after row.
  void SetUtf8(std::string_view utf8, std::size_t max_units = std::string_view::npos);
  // The UTF-8 form of a varOleStr value that is held as UTF-8 (see SetUtf8), without a
  // conversion: true with `out` viewing it, valid until this value changes. False for every
  // other value, which the caller converts itself.
  bool Utf8View(std::string_view& out) const;

  TVarType VarType() const { return type_; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsNull() const { return type_ == varNull; }
  // Empty or Null: holds no value.
  bool IsEmptyOrNull() const { return type_ == varEmpty || type_ == varNull; }
  bool IsByRef() const { return type_ == varByRef; }
  // True for the integer, floating-point, currency and date codes.
  bool IsNumeric() const;
  // True for varString and varOleStr.
  bool IsText() const;

  // Conversions; each raises EConvertError as described at the top.
  std::string AsAnsiString() const;  // 8-bit text
  std::string AsString() const { return AsAnsiString(); }
  std::u16string AsWideString() const;  // UTF-16 text
  std::int32_t AsInteger() const;
  std::int64_t AsInt64() const;
  double AsDouble() const;
  std::int64_t AsCurrency() const;  // value x 10000
  bool AsBoolean() const;
  TDateTime AsDateTime() const;
  // A byte array, 8-bit text or blob as bytes.
  TBytes AsBytes() const;
  // The referenced blob for varByRef (shared, not copied); for a byte array or
  // text, a new blob holding its bytes (UTF-16 text gives a Unicode blob).
  std::shared_ptr<TBlob> AsBlob() const;

 private:
  template <typename V>
  void Put(TVarType type, V v) {
    type_ = type;
    if (auto* held = std::get_if<V>(&value_)) {
      *held = v;
    } else {
      value_ = v;
    }
  }
  template <typename T>
  static constexpr TVarType IntegerCode() {
    if constexpr (std::signed_integral<T>) {
      return sizeof(T) == 1   ? varShortInt
             : sizeof(T) == 2 ? varSmallint
             : sizeof(T) == 4 ? varInteger
                              : varInt64;
    } else {
      return sizeof(T) == 1   ? varByte
             : sizeof(T) == 2 ? varWord
             : sizeof(T) == 4 ? varLongWord
                              : varUInt64;
    }
  }

  friend VariantRelation VariantCompare(const Variant& a, const Variant& b);

  // varOleStr text kept in its UTF-8 form (always well-formed).
  struct Utf8Text {
    std::string text;
  };

  // Signed integers, booleans and currency use int64; unsigned integers uint64;
  // single, double and date double; varOleStr u16string or Utf8Text.
  using Storage = std::variant<std::monostate, std::int64_t, std::uint64_t, double, std::string,
                               std::u16string, TBytes, std::shared_ptr<TBlob>, Utf8Text>;

  // The UTF-16 text of a varOleStr value, converted when it is held as UTF-8.
  std::u16string WideText() const;

  [[noreturn]] void ConvertFailed(std::string_view target) const;

  TVarType type_ = varEmpty;  // the variant type code
  Storage value_;             // the value, by the table above
};

// Orders two values for the row sources' constraint tests:
//   - Empty or Null on either side: not comparable.
//   - Numbers (integers of any width, single, double, currency, date) compare by
//     value across kinds; a NaN is not comparable. Booleans compare false < true,
//     and with numbers as 0 and 1.
//   - 8-bit texts compare byte-wise (unsigned), UTF-16 texts by code unit; a mixed
//     pair compares after converting the 8-bit side to UTF-16.
//   - Byte arrays and blobs compare their bytes lexicographically, also with
//     8-bit text; a blob against UTF-16 text compares the blob's text as UTF-16.
//   - Text against a number or boolean, and anything else: not comparable.
VariantRelation VariantCompare(const Variant& a, const Variant& b);

}  // namespace xb
