#pragma once

// dBase IV memo file (.DBT), used by the dBase IV, V and 7 tables.
//
// Header (block 0):
//   OFFSET SIZE MEANING
//        0    4 next free block, little-endian; 1 in a new file
//        4    4 zero
//        8    8 memo file name without folder and extension, first 8 bytes, zero-filled
//       16    4 bytes 00 00 02 01
//       20    2 block size, little-endian; 1024 in a new file
//       22  ... zero up to the end of block 0
// Only bytes 0-21 (the header image) are kept and rewritten.
//
// A memo starts a block with an 8-byte block header, then its bytes, then zero bytes up to
// the next block boundary:
//   OFFSET SIZE MEANING
//        0    4 signature FF FF 08 00
//        4    4 little-endian total length: data length + 8
// Bytes after that length inside the last block are leftovers of older values.

#include "dbf/memo/dbf_memo_file.h"

namespace xb {

class TDBFIVMemo : public TDBFMemoFile {
 public:
  TDBFIVMemo();

  void CreateMemo() override;
  void Open() override;
  void Read(TBlob& blob, int block_no, int size) override;
  int Write(const TVirtualValue& value) override;
};

}  // namespace xb
