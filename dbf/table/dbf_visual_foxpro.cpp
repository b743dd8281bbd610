/*
 * Reads and writes the field values of a Visual FoxPro record in the record buffer. A separate
 * flags field holds one bit for each nullable field and one for each variable-length field; Open
 * and DescribeField hand out the bit numbers in field order, and the readers and writers look them
 * up later. Reading decodes the bytes by type letter and leaves letters not handled here to the
 * base classes. Writing sets the null bit first, then the bytes, and SetFieldValue puts the record
 * buffer back if anything throws.
 */
#include "dbf/table/dbf_visual_foxpro.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/table/byte_order.h"
#include "dbf/table/dbf_encoding.h"
#include "dbf/table/dbf_values.h"
#include "dbf/table/messages.h"

namespace xb {

using namespace dbf_bytes;

TDBFVisualFoxPro::TDBFVisualFoxPro(TFileSystem& file_system, const std::string& path,
                                   const std::string& table_name)
    : TDBFFoxPro(file_system, path, table_name) {
  format_ = dfVisualFoxPro;
}

bool TDBFVisualFoxPro::IsNullMaskFeild(int field_no) const {
  // A negative null_flags_field_no_ means there is no flags field; without the first test a field
  // number of -1 would match it.
  return null_flags_field_no_ >= 0 && field_no == null_flags_field_no_;
}

// strchr also finds the terminating NUL, so without the test for 0 a zero letter would count as
// allowed.
bool TDBFVisualFoxPro::IsAllowedFieldType(char type) const {
  // P (picture) fields are read, but no value is stored into one yet: new fields refuse it.
  return type != 0 && std::strchr("CDLMN0BFGIQTVWY", type) != nullptr;
}

// Narrower than the field type list: L, M, G, W and the flags type '0' cannot be index keys.
bool TDBFVisualFoxPro::IsAllowedIndexType(char type) const {
  return type != 0 && std::strchr("CDNBFIQTVY", type) != nullptr;
}

bool TDBFVisualFoxPro::Open() {
  if (Active())
    return true;
  TDBFDBase::Open();
  // field_count_ sizes both vectors, so it is read only after the base Open has run.
  null_bits_.assign(static_cast<std::size_t>(field_count_), 0);
  var_length_bits_.assign(static_cast<std::size_t>(field_count_), 0);
  // The bit numbers follow from the structure alone; handing them out here as well as in
  // DescribeField makes values readable before the fields are described.
  int bit_no = 1;
  for (int i = 0; i < field_count_; ++i)
    AssignBit(i, bit_no);
  return true;
}

void TDBFVisualFoxPro::AssignBit(int field_no, int& bit_no) {
  // A changed field count resets all numbers to 0, so every field has to be assigned again
  // afterwards.
  if (null_bits_.size() != static_cast<std::size_t>(field_count_)) {
    null_bits_.assign(static_cast<std::size_t>(field_count_), 0);
    var_length_bits_.assign(static_cast<std::size_t>(field_count_), 0);
  }
  const char type = GetFieldType(field_no);
  // The length bit comes before the null bit of the same field. Swapping the two would misread the
  // flags of nullable V and Q fields.
  if (type == 'V' || type == 'Q')
    var_length_bits_[static_cast<std::size_t>(field_no)] = bit_no++;
  if (GetFieldNullable(field_no))
    null_bits_[static_cast<std::size_t>(field_no)] = bit_no++;
}

int TDBFVisualFoxPro::GetFieldDBFType(int field_no) const {
  const char type = GetFieldType(field_no);
  switch (type) {
    case 'C':
      return kDBFTypeChar;
    case 'V':
      return kDBFTypeVarChar;
    case 'M':
      return kDBFTypeMemo;
    case 'I':
      return kDBFTypeInteger;
    case 'B':
      return kDBFTypeDouble;
    case 'N':
    case 'F':
      return kDBFTypeNumeric;
    case 'D':
      return kDBFTypeDate;
    case 'T':
      return kDBFTypeTime;
    case 'L':
      return kDBFTypeLogical;
    case '0':
      return kDBFTypeVarBinary;
    case 'G':
    case 'P':
    case 'Q':
    case 'W':
      return kDBFTypeBlob;
    case 'Y':
      return kDBFTypeCurrency;
    default:
      // Letters of other dialects (O, @, +).
      return TDBFDBase::GetFieldDBFType(field_no);
  }
}

// Bit 0x02 of this byte marks a nullable field; bit 0x08 marks an integer field that takes its
// number from a counter, see SetFieldValueUnchecked.
std::uint8_t TDBFVisualFoxPro::GetFieldFlags(int field_no) const {
  return GetField(field_no)[18];
}

bool TDBFVisualFoxPro::GetFieldNullable(int field_no) const {
  return (GetFieldFlags(field_no) & 0x02) != 0;
}

bool TDBFVisualFoxPro::GetFieldTypeIsMemo(char type) const {
  return type == 'G' || type == 'M' || type == 'W';
}

// Counts flag bits rather than fields: a nullable V counts twice. The conditions must stay the
// same as in AssignBit.
int TDBFVisualFoxPro::GetNullableFieldCount() const {
  int count = 0;
  for (int i = 0; i < GetFieldCount(); ++i) {
    const char type = GetFieldType(i);
    if (type == 'V' || type == 'Q')
      ++count;
    if (GetFieldNullable(i))
      ++count;
  }
  return count;
}

int TDBFVisualFoxPro::GetNullFlagsLength(int count) const {
  return TDBFDBase::GetNullFlagsLength(count);
}

// The caller carries bit_no from field to field, starting at 1, so that the numbers equal those
// given out by Open.
void TDBFVisualFoxPro::DescribeField(int field_no, int& bit_no, TVirtualFieldDesc& desc) {
  BaseDescribeField(field_no, desc);
  AssignBit(field_no, bit_no);
}

// ---------------------------------------------------------------------------------------
// Null flags

bool TDBFVisualFoxPro::GetBit(int bit_no) const {
  if (null_flags_field_no_ < 0 || bit_no <= 0)
    return false;
  const std::span<const std::uint8_t> flags = FieldBytes(null_flags_field_no_);
  // Bits are numbered from 1, lowest bit of the first byte first: bit 10 is byte 1, shift 1.
  const std::size_t byte = static_cast<std::size_t>(bit_no - 1) / 8;
  // A bit number past the field (a damaged structure) has no bit to read.
  if (byte >= flags.size())
    return false;
  return (flags[byte] >> ((bit_no - 1) % 8)) & 1;
}

void TDBFVisualFoxPro::SetBit(int field_no, int bit_no, bool value) {
  // Storing the flags field itself must not change single bits in it, so that field is left out
  // here.
  if (null_flags_field_no_ < 0 || bit_no <= 0 || field_no == null_flags_field_no_)
    return;
  const std::span<std::uint8_t> flags = FieldBytes(null_flags_field_no_);
  const std::size_t byte = static_cast<std::size_t>(bit_no - 1) / 8;
  if (byte >= flags.size())
    return;
  const auto mask = static_cast<std::uint8_t>(1U << ((bit_no - 1) % 8));
  flags[byte] = static_cast<std::uint8_t>(value ? (flags[byte] | mask) : (flags[byte] & ~mask));
}

bool TDBFVisualFoxPro::GetFieldNullMaskIsSet(int field_no) const {
  return GetBit(NullBit(field_no));
}

bool TDBFVisualFoxPro::GetFieldHasLenMaskIsSet(int field_no) const {
  return GetBit(VarLengthBit(field_no));
}

void TDBFVisualFoxPro::SetFieldNullMask(int field_no, bool value) {
  SetBit(field_no, NullBit(field_no), value);
}

void TDBFVisualFoxPro::SetFieldHasLenMask(int field_no, bool value) {
  SetBit(field_no, VarLengthBit(field_no), value);
}

std::size_t TDBFVisualFoxPro::VarLength(int field_no) const {
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  if (!GetFieldHasLenMaskIsSet(field_no))
    return field.size();
  // With the length bit set, the last byte of the field holds the length: "abc" in a V field of 10
  // has 3 there. The minimum keeps a damaged length byte from reaching past the field.
  return std::min<std::size_t>(field.back(), field.size());
}

// ---------------------------------------------------------------------------------------
// Values

bool TDBFVisualFoxPro::GetFieldNull(int field_no) {
  const char type = GetFieldType(field_no);
  // The flags field itself is never null.
  if (type == '0')
    return false;
  // A set null bit wins whatever the field bytes hold (some tools write text under it).
  if (GetFieldNullMaskIsSet(field_no))
    return true;
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case 'M':
    case 'G':
    case 'W':
      XB_ASSERT_MSG(field.size() == 4, Format("memo field %s of length %d", GetFieldName(field_no),
                                              static_cast<int>(field.size())));
      // The four bytes are the memo's block number; 0 or a negative number means no memo, the same
      // limit GetFieldValue uses.
      return static_cast<std::int32_t>(LoadLE32(field.data())) <= 0;
    case 'D':
    case 'L':
    case 'N':
    case 'F':
      // Blank values hold no date or number; reading them as 1899-12-30 or 0 would invent one.
      return BaseGetFieldNull(field_no);
    case 'T':
      // Eight zero bytes are what SetFieldValueUnchecked writes for a missing date-time, so this
      // is null even in a field without a null bit.
      return std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == 0; });
    case 'O':
    case '@':
    case '+':
    case 'P':
      return ForeignFieldNull(field_no);
    default:
      // For types such as I, B, Y, C and V no byte pattern stands for null: a stored 0 is a real
      // 0, and only the null bit can say otherwise.
      return false;
  }
}

