#include "dbf/memo/dbf_memo_file.h"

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

using memo_bytes::CeilDiv;
using memo_bytes::LoadBE32;
using memo_bytes::LoadLE32;
using memo_bytes::StoreBE32;
using memo_bytes::StoreLE32;

constexpr std::size_t kBlobChunk = 65536;   // blob values are streamed, never copied whole
constexpr std::size_t kReadWindow = 65536;  // bytes read ahead while memos are read in order
constexpr std::uint8_t kEndOfText = 0x1A;   // a pair of these ends a dBase III memo

// dBase III: 4-byte image, 512-byte blocks, 1 header block.
constexpr std::size_t kDBaseIIIImage = 4;
constexpr std::uint16_t kDBaseIIIBlockSize = 512;

}  // namespace

TDBFMemoFile::TDBFMemoFile()
    : TDBFMemoFile(Layout{kDBaseIIIImage, kDBaseIIIBlockSize, 1, kDBaseIIIBlockSize, false}) {}

TDBFMemoFile::TDBFMemoFile(const Layout& layout) : layout_(layout) {}

TDBFMemoFile::~TDBFMemoFile() {
  Close();
}

void TDBFMemoFile::Create(TFileSystem& file_system, const std::string& file_name, bool new_file,
                          bool read_only, std::uint16_t block_size) {
  Close();
  file_system_ = &file_system;
  file_name_ = file_name;
  requested_block_size_ = block_size;
  if (new_file) {
    CreateMemo();
  } else {
    stream_ =
        file_system.OpenFile(file_name, read_only ? OpenMode::kReadOnly : OpenMode::kReadWrite);
  }
}

void TDBFMemoFile::Close() {
  ForgetReads();
  stream_.reset();
}

TFileStream& TDBFMemoFile::Stream() {
  if (stream_ == nullptr)
    throw EDatabaseError(Format(memo_messages::kNotOpen, file_name_));
  return *stream_;
}

TFileStream& TDBFMemoFile::WriteStream() {
  ForgetReads();
  return Stream();
}

void TDBFMemoFile::ForgetReads() {
  window_size_ = 0;
  window_start_ = 0;
  read_position_ = 0;
}

std::uint16_t TDBFMemoFile::NewFileBlockSize() const {
  return requested_block_size_ != 0 ? requested_block_size_ : layout_.default_block_size;
}

std::uint32_t TDBFMemoFile::HeaderBlocks() const {
  XB_ASSERT(block_size_ > 0);
  // The header must survive whatever the block size: with 1-byte blocks (which some
  // FoxPro-format writers use) eight blocks would cut the 512-byte header.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(
      layout_.min_header_blocks, CeilDiv(layout_.header_bytes, block_size_)));
}

std::uint32_t TDBFMemoFile::FirstDataBlock() const {
  XB_ASSERT(block_size_ > 0);
  return static_cast<std::uint32_t>(
      std::max<std::uint64_t>(1, CeilDiv(layout_.header_bytes, block_size_)));
}

void TDBFMemoFile::WriteNewFile(const TBytes& area) {
  write_problem_.clear();
  XB_ASSERT(file_system_ != nullptr);
  stream_.reset();
  stream_ = file_system_->OpenFile(file_name_, OpenMode::kCreate);
  WriteExact(area.data(), area.size());
  XB_ASSERT(area.size() >= layout_.header_image_length);
  header_image_.assign(area.begin(),
                       area.begin() + static_cast<std::ptrdiff_t>(layout_.header_image_length));
  next_free_block_ = static_cast<std::int32_t>(HeaderNextFree());
}

void TDBFMemoFile::ReadHeaderImage() {
  ForgetReads();
  TFileStream& stream = Stream();
  header_image_.assign(layout_.header_image_length, 0);
  if (stream.ReadAt(0, header_image_.data(), header_image_.size()) != header_image_.size())
    throw EDatabaseError(memo_messages::kOpenException);
}

void TDBFMemoFile::SetBlockSize(std::uint32_t block_size) {
  // Nothing sensible can be read or written with blocks of 0 bytes: every block number
  // would name offset 0, the header.
  if (block_size == 0)
    throw EDatabaseError(Format(memo_messages::kZeroBlockSize, file_name_));
  block_size_ = static_cast<std::uint16_t>(block_size);
}

void TDBFMemoFile::WriteHeaderImage() {
  WriteStream().SetPosition(0);
  WriteExact(header_image_.data(), header_image_.size());
}

