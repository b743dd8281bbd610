#include "dbf/table/dbf_index_keys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "contract/assert.h"
#include "contract/bcd.h"
#include "contract/datetime.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_encoding.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/messages.h"

namespace xb::dbf_keys {

using namespace dbf_bytes;

namespace {

std::string TextOf(const TVirtualValue& value) {
  try {
    return value.Value.AsAnsiString();
  } catch (const Exception&) {
    return {};  // a value without a text form keys as empty text
  }
}

double DoubleOf(const TVirtualValue& value) {
  try {
    if (value.ValueType == kVirtualText)
      return dbf_values::ParseNumberValue(value.Value);
    return value.Value.AsDouble();
  } catch (const Exception&) {
    return 0;
  }
}

// Halves to even, as the key functions define ROUND.
double RoundHalfEven(double x) {
  const double lower = std::floor(x);
  const double diff = x - lower;
  if (diff < 0.5)
    return lower;
  if (diff > 0.5)
    return lower + 1;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

// The number a numeric key function makes of a value. `as_integer`: the plain value is
// taken as a whole number (integer keys).
double NumberByFunction(const TVirtualValue& value, std::uint8_t kind, bool as_integer) {
  const double x = DoubleOf(value);
  switch (kind) {
    case ekAbs:
      return std::fabs(std::floor(x));
    case ekInt:
    case ekFloor:
      return std::floor(x);
    case ekRound:
      return RoundHalfEven(x);
    default:
      return as_integer ? std::trunc(x) : x;
  }
}

std::int32_t ClampInt32(double x) {
  if (!std::isfinite(x))
    return 0;
  if (x <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (x >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(x);
}

// The calendar date a date key is built from: text by its digits (dashes dropped), any
// other value as a date-time.
TDateTime DateOfValue(const TVirtualValue& value) {
  if (value.ValueType == kVirtualText) {
    const std::string digits = dbf_values::DateDigitsOf(value.Value);
    if (digits.empty())
      throw EConvertError(Format(table_msg::kNotADate, TextOf(value)));
    return dbf_values::DigitsToDate(digits);
  }
  return value.Value.AsDateTime();
}

// Julian day number of the value's calendar date (the time of day is dropped).
double JulianDayOf(const TVirtualValue& value) {
  return DateTimeToJulianDate(DateOfValue(value)) + 0.5;
}

template <std::size_t N>
void Put(TBytes& key, std::size_t at, const std::array<std::uint8_t, N>& bytes) {
  XB_ASSERT_MSG(at + N <= key.size(), Format("key of %d bytes has no room for %d value bytes",
                                             static_cast<int>(key.size()), static_cast<int>(N)));
  std::memcpy(key.data() + at, bytes.data(), N);
}

bool IsAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string CharacterKeyText(const TDBFExpressionValue& e, const std::string& text,
                             const std::string& tag_name) {
  auto left_trimmed = [](const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first);
  };
  auto right_trimmed = [](const std::string& s) {
    const auto last = s.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
  };
  switch (e.Kind) {
    case ekAllTrim:
      return right_trimmed(left_trimmed(text));
    case ekLTrim:
      return left_trimmed(text);
    case ekTrim:
      // TRIM() removes trailing blanks only (leading ones would move the key); the key is
      // padded again, so it equals the plain text.
      return right_trimmed(text);
    case ekUpper:
    case ekLower: {
      if (!IsAscii(text)) {
        throw EDatabaseError(Format(table_msg::kIndexCaseOutsideAscii, tag_name,
                                    e.Kind == ekUpper ? "UPPER" : "LOWER"));
      }
      std::string out = text;
      for (char& c : out) {
        if (e.Kind == ekUpper && c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 'a' + 'A');
        if (e.Kind == ekLower && c >= 'A' && c <= 'Z')
          c = static_cast<char>(c - 'A' + 'a');
      }
      return out;
    }
    case ekLeft:
      return text.substr(0, static_cast<std::size_t>(std::max(e.Value1, 0)));
    case ekRight: {
      const std::size_t n = static_cast<std::size_t>(std::max(e.Value1, 0));
      return n >= text.size() ? text : text.substr(text.size() - n);
    }
    case ekSubStr: {
      const std::size_t start = static_cast<std::size_t>(std::max(e.Value1, 1) - 1);
      if (start >= text.size())
        return {};
      return text.substr(start, static_cast<std::size_t>(std::max(e.Value2, 0)));
    }
    case ekChr: {
      std::int64_t code = 0;
      if (!dbf_values::ParseInteger(left_trimmed(right_trimmed(text)), code) || code < 0 ||
          code > 255) {
        return {};
      }
      return std::string(1, static_cast<char>(code));
    }
    default:
      return text;
  }
}

TBytes MDXKey(const TVirtualValue& value, bool present, const KeyRequest& r, bool dbase7) {
  XB_ASSERT_MSG(r.key_length >= 1,
                Format("index tag %s has key length %d", r.tag_name, r.key_length));
  TBytes key(static_cast<std::size_t>(r.key_length), 0);
  switch (r.key_type) {
    case 'C': {
      std::fill(key.begin(), key.end(), static_cast<std::uint8_t>(' '));
      if (present) {
        const std::string text = CharacterKeyText(r.expression, TextOf(value), r.tag_name);
        std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
      }
      return key;
    }
    case 'N': {
      key.assign(12, 0);
      TBCD bcd = Int64ToBCD(0);
      if (present) {
        switch (value.ValueType) {
          case kVirtualInteger:
            bcd = Int64ToBCD(value.Value.AsInt64());
            break;
          case kVirtualFloat:
            bcd = DoubleToBCD(value.Value.AsDouble());
            break;
          case kVirtualText: {
            const std::string text = TextOf(value);
            if (!TryStrToBCD(text, bcd))
              throw EConvertError(Format(table_msg::kNotANumber, text));
            break;
          }
          default:
            throw EDatabaseError(
                Format(table_msg::kWrongValueType, static_cast<int>(value.ValueType)));
        }
      }
      const TDBaseNumeric numeric = TDBFIndexFile::BCDToDBaseNumeric(bcd);
      std::memcpy(key.data(), numeric.Bytes, 12);
      return key;
    }
    case 'D': {
      if (present) {
        key.resize(std::max<std::size_t>(key.size(), 8));
        StoreLE64(key.data(), std::bit_cast<std::uint64_t>(JulianDayOf(value)));
      }
      return key;
    }
    default:
      break;
  }
  if (dbase7) {
    switch (r.key_type) {
      case '+':
      case 'I':
        if (present) {
          Put(key, 0,
              IntegerToDBase7Data(
                  ClampInt32(NumberByFunction(value, r.expression.Kind, /*as_integer=*/true))));
        }
        return key;
      case '@':
        if (present) {
          const TDateTime d = value.ValueType == kVirtualText
                                  ? [&] {
                                      TDateTime t = 0;
                                      return TryStrToDateTime(TextOf(value), t) ? t : 0.0;
                                    }()
                                  : value.Value.AsDateTime();
          Put(key, 0, DateTimeToDBaseTimeStamp(d));
        }
        return key;
      case 'O':
        if (present)
          Put(key, 0, DoubleToDBase7Data(NumberByFunction(value, r.expression.Kind, false)));
        return key;
      default:
        break;
    }
  }
  throw EDatabaseError(Format(table_msg::kUnknownFType, std::string(1, r.key_type)));
}

TBytes CDXKey(const TVirtualValue& value, bool present, const KeyRequest& r) {
  XB_ASSERT_MSG(r.key_length >= 1,
                Format("index tag %s has key length %d", r.tag_name, r.key_length));
  TBytes key(static_cast<std::size_t>(r.key_length), 0);
  const std::size_t at = r.nullable ? 1 : 0;
  // A null value in a tag with null markers is all zero bytes, whatever the key type.
  if (r.nullable) {
    if (value.Value.IsNull() || (!present && r.key_type != 'L'))
      return key;
    key[0] = 0x80;
  }
  const std::size_t room = key.size() - at;
  switch (r.key_type) {
    case '+':
    case 'I':
      // An 8-byte I key (another writer's choice) holds the number as a sortable double.
      if (present && room == 8)
        Put(key, at, DoubleToDBase7Data(NumberByFunction(value, r.expression.Kind, true)));
      else if (present)
        Put(key, at,
            IntegerToVFPData(ClampInt32(NumberByFunction(value, r.expression.Kind, true))));
      return key;
    case 'C':
    case 'V': {
      if (r.key_type == 'C')
        std::fill(key.begin() + static_cast<std::ptrdiff_t>(at), key.end(),
                  static_cast<std::uint8_t>(' '));
      if (present) {
        const std::string text = CharacterKeyText(r.expression, TextOf(value), r.tag_name);
        std::memcpy(key.data() + at, text.data(), std::min(text.size(), room));
      }
      return key;
    }
    case 'L':
      // A blank logical evaluates to false in the real products, and their keys say so.
      key[at] = present && dbf_values::AsLogical(value.Value) ? 'T' : 'F';
      return key;
    case 'Y':
      // Real files key currency as the sortable double of its value, like N and B.
    case 'B':
    case 'F':
    case 'N':
      // A blank number keys as 0, as the real products evaluate it.
      Put(key, at,
          DoubleToDBase7Data(present ? NumberByFunction(value, r.expression.Kind, false) : 0.0));
      return key;
    case 'D':
      // A blank date keys as day 0, which sorts before every date.
      Put(key, at, DoubleToDBase7Data(present ? JulianDayOf(value) : 0.0));
      return key;
    case 'T':
      if (present) {
        TDateTime d = 0;
        if (value.ValueType == kVirtualText) {
          if (!TryStrToDateTime(TextOf(value), d))
            d = 0;
        } else {
          d = value.Value.AsDateTime();
        }
        // Real files key a date-time as its Julian day plus the fraction of the day.
        Put(key, at, DoubleToDBase7Data(DateTimeToJulianDate(d) + 0.5 + TimeOf(d)));
      }
      return key;
    case 'Q':
      if (present) {
        const TBytes bytes = GetVirtualTypeAsBytes(value);
        std::memcpy(key.data() + at, bytes.data(), std::min(bytes.size(), room));
      }
      return key;
    default:
      break;
  }
  throw EDatabaseError(Format(table_msg::kUnknownFType, std::string(1, r.key_type)));
}

}  // namespace xb::dbf_keys
