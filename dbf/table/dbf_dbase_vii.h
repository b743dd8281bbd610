#pragma once

// TDBFDBaseVII: dBase 7 tables. 68-byte header, 48-byte descriptors (names up to 32
// characters), binary types I, O, @ and + (dbf_encoding.h), and the field properties
// structure after the descriptor terminator that carries "required" flags and defaults:
//
//   Properties structure header (16 bytes, little-endian):
//   OFFSET  SIZE  MEANING
//   0       2     number of standard property descriptors
//   2       2     offset of their array from the start of the structure
//   4       12    custom and referential-integrity descriptors, data area (not used)
//
//   Standard property descriptor (15 bytes):
//   OFFSET  SIZE  MEANING
//   0       2     generation (not used)
//   2       2     field number, from 1
//   4       1     kind: 1 required, 2 min, 3 max, 4 default, 6 constraint
//   5       1     value data type (1 C, 2 N, 3 M, 4 L, 5 D, 6 F, 8 O, 9 B, 11 I, 12 @,
//                 13 O, 14 +)
//   6       1     0x02 for a field property
//   7       4     reserved
//   11      2     value offset from the start of the structure
//   13      2     value width

#include "dbf/table/dbf_dbase_iv.h"

namespace xb {

// Field type letter of a property value data type; 0 when it has none.
char DBFPropTypeToDBFType(std::uint8_t prop_type);

class TDBFDBaseVII : public TDBFDBaseIV {
 public:
  TDBFDBaseVII(TFileSystem& file_system, const std::string& path, const std::string& table_name);

  bool IsAllowedFieldType(char type) const override;
  bool IsAllowedIndexType(char type) const override;
  bool Open() override;
  char GetFieldType(int field_no) const override;
  int GetFieldDBFType(int field_no) const override;
  int GetFieldLength(int field_no) const override;
  int GetFieldNumDecimal(int field_no) const override;
  bool GetFieldTypeIsMemo(char type) const override;
  std::string GetFieldName(int field_no) const override;
  bool GetFieldNull(int field_no) override;
  Variant GetFieldValue(int field_no) override;
  void DescribeField(int field_no, int& bit_no, TVirtualFieldDesc& desc) override;
  void SetFieldValue(int field_no, TVirtualValue& value, bool inserting) override;
  // MDX keys of dBase 7: C, N, D and also I, +, O and @.
  TBytes GetIndexKeyData(const TVirtualValue& value, int field_no, int tag_no) override;

  // The value of standard property descriptor `index` (from 0).
  Variant GetPropValue(int index);

 private:
  void ReadProperties();
};

}  // namespace xb
