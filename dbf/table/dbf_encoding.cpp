/*
 * Converts numbers, date-times and names between memory and the byte forms of table fields and
 * index keys, and supplies the bytes of text and binary values. The numeric encoders rework the
 * bits and store them big-endian; the decoders undo this, with a separate path where all-zero
 * bytes have a meaning of their own. The numeric decoders do not check the span size, so the
 * caller must pass enough bytes.
 */
#include "dbf/table/dbf_encoding.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/messages.h"

namespace xb {

using namespace dbf_bytes;

namespace {

constexpr std::uint64_t kTop64 = 0x8000000000000000ULL;
constexpr std::uint32_t kTop32 = 0x80000000U;

// Tests only the first n bytes and does not compare n with the span size; the caller guarantees
// that they exist.
bool AllZero(std::span<const std::uint8_t> data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (data[i] != 0)
      return false;
  }
  return true;
}

// Stops at the first zero, after max_len bytes or at the end of the span, whichever comes first,
// so a short span gives a shorter name and no read past its end.
std::string NameUpToZero(std::span<const std::uint8_t> bytes, std::size_t offset,
                         std::size_t max_len) {
  std::string name;
  for (std::size_t i = offset; i < offset + max_len && i < bytes.size(); ++i) {
    if (bytes[i] == 0)
      break;
    name.push_back(static_cast<char>(bytes[i]));
  }
  return name;
}

}  // namespace

std::uint16_t FastSwap(std::uint16_t value) {
  // The shifts are done in int, so the cast is what drops the bits above 16: 0x1234 becomes
  // 0x123412 and then 0x3412.
  return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}
std::uint32_t FastSwap(std::uint32_t value) {
  return __builtin_bswap32(value);
}
std::uint64_t FastSwap(std::uint64_t value) {
  return __builtin_bswap64(value);
}

double DBase7DataToDouble(std::span<const std::uint8_t> data) {
  // Without this test, eight zero bytes would be inverted to all ones, which is a NaN.
  if (AllZero(data, 8))
    return 0.0;
  std::uint64_t bits = LoadBE64(data.data());
  // A set top bit marks a value that was not negative, so only that bit is cleared: BF F0 00...
  // becomes 3F F0 00..., which is 1.0. Otherwise all bits are inverted back.
  if (bits & kTop64) {
    bits &= ~kTop64;
  } else {
    bits = ~bits;
  }
  return std::bit_cast<double>(bits);
}

std::array<std::uint8_t, 8> DoubleToDBase7Data(double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  // -0.0 equals 0.0 but carries the sign bit; flipped it would become the 8 zero bytes of a
  // field never written, so it is stored as +0.0.
  if (value == 0.0)
    bits = 0;
  if (value >= 0.0) {
    bits ^= kTop64;
  } else {
    // Negative doubles have larger bits the further they are from zero, so inverting all bits
    // reverses their order: -2.0 becomes 3F FF FF... and sorts before -1.0, which becomes 40 0F
    // FF...
    bits = ~bits;
  }
  std::array<std::uint8_t, 8> out{};
  StoreBE64(out.data(), bits);
  return out;
}

// Zero needs no special case here. An amount of 1 arrives as 10000 and is stored as 80 00 00 00 00
// 00 27 10.
std::array<std::uint8_t, 8> CurrencyToDBase7Data(std::int64_t scaled) {
  std::array<std::uint8_t, 8> out{};
  StoreBE64(out.data(), static_cast<std::uint64_t>(scaled) ^ kTop64);
  return out;
}

std::int32_t DBase7DataToInteger(std::span<const std::uint8_t> data) {
  // Zero is stored unflipped; without this test it would read as INT32_MIN. The bytes 80 00 00 00
  // also give 0, through the XOR.
  if (AllZero(data, 4))
    return 0;
  return static_cast<std::int32_t>(LoadBE32(data.data()) ^ kTop32);
}

std::array<std::uint8_t, 4> IntegerToDBase7Data(std::int32_t value) {
  std::array<std::uint8_t, 4> out{};
  if (value == 0)
    return out;
  if (value == INT32_MIN)
    throw EDatabaseError(table_msg::kInteger80000000);
  StoreBE32(out.data(), static_cast<std::uint32_t>(value) ^ kTop32);
  return out;
}

