#pragma once

// Byte encodings shared by table fields and index keys.
//
// dBase 7 binary types are stored most significant byte first and sign-flipped, so that
// a bytewise comparison of two stored values orders them like the numbers:
//
//   TYPE        SIZE  STORED FORM
//   integer     4     0 -> 00 00 00 00; v -> (v XOR 0x80000000), big-endian
//   double      8     IEEE bits; v >= 0: top bit flipped, v < 0 (or NaN): all bits
//                     inverted; big-endian. 8 zero bytes read back as 0.0
//   currency    8     value * 10000 as int64, top bit flipped, big-endian (keys only)
//   autoinc     4     counter, big-endian, bit 7 of the first byte set
//   timestamp   8     milliseconds since 0000-12-31 00:00 (0001-01-01 is day 1) as an
//                     IEEE double, big-endian; date-time 0.0 <-> 8 zero bytes
//
// All functions are pure and thread-safe.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "contract/blob.h"
#include "contract/datetime.h"
#include "vquery/records/virtual_records.h"

namespace xb {

// Byte order reversal of a 16-, 32- or 64-bit value.
std::uint16_t FastSwap(std::uint16_t value);
std::uint32_t FastSwap(std::uint32_t value);
std::uint64_t FastSwap(std::uint64_t value);

// dBase 7 double ('O' fields, 'O' and 'B'/'F'/'N' CDX keys). REQUIRES: data.size() >= 8.
double DBase7DataToDouble(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 8> DoubleToDBase7Data(double value);
// `scaled` is the currency value times 10000.
std::array<std::uint8_t, 8> CurrencyToDBase7Data(std::int64_t scaled);

// dBase 7 integer ('I' fields and keys). REQUIRES: data.size() >= 4.
std::int32_t DBase7DataToInteger(std::span<const std::uint8_t> data);
// Raises EDatabaseError "Integer value $80000000 not allowed" for INT32_MIN, whose
// flipped form would be the 4 zero bytes that mean 0.
std::array<std::uint8_t, 4> IntegerToDBase7Data(std::int32_t value);
// CDX integer key: (value XOR 0x80000000), big-endian; no exception for any value.
std::array<std::uint8_t, 4> IntegerToVFPData(std::int32_t value);

// dBase 7 autoincrement counter ('+' fields). REQUIRES: data.size() >= 4.
std::uint32_t DBase7AutoIncToInteger(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 4> IntegerToDBase7AutoInc(std::uint32_t value);

// dBase 7 timestamp ('@' fields and keys). REQUIRES: data.size() >= 8.
// Reading truncates the stored milliseconds toward zero.
TDateTime DBaseTimeStampToDateTime(std::span<const std::uint8_t> data);
std::array<std::uint8_t, 8> DateTimeToDBaseTimeStamp(TDateTime value);

// Field names: the bytes up to the first zero, at most 11 (32-byte descriptors) or 32
// (dBase 7 descriptors) characters.
std::string DB3NameToString(std::span<const std::uint8_t> descriptor);
std::string DB7NameToString(std::span<const std::uint8_t> descriptor);
// MDX tag names: the 33 (version 3) or 11 (version 2) bytes after the entry's 4-byte page
// number, up to the first zero.
std::string Ver3TagNameToString(std::span<const std::uint8_t> entry);
std::string Ver2TagNameToString(std::span<const std::uint8_t> entry);

// Byte length and bytes of a text or binary value, as memo files store them: value type 3
// its 8-bit text; value type 4 a referenced blob or a byte array. Other variant types of a
// binary value raise "Unknown v_type %d", other value types "Unknown ValueType %d".
std::uint64_t GetVirtualTypeSize(const TVirtualValue& value);
TBytes GetVirtualTypeAsBytes(const TVirtualValue& value);

}  // namespace xb
