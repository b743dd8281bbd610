#include "dbf/memo/dbf_foxpro_memo.h"

#include <limits>

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/memo/memo_bytes.h"
#include "dbf/memo/messages.h"

namespace xb {

namespace {

constexpr std::size_t kHeaderImage = 512;
constexpr std::uint16_t kDefaultBlockSize = 64;
constexpr std::uint32_t kHeaderBlocks = 8;  // at 64-byte blocks the header fills blocks 0-7
constexpr std::uint32_t kBlockHeaderSize = 8;
constexpr std::uint32_t kTextBlockType = 1;  // written for text and binary values alike

}  // namespace

TDBFFoxProMemo::TDBFFoxProMemo()
    : TDBFMemoFile(Layout{kHeaderImage, kDefaultBlockSize, kHeaderBlocks, kHeaderImage, true}) {}

void TDBFFoxProMemo::CreateMemo() {
  SetBlockSize(NewFileBlockSize());
  TBytes area(static_cast<std::size_t>(HeaderBlocks()) * block_size_, 0);
  memo_bytes::StoreBE32(area.data(), HeaderBlocks());
  memo_bytes::StoreBE16(area.data() + 6, block_size_);
  WriteNewFile(area);
}

void TDBFFoxProMemo::Open() {
  ReadHeaderImage();
  SetBlockSize(memo_bytes::LoadBE16(header_image_.data() + 6));
  next_free_block_ = static_cast<std::int32_t>(HeaderNextFree());
  CheckHeaderForWrites();
  // The block size is a 16-bit number in a 32-bit big-endian word: its high half is zero
  // in every .FPT; anything else there is some other file under the name.
  const std::uint32_t high = memo_bytes::LoadBE16(header_image_.data() + 4);
  if (write_problem_.empty() && high != 0)
    write_problem_ = Format(memo_messages::kNotFoxProHeader, static_cast<int>(high));
}

void TDBFFoxProMemo::Read(TBlob& blob, int block_no, int /*size*/) {
  RollbackOff rollback_off(blob);
  SeekToMemo(block_no, 0);
  const std::span<const std::uint8_t> header_bytes = ReadNext(kBlockHeaderSize);
  if (header_bytes.size() != kBlockHeaderSize)
    throw EDatabaseError(Format(memo_messages::kReadError, header_bytes.size(), kBlockHeaderSize));
  const std::uint8_t* header = header_bytes.data();
  ReadIntoBlob(blob, memo_bytes::LoadBE32(header + 4));
}

int TDBFFoxProMemo::Write(const TVirtualValue& value) {
  const std::uint64_t length = ValueSize(value);
  if (length > std::numeric_limits<std::uint32_t>::max())
    throw EDatabaseError(Format(memo_messages::kWriteError, 0, length));
  std::uint8_t header[kBlockHeaderSize];
  memo_bytes::StoreBE32(header, kTextBlockType);
  memo_bytes::StoreBE32(header + 4, static_cast<std::uint32_t>(length));
  return AppendFramed(value, length, header, {});
}

}  // namespace xb
