// Fuzz target: a memo file of one of the four formats, read at the block numbers the input
// names, then one memo appended and read back.
//
// Input layout:
//   OFFSET SIZE MEANING
//        0    1 format: low two bits, 0 dBase III .DBT, 1 dBase IV .DBT, 2 FoxPro .FPT,
//               3 HiPer-Six .SMT
//        1   32 four reads: block number and size (the length a HiPer-Six record holds),
//               each a little-endian uint32
//       33  ... the memo file
// The seed script fills the reads with block numbers the owning table refers to.
//
// Damaged files are expected to raise the system's errors. A memo that was appended must
// read back as written: anything else means the file was damaged by the write.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "contract/errors.h"
#include "contract/memory_file_system.h"
#include "dbf/memo/dbf_foxpro_memo.h"
#include "dbf/memo/dbf_hipersix_memo.h"
#include "dbf/memo/dbf_iv_memo.h"
#include "dbf/memo/dbf_memo_file.h"
#include "fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kPrefix = 33;
constexpr int kReads = 4;

std::uint32_t LoadLE32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

xb::TDBFMemoClass MemoClass(std::uint8_t selector) {
  using namespace xb;
  switch (selector & 3) {
    case 0:
      return MakeClassRef<TDBFMemoFile, TDBFMemoFile>("TDBFMemoFile");
    case 1:
      return MakeClassRef<TDBFIVMemo, TDBFMemoFile>("TDBFIVMemo");
    case 2:
      return MakeClassRef<TDBFFoxProMemo, TDBFMemoFile>("TDBFFoxProMemo");
    default:
      return MakeClassRef<TDBFHiPerSixMemo, TDBFMemoFile>("TDBFHiPerSixMemo");
  }
}

// The int the table hands over for a block number or size taken from a record.
int AsRecordInt(std::uint32_t value) {
  return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace xb;
  if (size < kPrefix)
    return 0;
  TMemoryFileSystem fs;
  fs.CreateDirectory("/d");
  const std::string name = "/d/t.mem";
  fuzz::PutFile(fs, name, std::span(data + kPrefix, size - kPrefix));
  auto memo = MemoClass(data[0]).Create();
  try {
    memo->Create(fs, name, false);
    memo->Open();
  } catch (const Exception& e) {
    fuzz::Expected("open", e);
    return 0;
  }
  for (int read = 0; read < kReads; ++read) {
    const std::uint8_t* ref = data + 1 + 8 * read;
    try {
      TBlob blob;
      memo->Read(blob, AsRecordInt(LoadLE32(ref)), AsRecordInt(LoadLE32(ref + 4)));
    } catch (const Exception& e) {
      fuzz::Expected("read", e);
    }
  }

  const std::string text = "appended by the fuzzer\r\nsecond line";
  int block = 0;
  try {
    block = memo->Write(TVirtualValue{kVirtualText, Variant(text), false});
  } catch (const Exception& e) {
    fuzz::Expected("write", e);  // a file whose header refuses writes
    return 0;
  }
  TBlob back;
  try {
    memo->Read(back, block, static_cast<int>(text.size()));
  } catch (const Exception& e) {
    fuzz::Fail(std::string("the memo just written cannot be read: ") + e.what());
  }
  if (back.AsBytes() != TBytes(text.begin(), text.end()))
    fuzz::Fail("the memo just written reads back different bytes");
  return 0;
}
