#pragma once

// A file system that keeps the before-images of every byte written through it while a
// transaction level is open, so that a failed statement, a ROLLBACK or a ROLLBACK TO a
// savepoint puts table, memo and index files back exactly as they were.
//
// Levels nest: Begin opens one (the first is the transaction, later ones savepoints or
// statements); Release folds a level into the one below it, and releasing the outermost
// forgets everything; RollbackTo restores every byte and file size written since that
// level began and closes it. Files are imaged in 512-byte pages, each page once per level
// (the first write to it), plus each file's size at its first change in the level:
// replaying those images backwards gives the files' old bytes back whatever order the
// writes came in. That size is also all a later change in the level needs to know about
// the file (bytes past it are the level's own), so the file is asked for its size once
// per level, not once per write.
//
//   journal.Begin();              // level 1
//   stream->WriteAt(...);         // page images taken first
//   journal.RollbackTo(1);        // the bytes are back; the level is closed
//
// Without an open level every call passes straight through. Restoring writes through the
// wrapped file system; objects that cache what they read from the files (record counts,
// free-block pointers, tree nodes) must read them again afterwards.
//
// While a level is open, writes are held back in memory (pages of kCachePage bytes per
// file) and reach the files in coalesced runs: a statement rewrites the same header, count
// and index node many times, and each write would otherwise be a system call. Every stream
// of the file reads and sizes through the held pages, so nothing sees the bytes it wrote
// missing. The held bytes belong to the innermost level: they are written (their images
// taken first, as for any write) by Flush, by Begin, by releasing the outermost level, by a
// stream's Flush or Truncate, before any operation that names files (create, delete,
// rename, link, stamp) and when they pass kMaxHeld bytes; RollbackTo drops them before it
// restores the images. A failing write of held bytes raises EDatabaseError and keeps the
// level open, so the caller can roll it back.
//
// Not thread-safe, like the file systems it wraps.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "contract/file_system.h"

namespace xb {

class TJournalFileSystem : public TFileSystem {
 public:
  // `inner` is not owned and must outlive this object and every stream it opened.
  explicit TJournalFileSystem(TFileSystem& inner) : inner_(inner) {}

  // Opens a level; returns its number (1 for the outermost).
  int Begin();
  // Folds `level` and every level above it into the level below; releasing level 1 writes
  // the held bytes (raising when that fails, the level still open), ends the transaction
  // and forgets the images. A level that is not open does nothing.
  void Release(int level);
  // Writes every held byte to its file (the images taken first).
  void Flush();
  // Restores what was written since `level` began, then closes it and the levels above.
  // Raises the file system's errors when a file cannot be put back (the images stay, so
  // a later call can try again).
  void RollbackTo(int level);
  // Open levels (0: none).
  int Level() const { return static_cast<int>(level_starts_.size()); }
  // Images held (for tests and for deciding whether a rollback changed anything).
  std::size_t ImageCount() const { return entries_.size(); }
  // Bytes held back, not yet written to their files (for tests).
  std::size_t HeldBytes() const { return held_bytes_; }

 protected:
  std::unique_ptr<TFileStream> DoOpenFile(const std::string& path, OpenMode mode) override;
  bool DoFileExists(const std::string& path) override { return FileExistsOf(inner_, path); }
  bool DoGetFolderStamp(const std::string& folder, TFileStamp& stamp) override {
    return FolderStampOf(inner_, folder, stamp);
  }
  bool DoDirectoryExists(const std::string& path) override { return inner_.DirectoryExists(path); }
  FileResult DoDeleteFile(const std::string& path) override {
    Flush();
    return inner_.DeleteFile(path);
  }
  FileResult DoRenameFile(const std::string& from, const std::string& to) override {
    Flush();
    return inner_.RenameFile(from, to);
  }
  bool DoListDirectory(const std::string& folder, std::vector<DirEntry>& entries) override {
    return ListDirectoryOf(inner_, folder, entries);
  }
  FileResult DoLinkFile(const std::string& from, const std::string& to) override {
    Flush();
    return inner_.LinkFile(from, to);
  }
  FileResult DoMakeDirectory(const std::string& path) override {
    return inner_.MakeDirectory(path);
  }
  FileResult DoRemoveDirectory(const std::string& path) override {
    return inner_.RemoveDirectory(path);
  }
  bool DoSyncDirectory(const std::string& path) override { return SyncDirectoryOf(inner_, path); }
  bool DoGetFileStamp(const std::string& path, TFileStamp& stamp) override {
    // A stamp stands for the bytes on disk: the held ones must be there first.
    Flush();
    return FileStampOf(inner_, path, stamp);
  }

