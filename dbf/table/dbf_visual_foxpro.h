#pragma once

// TDBFVisualFoxPro: Visual FoxPro tables. Binary field types (little-endian), per-field
// flags, nullable fields and variable-length V/Q fields whose states live in the hidden
// "_NullFlags" field, autoincrement counters in the descriptor, 4-byte memo references.
//
//   TYPE     SIZE  STORED FORM
//   I        4     int32
//   B        8     IEEE double
//   Y        8     int64 = value x 10000
//   T        8     Julian day number (int32), then milliseconds since midnight (int32);
//                  8 zero bytes: no value
//   M, G, W  4     first memo block (int32); 0: no memo
//   V, Q     n     text / bytes; when shorter than the field, the last byte holds the used
//                  length and the field's length bit is set
//   0        n     _NullFlags: bit b (from 1) is bit (b-1) % 8 of byte (b-1) / 8
//
// Bit numbers are handed out in field order: a V or Q field first takes a length bit, then
// a nullable field (flag 0x02) takes a null bit.

#include "dbf/table/dbf_foxpro.h"

namespace xb {

class TDBFVisualFoxPro : public TDBFFoxPro {
 public:
  TDBFVisualFoxPro(TFileSystem& file_system, const std::string& path,
                   const std::string& table_name);

  void WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t size) override;
  // Visual FoxPro descriptors: AUTOINC becomes I with the autoincrement flag, DOUBLE
  // becomes B, NULLFLAGS the hidden _NullFlags field; a column without NOT NULL is
  // nullable; displacement and flags are filled.
  void SetFieldDef(std::uint8_t* field, TColumnInfo& column, int& record_length) override;
  bool IsNullMaskFeild(int field_no) const override;
  bool IsAllowedFieldType(char type) const override;
  bool IsAllowedIndexType(char type) const override;
  bool Open() override;
  int GetFieldDBFType(int field_no) const override;
  std::uint8_t GetFieldFlags(int field_no) const override;
  bool GetFieldNullable(int field_no) const override;
  bool GetFieldTypeIsMemo(char type) const override;
  bool GetFieldNull(int field_no) override;
  Variant GetFieldValue(int field_no) override;
  void DescribeField(int field_no, int& bit_no, TVirtualFieldDesc& desc) override;
  void SetFieldValue(int field_no, TVirtualValue& value, bool inserting) override;
  int GetNullableFieldCount() const override;
  int GetNullFlagsLength(int count) const override;
  // New CDX tags over nullable fields get keys with a null marker byte.
  bool GetIndexOwnerFieldNullable(int field_no) const override;

  // Null-flag bits of the record in RecordBuffer; false / no change for fields without
  // such a bit.
  bool GetFieldNullMaskIsSet(int field_no) const;
  bool GetFieldHasLenMaskIsSet(int field_no) const;
  void SetFieldNullMask(int field_no, bool value);
  void SetFieldHasLenMask(int field_no, bool value);

 private:
  void AssignBit(int field_no, int& bit_no);
  bool GetBit(int bit_no) const;
  void SetBit(int field_no, int bit_no, bool value);
  // Used length of a V or Q field.
  std::size_t VarLength(int field_no) const;
  void SetFieldValueUnchecked(int field_no, TVirtualValue& value, bool inserting);
};

}  // namespace xb
