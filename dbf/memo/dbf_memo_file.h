#pragma once

// Memo files: the variable-length contents of a table's memo, blob, picture and general
// fields. The table record holds only the first block number (HiPer-Six also the length).
// Block N starts at byte N x block size; block 0 holds the file header. A memo file only
// grows: every Write appends a new memo behind the last one and space of replaced memos is
// never reused (packing the table writes a fresh file).
//
// TDBFMemoFile is the dBase III format and the base of the other three:
//
//   class              file  header image  block size when created
//   TDBFMemoFile       .DBT   4 bytes      512 (fixed)
//   TDBFIVMemo         .DBT  22 bytes      1024
//   TDBFFoxProMemo     .FPT 512 bytes      64
//   TDBFHiPerSixMemo   .SMT  16 bytes      64
//
// dBase III header (block 0, 512 bytes):
//   OFFSET SIZE MEANING
//        0    4 next free block, little-endian; 1 in a new file
//        4  508 zero in a new file; never read (the block-size word at 20 is 0 in real files)
// A dBase III memo is its raw bytes, then 0x1A 0x1A, then zero bytes up to the next block
// boundary. Nothing records the length: a memo ends at the first pair of consecutive 0x1A
// bytes (a single 0x1A is data; the pair may straddle two blocks).
//
// Lifecycle: default-construct (so a TClassRef can make one), then Create(..., new_file):
// true writes a new file (CreateMemo) and leaves the object ready; false opens the existing
// file and the caller calls Open before any Read or Write. Close (or destruction) frees the
// stream. One object belongs to one table and is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "contract/blob.h"
#include "contract/class_ref.h"
#include "contract/file_system.h"
#include "vquery/records/virtual_records.h"

namespace xb {

class TDBFMemoFile;
// What a table class names as its memo class (GetMemoClass):
//   auto memo = MakeClassRef<TDBFIVMemo, TDBFMemoFile>("TDBFIVMemo").Create();
using TDBFMemoClass = TClassRef<TDBFMemoFile>;

class TDBFMemoFile {
 public:
  TDBFMemoFile();
  // Calls Close.
  virtual ~TDBFMemoFile();
  TDBFMemoFile(const TDBFMemoFile&) = delete;
  TDBFMemoFile& operator=(const TDBFMemoFile&) = delete;

  // Stores the file name and either writes a new file (`new_file`: CreateMemo, overwriting
  // an existing one) or opens the existing one for reading and writing (`read_only`: for
  // reading only; Write and ZapMemo then fail). `file_system` is not owned and must outlive
  // this object. `block_size` chooses the block size of a new file; 0 takes the format's
  // (the dBase III format always uses 512). Raises EFOpenError when the file cannot be
  // opened or created, and the CreateMemo errors.
  void Create(TFileSystem& file_system, const std::string& file_name, bool new_file,
              bool read_only = false, std::uint16_t block_size = 0);

  // Writes a new file with an empty memo area; the object is ready for Read and Write.
  // Raises "Write error, written %d instead of %d" when the header area is not written.
  virtual void CreateMemo();
  // Reads the header: block size and next free block. Raises "TMemoFile.Open exception"
  // for a file shorter than the header image and "Memo file %s has block size 0".
  virtual void Open();
  // Empties the file: every memo gone, header and block size kept.
  virtual void ZapMemo();
  // Appends the memo that starts at `block_no` (>= 1) to `blob`. `size` is the length the
  // table record holds (used by HiPer-Six only). The blob's rollback is off while it is
  // filled and on afterwards, also after an error. Raises "DBT read error, %d bytes
  // instead of %d" for a memo the file does not hold in full and "Memo block %d lies
  // outside the memo data of %s (%d bytes)" for block 0 or a block past the end.
  virtual void Read(TBlob& blob, int block_no, int size);
  // Appends `value` (text or binary) as a new memo and returns its first block number,
  // which the caller stores in the record. Raises "Unknown ValueType %d" / "Unknown v_type
  // %d" for values that have no bytes (before anything is written) and "Write error,
  // written %d instead of %d" when the disk refuses; the header then still points where it
  // did, so the file stays consistent.
  virtual int Write(const TVirtualValue& value);

  // Frees the stream; the object can be Created again.
  void Close();
  // Why a write could damage the file, found by Open ("" when writes are safe): a header
  // that is not this format's or whose next free block lies past the end of the file.
  // Reads work all the same; Write raises "Memo file \"%s\" cannot be changed: %s".
  const std::string& WriteProblem() const { return write_problem_; }

  bool Active() const { return stream_ != nullptr; }
  std::uint16_t BlockSize() const { return block_size_; }
  // As loaded by Open, CreateMemo or ZapMemo (writers work from the header image).
  std::int32_t NextFreeBlock() const { return next_free_block_; }
  const std::string& FileName() const { return file_name_; }

  // The byte length Write records for `value`: text length (8-bit), blob size or byte
  // count. Raises the WriteBlobData errors for values without bytes.
  static std::uint64_t ValueSize(const TVirtualValue& value);

 protected:
  // Switches a blob's rollback off while a memo fills it (no undo copy of a possibly large
  // value) and on again however the read ends.
  class RollbackOff {
   public:
    explicit RollbackOff(TBlob& blob) : blob_(blob) { blob_.SetRollback(false); }
    ~RollbackOff() { blob_.SetRollback(true); }
    RollbackOff(const RollbackOff&) = delete;
    RollbackOff& operator=(const RollbackOff&) = delete;