 private:
  friend class JournalFileStream;

  static constexpr std::uint64_t kPageSize = 512;
  // Marks the size image of a file among its page images.
  static constexpr std::uint64_t kSizeImage = UINT64_MAX;
  // Held bytes go in pages of this size; past kMaxHeld bytes they are written out.
  static constexpr std::uint64_t kCachePage = 4096;
  static constexpr std::size_t kMaxHeld = 16u << 20;

  // The held bytes of one file: whole pages (the file's bytes under the ones written, zero
  // past its end) and the size the file has with them.
  struct HeldFile {
    std::unordered_map<std::uint64_t, std::unique_ptr<std::uint8_t[]>> pages;
    std::uint64_t disk_size = 0;  // the file's size on disk (unchanged while bytes are held)
    std::uint64_t size = 0;       // the size with the held bytes
  };

  struct Entry {
    std::uint32_t file;               // index into file_names_
    std::uint64_t page;               // page number, or kSizeImage
    std::uint64_t size;               // kSizeImage: the file's size before the level changed it
    std::vector<std::uint8_t> bytes;  // page image (shorter at the end of the file)
  };

  // A page (or kSizeImage) of one file, as the images are looked up.
  struct PageKey {
    std::uint32_t file;
    std::uint64_t page;
    bool operator==(const PageKey&) const = default;
  };
  struct PageKeyHash {
    std::size_t operator()(const PageKey& k) const {
      return std::hash<std::uint64_t>()(k.page * 0x9E3779B97F4A7C15ull ^ k.file);
    }
  };

  // The number that stands for the file `path` (as opened) in the images.
  std::uint32_t FileId(const std::string& path);
  // Takes the images a write of `count` bytes at `position` (or a cut to `position` when
  // `truncating`) of `stream`'s file (`file`) needs before it happens.
  void BeforeChange(TFileStream& stream, std::uint32_t file, std::uint64_t position,
                    std::uint64_t count, bool truncating);
  // Images `page` of the file as it was at the level's first change, when the file was
  // `old_size` bytes long, unless this level has it.
  void Capture(TFileStream& stream, std::uint32_t file, std::uint64_t page, std::uint64_t old_size);
  // The entry this level holds for the page, or none.
  const Entry* LevelImage(const PageKey& key) const;
  // The held bytes of `file`, or none.
  HeldFile* Held(std::uint32_t file) {
    if (held_.empty())
      return nullptr;
    const auto found = held_.find(file);
    return found == held_.end() ? nullptr : &found->second;
  }
  // Holds a write of `in` at `position` to `file`, read through `stream` where a page
  // must first be filled with the file's bytes.
  void Hold(TFileStream& stream, std::uint32_t file, std::uint64_t position,
            std::span<const std::byte> in);
  // Reads from `held` (and `stream` for the pages not held) into `out`; returns the count.
  std::size_t ReadHeld(TFileStream& stream, HeldFile& held, std::uint64_t position,
                       std::span<std::byte> out);
  // Writes the held bytes of `file` (images first); the pages written are no longer held.
  void FlushFile(std::uint32_t file);

  TFileSystem& inner_;                                       // not owned
  std::vector<Entry> entries_;                               // in the order taken
  std::vector<std::size_t> level_starts_;                    // first entry of each level
  std::vector<std::string> file_names_;                      // by file number: paths as opened
  std::unordered_map<std::string, std::uint32_t> file_ids_;  // path -> number
  std::unordered_map<PageKey, std::size_t, PageKeyHash> last_image_;  // page -> entry
  std::unordered_map<std::uint32_t, HeldFile> held_;                  // file -> held bytes
  std::size_t held_bytes_ = 0;                                        // in all held pages
};

}  // namespace xb