std::uint32_t TDBFMemoFile::HeaderNextFree() const {
  XB_ASSERT(header_image_.size() >= 4);
  return layout_.big_endian ? LoadBE32(header_image_.data()) : LoadLE32(header_image_.data());
}

void TDBFMemoFile::SetHeaderNextFree(std::uint32_t block) {
  XB_ASSERT(header_image_.size() >= 4);
  if (layout_.big_endian) {
    StoreBE32(header_image_.data(), block);
  } else {
    StoreLE32(header_image_.data(), block);
  }
}

std::uint32_t TDBFMemoFile::FirstBlockForWrite() {
  CheckWritable();
  const std::uint64_t end_block = CeilDiv(Stream().Size(), block_size_);
  const std::uint64_t first = HeaderNextFree();
  // A next free block inside the used blocks (seen in real files) would overwrite the
  // memos of other records, one inside the header the header itself; one past the end is
  // refused by CheckHeaderForWrites, as it would make a huge sparse file.
  const std::uint64_t block =
      std::max({first, end_block, static_cast<std::uint64_t>(FirstDataBlock())});
  XB_ASSERT_MSG(block <= std::numeric_limits<std::int32_t>::max(),
                Format("memo file %s has too many blocks", file_name_));
  return static_cast<std::uint32_t>(block);
}

void TDBFMemoFile::CheckHeaderForWrites() {
  write_problem_.clear();
  const std::uint64_t end_block = CeilDiv(Stream().Size(), block_size_);
  const std::uint64_t next_free = HeaderNextFree();
  if (next_free > end_block) {
    write_problem_ = Format(memo_messages::kNextFreePastEnd, static_cast<std::int64_t>(next_free),
                            static_cast<std::int64_t>(end_block), static_cast<int>(block_size_));
  }
}

void TDBFMemoFile::CheckWritable() const {
  if (!write_problem_.empty())
    throw EDatabaseError(Format(memo_messages::kNotWritable, file_name_, write_problem_));
}

void TDBFMemoFile::WriteExact(const void* bytes, std::size_t count) {
  const std::size_t written = WriteStream().Write(bytes, count);
  if (written != count)
    throw EDatabaseError(Format(memo_messages::kWriteError, written, count));
}

void TDBFMemoFile::SeekToMemo(int block_no, std::uint64_t needed) {
  // Asked for every memo: another program may have cut the file, and the read window must
  // not hand out bytes the file no longer holds.
  const std::uint64_t file_size = Stream().Size();
  const std::uint64_t start = static_cast<std::uint64_t>(block_no < 0 ? 0 : block_no) * block_size_;
  // The window serves reads that go on forwards only: a memo read again, or one before the
  // last, is read from the file, which another program may have changed in place since.
  if (file_size < window_start_ + window_size_ || start < read_position_)
    ForgetReads();
  // Blocks inside the header are not refused: some writers reference a block of the
  // zero-filled FoxPro header for an empty value, which then reads as an empty memo.
  if (block_no < 1 || start >= file_size || needed > file_size - start)
    throw EDatabaseError(Format(memo_messages::kBlockOutside, block_no, file_name_, file_size));
  read_position_ = start;
}

std::span<const std::uint8_t> TDBFMemoFile::ReadNext(std::size_t count) {
  const std::uint64_t window_end = window_start_ + window_size_;
  if (read_position_ < window_start_ || read_position_ + count > window_end) {
    // A read that starts at or shortly after the end of the last one is taken as the next
    // memo of a scan and fetches the window ahead; any other reads what it asks for.
    const bool in_order = window_size_ != 0 && read_position_ >= window_end &&
                          read_position_ - window_end < kReadWindow;
    const std::size_t fill = std::max(count, in_order ? kReadWindow : std::size_t{block_size_});
    if (window_.size() < fill)
      window_.resize(fill);
    window_size_ = 0;
    window_start_ = read_position_;
    window_size_ = Stream().ReadAt(read_position_, window_.data(), fill);
  }
  const std::size_t at = static_cast<std::size_t>(read_position_ - window_start_);
  const std::size_t got = std::min(count, window_size_ - std::min(at, window_size_));
  read_position_ += got;
  return {window_.data() + at, got};
}