// Unlike IntegerToDBase7Data, this flips zero as well: 0 gives 80 00 00 00 and INT32_MIN gives 00
// 00 00 00, so the whole range sorts bytewise.
std::array<std::uint8_t, 4> IntegerToVFPData(std::int32_t value) {
  std::array<std::uint8_t, 4> out{};
  StoreBE32(out.data(), static_cast<std::uint32_t>(value) ^ kTop32);
  return out;
}

std::uint32_t DBase7AutoIncToInteger(std::span<const std::uint8_t> data) {
  return LoadBE32(data.data()) & 0x7FFFFFFFU;
}

// The top bit is a marker and DBase7AutoIncToInteger masks it off, so a counter survives the round
// trip only up to 0x7FFFFFFF.
std::array<std::uint8_t, 4> IntegerToDBase7AutoInc(std::uint32_t value) {
  std::array<std::uint8_t, 4> out{};
  StoreBE32(out.data(), value | kTop32);
  return out;
}

TDateTime DBaseTimeStampToDateTime(std::span<const std::uint8_t> data) {
  if (AllZero(data, 8))
    return 0.0;
  const double msecs = std::trunc(std::bit_cast<double>(LoadBE64(data.data())));
  return BDETimeStampToDateTime(msecs);
}

std::array<std::uint8_t, 8> DateTimeToDBaseTimeStamp(TDateTime value) {
  std::array<std::uint8_t, 8> out{};
  if (value == 0.0)
    return out;
  // Rounding to whole milliseconds here keeps the truncation on reading from losing one when the
  // product lands just below an integer. The bits are stored without the flip used for O fields.
  const double msecs = std::round(DateTimeToBDETimeStamp(value));
  StoreBE64(out.data(), std::bit_cast<std::uint64_t>(msecs));
  return out;
}

std::string DB3NameToString(std::span<const std::uint8_t> descriptor) {
  return NameUpToZero(descriptor, 0, 11);
}
std::string DB7NameToString(std::span<const std::uint8_t> descriptor) {
  return NameUpToZero(descriptor, 0, 32);
}
std::string Ver3TagNameToString(std::span<const std::uint8_t> entry) {
  return NameUpToZero(entry, 4, 33);
}
std::string Ver2TagNameToString(std::span<const std::uint8_t> entry) {
  return NameUpToZero(entry, 4, 11);
}

// Takes the same branches as GetVirtualTypeAsBytes, and the two must stay in step so that the size
// matches the bytes. A reference to no blob counts as 0 bytes.
std::uint64_t GetVirtualTypeSize(const TVirtualValue& value) {
  if (value.ValueType == kVirtualText)
    return value.Value.AsAnsiString().size();
  if (value.ValueType == kVirtualBlob) {
    if (value.Value.IsByRef()) {
      const std::shared_ptr<TBlob> blob = value.Value.AsBlob();
      return blob ? blob->Size() : 0;
    }
    if (value.Value.VarType() == varArrayByte)
      return value.Value.AsBytes().size();
    throw EDatabaseError(Format(table_msg::kUnknownVType, static_cast<int>(value.Value.VarType())));
  }
  throw EDatabaseError(Format(table_msg::kUnknownValueType, static_cast<int>(value.ValueType)));
}

// A reference to no blob gives an empty array, in line with the size 0 reported by
// GetVirtualTypeSize.
TBytes GetVirtualTypeAsBytes(const TVirtualValue& value) {
  if (value.ValueType == kVirtualText) {
    const std::string text = value.Value.AsAnsiString();
    return TBytes(text.begin(), text.end());
  }
  if (value.ValueType == kVirtualBlob) {
    if (value.Value.IsByRef()) {
      const std::shared_ptr<TBlob> blob = value.Value.AsBlob();
      return blob ? blob->AsBytes() : TBytes{};
    }
    if (value.Value.VarType() == varArrayByte)
      return value.Value.AsBytes();
    throw EDatabaseError(Format(table_msg::kUnknownVType, static_cast<int>(value.Value.VarType())));
  }
  throw EDatabaseError(Format(table_msg::kUnknownValueType, static_cast<int>(value.ValueType)));
}

}  // namespace xb
