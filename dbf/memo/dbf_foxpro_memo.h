#pragma once

// FoxPro memo file (.FPT; a database container's .DCT has the same layout), used by the
// FoxPro 2 and Visual FoxPro tables. Every number is big-endian.
//
// Header (512 bytes, kept and rewritten whole):
//   OFFSET SIZE MEANING
//        0    4 next free block; 8 in a new file (the header fills blocks 0-7 of 64 bytes)
//        4    2 zero
//        6    2 block size; 64 in a new file (real files also use 512 and 1)
//        8  504 zero in a new file (some writers leave their name here)
//
// A memo starts a block with an 8-byte block header, then its bytes, then zero bytes up to
// the next block boundary:
//   OFFSET SIZE MEANING
//        0    4 block type: written as 1 for text and binary alike; not read
//        4    4 data length (the header not counted)

#include "dbf/memo/dbf_memo_file.h"

namespace xb {

class TDBFFoxProMemo : public TDBFMemoFile {
 public:
  TDBFFoxProMemo();

  void CreateMemo() override;
  void Open() override;
  void Read(TBlob& blob, int block_no, int size) override;
  int Write(const TVirtualValue& value) override;
};

}  // namespace xb
