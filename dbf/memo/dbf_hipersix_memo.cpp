#include "dbf/memo/dbf_hipersix_memo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "contract/assert.h"
#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/memo/memo_bytes.h"
#include "dbf/memo/messages.h"

namespace xb {

namespace {

constexpr std::size_t kHeaderImage = 16;
constexpr std::uint32_t kHeaderBytes = 512;  // signature and free list
constexpr std::uint16_t kDefaultBlockSize = 64;
constexpr std::uint32_t kHeaderBlocks = 8;
constexpr char kSignature[8] = "SIxMemo";  // with its terminating zero byte

}  // namespace

TDBFHiPerSixMemo::TDBFHiPerSixMemo()
    : TDBFMemoFile(Layout{kHeaderImage, kDefaultBlockSize, kHeaderBlocks, kHeaderBytes, false}) {}

void TDBFHiPerSixMemo::CreateMemo() {
  SetBlockSize(NewFileBlockSize());
  TBytes area(static_cast<std::size_t>(HeaderBlocks()) * block_size_, 0);
  memo_bytes::StoreLE32(area.data(), HeaderBlocks());
  memo_bytes::StoreLE32(area.data() + 4, block_size_);
  std::memcpy(area.data() + 8, kSignature, sizeof kSignature);
  WriteNewFile(area);
}

void TDBFHiPerSixMemo::Open() {
  ReadHeaderImage();
  SetBlockSize(memo_bytes::LoadLE16(header_image_.data() + 4));
  next_free_block_ = static_cast<std::int32_t>(HeaderNextFree());
  CheckHeaderForWrites();
}

void TDBFHiPerSixMemo::ZapMemo() {
  next_free_block_ = static_cast<std::int32_t>(HeaderBlocks());
  SetHeaderNextFree(HeaderBlocks());
  WriteHeaderImage();
  // Other writers reuse the blocks of their free list; after emptying, those blocks are
  // ours to append to again, so a stale list would let them overwrite new memos.
  const std::vector<std::uint8_t> zeros(kHeaderBytes - kHeaderImage, 0);
  WriteExact(zeros.data(), zeros.size());
  ZapToHeader();
}

void TDBFHiPerSixMemo::Read(TBlob& blob, int block_no, int size) {
  RollbackOff rollback_off(blob);
  if (size < 0)
    throw EDatabaseError(Format(memo_messages::kNegativeLength, size, block_no));
  if (size == 0)
    return;  // an assigned empty memo
  SeekToMemo(block_no, static_cast<std::uint64_t>(size));
  ReadIntoBlob(blob, static_cast<std::uint64_t>(size));
}

int TDBFHiPerSixMemo::Write(const TVirtualValue& value) {
  const std::uint64_t length = ValueSize(value);
  CheckWritable();
  TFileStream& stream = WriteStream();
  const std::uint64_t file_size = stream.Size();
  // The file end is completed to a whole block (never before the end of the header).
  const std::uint64_t first =
      std::max<std::uint64_t>(memo_bytes::CeilDiv(file_size, block_size_), FirstDataBlock());
  XB_ASSERT_MSG(first <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
                Format("memo file %s has too many blocks", file_name_));
  stream.SetPosition(file_size);
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(first * block_size_ - file_size),
                                        0);
  if (!zeros.empty())
    WriteExact(zeros.data(), zeros.size());
  WriteBlobData(value);
  const std::uint64_t next = memo_bytes::CeilDiv(first * block_size_ + length, block_size_);
  XB_ASSERT(stream.Position() == first * block_size_ + length);
  XB_ASSERT_MSG(next <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
                Format("memo file %s has too many blocks", file_name_));
  SetHeaderNextFree(static_cast<std::uint32_t>(next));
  WriteHeaderImage();
  return static_cast<int>(first);
}

}  // namespace xb