Variant TDBFVisualFoxPro::GetFieldValue(int field_no) {
  const char type = GetFieldType(field_no);
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case '0':
      return Variant(TBytes(field.begin(), field.end()));
    case 'B':
      XB_ASSERT_MSG(field.size() == 8,
                    Format("double field %s of length %d", GetFieldName(field_no),
                           static_cast<int>(field.size())));
      return Variant(std::bit_cast<double>(LoadLE64(field.data())));
    case 'I':
      return Variant(static_cast<std::int32_t>(LoadLE32(field.data())));
    case 'Y':
      // The scaled 64-bit integer is handed over as it is, without a detour through double that
      // could lose digits.
      return Variant::FromCurrency(static_cast<std::int64_t>(LoadLE64(field.data())));
    case 'T':
      return Variant::FromDateTime(
          FoxDateTimeToDateTime(static_cast<std::int32_t>(LoadLE32(field.data())),
                                static_cast<std::int32_t>(LoadLE32(field.data() + 4))));
    case 'M':
    case 'G':
    case 'W': {
      XB_ASSERT_MSG(field.size() == 4, Format("memo field %s of length %d", GetFieldName(field_no),
                                              static_cast<int>(field.size())));
      const auto block = static_cast<std::int32_t>(LoadLE32(field.data()));
      if (block < 1)
        return Variant();
      return ReadMemo(field_no, block, 0);
    }
    case 'V': {
      const std::size_t n = VarLength(field_no);
      // Padding is trimmed even inside the recorded length, so blanks stored at the end of a V
      // value do not come back.
      return Variant(dbf_values::TrimmedRight(field.first(n)));
    }
    case 'Q': {
      const std::size_t n = VarLength(field_no);
      auto blob = std::make_shared<TBlob>(false);
      // Unlike V, nothing is trimmed: zero bytes at the end belong to the binary value.
      blob->Write(0, field.data(), n);
      return Variant(blob);
    }
    default:
      // P (picture) is a memo like G; letters of other dialects.
      return BaseGetFieldValue(field_no);
  }
}