void TDBFMemoFile::ReadIntoBlob(TBlob& blob, std::uint64_t length) {
  std::uint64_t done = 0;
  while (done < length) {
    const std::uint64_t left = length - done;
    // What the window holds of the memo first, then the rest in windows.
    std::span<const std::uint8_t> bytes;
    const std::uint64_t window_end = window_start_ + window_size_;
    if (read_position_ >= window_start_ && read_position_ < window_end) {
      const auto at = static_cast<std::size_t>(read_position_ - window_start_);
      const auto count = static_cast<std::size_t>(std::min(left, window_end - read_position_));
      bytes = {window_.data() + at, count};
      read_position_ += count;
    } else {
      bytes = ReadNext(static_cast<std::size_t>(std::min<std::uint64_t>(left, kReadWindow)));
    }
    if (bytes.empty())
      throw EDatabaseError(Format(memo_messages::kReadError, done, length));
    blob.Write(blob.Size(), bytes.data(), bytes.size());
    done += bytes.size();
  }
}

void TDBFMemoFile::ZapToHeader() {
  WriteStream().Truncate(static_cast<std::uint64_t>(HeaderBlocks()) * block_size_);
}

std::uint64_t TDBFMemoFile::ValueSize(const TVirtualValue& value) {
  switch (value.ValueType) {
    case kVirtualText:
      return value.Value.AsAnsiString().size();
    case kVirtualBlob:
      if (value.Value.IsByRef())
        return value.Value.AsBlob()->Size();
      if (value.Value.VarType() != varArrayByte)
        throw EDatabaseError(Format(memo_messages::kUnknownVType, value.Value.VarType()));
      return value.Value.AsBytes().size();
    default:
      throw EDatabaseError(Format(memo_messages::kUnknownValueType, value.ValueType));
  }
}

void TDBFMemoFile::WriteBlobData(const TVirtualValue& value) {
  switch (value.ValueType) {
    case kVirtualText: {
      const std::string text = value.Value.AsAnsiString();
      if (!text.empty())
        WriteExact(text.data(), text.size());
      return;
    }
    case kVirtualBlob:
      if (value.Value.IsByRef()) {
        const std::shared_ptr<TBlob> blob = value.Value.AsBlob();
        std::vector<std::uint8_t> chunk(std::min(kBlobChunk, blob->Size()));
        std::size_t position = 0;
        while (position < blob->Size()) {
          const std::size_t got = blob->Read(position, chunk.size(), chunk.data());
          WriteExact(chunk.data(), got);
          position += got;
        }
        return;
      }
      if (value.Value.VarType() != varArrayByte)
        throw EDatabaseError(Format(memo_messages::kUnknownVType, value.Value.VarType()));
      {
        const TBytes bytes = value.Value.AsBytes();
        if (!bytes.empty())
          WriteExact(bytes.data(), bytes.size());
      }
      return;
    default:
      throw EDatabaseError(Format(memo_messages::kUnknownValueType, value.ValueType));
  }
}

void TDBFMemoFile::CopyBlobData(const TVirtualValue& value, std::uint8_t* out,
                                std::uint64_t length) {
  const std::size_t count = static_cast<std::size_t>(length);
  if (count == 0)
    return;
  if (value.ValueType == kVirtualText) {
    const std::string text = value.Value.AsAnsiString();
    XB_ASSERT(text.size() == count);
    std::memcpy(out, text.data(), count);
  } else if (value.Value.IsByRef()) {
    const std::size_t got = value.Value.AsBlob()->Read(0, count, out);
    XB_ASSERT(got == count);
  } else {
    const TBytes bytes = value.Value.AsBytes();
    XB_ASSERT(bytes.size() == count);
    std::memcpy(out, bytes.data(), count);
  }
}

void TDBFMemoFile::FillBlockFooter(std::uint64_t size, std::uint64_t& blocks) {
  blocks = CeilDiv(size, block_size_);
  const std::uint64_t padding = blocks * block_size_ - size;
  if (padding > 0) {
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(padding), 0);
    WriteExact(zeros.data(), zeros.size());
  }
}

// dBase III ---------------------------------------------------------------------------------

void TDBFMemoFile::CreateMemo() {
  block_size_ = kDBaseIIIBlockSize;  // fixed for this format
  TBytes area(kDBaseIIIBlockSize, 0);
  StoreLE32(area.data(), 1);
  WriteNewFile(area);
}

