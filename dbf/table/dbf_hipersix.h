#pragma once

// TDBFHiPerSix: HiPer-Six tables (version byte 0xE5) with .SMT memo files. The memo
// reference is binary and carries the memo's length, since SMT memos have no block header:
//
//   OFFSET  SIZE  MEANING
//   0       2     1 when the field holds a memo (little-endian); anything else: none
//   2       4     length of the memo in bytes
//   6       4     first block
//
// A field never assigned holds 10 blanks; an assigned empty memo is type 1, length 0,
// block 0. HiPer-Six tables never have an index object; one whose header flags a .CDX that
// another writer keeps beside it refuses changes (WriteProblem), since they would leave
// that index out of step.

#include "dbf/table/dbf_dbase.h"

namespace xb {

class TDBFHiPerSix : public TDBFDBase {
 public:
  TDBFHiPerSix(TFileSystem& file_system, const std::string& path, const std::string& table_name);

  void WriteMemoIndex(int field_no, std::int32_t block_no, std::int64_t size) override;
  void SetHasMemo(bool value) override;
  void OpenIndexFile() override;
  TDBFMemoClass GetMemoClass() const override;
  TDBFIndexClass GetIndexClass() const override;
  std::string GetMemoExt() const override;
  std::string GetIndexExt() const override;
  bool GetFieldNull(int field_no) override;
  Variant GetFieldValue(int field_no) override;
};

}  // namespace xb
