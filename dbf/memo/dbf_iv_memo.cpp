/*
 * Reads and writes memos that carry their own length: Write puts a signature and total length
 * before the value and leaves placement, padding and the header update to AppendFramed, while Read
 * checks both fields before copying the data.
 */
#include "dbf/memo/dbf_iv_memo.h"

#include <algorithm>
#include <limits>

#include "contract/errors.h"
#include "contract/format.h"
#include "dbf/memo/memo_bytes.h"
#include "dbf/memo/messages.h"

namespace xb {

namespace {

constexpr std::size_t kHeaderImage = 22;
constexpr std::uint16_t kDefaultBlockSize = 1024;
constexpr std::uint32_t kSignature = 0x0008FFFF;  // FF FF 08 00
constexpr std::uint32_t kBlockHeaderSize = 8;

}  // namespace

TDBFIVMemo::TDBFIVMemo()
    : TDBFMemoFile(Layout{kHeaderImage, kDefaultBlockSize, 1, kHeaderImage, false}) {}

void TDBFIVMemo::CreateMemo() {
  SetBlockSize(NewFileBlockSize());
  // Needs the block size set first. Blocks of 16 bytes give two header blocks, so the stores up to
  // byte 21 stay inside the area.
  TBytes area(static_cast<std::size_t>(HeaderBlocks()) * block_size_, 0);
  memo_bytes::StoreLE32(area.data(), HeaderBlocks());
  std::string name = FileNameOf(file_name_);
  // Drops a dot and three-letter extension: "notes.dbt" leaves "notes"; four characters or fewer
  // leave nothing.
  name.resize(name.size() > 4 ? name.size() - 4 : 0);
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 8), area.begin() + 8);
  area[18] = 0x02;
  area[19] = 0x01;
  memo_bytes::StoreLE16(area.data() + 20, block_size_);
  WriteNewFile(area);
}

void TDBFIVMemo::Open() {
  ReadHeaderImage();
  SetBlockSize(memo_bytes::LoadLE16(header_image_.data() + 20));
  next_free_block_ = static_cast<std::int32_t>(HeaderNextFree());
  CheckHeaderForWrites();
}

void TDBFIVMemo::Read(TBlob& blob, int block_no, int /*size*/) {
  RollbackOff rollback_off(blob);
  // The length is still unknown here, so only the start is checked; ReadIntoBlob raises the error
  // for a memo cut short.
  SeekToMemo(block_no, 0);
  const std::span<const std::uint8_t> header_bytes = ReadNext(kBlockHeaderSize);
  if (header_bytes.size() != kBlockHeaderSize)
    throw EDatabaseError(Format(memo_messages::kReadError, header_bytes.size(), kBlockHeaderSize));
  const std::uint8_t* header = header_bytes.data();
  const std::uint32_t signature = memo_bytes::LoadLE32(header);
  if (signature != kSignature)
    throw EDatabaseError(Format(memo_messages::kWrongSign, signature));
  const std::uint32_t total = memo_bytes::LoadLE32(header + 4);
  // A smaller total would wrap the unsigned subtraction below; exactly 8 is an empty memo.
  if (total < kBlockHeaderSize)
    throw EDatabaseError(Format(memo_messages::kWrongSize, total));
  ReadIntoBlob(blob, total - kBlockHeaderSize);
}

int TDBFIVMemo::Write(const TVirtualValue& value) {
  const std::uint64_t length = ValueSize(value);
  // Checked before anything is written, because the stored 32-bit total includes the 8 header
  // bytes.
  if (length > std::numeric_limits<std::uint32_t>::max() - kBlockHeaderSize)
    throw EDatabaseError(Format(memo_messages::kWrongSize, length + kBlockHeaderSize));
  std::uint8_t header[kBlockHeaderSize];
  memo_bytes::StoreLE32(header, kSignature);
  memo_bytes::StoreLE32(header + 4, static_cast<std::uint32_t>(length + kBlockHeaderSize));
  return AppendFramed(value, length, header, {});
}

}  // namespace xb