void TDBFMemoFile::Open() {
  ReadHeaderImage();
  SetBlockSize(kDBaseIIIBlockSize);
  next_free_block_ = static_cast<std::int32_t>(HeaderNextFree());
  CheckHeaderForWrites();
}

void TDBFMemoFile::ZapMemo() {
  next_free_block_ = static_cast<std::int32_t>(HeaderBlocks());
  SetHeaderNextFree(HeaderBlocks());
  WriteHeaderImage();
  ZapToHeader();
}

void TDBFMemoFile::Read(TBlob& blob, int block_no, int /*size*/) {
  RollbackOff rollback_off(blob);
  SeekToMemo(block_no, 0);
  // A 0x1A at the end of one block may pair with one at the start of the next: it is
  // held back until the following byte shows whether it was data.
  bool held_end_of_text = false;
  for (;;) {
    const std::span<const std::uint8_t> block = ReadNext(block_size_);
    const std::size_t got = block.size();
    const std::uint8_t* bytes = block.data();
    std::size_t pos = 0;
    if (held_end_of_text && got > 0) {
      held_end_of_text = false;
      if (bytes[0] == kEndOfText)
        return;
      blob.Write(blob.Size(), &kEndOfText, 1);
    }
    for (std::size_t i = pos; i < got; ++i) {
      if (bytes[i] != kEndOfText)
        continue;
      if (i + 1 < got && bytes[i + 1] == kEndOfText) {
        blob.Write(blob.Size(), bytes + pos, i - pos);
        return;
      }
      if (i + 1 == got) {
        blob.Write(blob.Size(), bytes + pos, i - pos);
        pos = got;
        held_end_of_text = true;
      }
    }
    if (pos < got)
      blob.Write(blob.Size(), bytes + pos, got - pos);
    // Writers do not pad the last memo of a file to a whole block, so a short block is an
    // error only when it ends before the end-of-text pair.
    if (got < block_size_)
      throw EDatabaseError(Format(memo_messages::kReadError, got, static_cast<int>(block_size_)));
  }
}

int TDBFMemoFile::Write(const TVirtualValue& value) {
  const std::uint8_t end_of_text[2] = {kEndOfText, kEndOfText};
  return AppendFramed(value, ValueSize(value), {}, end_of_text);
}

int TDBFMemoFile::AppendFramed(const TVirtualValue& value, std::uint64_t length,
                               std::span<const std::uint8_t> block_header,
                               std::span<const std::uint8_t> trailer) {
  const std::uint32_t first = FirstBlockForWrite();
  WriteStream().SetPosition(static_cast<std::uint64_t>(first) * block_size_);
  const std::uint64_t framed = block_header.size() + length + trailer.size();
  std::uint64_t blocks = 0;
  if (framed <= kBlobChunk) {
    // A small memo (nearly every one) goes out in one write, padding included.
    blocks = CeilDiv(framed, block_size_);
    frame_buffer_.assign(static_cast<std::size_t>(blocks * block_size_), 0);
    std::uint8_t* out = frame_buffer_.data();
    std::copy(block_header.begin(), block_header.end(), out);
    CopyBlobData(value, out + block_header.size(), length);
    std::copy(trailer.begin(), trailer.end(), out + block_header.size() + length);
    const std::size_t written = WriteStream().Write(frame_buffer_.data(), frame_buffer_.size());
    if (written != frame_buffer_.size()) {
      // Reported against the part it stopped in, as writing the parts one by one would.
      const std::uint64_t parts[] = {block_header.size(), length, trailer.size(),
                                     frame_buffer_.size() - framed};
      std::uint64_t start = 0;
      for (const std::uint64_t part : parts) {
        if (part > 0 && written < start + part)
          throw EDatabaseError(Format(memo_messages::kWriteError, written - start, part));
        start += part;
      }
    }
  } else {
    if (!block_header.empty())
      WriteExact(block_header.data(), block_header.size());
    WriteBlobData(value);
    if (!trailer.empty())
      WriteExact(trailer.data(), trailer.size());
    FillBlockFooter(framed, blocks);
  }
  const std::uint64_t next = first + blocks;
  XB_ASSERT_MSG(next <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()),
                Format("memo file %s has too many blocks", file_name_));
  SetHeaderNextFree(static_cast<std::uint32_t>(next));
  XB_ASSERT(Stream().Position() == next * block_size_);
  WriteHeaderImage();
  return static_cast<int>(first);
}

}  // namespace xb
