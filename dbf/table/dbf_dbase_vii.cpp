/*
 * Reads and writes the fields of dBase 7 tables on top of the dBase IV class. Open loads the
 * property descriptors that follow the field descriptors into standard_descriptors_; DescribeField
 * later matches them to fields and has GetPropValue fetch a default value from the stream. Field
 * reads and writes work on the record bytes given by FieldBytes, switch on the type letter,
 * convert binary types through the dbf_encoding functions and pass other letters to the base
 * methods. Descriptors and properties_start_ must therefore be loaded before a field is described.
 */
#include "dbf/table/dbf_dbase_vii.h"

#include <algorithm>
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

namespace {

constexpr std::size_t kPropertiesHeaderSize = 16;
constexpr std::size_t kStandardDescriptorSize = 15;

// Holds for an empty span too, since all_of is true when there is nothing to test.
bool AllZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace

// Codes 8 and 13 both give 'O', so the mapping cannot be inverted. Codes such as 7 and 10 give 0,
// which GetPropValue turns into an unknown type error.
char DBFPropTypeToDBFType(std::uint8_t prop_type) {
  switch (prop_type) {
    case 1:
      return 'C';
    case 2:
      return 'N';
    case 3:
      return 'M';
    case 4:
      return 'L';
    case 5:
      return 'D';
    case 6:
      return 'F';
    case 8:
      return 'O';
    case 9:
      return 'B';
    case 11:
      return 'I';
    case 12:
      return '@';
    case 13:
      return 'O';
    case 14:
      return '+';
    default:
      return 0;
  }
}

// The base constructors run first, so the values set here replace whatever they left.
// descriptor_size_ is also the stride into field_descriptors_: with 48 bytes each, the descriptor
// of field_no 2 starts at byte 96.
TDBFDBaseVII::TDBFDBaseVII(TFileSystem& file_system, const std::string& path,
                           const std::string& table_name)
    : TDBFDBaseIV(file_system, path, table_name) {
  format_ = dfdBaseVII;
  header_size_ = 68;
  descriptor_size_ = 48;
}

bool TDBFDBaseVII::IsAllowedFieldType(char type) const {
  // strchr also finds the terminating zero of its string, so type 0 has to be ruled out first or
  // it would count as allowed.
  return type != 0 && std::strchr("CDLMN+@BFGIO", type) != nullptr;
}

bool TDBFDBaseVII::IsAllowedIndexType(char type) const {
  return type != 0 && std::strchr("CDN+@I", type) != nullptr;
}

bool TDBFDBaseVII::Open() {
  if (Active())
    return true;
  // Names TDBFDBase explicitly, so no Open of TDBFDBaseIV runs. ReadProperties has to follow,
  // because it needs the stream, the header length and descriptors_end_.
  TDBFDBase::Open();
  try {
    ReadProperties();
  } catch (...) {
    // If the table stayed active after a failure, the next Open would return early without its
    // properties.
    Close();
    throw;
  }
  return true;
}

// Starts from an empty state, so reopening a table never mixes in descriptors of an earlier run.
void TDBFDBaseVII::ReadProperties() {
  properties_start_ = 0;
  standard_descriptors_.clear();
  const std::uint64_t start = descriptors_end_;
  // The structure is optional: when its 16 bytes would reach the end of the header, the table
  // opens with no properties. With a header length of 200, a start of 183 is read and a start of
  // 184 is not.
  if (start + kPropertiesHeaderSize >= static_cast<std::uint64_t>(GetHeaderLength()))
    return;
  properties_start_ = start;
  std::uint8_t header[kPropertiesHeaderSize];
  std::size_t got = stream_->ReadAt(start, header, sizeof header);
  if (got < sizeof header)
    throw EDatabaseError(Format(table_msg::kReaded, got));
  const int count = LoadLE16(header);
  const std::uint64_t array_offset = LoadLE16(header + 2);
  // The array offset counts from the start of the structure, not of the file: start 300 and offset
  // 48 give position 348. The loop then relies on each Read moving on by 15 bytes.
  stream_->SetPosition(start + array_offset);
  for (int i = 0; i < count; ++i) {
    std::uint8_t d[kStandardDescriptorSize];
    got = stream_->Read(d, sizeof d);
    if (got < sizeof d)
      throw EDatabaseError(Format(table_msg::kReaded, got));
    TDBFDBase7StandardDescriptor descriptor;
    descriptor.Generation = LoadLE16(d);
    descriptor.FieldNo = LoadLE16(d + 2);
    descriptor.PropType = d[4];
    descriptor.DataType = d[5];
    descriptor.Flag = d[6];
    descriptor.Offset = LoadLE16(d + 11);
    descriptor.Width = LoadLE16(d + 13);
    standard_descriptors_.push_back(descriptor);
  }
}

// The name takes bytes 0 to 31 of the descriptor, so type, length and decimals follow at 32, 33
// and 34.
char TDBFDBaseVII::GetFieldType(int field_no) const {
  return static_cast<char>(GetField(field_no)[32]);
}

int TDBFDBaseVII::GetFieldLength(int field_no) const {
  return GetField(field_no)[33];
}

int TDBFDBaseVII::GetFieldNumDecimal(int field_no) const {
  return GetField(field_no)[34];
}

std::string TDBFDBaseVII::GetFieldName(int field_no) const {
  return DB7NameToString(GetField(field_no));
}

// Names the same letters as the memo branches of GetFieldValue and SetFieldValue; a letter added
// here needs a branch there too.
bool TDBFDBaseVII::GetFieldTypeIsMemo(char type) const {
  return type != 0 && std::strchr("BGMW", type) != nullptr;
}

int TDBFDBaseVII::GetFieldDBFType(int field_no) const {
  const char type = GetFieldType(field_no);
  switch (type) {
    case 'C':
      return kDBFTypeChar;
    case 'M':
      return kDBFTypeMemo;
    case 'I':
      return kDBFTypeInteger;
    case 'O':
      return kDBFTypeDouble;
    case 'N':
    case 'F':
      return kDBFTypeNumeric;
    case 'D':
      return kDBFTypeDate;
    case '@':
      return kDBFTypeTime;
    case 'L':
      return kDBFTypeLogical;
    case 'B':
    case 'G':
      return kDBFTypeBlob;
    case '+':
      return kDBFTypeAutoIncrement;
    default:
      // Letters of other dialects (Y, T, V, Q, W, P, 0).
      return TDBFDBase::GetFieldDBFType(field_no);
  }
}

bool TDBFDBaseVII::GetFieldNull(int field_no) {
  switch (GetFieldType(field_no)) {
    case '@':
      // Date-time 0.0 is stored as eight zero bytes as well, so it cannot be told from a missing
      // value and counts as null.
      return AllZero(FieldBytes(field_no));
    case 'O':
      // Eight zero bytes are a field never written (0.0 is stored as 80 00 ... 00).
      return AllZero(FieldBytes(field_no));
    case '+':
    case 'I':
      return false;
    case 'B':
    case 'G':
    case 'M':
      return TextMemoBlock(field_no) <= 0;
    default:
      return BaseGetFieldNull(field_no);
  }
}

// The binary branches do not test for null: an O field of zero bytes gives 0.0 and such an @ field
// gives date-time 0.0. A caller that must tell them apart asks GetFieldNull.
Variant TDBFDBaseVII::GetFieldValue(int field_no) {
  const std::span<const std::uint8_t> field = FieldBytes(field_no);
  switch (GetFieldType(field_no)) {
    case 'M':
    case 'B':
    case 'G':
    case 'W': {
      const std::int32_t block = TextMemoBlock(field_no);
      if (block <= 0)
        return Variant();
      return ReadMemo(field_no, block, 0);
    }
    case '+':
      return Variant(DBase7AutoIncToInteger(field));
    case '@':
      return Variant::FromDateTime(DBaseTimeStampToDateTime(field));
    case 'I':
      return Variant(DBase7DataToInteger(field));
    case 'O':
      XB_ASSERT_MSG(field.size() == 8,
                    Format("double field %s of length %d", GetFieldName(field_no),
                           static_cast<int>(field.size())));
      return Variant(DBase7DataToDouble(field));
    default:
      return BaseGetFieldValue(field_no);
  }
}

void TDBFDBaseVII::SetFieldValue(int field_no, TVirtualValue& value, bool inserting) {
  const bool present = VirtualContainsValue(value);
  const std::span<std::uint8_t> field = FieldBytes(field_no);
  switch (GetFieldType(field_no)) {
    case 'M':
    case 'B':
    case 'G':
    case 'W':
      if (present) {
        WriteMemoValue(field_no, value);
      } else {
        // Block 0 means that the field has no memo; GetFieldValue then returns an empty Variant.
        WriteMemoIndex(field_no, 0, 0);
      }
      return;
    case '+': {
      // The number is given once, at insertion. On an update the field keeps it and the passed
      // value is ignored.
      if (!inserting)
        return;
      std::uint8_t* descriptor =
          field_descriptors_.data() +
          static_cast<std::size_t>(field_no) * static_cast<std::size_t>(descriptor_size_);
      // The next number sits at byte 42 of the descriptor, little-endian, while the record holds
      // its copy big-endian. With 7 there, the descriptor goes to 8, the record gets 80 00 00 07
      // and value becomes 7.
      const std::uint32_t next = LoadLE32(descriptor + 42);
      StoreLE32(descriptor + 42, next + 1);
      try {
        // Runs after the counter is raised and before the record is filled: if it throws, the old
        // counter is put back and neither the field nor value has changed.
        WriteField(field_no);
      } catch (...) {
        StoreLE32(descriptor + 42, next);
        throw;
      }
      const auto bytes = IntegerToDBase7AutoInc(next);
      std::copy(bytes.begin(), bytes.end(), field.begin());
      value = TVirtualValue{kVirtualInteger, Variant(static_cast<std::int64_t>(next))};
      return;
    }
    case '@': {
      std::array<std::uint8_t, 8> bytes{};
      if (present) {
        TDateTime when = 0;
        // A date variant is taken as it is; other variants go through their text, parsed with the
        // separators held by the table.
        if (value.Value.VarType() == varDate) {
          when = value.Value.AsDateTime();
        } else {
          const std::string text = value.Value.AsAnsiString();
          if (!TryStrToDateTime(text, when, date_separator_, time_separator_)) {
            // The format would store an unparseable text as "no value"; refuse instead.
            throw EConvertError(Format(table_msg::kNotADateTime, text));
          }
        }
        bytes = DateTimeToDBaseTimeStamp(when);
      }
      std::copy(bytes.begin(), bytes.end(), field.begin());
      return;
    }
    case 'I': {
      std::array<std::uint8_t, 4> bytes{};
      if (present)
        bytes = IntegerToDBase7Data(value.Value.AsInteger());
      std::copy(bytes.begin(), bytes.end(), field.begin());
      return;
    }
    case 'O': {
      XB_ASSERT_MSG(field.size() == 8,
                    Format("double field %s of length %d", GetFieldName(field_no),
                           static_cast<int>(field.size())));
      std::array<std::uint8_t, 8> bytes{};
      if (present)
        bytes = DoubleToDBase7Data(dbf_values::ParseNumberValue(value.Value));
      std::copy(bytes.begin(), bytes.end(), field.begin());
      return;
    }
    default:
      BaseSetFieldValue(field_no, value, inserting);
  }
}

// The base fills desc first and the properties are laid over it. If a field had two default
// properties, the later one in the array would win.
void TDBFDBaseVII::DescribeField(int field_no, int& bit_no, TVirtualFieldDesc& desc) {
  TDBFDBase::DescribeField(field_no, bit_no, desc);
  for (std::size_t i = 0; i < standard_descriptors_.size(); ++i) {
    const TDBFDBase7StandardDescriptor& d = standard_descriptors_[i];
    // FieldNo counts from 1 and field_no from 0, so a descriptor with FieldNo 3 belongs to
    // field_no 2.
    if (d.FieldNo != field_no + 1)
      continue;
    XB_ASSERT_MSG(d.Flag == 0x02, Format("property %d of field %s is not a field property",
                                         static_cast<int>(i), desc.Name));
    switch (d.PropType) {
      // The presence of the descriptor is enough; its value is not read.
      case 1:
        desc.Required = true;
        break;
      // Minimum, maximum and constraint are accepted but leave desc unchanged, whereas a kind not
      // listed here raises an error.
      case 2:
      case 3:
      case 6:
        break;
      case 4:
        desc.DefaultValue = GetPropValue(static_cast<int>(i));
        break;
      default:
        throw EDatabaseError(Format(table_msg::kUnknownPropType, static_cast<int>(d.PropType)));
    }
  }
}

Variant TDBFDBaseVII::GetPropValue(int index) {
  XB_ASSERT(index >= 0 && static_cast<std::size_t>(index) < standard_descriptors_.size());
  const TDBFDBase7StandardDescriptor& d = standard_descriptors_[static_cast<std::size_t>(index)];
  const char letter = DBFPropTypeToDBFType(d.DataType);
  XB_ASSERT_MSG(d.Width > 0, "field property of width 0");
  TBytes bytes(d.Width);
  // The position is put back before the length check, so the caller finds it unchanged even when
  // the read came up short.
  const std::uint64_t saved = stream_->Position();
  const std::size_t got = stream_->ReadAt(properties_start_ + d.Offset, bytes.data(), bytes.size());
  stream_->SetPosition(saved);
  if (got < bytes.size())
    throw EDatabaseError(Format(table_msg::kReaded, got));
  switch (letter) {
    case '+':
      // Only the first 4 bytes are decoded, so a wider value is accepted here, while I, O, @ and D
      // require their exact width.
      XB_ASSERT_MSG(d.Width >= 4, "autoincrement property narrower than 4 bytes");
      return Variant(DBase7AutoIncToInteger(bytes));
    case '@':
      XB_ASSERT_MSG(d.Width == 8, "timestamp property not 8 bytes wide");
      return Variant::FromDateTime(DBaseTimeStampToDateTime(bytes));
    case 'O':
      XB_ASSERT_MSG(d.Width == 8, "double property not 8 bytes wide");
      return Variant(DBase7DataToDouble(bytes));
    case 'B':
    case 'G':
    case 'M':
    case 'W':
      throw EDatabaseError(Format(table_msg::kPropMemoNotSupported, std::string(1, letter)));
    case 'C':
      return Variant(dbf_values::TrimmedRight(bytes));
    case 'D': {
      XB_ASSERT_MSG(d.Width == 8, "date property not 8 bytes wide");
      const std::string text = dbf_values::Trimmed(bytes);
      if (text.empty())
        return Variant();
      return Variant::FromDateTime(dbf_values::DigitsToDate(text));
    }
    case 'F':
    case 'N': {
      // The number is handed on as text without conversion to a double; a blank value gives an
      // empty Variant.
      const std::string text = dbf_values::Trimmed(bytes);
      if (text.empty())
        return Variant();
      return Variant(text);
    }
    case 'I':
      XB_ASSERT_MSG(d.Width == 4, "integer property not 4 bytes wide");
      return Variant(DBase7DataToInteger(bytes));
    case 'L': {
      // Only an upper-case T or F in the first byte counts; any other byte gives an empty Variant.
      if (bytes[0] == 'T')
        return Variant(true);
      if (bytes[0] == 'F')
        return Variant(false);
      return Variant();
    }
    default:
      // The message shows the numeric code, because a code without a mapping has no letter to
      // print.
      throw EDatabaseError(Format(table_msg::kUnknownType, std::to_string(d.DataType)));
  }
}

// The key request is looked up by tag, so the field number is not needed. Without an index file
// the result is empty.
TBytes TDBFDBaseVII::GetIndexKeyData(const TVirtualValue& value, int /*field_no*/, int tag_no) {
  if (!index_file_)
    return {};
  return dbf_keys::MDXKey(value, VirtualContainsValue(value), IndexKeyRequest(tag_no),
                          /*dbase7=*/true);
}

}  // namespace xb