void TDBFVisualFoxPro::WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t /*size*/) {
  std::span<std::uint8_t> field = FieldBytes(field_no);
  XB_ASSERT_MSG(field.size() == 4, Format("memo field %s of length %d", GetFieldName(field_no),
                                          static_cast<int>(field.size())));
  // Zero and negative block numbers are both stored as 0, which reads back as no memo.
  StoreLE32(field.data(), static_cast<std::uint32_t>(block_no > 0 ? block_no : 0));
}

void TDBFVisualFoxPro::SetFieldValue(int field_no, TVirtualValue& value, bool inserting) {
  // A value that cannot be stored leaves the record as it was, null bits included.
  const TBytes saved = record_buffer_;
  try {
    SetFieldValueUnchecked(field_no, value, inserting);
  } catch (...) {
    // Only the record buffer is put back here; the counter of an integer field has its own undo in
    // the 'I' case.
    record_buffer_ = saved;
    throw;
  }
}

void TDBFVisualFoxPro::SetFieldValueUnchecked(int field_no, TVirtualValue& value, bool inserting) {
  const char type = GetFieldType(field_no);
  const bool present = VirtualContainsValue(value);
  // Set or cleared before the bytes are written. A field without a null bit has number 0, which
  // SetBit ignores, so there a missing value shows only in the bytes.
  SetFieldNullMask(field_no, !present);
  const std::span<std::uint8_t> field = FieldBytes(field_no);
  switch (type) {
    case '0': {
      if (!present)
        return;
      XB_ASSERT_MSG(value.Value.VarType() == varArrayByte, "null flags value is not a byte array");
      const TBytes bytes = value.Value.AsBytes();
      XB_ASSERT_MSG(bytes.size() == field.size(), "null flags value of another length");
      std::copy(bytes.begin(), bytes.end(), field.begin());
      return;
    }
    case 'B': {
      XB_ASSERT_MSG(field.size() == 8,
                    Format("double field %s of length %d", GetFieldName(field_no),
                           static_cast<int>(field.size())));
      const double number = present ? dbf_values::ParseNumberValue(value.Value) : 0.0;
      StoreLE64(field.data(), std::bit_cast<std::uint64_t>(number));
      return;
    }
    case 'I': {
      // Without the counter flag the given value is stored, or 0 when there is none. With it, the
      // given value is ignored and the number comes from the descriptor.
      if ((GetFieldFlags(field_no) & 0x08) == 0) {
        const std::int32_t number = present ? value.Value.AsInteger() : 0;
        StoreLE32(field.data(), static_cast<std::uint32_t>(number));
        return;
      }
      // Only an insert draws a new number; an edit leaves the stored bytes alone.
      if (!inserting)
        return;
      std::uint8_t* descriptor =
          field_descriptors_.data() +
          static_cast<std::size_t>(field_no) * static_cast<std::size_t>(descriptor_size_);
      // Offset 19 of the descriptor holds the next number and offset 23 the step: with 7 and 1 the
      // record gets 7 and the descriptor 8. The raised counter goes through WriteField before the
      // record takes the number; if that throws, the old counter returns to the descriptor.
      const std::uint32_t next = LoadLE32(descriptor + 19);
      StoreLE32(descriptor + 19, next + descriptor[23]);
      try {
        WriteField(field_no);
      } catch (...) {
        StoreLE32(descriptor + 19, next);
        throw;
      }
      StoreLE32(field.data(), next);
      // The caller gets the assigned number back in `value`.
      value = TVirtualValue{kVirtualInteger,
                            Variant(static_cast<std::int64_t>(static_cast<std::int32_t>(next)))};
      // The null bit was set above if the caller gave no value, but the field now holds a number.
      SetFieldNullMask(field_no, false);
      return;
    }
    case 'Y': {
      const std::int64_t scaled = present ? value.Value.AsCurrency() : 0;
      StoreLE64(field.data(), static_cast<std::uint64_t>(scaled));
      return;
    }
    case 'T': {
      std::int32_t day = 0;
      std::int32_t msecs = 0;
      if (present) {
        TDateTime when = 0;
        // A date variant is used directly; anything else is parsed as text with this table's own
        // separators.
        if (value.Value.VarType() == varDate) {
          when = value.Value.AsDateTime();
        } else {
          const std::string text = value.Value.AsAnsiString();
          if (!TryStrToDateTime(text, when, date_separator_, time_separator_)) {
            throw EConvertError(Format(table_msg::kNotADateTime, text));
          }
        }
        DateTimeToFoxDateTime(when, day, msecs);
      }
      // A missing value leaves day and msecs at 0, the pattern GetFieldNull takes as null.
      StoreLE32(field.data(), static_cast<std::uint32_t>(day));
      StoreLE32(field.data() + 4, static_cast<std::uint32_t>(msecs));
      return;
    }
    case 'V':
    case 'Q': {
      TBytes bytes;
      if (present) {
        if (type == 'V') {
          const std::string text = EncodeFieldText(field_no, value.Value);
          bytes.assign(text.begin(), text.end());
        } else {
          bytes = GetVirtualTypeAsBytes(value);
        }
      }
      // The copy below has no bound of its own and relies on `bytes` being no longer than the
      // field from here on.
      if (CheckTextFits(field_no, bytes.size(), field.size(), value.Value))
        bytes.resize(field.size());
      std::fill(field.begin(), field.end(), static_cast<std::uint8_t>(type == 'V' ? ' ' : 0));
      std::copy(bytes.begin(), bytes.end(), field.begin());
      // In a field of 10, a value of 3 bytes sets the length bit and puts 3 in the last byte. A
      // value of 10 leaves no room for a length byte, so the bit is cleared and VarLength returns
      // the whole field.
      const bool shorter = bytes.size() < field.size();
      SetFieldHasLenMask(field_no, shorter);
      if (shorter)
        field.back() = static_cast<std::uint8_t>(bytes.size());
      return;
    }
    case 'M':
    case 'G':
    case 'W':
      if (present) {
        WriteMemoValue(field_no, value);
      } else {
        // No value drops the reference to the memo: block 0 reads back as null.
        WriteMemoIndex(field_no, 0, 0);
      }
      return;
    case 'P':
      // The null bit has already been changed at this point; the restore in SetFieldValue takes
      // that back.
      throw EDatabaseError(Format(table_msg::kTypeNotImplemented, std::string(1, type)));
    default:
      BaseSetFieldValue(field_no, value, inserting);
  }
}

bool TDBFVisualFoxPro::GetIndexOwnerFieldNullable(int field_no) const {
  return GetFieldNullable(field_no);
}

}  // namespace xb
