#pragma once

// HiPer-Six memo file (.SMT), used by the HiPer-Six tables.
//
// Header (512 bytes; the first 16 are kept and rewritten):
//   OFFSET SIZE MEANING
//        0    4 next free block, little-endian; 8 in a new file
//        4    4 block size, little-endian (only the low 16 bits are used); 64 in a new file
//        8    8 "SIxMemo" and a zero byte
//       16    2 zero
//       18    2 number of entries in the free list (kept by other writers; never used here)
//       20  ... free list, 6 bytes per entry
//
// A memo is its bytes only, from the start of its first block: no block header, no
// terminator and no padding. Its length lives in the table record. The file end is padded
// to a block boundary before the next memo is appended, so the next free block of a file
// written elsewhere may lie past the end of the file.

#include "dbf/memo/dbf_memo_file.h"

namespace xb {

class TDBFHiPerSixMemo : public TDBFMemoFile {
 public:
  TDBFHiPerSixMemo();

  void CreateMemo() override;
  void Open() override;
  void ZapMemo() override;
  // Reads exactly `size` bytes; `size` 0 reads nothing (an assigned empty memo).
  void Read(TBlob& blob, int block_no, int size) override;
  int Write(const TVirtualValue& value) override;
};

}  // namespace xb