   private:
    TBlob& blob_;  // not owned: the caller's blob
  };

  // What differs between the formats beyond the overridden operations.
  struct Layout {
    std::size_t header_image_length;   // bytes of the header kept in memory and rewritten
    std::uint16_t default_block_size;  // block size of a new file
    std::uint32_t min_header_blocks;   // blocks a new or emptied file starts with
    std::uint32_t header_bytes;        // bytes the header needs, whatever the block size
    bool big_endian;                   // numbers of the header (next free block) byte order
  };
  explicit TDBFMemoFile(const Layout& layout);

  // Writes the bytes of a value at the current position: text as 8-bit text, a blob
  // reference in chunks of at most 65536 bytes, a byte array in one piece.
  void WriteBlobData(const TVirtualValue& value);
  // Copies the `length` bytes of a value (ValueSize) to `out`, as WriteBlobData writes them.
  static void CopyBlobData(const TVirtualValue& value, std::uint8_t* out, std::uint64_t length);
  // `blocks` := blocks that `size` bytes occupy; writes the zero padding completing the last.
  void FillBlockFooter(std::uint64_t size, std::uint64_t& blocks);

  // Helpers shared by the formats.
  TFileStream& Stream();
  // The stream for a change of the file: what the reads kept of it is forgotten first.
  TFileStream& WriteStream();
  // The block size a new file gets: the one asked for in Create, else the format's.
  std::uint16_t NewFileBlockSize() const;
  // Blocks a new or emptied file reserves for its header (at least min_header_blocks).
  std::uint32_t HeaderBlocks() const;
  // The first block that can hold a memo: the first behind the header bytes. Real FoxPro
  // files with 512-byte blocks keep memos from block 1, although a new file reserves 8.
  std::uint32_t FirstDataBlock() const;
  // Creates the file and writes `area` (the whole first header area) at offset 0, then
  // takes the header image from its start.
  void WriteNewFile(const TBytes& area);
  // Reads the header image; raises "TMemoFile.Open exception" when it is short.
  void ReadHeaderImage();
  // Rejects a block size of 0 and sizes the block buffer.
  void SetBlockSize(std::uint32_t block_size);
  // Seeks to 0 and writes the header image; raises the write error when short.
  void WriteHeaderImage();
  // The next free block of the header image, in the format's byte order.
  std::uint32_t HeaderNextFree() const;
  void SetHeaderNextFree(std::uint32_t block);
  // Where the next memo goes: the header's next free block or the end of the file,
  // whichever lies further (a next free block inside the used blocks would overwrite other
  // records' memos), never inside the header. Raises kNotWritable for a WriteProblem.
  std::uint32_t FirstBlockForWrite();
  // Sets WriteProblem from the header image and the file size (called by every Open).
  void CheckHeaderForWrites();
  // Raises kNotWritable when WriteProblem is set.
  void CheckWritable() const;
  // Writes all of `bytes` at the current position; raises the write error when short.
  void WriteExact(const void* bytes, std::size_t count);
  // Makes `block_no` the read position; raises "Memo block %d lies outside ..." unless the
  // block is at least 1 and `needed` bytes from its start lie inside the file.
  void SeekToMemo(int block_no, std::uint64_t needed);
  // Up to `count` bytes from the read position on (fewer only where the file ends), valid
  // until the next read or write; advances the read position past them. A scan reads the
  // memos of consecutive records from consecutive blocks, so reads that go on near where the
  // last one ended fetch a window of the file ahead instead of a system call per memo.
  std::span<const std::uint8_t> ReadNext(std::size_t count);
  // Reads `length` bytes from the read position into `blob`; raises the read error when the
  // file ends first.
  void ReadIntoBlob(TBlob& blob, std::uint64_t length);
  // Write of the formats with blocks: `block_header`, the value's bytes (`length` of them)
  // and `trailer` from the start of the next free block, zero padding to the block end,
  // then the new next free block in the header. Returns the first block.
  int AppendFramed(const TVirtualValue& value, std::uint64_t length,
                   std::span<const std::uint8_t> block_header,
                   std::span<const std::uint8_t> trailer);
  // Truncates the file to the header blocks after the emptied header has been written.
  void ZapToHeader();

  TBytes header_image_;                  // start of the file header (header_image_length bytes)
  TBytes frame_buffer_;                  // a small memo framed and padded, for writing
  std::uint16_t block_size_ = 0;         // bytes per block
  std::int32_t next_free_block_ = 0;     // next free block as loaded by Open/CreateMemo/ZapMemo
  std::string file_name_;                // full path of the memo file
  std::string write_problem_;            // why writes are refused ("" when they are not)
  std::unique_ptr<TFileStream> stream_;  // owned; null when closed

 private:
  Layout layout_;                           // the format's constants
  TFileSystem* file_system_ = nullptr;      // not owned; set by Create
  std::uint16_t requested_block_size_ = 0;  // block size for CreateMemo; 0: the format's
  // What the reads keep of the file, forgotten by every change of it (WriteStream), Open
  // and Close. Memos are never changed in place, but PACK and ZAP rewrite the file.
  TBytes window_;                    // file bytes from window_start_ on
  std::uint64_t window_start_ = 0;   // file offset of window_[0]
  std::size_t window_size_ = 0;      // bytes of window_ that hold file bytes
  std::uint64_t read_position_ = 0;  // file offset ReadNext reads from

  void ForgetReads();
};

}  // namespace xb
